// The DDC232 array's settings: the configuration word and charge per code,
// the stale mark, the integration frequency's floor, the read-back check and
// the register panel.

#include "devices/array_ddc232.h"

#include <gtest/gtest.h>

#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::named;

// Initialises the array before each test, so the tests start from the default settings with the
// word already composed. A test that needs the state before init() makes its own array.
class ADDC232Test : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    array.init();
  }
  ADDC232<8u> array{named("integrators")};
};

TEST_F(ADDC232Test, DefaultsGiveTheFactoryWord) {
  EXPECT_EQ(array.label.get(), "DDC232");
  EXPECT_EQ(array.detail.get(), "Integrates and measures collected charge.");
  // 0x0E80 is range 7 in bits 9 to 11 (0x0E00) plus the DDC232CK bit (0x0080). The 20-bit, divider
  // and test bits are clear, so the unset clock divider counts as off.
  EXPECT_EQ(array.configurationWord.load(), 0x0E80);
  EXPECT_EQ(array.rangeIndex.load(), 7);
  // Charge per code is the range's full scale divided by 2 to the number of bits. Scaling by a
  // power of two is exact in a float, so plain equality works here.
  EXPECT_EQ(array.chargePerCode.load(), 350.0f * 0x1p-16f);
  EXPECT_TRUE(array.configuration_stale.value.get());
  EXPECT_FLOAT_EQ(array.integrationPeriod.load(), 1.0f / 3000);
  EXPECT_EQ(array.range.units.get(), "pF");
  EXPECT_EQ(array.format.units.get(), "bits");
  EXPECT_TRUE(array.clock_divider.value.isUnset());

  const std::vector<std::pair<const char*, const char*>> labels{
      {"range_0", "3pF"}, {"range_1", "12pF"}, {"range_4", "50pF"}, {"range_7", "87pF"},
      {"format_16", "16"}, {"format_20", "20"}, {"hw_version_ddc232c", "DDC232C"}, {"hw_version_ddc232ck", "DDC232CK"}};
  // Option names don't repeat across the three selects, so the first select that has the name is
  // the right one.
  for (const auto& [name, label] : labels) {
    const Vertex* option = nullptr;
    for (const SelectIO* select : {&array.range, &array.format, &array.hardware_version})
      if (!option) option = select->findChild(name);
    ASSERT_NE(option, nullptr) << name;
    EXPECT_EQ(option->asNode()->label.get(), label);
  }
  EXPECT_EQ(array.range.options().size(), 8u);
  EXPECT_EQ(array.range.options().front()->getName(), std::string("range_0"));
}

TEST_F(ADDC232Test, SettingsComposeTheWord) {
  struct Case {
    const char* range;
    const char* format;
    const char* version;
    bool divider;
    bool test;
    std::uint16_t word;
    float charge;
  };
  // The last row adds up as 3 << 9 (0x0600), 0x0080 for the DDC232CK, 0x0040 for the divider and
  // 0x0001 for test mode, which makes 0x06C1. The first two rows differ in the format alone: bit
  // 0x0100 and the divisor of the charge.
  const std::vector<Case> cases{
      {"range_0", "format_20", "hw_version_ddc232c", false, false, 0x0100, 12.0f * 0x1p-20f},
      {"range_0", "format_16", "hw_version_ddc232c", false, false, 0x0000, 12.0f * 0x1p-16f},
      {"range_7", "format_20", "hw_version_ddc232ck", false, false, 0x0F80, 350.0f * 0x1p-20f},
      {"range_3", "format_16", "hw_version_ddc232ck", true, true, 0x06C1, 150.0f * 0x1p-16f},
  };
  for (const Case& c : cases) {
    // The array keeps its settings from one row to the next, so each pass sets all five.
    tick();
    array.range.value.set(c.range);
    array.format.value.set(c.format);
    array.hardware_version.value.set(c.version);
    array.clock_divider.value.set(c.divider);
    array.test_mode.value.set(c.test);
    EXPECT_EQ(array.configurationWord.load(), c.word) << c.range << " " << c.format;
    EXPECT_EQ(array.chargePerCode.load(), c.charge) << c.range << " " << c.format;
  }
}

TEST_F(ADDC232Test, StaleMarkAndTheFrequency) {
  // The test clears the mark by hand in the board's place. A setting that really changes raises it
  // again; setting the same value must not, or the board would be handed a word it already has.
  array.configuration_stale.value.set(false);  // the board handed the word over
  array.test_mode.value.set(true);
  EXPECT_EQ(array.configurationWord.load() & 1, 1);
  EXPECT_TRUE(array.configuration_stale.value.get());
  array.configuration_stale.value.set(false);
  array.test_mode.value.set(true);  // no change
  EXPECT_FALSE(array.configuration_stale.value.get());

  // The frequency changes the period only.
  const std::uint16_t word = array.configurationWord.load();
  array.integration_frequency.value.set(2000.0);
  EXPECT_FALSE(array.configuration_stale.value.get());
  EXPECT_EQ(array.configurationWord.load(), word);
  EXPECT_FLOAT_EQ(array.integrationPeriod.load(), 1.0f / 2000);
  // The floor of 1 keeps the period finite: 0 is stored as 1.0 and the period becomes 1 second,
  // with no division by zero.
  array.integration_frequency.value.set(0.0);
  EXPECT_DOUBLE_EQ(array.integration_frequency.value.get(), 1.0);
  EXPECT_FLOAT_EQ(array.integrationPeriod.load(), 1.0f);
}

TEST_F(ADDC232Test, UnknownRangeNameKeepsTheRangeBits) {
  // Once started, the select corrects a name no option has before anyone
  // reads it; before that (a stored value of an older configuration) the
  // word keeps its range bits.
  ADDC232<8u> fresh{named("fresh")};
  // This array is never initialised, so the test calls updateConfiguration() itself after each
  // change.
  fresh.range.value.set("range_2");
  fresh.updateConfiguration();
  EXPECT_EQ(fresh.selectedRange(), 2);
  fresh.range.value.set("range_9");
  fresh.updateConfiguration();
  // selectedRange() gives 0 for an unknown name, which looks the same as range_0. The index and
  // bits 9 to 11 therefore have to be checked separately, and they still hold 2.
  EXPECT_EQ(fresh.selectedRange(), 0);
  EXPECT_EQ(fresh.rangeIndex.load(), 2);
  EXPECT_EQ((fresh.configurationWord.load() >> 9) & 7, 2);

  array.range.value.set("range_9");
  EXPECT_EQ(array.range.value.get(), "range_0");
  EXPECT_EQ(array.rangeIndex.load(), 0);
}

TEST_F(ADDC232Test, ReadbackMismatchesAreLoggedFromTheArraysHeader) {
  EXPECT_TRUE(array.checkReadback(0x0E80));
  test::CapturedOutput out;
  // Every field wrong: test mode on, divider on, C version, 20 bits, range 1.
  EXPECT_FALSE(array.checkReadback(0x0341));
  const std::string text = out.text();
  const std::vector<std::string> messages = test::log_messages(text);
  EXPECT_EQ(messages, (std::vector<std::string>{"Error: Wrong test_mode", "Error: Wrong clock_divider",
                                                "Error: Wrong hardware_version", "Error: Wrong format",
                                                "Error: Wrong range, current: 7 readback: 1"}));
  EXPECT_NE(text.find("array_ddc232.h:"), std::string::npos);
}

TEST_F(ADDC232Test, RegisterConfigurationPanel) {
  HTML page;
  array.renderContentHTML(page);
  const std::vector<const HTML*> fieldsets = test::all(page, "fieldset");
  ASSERT_EQ(fieldsets.size(), 1u);
  const std::string panel = test::written(*fieldsets[0]);
  EXPECT_NE(panel.find("Register Configuration"), std::string::npos);
  // The array is the top node here: its children's paths start at "/".
  std::size_t at = panel.find("path=\"/range\"");
  ASSERT_NE(at, std::string::npos);
  for (const char* name : {"test_mode", "clock_divider", "hardware_version", "format", "integration_frequency"}) {
    // The search goes on from the previous hit, so the loop checks the order of the fields and not
    // just their presence.
    const std::size_t next = panel.find(std::string("path=\"/") + name + "\"", at);
    EXPECT_NE(next, std::string::npos) << name;
    at = next;
  }
  EXPECT_NE(panel.find("bp5-inline bp5-small compact"), std::string::npos);
}

}  // namespace
