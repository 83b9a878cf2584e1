// The analog bins node: bound to an analog parent, it carries the parent's
// attributes and turns every change of its value into the three bin means.

#include "core/AnalogBinsNode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/DigitalIO.h"
#include "core/NodeFactory.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

class AnalogBinsNodeTest : public test::ClockedTest {
 protected:
  std::vector<AnalogIO*> averages(AnalogBinsNode& bins) { return {&bins.average_100ms, &bins.average_1s, &bins.average_1m}; }
};

TEST_F(AnalogBinsNodeTest, AveragesCarryTheSourceAttributesAndStartAtItsValue) {
  AnalogIO source(VTree()
                      .set("name", "current")
                      .set("value", 3.0)
                      .set("units", "nA")
                      .set("color", "blue")
                      .set("icon", "pulse")
                      .set("format", ".2f")
                      .set("label", "Beam Current")
                      .set("detail", "The beam current."));
  AnalogBinsNode bins(named(&source, "bins"));
  source.init();
  for (AnalogIO* average : averages(bins)) {
    SCOPED_TRACE(average->getName());
    EXPECT_TRUE(average->readonly.get());
    EXPECT_EQ(average->units.get(), "nA");
    EXPECT_EQ(average->color.get(), "blue");
    EXPECT_EQ(average->icon.get(), "pulse");
    EXPECT_EQ(average->format.get(), ".2f");
    EXPECT_EQ(average->label.get(), "Beam Current");
    EXPECT_EQ(average->detail.get(), "The beam current.");
    EXPECT_EQ(average->value.get(), 3.0);
  }
  EXPECT_EQ(bins.filter_100ms.bin_duration.value.get(), 0.1);
  EXPECT_EQ(bins.filter_1s.bin_duration.value.get(), 1.0);
  EXPECT_EQ(bins.filter_1m.bin_duration.value.get(), 60.0);
}

TEST_F(AnalogBinsNodeTest, ChangesOfTheSourceMakeTheBinMeans) {
  AnalogIO source(named("source"));
  // The short bin is kept open until the test has fed it.
  AnalogBinsNode bins(VTree(&source).set("name", "bins").set("filter_100ms/bin_duration/value", 3600));
  source.init();
  // Never set: the first sample of every filter is 0.
  for (AnalogIO* average : averages(bins)) EXPECT_EQ(average->value.get(), 0.0);
  EXPECT_TRUE(bins.average_1s.units.isUnset());
  source.value.set(2.0);
  source.value.set(4.0);
  EXPECT_EQ(bins.average_100ms.value.get(), 0.0);  // held until the bin closes
  bins.filter_100ms.bin_duration.value.set(0.1);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  source.value.set(6.0);
  EXPECT_EQ(bins.average_100ms.value.get(), 3.0);  // 0, 2, 4 and the closing 6
  EXPECT_EQ(bins.average_1s.value.get(), 0.0);
  EXPECT_EQ(bins.average_1m.value.get(), 0.0);
}

TEST_F(AnalogBinsNodeTest, DisabledFilterPassesEveryChange) {
  AnalogIO source(named("source"));
  AnalogBinsNode bins(VTree(&source).set("name", "bins").set("filter_1s/enabled/value", false));
  source.init();
  for (double v : {1.0, 5.0, 2.0}) {
    source.value.set(v);
    EXPECT_EQ(bins.average_1s.value.get(), v);
    EXPECT_EQ(bins.average_1m.value.get(), 0.0);
  }
}

TEST_F(AnalogBinsNodeTest, UnderAnythingButAnAnalogIOStaysUnset) {
  DigitalIO digital(named("digital"));
  AnalogBinsNode under_digital(named(&digital, "bins"));
  Node plain(named("plain"));
  AnalogBinsNode under_node(named(&plain, "bins"));
  digital.init();
  plain.init();
  digital.value.set(true);
  for (AnalogBinsNode* bins : {&under_digital, &under_node})
    for (AnalogIO* average : averages(*bins)) EXPECT_TRUE(average->isUnset());
}

TEST_F(AnalogBinsNodeTest, CreatedFromTheConfiguration) {
  AnalogIO source(VTree().set("name", "source").set("value", 7.0));
  std::unique_ptr<Node> bins(NodeFactory::create("analog_bins_node", named(&source, "bins")));
  ASSERT_NE(bins, nullptr);
  source.init();
  EXPECT_EQ(static_cast<AnalogBinsNode&>(*bins).average_1m.value.get(), 7.0);
  EXPECT_TRUE(NodeFactory::has("AnalogBinsNode"));
}

}  // namespace
