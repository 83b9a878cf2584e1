// Archive upload IO: a press unpacks the uploaded archive with retries,
// reports its state and fires event 32; the extraction directory must stay
// under the config folder.

#include "core/ArchiveUploadIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
  ArchiveUploadIO upload(VTree(&root).set("name", "slices").set("target/value", device.path("/tmp/slices.tar.gz")));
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
  upload.target.value.set(device.path("/root/config/plain.tar"));
  upload.value.set(true);
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(device.read("/root/config/archive/plain.txt"), "plain text");

  upload.delete_button.value.set(true);
  EXPECT_EQ(upload.decompress_state.value.get(), "deleted");
  EXPECT_EQ(device.read("/root/config/plain.tar"), "");
  EXPECT_EQ(device.read("/root/config/archive/plain.txt"), "plain text");
}

TEST_F(ArchiveUploadIOTest, FailuresEndInErrorAfterThreeAttempts) {
  ArchiveUploadIO upload(VTree(&root).set("name", "slices").set("target/value", device.path("/root/config/none.tar.gz")));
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
    upload.target.value.set(device.path("/root/config/evil.tar"));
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
                             .set("target/value", device.path("/root/config/ok.tar"))
                             .set("target_extraction_path /value", "/root/config/../bin/"));
  root.init();
  test::CapturedOutput out;
  upload.value.set(true);
  EXPECT_EQ(upload.decompress_state.value.get(), "error");
  EXPECT_NE(out.text().find("Error: "), std::string::npos);
  EXPECT_EQ(device.read("/root/bin/payload.txt"), "");
}

}  // namespace
