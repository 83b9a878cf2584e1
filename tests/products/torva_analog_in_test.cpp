// The simulator's analog inputs on the simulated AM335x under the program's
// root: the active input count in the shared RAM, the binding of the lookup
// tables, the poll's six steps with their time-stamp rules, the offset
// correction over the eight zeros, the page, and the node under a parent
// that is not the simulator.
#include "products/TORVAAnalogIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "products/ProductUnderRoot.h"
#include "products/TORVA.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

// Runs the simulator's analog inputs against the board's shared RAM, with the test playing the PRU
// side. Helpers write codes and words at fixed byte offsets, pollInputs() carries them into the
// nodes' values, and the active flags travel the other way as a channel count that the tests read
// back from RAM. Tests on this fixture call startCountingPeriodChanges() before they reach through
// product. A second fixture puts the same node under a plain AM335X, where it must leave the RAM
// and its own values untouched.
struct TorvaInputs : test::ProductUnderRoot<TORVA> {
  TorvaInputs() : ProductUnderRoot("torva", {"torva_pru0", "torva_pru1"}) {}

  TORVAAnalogIn& in() { return product->analog_in; }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  std::uint16_t count() {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(shared() + 3408)).load();
  }
  void setCount(std::uint16_t value) {
    std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(shared() + 3408)).store(value);
  }
  // Inputs are numbered from 1 here, while channel_ and its sibling arrays start at 0. Each record
  // is 12 bytes: word 0 takes the lookup table's address and word 1 the code. Eight records fill
  // 3312 to 3407, so the count at 3408 follows directly and a k of 9 would land on it.
  std::uint32_t* record(unsigned k) { return reinterpret_cast<std::uint32_t*>(shared() + 3312 + 12 * (k - 1)); }
  // The signed code is stored as its 32-bit two's complement pattern, so a negative code such as
  // -2731 has to come back from the poll as negative.
  void setCode(unsigned k, std::int32_t code) { std::atomic_ref<std::uint32_t>(record(k)[1]).store(std::uint32_t(code)); }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).store(value);
  }
  // The raw volts of a code at the inputs' 16 bits and 12 V.
  static double volts(std::int32_t code) { return code * (12.0 / 32767.0); }
};

TEST_F(TorvaInputs, TheChildrenAndTheirDefaults) {
  startCountingPeriodChanges();
  TORVAAnalogIn& a = in();
  EXPECT_EQ(a.detail.get(), "Analog input data aquisition module.");
  EXPECT_EQ(a.input_2_factor, 1000u);
  for (std::size_t k = 0; k < 8; ++k) {
    const std::string n = std::to_string(k + 1);
    EXPECT_EQ(a.channel_[k].getName(), "channel_" + n);
    EXPECT_EQ(a.channel_[k].units.get(), "V");
    EXPECT_TRUE(a.channel_[k].readonly.get());
    EXPECT_EQ(a.channel_[k].hidden.get(), k > 0) << "inputs 2 to 8 are hidden after start";
    EXPECT_EQ(a.gain_[k].getName(), "gain_" + n);
    EXPECT_EQ(a.gain_[k].getLabel(), "Gain");
    EXPECT_EQ(a.gain_[k].value.get(), 1.0);
    EXPECT_EQ(a.gain_[k].store.get(), "config");
    EXPECT_TRUE(a.gain_[k].hidden.get());
    EXPECT_EQ(a.offset_[k].getLabel(), "DC Offset");
    EXPECT_EQ(a.offset_[k].value.get(), 0.0);
    EXPECT_EQ(a.offset_[k].units.get(), "V");
    EXPECT_EQ(a.active_adc_channel_[k].store.get(), "config");
  }
  EXPECT_EQ(a.channel_[2].getLabel(), "Channel ");
  EXPECT_EQ(a.averaging_count.value.get(), 1000u);
  EXPECT_EQ(a.averaging_count.store.get(), "config");
  EXPECT_EQ(a.pru_beam_vol.getLabel(), "PRU Beam Vol");
  EXPECT_EQ(a.active_channel_count.getLabel(), "ADC Channel Count");
  EXPECT_EQ(a.pru1_period.units.get(), "us");
  EXPECT_EQ(a.pru0_period.getLabel(), "PRU0 Period");
  EXPECT_EQ(a.offset_correction.getLabel(), "Offset Correction");
}

TEST_F(TorvaInputs, TheCountIsTheHighestActiveInputWrittenOnEveryRun) {
  startCountingPeriodChanges();
  EXPECT_EQ(count(), 1) << "the product's input 1";
  EXPECT_EQ(in().active_channel_count.value.get(), 1u);

  in().active_adc_channel_[0].value.set(false);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(in().active_channel_count.value.get(), 0u);
  // With no input active the count is a published 0, which is different from a value that was
  // never set.
  EXPECT_FALSE(in().active_channel_count.value.isUnset());

  in().active_adc_channel_[0].value.set(true);
  in().active_adc_channel_[2].value.set(true);
  // Inputs 1 and 3 are active, which gives 3 and not 2: the count is the highest active number, so
  // the inactive input 2 below it is included.
  EXPECT_EQ(count(), 3);
  int changes = 0;
  in().active_channel_count.get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  // A value the node would not write itself makes the next write visible. Activating input 2
  // leaves the highest at 3, so RAM must return to 3 while the count's value, being unchanged,
  // notifies nobody.
  setCount(0xFFFF);
  in().active_adc_channel_[1].value.set(true);
  EXPECT_EQ(count(), 3) << "rewritten though unchanged";
  EXPECT_EQ(changes, 0);

  // A clear of the shared RAM publishes it again.
  setCount(0);
  product->pruss.clearSharedRAM();
  EXPECT_EQ(count(), 3);
}

TEST_F(TorvaInputs, TheLookupTablesAreHandedOutOnceAtTheClear) {
  startCountingPeriodChanges();
  for (unsigned k = 1; k <= 8; ++k) {
    ASSERT_TRUE(in().channel_[k - 1].lookupTableHandedOut()) << k;
    EXPECT_EQ(record(k)[0], static_cast<std::uint32_t>(in().channel_[k - 1].lookupTablePhysical())) << k;
    EXPECT_NE(record(k)[0], 0u);
  }
  const std::uint32_t first = record(1)[0];
  // Wiping the address shows whether a later clear binds the table again; if it did, a nonzero
  // address would reappear here.
  record(1)[0] = 0;
  product->pruss.clearSharedRAM();
  EXPECT_EQ(record(1)[0], 0u) << "once";
  EXPECT_NE(first, 0u);
}

TEST_F(TorvaInputs, InputOneIsCalibratedAndInputTwoScaledByAThousand) {
  startCountingPeriodChanges();
  AnalogInIO& one = in().channel_[0];
  AnalogInIO& two = in().channel_[1];
  setCode(1, 4096);
  in().pollInputs();
  EXPECT_NEAR(one.raw.value.get(), volts(4096), 1e-9);
  // With gain 1 and both offsets 0 the value is the raw voltage rounded through float, so the
  // exact comparison needs the same casts.
  EXPECT_EQ(one.value.get(), static_cast<double>(static_cast<float>(one.raw.value.get())));

  in().gain_[0].value.set(2.0);
  in().offset_[0].value.set(0.5);
  in().pollInputs();
  EXPECT_NEAR(one.value.get(), 2.0, 1e-3) << "1.5 V: (1.5 - 0.5) x 2";
  EXPECT_EQ(one.value.get(), static_cast<double>(static_cast<float>((one.raw.value.get() - 0.5) * 2.0)));
  one.zero_offset.value.set(0.25);
  in().pollInputs();
  // The zero offset comes off after the gain: (1.5 - 0.5) x 2 - 0.25 = 1.75. Taken off before the
  // gain it would give 1.5.
  EXPECT_NEAR(one.value.get(), 1.75, 1e-3);

  in().gain_[1].value.set(3.0);
  in().offset_[1].value.set(0.7);
  two.zero_offset.value.set(0.1);
  setCode(2, -2731);
  in().pollInputs();
  EXPECT_TRUE(two.hidden.get());
  // Code -2731 is about -1.00015 V, so the value is about -1000.15. The gain of 3, the offset of
  // 0.7 and the zero of 0.1 set above have no effect on input 2, and being hidden doesn't keep it
  // from being polled.
  EXPECT_EQ(two.value.get(), static_cast<double>(static_cast<float>(1000.0 * volts(-2731))));

  // Inputs 3 to 8 are not read.
  in().channel_[2].value.set(7.0);
  setCode(3, 1000);
  in().pollInputs();
  EXPECT_EQ(in().channel_[2].value.get(), 7.0);
  EXPECT_TRUE(in().channel_[2].raw.value.isUnset());
}

TEST_F(TorvaInputs, ThePeriodsAreStampedEveryCycleTheBeamVoltageOnlyOnChange) {
  startCountingPeriodChanges();
  setWord(3420, 25000);
  setWord(3424, 1500);
  // This word holds the bits of a float, unlike the two period words, which are integers that the
  // poll multiplies by 0.001: 25000 becomes 25 and 1500 becomes 1.5.
  setWord(5768, std::bit_cast<std::uint32_t>(0.8f));
  in().pollInputs();
  EXPECT_EQ(in().pru1_period.value.get(), static_cast<double>(25000.0f * 0.001));
  EXPECT_DOUBLE_EQ(in().pru0_period.value.get(), 1.5);
  EXPECT_EQ(in().pru_beam_vol.value.get(), 0.8f);
  const std::uint64_t beam = in().pru_beam_vol.value.timestamp();
  const std::uint64_t pru1 = in().pru1_period.value.timestamp();
  const std::uint64_t pru0 = in().pru0_period.value.timestamp();
  // The words in RAM stay as they were, so this second poll separates the two rules: the periods
  // get a later stamp from equal values, the beam voltage keeps its old one.
  tick();
  in().pollInputs();
  EXPECT_EQ(in().pru_beam_vol.value.timestamp(), beam);
  EXPECT_GT(in().pru1_period.value.timestamp(), pru1);
  EXPECT_GT(in().pru0_period.value.timestamp(), pru0);
  tick();
  setWord(5768, std::bit_cast<std::uint32_t>(0.9f));
  in().pollInputs();
  EXPECT_GT(in().pru_beam_vol.value.timestamp(), beam);
  EXPECT_EQ(in().pru_beam_vol.value.get(), 0.9f);
}

TEST_F(TorvaInputs, TheOffsetCorrectionCoversTheEightZeros) {
  startCountingPeriodChanges();
  const auto& combined = in().offset_correction.combinedIOs();
  ASSERT_EQ(combined.size(), 8u);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(combined[k], &in().channel_[k].zero_offset) << k;
  in().channel_[0].zero_offset.value.set(-0.2);
  in().channel_[7].zero_offset.value.set(0.3);
  // A hidden input's zero is not part of the correction until it is shown.
  EXPECT_NEAR(in().offset_correction.value.get(), 0.2, 1e-12);
  in().channel_[7].hidden.set(false);
  in().channel_[7].zero_offset.value.set(0.4);
  // The signs don't cancel: zeros of -0.2 and 0.4 give 0.6, where a plain sum would give 0.2. In
  // the same way -0.2 alone gave 0.2 above.
  EXPECT_NEAR(in().offset_correction.value.get(), 0.6, 1e-12);
}

TEST_F(TorvaInputs, ThePageShowsEveryInput) {
  startCountingPeriodChanges();
  HTML page("div");
  in().renderContentHTML(page);
  const auto fieldsets = test::all(page, "fieldset");
  // Inputs 2 to 8 are hidden after start, yet each still gets its fieldset, in input order.
  ASSERT_EQ(fieldsets.size(), 8u);
  for (std::size_t n = 1; n <= 8; ++n) {
    const std::string text = test::written(*fieldsets[n - 1]);
    EXPECT_NE(text.find("Channel " + std::to_string(n)), std::string::npos) << n;
    for (const Node* node : {static_cast<const Node*>(&in().active_adc_channel_[n - 1]),
                             static_cast<const Node*>(&in().gain_[n - 1]),
                             static_cast<const Node*>(&in().offset_[n - 1]),
                             static_cast<const Node*>(&in().channel_[n - 1].raw),
                             static_cast<const Node*>(&in().channel_[n - 1])})
      EXPECT_NE(text.find("\"" + node->getPath() + "\""), std::string::npos) << node->getPath();
  }
}

// The node under a board that is not the simulator.
struct TorvaInputsElsewhere : test::ProductUnderRoot<AM335X> {
  TorvaInputsElsewhere() : ProductUnderRoot("board", {}) {}
};

TEST_F(TorvaInputsElsewhere, UnderAnotherParentItLogsOnceAndStaysInert) {
  // Capturing begins before the node is built, so the error is caught whether it is logged at
  // construction, at init or by the later calls.
  test::CapturedOutput output;
  product = std::make_unique<AM335X>(VTree(root.get()).set("name", "board"));
  auto inputs = std::make_unique<TORVAAnalogIn>(VTree(product.get()).set("name", "analog_in"));
  product->init();
  std::uint8_t* shared = product->pruss.shared_ram.load();
  ASSERT_NE(shared, nullptr);
  // The pattern covers the eight records, the count and both period words. It shows up a stray
  // write by the node, and it gives the poll nonzero data that it must not pick up.
  std::memset(shared + 3312, 0xAB, 3432 - 3312);
  inputs->active_adc_channel_[0].value.set(true);
  product->pruss.clearSharedRAM();
  inputs->pollInputs();
  // These bytes also have to survive clearSharedRAM() itself, so the check depends on that call
  // leaving this range alone on this board.
  EXPECT_EQ(shared[3408], 0xAB);
  EXPECT_EQ(shared[3312], 0xAB);
  EXPECT_TRUE(inputs->channel_[0].raw.value.isUnset());
  EXPECT_TRUE(inputs->active_channel_count.value.isUnset());
  const std::string text = output.text();
  const auto error = text.find("Error: /board/analog_in ");
  EXPECT_NE(error, std::string::npos) << text;
  // Searching again from one character past the first hit proves that the message appears only
  // once, although activating, clearing and polling each gave the node a chance to repeat it.
  EXPECT_EQ(text.find("Error: /board/analog_in ", error + 1), std::string::npos) << text;
  HTML page("div");
  inputs->renderContentHTML(page);
  EXPECT_EQ(test::all(page, "fieldset").size(), 8u);
  // The child goes before its board.
  product->stop();
  // inputs is a local while product belongs to the fixture, so without this reset the child would
  // still exist when its parent is destroyed on the next line.
  inputs.reset();
  product.reset();
}

}  // namespace
