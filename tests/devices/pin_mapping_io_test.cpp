// Channel mappings: the uploaded mapping file (adopted only as a whole
// permutation), the three mappings of the select, its event 20, the
// operation-mode rule and the preview.

#include "devices/PinMappingIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::attr;
using test::named;

constexpr const char* kMappingFile = "/root/config/pin_mapping.csv";

// Holds a select with its three mappings under a root, and counts the change events of the select
// and of the custom mapping separately, so a test can tell where an event came from.
class PinMappingTest : public test::ClockedTest {
 protected:
  // Runs before root.init(), so the counters also see events fired during initialisation.
  // setMapping() takes pin numbers from 1, so {1, 2, 3} becomes the table {0, 1, 2};
  // adoptMapping() takes the table itself, counted from 0.
  void SetUp() override {
    ClockedTest::SetUp();
    select.default_mapping.setMapping({1, 2, 3});
    select.ut_mapping.adoptMapping({2, 1, 0});
    select.get(PinMappingSelectIO::kMappingChanged).connect([this] { ++select_events; });
    select.csv_mapping.get(PinMappingIO::kMappingChanged).connect([this] { ++csv_events; });
  }

  // Puts a file in place and presses the upload, as the browser does.
  void upload(const std::string& content) {
    device.write(kMappingFile, content);
    tick();
    select.csv_mapping.value.set(true);
  }

  // Members are built in this order and destroyed in reverse: the select is created under the
  // root, so the root has to come first and outlive it.
  test::DeviceRoot device;
  test::TestRoot root;
  PinMappingSelectIO select{named(&root, "pin_mapping")};
  int select_events = 0;
  int csv_events = 0;
};

// The line for channel 1 names pin 3, so entry 0 of the table is 2, and the whole file gives {2,
// 0, 1}. The inverse holds i at position table[i]: inverse[2] = 0, inverse[0] = 1, inverse[1] = 2,
// hence {1, 2, 0}. A line with one field ends the table, which is why the 9,9 after it does no
// harm.
TEST_F(PinMappingTest, MappingFileGivesTheTableAndItsInverse) {
  root.init();
  const std::vector<std::pair<const char*, std::string>> files{
      {"plain", "pin,channel\n3,1\n1,2\n2,3\n"},
      {"CR LF", "pin,channel\r\n3,1\r\n1,2\r\n2,3\r\n"},
      {"plus sign", "pin,channel\n+3,1\n1,2\n2,3\n"},
      {"third field", "pin,channel,note\n3,1,a\n1,2,b\n2,3,c\n"},
      {"ends at a single field", "pin,channel\n3,1\n1,2\n2,3\nend\n9,9\n"},
  };
  for (const auto& [what, content] : files) {
    // Every file here yields the same table, so it is emptied first; otherwise the result of the
    // previous file would satisfy the checks. The counter is reset after that, leaving just the
    // event of the upload.
    select.csv_mapping.adoptMapping({});
    csv_events = 0;
    upload(content);
    EXPECT_EQ(select.csv_mapping.mapping(), (std::vector<std::int32_t>{2, 0, 1})) << what;
    EXPECT_EQ(select.csv_mapping.inverse(), (std::vector<std::int32_t>{1, 2, 0})) << what;
    EXPECT_EQ(csv_events, 1) << what;
    select.csv_mapping.value.set(false);
  }
  const PinMappingIO& csv = select.csv_mapping;
  EXPECT_EQ(csv.mapIndex(0), 2);
  EXPECT_EQ(csv.unmapIndex(2), 0);
  // Indices beyond the three channels pass through unchanged in both directions.
  EXPECT_EQ(csv.mapIndex(5), 5);
  EXPECT_EQ(csv.unmapIndex(7), 7);

  // Through the select once chosen, with event 20 passed on.
  select.value.set("csv_mapping");
  EXPECT_EQ(&select.activeMapping(), &select.csv_mapping);
  EXPECT_EQ(select.mapIndex(0), 2);
  EXPECT_EQ(select.unmapIndex(2), 0);
  // Choosing an option fires an event too, so the count restarts before the upload.
  select_events = 0;
  upload("pin,channel\n2,1\n3,2\n1,3\n");
  EXPECT_EQ(select_events, 1);
  EXPECT_EQ(select.mapIndex(0), 1);
}

// A file is refused as a whole: table and inverse stay as they were, no event fires, and one error
// names the file. In the last two cases the line count breaks the permutation: with two lines pin
// 3 lies outside 1 to 2, and with four lines pin 2 occurs twice.
TEST_F(PinMappingTest, RefusedFilesKeepTheMapping) {
  root.init();
  // Gives the mapping a known table that differs from the identity, so that both a reset and a
  // partial change would show.
  upload("pin,channel\n3,1\n1,2\n2,3\n");
  const std::vector<std::pair<const char*, std::string>> refused{
      {"header alone", "pin,channel\n"},
      {"no header", "pin\n3,1\n1,2\n2,3\n"},
      {"pin 0", "pin,channel\n0,1\n1,2\n2,3\n"},
      {"pin above the channels", "pin,channel\n4,1\n1,2\n2,3\n"},
      {"pin twice", "pin,channel\n1,1\n1,2\n2,3\n"},
      {"not a number", "pin,channel\nabc,1\n1,2\n2,3\n"},
      {"empty field", "pin,channel\n,1\n1,2\n2,3\n"},
      {"too large", "pin,channel\n70000,1\n1,2\n2,3\n"},
      {"minus one", "pin,channel\n-1,1\n1,2\n2,3\n"},
      {"too few lines", "pin,channel\n3,1\n1,2\n"},
      {"too many lines", "pin,channel\n3,1\n1,2\n2,3\n2,4\n"},
  };
  for (const auto& [what, content] : refused) {
    csv_events = 0;
    // A capture per file keeps the count at one message for this upload.
    test::CapturedOutput out;
    upload(content);
    const std::vector<std::string> messages = out.messages();
    ASSERT_EQ(messages.size(), 1u) << what;
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u) << what;
    EXPECT_NE(messages[0].find(kMappingFile), std::string::npos) << what;
    EXPECT_EQ(select.csv_mapping.mapping(), (std::vector<std::int32_t>{2, 0, 1})) << what;
    EXPECT_EQ(select.csv_mapping.inverse(), (std::vector<std::int32_t>{1, 2, 0})) << what;
    EXPECT_EQ(csv_events, 0) << what;
    // The upload itself completed: the button was released and the hash taken.
    EXPECT_FALSE(select.csv_mapping.value.get()) << what;
    EXPECT_FALSE(select.csv_mapping.file_hash.value.get().empty()) << what;
  }

  // A removed file means no custom mapping: every index maps to itself.
  std::remove(device.path(kMappingFile).c_str());
  // The old table would send index 1 to 0, so getting 1 back shows that it is gone.
  select.csv_mapping.value.set(true);
  EXPECT_TRUE(select.csv_mapping.mapping().empty());
  EXPECT_EQ(select.csv_mapping.mapIndex(1), 1);
}

// The file must be in place before root.init(), because the custom mapping reads it during
// initialisation. All three options carry the same target path, but only the one with
// use_csv_mapping takes its table from it.
TEST_F(PinMappingTest, SelectDefaultsAndTheBoardsTables) {
  device.write(kMappingFile, "pin,channel\n3,1\n1,2\n2,3\n");  // read at start
  root.init();
  EXPECT_EQ(select.value.get(), "default_mapping");
  EXPECT_EQ(select.store.get(), "config");
  EXPECT_TRUE(select.dropdown.value.get());
  const std::vector<std::tuple<const PinMappingIO*, const char*, const char*, bool>> options{
      {&select.default_mapping, "Default Mapping", "clean", false},
      {&select.ut_mapping, "Universal Tester Mapping", "lab-test", false},
      {&select.csv_mapping, "Custom User Mapping", "th-derived", true}};
  ASSERT_EQ(select.options().size(), 3u);
  for (std::size_t i = 0; i < options.size(); ++i) {
    const auto& [option, label, icon, use_csv] = options[i];
    EXPECT_EQ(select.options()[i], option);
    EXPECT_EQ(option->label.get(), label);
    EXPECT_EQ(option->icon.get(), icon);
    EXPECT_EQ(option->use_csv_mapping.value.get(), use_csv);
    EXPECT_EQ(option->target.value.get(), kMappingFile);
    EXPECT_EQ(option->accept.value.get(), ".csv");
  }
  // The shared target leaves the boards' tables alone.
  EXPECT_EQ(select.default_mapping.mapping(), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(select.ut_mapping.mapping(), (std::vector<std::int32_t>{2, 1, 0}));
  EXPECT_EQ(select.ut_mapping.inverse(), (std::vector<std::int32_t>{2, 1, 0}));
  EXPECT_EQ(select.csv_mapping.mapping(), (std::vector<std::int32_t>{2, 0, 1}));
  EXPECT_EQ(select.csv_mapping.channelCount(), 3u);
  EXPECT_EQ(&select.activeMapping(), &select.default_mapping);
}

TEST_F(PinMappingTest, SelectFiresOnEveryChoiceButNotOnTableChanges) {
  root.init();
  // The number of events during initialisation is left open; what counts is that listeners hear of
  // the first choice at least once.
  EXPECT_GE(select_events, 1);  // at initialisation
  select_events = 0;
  select.value.set("ut_mapping");
  EXPECT_EQ(select_events, 1);
  EXPECT_EQ(select.mapIndex(0), 2);
  // One event came from the tester mapping; storing the unknown name and falling back to the
  // default add one each, which makes three.
  select.value.set("unknown");  // stored, announced, then brought back onto the first option
  EXPECT_EQ(select.value.get(), "default_mapping");
  EXPECT_EQ(select_events, 3);
  EXPECT_EQ(&select.activeMapping(), &select.default_mapping);
  select_events = 0;
  csv_events = 0;
  // This replaces the table of the active option. No event follows, yet look-ups through the
  // select use the new table at once: pin 3 for channel 1 gives index 2.
  select.default_mapping.setMapping({3, 2, 1});
  select.ut_mapping.adoptMapping({0, 1, 2});
  EXPECT_EQ(select_events, 0);
  EXPECT_EQ(csv_events, 0);
  EXPECT_EQ(select.mapIndex(0), 2);
}

// A mode change brings the choice back to the default. The tester mapping is offered in develop
// and hidden in product and medical, while the other two options stay visible.
TEST_F(PinMappingTest, OperationModeResetsTheChoiceAndShowsTheTesterInDevelop) {
  root.init();
  select.value.set("csv_mapping");
  root.admin.mode.value.set("product");
  EXPECT_EQ(select.value.get(), "default_mapping");
  EXPECT_EQ(&select.activeMapping(), &select.default_mapping);
  EXPECT_TRUE(select.ut_mapping.hidden.get());
  root.admin.mode.value.set("develop");
  EXPECT_FALSE(select.ut_mapping.hidden.get());
  // Chooses an option that the next mode hides, so the reset has something to undo.
  select.value.set("ut_mapping");
  root.admin.mode.value.set("medical");
  EXPECT_EQ(select.value.get(), "default_mapping");
  EXPECT_TRUE(select.ut_mapping.hidden.get());
  EXPECT_FALSE(select.csv_mapping.hidden.get());
  EXPECT_FALSE(select.default_mapping.hidden.get());
}

// The mapping decides which input is which channel: in medical mode neither
// its choice, nor its upload, nor the upload's delete button is writable, and
// writes of them from the network need a login.
TEST_F(PinMappingTest, TheMappingIsProtectedAndItsDeleteButtonFollowsItsUpload) {
  root.init();
  // Medical stands between two open modes, so the lock has to be both set and lifted again.
  for (const char* mode : {"product", "medical", "develop"}) {
    SCOPED_TRACE(mode);
    root.admin.mode.value.set(mode);
    const bool open = std::string(mode) != "medical";
    EXPECT_EQ(select.value.isWritable(), open);
    EXPECT_EQ(select.csv_mapping.value.isWritable(), open);
    EXPECT_EQ(select.csv_mapping.delete_button.value.isWritable(), open);
    EXPECT_EQ(select.csv_mapping.delete_button.writable.get(), open);
  }
  EXPECT_TRUE(select.needsLogin());
  EXPECT_TRUE(select.csv_mapping.needsLogin());
  EXPECT_TRUE(select.csv_mapping.delete_button.needsLogin());
}

// The preview consists of two inline rows, first the select and then the upload of the custom map.
TEST_F(PinMappingTest, Preview) {
  root.init();
  HTML out;
  select.renderPreviewHTML(out);
  ASSERT_EQ(out.childCount(), 2u);
  EXPECT_NE(attr(out.child(0), "class").find("bp5-inline"), std::string::npos);
  EXPECT_NE(test::written(out.child(0)).find("x-select"), std::string::npos);
  EXPECT_NE(attr(out.child(1), "class").find("bp5-inline"), std::string::npos);
  EXPECT_NE(test::written(out.child(1)).find("Custom Map"), std::string::npos);
  EXPECT_NE(test::written(out.child(1)).find("x-upload"), std::string::npos);
}

// A board looks indices up on its packet thread while an upload replaces the
// mapping: every look-up sees one whole table (checked under make tsan).
TEST_F(PinMappingTest, LookupsDuringReplacementSeeWholeTables) {
  PinMappingIO mapping{named("alone")};
  // The table is filled before the thread starts, since an empty one would be counted as torn.
  mapping.adoptMapping({0, 1, 2, 3});
  // Each of these two tables is its own inverse, so the same pair serves to check mapping() and
  // inverse().
  const std::vector<std::int32_t> identity{0, 1, 2, 3};
  const std::vector<std::int32_t> reversal{3, 2, 1, 0};
  std::atomic<bool> stop{false};
  std::atomic<bool> torn{false};
  std::thread packets([&] {
    while (!stop.load()) {
      // Entry 3 is 3 in the identity and 0 in the reversal; another value would come from a
      // mixture.
      const std::int32_t last = mapping.mapIndex(3);
      if (last != 3 && last != 0) torn.store(true);
      // A replacement may fall between these two calls, so table and inverse are each compared
      // with the known tables and not with one another.
      const std::vector<std::int32_t> table = mapping.mapping();
      const std::vector<std::int32_t> inverse = mapping.inverse();
      if (table != identity && table != reversal) torn.store(true);
      if (inverse != identity && inverse != reversal) torn.store(true);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    if (i % 2)
      mapping.adoptMapping(std::vector<std::int32_t>(identity));
    else
      mapping.setMapping({4, 3, 2, 1});
  }
  // The flag ends the reader's loop, and the join comes before the result is read, so no look-up
  // is still running when the mapping is destroyed.
  stop.store(true);
  packets.join();
  EXPECT_FALSE(torn.load());
}

}  // namespace
