// The analog input: codes and converters, the lookup table in simulated
// contiguous memory as the firmware reads it, publishing and averaging,
// staleness, colour and pages.

#include "devices/AnalogInIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <thread>

#include "devices/FrontendIO.h"
#include "formats/HTML.h"
#include "sim/LookupTableReader.h"
#include "std/x2x.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using test::attr;
using test::named;

// A word of PRU shared RAM, where boards hand out their tables' addresses.
constexpr std::uint64_t kAddressWord = 0x4A310100;

class AnalogInIOTest : public test::ClockedTest {
 protected:
  // The address word as the program sees it.
  std::uint32_t& addressWord() { return *reinterpret_cast<std::uint32_t*>(board->memory().host(kAddressWord, 4)); }

  // Hands out the input's table and fills it, as a board does.
  sim::LookupTableReader handOut(AnalogInIO& input) {
    // The order matters: lookupTable() puts the table's address into the word, and
    // refreshLookupTable() then fills the entries. The reader finds the table through the same
    // word, as it gets the word's address and not the table's.
    input.lookupTable(addressWord());
    input.refreshLookupTable();
    return sim::LookupTableReader(board->memory(), kAddressWord, input.resolution.value.get());
  }

  test::SimulatedBoard board;
  test::TestRoot root;
};

TEST_F(AnalogInIOTest, FreshInputCodesAndFullScale) {
  AnalogInIO input{named(&root, "in")};
  root.init();
  EXPECT_EQ(input.maxUnsignedCode(), 65535u);
  EXPECT_EQ(input.maxSignedCode(), 32767);
  EXPECT_DOUBLE_EQ(input.raw_gain.value.get(), 0.0003662221137119663);
  // The gain spreads the 12 V full scale over the positive signed codes, 12 / 32767, so code 32767
  // reads exactly full scale.
  EXPECT_DOUBLE_EQ(input.raw_gain.value.get(), 12.0 / 32767);
  EXPECT_DOUBLE_EQ(input.fullScaleValue(), 12.0);
  EXPECT_EQ(input.detail.get(), "General purpose analog input for a single ADC channel.");
  EXPECT_EQ(input.format.get(), "+.4f");
  EXPECT_EQ(input.zero_offset.units.get(), "V");
  EXPECT_EQ(input.zero_offset.permissions.get(), "prescription");
  EXPECT_EQ(input.integrator.store.get(), "accumulation");
  EXPECT_EQ(input.calibrate_input_sequence.start_button.label.get(), "Calibrate Input Range");
  EXPECT_EQ(input.calibrate_input_sequence.start_button.icon.get(), "locate");
  EXPECT_TRUE(input.calibrate_input_sequence.start_button.confirm.value.get());

  // The limits are 2^bits - 1 and 2^(bits - 1) - 1. The ends are the delicate cases: at 32 bits a
  // plain 32-bit shift would overflow, and at 1 bit no positive signed code is left, so the
  // maximum is 0.
  const std::vector<std::tuple<unsigned, std::uint32_t, std::int32_t>> codes{
      {32, 4294967295u, 2147483647}, {24, 16777215u, 8388607}, {18, 262143u, 131071}, {1, 1u, 0}};
  for (const auto& [bits, max_unsigned, max_signed] : codes) {
    input.resolution.value.set(bits);
    EXPECT_EQ(input.maxUnsignedCode(), max_unsigned) << bits;
    EXPECT_EQ(input.maxSignedCode(), max_signed) << bits;
  }
}

TEST_F(AnalogInIOTest, RawConverterSignExtendsSixteenBitCodesOnly) {
  AnalogInIO narrow{named(&root, "narrow")};
  AnalogInIO wide{named(&root, "wide").set("resolution/value", "18").set("voltage_max/value", "10")};
  root.init();
  const double narrow_gain = narrow.raw_gain.value.get();
  // At 16 bits the code is read as two's complement: 65535 is -1 and 32768 is -32768. At 18 bits
  // it is taken as it stands, so 262143 reads about 20 V, twice the voltage_max of 10, and not one
  // step below zero.
  EXPECT_DOUBLE_EQ(narrow.codeToValue(65535), -narrow_gain);
  EXPECT_DOUBLE_EQ(narrow.codeToValue(32767), 32767 * narrow_gain);
  EXPECT_DOUBLE_EQ(narrow.codeToValue(32768), -32768 * narrow_gain);
  const double wide_gain = wide.raw_gain.value.get();
  EXPECT_DOUBLE_EQ(wide_gain, 10.0 / 131071);
  EXPECT_DOUBLE_EQ(wide.codeToValue(262143), 262143 * wide_gain);

  // The tables hold the same.
  sim::LookupTableReader narrow_table = handOut(narrow);
  EXPECT_EQ(narrow_table.floatEntry(65535), static_cast<float>(-narrow_gain));
  // The second input gets a word of its own, because the shared one already holds the first
  // input's address. Its table has 2^18 entries of four bytes, hence the mapped length of 4 *
  // 262144.
  std::uint32_t wide_word = 0;
  wide.lookupTable(wide_word);
  wide.refreshLookupTable();
  ASSERT_NE(wide_word, 0u);
  const auto* entries = reinterpret_cast<const float*>(board->memory().host(wide_word, 4 * 262144));
  EXPECT_EQ(entries[262143], static_cast<float>(262143 * wide_gain));
}

TEST_F(AnalogInIOTest, TableContentAppliesScalarAndZeroInTheSameDimension) {
  struct Case {
    const char* lut_units;
    const char* zero_units;
    double zero;
    double scalar;
    double expected_at_one_volt;
  };
  const std::vector<Case> cases{
      {"V", "V", 0.5, 2.0, 1.5},      // f(x) x scalar - zero
      {"V", "mV", 500.0, 2.0, 1.5},   // the zero converted into lut_units
      {"mV", "V", 0.5, 2.0, -498.0},  // ... and the other way (no range: 1 V read as 1 mV)
      {"uA", "V", 0.5, 2.0, 1.0},     // another dimension: f alone
      {"", "", 0.5, 2.0, 1.5},        // no units on either side: no conversion
  };
  for (const Case& c : cases) {
    // The input has no parent and is started by its own init(), so each case begins with a new
    // input and a new table.
    AnalogInIO input{named("in")
                         .set("lut_units/value", c.lut_units)
                         .set("zero_offset/units", c.zero_units)
                         .set("scalar/value", std::to_string(c.scalar))};
    input.init();
    input.zero_offset.value.set(c.zero);
    const AnalogInIO::Transfer f = input.getTransferFunction();
    EXPECT_NEAR(f(1.0), c.expected_at_one_volt, 1e-9 * std::fabs(c.expected_at_one_volt)) << c.lut_units << " " << c.zero_units;

    std::uint32_t word = 0;
    input.lookupTable(word);
    input.refreshLookupTable();
    const auto* entries = reinterpret_cast<const float*>(board->memory().host(word, 4 * 65536));
    // The codes lie on both sides of the sign change: 32767 is the highest positive one and 40000
    // reads as -25536. The entry must equal the transfer function applied to the converted code,
    // rounded to float once, at the end.
    for (std::int32_t code : {0, 1, 1000, 32767, 40000, 65535})
      EXPECT_EQ(entries[code], static_cast<float>(f(input.codeToValue(code)))) << code;
  }
}

TEST_F(AnalogInIOTest, FixedPointEntriesAndScalars) {
  AnalogInIO input{named(&root, "in").set("fixed_point_enabled/value", "true")};
  AnalogInIO floating{named(&root, "floating").set("units", "mV")};
  root.init();
  EXPECT_DOUBLE_EQ(input.lutFullScale(), 12.0);
  // Fixed-point entries count ADC codes in steps of 1/256. One volt is 32767 / 12, about 2730.6
  // codes, so 12 V becomes 32767 x 256 = 8388352.
  EXPECT_DOUBLE_EQ(input.lutCodesPerUnit(), 32767.0 / 12.0);
  EXPECT_EQ(input.getFixedTransferFunction()(12.0), 8388352);
  EXPECT_EQ(input.getFixedTransferFunction()(-12.0), -8388352);
  // The sample scalar undoes both factors, the codes per unit and the 256, so a fixed-point sample
  // comes back in units when it is multiplied by it.
  EXPECT_EQ(input.sample_scalar.value.get(), static_cast<float>(1.0 / (32767.0 / 12.0)) * 0x1p-8f);
  EXPECT_FLOAT_EQ(input.sample_scalar.value.get(), static_cast<float>(12.0 / 32767 / 256));
  EXPECT_DOUBLE_EQ(input.codesPerUnit(), 32767.0 / 12.0);
  EXPECT_DOUBLE_EQ(input.fixedPointLsb(), 0x1p-8 / (32767.0 / 12.0));
  // Out of the entry's range: saturated, NaN as 0.
  EXPECT_EQ(input.getFixedTransferFunction()(1e12), 2147483647);
  EXPECT_EQ(input.getFixedTransferFunction()(std::nan("")), 0);

  sim::LookupTableReader table = handOut(input);
  EXPECT_EQ(table.fixedEntry(32767), 8388352);
  EXPECT_EQ(table.fixedEntry(65535), -256);  // -1 code

  // Without fixed point: one code is one code, and the scalar converts units.
  EXPECT_DOUBLE_EQ(floating.codesPerUnit(), 1.0);
  EXPECT_DOUBLE_EQ(floating.fixedPointLsb(), 1.0);
  EXPECT_FLOAT_EQ(floating.sample_scalar.value.get(), 1000.0f);
  EXPECT_EQ(floating.sample_scalar.units.get(), "mV");
  floating.units.set("uV");
  // A change of units recomputes the scalar at once, without a table refresh: one volt is 1000 mV
  // and 1e6 uV.
  EXPECT_FLOAT_EQ(floating.sample_scalar.value.get(), 1e6f);
}

TEST_F(AnalogInIOTest, PushValueAveragesAndCarriesTheOverrangeMark) {
  AnalogInIO input{named(&root, "in").set("units", "mV")};  // sample scalar 1000
  root.init();
  int published = 0;
  input.value.get(EVENT_VALUE_CHANGED).connect([&] { ++published; });

  const float samples[] = {1.0f, 2.0f, 3.0f, 6.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 8; ++i) {
    input.pushValue(samples[i], 5000u + i, 4);
    // The integer division gives 0 until the fourth sample, so three samples of four publish
    // nothing.
    EXPECT_EQ(published, (i + 1) / 4) << i;
    if (i == 3) {
      // The mean of 1, 2, 3 and 6 is 3, times the scalar of 1000. The timestamp is that of the
      // last sample in the group, not the first. The group of ones that follows gives 1000, so the
      // sum starts again from nothing.
      EXPECT_FLOAT_EQ(input.value.get(), 3000.0f);
      EXPECT_EQ(input.value.timestamp(), 5003u);
    }
  }
  EXPECT_FLOAT_EQ(input.value.get(), 1000.0f);

  // N of 0 or 1: every call, a repeat too, at its own time.
  for (std::uint32_t n : {0u, 1u}) {
    published = 0;
    input.pushValue(2.0f, 9000u + n, n);
    input.pushValue(2.0f, 9100u + n, n);
    EXPECT_EQ(published, 2) << n;
    EXPECT_EQ(input.value.timestamp(), 9100u + n);
    EXPECT_FLOAT_EQ(input.value.get(), 2000.0f);
  }
  // Integer samples take the same path and the same scalar as floats, and the sign is kept: -3 x
  // 1000.
  input.pushValue(std::int32_t{-3}, 9500u, 1);
  EXPECT_FLOAT_EQ(input.value.get(), -3000.0f);

  // The mark waits for the fourth sample, then the next value clears it.
  input.markOverrange();
  for (int i = 0; i < 3; ++i) {
    input.pushValue(1.0f, 10000u + i, 4);
    EXPECT_FALSE(input.overrange.isTrue()) << i;
  }
  input.pushValue(1.0f, 10003u, 4);
  EXPECT_TRUE(input.overrange.isTrue());
  EXPECT_EQ(input.overrange.value.timestamp(), 10003u);
  for (int i = 0; i < 4; ++i) input.pushValue(1.0f, 11000u + i, 4);
  EXPECT_TRUE(input.overrange.isFalse());
  EXPECT_EQ(input.overrange.value.timestamp(), 11003u);

  // A reset drops a partial average and a pending mark.
  input.pushValue(100.0f, 12000u, 4);
  input.markOverrange();
  input.resetAverage();
  // If the 100 had stayed in the sum, the third push would complete a group with the mean 103 / 4
  // = 25.75 and leave 25750 in the value. With the reset, the four ones form the group and give
  // 1000.
  for (int i = 0; i < 4; ++i) input.pushValue(1.0f, 12001u + i, 4);
  EXPECT_FLOAT_EQ(input.value.get(), 1000.0f);
  EXPECT_TRUE(input.overrange.isFalse());
}

TEST_F(AnalogInIOTest, PushCodeHandsOutTheAddressOnceAndPublishesRaw) {
  AnalogInIO input{named(&root, "in")};
  AnalogInIO without{named(&root, "without").set("lut_enabled/value", "false")};
  root.init();
  // The first word is where the input leaves the table's address, and the second is the raw code.
  // 0xFFFF is read as -1 at 16 bits.
  std::uint32_t slot[2] = {0, 0xFFFF};
  int raws = 0;
  input.raw.value.get(EVENT_VALUE_CHANGED).connect([&] { ++raws; });
  // Set to a known number to show below that pushCode() touches the raw value only and leaves the
  // averaged one alone.
  input.value.set(4.0f);

  // The root's threads stamp the shared clock as they start: the stamp lies
  // between the clock before and after the push.
  std::uint64_t before = xtime::cached_ns.load();
  input.pushCode(slot);
  std::uint64_t after = xtime::cached_ns.load();
  ASSERT_NE(slot[0], 0u);
  EXPECT_EQ(slot[0], static_cast<std::uint32_t>(input.lookupTablePhysical()));
  EXPECT_TRUE(input.lookupTableHandedOut());
  EXPECT_DOUBLE_EQ(input.raw.value.get(), input.codeToValue(-1));
  EXPECT_GE(input.raw.value.timestamp(), before);
  EXPECT_LE(input.raw.value.timestamp(), after);
  // Zeroed so that a second hand-out would show. The address is given a single time, and whoever
  // takes it from the slot has to keep it.
  slot[0] = 0;
  tick();
  before = xtime::cached_ns.load();
  input.pushCode(slot);  // the same code again: published again, no address
  after = xtime::cached_ns.load();
  EXPECT_EQ(slot[0], 0u);
  EXPECT_EQ(raws, 2);
  EXPECT_GE(input.raw.value.timestamp(), before);
  EXPECT_LE(input.raw.value.timestamp(), after);
  EXPECT_FLOAT_EQ(input.value.get(), 4.0f);

  std::uint32_t other[2] = {0, 5};
  // With the table switched off, no memory is allocated and both ways of asking for an address
  // leave the word at 0. The code is still converted and published.
  without.pushCode(other);
  without.refreshLookupTable();
  std::uint32_t word = 0;
  without.lookupTable(word);
  EXPECT_EQ(other[0], 0u);
  EXPECT_EQ(word, 0u);
  EXPECT_FALSE(without.lookupTableAllocated());
  EXPECT_DOUBLE_EQ(without.raw.value.get(), without.codeToValue(5));
}

TEST_F(AnalogInIOTest, SettingsMarkTheTableStaleAndRefreshRefills) {
  AnalogInIO input{named(&root, "in")};
  TIAFrontendIO range_0{VTree(&input.frontend).set("name", "0").set("resistance/value", "1000"), input};
  TIAFrontendIO range_1{VTree(&input.frontend).set("name", "1").set("resistance/value", "100000"), input};
  root.init();
  sim::LookupTableReader table = handOut(input);
  const std::uint32_t address = table.tableAddress();
  EXPECT_FALSE(input.lut_stale.value.get());
  const float before = table.floatEntry(1000);

  // Each change, then a refresh: stale, then fresh and different.
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"lut_units", [&] { input.lut_units.value.set("mV"); }},
      {"raw_gain", [&] { input.raw_gain.value.set(0.001); }},
      {"fixed_point_enabled", [&] { input.fixed_point_enabled.value.set(true); }},
      {"frontend", [&] { input.frontend.value.set("1"); }},
      {"zero_offset", [&] { input.zero_offset.value.set(0.25); }},
      {"scalar", [&] { input.scalar.value.set(3.0); }},
      {"range event 20", [&] { range_1.resistance.value.set(200000.0); }},
  };
  for (const auto& [what, change] : changes) {
    tick();
    change();
    EXPECT_TRUE(input.lut_stale.value.get()) << what;
    input.refreshLookupTable();
    EXPECT_FALSE(input.lut_stale.value.get()) << what;
    // The table is refilled in place. The firmware gets the address once, so a refresh that moved
    // the table would leave it reading the old one.
    EXPECT_EQ(table.tableAddress(), address) << what;
  }
  EXPECT_NE(table.floatEntry(1000), before);

  // The entries follow the last settings, through the same address.
  input.fixed_point_enabled.value.set(false);
  input.refreshLookupTable();
  const double expected = input.getTransferFunction()(input.codeToValue(1000));
  EXPECT_EQ(table.floatEntry(1000), static_cast<float>(expected));

  // An event of a range that is not selected leaves the table alone.
  range_0.resistance.value.set(2000.0);
  EXPECT_FALSE(input.lut_stale.value.get());

  // A refill drops a partial average.
  input.pushValue(100.0f, 1000u, 2);
  input.lut_units.value.set("V");
  input.refreshLookupTable();
  // If the 100 had been kept, this push would publish (100 + 1) / 2 = 50.5 and the next would stay
  // a partial sum, leaving 50.5 in the value.
  input.pushValue(1.0f, 2000u, 2);
  input.pushValue(1.0f, 3000u, 2);
  EXPECT_FLOAT_EQ(input.value.get(), 1.0f);
}

TEST_F(AnalogInIOTest, InitialisationWiresLabelsGainAndPeriods) {
  AnalogInIO input{named(&root, "in")
                       .set("label", "Channel 1")
                       .set("raw_gain/value", "0.5")
                       .set("voltage_max/value", "5")
                       .set("sample_period/value", "0.01")};
  root.init();
  EXPECT_EQ(input.scalar.label.get(), "Channel 1 Scalar");
  input.label.set("Channel A");
  EXPECT_EQ(input.scalar.label.get(), "Channel A Scalar");
  // The configured raw_gain of 0.5 does not survive the start, which derives the gain from
  // voltage_max. That happens only once: raising voltage_max to 10 afterwards leaves 5 / 32767 in
  // place.
  EXPECT_DOUBLE_EQ(input.raw_gain.value.get(), 5.0 / 32767);
  input.voltage_max.value.set(10.0);
  EXPECT_DOUBLE_EQ(input.raw_gain.value.get(), 5.0 / 32767);
  EXPECT_DOUBLE_EQ(input.zero_offset.sample_period.value.get(), 0.01);
  EXPECT_DOUBLE_EQ(input.integrator.sample_period.value.get(), 0.01);
  // The period is copied to both children at the start and again on each later change, so a period
  // set directly on a child lasts only until the input's own one changes.
  input.sample_period.value.set(0.002);
  EXPECT_DOUBLE_EQ(input.zero_offset.sample_period.value.get(), 0.002);
  EXPECT_DOUBLE_EQ(input.integrator.sample_period.value.get(), 0.002);
}

TEST_F(AnalogInIOTest, RefusedAllocationMeansNoTableForGood) {
  AnalogInIO input{named(&root, "in")};
  AnalogInIO wide{named(&root, "wide").set("resolution/value", "25")};
  root.init();
  // Only the next allocation is refused, so a second attempt could succeed. The test relies on
  // this to tell an input that gave up from one that tries again and fails.
  board->memory().allocFaults().failNext(1);
  std::uint32_t slot[2] = {0, 7};
  input.pushCode(slot);
  EXPECT_EQ(slot[0], 0u);
  EXPECT_DOUBLE_EQ(input.raw.value.get(), input.codeToValue(7));
  input.pushCode(slot);  // the pool would give it now, but it is not asked again
  input.refreshLookupTable();
  EXPECT_EQ(slot[0], 0u);
  EXPECT_FALSE(input.lookupTableAllocated());
  EXPECT_FALSE(input.lookupTableHandedOut());

  // Capturing begins after the first input's refusal, so the single message expected can only be
  // about the 25-bit input. Its two requests give one error, which names the path and the
  // resolution.
  test::CapturedOutput out;
  std::uint32_t word = 0;
  wide.lookupTable(word);
  wide.lookupTable(word);
  EXPECT_EQ(word, 0u);
  EXPECT_FALSE(wide.lookupTableAllocated());
  const std::vector<std::string> messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u);
  EXPECT_NE(messages[0].find("/wide"), std::string::npos);
  EXPECT_NE(messages[0].find("25"), std::string::npos);
}

TEST_F(AnalogInIOTest, ColourFollowsEnabledAndOverrange) {
  AnalogInIO coloured{named(&root, "coloured").set("color", "blue")};
  AnalogInIO plain{named(&root, "plain")};
  root.init();
  EXPECT_EQ(coloured.user_color.value.get(), "blue");
  struct Case {
    bool enabled;
    bool overrange;
    const char* colour;
    bool hidden;
  };
  // Disabled wins over overrange: with both, the colour is gray and not red. Hidden follows
  // enabled alone. The last case returns to blue, so red and gray do not overwrite the user's
  // colour, which is kept in user_color.
  for (const Case& c : {Case{true, false, "blue", false}, Case{true, true, "red", false}, Case{false, true, "gray", true},
                        Case{false, false, "gray", true}, Case{true, false, "blue", false}}) {
    tick();
    coloured.overrange.value.set(c.overrange);
    coloured.enabled.value.set(c.enabled);
    coloured.updateColor();
    EXPECT_EQ(coloured.color.get(), c.colour) << c.enabled << c.overrange;
    EXPECT_EQ(coloured.hidden.get(), c.hidden) << c.enabled << c.overrange;
  }
  coloured.user_color.value.set("#336699");
  coloured.updateColor();
  EXPECT_EQ(coloured.color.get(), "#336699");

  plain.overrange.value.set(true);
  plain.enabled.value.set(false);
  plain.updateColor();
  // An input without a configured colour never gets one, even when disabled and over range, but it
  // is hidden all the same.
  EXPECT_TRUE(plain.color.isUnset());
  EXPECT_TRUE(plain.hidden.get());
}

TEST_F(AnalogInIOTest, Renderings) {
  AnalogInIO input{named(&root, "in").set("label", "Input")};
  INTFrontendIO range{VTree(&input.frontend).set("name", "range_0").set("label", "12pF"), input};
  TIAFrontendIO tia{VTree(&input.frontend).set("name", "1"), input};
  root.init();
  HTML plain;
  input.renderInputHTML(plain);
  // The overrange mark starts hidden, so the input box stands alone. Once the mark is shown, both
  // are wrapped in a row with the icon in front of the box.
  ASSERT_EQ(plain.childCount(), 1u);
  EXPECT_EQ(plain.child(0).tag(), "x-input");
  EXPECT_EQ(attr(plain.child(0), "filter"), "8");

  input.overrange.hidden.set(false);
  HTML shown;
  HTML& row = input.renderInputHTML(shown);
  EXPECT_EQ(attr(row, "class"), "row gaps align-center justify-center");
  ASSERT_EQ(row.childCount(), 2u);
  EXPECT_EQ(row.child(0).tag(), "x-digital-icon");
  EXPECT_EQ(row.child(1).tag(), "x-input");

  HTML page;
  HTML& section = input.renderFrontends(page);
  EXPECT_EQ(section.tag(), "details");
  EXPECT_NE(test::written(section.child(0)).find("Input"), std::string::npos);
  ASSERT_EQ(section.childCount(), 4u);  // summary, start button, two forms
  EXPECT_NE(attr(section.child(1), "class").find("bp5-fill"), std::string::npos);
  EXPECT_NE(test::written(section.child(1)).find("start_button"), std::string::npos);
  EXPECT_NE(test::written(section.child(2)).find("12pF"), std::string::npos);
  EXPECT_EQ(attr(section.child(3), "class"), "bp5-form-group bp5-inline");
}

// Boards reset the average from their setting threads while the packet
// thread pushes: the averaging state stays consistent (checked under make tsan).
TEST_F(AnalogInIOTest, ResetWhilePushingIsRaceFree) {
  AnalogInIO input{named(&root, "in").set("lut_units/value", "")};
  root.init();
  std::atomic<bool> stop{false};
  // Both calls that other threads make during pushes run here without a pause, so they fall
  // between the steps of an average as often as possible.
  std::thread resetter([&] {
    while (!stop.load()) {
      input.resetAverage();
      input.markOverrange();
      std::this_thread::yield();
    }
  });
  for (std::uint64_t i = 1; i <= 20000; ++i) input.pushValue(2.0f, i, 4);
  // The resetter is stopped and joined before the value is read, and before the input it uses goes
  // out of scope.
  stop.store(true);
  resetter.join();
  // Whatever was dropped, every published value is a mean of twos.
  EXPECT_FLOAT_EQ(input.value.get(), 2.0f);
}

TEST_F(AnalogInIOTest, SimulatedFirmwareReadsWhatTheInputConverts) {
  // 16 bits takes the sign-extending conversion and 20 bits the plain one, and each runs with
  // float and with fixed-point entries, four tables in all.
  for (unsigned bits : {16u, 20u}) {
    for (bool fixed : {false, true}) {
      AnalogInIO input{named("in")
                           .set("resolution/value", std::to_string(bits))
                           .set("fixed_point_enabled/value", fixed ? "true" : "false")
                           .set("scalar/value", "1.5")};
      input.init();
      input.zero_offset.value.set(0.125);
      // The word still holds the address from the previous pass, whose input is gone. Clearing it
      // ties what the reader finds to this input's hand-out.
      addressWord() = 0;
      sim::LookupTableReader table = handOut(input);
      ASSERT_TRUE(table.ready());
      const AnalogInIO::Transfer f = input.getTransferFunction();
      const double k = fixed ? input.lutCodesPerUnit() : 1.0;
      const std::uint32_t last = input.maxUnsignedCode();
      // The list takes both ends and the middle, where the sign changes at 16 bits: last / 2 is
      // 32767, the highest positive code, and the next one, 32768, is the lowest negative.
      for (std::uint32_t code : {0u, 1u, 255u, last / 2, last / 2 + 1, last - 1, last}) {
        const double v = f(input.codeToValue(static_cast<std::int32_t>(code)));
        // A fixed-point entry is the value times codes per unit times 256, saturated to 32 bits; a
        // float entry is the value itself. The expected number comes from the input's own transfer
        // function, so the reader and the program must agree on format and index.
        if (fixed)
          EXPECT_EQ(table.fixedEntry(code), x2x::saturate<std::int32_t>(k * 256.0 * v)) << bits << " " << code;
        else
          EXPECT_EQ(table.floatEntry(code), static_cast<float>(v)) << bits << " " << code;
      }
    }
  }
}

}  // namespace
