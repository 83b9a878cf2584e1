/*
 * Runs the ADC code against a simulated board and checks charges, currents, time stamps, shared
 * RAM words and rendered HTML. Each test builds the board with make(), sets fields on the ADC, and
 * calls pollPackets() so that a changed converter configuration is taken up before results are
 * judged. Packets then arrive in one of two ways: handed straight to processPacket() for exact
 * arithmetic, or produced by advancing the simulation and drained by the next pollPackets(). The
 * tests lean on the board's starting values, such as 2000 Hz integration and range index 7 with
 * 350 pC full scale, so a changed default shifts many expected numbers.
 */
#include "devices/ZEK6ADC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "devices/TimerModule.h"
#include "products/ZEK6.h"
#include "pru/PRUICSS.h"
#include "sim/DmTimer.h"
#include "sim/PruSubsystem.h"
#include "sim/Zek6Firmware.h"
#include "Zek6Board.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/FactoryMappings.h"

namespace {

using test::Zek6Board;
using test::block_word;

// With the starting range, K is 350 / 65536 pC per code, so code 32768 gives 175 pC. The current
// follows from the integration frequency: 175 pC x 2000 Hz x 0.001 = 350 nA.
TEST_F(Zek6Board, ACodeBecomesChargeAndCurrent) {
  make();
  // Equal to the integration frequency, so each processPacket() call completes an average and
  // updates the channel values at once.
  adc().sample_frequency.value.set(2000.0);  // one packet per average
  adc().pollPackets();                        // takes the array's configuration
  EXPECT_FLOAT_EQ(adc().rawGain.load(), 350.0f / 65536.0f);
  auto words = packet(32768);
  adc().processPacket(words.data());
  EXPECT_FLOAT_EQ(adc().lastValues[0], 175.0f);
  EXPECT_FLOAT_EQ(adc().lastValues[255], 175.0f);
  EXPECT_FLOAT_EQ(adc().channels[0].value.get(), 350.0f) << "nA at 2000 Hz";
  EXPECT_EQ(adc().channels[0].units.get(), "nA");
  // The unit is applied when an average is published, so the same words must be processed again
  // before the channel shows 175 pC unscaled.
  adc().adc_unit.value.set("adc_unit_pC");
  adc().processPacket(words.data());
  EXPECT_FLOAT_EQ(adc().channels[200].value.get(), 175.0f);
  EXPECT_EQ(adc().channels[200].units.get(), "pC");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(adc().statusWords[i], 256u + i);

  // Format and range take effect only at the next poll, which recomputes K as 12 / 2^20 and clears
  // the stale flag. That K is exactly representable as a float, so the double copies in the
  // channels can be compared without a wider tolerance.
  adc().integrators.format.value.set("format_20");
  adc().integrators.range.value.set("range_0");
  adc().pollPackets();
  EXPECT_FLOAT_EQ(adc().rawGain.load(), 12.0f * 0x1p-20f);
  for (const AnalogInIO& channel : adc().channels) ASSERT_DOUBLE_EQ(channel.raw_gain.value.get(), 12.0 * 0x1p-20);
  EXPECT_FLOAT_EQ(adc().codeScaleOf(77), 12.0f * 0x1p-20f);
  EXPECT_FALSE(adc().integrators.configuration_stale.value.get());
}

TEST_F(Zek6Board, CoefficientsAndZeroCharges) {
  make();
  adc().pollPackets();
  const float k = 350.0f / 65536.0f;
  adc().channels[9].zero_offset.value.set(10.0);  // pA
  // 10 pA flowing for one 0.5 ms integration is 0.005 pC.
  EXPECT_FLOAT_EQ(adc().zeroChargeOf(9), 0.005f);
  EXPECT_FLOAT_EQ(adc().offsetChargeOf(9), 0.005f);
  // A is subtracted before B multiplies, so the stored offset charge is z + A x B: 0.005 + 2 x 3 =
  // 6.005 pC. The neighbours 8 and 10 are checked to show that coefficients stay with their own
  // channel.
  adc().setCoefficientA(9, 2.0f);
  adc().setCoefficientB(9, 3.0f);
  EXPECT_FLOAT_EQ(adc().codeScaleOf(9), 3.0f * k);
  EXPECT_FLOAT_EQ(adc().offsetChargeOf(9), 0.005f + 6.0f);
  EXPECT_FLOAT_EQ(adc().codeScaleOf(8), k);
  EXPECT_FLOAT_EQ(adc().offsetChargeOf(10), 0.0f);

  // A = 2, B = 3, z = 0.005 pC: 3 x (K x code - 2) - 0.005.
  adc().sample_frequency.value.set(2000.0);
  adc().pollPackets();
  auto words = packet(32768);
  adc().processPacket(words.data());
  EXPECT_FLOAT_EQ(adc().lastValues[9], 3.0f * 175.0f - 6.005f);
  EXPECT_FLOAT_EQ(adc().lastValues[8], 175.0f);

  // f halves: the zero charge doubles; a new K rescales every channel.
  adc().integrators.integration_frequency.value.set(1000.0);
  // 10 pA over 1 ms is 0.01 pC. Only the zero charge depends on the integration time; the A x B
  // part stays at 6 pC.
  EXPECT_FLOAT_EQ(adc().zeroChargeOf(9), 0.01f);
  EXPECT_FLOAT_EQ(adc().offsetChargeOf(9), 6.01f);
  // The product's calibration writes B from its gain of the new range: in
  // the factory mapping its channel node 9 is board channel 9, which keeps
  // B = 3 there.
  {
    IndexedIO<double>& gain = product->zek6_calibration.channel_coefficients[9].gain;
    // The gains are copied out, changed and set back as a whole. Entry 3 belongs to range_3,
    // selected just below; without it the range change would not leave B at 3.
    std::vector<double> gains = gain.value_array.value.get();
    gains[3] = 3.0;
    gain.value_array.value.set(gains);
  }
  adc().integrators.range.value.set("range_3");
  adc().pollPackets();
  EXPECT_FLOAT_EQ(adc().codeScaleOf(9), 3.0f * 150.0f / 65536.0f);
  EXPECT_FLOAT_EQ(adc().codeScaleOf(200), 150.0f / 65536.0f);
  adc().setCoefficientA(300, 1.0f);  // no such channel: nothing
}

TEST_F(Zek6Board, FrequenciesBoundEachOtherAndSetTheAveraging) {
  make();
  // The count is the integration frequency over the sample frequency, 2000 / 1000 = 2, and the
  // step is one integration in nanoseconds, 1e9 / 2000 = 500000.
  EXPECT_EQ(adc().averaging_count.value.get(), 2u) << "1000 Hz samples of 2000 Hz integrations";
  EXPECT_EQ(adc().sampleStep.load(), 500000u);
  // Cleared first, so that finding it set again proves the frequency change asked for the restart.
  adc().restartAveraging.store(false);
  adc().sample_frequency.value.set(5000.0);
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 2000.0);
  EXPECT_EQ(adc().averaging_count.value.get(), 1u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0005);
  EXPECT_TRUE(adc().restartAveraging.load());

  struct Case {
    double set, stored;
  } cases[] = {{0.5, 1.0}, {7000.0, 6000.0}, {3000.0, 3000.0}, {333.3, 333.3}};
  // Requests are held between 1 and 6000 Hz, while a fraction such as 333.3 is kept. The step
  // drops its fraction: 1e9 / 333.3 becomes 3000300 ns. The order of the cases matters, since the
  // checks after the loop use the 333.3 Hz left by the last one.
  for (const Case& c : cases) {
    adc().integrators.integration_frequency.value.set(c.set);
    EXPECT_DOUBLE_EQ(adc().integrationFrequency(), c.stored) << c.set;
    EXPECT_EQ(adc().sampleStep.load(), static_cast<std::uint64_t>(1e9 / c.stored)) << c.set;
    EXPECT_LE(adc().sample_frequency.value.get(), c.stored) << c.set;
  }
  adc().sample_frequency.value.set(5000.0);
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 333.0) << "whole hertz below the integration frequency";
  EXPECT_EQ(adc().averaging_count.value.get(), 1u);
  // The unit scale follows f: nA = pC x f x 0.001.
  EXPECT_FLOAT_EQ(adc().unitScale.load(), static_cast<float>(333.3 * 0.001));
}

// A measurement started while packets wait in the inbox (a late drain) asks a
// channel for the earliest stamp of an average made only of integrations
// from then on: the clock's reading, the packets waiting and the average's
// length later, the same whether the drain has run yet or not.
TEST_F(Zek6Board, TheNextSampleTimeCountsThePacketsStillWaiting) {
  make();
  adc().sample_frequency.value.set(1000.0);  // two packets per average
  adc().pollPackets();
  // sampleTime is the stamp the next processed packet will get, so with an empty inbox the next
  // whole average is two steps away.
  const std::uint64_t first = adc().sampleTime.load();
  const PRUPacketInbox& inbox = adc().board.pruss.packet_inbox;
  const AnalogInIO& channel = adc().channels[7];
  EXPECT_EQ(inbox.pendingPackets(), 0u);
  EXPECT_EQ(channel.nextSampleTime(), first + 2 * 500000ull);
  simulated->advance(5);  // 10 integrations at 2000 Hz, not yet drained
  EXPECT_EQ(inbox.pendingPackets(), 10u);
  const std::uint64_t start = channel.nextSampleTime();
  // Ten waiting packets plus the two of a fresh average make 12 steps. Draining moves the ten from
  // the pending count into sampleTime, so the sum does not change.
  EXPECT_EQ(start, first + 12 * 500000ull);
  adc().pollPackets();
  EXPECT_EQ(inbox.pendingPackets(), 0u);
  EXPECT_EQ(channel.nextSampleTime(), start);
  EXPECT_LT(adc().channels[7].value.timestamp(), start) << "every drained average was converted before";
  // The average of the next two packets holds the integration that was in
  // progress at the start; the one after it is the first to count.
  simulated->advance(1);
  // These two packets carry steps 10 and 11, and an average takes the stamp of its last packet, so
  // it lands one step before start. The next pair ends at step 13, which is start plus one step.
  adc().pollPackets();
  EXPECT_LT(adc().channels[7].value.timestamp(), start);
  simulated->advance(1);
  adc().pollPackets();
  EXPECT_EQ(adc().channels[7].value.timestamp(), start + 500000ull);
}

TEST_F(Zek6Board, PacketsFromTheFirmwareAreStampedByTheIntegrationClock) {
  make();
  adc().sample_frequency.value.set(1000.0);  // two packets per average
  int subscriber_calls = 0;
  // Averaging must not raise the per-channel change event. Listeners get a single EVENT_AVERAGED
  // for each average instead, and the values themselves can be read from the history.
  adc().channels[0].value.get(EVENT_VALUE_CHANGED).connect([&] { ++subscriber_calls; });
  int averages = 0;
  adc().get(ZEK6ADC::EVENT_AVERAGED).connect([&] { ++averages; });
  adc().channels[0].value.history().addReader(64);
  adc().pollPackets();  // loads the configuration, drops what waited
  const std::uint64_t first = adc().sampleTime.load();
  // The stamps are in nanoseconds, and 1e18 of them is over 31 years, so a clock counting from
  // start-up could not pass.
  EXPECT_GT(first, 1000000000000000000ull) << "the wall clock";
  // Compared as a difference, so the result does not depend on what was counted before the ten
  // packets.
  const unsigned before = adc().running_dose_samples_count.value.get();

  simulated->advance(5);  // 10 integrations at 2000 Hz
  adc().pollPackets();
  EXPECT_EQ(adc().running_dose_samples_count.value.get(), before + 10);
  EXPECT_EQ(averages, 5);
  EXPECT_EQ(subscriber_calls, 0);
  EXPECT_EQ(adc().sampleTime.load(), first + 10 * 500000ull);
  EXPECT_EQ(adc().channels[0].value.timestamp(), first + 9 * 500000ull) << "the last average's second packet";
  std::vector<FieldHistory<float>::Sample> samples;
  adc().channels[0].value.history().copy(0, adc().channels[0].value.history().writeCount(), samples);
  ASSERT_EQ(samples.size(), 5u);
  for (std::size_t i = 1; i < samples.size(); ++i) EXPECT_EQ(samples[i].time - samples[i - 1].time, 1000000u);
  // 100 nA on X and 20 nA on Y, through the default channel map.
  const std::int32_t x_input = adc().pin_mapping_mode.mapIndex(0);
  // Channel 0 belongs to the X plane, so its mapped input must lie in the lower 128.
  EXPECT_LT(x_input, 128);
  EXPECT_NEAR(adc().channels[0].value.get(), 100.0, 0.02);
  EXPECT_NEAR(adc().channels[200].value.get(), 20.0, 0.02);
  // averageValues stays in charge whatever unit the channel shows: 100 nA / 2000 Hz = 50 pC.
  EXPECT_NEAR(adc().averageValues[0], 50.0, 0.01) << "pC per integration";
}

// Channels 0 to 127 form the X plane and 128 to 255 the Y plane, each labelled from 1, so index 40
// reads "Channel X 41". Each zero offset holds eight values, one per range.
TEST_F(Zek6Board, ChannelsAreLabelledAndTheirZerosKeepRanges) {
  make();
  EXPECT_EQ(adc().channels[128].getLabel(), "Channel Y 1");
  EXPECT_EQ(adc().channels[127].getLabel(), "Channel X 128");
  EXPECT_EQ(std::string(adc().channels[0].getName()), "channel_1");
  const AnalogInIO& channel = adc().channels[40];
  EXPECT_EQ(channel.format.get(), "+.3f");
  EXPECT_EQ(channel.raw.units.get(), "pC");
  EXPECT_EQ(channel.raw.getLabel(), "Raw Charge");
  EXPECT_TRUE(channel.readonly.get());
  EXPECT_FALSE(channel.lut_enabled.value.get());
  EXPECT_EQ(channel.zero_offset.units.get(), "pA");
  EXPECT_EQ(channel.zero_offset.value_array.value_array.value.get().size(), 8u);
  EXPECT_EQ(channel.zero_offset.getLabel(), "Channel X 41");
  EXPECT_TRUE(channel.zero_offset.sequence.start_button.hidden.get());
  EXPECT_TRUE(channel.zero_offset.clear_button.hidden.get());
  EXPECT_EQ(channel.integrator.units.get(), "C");
  EXPECT_EQ(adc().integrators.getLabel(), "DDC232");
  EXPECT_EQ(adc().board.adc_routine_period.value.get(), 2u);
}

TEST_F(Zek6Board, CalibratingSwitchesToPicocoulombs) {
  make();
  adc().offset_correction_a.collecting.value.set(true);
  EXPECT_TRUE(adc().calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_pC");
  EXPECT_EQ(adc().channels[3].units.get(), "pC");
  adc().offset_correction_b.collecting.value.set(true);
  // A stops while B is still collecting, so calibration must go on; only when both have stopped
  // does the unit return to nA.
  adc().offset_correction_a.collecting.value.set(false);
  EXPECT_TRUE(adc().calibrating.value.get());
  adc().offset_correction_b.collecting.value.set(false);
  EXPECT_FALSE(adc().calibrating.value.get());
  EXPECT_EQ(adc().adc_unit.value.get(), "adc_unit_nA");
  EXPECT_EQ(adc().channels[3].units.get(), "nA");
}

TEST_F(Zek6Board, PlaneSumsAndMaxima) {
  make();
  adc().sample_frequency.value.set(2000.0);
  adc().pollPackets();
  // All X channels stay at a negative code, which would give a negative maximum if the search did
  // not start from 0.
  auto words = packet(-1000);
  for (std::size_t i = 128; i < 256; ++i) words[i] = 65536;  // 350 pC
  words[130] = 131072;
  adc().processPacket(words.data());
  // The second identical packet separates what accumulates from what does not: the sums and
  // running totals double, while the maxima stay at 700 pC.
  adc().processPacket(words.data());
  EXPECT_EQ(adc().maxX, 0.0f) << "never below 0";
  EXPECT_FLOAT_EQ(adc().maxY, 700.0f);
  EXPECT_FLOAT_EQ(adc().averageMaxY, 700.0f);
  const float x_per_packet = 128 * (-1000.0f * 350.0f / 65536.0f);
  // The plane sum is kept in four partial sums, so only their total has a meaning to compare. For
  // Y, two packets give 2 x (127 x 350 + 700) = 90300 pC.
  ZEK6ADC::Lanes x = adc().sumX;
  EXPECT_NEAR(x[0] + x[1] + x[2] + x[3], 2 * x_per_packet, 0.01);
  ZEK6ADC::Lanes y = adc().sumY;
  EXPECT_NEAR(y[0] + y[1] + y[2] + y[3], 2 * (127 * 350.0f + 700.0f), 0.1);
  EXPECT_FLOAT_EQ(adc().runningTotals[130], 1400.0f);
}

// If a mapping named one input twice, two channels would show the same signal and another input
// would be lost.
TEST_F(Zek6Board, TheFactoryMappingsArePermutations) {
  make();
  test::expect_factory_mappings_are_permutations(adc().pin_mapping_mode, ZEK6ADC::kChannels);
}

TEST_F(Zek6Board, TheBlockAfterASharedRAMClearAndAMapChange) {
  make();
  std::uint8_t* at = block();
  // A marker value, so that reading 0 afterwards shows the clear really reached the block. The
  // timer words and the channel map must be written again after the clear, or they would read 0 as
  // well.
  block_word<std::uint32_t>(at, 12).store(0x12345678);
  product->pruss.clearSharedRAM();
  EXPECT_EQ(block_word<std::uint32_t>(at, 4).load(), product->timer_5.controlValue());
  EXPECT_EQ(block_word<std::uint32_t>(at, 8).load(), product->timer_5.loadValue());
  EXPECT_EQ(block_word<std::uint32_t>(at, 12).load(), 0u);
  EXPECT_EQ(at[16], 0xFF);
  EXPECT_EQ(at[17], 0xFF);
  // The map has one entry every 4 bytes from offset 3192, with the input number in the first 16
  // bits. The indices cover both ends and both sides of the boundary between the planes at 127 and
  // 128.
  for (std::uint32_t i : {0u, 1u, 127u, 128u, 255u})
    EXPECT_EQ(block_word<std::uint16_t>(at, 3192 + 4 * i).load(), adc().pin_mapping_mode.mapIndex(i)) << i;
  EXPECT_EQ(block_word<std::uint16_t>(at, 3192).load(), 56u) << "table D's first entry less one";

  // A new mapping reaches the block as soon as it is set, with no poll in between.
  adc().pin_mapping_mode.value.set("ut_mapping");
  EXPECT_EQ(block_word<std::uint16_t>(at, 3192).load(), 51u);
  EXPECT_EQ(block_word<std::uint16_t>(at, 3192 + 4 * 255).load(), 188u);

  // A stale configuration writes its word (the stand-in is not ticked here).
  block_word<std::uint32_t>(at, 16).store(0xAAAAAAAA);
  // The marker stored above must be replaced in all 32 bits. Compared with the 0x0E80 loaded when
  // test mode is off, only the lowest bit differs.
  adc().integrators.test_mode.value.set(true);
  adc().pollPackets();
  EXPECT_EQ(block_word<std::uint32_t>(at, 16).load(), 0x0E81u);
  EXPECT_EQ(adc().channels[0].zero_offset.value_array.index(), 7u);

  // Without mapped shared RAM the configuration is consumed all the same.
  adc().integrators.range.value.set("range_2");
  // The pointer is kept so it can be put back after the poll. The gain and the selected zero
  // offsets still move to range_2; only the write to the block is skipped.
  std::uint8_t* shared = product->pruss.shared_ram.exchange(nullptr);
  adc().pollPackets();
  product->pruss.shared_ram.store(shared);
  EXPECT_FALSE(adc().integrators.configuration_stale.value.get());
  EXPECT_EQ(block_word<std::uint32_t>(at, 16).load(), 0x0E81u) << "nothing written";
  EXPECT_EQ(adc().channels[255].zero_offset.value_array.index(), 2u);
  EXPECT_FLOAT_EQ(adc().rawGain.load(), 100.0f / 65536.0f);
}

TEST_F(Zek6Board, ConverterReadbacksAreChecked) {
  make();
  adc().pollPackets();
  simulated->advance(1);  // the stand-in loads 0x0E80
  {
    test::CapturedOutput out;
    adc().checkIntegrators();
    EXPECT_TRUE(out.messages().empty()) << out.text();
  }
  EXPECT_DOUBLE_EQ(adc().integration_period.value.get(), 500.0) << "100000 cycles of 5 ns, in us";
  firmware().setRangeFault(4, 3);
  // Asks for the configuration to be sent again even though no setting changed. The order is
  // needed: the poll writes the word, the simulated firmware then loads it, and only after that is
  // there a new readback for checkIntegrators() to judge.
  adc().integrators.updateConfiguration();
  adc().pollPackets();
  simulated->advance(1);
  {
    test::CapturedOutput out;
    adc().checkIntegrators();
    adc().checkIntegrators();  // the same sequence again: nothing
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Wrong range, current: 7 readback: 3"});
  }
  // Lifts the range fault, so that the format message is the only one expected below.
  firmware().setRangeFault(4, -1);
  firmware().setFormatFault(0, true);
  adc().integrators.updateConfiguration();
  adc().pollPackets();
  simulated->advance(1);
  test::CapturedOutput out;
  adc().checkIntegrators();
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Wrong format"});
}

TEST_F(Zek6Board, StartPulsesTheResetAndClocksTheTimers) {
  make();
  ASSERT_GE(reset_commands.size(), 2u);
  // The last two commands form the pulse, low and then high; earlier ones are left unchecked.
  EXPECT_EQ(reset_commands[reset_commands.size() - 2], false);
  EXPECT_EQ(reset_commands.back(), true);
  EXPECT_TRUE(product->resetLine().output_enable.value.get());
  auto* timer4 = simulated->memory().model<sim::DmTimer>("dmtimer4");
  auto* timer5 = simulated->memory().model<sim::DmTimer>("dmtimer5");
  ASSERT_NE(timer4, nullptr);
  ASSERT_NE(timer5, nullptr);
  // 10 MHz lies above the toggling range: the timer's own setting tells.
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 10e6);
  // Two integrations fill one period of the timer output, so it runs at half the integration
  // frequency: 1000 Hz for 2000, 1500 Hz for 3000.
  EXPECT_NEAR(timer5->outputFrequency(), 1000.0, 0.01);
  adc().integrators.integration_frequency.value.set(3000.0);
  EXPECT_NEAR(timer5->outputFrequency(), 1500.0, 0.01);
  // The block carries a copy of the timer's load value, which has to follow each retuning.
  EXPECT_EQ(block_word<std::uint32_t>(block(), 8).load(), product->timer_5.loadValue());
  adc().integrators.clock_frequency.value.set(4e6);
  EXPECT_NEAR(timer4->outputFrequency(), 4e6, 4e6 * 0.01);
}

TEST_F(Zek6Board, Renderings) {
  make();
  HTML map;
  adc().renderChannelMap(map);
  const HTML& column = map.child(0);
  EXPECT_EQ(test::attr(column, "class"), "column gaps scroll");
  EXPECT_EQ(test::attr(column, "style"), "max-height: 16rem; gap: 2px;");
  // 256 channels in 64 rows of 4, counted down the columns: row r, column c shows number r + 64c +
  // 1. Row 1 therefore reads 2, 66, 130 and 194, and its last cell points at channel index 193.
  ASSERT_EQ(column.childCount(), 64u);
  const HTML& row = column.child(1);
  EXPECT_EQ(test::attr(row, "style"), "gap: 2px;");
  ASSERT_EQ(row.childCount(), 4u);
  const char* numbers[] = {"2", "66", "130", "194"};
  for (std::size_t c = 0; c < 4; ++c) {
    const HTML& cell = row.child(c);
    ASSERT_EQ(cell.childCount(), 2u);
    EXPECT_EQ(cell.child(0).text(), numbers[c]);
    EXPECT_EQ(test::attr(cell.child(1), "small"), "true");
  }
  EXPECT_EQ(test::attr(row.child(3).child(1), "path"), adc().channels[193].getPath());
  const std::string written = test::written(map);
  EXPECT_NE(written.find("Channel Map File"), std::string::npos);
  EXPECT_NE(written.find("Select Map"), std::string::npos);

  HTML plot;
  adc().renderPlot(plot);
  EXPECT_EQ(plot.tag(), "figure");
  EXPECT_EQ(test::attr(plot, "visualization-mode"), "bars");
  EXPECT_EQ(test::attr(plot, "right-axis-label-text"), "Current Input");
  EXPECT_EQ(test::attr(plot, "bottom-axis-label-text"), "Channel Number");
  EXPECT_EQ(test::attr(plot, "left-axis-visible"), "false");

  HTML series;
  adc().renderSeriesConfiguration(series);
  const std::string text = test::written(series);
  for (const char* part : {"256 Input", "Integration", "Sampling", "series-configuration"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(test::all(series, "details").size(), 1u);

  HTML content;
  adc().renderContentHTML(content);
  int channel_legends = 0;
  // The counter is also the number expected next, so it advances only on a matching legend.
  // Reaching 256 proves that all channels appear in order, while other legends are passed over.
  for (const HTML* legend : test::all(content, "legend"))
    channel_legends += legend->text() == "Channel " + std::to_string(channel_legends + 1);
  EXPECT_EQ(channel_legends, 256);
}

}  // namespace
