// The VL90 product's polled sixteen-input ADC: the scaling of the shared
// words, the expression channels, the raw labels and the plot.

#include "devices/VL90ADC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "devices/Vl90Board.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

struct VL90ADCTest : test::Vl90Board {
  // Puts a word where the PRU would leave it: the sixteen words start at byte 292 of the shared
  // RAM, 4 bytes apart, so input 15 is at byte 352. The assertion ends this helper and not the
  // calling test.
  void setWord(unsigned i, std::int32_t word) {
    std::uint8_t* shared = vl90->pruss.shared_ram.load();
    ASSERT_NE(shared, nullptr);
    std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(shared + 292 + 4 * i)).store(word);
  }
};

// The board alone, under the test root of the object model.
class VL90ADCAloneTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(VL90ADCTest, WordsScaleToVolts) {
  make();
  EXPECT_EQ(vl90->pruss.pru0.install.value.get(), "vl90_pru0");
  struct Case {
    std::int32_t word;
    double volts;
  };
  // Full scale is 96 V for 2^31, so 2^26 is 96 / 32 = 3 V and the most negative word gives exactly
  // −96 V.
  const std::vector<Case> cases{{1 << 26, 3.0},
                                {-(1 << 26), -3.0},
                                {0, 0.0},
                                {std::numeric_limits<std::int32_t>::min(), -96.0}};
  for (unsigned i = 0; i < cases.size(); ++i) setWord(i, cases[i].word);
  // The largest word is one step, about 4.5e-8 V, below 96 V. That is why the check on channel 15
  // uses a strict upper limit and a narrow lower one.
  setWord(15, std::numeric_limits<std::int32_t>::max());
  vl90->adc.readInputs();
  for (unsigned i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(vl90->adc.channels[i].raw.value.get(), cases[i].volts) << i;
    EXPECT_EQ(vl90->adc.channels[i].value.get(), cases[i].volts) << i;  // no expression
  }
  const double top = vl90->adc.channels[15].raw.value.get();
  EXPECT_LT(top, 96.0);
  EXPECT_GT(top, 96.0 - 1e-6);
}

TEST_F(VL90ADCTest, ChannelValueFollowsItsExpression) {
  // Expressions compile when their channel starts.
  make(VTree().set("adc/3/exp/value", "x*2"), true, true);
  // The tree key "adc/3" names the third channel, which is index 2 here and in the shared words.
  // raw keeps the 3 V; the expression doubles it in value alone.
  setWord(2, 1 << 26);
  vl90->adc.readInputs();
  EXPECT_EQ(vl90->adc.channels[2].raw.value.get(), 3.0);
  EXPECT_EQ(vl90->adc.channels[2].value.get(), 6.0);
}

TEST_F(VL90ADCTest, PruZeroAlwaysRunsTheProductsFirmware) {
  // The configuration names another firmware, and the product's own name must win.
  make(VTree().set("pruss/pru0/install/value", "other_pru0"));
  EXPECT_EQ(vl90->pruss.pru0.install.value.get(), "vl90_pru0");
}

TEST_F(VL90ADCTest, WithoutMappedSharedRamTheChannelsNeverChange) {
  make(VTree(), false);
  ASSERT_EQ(vl90->pruss.shared_ram.load(), nullptr);
  // Must return without touching memory. isUnset tells a channel that got no reading from one that
  // read 0 V.
  vl90->adc.readInputs();
  for (const AnalogExpressionIO& channel : vl90->adc.channels) EXPECT_TRUE(channel.raw.isUnset());
}

TEST_F(VL90ADCAloneTest, UnderAnotherParentTheChannelsNeverChange) {
  // The parent is the plain test root and no VL90 product, so the converter has no shared words to
  // read. Its defaults and labels must be set up all the same.
  VL90ADC adc{named(&root, "adc")};
  root.init();
  adc.readInputs();
  for (const AnalogExpressionIO& channel : adc.channels) EXPECT_TRUE(channel.raw.isUnset());
  EXPECT_EQ(adc.channels[6].raw.label.get(), "7 Raw");
  EXPECT_EQ(adc.poll.rate.value.get(), 100.0);
  EXPECT_EQ(adc.label.get(), "ADC");
  EXPECT_TRUE(adc.channels[0].readonly.get());
  EXPECT_EQ(adc.channels[0].units.get(), "V");
  EXPECT_EQ(adc.channels[0].format.get(), ".3f");
}

TEST_F(VL90ADCAloneTest, LabelledChannelNamesItsRawChild) {
  // The key "2/label" addresses the channel at index 1. Its raw child takes the label, while the
  // unlabelled first channel falls back to its number.
  VL90ADC adc{named(&root, "adc").set("2/label", "Flow")};
  root.init();
  EXPECT_EQ(adc.channels[1].raw.label.get(), "Flow Raw");
  EXPECT_EQ(adc.channels[0].raw.label.get(), "1 Raw");
}

TEST_F(VL90ADCAloneTest, FigurePlotsTheSixteenRawVoltages) {
  VL90ADC adc{named(&root, "adc")};
  root.init();
  HTML element("div");
  adc.renderContentHTML(element);
  auto figures = test::all(element, "figure");
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  EXPECT_EQ(test::attr(figure, "style"), "min-height: 36rem; min-width: 60vw");
  EXPECT_EQ(test::attr(figure, "right-axis-label-text"), "Measured Input (V)");
  EXPECT_EQ(test::attr(figure, "right-axis-format"), "0.3f");
  EXPECT_EQ(test::attr(figure, "bottom-axis-domain-max"), "30.0");
  std::vector<std::string> paths;
  test::collect_paths(figure, paths);
  std::vector<std::string> expected;
  for (const AnalogExpressionIO& channel : adc.channels) expected.push_back(channel.raw.getPath());
  std::vector<std::string> unique;
  // Collapses neighbouring repeats of a path, since more than one element of the figure may carry
  // it. The order is kept, so the comparison still demands all sixteen raw inputs in channel
  // order.
  for (const std::string& path : paths)
    if (unique.empty() || unique.back() != path) unique.push_back(path);
  EXPECT_EQ(unique, expected);
}

}  // namespace
