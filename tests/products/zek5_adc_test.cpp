#include "devices/ZEK5ADC.h"

#include <memory>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Zek5Board.h"
#include "core/NodeFactory.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

using test::Zek5Board;
using test::zek5_word;

std::vector<std::string> zek5_paths(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

// Compares whole paths, so a channel does not count as found because its raw value or its scalar,
// whose paths are longer, is there.
bool zek5_has(const std::vector<std::string>& paths, const std::string& path) {
  for (const std::string& p : paths)
    if (p == path) return true;
  return false;
}

TEST_F(Zek5Board, TheProductAndItsBoard) {
  make();
  EXPECT_EQ(product->label.get(), "ZEK5");
  EXPECT_EQ(product->detail.get(), "ZEK5 base board");
  EXPECT_EQ(adc().getPath(), "/zek5/adc");
  EXPECT_EQ(adc().label.get(), "Analog to Digital Converter");
  EXPECT_TRUE(NodeFactory::has("zek5"));
  EXPECT_TRUE(NodeFactory::has("ZEK5"));
  const char* colours[] = {"blue", "red", "green", "orange", "indigo", "rose", "turquoise", "violet"};
  for (std::size_t i = 0; i < 8; ++i) {
    const AnalogInIO& channel = adc().channels[i];
    EXPECT_EQ(channel.getName(), "channel_" + std::to_string(i + 1));
    EXPECT_EQ(channel.label.get(), "Analog Input " + std::to_string(i + 1));
    EXPECT_EQ(channel.color.get(), colours[i]);
    EXPECT_EQ(channel.units.get(), "V");
    EXPECT_TRUE(channel.fixed_point_enabled.value.get());
    EXPECT_FALSE(channel.overrange.hidden.get());
    EXPECT_FALSE(channel.hidden.get());
  }
  // Eight channels make packets of nine words: one word of flags followed by one word for each
  // active channel.
  EXPECT_EQ(adc().active_channels.value.get(), 8);
  EXPECT_EQ(inbox().packet_size.value.get(), 9);
  EXPECT_EQ(adc().conversion_frequency.permissions.get(), "protected");
  EXPECT_EQ(adc().data_acquisition.config.row_capacity.value.get(), 1000000u);
}

// Values given in the configuration replace the ones the board sets for itself. A value that is
// not given, like the image of pru0, keeps the board's own.
TEST_F(Zek5Board, TheConfigurationWinsOverTheBoardsEdits) {
  make(VTree().set("label", "Mine").set("pruss/pru1/install/value", "other"));
  EXPECT_EQ(product->label.get(), "Mine");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "other");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "zek5_pru0");
}

TEST_F(Zek5Board, FrequenciesGiveTheAveragingPeriodsAndThreshold) {
  make();
  // Conversions at 100 kHz and samples at 10 kHz give N = 10 conversions to a sample. One
  // conversion takes 10000 ns, and the spike threshold is one and a half times that, 15000 ns.
  EXPECT_EQ(adc().averagingCount(), 10u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0001);
  EXPECT_EQ(adc().conversionPeriodNs(), 10000u);
  EXPECT_DOUBLE_EQ(adc().conversion_period_threshold.value.get(), 15000.0);
  slowPoll();
  // The firmware counts in cycles of 5 ns, so 15000 ns is written as 3000. The word at offset 16
  // is checked after slowPoll(), which brings it to the block.
  EXPECT_EQ(zek5_word<std::uint32_t>(block(), 16).load(), 3000u);
  // The scale already contains the division by N, so the plain sum of N codes times the scale is
  // the mean in the channel's units.
  EXPECT_FLOAT_EQ(adc().scaleOf(0), adc().channels[0].sample_scalar.value.get() / 10.0f);
  for (const AnalogInIO& channel : adc().channels) EXPECT_DOUBLE_EQ(channel.sample_period.value.get(), 0.0001);
  EXPECT_FLOAT_EQ(adc().data_acquisition.sample_period.value.get(), 0.0001f);

  // Halving the conversion rate halves N to 5 and leaves the sample period as it was. The
  // threshold doubles to 30000 ns, or 6000 cycles.
  adc().conversion_frequency.value.set(50000.0);
  EXPECT_EQ(adc().averagingCount(), 5u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0001);
  EXPECT_EQ(adc().conversionPeriodNs(), 20000u);
  EXPECT_DOUBLE_EQ(adc().conversion_period_threshold.value.get(), 30000.0);
  slowPoll();
  EXPECT_EQ(zek5_word<std::uint32_t>(block(), 16).load(), 6000u);
  EXPECT_FLOAT_EQ(adc().scaleOf(3), adc().channels[3].sample_scalar.value.get() / 5.0f);

  // Measured period: 2000 cycles of 5 ns (the stand-in is not ticked here).
  zek5_word<std::uint32_t>(block(), 8).store(2000);
  slowPoll();
  // 2000 cycles of 5 ns are 10 microseconds, the unit of this field. The value is measured, so it
  // differs here from the 20000 ns that the frequency asks for.
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 10.0);

  // Sampling above conversion is brought back to it; N stays at least 1.
  adc().sample_frequency.value.set(80000.0);
  EXPECT_DOUBLE_EQ(adc().sample_frequency.value.get(), 50000.0);
  // N is 50000 / 50000 = 1 after the limit. Were it allowed to reach 0, the scale would divide by
  // zero, which the check for a finite scale guards.
  EXPECT_EQ(adc().averagingCount(), 1u);
  EXPECT_TRUE(std::isfinite(adc().scaleOf(0)));
  adc().sample_frequency.value.set(0.0);
  EXPECT_EQ(adc().averagingCount(), 1u);
  // A frequency of zero is accepted and gives periods and a threshold of zero instead of a
  // division by it.
  adc().conversion_frequency.value.set(0.0);
  EXPECT_EQ(adc().conversionPeriodNs(), 0u);
  EXPECT_DOUBLE_EQ(adc().conversion_period_threshold.value.get(), 0.0);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0);
}

// The conversion period and the firmware's spike threshold are integers made
// from the frequency: a frequency that would overflow the 32-bit threshold,
// or is no number, is refused and the last good one kept.
TEST_F(Zek5Board, FrequenciesWithoutAWholePeriodAreRefused) {
  make();
  // One step of a sequence: the frequency written, the one expected to remain, and the conversion
  // period that belongs to the remaining one.
  struct Case {
    double set;
    double kept;
    std::uint64_t period_ns;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The cases build on each other, since a refused value leaves the one before. 0.069 Hz would
  // need about 4347826087 cycles of threshold, above the 4294967295 a 32-bit word holds, while
  // 0.07 Hz needs 4285714285. At the other end 1e9 Hz is a period of 1 ns and 1.5e9 Hz would be
  // less than one.
  for (const Case& c : std::vector<Case>{{0.069, 100000.0, 10000},
                                         {0.0, 0.0, 0},
                                         {std::nan(""), 0.0, 0},
                                         {0.07, 0.07, 14285714285},
                                         {-1.0, 0.07, 14285714285},
                                         {1e-300, 0.07, 14285714285},
                                         {inf, 0.07, 14285714285},
                                         {1e9, 1e9, 1},
                                         {1.5e9, 1e9, 1},
                                         {-inf, 1e9, 1},
                                         {100000.0, 100000.0, 10000}}) {
    SCOPED_TRACE(c.set);
    // This also works for the NaN case: NaN differs from any number, so it counts as refused.
    const bool refused = c.kept != c.set;
    // Made anew for each case and before the write, so a message from an earlier refusal cannot be
    // taken for this one's.
    test::CapturedOutput out;
    adc().conversion_frequency.value.set(c.set);
    EXPECT_EQ(adc().conversion_frequency.value.get(), c.kept);
    EXPECT_EQ(adc().conversionPeriodNs(), c.period_ns);
    EXPECT_EQ(out.contains("Error: /zek5/adc/conversion_frequency refused"), refused);
  }
  // The lowest frequency's threshold still fits the firmware's word.
  adc().conversion_frequency.value.set(0.07);
  slowPoll();
  // 14285714285 ns times 1.5, divided by 5 ns, is 4285714285.5, and the fraction is dropped.
  EXPECT_EQ(zek5_word<std::uint32_t>(block(), 16).load(), 4285714285u);
}

TEST_F(Zek5Board, TheFirstSampleOfTheFirmwareIsStampedByTheSampleClock) {
  make();
  const std::uint64_t start = adc().sampleClock();
  // 10^18 ns after 1970 falls in the year 2001, so a clock that counts from the start of the
  // machine would be far below this.
  EXPECT_GT(start, 1000000000000000000ull) << "the wall clock";
  for (AnalogInIO& channel : adc().channels) channel.value.history().addReader(64);
  simulated->advance(1);  // 100 conversions at 100 kHz
  xtime::sleep_ms(5);     // packets read late keep their conversion times
  poll();
  // The clock moves by one period for each packet read, 100 times 10000 ns, and not by the real
  // time that passed while sleeping.
  EXPECT_EQ(adc().sampleClock(), start + 100 * 10000ull);
  std::vector<FieldHistory<float>::Sample> samples;
  FieldHistory<float>& history = adc().channels[0].value.history();
  history.copy(0, history.writeCount(), samples);
  // 100 conversions at N = 10 make ten samples.
  ASSERT_EQ(samples.size(), 10u);
  // A sample carries the time of its last conversion. The first one covers conversions 0 to 9 and
  // is stamped 90000 ns after the start, the tenth covers 90 to 99.
  EXPECT_EQ(samples[0].time, start + 9 * 10000ull);
  EXPECT_EQ(samples[9].time, start + 99 * 10000ull);
  // The firmware converts through each channel's fixed-point table; the
  // board's scale gives volts back (one code is 12 / 32767 V).
  for (std::size_t i = 0; i < 8; ++i)
    EXPECT_NEAR(adc().channels[i].value.get(), inputVolts(i), 0.002) << "channel " << i + 1;
  EXPECT_FALSE(adc().channels[0].overrange.value.get());
}

TEST_F(Zek5Board, ASampleIsTheScaledMeanOfItsConversions) {
  make();
  adc().stop();
  const float scalar = adc().channels[1].sample_scalar.value.get();
  const std::uint64_t start = adc().sampleClock();
  std::int64_t sum = 0;
  for (int k = 1; k <= 10; ++k) {
    // The words run from 963 to 9963 and add up to 54630, a mean of 5463. As they all differ,
    // taking the first or the last one instead of the mean would show.
    const std::int32_t word = 1000 * k - 37;
    sum += word;
    // The first argument is the word of flags, the list holds the codes from channel 1 on: here
    // channel 1 gets 0 and channel 2 the word.
    feed(0, {0, word});
  }
  EXPECT_NEAR(adc().channels[1].value.get(), 0.1 * double(sum) * scalar, 1e-4 * std::abs(double(sum) * scalar));
  // The first packet fed is stamped with the clock as it stood, so the tenth is nine periods
  // later.
  EXPECT_EQ(adc().channels[1].value.timestamp(), start + 9 * 10000ull);
  // A new scalar reaches the next sample.
  adc().channels[1].sample_scalar.value.set(2 * scalar);
  for (int k = 0; k < 10; ++k) feed(0, {0, 500});
  EXPECT_NEAR(adc().channels[1].value.get(), 500.0 * 2 * scalar, 1e-6);
}

TEST_F(Zek5Board, ActiveChannelsLimitPacketsChannelsAndPlots) {
  make();
  // Ten packets make one sample, which gives channel 6 a known value before it is switched off.
  for (int k = 0; k < 10; ++k) feed(0, {100, 100, 100, 100, 100, 100, 100, 100});
  const float before = adc().channels[5].value.get();
  adc().active_channels.value.set(3);
  // Three channels and the word of flags. The inbox and the count in the block have to change
  // together, or the two sides would disagree about where a packet ends.
  EXPECT_EQ(inbox().packet_size.value.get(), 4);
  EXPECT_EQ(block()[ZEK5ADC::kActiveCount], 3);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(adc().channels[i].hidden.get(), i >= 3) << i;
  // Channels 4 to 8 are fed 999, a value that must not turn up in them now that they are inactive.
  for (int k = 0; k < 10; ++k) feed(0, {200, 200, 200, 999, 999, 999, 999, 999});
  EXPECT_NEAR(adc().channels[0].value.get(), 200 * adc().channels[0].sample_scalar.value.get(), 1e-6);
  EXPECT_FLOAT_EQ(adc().channels[5].value.get(), before) << "keeps its last value";

  // The stand-in sends four-word packets now, which the board reads whole.
  simulated->advance(1);
  poll();
  // Channel 3 is the last word of the shorter packet. If packets were still read as nine words, it
  // would hold a word from somewhere else in the stream.
  EXPECT_NEAR(adc().channels[2].value.get(), inputVolts(2), 0.002);
  EXPECT_FLOAT_EQ(adc().channels[5].value.get(), before);

  HTML plot, raw;
  adc().renderPlot(plot);
  adc().renderRawPlot(raw);
  const auto plotted = zek5_paths(plot), raw_plotted = zek5_paths(raw);
  EXPECT_TRUE(zek5_has(plotted, adc().channels[2].getPath()));
  EXPECT_FALSE(zek5_has(plotted, adc().channels[3].getPath()));
  EXPECT_TRUE(zek5_has(raw_plotted, adc().channels[0].raw.getPath()));
  EXPECT_FALSE(zek5_has(raw_plotted, adc().channels[7].raw.getPath()));

  // With no channel active a packet is its word of flags alone. Twenty of them would make two
  // samples, yet even with all the over-range bits set no channel is stamped.
  adc().active_channels.value.set(0);
  EXPECT_EQ(inbox().packet_size.value.get(), 1);
  const std::uint64_t stamp = adc().channels[0].value.timestamp();
  for (int k = 0; k < 20; ++k) feed(0xFFFF0000u, {5, 5, 5, 5, 5, 5, 5, 5});
  EXPECT_EQ(adc().channels[0].value.timestamp(), stamp) << "no channel is updated";

  // More than eight is stored back as eight.
  adc().active_channels.value.set(200);
  EXPECT_EQ(adc().active_channels.value.get(), 8);
  EXPECT_EQ(inbox().packet_size.value.get(), 9);
}

TEST_F(Zek5Board, OverRangeHoldsForTheSampleOfItsConversion) {
  make();
  adc().stop();
  adc().sample_frequency.value.set(50000.0);  // two conversions per sample
  for (std::uint32_t c = 0; c < 8; ++c) {
    feed(0, {});
    // Channel c + 1 has its over-range bit at 16 + c, so channel 3 is bit 18. One flagged
    // conversion out of the two is enough to mark the sample, and the loop over i shows that no
    // other channel is marked.
    feed(1u << (16 + c), {});
    for (std::uint32_t i = 0; i < 8; ++i)
      EXPECT_EQ(adc().channels[i].overrange.value.get(), i == c) << "bit of channel " << c + 1 << ", channel " << i + 1;
    // Two conversions without a flag make the next sample, and it clears the mark.
    feed(0, {});
    feed(0, {});
    EXPECT_FALSE(adc().channels[c].overrange.value.get()) << "the mask starts afresh";
  }
}

TEST_F(Zek5Board, StopResetStartDropThePartialSample) {
  make();
  adc().stop();
  // The ready word in the inbox's control block tells the firmware side whether the board wants
  // packets: 0 after stop(), 1 again after start().
  EXPECT_EQ(product->pruss.packet_inbox.control()->ready, 0);
  // Half a sample: five of the ten conversions are left waiting in the sum.
  for (int k = 0; k < 5; ++k) feed(0, {1000});
  const std::uint64_t stamp = adc().channels[0].value.timestamp();
  const std::uint64_t clock = adc().sampleClock();
  adc().reset();
  EXPECT_EQ(adc().sampleClock(), clock) << "the sample clock keeps running";
  // If the old five were still counted, the fifth new packet would complete a sample and change
  // the timestamp.
  for (int k = 0; k < 9; ++k) feed(0, {1000});
  EXPECT_EQ(adc().channels[0].value.timestamp(), stamp) << "nine new packets are not a sample";
  feed(0, {1000});
  // The clock was read after the five dropped packets, so the stamp shows that they still took up
  // their time even though their values are gone.
  EXPECT_EQ(adc().channels[0].value.timestamp(), clock + 9 * 10000ull);
  // Had the old codes stayed in the sum, it would be 15000 instead of 10000 and the result that of
  // a mean of 1500.
  EXPECT_NEAR(adc().channels[0].value.get(), 1000 * adc().channels[0].sample_scalar.value.get(), 1e-6);
  adc().start();
  EXPECT_EQ(product->pruss.packet_inbox.control()->ready, 1);

  // The root's event 52 (a firmware update ended) drops the partial sample too.
  for (int k = 0; k < 5; ++k) feed(0, {1000});
  root.emit(static_cast<Events>(52));
  const std::uint64_t after = adc().channels[0].value.timestamp();
  // With the five before the event these would be fourteen, enough for a sample. An unchanged
  // timestamp shows that the count began again.
  for (int k = 0; k < 9; ++k) feed(0, {1000});
  EXPECT_EQ(adc().channels[0].value.timestamp(), after);
}

// Uses a bare product instead of the fixture, because the fixture's make() would start the board
// and map its memory.
TEST(Zek5Product, StartWithoutAnInboxBufferLeavesReadyAlone) {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  // On the heap: the whole board is too large for a test's stack.
  auto product = std::make_unique<ZEK5>(VTree(&root).set("name", "zek5"));  // never initialised: nothing mapped
  // All three calls have to return without touching the control block, which is null here.
  product->adc.start();
  product->adc.stop();
  product->adc.reset();
  EXPECT_EQ(product->pruss.packet_inbox.control(), nullptr);
  // The callback would return true, so false tells the caller that there was no block to work on.
  EXPECT_FALSE(product->adc.withDataBlock([](std::uint8_t*) { return true; }));
}

TEST_F(Zek5Board, ReprogrammingThePruRestoresTheBlock) {
  make();
  poll();  // fills the tables that the start handed out
  std::vector<std::uint32_t> addresses;
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(adc().channels[i].lookupTableHandedOut()) << i;
    // Word 0 of a channel's entry in the block is the physical address of its lookup table, cut to
    // 32 bits, which the firmware needs to find the table.
    addresses.push_back(entryWord(i, 0));
    EXPECT_EQ(addresses.back(), static_cast<std::uint32_t>(adc().channels[i].lookupTablePhysical()));
    EXPECT_NE(addresses.back(), 0u);
  }
  // Five differs from the default of eight, so the check further down shows that the current
  // setting is written back and not the one from the start.
  adc().active_channels.value.set(5);
  // What a new firmware image leaves in the block.
  zek5_word<std::uint32_t>(block(), 12).store(77);
  block()[ZEK5ADC::kActiveCount] = 0;
  for (std::size_t i = 0; i < 8; ++i) entryWord(i, 0) = 0;
  // Clearing alone would leave the count and the addresses at zero, so the board has to write them
  // again afterwards. The addresses must be the same as before: the tables stay where they are.
  product->pruss.clearSharedRAM();
  EXPECT_EQ(zek5_word<std::uint32_t>(block(), 12).load(), 0u);
  EXPECT_EQ(block()[ZEK5ADC::kActiveCount], 5);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(entryWord(i, 0), addresses[i]) << "channel " << i + 1;
}

TEST_F(Zek5Board, TheSlowPathFollowsTheBlock) {
  make();
  adc().active_channels.value.set(3);
  int evaluations[8] = {};
  // Counts how often each channel is evaluated, to show that the board passes its own evaluation
  // on to the active channels and to no others.
  for (std::size_t i = 0; i < 8; ++i)
    adc().channels[i].get(EVENT_COMPONENT_EVALUATE).connect([&evaluations, i] { ++evaluations[i]; });
  firmware().setSpikeRate(3000);
  simulated->advance(2);
  slowPoll();
  const std::uint32_t spikes = zek5_word<std::uint32_t>(block(), 12).load();
  // 3000 spikes a second over the 2 ms advanced make 6.
  EXPECT_EQ(spikes, 6u);
  EXPECT_EQ(adc().conversion_period_spikes.value.get(), spikes);
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 10.0);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(adc().channels[i].raw.value.get(), inputVolts(i), 0.002) << "raw of channel " << i + 1;
  // Kept to show further down that a slow read leaves the raw value of an inactive channel alone.
  const std::uint64_t raw_stamp = adc().channels[5].raw.value.timestamp();

  // A code written at word 1 of an entry becomes the channel's raw.
  entryWord(1, 1) = static_cast<std::uint32_t>(-16384);
  // The word is the firmware's running total. The board takes it over as it is and does not add it
  // to its own value.
  zek5_word<std::uint32_t>(block(), 12).store(spikes + 4);
  slowPoll();
  EXPECT_NEAR(adc().channels[1].raw.value.get(), -6.0, 0.001);
  EXPECT_EQ(adc().conversion_period_spikes.value.get(), spikes + 4);
  EXPECT_EQ(adc().channels[5].raw.value.timestamp(), raw_stamp) << "inactive";

  // At most one read per 101 ms, across the process.
  const std::uint64_t polled_at = xtime::now_ms();
  zek5_word<std::uint32_t>(block(), 12).store(spikes + 9);
  adc().emit(EVENT_COMPONENT_EVALUATE);
  // The check is left out if the interval has already passed on a slow machine, since a new read
  // would then be allowed.
  if (xtime::now_ms() < polled_at + ZEK5ADC::kSlowPollMs) {
    EXPECT_EQ(adc().conversion_period_spikes.value.get(), spikes + 4);
  }
  // Three evaluations: two through slowPoll() and one emitted directly. The last counts as well,
  // so the limit holds back the reading of the block but not the evaluation of the channels.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(evaluations[i], i < 3 ? 3 : 0) << "channel " << i + 1;
}

TEST_F(Zek5Board, Renderings) {
  make();
  // Six active channels put the border between index 5 and index 6, which the scale correction is
  // checked against on both sides.
  adc().active_channels.value.set(6);
  HTML links;
  adc().renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 2u);
  EXPECT_EQ(test::attr(links.child(0), "path"), "/zek5/adc/plot");
  EXPECT_EQ(test::attr(links.child(0), "label"), "Calibrated Plot");
  EXPECT_EQ(test::attr(links.child(0), "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(links.child(1), "path"), "/zek5/adc/raw");
  EXPECT_EQ(test::attr(links.child(1), "label"), "Raw Voltage Plot");
  EXPECT_EQ(test::attr(links.child(1), "icon"), "timeline-line-chart");
  const auto figures = test::all(links, "figure");
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(test::attr(*figures[0], "right-axis-label-text"), "Calibrated Inputs");
  EXPECT_EQ(test::attr(*figures[1], "right-axis-label-text"), "Raw Voltage (V)");

  HTML plot;
  // renderPlot() turns the element it is given into the figure itself and does not add a child, so
  // the attributes are read from plot directly.
  adc().renderPlot(plot);
  EXPECT_EQ(plot.tag(), "figure");
  EXPECT_EQ(test::attr(plot, "class"), "column grow-1");
  EXPECT_EQ(test::attr(plot, "style"), "width: inherit; height: 100%;");
  EXPECT_EQ(test::attr(plot, "line-settings-area"), "false");
  EXPECT_EQ(test::attr(plot, "bottom-axis-domain-max"), "10");
  EXPECT_EQ(test::attr(plot, "right-axis-format"), ".4g");
  EXPECT_EQ(test::attr(plot, "right-axis-padding"), "80");

  HTML scale;
  // The section returned is a reference to an element that belongs to scale, so scale has to live
  // as long as section is used.
  const HTML& section = adc().renderScaleCorrection(scale);
  EXPECT_NE(test::attr(section, "class").find("alignment-bottom"), std::string::npos);
  EXPECT_NE(test::written(section).find("Scale Correction"), std::string::npos);
  const auto scalars = zek5_paths(section);
  EXPECT_TRUE(zek5_has(scalars, adc().channels[5].scalar.getPath()));
  EXPECT_FALSE(zek5_has(scalars, adc().channels[6].scalar.getPath()));

  HTML summary_root;
  const HTML& details = adc().renderSamplingSummary(summary_root);
  EXPECT_EQ(details.tag(), "details");
  // The summary comes first, as the line that stays visible while the details are closed; the text
  // and previews below are searched for in the whole element.
  ASSERT_GE(details.childCount(), 3u);
  const HTML& summary = details.child(0);
  EXPECT_EQ(summary.tag(), "summary");
  EXPECT_EQ(test::attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  const std::string text = test::written(details);
  EXPECT_NE(text.find("series-configuration"), std::string::npos);
  EXPECT_NE(text.find("Sample Frequency"), std::string::npos);
  const auto previews = zek5_paths(details);
  EXPECT_TRUE(zek5_has(previews, adc().conversion_period.getPath()));
  EXPECT_TRUE(zek5_has(previews, adc().conversion_frequency.getPath()));
}

}  // namespace
