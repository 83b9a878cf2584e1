#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "RootFixture.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/TarArchive.h"

namespace {

using test::sorted;
using test::tar_end;
using test::tar_entry;
using test::tar_header;
using test::tar_with;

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
  // 150 characters: past the 100 of the name field, so each format stores it
  // its own way (GNU long name, PAX path record, ustar prefix).
  const std::string long_name = "long/" + std::string(70, 'p') + "/" + std::string(70, 'q') + ".txt";
  ASSERT_EQ(long_name.size(), 150u);
  root.write("/src/" + long_name, "long");
  for (const char* format : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(format);
    std::string archive = at(std::string("a-") + format + ".tar");
    std::string dest = at(std::string("out-") + format);
    // big.bin first, so that after.txt lies behind its 511 bytes of padding.
    tar("--format=" + std::string(format) + " -cf " + archive + " -C " + at("src") +
        " big.bin after.txt top.txt dir emptydir long");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_TRUE(filesystem::untar_file(archive, dest));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);  // extraction never moves the process
    EXPECT_EQ(sorted(filesystem::read_dir_recursive(dest + "/")),
              (std::vector<std::string>{"after.txt", "big.bin", "dir/sub/deep.txt", long_name, "top.txt"}));
    EXPECT_EQ(filesystem::read_file(dest + "/" + long_name), "long");
    EXPECT_EQ(filesystem::read_file(dest + "/big.bin"), file513);
    EXPECT_EQ(filesystem::read_file(dest + "/after.txt"), "after the padding");
    EXPECT_EQ(filesystem::read_file(dest + "/dir/sub/deep.txt"), "deep");
    EXPECT_TRUE(filesystem::is_directory(dest + "/emptydir"));
  }
}

// Link entries are never made; each is said and fails the extraction, while
// the other entries still come out.
TEST_F(ArchiveTest, LinksAreSkippedAndFailTheExtraction) {
  root.write("/src/top.txt", "top");
  ASSERT_EQ(symlink("top.txt", at("src/link").c_str()), 0);
  ASSERT_EQ(::link(at("src/top.txt").c_str(), at("src/hard").c_str()), 0);
  tar("-cf " + at("links.tar") + " -C " + at("src") + " top.txt link hard");
  test::CapturedOutput out;
  EXPECT_FALSE(filesystem::untar_file(at("links.tar"), at("out")));
  EXPECT_EQ(out.messages(), (std::vector<std::string>{"Error: Fail to untar: skipped link entry 'link'",
                                                      "Error: Fail to untar: skipped link entry 'hard'"}));
  EXPECT_EQ(filesystem::read_dir(at("out")), std::vector<std::string>{"top.txt"});
}

TEST_F(ArchiveTest, EmptyArchivesExtractNothing) {
  std::string dest = at("dest");
  EXPECT_TRUE(untar(tar_end() + tar_entry("late.txt", "x"), dest));
  EXPECT_TRUE(untar("", dest));
  EXPECT_FALSE(filesystem::exists(dest + "/late.txt"));
}

// What is not tar, or not sound tar, stops the extraction with an error
// instead of being unpacked as entries.
TEST_F(ArchiveTest, DamagedOrForeignInputIsRefused) {
  std::string bad_checksum = tar_entry("first.txt", "one") + tar_entry("second.txt", "two") + tar_end();
  bad_checksum[512 + 5 + 512] ^= 0x01;  // a name byte of the second header; its checksum no longer fits
  std::string bad_first = tar_with("only.txt", "x");
  bad_first[0] = 'O';
  std::mt19937 random(29);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* what;
    std::string archive;
    std::vector<std::string> extracted;
  } cases[] = {
      {"checksum of a later header", bad_checksum, {"first.txt"}},
      {"checksum of the first header", bad_first, {}},
      {"random bytes", noise, {}},
      {"one block of text", std::string(512, 'x'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dest = at(std::string("out-") + std::to_string(&c - cases));
    test::CapturedOutput out;
    EXPECT_FALSE(untar(c.archive, dest));
    const auto messages = out.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind("Error: Fail to untar: ", 0), 0u) << messages.back();
    EXPECT_EQ(sorted(filesystem::read_dir_recursive(dest + "/")), c.extracted);
  }
}

// Entries that cannot be made are errors naming them, never silent skips.
TEST_F(ArchiveTest, EntriesThatCannotBeCreatedFail) {
  std::string dest = at("dest");
  {
    test::CapturedOutput out;
    EXPECT_FALSE(untar(tar_entry("a", "file a") + tar_entry("a/b", "under a file") + tar_entry("c", "c") + tar_end(),
                       dest));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Fail to untar: cannot create 'a/b': a is not a folder"});
  }
  EXPECT_EQ(filesystem::read_file(dest + "/a"), "file a");
  EXPECT_EQ(filesystem::read_file(dest + "/c"), "c");
  {
    // A file where a folder goes, and a device that fills up half way.
    test::CapturedOutput out;
    filesystem::limit_creates(2);
    EXPECT_FALSE(untar(tar_entry("c/", "", '5') + tar_entry("y.txt", "y") + tar_entry("new/x.txt", "x") + tar_end(),
                       dest));
    filesystem::limit_creates(-1);
    const auto messages = out.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Error: Fail to untar: cannot create 'c/': c is not a folder");
    EXPECT_EQ(messages[1], "Error: No space left on device (28) Fail to untar: cannot create 'new/x.txt'");
  }
  EXPECT_TRUE(filesystem::is_directory(dest + "/new"));
  EXPECT_FALSE(filesystem::exists(dest + "/new/x.txt"));
  EXPECT_EQ(filesystem::read_file(dest + "/y.txt"), "y");
}

TEST_F(ArchiveTest, OtherEntryTypesAreSkippedAndFail) {
  std::string archive = tar_entry("fifo", "", '6') + tar_entry("chardev", "", '3') + tar_entry("./", "", '5') +
                        tar_entry("./real.txt", "real") + tar_end();
  std::string dest = at("dest");
  test::CapturedOutput out;
  EXPECT_FALSE(untar(archive, dest));
  EXPECT_EQ(out.messages(),
            (std::vector<std::string>{"Error: Fail to untar: skipped entry 'fifo' of a type that is not extracted",
                                      "Error: Fail to untar: skipped entry 'chardev' of a type that is not extracted"}));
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

// A link already in the destination is neither followed for folders (none
// is made through it) nor written through where a file goes; an existing
// file's second name elsewhere keeps its content.
TEST_F(ArchiveTest, DoesNotWriteThroughLinksInTheDestination) {
  std::string dest = at("dest");
  ASSERT_TRUE(filesystem::create_dir(dest));
  ASSERT_TRUE(filesystem::create_dir(at("elsewhere")));
  ASSERT_TRUE(filesystem::write_file(at("secret"), "secret"));
  ASSERT_TRUE(filesystem::write_file(at("shared"), "shared"));
  ASSERT_EQ(symlink(at("elsewhere").c_str(), (dest + "/folder").c_str()), 0);
  ASSERT_EQ(symlink(at("secret").c_str(), (dest + "/file").c_str()), 0);
  ASSERT_EQ(::link(at("shared").c_str(), (dest + "/second_name").c_str()), 0);
  test::CapturedOutput out;
  EXPECT_FALSE(untar(tar_entry("folder/sub/x.txt", "evil") + tar_entry("folder/", "", '5') +
                         tar_entry("file", "evil") + tar_entry("second_name", "new") + tar_end(),
                     dest));
  EXPECT_EQ(out.messages(),
            (std::vector<std::string>{
                "Error: Fail to untar: refused entry 'folder/sub/x.txt' (a link stands in its way)",
                "Error: Fail to untar: refused entry 'folder/' (a link stands in its way)",
                "Error: Fail to untar: refused entry 'file' (a link stands in its place)"}));
  EXPECT_TRUE(filesystem::read_dir(at("elsewhere")).empty());
  EXPECT_EQ(filesystem::read_file(at("secret")), "secret");
  EXPECT_EQ(filesystem::read_file(at("shared")), "shared");
  EXPECT_EQ(filesystem::read_file(dest + "/second_name"), "new");
}

TEST_F(ArchiveTest, EntryPastTheEndStopsWithFalse) {
  std::string archive = tar_entry("first.txt", "one") + tar_header("cut.txt", 5000, '0') + std::string(100, 'c');
  std::string dest = at("dest");
  test::CapturedOutput out;
  EXPECT_FALSE(untar(archive, dest));
  EXPECT_TRUE(out.contains("Error: Fail to untar: 'cut.txt': ")) << out.text();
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
  // Content beyond the limit is refused on the way.
  {
    test::CapturedOutput out;
    EXPECT_FALSE(filesystem::untar_gz(at("a.tar.gz"), at("limited"), 100000));
    EXPECT_TRUE(out.contains("Error: Failed to read .gz file: more than 100000 bytes '" + at("a.tar.gz") + "'"))
        << out.text();
    EXPECT_FALSE(filesystem::exists(at("limited/a.txt")));
  }

  // A sparse entry: a few bytes in the archive, a file of a gigabyte with
  // its holes on the device. The holes count.
  {
    const std::string sparse = at("sparse/holes.bin");
    root.write("/sparse/holes.bin", "data");
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(1) << 30), 0);
    tar("--sparse -czf " + at("sparse.tar.gz") + " -C " + at("sparse") + " holes.bin");
    ASSERT_LT(filesystem::file_size(at("sparse.tar.gz")), 100000u);
    test::CapturedOutput out;
    EXPECT_FALSE(filesystem::untar_gz(at("sparse.tar.gz"), at("sparse-out"), 100000));
    EXPECT_TRUE(out.contains("Error: Failed to read .gz file: more than 100000 bytes '" + at("sparse.tar.gz") + "'"))
        << out.text();
    EXPECT_FALSE(filesystem::exists(at("sparse-out/holes.bin")));
  }

  // Not gzip data: zlib hands the bytes over as they are.
  tar("-cf " + at("plain.tar") + " -C " + at("src") + " d");
  EXPECT_TRUE(filesystem::untar_gz(at("plain.tar"), at("plain")));
  EXPECT_EQ(filesystem::read_file(at("plain/d/b.txt")), "b");

  // A cut-off or damaged stream is a failure, not the end of the data; a
  // file it was writing is not left behind half written.
  std::string gz = filesystem::read_file(at("a.tar.gz"));
  ASSERT_TRUE(filesystem::write_file(at("cut.tar.gz"), gz.substr(0, gz.size() / 2)));
  std::string damaged = gz;
  for (std::size_t i = 20; i < 60; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  ASSERT_TRUE(filesystem::write_file(at("damaged.tar.gz"), damaged));
  for (const char* name : {"cut.tar.gz", "damaged.tar.gz"}) {
    test::CapturedOutput out;
    std::string broken = at(std::string("broken-") + name);
    EXPECT_FALSE(filesystem::untar_gz(at(name), broken)) << name;
    EXPECT_TRUE(out.contains("Error: Fail to untar: ")) << name << out.text();
    for (const std::string& file : filesystem::read_dir_recursive(broken + "/"))
      EXPECT_EQ(filesystem::read_file(broken + "/" + file), filesystem::read_file(at("src/" + file))) << file;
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

// Writes a .tar.gz of one entry of `size` zero bytes, compressed as it is
// made, so that the test never holds or stores the inflated content.
void write_zeros_archive(const std::string& path, std::size_t size) {
  gzFile gz = gzopen(path.c_str(), "wb9");
  ASSERT_NE(gz, nullptr);
  std::string header = tar_header("zeros.bin", size);
  ASSERT_EQ(gzwrite(gz, header.data(), static_cast<unsigned>(header.size())), static_cast<int>(header.size()));
  std::string chunk(1 << 20, '\0');
  for (std::size_t left = (size + 511) / 512 * 512 + 1024; left > 0;) {
    unsigned n = static_cast<unsigned>(std::min(left, chunk.size()));
    ASSERT_EQ(gzwrite(gz, chunk.data(), n), static_cast<int>(n));
    left -= n;
  }
  ASSERT_EQ(gzclose(gz), Z_OK);
}

// Sets the process's peak resident memory back to the present.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident memory of this process in kB.
long peak_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Extraction streams: a small archive that inflates to 300 MB neither grows
// the process by more than a small buffer nor passes the limit it is given.
// Measured in a child process of its own, where nothing else runs.
TEST_F(ArchiveTest, InflatingArchiveKeepsMemorySmall) {
  constexpr std::size_t kInflated = std::size_t(300) << 20;
  write_zeros_archive(at("zeros.tar.gz"), kInflated);
  ASSERT_LT(filesystem::file_size(at("zeros.tar.gz")), 1u << 20);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string archive = at("zeros.tar.gz");
  const std::string out = at("out");
  EXPECT_EXIT(
      {
        reset_peak();
        const long before = peak_kb();
        const bool whole = filesystem::untar_gz(archive, out + "/whole", std::size_t(1) << 30);
        const bool limited = filesystem::untar_gz(archive, out + "/limited", std::size_t(100) << 20);
        const long growth = peak_kb() - before;
        std::fprintf(stderr, "growth %ld kB\n", growth);
        const bool ok = whole && !limited && filesystem::file_size(out + "/whole/zeros.bin") == kInflated &&
                        !filesystem::exists(out + "/limited/zeros.bin") && before > 0 && growth < 16 * 1024;
        // The child runs the test afresh in a device root of its own, which
        // _Exit leaves behind: without this every run kept 300 MB in /tmp.
        filesystem::clear_dir(device::root());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "growth [0-9]+ kB");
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
