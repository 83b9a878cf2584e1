// The charge-integrator chips wired to digital IOs: range pins, code and
// charge conversions, offset-code filing and the panels.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "devices/DDC112.h"
#include "devices/DDC232.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// The pins are declared ahead of the chip because members are built in declaration order and the
// chip's constructor takes all four. The root comes first for the same reason: the pins and the
// chip are named below it.
class DDC112ChipTest : public test::ClockedTest {
 protected:
  DDC112ChipTest()
      : pin0(named(&root, "range_0")),
        pin1(named(&root, "range_1")),
        pin2(named(&root, "range_2")),
        pin3(named(&root, "test")),
        ddc(named(&root, "ddc"), pin0, pin1, pin2, pin3) {}

  int pinWrites() const { return writes; }
  // Listens on the three range pins, not on the test pin. The count runs from this call on, so a
  // test first brings the chip to its starting range.
  void countWrites() {
    for (DigitalIO* pin : {&pin0, &pin1, &pin2})
      pin->get(EVENT_VALUE_CHANGED).connect([this] { ++writes; });
  }

  test::TestRoot root;
  DigitalIO pin0;
  DigitalIO pin1;
  DigitalIO pin2;
  DigitalIO pin3;
  DDC112 ddc;
  int writes = 0;
};

TEST_F(DDC112ChipTest, DefaultsAndTheRangeOptions) {
  root.init();
  EXPECT_EQ(ddc.label.get(), "DDC112");
  EXPECT_EQ(ddc.clock_frequency.value.get(), 12000000.0);
  EXPECT_EQ(ddc.integration_frequency.value.get(), 3000.0);
  EXPECT_EQ(ddc.integration_frequency.store.get(), "config");
  EXPECT_EQ(ddc.range.value.get(), "1");
  EXPECT_EQ(ddc.range.units.get(), "pF");
  EXPECT_EQ(ddc.rangeCode(), 1);
  // The charge is 50 per step of the code: code 1 gives 50 here, code 6 gives 300 in the cases
  // below. Code 0 breaks the pattern with 4000.
  EXPECT_EQ(ddc.fullScaleCharge(), 50.0);
  EXPECT_DOUBLE_EQ(ddc.integrationPeriod(), 1.0 / 3000.0);
  EXPECT_EQ(ddc.channel_1.current.label.get(), "Current 1");
  EXPECT_EQ(ddc.channel_2.charge.label.get(), "Charge 2");
  std::vector<std::string> options;
  // The option's name is the code and its label the capacitance shown. Code 0 stands last, which
  // leaves "1" as the first option and so the one the select falls back to.
  for (const IOBase* option : ddc.range.options()) options.push_back(std::string(option->getName()) + ":" + option->label.get());
  EXPECT_EQ(options, (std::vector<std::string>{"1:12", "2:25", "3:37", "4:50", "5:62", "6:75", "7:87", "0:1000"}));
}

TEST_F(DDC112ChipTest, RangeOptionsDriveThePinsAndTheFullScale) {
  root.init();
  struct Case {
    const char* option;
    bool p0, p1, p2;
    double full_scale;
  };
  // The code goes out in binary with pin 0 as the lowest bit: "6" is 110, so pin 0 is low and pins
  // 1 and 2 are high. The cases run one after another on the same chip, in an order that takes
  // each pin both up and down.
  const std::vector<Case> cases{{"6", false, true, true, 300.0}, {"0", false, false, false, 4000.0},
                                {"7", true, true, true, 350.0},  {"3", true, true, false, 150.0},
                                {"4", false, false, true, 200.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    ddc.range.value.set(c.option);
    EXPECT_EQ(pin0.value.get(), c.p0);
    EXPECT_EQ(pin1.value.get(), c.p1);
    EXPECT_EQ(pin2.value.get(), c.p2);
    EXPECT_EQ(ddc.rangeCode(), std::stoi(c.option));
    EXPECT_EQ(ddc.fullScaleCharge(), c.full_scale);
  }
}

TEST_F(DDC112ChipTest, APinAlreadyAtItsLevelIsNotSetAgain) {
  root.init();
  ddc.range.value.set("6");
  // Connected after the chip has reached 110, so the writes that got it there are not counted;
  // going on to 111 leaves pins 1 and 2 as they are.
  countWrites();
  ddc.range.value.set("7");  // only pin 0 changes
  EXPECT_EQ(pinWrites(), 1);
}

// The select keeps a stray text only until it falls back to its first
// option: the handler must not throw into the setter meanwhile, and the pins
// end on the option the select ends on.
TEST_F(DDC112ChipTest, ARangeThatIsNoNumberThrowsNothingAndThePinsFollowTheSelect) {
  root.init();
  ddc.range.value.set("6");
  EXPECT_NO_THROW(ddc.range.value.set("wide"));
  // std::stoi would throw here if the select still held "wide", so this line also demands that the
  // text has been replaced by a number.
  EXPECT_EQ(ddc.rangeCode(), std::stoi(ddc.range.value.get()));
}

TEST_F(DDC112ChipTest, CodesAndCharges) {
  root.init();
  // The numbers below hold for a full scale of 50, which is range 1. On another range they would
  // tell nothing, so the test stops here.
  ASSERT_EQ(ddc.rangeCode(), 1);
  // A full scale is 2^20 steps: 524288 / 1048576 * 50 = 25.
  EXPECT_DOUBLE_EQ(ddc.codeToCharge(1 << 19), 25.0);
  EXPECT_DOUBLE_EQ(ddc.codeToCharge(-(1 << 19)), -25.0);
  EXPECT_EQ(ddc.chargeToCode(25.0), 524288);
  // -0.00004 / 50 * 1048576 is about -0.84, which rounding or flooring would turn into -1.
  EXPECT_EQ(ddc.chargeToCode(-0.00004), 0);  // truncated toward zero
  // Beyond the range of a code, and no number at all: the nearest code, no
  // undefined conversion.
  EXPECT_EQ(ddc.chargeToCode(1e30), std::numeric_limits<int>::max());
  EXPECT_EQ(ddc.chargeToCode(-1e30), std::numeric_limits<int>::min());
  EXPECT_EQ(ddc.chargeToCode(std::nan("")), 0);
}

// The period, the charge scale and the whole-hertz key of the offset codes
// all come from the integration frequency: one without a finite period is
// refused with an error line and the last good one kept.
TEST_F(DDC112ChipTest, IntegrationFrequenciesWithoutAPeriodAreRefused) {
  root.init();
  struct Case {
    double set;
    double kept;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The cases share one chip, so kept is the last value accepted: 1e300 leaves the 1/86400 of the
  // case before it standing. 1e-6 and 2e6 do have a finite period and are refused all the same,
  // while 1/86400 and 1e6 are taken, so the limits lie between those pairs.
  for (const Case& c : std::vector<Case>{{0.0, 3000.0},
                                         {-3000.0, 3000.0},
                                         {std::nan(""), 3000.0},
                                         {inf, 3000.0},
                                         {1e-6, 3000.0},
                                         {2e6, 3000.0},
                                         {1e6, 1e6},
                                         {1.0 / 86400, 1.0 / 86400},
                                         {1e300, 1.0 / 86400},
                                         {2999.7, 2999.7}}) {
    SCOPED_TRACE(c.set);
    // A fresh capture for each case, opened before the write, so the error line of an earlier
    // refusal can't satisfy this one.
    test::CapturedOutput out;
    ddc.integration_frequency.value.set(c.set);
    EXPECT_EQ(ddc.integration_frequency.value.get(), c.kept);
    EXPECT_DOUBLE_EQ(ddc.integrationPeriod(), 1.0 / c.kept);
    // NaN compares unequal to everything, so the error line is demanded in that case too.
    EXPECT_EQ(out.contains("Error: /ddc/integration_frequency refused"), c.kept != c.set);
  }
}

TEST_F(DDC112ChipTest, CollectedAverageIsFiledUnderRangeAndWholeFrequency) {
  root.init();
  ddc.range.value.set("6");
  // The key is cut, not rounded: 2999.7 files under 2999, not 3000.
  ddc.integration_frequency.value.set(2999.7);
  auto& side = ddc.channel_2.side_b;
  // The average is cut toward zero as well, which gives -1234 where flooring would give -1235.
  side.average_binary.value.set(-1234.9);
  side.average_binary.collect_button.value.set(true);
  int code = 0;
  ASSERT_TRUE(side.offsetCode(6, 2999, code));
  EXPECT_EQ(code, -1234);
  EXPECT_EQ(ddc.channel_1.side_a.offsetCodeCount(6), 0u);
  side.average_binary.value.set(10.0);
  // The button collects again without being set back to false in between. The new average replaces
  // the old one under the same key, which is why the count stays at 1.
  side.average_binary.collect_button.value.set(true);
  ASSERT_TRUE(side.offsetCode(6, 2999, code));
  EXPECT_EQ(code, 10);
  EXPECT_EQ(side.offsetCodeCount(6), 1u);
  // An average beyond any code is filed as the nearest one.
  side.average_binary.value.set(1e12);
  side.average_binary.collect_button.value.set(true);
  ASSERT_TRUE(side.offsetCode(6, 2999, code));
  EXPECT_EQ(code, std::numeric_limits<int>::max());
}

TEST_F(DDC112ChipTest, UpdatesReachBothChannels) {
  root.init();
  // One channel is fed through side A and the other through side B, so a single update has to pick
  // up both.
  ddc.channel_1.side_a.setCharge(1.0, 0.001, 1);
  ddc.channel_2.side_b.setCharge(2.0, 0.001, 1);
  ddc.updateCharge(0.001, 5000);
  EXPECT_EQ(ddc.channel_1.charge.value.get(), 1.0);
  EXPECT_EQ(ddc.channel_2.charge.value.get(), 2.0);
  EXPECT_EQ(ddc.channel_2.charge.value.timestamp(), 5000u);
  // A charge of 1.0 over a period of 0.5 is a current of 2.0.
  ddc.channel_2.side_a.setChargeRaw(1.0, 0.5);
  ddc.updateCurrentRaw();
  EXPECT_EQ(ddc.channel_2.current_raw.value.get(), 2.0);
}

TEST_F(DDC112ChipTest, PanelShowsFourteenInlinePreviews) {
  root.init();
  HTML element("div");
  ddc.renderContentHTML(element);
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  // The order is part of the check: two frequencies, four pins, then the raw charges of the four
  // sides before their binary values.
  const std::vector<std::string> expected{ddc.clock_frequency.getPath(),
                                          ddc.integration_frequency.getPath(),
                                          pin0.getPath(),
                                          pin1.getPath(),
                                          pin2.getPath(),
                                          pin3.getPath(),
                                          ddc.channel_1.side_a.charge_raw.getPath(),
                                          ddc.channel_1.side_b.charge_raw.getPath(),
                                          ddc.channel_2.side_a.charge_raw.getPath(),
                                          ddc.channel_2.side_b.charge_raw.getPath(),
                                          ddc.channel_1.side_a.charge_raw_binary.getPath(),
                                          ddc.channel_1.side_b.charge_raw_binary.getPath(),
                                          ddc.channel_2.side_a.charge_raw_binary.getPath(),
                                          ddc.channel_2.side_b.charge_raw_binary.getPath()};
  std::vector<std::string> unique;
  // Neighbouring repeats of a path are folded into one, so a preview may carry its path on several
  // elements. A path that came back later in the panel would stay in the list and fail the
  // comparison.
  for (const std::string& path : paths)
    if (unique.empty() || unique.back() != path) unique.push_back(path);
  EXPECT_EQ(unique, expected);
}

class DDC232ChipTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(DDC232ChipTest, ThirtyTwoHiddenChannelsInTwoColumns) {
  // Thirty-two channels with their calibration records: too large for a stack.
  auto owned = std::make_unique<DDC232>(named(&root, "ddc232"));
  DDC232& ddc = *owned;
  root.init();
  EXPECT_EQ(ddc.label.get(), "DDC232");
  for (unsigned i = 0; i < DDC232::kChannels; ++i) {
    // Names count from 1 and the array from 0: channel_[0] is "channel_1" and channel_[31] is
    // "channel_32".
    EXPECT_EQ(ddc.channel_[i].getName(), "channel_" + std::to_string(i + 1));
    EXPECT_TRUE(ddc.channel_[i].hidden.get());
    EXPECT_EQ(ddc.channel_[i].getParent(), &ddc);
  }
  HTML element("div");
  ddc.renderContentHTML(element);
  // Asserted, not just expected, because child(0) below needs the element to exist.
  ASSERT_EQ(element.childCount(), 1u);
  const HTML& row = element.child(0);
  ASSERT_EQ(row.childCount(), 2u);
  for (int column = 0; column < 2; ++column) {
    std::vector<std::string> paths;
    test::collect_paths(row.child(column), paths);
    std::vector<std::string> unique;
    for (const std::string& path : paths)
      if (unique.empty() || unique.back() != path) unique.push_back(path);
    ASSERT_EQ(unique.size(), 32u);
    for (unsigned i = 0; i < DDC232::kChannels; ++i) {
      // The first column lists side A of the channels and the second one side B, both in channel
      // order.
      const auto& side = column == 0 ? ddc.channel_[i].side_a : ddc.channel_[i].side_b;
      EXPECT_EQ(unique[i], side.charge_raw_binary.getPath());
    }
  }

  // The last channel is the one fed, which shows that the update reaches the end of the array.
  // Channel 0 must stay at 0.0.
  ddc.channel_[31].side_a.setCharge(2.5, 1.0, 1);
  ddc.updateCharge(1.0, 4200);
  EXPECT_EQ(ddc.channel_[31].charge.value.get(), 2.5);
  EXPECT_EQ(ddc.channel_[0].charge.value.get(), 0.0);
}

}  // namespace
