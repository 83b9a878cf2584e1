#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "RootFixture.h"
#include "std/command.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/TarArchive.h"

namespace {

using test::sorted;
using test::tar_end;
using test::tar_entry;
using test::tar_header;

class ArchiveTest : public test::RootFixture {
 protected:
  bool untar(const std::string& archive, const std::string& dest) {
    return filesystem::untar(archive.data(), archive.size(), dest);
  }
  // Runs GNU tar on the host; the arguments are the test's own.
  void tar(const std::string& arguments) { ASSERT_EQ(Command("tar").arg(arguments).system(), 0) << arguments; }
};

TEST_F(ArchiveTest, ExtractsWhatGnuTarMade) {
  std::string file513(513, 'q');
  file513.back() = 'Z';
  root.write("/src/top.txt", "top");
  root.write("/src/big.bin", file513);
  root.write("/src/after.txt", "after the padding");
  root.write("/src/dir/sub/deep.txt", "deep");
  ASSERT_TRUE(filesystem::create_dir(at("src/emptydir")));
  ASSERT_EQ(symlink("top.txt", at("src/link").c_str()), 0);
  for (const char* format : {"gnu", "pax"}) {
    SCOPED_TRACE(format);
    std::string archive = at(std::string("a-") + format + ".tar");
    std::string dest = at(std::string("out-") + format);
    // big.bin first, so that after.txt lies behind its 511 bytes of padding.
    tar("--format=" + std::string(format) + " -cf " + archive + " -C " + at("src") +
        " big.bin link after.txt top.txt dir emptydir");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_TRUE(filesystem::untar_file(archive, dest));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);  // extraction never moves the process
    EXPECT_EQ(sorted(filesystem::read_dir_recursive(dest + "/")),
              (std::vector<std::string>{"after.txt", "big.bin", "dir/sub/deep.txt", "top.txt"}));
    EXPECT_EQ(filesystem::read_file(dest + "/big.bin"), file513);
    EXPECT_EQ(filesystem::read_file(dest + "/after.txt"), "after the padding");
    EXPECT_EQ(filesystem::read_file(dest + "/dir/sub/deep.txt"), "deep");
    EXPECT_TRUE(filesystem::is_directory(dest + "/emptydir"));
    EXPECT_FALSE(filesystem::exists(dest + "/link"));
  }
}

TEST_F(ArchiveTest, SmallOrEmptyArchivesExtractNothing) {
  std::string dest = at("dest");
  EXPECT_TRUE(untar(std::string(512, 'x'), dest));
  EXPECT_TRUE(filesystem::is_directory(dest));
  EXPECT_TRUE(untar(tar_end() + tar_entry("late.txt", "x"), dest));
  EXPECT_TRUE(untar("", dest));
  EXPECT_TRUE(filesystem::read_dir(dest).empty());
}

TEST_F(ArchiveTest, SkippedTypesTakeTheirDataAlong) {
  // The extended header's data looks like a header itself; it must not be read as one.
  std::string fake = tar_header("fake.txt", 0, '0');
  std::string archive = tar_entry("pax", fake, 'x') + tar_entry("sym", "", '2') + tar_entry("hard", "", '1') +
                        tar_entry("./", "", '5') + tar_entry("./real.txt", "real") + tar_end();
  std::string dest = at("dest");
  EXPECT_TRUE(untar(archive, dest));
  EXPECT_EQ(filesystem::read_dir(dest), std::vector<std::string>{"real.txt"});
  EXPECT_EQ(filesystem::read_file(dest + "/real.txt"), "real");
}

TEST_F(ArchiveTest, RefusesNamesThatLeaveTheDestination) {
  std::string dest = at("dest");
  std::string outside = at("outside.txt");
  struct Case {
    std::string name;
    char type;
  } cases[] = {
      {outside, '0'},
      {"../outside.txt", '0'},
      {"a/../../outside.txt", '0'},
      {"..", '5'},
      {"/abs-dir", '5'},
  };
  for (const auto& c : cases) {
    test::CapturedOutput out;
    EXPECT_FALSE(untar(tar_entry(c.name, "evil", c.type) + tar_entry("ok.txt", "ok") + tar_end(), dest)) << c.name;
    EXPECT_TRUE(out.contains("Error: Fail to untar: refused entry '" + c.name + "'")) << c.name;
    EXPECT_FALSE(filesystem::exists(outside));
    EXPECT_FALSE(filesystem::exists("/abs-dir"));
    EXPECT_EQ(filesystem::read_file(dest + "/ok.txt"), "ok");  // the rest still comes out
  }
}

TEST_F(ArchiveTest, DoesNotWriteThroughLinksInTheDestination) {
  std::string dest = at("dest");
  ASSERT_TRUE(filesystem::create_dir(dest));
  ASSERT_TRUE(filesystem::create_dir(at("elsewhere")));
  ASSERT_TRUE(filesystem::write_file(at("secret"), "secret"));
  ASSERT_EQ(symlink(at("elsewhere").c_str(), (dest + "/folder").c_str()), 0);
  ASSERT_EQ(symlink(at("secret").c_str(), (dest + "/file").c_str()), 0);
  test::CapturedOutput out;
  EXPECT_FALSE(untar(tar_entry("folder/x.txt", "evil") + tar_entry("file", "evil") + tar_end(), dest));
  EXPECT_TRUE(out.contains("refused entry 'folder/x.txt'"));
  EXPECT_TRUE(filesystem::read_dir(at("elsewhere")).empty());
  EXPECT_EQ(filesystem::read_file(at("secret")), "secret");
}

TEST_F(ArchiveTest, EntryPastTheEndStopsWithFalse) {
  std::string archive = tar_entry("first.txt", "one") + tar_header("cut.txt", 5000, '0') + std::string(100, 'c');
  std::string dest = at("dest");
  test::CapturedOutput out;
  EXPECT_FALSE(untar(archive, dest));
  EXPECT_TRUE(out.contains("Error: Fail to untar: cut.txt runs past the end of the archive"));
  EXPECT_EQ(filesystem::read_file(dest + "/first.txt"), "one");
  EXPECT_FALSE(filesystem::exists(dest + "/cut.txt"));
}

TEST_F(ArchiveTest, GzipArchives) {
  root.write("/src/a.txt", std::string(300000, 'a'));
  root.write("/src/d/b.txt", "b");
  tar("-czf " + at("a.tar.gz") + " -C " + at("src") + " .");
  EXPECT_TRUE(filesystem::untar_gz(at("a.tar.gz"), at("out")));
  EXPECT_EQ(filesystem::read_file(at("out/a.txt")), std::string(300000, 'a'));
  EXPECT_EQ(filesystem::read_file(at("out/d/b.txt")), "b");
  // Content beyond the limit is refused before it is unpacked.
  EXPECT_FALSE(filesystem::untar_gz(at("a.tar.gz"), at("limited"), 100000));
  EXPECT_FALSE(filesystem::exists(at("limited/a.txt")));

  // Not gzip data: zlib hands the bytes over as they are.
  tar("-cf " + at("plain.tar") + " -C " + at("src") + " d");
  EXPECT_TRUE(filesystem::untar_gz(at("plain.tar"), at("plain")));
  EXPECT_EQ(filesystem::read_file(at("plain/d/b.txt")), "b");

  // A cut-off or damaged stream is a failure, not the end of the data.
  std::string gz = filesystem::read_file(at("a.tar.gz"));
  ASSERT_TRUE(filesystem::write_file(at("cut.tar.gz"), gz.substr(0, gz.size() / 2)));
  std::string damaged = gz;
  for (std::size_t i = 20; i < 60; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  ASSERT_TRUE(filesystem::write_file(at("damaged.tar.gz"), damaged));
  for (const char* name : {"cut.tar.gz", "damaged.tar.gz"}) {
    test::CapturedOutput out;
    EXPECT_FALSE(filesystem::untar_gz(at(name), at("broken"))) << name;
    EXPECT_TRUE(out.contains("Error: Failed to read .gz file: ")) << name;
    EXPECT_FALSE(filesystem::exists(at("broken"))) << name;
  }

  test::CapturedOutput out;
  EXPECT_FALSE(filesystem::untar_gz(at("missing.gz"), at("x")));
  EXPECT_FALSE(filesystem::untar_file(at("missing.tar"), at("x")));
  EXPECT_EQ(out.messages(), (std::vector<std::string>{"Error: Failed to open .gz file",
                                                      "Error: Failed to open tar file: " + at("missing.tar")}));
}

TEST_F(ArchiveTest, CompressDirectoryRoundTrips) {
  std::string marker = at("marker");
  root.write("/src/plain.txt", "plain");
  root.write("/src/with blank.txt", "blank");
  root.write("/src/-rf", "dash");
  root.write("/src/$(touch " + marker + ")", "dollar");
  root.write("/src/sub/x.txt", "x");
  EXPECT_TRUE(filesystem::compress_directory(at("src"), at("packed.tar.gz")));
  EXPECT_FALSE(filesystem::exists(marker));
  EXPECT_TRUE(filesystem::untar_gz(at("packed.tar.gz"), at("back")));
  EXPECT_EQ(sorted(filesystem::read_dir_recursive(at("back/"))),
            sorted(filesystem::read_dir_recursive(at("src/"))));
  EXPECT_EQ(filesystem::read_file(at("back/with blank.txt")), "blank");
  EXPECT_EQ(filesystem::read_file(at("back/-rf")), "dash");
  EXPECT_EQ(filesystem::read_file(at("back/sub/x.txt")), "x");
}

TEST_F(ArchiveTest, CompressMissingDirectoryRunsNothing) {
  test::CapturedOutput out;
  EXPECT_FALSE(filesystem::compress_directory(at("missing"), at("out.tar.gz")));
  ASSERT_TRUE(filesystem::write_file(at("file"), "x"));
  EXPECT_FALSE(filesystem::compress_directory(at("file"), at("out.tar.gz")));
  EXPECT_EQ(out.messages(),
            (std::vector<std::string>{"Error: compress_directory(): " + at("missing") + " is not found",
                                      "Error: compress_directory(): " + at("file") + " is not found"}));
  EXPECT_FALSE(filesystem::exists(at("out.tar.gz")));
}

}  // namespace
