// The two-channel DDC112 board in its EV6 product on the simulated AM335x:
// its start values, the frequency and unit rules, the range handler under
// the dose controller's register lock, the packet drain with its flags,
// averaging and time stamps, the shared-RAM hand-over of the lookup tables,
// the front-end reset and the calibration flag, fed by packets pushed into
// the product's inbox or by the firmware stand-in.

#include "devices/EV6ADC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "Ev6Board.h"
#include "formats/HTML.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"

namespace {

using EV6ADCTest = test::EV6Board;

// Nothing here changes a setting, so the figures are the ones a freshly made product shows; most
// of them derive from 1000 Hz integration, 10 Hz sampling and range code 4.
TEST_F(EV6ADCTest, StartValues) {
  make();
  EXPECT_EQ(adc().label.get(), "Analog_IN");
  EXPECT_EQ(adc().detail.get(), "20-Bit, 2-Channel, Analog-To-Digital Converter.");
  EXPECT_EQ(adc().product, product.get());
  EXPECT_EQ(adc().external_integrators.label.get(), "DDC112");
  // Three words make a packet: the flag word and one value per channel, in the order push() takes
  // them.
  EXPECT_EQ(product->pruss.packet_inbox.packet_size.value.get(), 3u);
  // The two period units use different characters that look alike: the Greek letter mu (U+03BC)
  // here and the micro sign (U+00B5) on the next line. Swapping them breaks the comparison.
  EXPECT_EQ(adc().conversion_period.units.get(), "\u03bcs");
  EXPECT_EQ(adc().sample_period.units.get(), "\u00b5s");
  EXPECT_TRUE(adc().sample_period.hidden.get());
  EXPECT_EQ(adc().sample_frequency.permissions.get(), "protected");
  EXPECT_EQ(adc().adc_unit.permissions.get(), "protected");
  EXPECT_EQ(adc().offset_correction.combinedIOs().size(), 2u);
  EXPECT_EQ(adc().data_acquisition.config.row_capacity.value.get(), 1000000u);

  const char* colors[] = {"blue", "red"};
  for (unsigned i = 0; i < 2; ++i) {
    DDC112AnalogInIO& channel = adc().channel_[i];
    const std::string label = "Channel " + std::to_string(i + 1);
    EXPECT_EQ(std::string(channel.getName()), "channel_" + std::to_string(i + 1));
    EXPECT_EQ(channel.label.get(), label);
    EXPECT_EQ(channel.color.get(), colors[i]);
    EXPECT_TRUE(channel.lut_enabled.value.get());
    EXPECT_FALSE(channel.overrange.hidden.get());
    EXPECT_TRUE(channel.readonly.get());
    EXPECT_EQ(channel.raw.units.get(), "pC");
    EXPECT_EQ(channel.zero_offset.label.get(), label);
    EXPECT_EQ(channel.zero_offset.units.get(), "nA");
    // The index of the zero table follows the range code, so 4 here means the board starts on
    // range_4.
    EXPECT_EQ(channel.zero_offset.value_array.index(), 4u);
    // A raw code becomes charge by full scale over the highest 20-bit code, 2^20 - 1 = 1048575.
    // Range 4 has 200 pC, about 0.00019 pC per step.
    EXPECT_DOUBLE_EQ(channel.raw_gain.value.get(), 200.0 / 1048575);
  }
  adc().data_acquisition.collect();
  const auto columns = adc().data_acquisition.visibleChannels();
  // The product adds its channel sum after the board's two channels.
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0], &adc().channel_[0]);

  // The capacitor select: a dropdown offering 12pF, 87pF and 1000pF.
  SelectIO& range = adc().external_integrators.range;
  EXPECT_TRUE(range.dropdown.value.get());
  std::vector<std::string> shown;
  // Hidden options stay in the select and can still be chosen by name. That is how range_4 can be
  // the start value without being offered in the dropdown.
  for (const IOBase* option : range.options())
    if (!option->hidden.get()) shown.push_back(option->getName());
  EXPECT_EQ(shown, (std::vector<std::string>{"range_1", "range_7", "range_0"}));

  // The dose controller's step is the integration period: 1e6 / 1000 Hz = 1000 microseconds.
  EXPECT_DOUBLE_EQ(product->ev6_dose_controller.delta_time.value.get(), 1000.0);
  EXPECT_EQ(product->ev6_dose_controller.delta_time.units.get(), "\u00b5s");
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 1000.0);
  // Full-scale current is charge per conversion times conversions per second: 200 pC * 1000 Hz =
  // 200 nA.
  EXPECT_DOUBLE_EQ(adc().max_current.value.get(), 200.0);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 100000.0);
  // The time step is in nanoseconds and follows the integration frequency, not the sample
  // frequency: 1e9 / 1000 = 1000000.
  EXPECT_EQ(adc().timeStep.load(), 1000000);
  adc().processPackets();
  // The count is worked out in the drain, so it is read after processPackets(): 1000 Hz / 10 Hz =
  // 100 packets per published mean.
  EXPECT_EQ(adc().averaging_count.value.get(), 100u);

  std::vector<std::pair<std::uint16_t, int>> routines;
  for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
    routines.emplace_back(root.routine_periods[i], root.routine_priorities[i]);
  // The pair's types are spelled out to match the vector's elements, because bare literals would
  // give a pair of two ints.
  EXPECT_NE(std::find(routines.begin(), routines.end(), std::make_pair<std::uint16_t, int>(5, 80)), routines.end());
  EXPECT_NE(std::find(routines.begin(), routines.end(), std::make_pair<std::uint16_t, int>(50, 5)), routines.end());
}

TEST_F(EV6ADCTest, FrequencyRules) {
  make();
  // Each case gives the two frequencies to set and the two that must be stored. The sample
  // frequency lies between 0.2 and the integration frequency, which itself lies between 1 and
  // 2000. With 0.5 and 10, integration rises to 1 and then caps the sample frequency at 1.
  struct Case {
    const char* what;
    double integration;
    double sample;
    double stored_integration;
    double stored_sample;
  } cases[] = {
      {"sample above integration", 1000, 5000, 1000, 1000},
      {"sample below the least", 1000, 0.1, 1000, 0.2},
      {"integration above the maximum", 3000, 10, 2000, 10},
      {"integration below 1", 0.5, 10, 1, 1},
      {"sample above a broken integration", 12.7, 20, 12.7, 12.7},
  };
  for (const Case& c : cases) {
    // Integration goes first because its stored value is the upper limit for the sample frequency
    // set next.
    adc().integration_frequency.value.set(c.integration);
    adc().sample_frequency.value.set(c.sample);
    EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), c.stored_integration) << c.what;
    EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), c.stored_integration) << c.what;
    EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), c.stored_sample) << c.what;
    EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 1e6 / c.stored_sample) << c.what;
    // The step is a whole number of nanoseconds with the fraction cut off: at 12.7 Hz, 1e9 / 12.7
    // = 78740157.48 becomes 78740157.
    EXPECT_EQ(adc().timeStep.load(), static_cast<std::int64_t>(1e9 / c.stored_integration)) << c.what;
    EXPECT_DOUBLE_EQ(product->ev6_dose_controller.delta_time.value.get(), 1e6 / c.stored_integration) << c.what;
    // The order matters here too: after the case that leaves integration at 1 Hz, setting the
    // sample frequency to 10 first would cap it at 1 and spoil the next case.
    adc().integration_frequency.value.set(1000.0);
    adc().sample_frequency.value.set(10.0);
  }

  // The converter's own frequency is held to the same limits and copied back.
  adc().external_integrators.integration_frequency.value.set(1500.0);
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 1500.0);
  adc().external_integrators.integration_frequency.value.set(5000.0);
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 2000.0);
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 2000.0);

  // Not a number is refused with one error line each.
  test::CapturedOutput out;
  // NaN compares false with both limits, so a plain range check by comparison does not catch it.
  adc().sample_frequency.value.set(std::nan(""));
  adc().integration_frequency.value.set(std::nan(""));
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 10.0);
  // The value kept is 2000, left by the clamped 5000 above, and not the start value of 1000.
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 2000.0);
  const auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 can match only at the beginning of the line, which makes this a
  // starts-with test.
  for (const std::string& line : messages) EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
}

TEST_F(EV6ADCTest, RangeCodeOneAndTheOptionLabels) {
  make();
  adc().external_integrators.range.value.set("range_1");
  EXPECT_DOUBLE_EQ(adc().max_current.value.get(), 50.0);
  for (AnalogInIO& channel : adc().channel_) EXPECT_DOUBLE_EQ(channel.raw_gain.value.get(), 50.0 / 1048575);
  // Looks an option up by name and returns its current label, or an empty string if there is no
  // such option. It reads the label anew on each call, since unit and frequency changes rewrite
  // it.
  auto option_label = [this](const char* name) {
    for (IOBase* option : adc().external_integrators.range.options())
      if (std::string(option->getName()) == name) return option->label.get();
    return std::string();
  };
  EXPECT_EQ(option_label("range_1"), "12pF: 50.00 nA");
  EXPECT_EQ(option_label("range_0"), "1000pF: 4000.00 nA");
  adc().adc_unit.value.set("adc_unit_pC");
  // In pC the label shows the charge per conversion without decimals, and the frequency plays no
  // part in it.
  EXPECT_EQ(option_label("range_1"), "12pF: 50 pC");
  EXPECT_EQ(option_label("range_7"), "87pF: 350 pC");
  adc().adc_unit.value.set("adc_unit_nA");
  adc().integration_frequency.value.set(1500.0);
  // Back in nA, a new integration frequency alone rewrites the label: 50 pC * 1500 Hz = 75 nA.
  EXPECT_EQ(option_label("range_1"), "12pF: 75.00 nA");
  // The options not offered carry the capacitor alone, with no colon and no full scale after it.
  for (const char* hidden : {"range_2", "range_3", "range_4", "range_5", "range_6"})
    EXPECT_EQ(option_label(hidden).find(':'), std::string::npos) << hidden;
  EXPECT_EQ(option_label("range_3"), "37pF");
}

TEST_F(EV6ADCTest, RangeChangeHoldsTheControllerLock) {
  make();
  ControllerBase& controller = product->ev6_dose_controller;
  std::vector<std::string> writes;
  // Makes a subscriber that notes what was written and whether the controller's registers were
  // locked at that moment. The name is captured by value because the subscriber runs long after
  // this call has returned.
  auto record = [&](const std::string& what) {
    return [&writes, &controller, what] { writes.push_back(what + (controller.registersLocked() ? " locked" : " free")); };
  };
  for (unsigned bit = 0; bit < 3; ++bit)
    product->rangeLine(bit).command.value.get(EVENT_VALUE_CHANGED).connect(record("line"));
  for (unsigned i = 0; i < 2; ++i) {
    DDC112AnalogInIO& channel = adc().channel_[i];
    // One zero per range code, filled before the subscription below so that filling it leaves no
    // entry in the list. Entry 7 is 7.5 rather than 7, so the value cannot be mistaken for its
    // index.
    channel.zero_offset.value_array.value_array.value.set({0, 1, 2, 3, 4, 5, 6, 7.5});
    channel.raw_gain.value.get(EVENT_VALUE_CHANGED).connect(record("gain"));
    channel.zero_offset.value_array.value.get(EVENT_VALUE_CHANGED).connect(record("zero"));
  }
  adc().max_current.value.get(EVENT_VALUE_CHANGED).connect(record("max"));

  adc().external_integrators.range.value.set("range_7");
  // 4 (100) to 7 (111): two lines change.
  EXPECT_EQ(writes, (std::vector<std::string>{"line locked", "line locked", "gain locked", "gain locked",
                                              "zero locked", "zero locked", "max locked"}));
  // The lock must cover the writes and no more; once set() returns, the controller has its
  // registers back.
  EXPECT_FALSE(controller.registersLocked());
  EXPECT_EQ(rangeLines(), 7u);
  for (AnalogInIO& channel : adc().channel_) {
    EXPECT_EQ(channel.zero_offset.value_array.index(), 7u);
    EXPECT_DOUBLE_EQ(channel.zero_offset.value_array.value.get(), 7.5);
  }
  // Range 7 has 350 pC, which at 1000 Hz is 350 nA.
  EXPECT_DOUBLE_EQ(adc().max_current.value.get(), 350.0);
}

TEST_F(EV6ADCTest, RangeChangeDuringAFirmwareInstallationLeavesTheLockSet) {
  make();
  ControllerBase& controller = product->ev6_dose_controller;
  // The installation event makes the controller lock its registers, so the range handler finds the
  // lock already taken.
  root.emit(ControllerBase::kFirmwareInstallStarted);
  ASSERT_TRUE(controller.registersLocked());
  adc().external_integrators.range.value.set("range_7");
  EXPECT_EQ(rangeLines(), 7u);
  // The handler may release only a lock it took itself. Clearing this one would open the registers
  // in the middle of the installation; the end event does that instead.
  EXPECT_TRUE(controller.registersLocked());
  root.emit(ControllerBase::kFirmwareInstallEnded);
  EXPECT_FALSE(controller.registersLocked());
}

TEST_F(EV6ADCTest, RangeHandlerThatThrowsReleasesTheLock) {
  make();
  // The maximum current is the last thing the range handler writes, so this subscriber throws
  // while the lock is still held. The exception reaches the caller of set(), and the lock must be
  // released on the way out.
  adc().max_current.value.get(EVENT_VALUE_CHANGED).connect([] { throw std::runtime_error("broken subscriber"); });
  EXPECT_ANY_THROW(adc().external_integrators.range.value.set("range_0"));
  EXPECT_FALSE(product->ev6_dose_controller.registersLocked());
}

TEST_F(EV6ADCTest, FlagsMarkOnlyTheirChannel) {
  make();
  adc().sample_frequency.value.set(1000.0);
  // Draining the empty inbox first settles the averaging count at 1. Done after the push, the
  // change of count would drop the waiting packet.
  adc().processPackets();
  ASSERT_EQ(adc().averaging_count.value.get(), 1u);
  // Bit n of the flag word marks channel_[n], so 2 (binary 10) marks the second channel alone. In
  // nA at 1000 Hz the unit scale is 1, and the pushed values come through unchanged.
  push(2, 1.5f, 2.5f);
  adc().processPackets();
  EXPECT_FLOAT_EQ(adc().channel_[0].value.get(), 1.5f);
  EXPECT_FLOAT_EQ(adc().channel_[1].value.get(), 2.5f);
  EXPECT_FALSE(adc().channel_[0].overrange.value.get());
  EXPECT_TRUE(adc().channel_[1].overrange.value.get());
  // Flags beyond the two channels mean nothing.
  push(0xFFFFFFFCu, 1.0f, 1.0f);
  // 0xFFFFFFFC has bits 0 and 1 clear. The second channel's mark from the previous packet must go
  // as well, since a mark belongs to one published value.
  adc().processPackets();
  EXPECT_FALSE(adc().channel_[0].overrange.value.get());
  EXPECT_FALSE(adc().channel_[1].overrange.value.get());

  // Averaged: the mark rides on the next published mean.
  adc().sample_frequency.value.set(250.0);
  adc().processPackets();
  ASSERT_EQ(adc().averaging_count.value.get(), 4u);
  // The flagged packet is the first of four, and the mark must last until the mean is published:
  // (2 + 4 + 4 + 4) / 4 = 3.5.
  push(1, 2.0f, 2.0f);
  for (int p = 0; p < 3; ++p) push(0, 4.0f, 4.0f);
  adc().processPackets();
  EXPECT_FLOAT_EQ(adc().channel_[0].value.get(), 3.5f);
  EXPECT_TRUE(adc().channel_[0].overrange.value.get());
  EXPECT_FALSE(adc().channel_[1].overrange.value.get());
}

TEST_F(EV6ADCTest, TimeStampsStepPerPacketFromTheFirstRead) {
  make();
  adc().sample_frequency.value.set(1000.0);
  const auto before = static_cast<std::int64_t>(xtime::now_ns());
  // With an empty inbox this first drain just starts the time line from the clock; the readings
  // before and after bracket it.
  adc().processPackets();
  const std::int64_t start = adc().nextTime.load();
  EXPECT_GE(start, before);
  EXPECT_LE(start, static_cast<std::int64_t>(xtime::now_ns()));
  pushMany(7, 1.0f);
  adc().processPackets();
  EXPECT_EQ(adc().nextTime.load(), start + 7 * 1000000);
  // nextTime is the stamp for the packet still to come, so the last of the seven carries start
  // plus six steps.
  EXPECT_EQ(adc().channel_[1].value.timestamp(), static_cast<std::uint64_t>(start + 6 * 1000000));
  adc().integration_frequency.value.set(2000.0);
  // Sampling is raised along with integration so that the averaging count stays 1; a changed count
  // would drop the two packets pushed next.
  adc().sample_frequency.value.set(2000.0);
  pushMany(2, 1.0f);
  adc().processPackets();
  // The time line goes on from where it stood, now in steps of 1e9 / 2000 = 500000 ns, without
  // reading the clock again.
  EXPECT_EQ(adc().nextTime.load(), start + 7 * 1000000 + 2 * 500000);
}

TEST_F(EV6ADCTest, AveragingCountChangeDropsPendingPacketsAndAverages) {
  make();
  adc().processPackets();
  ASSERT_EQ(adc().averaging_count.value.get(), 100u);
  int published = 0;
  adc().channel_[0].value.get(EVENT_VALUE_CHANGED).connect([&published] { ++published; });
  // Sixty packets are too few for a mean of 100, so they stay in the running average and nothing
  // is published.
  pushMany(60, 1.0f);
  adc().processPackets();
  adc().averaging_count.value.set(5);
  pushMany(30, 1.0f);
  // The drain sets 100 again from the frequencies: the waiting packets go too.
  adc().processPackets();
  EXPECT_EQ(published, 0);
  pushMany(100, 3.0f);
  adc().processPackets();
  EXPECT_EQ(published, 1);
  // Exactly 3.0 shows that no earlier packet survived: with the first sixty still in the average,
  // the mean would be (60 * 1 + 40 * 3) / 100 = 1.8.
  EXPECT_FLOAT_EQ(adc().channel_[0].value.get(), 3.0f);
}

TEST_F(EV6ADCTest, UnitsAndTheTransferFunction) {
  make();
  struct Case {
    const char* unit;
    double frequency;
    const char* units;
    double scalar;
    double zero_period;
  } cases[] = {{"adc_unit_nA", 1000, "nA", 1.0, 1.0},
               {"adc_unit_pC", 1000, "pC", 1.0, 1.0},
               {"adc_unit_nA", 1500, "nA", 1.5, 1.0},
               {"adc_unit_pC", 1500, "pC", 1.0, 1.5}};
  for (const Case& c : cases) {
    adc().integration_frequency.value.set(c.frequency);
    adc().adc_unit.value.set(c.unit);
    // A charge in pC times the frequency in kHz is a current in nA, so the scale is 1.5 at 1500
    // Hz. In pC it stays 1 at any frequency.
    EXPECT_FLOAT_EQ(adc().unitScale.load(), static_cast<float>(c.scalar)) << c.unit << " " << c.frequency;
    for (DDC112AnalogInIO& channel : adc().channel_) {
      EXPECT_EQ(channel.units.get(), c.units);
      EXPECT_EQ(channel.lut_units.value.get(), c.units);
      EXPECT_DOUBLE_EQ(channel.scalar.value.get(), c.scalar);
      // The zero is held in nA. For pC it is divided by this value, which is then the frequency in
      // kHz; for nA it stays 1.
      EXPECT_DOUBLE_EQ(channel.zero_offset.sample_period.value.get(), c.zero_period);
      channel.gain.value.set(2.0);
      channel.background_offset.value.set(10.0);
      channel.zero_offset.value.set(3.0);
      const auto f = channel.getTransferFunction();
      // At 1500 Hz with a raw value of 110, nA gives 100 * 2 * 1.5 - 3 = 297, and pC gives 100 * 2
      // - 3 / 1.5 = 198.
      EXPECT_DOUBLE_EQ(f(110.0), (110.0 - 10.0) * 2.0 * c.scalar - 3.0 / c.zero_period) << c.unit << " " << c.frequency;
    }
  }
}

TEST_F(EV6ADCTest, TablesGoToTheFirmwareAndFollowTheUnitRules) {
  make();
  // The initial programming handed both tables out.
  for (unsigned i = 0; i < 2; ++i) {
    EXPECT_TRUE(adc().channel_[i].lookupTableHandedOut()) << i;
    // The channels' records lie 12 bytes apart in shared RAM, each with the physical address of
    // its lookup table, which the firmware reads.
    EXPECT_EQ(sharedWord(EV6ADC::kBlock + 12 * i + EV6ADC::kTableAddress),
              static_cast<std::uint32_t>(adc().channel_[i].lookupTablePhysical()))
        << i;
  }
  // A clear that also wipes the records (as a new firmware may) gets them back.
  product->pruss.packet_inbox.packet_size.value.set(7);
  // Wrong values go in before the clear, here and in the packet size above, so the checks below
  // pass only if the clear makes the board write them again.
  setSharedWord(EV6ADC::kBlock + EV6ADC::kTableAddress, 0);
  setSharedWord(EV6ADC::kBlock + 12 + EV6ADC::kTableAddress, 0);
  product->pruss.clearSharedRAM();
  EXPECT_EQ(product->pruss.packet_inbox.packet_size.value.get(), 3u);
  // The offsets are plain numbers here, 0xE4 + 4 and 0xE4 + 12 + 4, which pins the layout shared
  // with the firmware even if the constants change.
  EXPECT_EQ(sharedWord(0xE4 + 4), static_cast<std::uint32_t>(adc().channel_[0].lookupTablePhysical()));
  EXPECT_EQ(sharedWord(0xE4 + 16), static_cast<std::uint32_t>(adc().channel_[1].lookupTablePhysical()));

  // The stand-in converts through the tables: 30 and 60 nA at 1 kHz on 200 pC.
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(5);
  adc().processPackets();
  simulated->advance(5);
  adc().processPackets();
  EXPECT_NEAR(adc().channel_[0].value.get(), 30.0, 0.01);
  EXPECT_NEAR(adc().channel_[1].value.get(), 60.0, 0.01);

  // In pC only the zero's period follows the frequency: the table must
  // still be rebuilt with it. 3 nA of zero at 1.5 kHz is 2 pC per conversion.
  adc().adc_unit.value.set("adc_unit_pC");
  adc().integration_frequency.value.set(1500.0);
  adc().sample_frequency.value.set(1500.0);
  adc().channel_[0].zero_offset.value.set(3.0);
  adc().processPackets();
  adc().integration_frequency.value.set(1000.0);
  adc().sample_frequency.value.set(1000.0);
  adc().processPackets();
  simulated->advance(5);
  adc().processPackets();
  simulated->advance(5);
  adc().processPackets();
  // At 1000 Hz the 3 nA zero is 3 pC per conversion, giving 27. A table left over from 1500 Hz
  // would take off 2 pC and read 28.
  EXPECT_NEAR(adc().channel_[0].value.get(), 30.0 - 3.0, 0.01);
  EXPECT_NEAR(adc().channel_[1].value.get(), 60.0, 0.01);
}

TEST_F(EV6ADCTest, PeriodicDataRefreshesRawValuesEveryRun) {
  make();
  setSharedWord(EV6ADC::kBlock + EV6ADC::kPeriod, 200000);
  // 524288 is 2^19, half of the code range, written into the second channel's record.
  setSharedWord(EV6ADC::kBlock + 12 + EV6ADC::kCode, 524288);
  int refreshed = 0;
  adc().channel_[1].raw.value.get(EVENT_VALUE_CHANGED).connect([&refreshed] { ++refreshed; });
  adc().processPeriodicData();
  tick();
  adc().processPeriodicData();
  // The code is the same in both runs, yet each run must announce the value, so subscribers see a
  // fresh time stamp even for a steady input.
  EXPECT_EQ(refreshed, 2);
  // 200000 counts come out as 1000 microseconds, 200 counts to the microsecond.
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 1000.0);
  // The product passes through a float, so the expected value, just over 100 pC, is rounded the
  // same way before the exact comparison.
  EXPECT_DOUBLE_EQ(adc().channel_[1].raw.value.get(), static_cast<float>(524288 * 200.0 / 1048575));
  EXPECT_EQ(adc().channel_[1].raw.value.timestamp(), xtime::cached_ns.load());
}

TEST_F(EV6ADCTest, ResetRunsTenKilohertzForASecondAndPausesAcquisition) {
  make();
  // The timer runs at half the integration frequency: 500 for 1000 Hz, and 5000 for the 10 kHz of
  // the reset.
  EXPECT_NEAR(conversionTimer(), 500.0, 0.01);
  adc().external_integrators.reset.value.set(true);
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 10000.0);
  EXPECT_NEAR(conversionTimer(), 5000.0, 0.1);
  // Neither clamped nor copied into the board's own setting.
  EXPECT_DOUBLE_EQ(adc().integration_frequency.value.get(), 1000.0);
  EXPECT_EQ(readyByte(), 0);
  ASSERT_EQ(root.timeouts.size(), 1u);
  EXPECT_EQ(root.timeouts[0].first, 1000u);

  // A second press, here the board's own button, extends the reset and keeps
  // the value from before it.
  adc().reset_button.value.set(true);
  ASSERT_EQ(root.timeouts.size(), 2u);
  // The test's root keeps the timeouts instead of running them. Both are taken out and the list
  // emptied, so they can be run one by one in the order they would expire.
  auto first = std::move(root.timeouts[0].second);
  auto second = std::move(root.timeouts[1].second);
  root.timeouts.clear();
  first();
  // The first press's timeout has been overtaken by the second press and must not end the reset
  // early.
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 10000.0);
  // Marked while the reset is still running; the end of the reset has to discard it, which the
  // last check of this test looks for.
  adc().channel_[0].markOverrange();
  second();
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 1000.0);
  EXPECT_NEAR(conversionTimer(), 500.0, 0.01);
  EXPECT_EQ(readyByte(), 1);

  // A new integration frequency during a reset is the one it puts back.
  adc().external_integrators.reset.value.set(true);
  adc().integration_frequency.value.set(1200.0);
  // The new setting is stored at once but must not reach the converter until the reset is over.
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 10000.0);
  root.runTimeouts();
  EXPECT_DOUBLE_EQ(adc().external_integrators.integration_frequency.value.get(), 1200.0);
  EXPECT_NEAR(conversionTimer(), 600.0, 0.01);

  // The pending mark went with the reset's averages.
  adc().sample_frequency.value.set(1200.0);
  // Sampling now equals integration, so this drain sets the count to 1 and the unflagged packet
  // below is published by itself.
  adc().processPackets();
  push(0, 1.0f, 1.0f);
  adc().processPackets();
  EXPECT_FALSE(adc().channel_[0].overrange.value.get());
}

TEST_F(EV6ADCTest, CalibrationFlagAndZeroMeasurementsChooseTheUnit) {
  make();
  DigitalIO& calibrating = product->calibration.calibrating;
  calibrating.value.set(true);
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  EXPECT_EQ(adc().channel_[0].units.get(), "pC");
  // Ending the calibration selects nA, the unit for normal running.
  calibrating.value.set(false);
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");

  adc().adc_unit.value.set("adc_unit_pC");
  adc().channel_[1].zero_offset.collecting.value.set(true);
  // Zeros are kept in nA, so collecting one switches the board to that unit, whatever was chosen
  // before.
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
  adc().channel_[1].zero_offset.collecting.value.set(false);

  adc().offset_correction.collecting.value.set(true);
  // Collecting the offset correction does not stop at the unit: it raises the product's
  // calibration flag, and the flag selects pC. Ending it takes both back.
  EXPECT_TRUE(calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  adc().offset_correction.collecting.value.set(false);
  EXPECT_FALSE(calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
}

TEST_F(EV6ADCTest, Pages) {
  make();
  // Writes the page into a string, with single quotes passed to write(), so that the checks can
  // search its text.
  auto text_of = [](const HTML& page) {
    std::string text;
    page.write(text, "'");
    return text;
  };
  HTML content("div");
  adc().renderContentHTML(content);
  const std::string body = text_of(content);
  const auto one = body.find("Channel 1</legend>");
  ASSERT_NE(one, std::string::npos);
  EXPECT_GT(body.find("Channel 2</legend>"), one);

  HTML plot("div");
  adc().renderPlotArea(plot);
  const std::string area = text_of(plot);
  for (const char* part : {"series-configuration", "Integration Frequency", "Sampling", "x-compact"})
    EXPECT_NE(area.find(part), std::string::npos) << part;
  EXPECT_NE(area.find("width: 100%"), std::string::npos);

  HTML value("div");
  adc().renderValueHTML(value);
  EXPECT_NE(text_of(value).find("bp5-inline bp5-large"), std::string::npos);
}

// The drain against the stand-in while another thread changes what it reads.
TEST_F(EV6ADCTest, DrainRacesNoSetting) {
  make();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // Stops when the drain loop is done or after 300 rounds, whichever comes first.
    for (int i = 0; !done.load() && i < 300; ++i) {
      adc().adc_unit.value.set(i % 2 ? "adc_unit_pC" : "adc_unit_nA");
      // Integration runs from 500 to 1700 Hz and sampling from 5 to 7 Hz, so no value meets a
      // limit and both settings really change.
      adc().integration_frequency.value.set(500.0 + (i % 7) * 200.0);
      adc().sample_frequency.value.set(5.0 + i % 3);
      adc().external_integrators.range.value.set(i % 3 ? "range_1" : "range_7");
      adc().channel_[i % 2].gain.value.set(1.0 + 0.01 * (i % 5));
      // The drain also writes this count, from the frequencies, so here both threads write the
      // same value.
      adc().averaging_count.value.set(1 + i % 4);
    }
  });
  for (int i = 0; i < 150; ++i) {
    simulated->advance(1);
    adc().processPackets();
    adc().processPeriodicData();
  }
  done = true;
  // The thread uses this function's locals by reference and must have ended before they go.
  changer.join();
  // What was published depends on how the threads interleaved, so no exact value can be expected;
  // this shows that the drain started its time line.
  EXPECT_GT(adc().nextTime.load(), 0);
}

}  // namespace
