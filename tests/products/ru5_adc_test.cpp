/*
 * Checks an ADC on a simulated board, from raw packets to scaled channel values, timestamps and
 * acquisition rows. Clock selection sets the conversion frequency, which together with the sample
 * frequency decides how many conversions are averaged into one value; packets pushed with feed()
 * or produced by the simulation then run through that averaging. A slower path reads raw voltages
 * and the conversion period from a shared memory block, with a pause between reads that holds
 * across ADC objects. Tests that read the block therefore sleep past the pause first, and tests
 * that feed packets fix the averaging before they feed.
 */
#include "devices/RU5ADC.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "Ru5Board.h"
#include "core/ButtonIO.h"
#include "core/NodeFactory.h"
#include "support/HtmlElements.h"
#include "support/StopAndDestroy.h"

namespace {

using test::Ru5Board;
using test::ru5_word;

// Emitted on the root node, not on the ADC. The number has to be the one the ADC reacts to, or the
// partial mean in the shared RAM test would survive and publish a value too early.
constexpr Events kRu5FirmwareUpdateEnded = static_cast<Events>(52);

// Turns the out-parameter of collect_paths into a return value, so a check can pass the result
// straight to ru5_has.
std::vector<std::string> ru5_paths(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

// Compares whole paths, so a longer path that merely starts with the wanted one does not count as
// found.
bool ru5_has(const std::vector<std::string>& paths, const std::string& path) {
  for (const std::string& p : paths)
    if (p == path) return true;
  return false;
}

// Sleeps past the process-wide pause between two reads of the data block.
void ru5_pass_slow_pause() { xtime::sleep_ms(RU5ADC::kSlowPollMs + 2); }

TEST_F(Ru5Board, TheProductItsClockAndItsADC) {
  make();
  EXPECT_TRUE(NodeFactory::has("ru5"));
  EXPECT_TRUE(NodeFactory::has("RU5"));
  EXPECT_EQ(product->label.get(), "RU5");
  EXPECT_EQ(product->detail.get(), "Industrial Magnetometer");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ru5_pru0");

  SI5351& clock = product->conversion_clock;
  EXPECT_EQ(clock.getPath(), "/ru5/i2c2/conversion_clock");
  EXPECT_EQ(clock.label.get(), "Conversion Clock");
  EXPECT_EQ(clock.detail.get(), "The clock used to drive the ADC.");
  // The clock's value is the name of the selected option, hence text; the ADC holds the same
  // frequency as a number.
  EXPECT_EQ(clock.clock.value.get(), "150000");

  EXPECT_EQ(adc().getPath(), "/ru5/adc");
  EXPECT_EQ(adc().label.get(), "ADC");
  EXPECT_EQ(adc().icon.get(), "memory");
  EXPECT_TRUE(adc().hidden.get());
  EXPECT_EQ(adc().detail.get(), "Analog to digital converter used to measure input voltages.");
  // Equal addresses show that the named channel and the array element are one object, so the loops
  // over channel_ in these tests also cover channel_1 and channel_2.
  EXPECT_EQ(&adc().channel_1, &adc().channel_[0]);
  EXPECT_EQ(&adc().channel_2, &adc().channel_[1]);
  for (std::size_t i = 0; i < 2; ++i) {
    const AnalogInIO& channel = adc().channel_[i];
    EXPECT_EQ(channel.getName(), "channel_" + std::to_string(i + 1));
    // The probe's units: gauss and degrees Celsius.
    EXPECT_EQ(channel.units.get(), i == 0 ? "G" : "\u00b0C");
    EXPECT_TRUE(channel.fixed_point_enabled.value.get());
    EXPECT_FALSE(channel.overrange.hidden.get());
    EXPECT_TRUE(channel.readonly.get());
  }
  EXPECT_EQ(adc().conversion_frequency.store.get(), "config");
  EXPECT_EQ(adc().conversion_frequency.permissions.get(), "protected");
  EXPECT_EQ(adc().sample_frequency.permissions.get(), "protected");
  EXPECT_EQ(adc().conversion_period.units.get(), "us");
  EXPECT_TRUE(adc().conversion_period.hidden.get());
  EXPECT_TRUE(adc().sample_period.readonly.get());
  EXPECT_EQ(adc().offset_correction.measurement_duration.store.get(), "config");
  EXPECT_EQ(adc().data_acquisition.config.row_capacity.value.get(), 1000000u);
  // The column list is checked between collect() and cancel(), so no acquisition is left running
  // when the test ends.
  adc().data_acquisition.collect();
  const auto columns = adc().data_acquisition.visibleChannels();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0], &adc().channel_1);
  EXPECT_EQ(columns[1], &adc().channel_2);
  adc().data_acquisition.cancel();

  EXPECT_EQ(product->dac.channel_1.label.get(), "Monitor Out");
  EXPECT_EQ(product->dac.getPath(), "/ru5/dac");
}

TEST_F(Ru5Board, TheConfigurationWinsOverTheProductsEdits) {
  make(VTree()
           .set("label", "Mine")
           .set("pruss/pru0/install/value", "other")
           .set("i2c2/conversion_clock/clock/value", "50000"));
  EXPECT_EQ(product->label.get(), "Mine");
  // The configuration gives no detail text, so the product's own stays: an override replaces
  // single settings, not the whole set.
  EXPECT_EQ(product->detail.get(), "Industrial Magnetometer");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "other");
  EXPECT_EQ(product->conversion_clock.clock.value.get(), "50000");
  // The configured clock must also reach the ADC during make(), without any later change of the
  // option.
  EXPECT_DOUBLE_EQ(adc().conversion_frequency.value.get(), 50000.0);
}

TEST_F(Ru5Board, StartLabelsTheZerosAndTheConversionFrequencyFollowsTheClock) {
  make();
  EXPECT_EQ(adc().channel_1.zero_offset.label.get(), "Probe Field");
  EXPECT_EQ(adc().channel_1.zero_offset.units.get(), "G");
  EXPECT_FALSE(adc().channel_1.zero_offset.hidden.get());
  EXPECT_TRUE(adc().channel_2.zero_offset.hidden.get());
  EXPECT_EQ(inbox().packet_size.value.get(), 3);

  // The clock's "150000" at start: 15 conversions per value.
  EXPECT_DOUBLE_EQ(adc().conversion_frequency.value.get(), 150000.0);
  EXPECT_EQ(adc().samplesPerValue(), 15u);
  // One second over 150000 is 6666.67 ns, and the fraction is cut off, not rounded.
  EXPECT_EQ(adc().conversionPeriodNs(), 6666u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0001);
  for (const AnalogInIO& channel : adc().channel_) EXPECT_DOUBLE_EQ(channel.sample_period.value.get(), 0.0001);
  EXPECT_FLOAT_EQ(adc().data_acquisition.sample_period.value.get(), 0.0001f);

  product->conversion_clock.clock.value.set("25000");
  EXPECT_DOUBLE_EQ(adc().conversion_frequency.value.get(), 25000.0);
  // 25000 / 10000 is 2.5 conversions per value, which is cut to 2. The real sample period is then
  // 2 / 25000 = 0.00008 s, shorter than the 0.0001 s the sample frequency alone would suggest.
  EXPECT_EQ(adc().samplesPerValue(), 2u);
  EXPECT_EQ(adc().conversionPeriodNs(), 40000u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.00008);
  for (const AnalogInIO& channel : adc().channel_) EXPECT_DOUBLE_EQ(channel.sample_period.value.get(), 0.00008);
  EXPECT_FLOAT_EQ(adc().data_acquisition.sample_period.value.get(), 0.00008f);

  // Below the sample frequency the sample frequency comes down with it.
  product->conversion_clock.clock.value.set("5000");
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 5000.0);
  EXPECT_EQ(adc().samplesPerValue(), 1u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0002);
}

TEST_F(Ru5Board, FrequenciesGiveTheAveragingAndThePeriods) {
  make();
  struct Case {
    double conversion, sample;
    // What the sample frequency reads back after the write; it differs from the requested one
    // where the conversion frequency caps it. In the row 100000 / 30000 it stays 30000 although
    // 3.33 is cut to 3 conversions, so the period becomes 0.00003 s. A conversion frequency of
    // zero or less gives zero periods and one conversion per value, while a sample frequency of
    // zero or less is kept and also means one conversion per value.
    double sample_after;
    std::uint32_t per_value;
    double sample_period;
    std::uint64_t period_ns;
  };
  const Case cases[] = {
      {100000, 10000, 10000, 10, 0.0001, 10000},
      {150000, 10000, 10000, 15, 0.0001, 6666},
      {100000, 200000, 100000, 1, 0.00001, 10000},
      {100000, 30000, 30000, 3, 0.00003, 10000},
      {0, 10000, 0, 1, 0.0, 0},
      {-5, 10000, -5, 1, 0.0, 0},
      {100000, 0, 0, 1, 0.00001, 10000},
      {100000, -1, -1, 1, 0.00001, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.conversion) + " / " + std::to_string(c.sample));
    adc().sample_frequency.value.set(1.0);  // below every conversion frequency of the table
    adc().conversion_frequency.value.set(c.conversion);
    // Written after the conversion frequency, so the cap has to act on this write as well: 200000
    // over 100000 comes back as 100000, and 10000 over 0 as 0.
    adc().sample_frequency.value.set(c.sample);
    EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), c.sample_after);
    EXPECT_EQ(adc().samplesPerValue(), c.per_value);
    EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), c.sample_period);
    EXPECT_EQ(adc().conversionPeriodNs(), c.period_ns);
  }
}

TEST_F(Ru5Board, SelectedConversionFrequencies) {
  // Declared before the product is made because the clock's option list refers to it until the
  // product is destroyed at the end of the test.
  ButtonIO unlisted(test::named("7000"));
  // The callback dereferences product, so it can only run once the product exists.
  make(VTree(), [&] { product->conversion_clock.clock.addOption(unlisted); });
  const std::pair<const char*, double> cases[] = {{"5000", 5000},     {"10000", 10000},   {"25000", 25000},
                                                  {"50000", 50000},   {"100000", 100000}, {"125000", 125000},
                                                  {"150000", 150000}, {"7000", 100000}};
  for (const auto& [option, hz] : cases) {
    SCOPED_TRACE(option);
    product->conversion_clock.clock.value.set(option);
    // Proves that the option really was selected. Without this, the 100000 expected for "7000"
    // could come from a refused selection instead of the fallback for a name the ADC does not
    // know.
    ASSERT_EQ(product->conversion_clock.clock.getSelectedName(), option);
    EXPECT_DOUBLE_EQ(adc().selectedConversionFrequency(), hz);
    EXPECT_DOUBLE_EQ(adc().conversion_frequency.value.get(), hz);
  }
  test::stop_and_destroy(product);  // before the option it holds
}

TEST_F(Ru5Board, PacketsPublishBothChannelsOnOneClock) {
  make();
  // With one conversion per value each feed() publishes at once, so values and timestamps can be
  // checked packet by packet.
  adc().sample_frequency.value.set(adc().conversion_frequency.value.get());  // one conversion per value
  const float scalar_1 = adc().channel_1.sample_scalar.value.get();
  const float scalar_2 = adc().channel_2.sample_scalar.value.get();
  const std::uint64_t period = adc().conversionPeriodNs();
  const std::uint64_t start = adc().sampleClock();

  // Bit 17 marks channel 2 as over range and bit 16 channel 1; the two numbers are the raw
  // conversions of channel 1 and channel 2.
  feed(1u << 17, 2560, -512);
  EXPECT_FLOAT_EQ(adc().channel_1.value.get(), 2560.0f * scalar_1);
  EXPECT_FLOAT_EQ(adc().channel_2.value.get(), -512.0f * scalar_2);
  EXPECT_FALSE(adc().channel_1.overrange.value.get());
  EXPECT_TRUE(adc().channel_2.overrange.value.get());
  EXPECT_EQ(adc().channel_1.value.timestamp(), start);
  EXPECT_EQ(adc().channel_2.value.timestamp(), start);
  // The sample clock advances one conversion period per packet, and a value carries the clock as
  // it stood before that step.
  EXPECT_EQ(adc().sampleClock(), start + period);

  feed(0xFFFFu, 256, 256);  // flags other than bits 16 and 17 are not read
  EXPECT_FALSE(adc().channel_1.overrange.value.get());
  EXPECT_FALSE(adc().channel_2.overrange.value.get());
  EXPECT_EQ(adc().channel_2.value.timestamp(), start + period);
  EXPECT_EQ(adc().sampleClock(), start + 2 * period);

  // Two conversions per value: a mark rides on the next published mean.
  adc().sample_frequency.value.set(adc().conversion_frequency.value.get() / 2);
  ASSERT_EQ(adc().samplesPerValue(), 2u);
  feed(1u << 16, 1000, 10);
  EXPECT_FALSE(adc().channel_1.overrange.value.get()) << "nothing published yet";
  feed(0, 3000, 30);
  EXPECT_TRUE(adc().channel_1.overrange.value.get());
  EXPECT_FALSE(adc().channel_2.overrange.value.get());
  EXPECT_FLOAT_EQ(adc().channel_1.value.get(), 2000.0f * scalar_1);
  EXPECT_FLOAT_EQ(adc().channel_2.value.get(), 20.0f * scalar_2);
  // Two packets have already moved the clock to start + 2 periods, so this pair falls on start + 2
  // and start + 3. The mean takes the time of its last conversion.
  EXPECT_EQ(adc().channel_1.value.timestamp(), start + 3 * period);
}

TEST_F(Ru5Board, EveryValueOfChannel2WritesOneAcquisitionRow) {
  make();
  adc().sample_frequency.value.set(adc().conversion_frequency.value.get() / 2);
  TableWindowAcquisition& window = adc().data_acquisition;
  // With the start trigger off, collect() makes the window active at once and the first mean
  // already lands in row 0.
  window.start_trigger.enabled.value.set(false);
  window.collect();
  ASSERT_TRUE(window.active.value.get());
  for (std::int32_t k = 0; k < 6; ++k) feed(0, 256 * k, -256 * k);
  ASSERT_EQ(window.sample_count.value.get(), 3u);
  // The rows hold both channels of each mean: conversions 1 and 2, 3 and 4, 5 and 6.
  for (std::uint32_t row = 0; row < 3; ++row) {
    // Row r averages k = 2r and 2r + 1. For row 1 that is (512 + 768) / 2 = 640 = 256 * 2.5.
    const float mean = 256.0f * (2 * row + 0.5f);
    // Cells hold raw 32-bit words, so the float is recovered from its bits; a numeric cast would
    // give a different number. Channel 1 is in column 1 and channel 2 in column 2.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(window.cell(row, 1)), mean * adc().channel_1.sample_scalar.value.get());
    EXPECT_FLOAT_EQ(std::bit_cast<float>(window.cell(row, 2)), -mean * adc().channel_2.sample_scalar.value.get());
  }
  window.cancel();
}

TEST_F(Ru5Board, SlowInputsReadTheBlockAtMostEvery101Milliseconds) {
  make();
  // Counts evaluations per channel, to separate the event, which is passed on each time, from the
  // block read, which is paced.
  int evaluations[2] = {0, 0};
  for (int i = 0; i < 2; ++i)
    adc().channel_[i].get(EVENT_COMPONENT_EVALUATE).connect([&evaluations, i] { ++evaluations[i]; });
  // The period word counts steps of 0.005 us, so 1333 reads as 6.665 us. The raw words are signed
  // and share one scale: 8192 gives 3.0, and -16384, twice that and negative, gives -6.0.
  ru5_word<std::uint32_t>(block(), 4).store(1333);
  ru5_word<std::int32_t>(block(), 12).store(8192);
  ru5_word<std::int32_t>(block(), 24).store(-16384);

  // An earlier test in the same process may have read the block just now, which would make the
  // first evaluation below skip its read.
  ru5_pass_slow_pause();
  // The pause runs from this read, so the clock is taken before it.
  const std::uint64_t read_at = xtime::now_ms();
  adc().emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 1333 * 0.005);
  EXPECT_NEAR(adc().channel_1.raw.value.get(), 3.0, 0.001);
  EXPECT_NEAR(adc().channel_2.raw.value.get(), -6.0, 0.001);

  // Within 100 ms neither this board nor another one reads again.
  RU5ADC other(test::named(product.get(), "other_adc"), *product);
  ru5_word<std::uint32_t>(block(), 4).store(2000);
  adc().emit(EVENT_COMPONENT_EVALUATE);
  other.updateSlowInputs();
  // On a slow machine the pause may already be over and a new read legitimate, so the checks only
  // count while the 100 ms surely have not passed.
  if (xtime::now_ms() < read_at + 100) {
    EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 1333 * 0.005);
    EXPECT_DOUBLE_EQ(other.conversion_period.value.get(), 0.0);
  }
  ru5_pass_slow_pause();
  other.updateSlowInputs();
  EXPECT_NEAR(other.conversion_period.value.get(), 10.0, 1e-9);

  // Each visible channel's evaluation fires with every evaluation of the board.
  adc().channel_2.hidden.set(true);
  adc().emit(EVENT_COMPONENT_EVALUATE);
  // The ADC was evaluated three times, one of them inside the pause, and channel 2 was hidden for
  // the last. Calling updateSlowInputs() on the other ADC adds nothing.
  EXPECT_EQ(evaluations[0], 3);
  EXPECT_EQ(evaluations[1], 2);
}

TEST_F(Ru5Board, SharedRamClearAndTheEndOfAFirmwareUpdate) {
  make();
  // The clear at the PRU's programming handed the tables out.
  const auto table_1 = static_cast<std::uint32_t>(adc().channel_1.lookupTablePhysical());
  const auto table_2 = static_cast<std::uint32_t>(adc().channel_2.lookupTablePhysical());
  ASSERT_NE(table_1, 0u);
  ASSERT_NE(table_2, 0u);
  // Channel 2's words lie 12 bytes after channel 1's: table addresses at 8 and 20, raw inputs at
  // 12 and 24.
  EXPECT_EQ(ru5_word<std::uint32_t>(block(), 8).load(), table_1);
  EXPECT_EQ(ru5_word<std::uint32_t>(block(), 20).load(), table_2);

  // Another clear: the packet size and the addresses come back.
  inbox().packet_size.value.set(9);
  ru5_word<std::uint32_t>(block(), 8).store(0);
  ru5_word<std::uint32_t>(block(), 20).store(0);
  product->pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);
  EXPECT_EQ(inbox().packet_size.value.get(), 3);
  EXPECT_EQ(ru5_word<std::uint32_t>(block(), 8).load(), table_1);
  EXPECT_EQ(ru5_word<std::uint32_t>(block(), 20).load(), table_2);

  // The end of a firmware update drops the partial means and the pending packets.
  adc().sample_frequency.value.set(adc().conversion_frequency.value.get() / 2);
  simulated->advance(2);
  feed(1u << 16, 1000, 1000);
  const std::uint64_t stamp = adc().channel_1.value.timestamp();
  root.emit(kRu5FirmwareUpdateEnded);
  poll();
  EXPECT_EQ(adc().channel_1.value.timestamp(), stamp) << "pending packets discarded";
  // Had the 1000 fed before the event been kept, this packet would complete a mean of 2000 and
  // move the timestamp. Instead it opens a new mean, which the next packet closes at (3000 + 5000)
  // / 2 = 4000.
  feed(0, 3000, 3000);
  EXPECT_EQ(adc().channel_1.value.timestamp(), stamp) << "the first half of the mean was dropped";
  feed(0, 5000, 5000);
  EXPECT_FLOAT_EQ(adc().channel_1.value.get(), 4000.0f * adc().channel_1.sample_scalar.value.get());
  EXPECT_FALSE(adc().channel_1.overrange.value.get()) << "the mark was dropped too";

  // Stop and start switch the firmware's streaming.
  adc().stop();
  // The ready flag in the control block follows stop() and start(), so the firmware side sees the
  // change directly in shared memory.
  EXPECT_EQ(inbox().control()->ready, 0);
  adc().start();
  EXPECT_EQ(inbox().control()->ready, 1);
}

TEST_F(Ru5Board, TheStandInsInputsReachTheChannels) {
  make();
  simulated->advance(3);
  poll();  // hands the tables out after the first packets
  simulated->advance(10);
  poll();
  // Through the probe calibration's own polynomials (no record read): the
  // field at 2800 G per V, the temperature 91.1 - 31.37 V + 1.93 V^2.
  EXPECT_NEAR(adc().channel_1.value.get(), kProbeVolts * 2800.0, 2.8);
  EXPECT_NEAR(adc().channel_2.value.get(), 91.1 - 31.37 * kSecondVolts + 1.93 * kSecondVolts * kSecondVolts, 0.04);
  // A new range or unit reaches the first values after the restart: none
  // still carries the previous conversion.
  product->range.value.set("1");
  simulated->advance(3);
  poll();  // drops what came before the restart
  simulated->advance(10);
  poll();
  // Range "1" measures with four times the gain, so a volt stands for 2800 / 4 = 700 G.
  EXPECT_NEAR(adc().channel_1.value.get(), kProbeVolts * 700.0, 1.0) << "the 4x polynomial";
  product->probe_temperature_units.value.set("f");  // the table itself turns to °F
  simulated->advance(3);
  poll();
  simulated->advance(10);
  poll();
  const double celsius = 91.1 - 31.37 * kSecondVolts + 1.93 * kSecondVolts * kSecondVolts;
  EXPECT_NEAR(adc().channel_2.value.get(), celsius * 1.8 + 32.0, 0.08) << "in \u00b0F";
  ru5_pass_slow_pause();
  adc().emit(EVENT_COMPONENT_EVALUATE);
  // The raw inputs stay in volts whatever range and unit are selected; those act only on the
  // converted channel values.
  EXPECT_NEAR(adc().channel_1.raw.value.get(), kProbeVolts, 0.001);
  EXPECT_NEAR(adc().channel_2.raw.value.get(), kSecondVolts, 0.001);
  EXPECT_NEAR(adc().conversion_period.value.get(), 10.0, 1e-9) << "100 kHz without a clock generator";
}

TEST_F(Ru5Board, SeriesConfigurationOnTheProductsPage) {
  make();
  HTML root_element;
  const HTML& details = adc().renderSeriesConfiguration(root_element);
  EXPECT_EQ(details.tag(), "details");
  // The summary comes first, then the conversion period, then the clock selection; the index
  // checks below rely on this order.
  ASSERT_EQ(details.childCount(), 3u);
  const HTML& summary = details.child(0);
  EXPECT_EQ(summary.tag(), "summary");
  EXPECT_EQ(test::attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  const std::string text = test::written(summary);
  EXPECT_NE(text.find("series-configuration"), std::string::npos);
  EXPECT_NE(text.find("Sample Frequency"), std::string::npos);
  EXPECT_NE(text.find("bp5-label grow-1"), std::string::npos);
  EXPECT_TRUE(ru5_has(ru5_paths(summary), adc().sample_frequency.getPath()));
  EXPECT_TRUE(ru5_has(ru5_paths(details.child(1)), adc().conversion_period.getPath()));
  EXPECT_TRUE(ru5_has(ru5_paths(details.child(2)), product->conversion_clock.clock.getPath()));
  for (std::size_t i = 1; i < 3; ++i)
    EXPECT_NE(test::attr(details.child(i), "class").find("bp5-inline compact"), std::string::npos) << i;

  // Renders the whole product page to show that the section is really placed there, not just
  // available from the ADC.
  HTML page;
  product->renderContentHTML(page);
  EXPECT_FALSE(test::all(page, "details").empty());
  EXPECT_TRUE(ru5_has(ru5_paths(page), adc().sample_frequency.getPath()));
}

}  // namespace
