// Boron infusion tracking: the example record of a new BloodBoronTracking,
// its preview with the curve bound to the concentration series, and the
// boron fit device, whose cycles leave the tree as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/FieldBase.h"
#include "formats/HTML.h"
#include "products/treatment_room/BloodBoronTracking.h"
#include "products/treatment_room/BoronFitSystem.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::all;
using test::attr;
using test::named;

// The fixture owns the root, and each test hangs its nodes below it as locals, so those nodes are
// destroyed before the root they are attached to.
class BoronInfusionTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
  }
  test::TestRoot root;
};

TEST_F(BoronInfusionTest, ANewRecordHoldsTheExampleInfusion) {
  BloodBoronTracking record(named(&root, "blood_boron_tracking"));
  record.init();
  EXPECT_EQ(record.getLabel(), "Blood Boron");
  EXPECT_EQ(record.icon.get(), "timeline");

  // One expected child. The pointer is compared by address, so another object with the right name
  // and label still fails.
  struct Row {
    const IOBase* io;
    const char* name;
    const char* label;
    const char* icon;  // "" keeps the class's
    const char* units;
  };
  // The order of the rows is part of the test: row i must be child i.
  const std::vector<Row> rows = {{&record.start_time, "start_time", "Start time", "", ""},
                                 {&record.end_time, "end_time", "End time", "", ""},
                                 {&record.bpa, "bpa", "BPA", "opacity", "mg/kg"},
                                 {&record.boron_mass, "boron_mass", "Boron Mass", "opacity", "g"},
                                 {&record.bbc, "bbc", "BBC", "opacity", "ppm"},
                                 {&record.duration, "duration", "Duration", "schedule", "s"}};
  std::vector<const IOBase*> children;
  // The state child is left out by address, so neither its position nor its content is tested
  // here.
  for (const IOBase* io : record.childrenByIndex<IOBase>())
    if (io != &record.state) children.push_back(io);
  // Stops the test on a mismatch, because the loop indexes children by row number and would read
  // past a shorter list.
  ASSERT_EQ(children.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(children[i], rows[i].io);
    EXPECT_EQ(children[i]->getName(), std::string(rows[i].name));
    EXPECT_EQ(children[i]->getLabel(), rows[i].label);
    // The two time rows skip only the icon check; their empty units are still compared.
    if (*rows[i].icon) {
      EXPECT_EQ(children[i]->icon.get(), rows[i].icon);
    }
    EXPECT_EQ(children[i]->units.get(), rows[i].units);
    EXPECT_FALSE(children[i]->readonly.get());
  }
  EXPECT_EQ(record.start_time.value.get(), 1571686473699ULL);
  EXPECT_EQ(record.end_time.value.get(), 1571686473699ULL);
  EXPECT_EQ(record.bpa.value.get(), 290.0);
  EXPECT_EQ(record.boron_mass.value.get(), 1.223059);

  // A single local copy, so that the iterators, front() and back() below all refer to the same
  // vector.
  const std::vector<double> bbc = record.bbc.value.get();
  ASSERT_EQ(bbc.size(), 14u);
  const auto peak = std::max_element(bbc.begin(), bbc.end());
  // max_element gives the first of equal maxima, so the curve first reaches 24.7 at its eighth
  // sample of 14.
  EXPECT_EQ(peak - bbc.begin(), 7);
  EXPECT_EQ(*peak, 24.7);
  EXPECT_EQ(bbc.front(), 7.7);
  EXPECT_EQ(bbc.back(), 9.6);
  // One zero per concentration sample, so both series have 14 entries.
  EXPECT_EQ(record.duration.value.get(), std::vector<double>(14, 0.0));

  // The configuration still wins over the example.
  BloodBoronTracking configured(named(&root, "other").set("bpa/value", "310").set("label", "Infusion"));
  // The text "310" is in the tree before init(), which must not put the example's 290 over it.
  configured.init();
  EXPECT_EQ(configured.bpa.value.get(), 310.0);
  EXPECT_EQ(configured.getLabel(), "Infusion");
}

TEST_F(BoronInfusionTest, ThePreviewBindsTheCurveToTheConcentrationSeries) {
  BloodBoronTracking record(named(&root, "blood_boron_tracking"));
  record.init();
  HTML page;
  HTML& column = record.renderPreviewHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  // Compares addresses: the returned reference must be the element inside the page, not a copy of
  // it.
  EXPECT_EQ(&column, &page.child(0));
  EXPECT_EQ(attr(column, "class"), "column gaps center");
  ASSERT_EQ(column.childCount(), 2u);

  const HTML& link = column.child(0);
  EXPECT_EQ(link.tag(), "a");
  EXPECT_EQ(link.text(), "Blood Boron");
  EXPECT_EQ(attr(link, "href"), "/io/blood_boron_tracking");

  const HTML& curve_link = column.child(1);
  EXPECT_EQ(curve_link.tag(), "a");
  EXPECT_EQ(curve_link.text(), "");
  EXPECT_EQ(attr(curve_link, "href"), "/io/blood_boron_tracking");
  ASSERT_EQ(curve_link.childCount(), 1u);
  const HTML& figure = curve_link.child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(attr(figure, "class"), "spark curve");
  EXPECT_EQ(attr(figure, "style"), "width: 16rem; height: 6rem;");
  EXPECT_EQ(attr(figure, "data-path"), record.bbc.value.getPath());
  // The literal pins the path itself; the line above would still pass if the field and the figure
  // changed together.
  EXPECT_EQ(attr(figure, "data-path"), "/blood_boron_tracking/bbc/value");
  EXPECT_EQ(attr(figure, "data-attr"), "data-series");
  EXPECT_EQ(attr(figure, "data-buffered"), "<absent>");
  // The series itself comes live: the page carries no copy of it.
  EXPECT_EQ(attr(figure, "data-series"), "<absent>");
  EXPECT_EQ(all(page, "figure").size(), 1u);
}

// Every field below a node: its path, its time stamp and its text.
std::map<std::string, std::tuple<std::uint64_t, std::string>> fields_below(Vertex& top) {
  // Keyed by path, so comparing two snapshots does not depend on the order of the walk, and a
  // field added or removed shows up as a difference.
  std::map<std::string, std::tuple<std::uint64_t, std::string>> out;
  // With the time stamp included, a field whose stamp moved counts as changed even when its text
  // is the same.
  top.forEachChildRecursive<FieldBase>(
      [&](FieldBase* field) { out[field->getPath()] = {field->timestamp(), field->toText()}; });
  return out;
}

TEST_F(BoronInfusionTest, ABoronFitSystemChangesNothingInTheTreeOnAnyNumberOfCycles) {
  BoronFitSystem device(named(&root, "boron_fit"));
  EXPECT_EQ(root.findPath("boron_fit/simulation"), &device.simulation);
  std::atomic<int> cycles{0};
  // Connected before init(), so that cycles are counted from the first one on.
  device.simulation.get(Service::EVENT_PROCESS).connect([&] { ++cycles; });
  device.init();
  EXPECT_EQ(device.simulation.rate.value.get(), 100.0);
  EXPECT_EQ(device.simulation.period_ms.value.get(), 9);

  // Once the service runs, a snapshot; then many more cycles.
  ASSERT_TRUE(test::wait_until([&] { return cycles.load() >= 2; }, std::chrono::seconds(60)));
  // Taken after at least two cycles, so anything written during the start is already in the
  // snapshot and does not count as a change.
  const auto before = fields_below(root);
  const int start = cycles.load();
  // Counts from the snapshot: with start at 2, it waits until 52.
  ASSERT_TRUE(test::wait_until([&] { return cycles.load() >= start + 50; }, std::chrono::seconds(60)));
  for (int i = 0; i < 1000; ++i) device.simulate();
  EXPECT_EQ(fields_below(root), before);
  // The handler holds cycles by reference, and cycles is destroyed before device, so the service
  // is stopped while the counter still exists.
  device.stop();
}

}  // namespace
