// The NW5 product and its ADC board on the simulated AM335x: defaults, the
// range and unit tables, the inbox cycle of every reconfiguration, the packet
// path with its sample clock, the slow block read, the frequencies, the
// lookup-table hand-out and the renderings. The PRU0 stand-in converts a
// constant input current where a test lets it run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/CurrentInputBoard.h"
#include "products/NW5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "sim/Nw5Firmware.h"
#include "sim/PruSubsystem.h"
#include "sim/SignalSources.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

template <typename T>
std::atomic_ref<T> nw5_word(std::uint8_t* block, std::uint32_t offset) {
  // The offset must be aligned for T, as atomic_ref requires, and T must have the width of the
  // field.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

std::vector<std::string> nw5_paths(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

struct Nw5Board : test::CurrentInputBoard<NW5> {
  Nw5Board() : CurrentInputBoard("nw5", {"nw5_pru0", "nw5_pru1"}, sim::nw5::kInput) {}

  AnalogInIO& channel() override { return product->adc.channels1; }
  NW5ADC& adc() { return product->adc; }
  PRUPacketInbox& inbox() { return product->pruss.packet_inbox; }
  // Worked out anew at each call from the mapping in place, so it is meant for use after make().
  std::uint8_t* block() { return product->pruss.shared_ram.load() + NW5ADC::kBlock; }
  bool line(unsigned n) { return product->gpio_1[n].command.value.get(); }
  // The board's routine of that period and priority, as its thread runs it.
  void run(std::uint16_t period, int priority) {
    // Both numbers must match what the board registered. Without a match nothing runs, and a test
    // would see no packets or no block read.
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == period && root.routine_priorities[i] == priority) root.routines[i]();
  }
  void processPackets() { run(2, 80); }
  void slowRoutine() { run(100, 5); }
};

TEST_F(Nw5Board, TheProductAndItsBoardDefaults) {
  make();
  EXPECT_EQ(product->label.get(), "NW5");
  EXPECT_EQ(product->detail.get(), "Unipolar/Bipolar Programmable Input PulSAR\u00ae ADC");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "nw5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "nw5_pru1");
  EXPECT_EQ(adc().getPath(), "/nw5/adc");
  EXPECT_EQ(adc().label.get(), "NW5ADC");
  EXPECT_EQ(adc().detail.get(), "16-Bit, 750 kSPS, Unipolar Bipolar Programmable Input PulSAR ADC");
  EXPECT_EQ(adc().data_acquisition.label.get(), "NW5 Data Acquisition");
  for (unsigned n : {1u, 0u, 29u}) EXPECT_TRUE(product->gpio_1[n].output_enable.value.get()) << n;

  EXPECT_EQ(channel().getPath(), "/nw5/adc/channels1");
  EXPECT_EQ(channel().label.get(), "Primary Dose");
  EXPECT_EQ(channel().color.get(), "blue");
  EXPECT_EQ(adc().binary.color.get(), "blue");
  EXPECT_EQ(channel().zero_offset.label.get(), "Offset Correction");
  EXPECT_EQ(channel().zero_offset.units.get(), "nA");
  EXPECT_TRUE(channel().fixed_point_enabled.value.get());
  EXPECT_TRUE(channel().lut_enabled.value.get());
  EXPECT_DOUBLE_EQ(channel().voltage_max.value.get(), 5.0);
  // 5 V spread over the 32767 positive codes of a signed 16-bit result, about 153 uV per code.
  EXPECT_DOUBLE_EQ(channel().raw_gain.value.get(), 5.0 / 32767);

  // Range "4", nA.
  EXPECT_EQ(adc().range.value.get(), "4");
  EXPECT_FALSE(line(1));
  EXPECT_FALSE(line(0));
  EXPECT_TRUE(line(29));
  auto* tia = dynamic_cast<TIAFrontendIO*>(channel().selectedFrontend());
  ASSERT_NE(tia, nullptr);
  EXPECT_DOUBLE_EQ(tia->resistance.value.get(), 500000.0);
  EXPECT_EQ(channel().units.get(), "nA");
  EXPECT_EQ(channel().lut_units.value.get(), "uA");
  EXPECT_EQ(channel().format.get(), "+.4f");

  // 100000 conversions per second averaged by ten give 10000 samples per second, hence the period
  // of 0.0001 s.
  EXPECT_EQ(adc().averaging_count.value.get(), 10u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0001);
  EXPECT_DOUBLE_EQ(channel().sample_period.value.get(), 0.0001);
  EXPECT_FLOAT_EQ(adc().data_acquisition.sample_period.value.get(), 0.0001f);
  EXPECT_FALSE(adc().figure_tooltip.x_axis_lines_disabled.value.get());
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 100000.0);
}

TEST_F(Nw5Board, RangesDriveTheLinesAndSelectTheirFrontEnds) {
  make();
  // In each row the label's current times the resistance is 5 V, the channel's maximum: 100 nA on
  // 50 MOhm as well as 10 mA on 500 Ohm. A changed resistance therefore needs its label changed
  // too.
  struct Case {
    const char* option;
    const char* label;
    double resistance, bandwidth, calibration_maximum;
  } cases[] = {{"0", "0: \u00b1100 nA & 30 kHz BW", 50e6, 30000, 3.5},
               {"1", "1: \u00b1100 nA & 11 kHz BW", 50e6, 11000, 3.5},
               {"2", "2: \u00b11 \u00b5A & 50 kHz BW", 5e6, 50000, 3.5},
               {"3", "3: \u00b11 \u00b5A & 25 kHz BW", 5e6, 25000, 3.5},
               {"4", "4: \u00b110 \u00b5A & 50 kHz BW", 500e3, 50000, 4.5},
               {"5", "5: \u00b1100 \u00b5A & 50 kHz BW", 50e3, 50000, 4.5},
               {"6", "6: \u00b11 mA & 50 kHz BW", 5e3, 50000, 4.5},
               {"7", "7: \u00b110 mA & 50 kHz BW", 500, 50000, 4.5}};
  // Follows the order of the rows, which must stay that of the option names.
  unsigned index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    adc().range.value.set(c.option);
    EXPECT_EQ(adc().range.getSelectedLabel(), c.label);
    EXPECT_EQ(adc().rangeIndex(), index);
    EXPECT_EQ(line(1), (index & 1u) != 0);
    EXPECT_EQ(line(0), (index & 2u) != 0);
    EXPECT_EQ(line(29), (index & 4u) != 0);
    EXPECT_EQ(channel().frontend.value.get(), c.option);
    auto* tia = dynamic_cast<TIAFrontendIO*>(channel().selectedFrontend());
    ASSERT_NE(tia, nullptr);
    EXPECT_DOUBLE_EQ(tia->resistance.value.get(), c.resistance);
    EXPECT_DOUBLE_EQ(tia->bandwidth.value.get(), c.bandwidth);
    EXPECT_DOUBLE_EQ(tia->calibration_voltage_maximum.value.get(), c.calibration_maximum);
    ++index;
  }
  // A name that is no option drives the lines of range 0.
  adc().range.value.set("7");
  // Range 7 has just set all three lines high, so the lows below can only come from this change.
  adc().range.value.set("x");
  EXPECT_FALSE(line(1));
  EXPECT_FALSE(line(0));
  EXPECT_FALSE(line(29));
  EXPECT_EQ(adc().rangeIndex(), 0u);
}

TEST_F(Nw5Board, UnitsSetTheChannelsUnitsTableUnitsAndFormat) {
  make();
  expectUnitsOf(adc().adc_unit);
}

TEST_F(Nw5Board, ThePrimaryDoseFollowsTheInputCurrentRangeAndUnits) {
  make();
  // With 10 us per conversion, one simulated millisecond brings 100 conversions.
  adc().conversion_period.value.set(10.0);
  // A change drops the pending packets; the poll after it refills a stale
  // table, and the conversions after that are the new setting's.
  auto settle = [&] {
    // Each round takes in what has come and then lets another 200 conversions arrive. The poll
    // after the loop collects the last of them, so the channel ends on a value of the new setting.
    for (int i = 0; i < 3; ++i) {
      processPackets();
      simulated->advance(2);
    }
    processPackets();
  };
  settle();
  // 3 uA on 500 kOhm: -1.5 V, converted back through range 4's table.
  EXPECT_NEAR(channel().value.get(), 3000.0, 1.0);
  adc().adc_unit.value.set("ua");
  settle();
  // The tolerance is scaled with the unit: 0.001 uA is the 1 nA allowed above.
  EXPECT_NEAR(channel().value.get(), 3.0, 0.001);
  adc().range.value.set("5");  // 50 kOhm: a tenth of the codes
  settle();
  // 3 uA on 50 kOhm is only 0.15 V. One code is now about 3 nA, not 0.3 nA, so the tolerance is
  // ten times wider.
  EXPECT_NEAR(channel().value.get(), 3.0, 0.01);
  // -250 uA on 50 kOhm would need 12.5 V, but the converter ends at 5 V, which is 100 uA.
  setCurrent(-250e-6);  // beyond range 5's 100 uA: the reference's current
  settle();
  EXPECT_NEAR(channel().value.get(), -100.0, 0.1);
}

TEST_F(Nw5Board, PacketsPublishEveryNthMeanStampedByTheSampleClock) {
  make();
  adc().conversion_period.value.set(10.0);
  EXPECT_EQ(adc().conversionPeriodNs(), 10000u);
  // The first poll comes before the clock is read, so that the start taken below is a running
  // clock.
  processPackets();
  const std::uint64_t start = adc().sampleClock();
  // 10^18 ns since 1970 fall in the year 2001, so a clock counting from the start of the program
  // would fail here.
  EXPECT_GT(start, 1000000000000000000ull) << "the wall clock";
  // The averaging count is 100000 over the sample frequency: 4000 gives 25, so 100 conversions
  // make 4 samples. At 200000 the count comes out as 0 and each conversion is published, as with
  // 1.
  struct Case {
    double sample_frequency;
    unsigned averaging_count;
    std::size_t per_hundred;
  } cases[] = {{10000, 10, 10}, {100000, 1, 100}, {200000, 0, 100}, {4000, 25, 4}};
  std::uint64_t clock = start;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample_frequency);
    adc().sample_frequency.value.set(c.sample_frequency);
    EXPECT_EQ(adc().averaging_count.value.get(), c.averaging_count);
    // Takes in the change before the clock is noted, so the 100 conversions that follow are
    // counted from a known time.
    processPackets();
    clock = adc().sampleClock();
    published.clear();
    simulated->advance(1);  // 100 conversions
    processPackets();
    ASSERT_EQ(published.size(), c.per_hundred);
    const std::uint64_t step = std::max(c.averaging_count, 1u) * 10000ull;
    // A sample carries the time of the last conversion in its mean. With ten per sample the first
    // is stamped 90000 ns after the clock, since the first conversion falls on the clock itself.
    EXPECT_EQ(published.front().second, clock + step - 10000);
    EXPECT_EQ(published.back().second, clock + 100 * 10000ull - 10000);
    for (const auto& [value, time] : published) EXPECT_NEAR(value, 3000.0, 1.0);
    // The clock moves on by the conversions taken, 1 ms for 100 of them, whatever the averaging.
    EXPECT_EQ(adc().sampleClock(), clock + 100 * 10000ull);
  }
}

TEST_F(Nw5Board, TheSlowRoutineReadsTheBlockEveryTime) {
  make();
  // The word counts units of 5 ns: 4000 are 20000 ns, the 20 us expected below.
  nw5_word<std::uint32_t>(block(), NW5ADC::kPeriod).store(4000);
  nw5_word<std::uint16_t>(block(), NW5ADC::kCode).store(static_cast<std::uint16_t>(-9830));
  int raw_changes = 0, period_changes = 0, binary_changes = 0;
  // Connected before the first read, so that both runs of the routine are counted.
  channel().raw.value.get(EVENT_VALUE_CHANGED).connect([&] { ++raw_changes; });
  adc().conversion_period.value.get(EVENT_VALUE_CHANGED).connect([&] { ++period_changes; });
  adc().binary.value.get(EVENT_VALUE_CHANGED).connect([&] { ++binary_changes; });
  slowRoutine();
  slowRoutine();
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 20.0);
  EXPECT_EQ(adc().conversionPeriodNs(), 20000u);
  // The binary value shows the code's bits without sign: -9830 reads as 55706.
  EXPECT_EQ(adc().binary.value.get(), 65536u - 9830u);
  EXPECT_NEAR(channel().raw.value.get(), -9830 * 5.0 / 32767, 1e-9);
  // The block is the same at both reads, yet the raw voltage and the period report a change each
  // time. The binary value reports just the first.
  EXPECT_EQ(raw_changes, 2);
  EXPECT_EQ(period_changes, 2);
  EXPECT_EQ(binary_changes, 1);
}

TEST_F(Nw5Board, ConversionFrequencyReprogramsOnlyTheTimer) {
  make();
  adc().conversion_frequency.value.set(50000.0);
  EXPECT_DOUBLE_EQ(product->timer_4.clock_frequency.value.get(), 50000.0);
  EXPECT_EQ(adc().averaging_count.value.get(), 10u) << "kept until sample_frequency changes";
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0001);
  adc().sample_frequency.value.set(1000.0);
  // 50000 conversions per second over 1000 samples per second: the count is worked out with the
  // new conversion frequency once the sample frequency is set.
  EXPECT_EQ(adc().averaging_count.value.get(), 50u);
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.001);
  EXPECT_DOUBLE_EQ(channel().sample_period.value.get(), 0.001);
  // Zero would otherwise be a divisor; the count falls back to 1.
  adc().sample_frequency.value.set(0.0);
  EXPECT_EQ(adc().averaging_count.value.get(), 1u);
  adc().conversion_frequency.value.set(0.0);
  adc().sample_frequency.value.set(-5.0);
  // With both frequencies at or below zero the period becomes 0, neither negative nor infinite.
  EXPECT_DOUBLE_EQ(adc().sample_period.value.get(), 0.0);
}

TEST_F(Nw5Board, EveryRangeOrUnitChangeStopsAndRestartsTheStream) {
  make();
  adc().conversion_period.value.set(10.0);
  adc().sample_frequency.value.set(3333.0);
  // 100000 over 3333 is 30.003, which gives a count of 30. Since 100 is no multiple of 30, a poll
  // can leave a mean unfinished, which is what the loop below needs.
  ASSERT_EQ(adc().averaging_count.value.get(), 30u);
  processPackets();
  for (auto change : std::vector<std::function<void()>>{[&] { adc().range.value.set("6"); },
                                                         [&] { adc().adc_unit.value.set("ma"); }}) {
    simulated->advance(1);
    processPackets();  // 100 conversions: 3 samples and 10 toward the next
    simulated->advance(1);  // 100 pending
    // Forgets the samples published so far, so anything found after the change must come from the
    // packets still pending.
    published.clear();
    change();
    // The ring was reset and the firmware may write again.
    EXPECT_EQ(std::atomic_ref<std::uint16_t>(inbox().control()->head).load(), 0);
    EXPECT_EQ(std::atomic_ref<std::uint16_t>(inbox().control()->tail).load(), 0);
    EXPECT_EQ(std::atomic_ref<std::uint8_t>(inbox().control()->ready).load(), 1);
    processPackets();
    EXPECT_TRUE(published.empty()) << "the pending packets were dropped";
    // The partial mean was dropped too: 200 conversions make 6 samples, not 7.
    simulated->advance(2);
    processPackets();
    EXPECT_EQ(published.size(), 6u);
  }

  // A firmware update: 51 stops the stream, 52 drops what was pending.
  root.emit(static_cast<Events>(51));
  EXPECT_EQ(std::atomic_ref<std::uint8_t>(inbox().control()->ready).load(), 0);
  inbox().setReady();
  simulated->advance(1);
  published.clear();
  root.emit(static_cast<Events>(52));
  processPackets();
  EXPECT_TRUE(published.empty());
}

TEST_F(Nw5Board, TheLookupTableAddressOutlivesASharedRamClear) {
  make();
  ASSERT_TRUE(channel().lookupTableHandedOut());
  // The block holds the address as a 32-bit word, so the physical address is narrowed before it is
  // compared.
  const auto physical = static_cast<std::uint32_t>(channel().lookupTablePhysical());
  EXPECT_NE(physical, 0u);
  EXPECT_EQ(nw5_word<std::uint32_t>(block(), NW5ADC::kTable).load(), physical);
  // The clear wipes the block that holds the address, so the address has to be written again
  // afterwards.
  product->pruss.clearSharedRAM();
  EXPECT_EQ(nw5_word<std::uint32_t>(block(), NW5ADC::kTable).load(), physical);
}

TEST_F(Nw5Board, EveryValueRunsOneAcquisitionStep) {
  make();
  // With the trigger off, collect() makes the acquisition active at once, as the check below
  // requires.
  adc().data_acquisition.start_trigger.enabled.value.set(false);
  adc().data_acquisition.collect();
  EXPECT_EQ(adc().data_acquisition.visibleChannels(), std::vector<IO<float>*>{&channel()});
  ASSERT_TRUE(adc().data_acquisition.active.value.get());
  // Taken as the base, so the test does not depend on how many samples collect() itself has
  // recorded.
  const unsigned before = adc().data_acquisition.sample_count.value.get();
  for (int i = 0; i < 5; ++i) channel().value.setAlways(float(i));
  EXPECT_EQ(adc().data_acquisition.sample_count.value.get(), before + 5);
}

TEST_F(Nw5Board, Renderings) {
  make();
  HTML links;
  adc().renderLinksHTML(links);
  ASSERT_GE(links.childCount(), 2u);
  EXPECT_EQ(test::attr(links.child(0), "path"), "/nw5/adc/plot");
  EXPECT_EQ(test::attr(links.child(0), "label"), "Calibrated Plot");
  EXPECT_EQ(test::attr(links.child(0), "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(links.child(1), "path"), "/nw5/adc/raw");
  EXPECT_EQ(test::attr(links.child(1), "label"), "Raw Voltage Plot");

  HTML plot, raw;
  adc().renderPlot(plot);
  adc().renderRawPlot(raw);
  EXPECT_EQ(plot.tag(), "figure");
  EXPECT_EQ(test::attr(plot, "class"), "column grow-1");
  EXPECT_EQ(test::attr(plot, "right-axis-domain-mode"), "fit");
  // "<absent>" is what the helper returns for a missing attribute, so the plot must leave this one
  // out.
  EXPECT_EQ(test::attr(plot, "bottom-axis-domain-mode"), "<absent>");
  EXPECT_EQ(test::attr(plot, "right-axis-label-text"), "Calibrated Inputs");
  EXPECT_EQ(test::attr(raw, "right-axis-label-text"), "Raw Voltage (V)");
  // The lists are compared whole, so a plot that also drew some other node would fail. The two
  // plots differ in the node they draw: the channel itself or its raw value.
  EXPECT_EQ(nw5_paths(plot), std::vector<std::string>{channel().getPath()});
  EXPECT_EQ(nw5_paths(raw), std::vector<std::string>{channel().raw.getPath()});
  // The flag is read when the plot is rendered, so a channel hidden later is missing from the next
  // rendering.
  channel().hidden.set(true);
  HTML hidden;
  adc().renderPlot(hidden);
  EXPECT_TRUE(nw5_paths(hidden).empty());

  HTML content;
  adc().renderContentHTML(content);
  const auto details = test::all(content, "details");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0]->child(0).tag(), "summary");
  const std::vector<std::string> previews = nw5_paths(*details[0]);
  // Each of these must be among the previews; further ones are allowed.
  for (const IOBase* io : std::initializer_list<const IOBase*>{&adc().sample_frequency, &adc().averaging_count,
                                                                &adc().conversion_period, &adc().binary})
    EXPECT_NE(std::find(previews.begin(), previews.end(), io->getPath()), previews.end()) << io->getPath();

  HTML scale;
  const HTML& section = adc().renderScaleCorrection(scale);
  EXPECT_NE(test::attr(section, "class").find("alignment-bottom"), std::string::npos);
  EXPECT_NE(test::written(section).find("Scale Correction"), std::string::npos);
  EXPECT_EQ(nw5_paths(section), std::vector<std::string>{channel().scalar.getPath()});

  HTML area("div");
  // The board adds nothing to the plot area and hands back the element it was given.
  EXPECT_EQ(&adc().renderPlotArea(area), &area);
  EXPECT_EQ(area.childCount(), 0u);
}

}  // namespace
