// The file manager: its folder and static files made at initialisation,
// existing files left alone, names kept inside the folder, the list refreshed
// on every press, and the select bound to the selected file.

#include "core/FileManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/HTML.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Each test builds a FileManager under root from a configuration tree, calls root.init() to run
// its start-up work, then compares the fields with the files on disk. Paths such as /root/files/
// are device paths; device.path() turns them into the path that filesystem calls need, while
// device.read() and device.write() take them as they are.
class FileManagerTest : public test::ClockedTest {
 protected:
  // Members are destroyed in reverse order, so the node tree goes before the device folder it
  // works on.
  test::DeviceRoot device;
  test::TestRoot root;
};

// kept.txt has content before start-up, so finding that content afterwards shows that an existing
// file is not truncated. The list gives files in a subfolder relative to the base, as
// sub/deep.txt.
TEST_F(FileManagerTest, StaticFilesAreMadeEmptyAndExistingOnesKept) {
  device.write("/root/files/kept.txt", "content");
  FileManager files(named(&root, "files")
                        .set("base_directory/value", "/root/files/")
                        .set("static_files/value", "kept.txt,new.txt,sub/deep.txt"));
  // The subfolder has to be there before root.init(), which makes sub/deep.txt inside it.
  filesystem::create_dir(device.path("/root/files/sub"));
  root.init();
  EXPECT_EQ(device.read("/root/files/kept.txt"), "content");
  EXPECT_TRUE(filesystem::exists(device.path("/root/files/new.txt")));
  EXPECT_EQ(device.read("/root/files/new.txt"), "");
  std::vector<std::string> listed = files.file_list.value.get();
  // Sorted so that the comparison does not depend on the order in which the folder is read.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"kept.txt", "new.txt", "sub/deep.txt"}));
  files.selected_file.value.set("new.txt");
  EXPECT_EQ(files.selectedPath(), "/root/files/new.txt");
}

// Of three names, the relative climb and the absolute path are refused and ok.txt is still made,
// so a refusal does not end the work on the remaining names.
TEST_F(FileManagerTest, MissingFolderIsMadeAndNamesStayInIt) {
  FileManager files(named(&root, "files")
                        .set("base_directory/value", "/root/made/")
                        .set("static_files/value", "../escape.txt,/root/abs.txt,ok.txt"));
  test::CapturedOutput output;
  root.init();
  EXPECT_TRUE(filesystem::is_directory(device.path("/root/made")));
  EXPECT_TRUE(filesystem::exists(device.path("/root/made/ok.txt")));
  // From /root/made/, the name ../escape.txt would land here.
  EXPECT_FALSE(filesystem::exists(device.path("/root/escape.txt")));
  EXPECT_FALSE(filesystem::exists(device.path("/root/abs.txt")));
  const std::vector<std::string> messages = output.messages();
  // rfind with position 0 matches only at the start of the message, so this counts error lines and
  // not text that merely quotes one.
  const auto refusals = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("Error: ", 0) == 0 && m.find("refuses the file name") != std::string::npos;
  });
  EXPECT_EQ(refusals, 2);
  // A selection made on a page is held to the folder as well.
  test::CapturedOutput selection;
  // The capture is already open, so it covers both this set and the selectedPath() call. The
  // refused name yields an empty path.
  files.selected_file.value.set("../../etc/passwd");
  EXPECT_EQ(files.selectedPath(), "");
  EXPECT_TRUE(selection.contains("Error: /files refuses the file name '../../etc/passwd'")) << selection.text();
}

// The first .. leads from /root to the root itself and the second above it, which is why the check
// looks at /../outside. The refused base leaves the file list empty.
TEST_F(FileManagerTest, BaseDirectoryEscapingTheRootIsRefused) {
  FileManager files(named(&root, "files")
                        .set("base_directory/value", "/root/../../outside/")
                        .set("static_files/value", "a.txt"));
  test::CapturedOutput output;
  root.init();
  EXPECT_FALSE(filesystem::exists(device.path("/../outside")));
  EXPECT_TRUE(files.file_list.value.get().empty());
  EXPECT_TRUE(output.contains("Error: Path refused")) << output.text();
}

// The name is appended to the base as it stands: /root/files plus a.txt gives /root/filesa.txt.
// The trailing slash in the configuration therefore decides where static files go.
TEST_F(FileManagerTest, BaseWithoutTrailingSlashPutsStaticFilesBesideIt) {
  FileManager files(named(&root, "files")
                        .set("base_directory/value", "/root/files")
                        .set("static_files/value", "a.txt"));
  root.init();
  EXPECT_TRUE(filesystem::is_directory(device.path("/root/files")));
  EXPECT_TRUE(filesystem::exists(device.path("/root/filesa.txt")));
}

// The folder is the same at each refresh, so the counted notifications cannot come from a changed
// list. Connecting after root.init() keeps start-up out of the count.
TEST_F(FileManagerTest, RefreshNotifiesEvenWithoutAChange) {
  FileManager files(named(&root, "files").set("base_directory/value", "/root/files/"));
  root.init();
  int changes = 0;
  auto keep = files.file_list.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  files.refresh_file_list_button.value.set(true);
  EXPECT_EQ(changes, 1);
  files.refreshFileList();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(files.refresh_file_list_button.icon.get(), "refresh");
}

// The select carries the path of the value field, which ties a change on the page to
// selected_file. One file in the folder gives exactly one option, with no blank entry beside it.
TEST_F(FileManagerTest, SelectIsBoundToTheSelectedFile) {
  device.write("/root/files/a.json", "{}");
  FileManager files(named(&root, "files").set("base_directory/value", "/root/files/"));
  root.init();
  files.selected_file.value.set("a.json");
  HTML page("div");
  HTML& wrapper = files.renderFileSelect(page);
  EXPECT_EQ(test::attr(wrapper, "class"), "bp5-html-select");
  const std::vector<const HTML*> selects = test::all(page, "select");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(test::attr(*selects[0], "value"), "a.json");
  EXPECT_EQ(test::attr(*selects[0], "data-path"), "/files/selected_file/value");
  EXPECT_EQ(test::attr(*selects[0], "data-attr"), "value");
  EXPECT_EQ(test::attr(*selects[0], "onchange"), "api.change(this)");
  const std::vector<const HTML*> options = test::all(page, "option");
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(test::attr(*options[0], "value"), "a.json");
  EXPECT_NE(test::written(page).find("bp5-icon bp5-icon-double-caret-vertical"), std::string::npos);
}

}  // namespace
