// Archive upload IO: a press unpacks the uploaded archive with retries,
// reports its state and fires event 32; the extraction directory must stay
// under the config folder.

#include "core/ArchiveUploadIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "std/filesystem.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TarArchive.h"
#include "support/TestRoot.h"

namespace {

using test::tar_with;

class ArchiveUploadIOTest : public test::ClockedTest {
 protected:
  test::DeviceRoot device;
  test::TestRoot root;
};

TEST_F(ArchiveUploadIOTest, GzipAndPlainArchivesExtract) {
  device.write("/tmp/src/slices/a.txt", "slice a");
  ASSERT_TRUE(filesystem::compress_directory(device.path("/tmp/src"), device.path("/tmp/slices.tar.gz")));
  ArchiveUploadIO upload(VTree(&root).set("name", "slices").set("target/value", "/tmp/slices.tar.gz"));
  std::vector<std::string> states;
  upload.decompress_state.get(EVENT_VALUE_CHANGED).connect([&] { states.push_back(upload.decompress_state.value.get()); });
  int completed = 0;
  upload.get(static_cast<Events>(32)).connect([&] { ++completed; });
  root.init();
  EXPECT_TRUE(filesystem::is_directory(device.path("/root/config/archive/")));
  EXPECT_EQ(upload.decompress_state.value.get(), "idle");

  upload.value.set(true);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(states.end() - 2, states.end()),
            (std::vector<std::string>{"decompressing", "completed"}));
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(device.read("/root/config/archive/slices/a.txt"), "slice a");
  EXPECT_FALSE(upload.decompress_duration.isUnset());

  device.write("/root/config/plain.tar", tar_with("plain.txt", "plain text"));
  upload.target.value.set(std::string("/root/config/plain.tar"));
  upload.value.set(true);
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(device.read("/root/config/archive/plain.txt"), "plain text");

  upload.delete_button.value.set(true);
  EXPECT_EQ(upload.decompress_state.value.get(), "deleted");
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/plain.tar")));
  EXPECT_EQ(device.read("/root/config/archive/plain.txt"), "plain text");
}

TEST_F(ArchiveUploadIOTest, FailuresEndInErrorAfterThreeAttempts) {
  ArchiveUploadIO upload(VTree(&root).set("name", "slices").set("target/value", "/root/config/none.tar.gz"));
  int completed = 0;
  upload.get(static_cast<Events>(32)).connect([&] { ++completed; });
  root.init();
  {
    test::CapturedOutput out;
    upload.value.set(true);
    std::string text = out.text();
    std::size_t count = 0;
    for (std::size_t at = text.find("Error: Failed to open .gz file"); at != std::string::npos;
         at = text.find("Error: Failed to open .gz file", at + 1))
      ++count;
    EXPECT_EQ(count, 3u) << text;
  }
  EXPECT_EQ(upload.decompress_state.value.get(), "error");
  EXPECT_EQ(completed, 0);

  for (const char* name : {"../escape.txt", "/abs.txt"}) {
    device.write("/root/config/evil.tar", tar_with(name, "x"));
    upload.target.value.set(std::string("/root/config/evil.tar"));
    upload.value.set(true);
    EXPECT_EQ(upload.decompress_state.value.get(), "error") << name;
  }
  EXPECT_EQ(device.read("/root/config/escape.txt"), "");
  EXPECT_EQ(completed, 0);
}

TEST_F(ArchiveUploadIOTest, ExtractionPathOutsideConfigIsRefused) {
  device.write("/root/config/ok.tar", tar_with("payload.txt", "x"));
  ArchiveUploadIO upload(VTree(&root)
                             .set("name", "slices")
                             .set("target/value", "/root/config/ok.tar")
                             .set("target_extraction_path /value", "/root/config/../bin/"));
  root.init();
  test::CapturedOutput out;
  upload.value.set(true);
  EXPECT_EQ(upload.decompress_state.value.get(), "error");
  EXPECT_NE(out.text().find("Error: "), std::string::npos);
  EXPECT_EQ(device.read("/root/bin/payload.txt"), "");
}

// Extraction folders lie strictly below the config folder, with ".." and
// links resolved: the config folder itself (where the firmware key is), the
// program's folder and anything outside the root are refused, and nothing is
// unpacked there.
TEST_F(ArchiveUploadIOTest, ExtractionFoldersStayBelowTheConfigFolder) {
  device.write("/root/config/firmware_key.pem", "the key");
  device.write("/root/qva", "the program");
  device.write("/root/config/trusted.tar", test::tar_entry("firmware_key.pem", "evil key") +
                                               test::tar_entry("qva", "evil program") + test::tar_end());
  ASSERT_EQ(symlink(device.path("/root/config").c_str(), device.path("/root/config/config_link").c_str()), 0);
  const std::string outside_before = device.listOutside();
  std::vector<std::string> folders = device.escapes("x/");
  for (const char* folder : {"/root/config", "/root/config/", "/root/config/archive/..", "/root/config/config_link",
                             "/root/", "/root/config/../", "config/archive/", ""})
    folders.push_back(folder);
  folders.push_back(device.outside() + "/");
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    ArchiveUploadIO upload(VTree(&root)
                               .set("name", "trusted")
                               .set("target/value", "/root/config/trusted.tar")
                               .set("target_extraction_path /value", folder));
    test::CapturedOutput out;
    upload.init();
    upload.value.set(true);
    EXPECT_EQ(upload.decompress_state.value.get(), "error");
    EXPECT_TRUE(out.contains("Error: " + upload.getPath() + " refuses the extraction path '" + folder +
                             "': it must lie under /root/config"));
    EXPECT_EQ(device.read("/root/config/firmware_key.pem"), "the key");
    EXPECT_EQ(device.read("/root/qva"), "the program");
    EXPECT_EQ(device.listOutside(), outside_before);
  }
  // The default folder takes them as any other files, beside nothing the program trusts.
  ArchiveUploadIO upload(VTree(&root).set("name", "trusted").set("target/value", "/root/config/trusted.tar"));
  upload.init();
  upload.value.set(true);
  EXPECT_EQ(upload.decompress_state.value.get(), "completed");
  EXPECT_EQ(device.read("/root/config/archive/firmware_key.pem"), "evil key");
  EXPECT_EQ(device.read("/root/config/firmware_key.pem"), "the key");
  EXPECT_EQ(device.read("/root/qva"), "the program");
}

TEST_F(ArchiveUploadIOTest, TargetsOutsideTheDeviceRootAreRefused) {
  device.write("/tmp/src/payload.txt", "payload");
  ASSERT_TRUE(filesystem::compress_directory(device.path("/tmp/src"), device.outside() + "/upload.tar.gz"));
  const std::string outside_before = device.listOutside();
  for (const std::string& target : device.escapes("upload.tar.gz")) {
    SCOPED_TRACE(target);
    ArchiveUploadIO upload(VTree(&root).set("name", "escape").set("target/value", target));
    test::CapturedOutput out;
    upload.init();
    upload.value.set(true);
    upload.delete_button.value.set(true);
    EXPECT_EQ(upload.decompress_state.value.get(), "deleted");
    EXPECT_TRUE(out.contains("Error: Path refused, it leaves the device root: '" + target + "'"));
    EXPECT_FALSE(filesystem::exists(device.path("/root/config/archive/payload.txt")));
    EXPECT_EQ(device.listOutside(), outside_before);
  }
}

}  // namespace
