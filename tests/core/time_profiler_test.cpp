// The time profiler: sections kept only past the threshold, the trace file in
// the Trace Event Format, saving that keeps the list and clearing that empties
// it, and the page.

#include "core/TimeProfiler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "formats/HTML.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"

namespace {

using test::named;

class TimeProfilerTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    // The saves write into this directory, so it has to exist before a test body runs.
    filesystem::create_dir(device.path("/root/reports"));
    top.init();
    profiler.init();
  }
  // Reads the trace back from the device. Malformed JSON makes parse throw, which fails the
  // calling test.
  nlohmann::json saved() {
    return nlohmann::json::parse(device.read("/root/reports/trace_data.json"));
  }

  // Declaration order matters: owner is built on top, so top comes first and is destroyed after
  // it. The profiler has no parent, which is why SetUp initialises it separately.
  test::DeviceRoot device;
  Node top{named(nullptr, "root")};
  Node owner{named(&top, "owner")};
  TimeProfiler profiler{named(nullptr, "time_profiler")};
};

TEST_F(TimeProfilerTest, SectionsAreKeptOnlyPastTheThreshold) {
  EXPECT_EQ(profiler.minimum_duration.value.get(), 5000u);
  // 5100 - 100 is exactly the threshold of 5000 and is dropped; the next section lasts 5001 and is
  // kept.
  profiler.section(&owner, "equal", 100, 5100);
  EXPECT_TRUE(profiler.records().empty());
  profiler.section(&owner, "longer", 100, 5101);
  // The end lies before the begin, yet the section is kept at a threshold of 5000: as an unsigned
  // difference, 5 - 10 wraps to a huge duration.
  profiler.section("backwards", 10, 5);
  profiler.minimum_duration.value.set(10);
  profiler.section(&owner, 0, 11);
  const auto records = profiler.records();
  // Three sections were kept, each as a begin record followed by its end record, so they start at
  // indices 0, 2 and 4. Lowering the threshold doesn't touch what was recorded earlier.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].name, "longer");
  EXPECT_EQ(records[0].phase, "B");
  EXPECT_EQ(records[0].time, 100u);
  EXPECT_EQ(records[1].phase, "E");
  EXPECT_EQ(records[1].time, 5101u);
  EXPECT_EQ(records[2].name, "backwards");
  EXPECT_EQ(records[2].owner, nullptr);
  EXPECT_EQ(records[4].owner, &owner);
  EXPECT_EQ(records[4].name, "");
  // Single begins and ends are never filtered.
  profiler.begin(&owner, 7);
  profiler.end(&owner, 7);
  EXPECT_EQ(profiler.records().size(), 8u);
}

TEST_F(TimeProfilerTest, SavedTraceHasOneEventPerRecordInKeyOrder) {
  profiler.begin("", 1000);
  profiler.end(&owner, "work", 3000);
  test::CapturedOutput output;
  // Setting the button's value saves before the call returns, so the file can be read straight
  // away.
  profiler.save_button.value.set(true);
  EXPECT_TRUE(output.contains("us_per_cycles: 0.001")) << output.text();
  const std::string text = device.read("/root/reports/trace_data.json");
  // The whole text is compared, which also fixes the key order and the number format. At 0.001 us
  // per cycle, 1000 cycles become 1.0 and 3000 become 3.0. An event with an owner is named by the
  // owner's path plus its own name; one without keeps its bare name, here empty.
  EXPECT_EQ(text,
            R"({"traceEvents":[{"cat":"devtools.timeline","name":"","ph":"B","pid":1,"tid":0,"ts":1.0},)"
            R"({"cat":"devtools.timeline","name":"/owner/work","ph":"E","pid":1,"tid":0,"ts":3.0}]})");
  // Saving keeps the list: a second save writes the earlier events again.
  profiler.begin(&owner);
  profiler.save();
  EXPECT_EQ(saved()["traceEvents"].size(), 3u);
}

TEST_F(TimeProfilerTest, LargeCycleCountsKeepTheirPrecision) {
  // Scaled by 0.001 this needs 15 significant digits, which a double holds but a float or a
  // six-digit text would lose.
  const std::uint64_t cycles = 100000000000001ull;  // 10^14 + 1
  profiler.begin("late", cycles);
  profiler.save();
  EXPECT_DOUBLE_EQ(saved()["traceEvents"][0]["ts"].get<double>(), 100000000000.001);
}

TEST_F(TimeProfilerTest, ClearEmptiesTheList) {
  profiler.begin("x");
  profiler.clear_button.value.set(true);
  EXPECT_TRUE(profiler.records().empty());
  profiler.save();
  // An empty list still gives a complete trace document, not an empty file.
  EXPECT_EQ(device.read("/root/reports/trace_data.json"), R"({"traceEvents":[]})");
  profiler.clear();
  EXPECT_TRUE(profiler.records().empty());
}

TEST_F(TimeProfilerTest, PageHoldsTheSettingsTheButtonsAndTheDownload) {
  HTML page("div");
  profiler.renderContentHTML(page);
  const std::string html = test::written(page);
  EXPECT_NE(html.find("minimum_duration"), std::string::npos);
  EXPECT_NE(html.find("gaps align-center justify-between"), std::string::npos);
  EXPECT_NE(html.find("bp5-inline compact"), std::string::npos);
  EXPECT_NE(html.find("trace_data.json"), std::string::npos);
}

}  // namespace
