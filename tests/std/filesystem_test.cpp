/*
 * Runs the file helpers on real files in a temporary root and checks three things: the result,
 * what is on disk afterwards and the messages logged. at() turns a name into a path below that
 * root. Captures are opened just before the calls they watch, often in a block of their own, so
 * exact message lists hold no output of earlier steps. Most failures come back as false or an
 * empty value with the output argument untouched. The last test changes the program's base
 * directory, which is shared state, and puts it back at its end.
 */
#include "std/filesystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <boost/filesystem.hpp>

#include "RootFixture.h"
#include "std/device.h"
#include "support/CapturedOutput.h"

namespace {

using FilesystemTest = test::RootFixture;
using test::sorted;

TEST_F(FilesystemTest, ReadFileLeavesOutputOfMissingFile) {
  std::string out = "kept";
  EXPECT_FALSE(filesystem::read_file(at("missing"), out));
  EXPECT_EQ(out, "kept");
  // The form that returns the text gives an empty string for a missing file, the same as for an
  // empty one. Callers that must tell them apart need the form with the bool.
  EXPECT_EQ(filesystem::read_file(at("missing")), "");
  EXPECT_FALSE(filesystem::read_file(root.dir(), out));  // a directory is not a file
  EXPECT_EQ(out, "kept");

  ASSERT_TRUE(filesystem::write_file(at("empty"), ""));
  EXPECT_TRUE(filesystem::read_file(at("empty"), out));
  EXPECT_EQ(out, "");

  // The length 5 keeps the NUL inside the text. The 200000 bytes after it show that reading
  // neither stops at a NUL nor after a first block.
  std::string binary("a\0b\xff\n", 5);
  binary += std::string(200000, 'z');
  ASSERT_TRUE(filesystem::write_file(at("binary"), binary, false));
  EXPECT_EQ(filesystem::read_file(at("binary")), binary);
  EXPECT_EQ(filesystem::file_size(at("binary")), binary.size());
}

TEST_F(FilesystemTest, RegularFileReadsAreBounded) {
  ASSERT_TRUE(filesystem::write_file(at("ten"), "0123456789", false));
  ASSERT_EQ(::symlink(at("ten").c_str(), at("link").c_str()), 0);
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that opened it
  // plainly would hang this test.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  // /dev/zero never ends and reports a size of 0, so a check of the size alone would not bound the
  // read. The kind of file has to be checked, and behind the link.
  ASSERT_EQ(::symlink("/dev/zero", at("zero").c_str()), 0);
  struct Case {
    std::string path;
    std::size_t limit;
    const char* error;  // nullptr: read
  };
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. A link is followed,
  // and what counts is the file it leads to.
  const std::vector<Case> cases = {
      {at("ten"), 10, nullptr},
      {at("link"), 100, nullptr},
      {at("ten"), 9, "larger than 9 bytes"},
      {at("fifo"), 100, "not a regular file"},
      {at("zero"), 100, "not a regular file"},
      {root.dir(), 100, "not a regular file"},
      {at("missing"), 100, "No such file or directory (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    std::string out = "kept", error;
    EXPECT_EQ(filesystem::read_regular_file(c.path, out, c.limit, error), c.error == nullptr);
    // A refused read leaves the output as it was, and a good one leaves the error text empty.
    EXPECT_EQ(out, c.error ? "kept" : "0123456789");
    EXPECT_EQ(error, c.error ? c.error : "");
  }
}

TEST_F(FilesystemTest, WriteReplacesAndAppendAdds) {
  ASSERT_TRUE(filesystem::write_file(at("f.txt"), "a long first content"));
  // The second content is shorter on purpose: without truncation the tail of the first would still
  // be there.
  ASSERT_TRUE(filesystem::write_file(at("f.txt"), "short"));
  EXPECT_EQ(filesystem::read_file(at("f.txt")), "short");

  // Appending creates a file that does not exist yet.
  EXPECT_TRUE(filesystem::append_file(at("new.txt"), "x"));
  EXPECT_TRUE(filesystem::append_file(at("new.txt"), "y", false));
  EXPECT_EQ(filesystem::read_file(at("new.txt")), "xy");

  // Appending never follows a link at the file's place.
  ASSERT_EQ(symlink(at("new.txt").c_str(), at("link.txt").c_str()), 0);
  test::CapturedOutput out;
  EXPECT_FALSE(filesystem::append_file(at("link.txt"), "z"));
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Too many levels of symbolic links (40) Failed to open "
                                                     "file. '" + at("link.txt") + "'"});
  EXPECT_EQ(filesystem::read_file(at("new.txt")), "xy");
}

TEST_F(FilesystemTest, WriteIntoMissingDirectoryLogsAndFails) {
  std::string path = at("no/such/dir/f.txt");
  // Writing and appending fail alike here: neither makes the missing folders, and each logs
  // exactly one message.
  for (bool append : {false, true}) {
    test::CapturedOutput out;
    bool ok = append ? filesystem::append_file(path, "x") : filesystem::write_file(path, "x");
    EXPECT_FALSE(ok);
    auto messages = out.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error: No such file or directory (2) Failed to open file. '" + path + "'");
  }
}

TEST_F(FilesystemTest, WriteFailureOfAFullDeviceIsReported) {
  // /dev/full opens normally and fails on writing, so this reaches the error after the open, which
  // a missing folder cannot do.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  test::CapturedOutput out;
  EXPECT_FALSE(filesystem::write_file("/dev/full", "data", false));
  EXPECT_TRUE(out.contains("Error: No space left on device (28) Failed to write file. '/dev/full'"));
}

TEST_F(FilesystemTest, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
  std::string path = at("store.json");
  ASSERT_TRUE(filesystem::write_file_atomic(path, "{\"a\":1}"));
  ASSERT_TRUE(filesystem::write_file_atomic(path, "{}", false));
  EXPECT_EQ(filesystem::read_file(path), "{}");
  // A temporary left beside the target would make this five.
  EXPECT_EQ(filesystem::read_dir(root.dir() + "/").size(), 4u);  // root, tmp, etc, store.json
  {
    test::CapturedOutput out;
    EXPECT_FALSE(filesystem::write_file_atomic(at("missing/store.json"), "{}"));
    EXPECT_TRUE(out.contains("Failed to open file."));
  }
  // A folder in the way: the rename fails, the temporary goes.
  ASSERT_TRUE(filesystem::create_dir(at("dir/taken")));
  {
    test::CapturedOutput out;
    EXPECT_FALSE(filesystem::write_file_atomic(at("dir/taken"), "x"));
    EXPECT_TRUE(out.contains("Failed to replace file. '" + at("dir/taken") + "'"));
  }
  // The target has a folder of its own, so any temporary left there would show up next to it.
  EXPECT_EQ(filesystem::read_dir(at("dir")), std::vector<std::string>{"taken"});
}

TEST_F(FilesystemTest, LinesAndCounts) {
  ASSERT_TRUE(filesystem::write_file(at("lines"), "one\ntwo\n\nlast"));
  std::vector<std::string> lines;
  EXPECT_TRUE(filesystem::read_lines(at("lines"), [&](const std::string& l) { lines.push_back(l); }));
  // Three breaks make four lines: the empty one is passed on, and the last counts although no
  // break ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
  EXPECT_EQ(filesystem::line_count(at("lines")), 4);
  EXPECT_FALSE(filesystem::read_lines(at("missing"), [&](const std::string&) { FAIL(); }));
  test::CapturedOutput out;
  // A missing file counts as 0 lines and 0 bytes, like an empty one; only the logged message tells
  // them apart. The two calls log one message each.
  EXPECT_EQ(filesystem::line_count(at("missing")), 0);
  EXPECT_EQ(filesystem::file_size(at("missing")), 0u);
  EXPECT_EQ(out.messages(), std::vector<std::string>(2, "Error: [FILESYSTEM] File Read Error " + at("missing")));
}

TEST_F(FilesystemTest, CreateFileTruncatesAndSyncNeedsAFile) {
  ASSERT_TRUE(filesystem::write_file(at("c"), "content"));
  EXPECT_TRUE(filesystem::create_file(at("c")));
  EXPECT_EQ(filesystem::read_file(at("c")), "");
  EXPECT_TRUE(filesystem::create_file(at("missing/c")));  // failure is not reported
  EXPECT_TRUE(filesystem::sync_file(at("c")));
  // Unlike create_file, this reports the missing folder, so its result shows whether the file is
  // really there.
  EXPECT_FALSE(filesystem::sync_file(at("missing/c")));
}

TEST_F(FilesystemTest, ExistenceAndSubpaths) {
  ASSERT_TRUE(filesystem::create_dir(at("a/b")));
  ASSERT_TRUE(filesystem::create_dir(at("ab")));
  ASSERT_EQ(symlink(at("gone").c_str(), at("dangling").c_str()), 0);
  EXPECT_TRUE(filesystem::exists(at("a")));
  // The link itself is there, but existence is judged by its target.
  EXPECT_FALSE(filesystem::exists(at("dangling")));
  EXPECT_TRUE(filesystem::is_directory(at("a/b")));
  EXPECT_FALSE(filesystem::is_directory(at("missing")));

  struct Case {
    std::string parent, path;
    bool below;
  } cases[] = {
      {at("a"), at("a/b"), true},
      {at("a"), at("a/b/.."), false},
      {at("a"), at("a"), false},
      {at("a"), at("ab"), false},
      {at("a"), at("a/missing"), false},
      {at("missing"), at("a/b"), false},
  };
  // Both paths are resolved first, so "a/b/.." is "a" itself, and a folder is not below itself.
  // Names are compared whole: "ab" begins with "a" but is its neighbour. Either path missing gives
  // false.
  for (const auto& c : cases) EXPECT_EQ(filesystem::is_subpath(c.parent, c.path), c.below) << c.parent << " " << c.path;

  // These work on the text alone; none of the paths has to exist. The extension starts at the last
  // dot, so "archive.tar.gz" gives ".gz".
  EXPECT_EQ(filesystem::parent_path("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(filesystem::filename("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(filesystem::extension("/a/b/c.txt"), ".txt");
  EXPECT_EQ(filesystem::extension("/a/b/archive.tar.gz"), ".gz");
  EXPECT_EQ(filesystem::extension("/a/b/none"), "");
}

TEST_F(FilesystemTest, ModifiedDateIsAnHttpDate) {
  ASSERT_TRUE(filesystem::write_file(at("dated"), "x"));
  struct utimbuf times = {784111777, 784111777};  // 1994-11-06 08:49:37 UTC
  ASSERT_EQ(utime(at("dated").c_str(), &times), 0);
  // The date is in GMT whatever the machine's time zone, so the expected text is fixed.
  EXPECT_EQ(filesystem::modified_date(at("dated")), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(filesystem::modified_date(at("missing")), "");
}

TEST_F(FilesystemTest, CreateDirMakesParentsAndAcceptsExistingFiles) {
  ASSERT_TRUE(filesystem::write_file(at("file"), "x"));
  // True means only that something exists at the path. A caller that needs a folder has to ask
  // is_directory as well.
  EXPECT_TRUE(filesystem::create_dir(at("file")));
  EXPECT_FALSE(filesystem::is_directory(at("file")));
  EXPECT_TRUE(filesystem::create_dir(at("x/y/z")));
  EXPECT_TRUE(filesystem::is_directory(at("x/y/z")));
  test::CapturedOutput out;
  // A plain file as the parent is an error, unlike a plain file at the path itself.
  EXPECT_FALSE(filesystem::create_dir(at("file/sub")));
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: create_dir() Not a directory (20) '" + at("file/sub") + "'");
}

TEST_F(FilesystemTest, ListingFlatAndRecursive) {
  root.write("/d/a.txt", "a");
  root.write("/d/sub/b.txt", "b");
  root.write("/d/sub/deeper/c.txt", "c");
  ASSERT_TRUE(filesystem::create_dir(at("d/empty")));
  std::string d = at("d");
  // The order of directory entries is not defined, so lists are sorted before they are compared.
  EXPECT_EQ(sorted(filesystem::read_dir(d)), (std::vector<std::string>{"a.txt", "empty", "sub"}));
  // The recursive form lists files only, with paths relative to the start, so the empty folder
  // does not appear.
  EXPECT_EQ(sorted(filesystem::read_dir_recursive(d + "/")),
            (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deeper/c.txt"}));
  // Without the final slash nothing is recognised as a folder.
  EXPECT_EQ(sorted(filesystem::read_dir_recursive(d)), (std::vector<std::string>{"a.txt", "empty", "sub"}));
  EXPECT_TRUE(filesystem::read_dir(at("missing")).empty());
  EXPECT_TRUE(filesystem::read_dir_recursive(at("missing") + "/").empty());

  // A link back up is not followed for ever.
  ASSERT_EQ(symlink(d.c_str(), at("d/sub/loop").c_str()), 0);
  // The link is left out altogether: it is neither entered nor listed as a file.
  EXPECT_EQ(sorted(filesystem::read_dir_recursive(d + "/")),
            (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deeper/c.txt"}));
}

TEST_F(FilesystemTest, ClearRemoveRename) {
  root.write("/c/a", "a");
  root.write("/c/s/b", "b");
  // Removes everything below the folder, nested folders included, but keeps the folder.
  filesystem::clear_dir(at("c"));
  EXPECT_TRUE(filesystem::is_directory(at("c")));
  EXPECT_TRUE(filesystem::read_dir(at("c")).empty());
  filesystem::clear_dir(at("missing"));  // nothing happens
  ASSERT_TRUE(filesystem::write_file(at("plain"), "x"));
  // A plain file makes this throw, where the other failures in this test come back as false.
  EXPECT_THROW(filesystem::clear_dir(at("plain")), boost::filesystem::filesystem_error);

  EXPECT_TRUE(filesystem::rename(at("plain"), at("renamed")));
  EXPECT_EQ(filesystem::read_file(at("renamed")), "x");
  {
    test::CapturedOutput out;
    // The source was renamed just above, so it no longer exists. This message puts the number
    // before the text and names both paths.
    EXPECT_FALSE(filesystem::rename(at("plain"), at("again")));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: 2 No such file or directory " + at("plain") + " " +
                                                        at("again")});
  }
  {
    test::CapturedOutput out;
    EXPECT_TRUE(filesystem::remove(at("renamed")));
    EXPECT_TRUE(filesystem::remove(at("renamed")));  // missing is no failure
    EXPECT_TRUE(out.messages().empty());
  }
  EXPECT_FALSE(filesystem::exists(at("renamed")));
  root.write("/full/x", "x");
  test::CapturedOutput out;
  // Removal does not go into folders: one with content stays and is reported, so it has to be
  // emptied first.
  EXPECT_FALSE(filesystem::remove(at("full")));
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: 39 Directory not empty " + at("full")});
}

TEST_F(FilesystemTest, ProgramPathsResolveAgainstTheBaseDirectory) {
  // The base directory holds for the whole process; it is kept here so that the last line can
  // restore it for later tests.
  std::string start = filesystem::base_dir();
  ASSERT_FALSE(start.empty());
  ASSERT_TRUE(filesystem::create_dir(at("work/sub")));
  root.write("/work/qva", "");
  filesystem::set_program("qva", at("work"));
  EXPECT_EQ(filesystem::program(), "qva");
  EXPECT_EQ(filesystem::base_dir(), at("work"));
  // Resolved as text: "config" does not exist, yet "config/.." cancels out. A path that is already
  // absolute ignores the base and is only tidied.
  EXPECT_EQ(filesystem::absolute("config/../system.xml"), at("work/system.xml"));
  EXPECT_EQ(filesystem::absolute("/abs/./x.xml"), "/abs/x.xml");
  // Here the path has to exist on disk, which is why "sub" and the file were made first; a missing
  // one gives an empty string.
  EXPECT_EQ(filesystem::canonical("sub/../qva"), at("work/qva"));
  EXPECT_EQ(filesystem::canonical("missing"), "");
  // A file names its folder.
  filesystem::set_program("/x/qva", at("work/qva"));
  EXPECT_EQ(filesystem::base_dir(), at("work"));
  filesystem::set_program("", start);
}

}  // namespace
