// The DDC112 converter component (range table, name maps, options, panel)
// and its 20-bit input channel (transfer function and staleness).

#include "devices/ADDC112.h"

#include <gtest/gtest.h>

#include <thread>

#include "devices/DDC112AnalogInIO.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class ADDC112Test : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(ADDC112Test, FreshComponentIsOnTheFiftyPicofaradRange) {
  ADDC112<2u> ddc{named(&root, "external_integrators")};
  // The index is 0 until the start runs, although the default option is range_4. The same check
  // after root.init() gives 4, so code that reads rangeIndex earlier sees range_0.
  EXPECT_EQ(ddc.rangeIndex.load(), 0);
  root.init();
  EXPECT_EQ(ddc.label.get(), "DDC112");
  EXPECT_EQ(ddc.detail.get(), "Integrates and measures collected charge.");
  EXPECT_EQ(ddc.range.value.get(), "range_4");
  EXPECT_EQ(ddc.rangeIndex.load(), 4);
  EXPECT_EQ(ddc.fullScaleCharge(ddc.range.value.get()), 200.0f);
  EXPECT_EQ(ddc.range.label.get(), "Integration Capacitor");
  EXPECT_EQ(ddc.range.units.get(), "pF");
  EXPECT_EQ(ddc.range.permissions.get(), "protected");
  EXPECT_EQ(ddc.range.store.get(), "config");
  EXPECT_EQ(ddc.integration_frequency.value.get(), 1000.0);
  EXPECT_EQ(ddc.frequency_maximum.value.get(), 2000.0);
  EXPECT_EQ(ddc.clock_frequency.value.get(), 10000000.0);
  EXPECT_FALSE(ddc.test_mode.value.get());
  EXPECT_EQ(ddc.test_mode.label.get(), "Test Current");
  EXPECT_EQ(ddc.reset.icon.get(), "reset");
}

TEST_F(ADDC112Test, RangeTable) {
  ADDC112<2u> ddc{named(&root, "external_integrators")};
  root.init();
  struct Case {
    const char* option;
    std::uint16_t index;
    float charge;
    const char* label;
  };
  // The index does not follow the capacitor size: index 0 is the largest, 1000pF, and 1 to 7 rise
  // from 12pF to 87pF. The full scale is four times the capacitance, so 50pF gives 200 and 1000pF
  // gives 4000. For 12pF it is 50, which is 12.5 x 4, because that label drops the half.
  const std::vector<Case> cases{{"range_0", 0, 4000.0f, "1000pF"}, {"range_1", 1, 50.0f, "12pF"},
                                {"range_2", 2, 100.0f, "25pF"},    {"range_3", 3, 150.0f, "37pF"},
                                {"range_4", 4, 200.0f, "50pF"},    {"range_5", 5, 250.0f, "62pF"},
                                {"range_6", 6, 300.0f, "75pF"},    {"range_7", 7, 350.0f, "87pF"}};
  for (const Case& c : cases) {
    // Setting the option updates the stored rangeIndex at once. selectedRangeIndex() is compared
    // with it to show that the lookup by name and the stored number agree, and the constant table
    // must be ordered by the same index.
    ddc.range.value.set(c.option);
    EXPECT_EQ(ddc.rangeIndex.load(), c.index) << c.option;
    EXPECT_EQ(ddc.selectedRangeIndex(), c.index) << c.option;
    EXPECT_EQ(ddc.fullScaleCharge(c.option), c.charge) << c.option;
    EXPECT_EQ(ddc112::kFullScaleCharge[c.index], c.charge) << c.option;
    EXPECT_EQ(ddc.capacitorLabel(c.option), c.label) << c.option;
  }
}

TEST_F(ADDC112Test, NameOutsideTheTableGivesNothingAndKeepsTheIndex) {
  ADDC112<1u> ddc{named(&root, "external_integrators")};
  root.init();
  ddc.range.value.set("range_7");
  ASSERT_EQ(ddc.rangeIndex.load(), 7);
  // An option name past the end, one in the wrong case and a capacitor label in place of an option
  // name all miss the table. A miss gives an empty label and a charge of 0, so a caller that
  // divides by the charge has to expect zero.
  for (const char* name : {"", "range_8", "Range_1", "12pF"}) {
    EXPECT_EQ(ddc.capacitorLabel(name), "") << name;
    EXPECT_EQ(ddc.fullScaleCharge(name), 0.0f) << name;
  }
  // A select that is not kept on its options (before the third start pass it
  // takes any text): the component's own lookups then see the stray name.
  ADDC112<1u> loose{named("loose")};
  loose.range.value.set("range_9");
  ASSERT_EQ(loose.range.value.get(), "range_9");
  EXPECT_EQ(loose.selectedRangeIndex(), 0);
  // Two answers to the same stray name: selectedRangeIndex() falls back to 0, while
  // updateRangeIndex() leaves the stored index alone. The 5 stored here differs from that
  // fallback, so an update that wrote the 0 through would show.
  loose.rangeIndex.store(5);
  loose.updateRangeIndex();
  EXPECT_EQ(loose.rangeIndex.load(), 5);
}

TEST_F(ADDC112Test, OptionsAndChannels) {
  // The template argument counts chips, and each chip brings two channels: 2u gives channel_1 to
  // channel_4, 1u stops at channel_2.
  ADDC112<2u> four{named(&root, "four")};
  ADDC112<1u> two{named(&root, "two")};
  root.init();
  std::vector<std::string> labels;
  for (const IOBase* option : four.range.options()) labels.push_back(option->label.get());
  // The options are listed by rising capacitance, not by index, so range_1 comes first and
  // range_0, the 1000pF one, comes last.
  EXPECT_EQ(labels, (std::vector<std::string>{"12pF", "25pF", "37pF", "50pF", "62pF", "75pF", "87pF", "1000pF"}));
  EXPECT_EQ(four.range.options().back()->getName(), std::string("range_0"));

  for (const char* name : {"channel_1", "channel_2", "channel_3", "channel_4"}) {
    const Vertex* channel = four.findChild(name);
    ASSERT_NE(channel, nullptr) << name;
    EXPECT_TRUE(channel->asNode()->hidden.get()) << name;
  }
  EXPECT_EQ(four.findChild("channel_5"), nullptr);
  EXPECT_NE(two.findChild("channel_2"), nullptr);
  EXPECT_EQ(two.findChild("channel_3"), nullptr);
}

TEST_F(ADDC112Test, MapsBuiltOnceUnderConcurrentFirstUse) {
  // Run first in a fresh process (ctest runs each test alone), both threads
  // reach the maps at the same moment; under the thread sanitizer a second
  // unguarded build would show as a race.
  std::atomic<bool> go{false};
  float charges[2] = {0, 0};
  std::string labels[2];
  // Each thread writes just its own slot k, so the test adds no race of its own to those it looks
  // for. The spin on go holds both threads back until the second one exists, which brings their
  // first lookups close together.
  auto use = [&](int k) {
    while (!go.load()) std::this_thread::yield();
    charges[k] = ddc112::full_scale_charge("range_7");
    labels[k] = ddc112::capacitor_label("range_3");
  };
  std::thread a(use, 0), b(use, 1);
  go = true;
  // The results are plain, unguarded variables, so they may be read only after both joins.
  a.join();
  b.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(charges[k], 350.0f);
    EXPECT_EQ(labels[k], "37pF");
  }
}

TEST_F(ADDC112Test, PanelListsChannelsOnlyWithTwoChips) {
  ADDC112<2u> four{named(&root, "four")};
  ADDC112<1u> two{named(&root, "two")};
  root.init();
  HTML four_page("div");
  four.renderContentHTML(four_page);
  HTML two_page("div");
  two.renderContentHTML(two_page);
  std::string four_text, two_text;
  four_page.write(four_text, "'");
  two_page.write(two_text, "'");
  for (const std::string* text : {&four_text, &two_text}) {
    EXPECT_NE(text->find("Register Configuration"), std::string::npos);
    EXPECT_NE(text->find("bp5-inline bp5-small compact"), std::string::npos);
  }
  // The fixed-width column appears together with the channel list, so the one-chip panel must have
  // neither the width nor a channel path.
  EXPECT_NE(four_text.find("width: 300px; margin-right: 50px;"), std::string::npos);
  EXPECT_LT(four_text.find("four/channel_1"), four_text.find("four/channel_4"));
  EXPECT_EQ(two_text.find("width: 300px"), std::string::npos);
  EXPECT_EQ(two_text.find("two/channel_1"), std::string::npos);
}

class DDC112AnalogInIOTest : public test::ClockedTest {
 protected:
  test::SimulatedBoard board;
  test::TestRoot root;
};

TEST_F(DDC112AnalogInIOTest, DefaultsAndTransferFunction) {
  DDC112AnalogInIO input{named(&root, "channel_1")};
  root.init();
  EXPECT_EQ(input.label.get(), "ADDC112");
  EXPECT_EQ(input.detail.get(), "20-Bit, 2-Channel, Analog-To-Digital Converter.");
  EXPECT_EQ(input.resolution.value.get(), 20u);
  EXPECT_EQ(input.gain.value.get(), 1.0);
  EXPECT_EQ(input.background_offset.value.get(), 0.0);

  input.gain.value.set(2.0);
  input.background_offset.value.set(10.0);
  input.scalar.value.set(1.0);
  input.zero_offset.value.set(0.0);
  // The background comes off before the gain: (110 - 10) x 2 = 200, then x 1 for the scalar and
  // nothing for the zero.
  EXPECT_DOUBLE_EQ(input.getTransferFunction()(110.0), 200.0);

  input.zero_offset.value.set(5.0);
  input.zero_offset.sample_period.value.set(0.5);
  // A zero offset of 5 with a sample period of 0.5 takes 10 off the result, 200 - 10 = 190. With
  // the scalar at 3 below, 600 - 10 = 590, so the zero comes off after the scalar and is not
  // scaled by it.
  EXPECT_DOUBLE_EQ(input.getTransferFunction()(110.0), 190.0);
  input.scalar.value.set(3.0);
  EXPECT_DOUBLE_EQ(input.getTransferFunction()(110.0), 590.0);
}

TEST_F(DDC112AnalogInIOTest, GainAndOffsetMarkTheTableStaleAndBuiltFunctionsKeepTheirCopy) {
  DDC112AnalogInIO input{named(&root, "channel_1")};
  root.init();
  // The flag is cleared by hand first, so that the true seen after each change can come only from
  // that change.
  input.lut_stale.value.set(false);
  const AnalogInIO::Transfer before = input.getTransferFunction();
  input.gain.value.set(4.0);
  EXPECT_TRUE(input.lut_stale.value.get());
  // The function was built with gain 1 and offset 0 and still answers 3.0 for 3.0. A holder has to
  // request a new function after a setting changes, and the new one gives 3 x 4 = 12.
  EXPECT_DOUBLE_EQ(before(3.0), 3.0);
  EXPECT_DOUBLE_EQ(input.getTransferFunction()(3.0), 12.0);

  input.lut_stale.value.set(false);
  input.background_offset.value.set(1.0);
  EXPECT_TRUE(input.lut_stale.value.get());
}

TEST_F(DDC112AnalogInIOTest, ArrayNamesTheChannels) {
  IOArray<DDC112AnalogInIO, 2> channels(named(&root, "channel_"));
  root.init();
  EXPECT_EQ(std::string(channels[0].getName()), "channel_1");
  EXPECT_EQ(std::string(channels[1].getName()), "channel_2");
  EXPECT_EQ(channels[1].resolution.value.get(), 20u);
}

}  // namespace
