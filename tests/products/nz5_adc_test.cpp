// The ZEK7 and NZ5 products and the NZ5 front end on the simulated AM335x:
// defaults, the range and unit tables, the inbox cycle of every
// reconfiguration and of a firmware update, the packet path with its fixed
// sample step, the slow block read, the hand-over of the table and the ring,
// and the renderings. Packets are written into the ring by the test, except
// where the PRU0 stand-in converts a constant input current.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "products/CurrentInputBoard.h"
#include "products/NZ5.h"
#include "products/ZEK7.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "pru/SharedWord.h"
#include "sim/Nz5Firmware.h"
#include "sim/PruSubsystem.h"
#include "sim/SignalSources.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

// The ring begins after the product's own 5120-word inbox: 4 * 5120 = 20480 bytes, so it starts at
// 0x40305000. The hand-over test below checks this same layout against the control blocks, so a
// changed inbox size has to be followed here, or inject() writes outside the ring.
constexpr std::uint64_t kNz5Ring = 0x40300000 + 4 * 5120;
// Counted in 32-bit words. 11264 words are 45056 bytes, which with the 20480 before them fill 64
// KiB exactly.
constexpr std::uint32_t kNz5RingWords = 11264;

std::vector<std::string> nz5_paths(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

bool nz5_contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Fixture that plays the firmware's side of the ring while the tests drive the polls by hand. Its
// accessors go through product, so a test calls make() before using them. The published list holds
// pairs of value and time stamp.
struct Nz5Board : test::CurrentInputBoard<NZ5> {
  Nz5Board() : CurrentInputBoard("nz5", {"nz5_pru0", "zek6_pru1"}, sim::nz5::kInput) {}

  AnalogInIO& channel() override { return product->nz5_adc.channel; }
  NZ5ADC& adc() { return product->nz5_adc; }
  PRUPacketInbox& inbox() { return product->nz5_adc.packet_inbox; }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  // An atomic view of one 32-bit word of the front end's data block in shared RAM. The offset is
  // added to the RAM's base pointer, so the RAM must be mapped.
  std::atomic_ref<std::uint32_t> blockWord(std::uint32_t offset) {
    return pru::shared_word<std::uint32_t>(shared() + NZ5ADC::kBlock, offset);
  }
  // This and the two index readers dereference the inbox's control block, which is null when
  // shared RAM is not mapped, so they can't be used in that case.
  std::uint8_t ready() { return std::atomic_ref<std::uint8_t>(inbox().control()->ready).load(); }
  std::uint16_t head() { return std::atomic_ref<std::uint16_t>(inbox().control()->head).load(); }
  std::uint16_t tail() { return std::atomic_ref<std::uint16_t>(inbox().control()->tail).load(); }
  // Packets as the firmware writes them: at the head, then the head.
  void inject(const std::vector<std::int32_t>& words) {
    auto* ring = reinterpret_cast<std::uint32_t*>(simulated->memory().host(kNz5Ring, kNz5RingWords * 4));
    // Starting at the current head makes successive calls append: 600 words and then 300 leave 900
    // in a row if nothing resets the head between them.
    std::uint32_t at = head();
    for (std::int32_t word : words) {
      ring[at] = static_cast<std::uint32_t>(word);
      // The index wraps from 11263 to 0. The tail isn't consulted, so a caller keeps the unread
      // words below 11264; injecting exactly that many would bring the head back to where it was,
      // as if nothing had been written.
      at = (at + 1) % kNz5RingWords;
    }
    // The head is stored once, after all the words, so a reader that sees the new head also finds
    // the packets behind it complete.
    std::atomic_ref<std::uint16_t>(inbox().control()->head).store(static_cast<std::uint16_t>(at));
  }
  // Two empty polls: the first drops what the start queued, the second
  // refills the table that the start's range made stale.
  void settle() {
    adc().processPackets();
    adc().processPackets();
    // Whatever the two polls published is discarded, so a test can count from zero.
    published.clear();
  }
  // Reads the level that the software has commanded, not a level measured at a pin.
  bool line(GPIOModule& bank, unsigned n) { return bank[n].command.value.get(); }
};

TEST_F(Nz5Board, TheProductsAndTheFrontEndDefaults) {
  make();
  EXPECT_EQ(product->label.get(), "NZ5");
  EXPECT_EQ(product->detail.get(), "NZ5");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "nz5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
  EXPECT_EQ(product->pruss.packet_inbox.buffer_size.value.get(), 5120u);
  EXPECT_EQ(product->adc.data_acquisition.label.get(), "256 Channels Acquisition");
  // The ZEK6's reset line and the NZ5's six lines are outputs.
  for (GPIOModule::Channel* line : {&product->resetLine(), &product->gpio_2[4], &product->gpio_2[1], &product->gpio_0[26],
                                    &product->gpio_0[27], &product->gpio_0[11], &product->gpio_1[17]})
    EXPECT_TRUE(line->output_enable.value.get()) << line->getPath();
  // Driven high at the start.
  EXPECT_TRUE(line(product->gpio_2, 1));
  EXPECT_TRUE(line(product->gpio_0, 26));

  EXPECT_EQ(adc().getPath(), "/nz5/nz5_adc");
  EXPECT_EQ(adc().label.get(), "NZ5ADC");
  EXPECT_EQ(adc().detail.get(), "16-Bit, 750 kSPS, Unipolar Bipolar Programmable Input PulSAR ADC");
  EXPECT_EQ(adc().data_acquisition.label.get(), "NZ5 Data Acquisition");
  EXPECT_EQ(adc().range.getLabel(), "Input Range");
  EXPECT_EQ(adc().range.value.get(), "4");
  EXPECT_EQ(adc().adc_unit.getLabel(), "Sample Units");
  EXPECT_EQ(adc().adc_unit.value.get(), "na");
  EXPECT_EQ(adc().averaging_count.value.get(), 1000u);
  EXPECT_EQ(adc().conversion_period.units.get(), "\u00b5s");
  EXPECT_EQ(inbox().address_offset.value.get(), 5120u);
  EXPECT_EQ(inbox().buffer_size.value.get(), 11264u);
  EXPECT_FALSE(adc().figure_tooltip.x_axis_lines_disabled.value.get());

  EXPECT_EQ(channel().getPath(), "/nz5/nz5_adc/channel");
  EXPECT_EQ(channel().label.get(), "Primary Dose");
  EXPECT_EQ(channel().color.get(), "blue");
  EXPECT_FALSE(channel().overrange.hidden.get());
  EXPECT_TRUE(channel().fixed_point_enabled.value.get());
  EXPECT_TRUE(channel().lut_enabled.value.get());
  EXPECT_DOUBLE_EQ(channel().voltage_max.value.get(), 10.0);
  // A full-scale code of 32767 stands for the 10 V maximum, so one code is about 0.305 mV.
  EXPECT_DOUBLE_EQ(channel().raw_gain.value.get(), 10.0 / 32767);
  EXPECT_EQ(channel().units.get(), "nA");
  EXPECT_EQ(channel().lut_units.value.get(), "uA");

  // Volts are a developer's unit.
  const auto& units = adc().adc_unit.options();
  ASSERT_EQ(units.size(), 6u);
  EXPECT_TRUE(units.back()->hidden.get());
  EXPECT_EQ(units.back()->permissions.get(), "develop");
  EXPECT_FALSE(units.front()->hidden.get());
}

TEST_F(Nz5Board, TheFactoryMakesBothModels) {
  std::unique_ptr<Node> zek7(NodeFactory::create("ZEK7", VTree(&root).set("name", "zek7")));
  ASSERT_NE(dynamic_cast<ZEK7*>(zek7.get()), nullptr);
  // The ZEK7 must not be built as the derived or richer model by mistake, which the first cast
  // alone would not show.
  EXPECT_EQ(dynamic_cast<NZ5*>(zek7.get()), nullptr);
  zek7.reset();
  // The model name is in lower case here and in upper case above; the factory finds both.
  std::unique_ptr<Node> nz5(NodeFactory::create("nz5", VTree(&root).set("name", "nz5")));
  ASSERT_NE(dynamic_cast<NZ5*>(nz5.get()), nullptr);
}

// A value given in the tree replaces the product's default for that PRU only; the other PRU keeps
// its own default.
TEST_F(Nz5Board, AConfiguredFirmwareWins) {
  make(VTree().set("pruss/pru0/install/value", "other_pru0"));
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "other_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
}

TEST_F(Nz5Board, RangesDriveTheSelectLinesAndTheFrontEnd) {
  make();
  struct Case {
    const char* option;
    const char* label;
    double resistance;
  } cases[] = {{"0", "0: \u00b1100 nA & 1 kHz BW", 100e6},   {"1", "1: \u00b1100 nA & 10 kHz BW", 100e6},
               {"2", "2: \u00b11 \u00b5A & 5 kHz BW", 10e6},  {"3", "3: \u00b11 \u00b5A & 50 kHz BW", 10e6},
               {"4", "4: \u00b110 \u00b5A & 50 kHz BW", 1e6}, {"5", "5: \u00b1100 \u00b5A & 50 kHz BW", 100e3},
               {"6", "6: \u00b11 mA & 50 kHz BW", 10e3},      {"7", "7: \u00b110 mA & 50 kHz BW", 1e3}};
  unsigned index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    adc().range.value.set(c.option);
    EXPECT_EQ(adc().range.getSelectedLabel(), c.label);
    EXPECT_EQ(adc().rangeIndex(), index);
    EXPECT_EQ(line(product->gpio_0, 27), (index & 1u) != 0);
    EXPECT_EQ(line(product->gpio_0, 11), (index & 2u) != 0);
    EXPECT_EQ(line(product->gpio_1, 17), (index & 4u) != 0);
    auto* tia = dynamic_cast<TIAFrontendIO*>(channel().selectedFrontend());
    ASSERT_NE(tia, nullptr);
    EXPECT_DOUBLE_EQ(tia->resistance.value.get(), c.resistance);
    ++index;
  }
  // Coming from range 7, where all three lines are high, only the lowest bit has to fall.
  adc().range.value.set("6");
  EXPECT_FALSE(line(product->gpio_0, 27));
  EXPECT_TRUE(line(product->gpio_0, 11));
  EXPECT_TRUE(line(product->gpio_1, 17));
  // A name that is no option selects range 0.
  adc().range.value.set("x");
  EXPECT_EQ(adc().rangeIndex(), 0u);
  EXPECT_FALSE(line(product->gpio_0, 27));
  EXPECT_FALSE(line(product->gpio_0, 11));
  EXPECT_FALSE(line(product->gpio_1, 17));
  EXPECT_EQ(channel().frontend.value.get(), "0");
}

TEST_F(Nz5Board, UnitsSetTheChannelsUnitsTableUnitsAndFormat) {
  make();
  expectUnitsOf(adc().adc_unit);
}

TEST_F(Nz5Board, EveryChangeStopsTheInboxFirstAndDropsWhatWasQueued) {
  make();
  settle();
  // What the inbox looks like at the moment the change takes effect.
  std::vector<std::pair<int, int>> during;  // ready, head
  // These callbacks run inside the change itself and so catch the state between stop and restart,
  // which can't be seen once the setter has returned. The line follows bit 2 of the range, the
  // units follow the unit option.
  product->gpio_1[17].command.value.get(EVENT_VALUE_CHANGED).connect([&] { during.emplace_back(ready(), head()); });
  channel().units.get(EVENT_VALUE_CHANGED).connect([&] { during.emplace_back(ready(), head()); });

  // Units: na to ua keeps the table, so only the change itself drops the mean.
  inject(std::vector<std::int32_t>(600, 256));
  adc().processPackets();
  inject(std::vector<std::int32_t>(300, 256));  // pending
  adc().adc_unit.value.set("ua");
  // Only the units callback fires, since a change of unit leaves the range lines alone.
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0], std::make_pair(0, 0));
  EXPECT_EQ(ready(), 1);
  EXPECT_EQ(head(), 0);
  EXPECT_EQ(tail(), 0);
  // These arrive after the restart but before its first poll, and that poll discards them. Had
  // they been counted, the 999 that follow would complete a mean of 1000 early.
  inject(std::vector<std::int32_t>(200, 256));
  adc().processPackets();
  EXPECT_TRUE(published.empty()) << "the pending packets were dropped";
  // One short of a full mean. With the 600 from before the change still in the sum, the count
  // would reach 1599 and a value would be published here.
  inject(std::vector<std::int32_t>(999, 512));
  adc().processPackets();
  EXPECT_TRUE(published.empty()) << "the 600 of before the change no longer count";
  inject({512});
  adc().processPackets();
  ASSERT_EQ(published.size(), 1u);
  // The mean is exactly 512 only if no packet of 256 got into it. The scalar is read after the
  // change, so it is the one for the new unit.
  EXPECT_FLOAT_EQ(published[0].first, 512 * channel().sample_scalar.value.get());

  // Range 4 to 3: bank 1 line 17 goes low while the inbox is stopped.
  during.clear();
  inject(std::vector<std::int32_t>(100, 256));
  // Index 4 is 100 and index 3 is 011, so bit 2 falls and the line's callback fires. The unit
  // stays the same, which leaves one entry.
  adc().range.value.set("3");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0], std::make_pair(0, 0));
  EXPECT_EQ(ready(), 1);
}

TEST_F(Nz5Board, PacketsPublishTheMeanOfAveragingCountStampedByTheFixedStep) {
  make();
  settle();
  const std::uint64_t start = adc().sampleClock();
  // The clock counts nanoseconds since the epoch; the bound of 10^18 lies in 2001, so a clock that
  // started from zero would fail.
  EXPECT_GT(start, 1000000000000000000ull) << "the wall clock";
  const float scalar = channel().sample_scalar.value.get();

  std::vector<std::int32_t> words;
  // The codes repeat 0, 256, 512, 768. The thousandth packet, injected separately, has 999 % 4 = 3
  // and completes 250 whole cycles, so the mean is 1536 / 4 = 384.
  for (int i = 0; i < 999; ++i) words.push_back(256 * (i % 4));
  inject(words);
  adc().processPackets();
  EXPECT_TRUE(published.empty());
  // The clock moves one step for each packet consumed, whether or not a mean comes out.
  EXPECT_EQ(adc().sampleClock(), start + 999 * NZ5ADC::kSampleStepNs);
  inject({256 * (999 % 4)});
  adc().processPackets();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FLOAT_EQ(published[0].first, 384.0f * scalar);
  // The first packet is stamped with start itself, so the thousandth lies 999 steps later. The
  // mean carries the time of its last packet, not of its first or middle one.
  EXPECT_EQ(published[0].second, start + 999 * NZ5ADC::kSampleStepNs);

  // A count of 0 acts like 1: every packet is published by itself, with no division by zero.
  for (unsigned count : {1u, 0u}) {
    SCOPED_TRACE(count);
    adc().averaging_count.value.set(count);
    published.clear();
    // Read after the count is set and without settling polls: unlike a change of range or unit, a
    // new averaging count lets the very next poll deliver.
    const std::uint64_t clock = adc().sampleClock();
    inject({256, -512, 1024});
    adc().processPackets();
    ASSERT_EQ(published.size(), 3u);
    EXPECT_FLOAT_EQ(published[1].first, -512 * scalar);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(published[i].second, clock + i * NZ5ADC::kSampleStepNs);
  }
}

TEST_F(Nz5Board, TheRoutineRunsAtTheProductsAdcPeriod) {
  // An unusual period serves as the mark by which the front end's routine is picked out of the
  // root's list. It also shows that the setting reaches the registration.
  make(VTree().set("adc_routine_period/value", "7"));
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < root.routines.size(); ++i)
    if (root.routine_periods[i] == 7) found.push_back(i);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(root.routine_priorities[found[0]], 5);
  adc().averaging_count.value.set(1);
  // Two empty runs do the work of settle(), this time through the registered routine instead of a
  // direct call.
  root.routines[found[0]]();
  root.routines[found[0]]();
  published.clear();
  inject({256, 256});
  root.routines[found[0]]();
  EXPECT_EQ(published.size(), 2u);
}

TEST_F(Nz5Board, TheSlowReadTakesTheBlockWords) {
  make();
  // The period word counts PRU cycles of 5 ns: 267 * 5 ns = 1335 ns, shown as 1.335 microseconds.
  blockWord(NZ5ADC::kPeriod).store(267);
  // The code is a 16-bit two's complement number: 55706 stands for -9830, which at 10 V / 32767
  // per code is about -3.0 V. The binary node keeps the unsigned form.
  blockWord(NZ5ADC::kCode).store(65536 - 9830);
  int raw_changes = 0, period_changes = 0, binary_changes = 0;
  channel().raw.value.get(EVENT_VALUE_CHANGED).connect([&] { ++raw_changes; });
  adc().conversion_period.value.get(EVENT_VALUE_CHANGED).connect([&] { ++period_changes; });
  adc().binary.value.get(EVENT_VALUE_CHANGED).connect([&] { ++binary_changes; });
  adc().processUnbufferedADCData();
  // The second read finds the same words. The raw voltage and the period signal again even so,
  // while the binary node signals only when its value differs, hence the counts of 2, 2 and 1.
  adc().processUnbufferedADCData();
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 1.335);
  EXPECT_EQ(adc().binary.value.get(), 65536u - 9830u);
  EXPECT_NEAR(channel().raw.value.get(), -9830 * 10.0 / 32767, 1e-9);
  EXPECT_EQ(raw_changes, 2);
  EXPECT_EQ(period_changes, 2);
  EXPECT_EQ(binary_changes, 1);
}

TEST_F(Nz5Board, AFirmwareUpdateStopsTheInboxUntilItHasEnded) {
  make();
  settle();
  inject(std::vector<std::int32_t>(500, 256));
  adc().processPackets();  // half a mean
  // Event 51 marks the start of the firmware update and 52 its end. The inbox has to stay stopped
  // between them, whatever is polled meanwhile.
  root.emit(static_cast<Events>(51));
  EXPECT_EQ(ready(), 0);
  EXPECT_EQ(head(), 0);
  inject(std::vector<std::int32_t>(100, 256));  // written before the flag was seen
  adc().processPackets();
  // A poll during the update must not set the flag again, or packets would be accepted before the
  // new firmware is ready for them.
  EXPECT_EQ(ready(), 0);
  EXPECT_TRUE(published.empty());
  root.emit(static_cast<Events>(52));
  EXPECT_EQ(ready(), 1);
  adc().processPackets();  // drops the 100
  // With the 500 from before the update still counted, these 999 would complete a mean; only the
  // single packet after them may do so.
  inject(std::vector<std::int32_t>(999, 512));
  adc().processPackets();
  EXPECT_TRUE(published.empty()) << "the half mean of before the update is gone";
  inject({512});
  adc().processPackets();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FLOAT_EQ(published[0].first, 512 * channel().sample_scalar.value.get());
}

TEST_F(Nz5Board, TheTableAndTheRingAreHandedOverInOnChipRam) {
  simulated->memory().setStrict(true);
  make();
  // Shared RAM holds two separate control blocks, one for the product's own inbox and one for the
  // front end's. Each names its ring by address and by size in words.
  const auto* own = reinterpret_cast<const PRUPacketBufferControl*>(shared() + PRUICSS::kInboxControl);
  const auto* front = reinterpret_cast<const PRUPacketBufferControl*>(shared() + 5044);
  EXPECT_EQ(inbox().control(), front);
  EXPECT_EQ(front->address, 0x40300000u + 4 * 5120);
  EXPECT_EQ(front->size, 11264u);
  EXPECT_EQ(own->address, 0x40300000u);
  EXPECT_EQ(own->size, 5120u);
  // Back to back, filling the 64 KiB block: both map in strict mode.
  EXPECT_EQ(own->address + 4 * own->size, front->address);
  EXPECT_EQ(front->address + 4 * front->size, 0x40310000u);
  EXPECT_TRUE(inbox().hasBuffer());
  EXPECT_TRUE(product->pruss.packet_inbox.hasBuffer());
  EXPECT_EQ(ready(), 1);

  ASSERT_TRUE(channel().lookupTableHandedOut());
  EXPECT_NE(channel().lookupTablePhysical(), 0u);
  // The firmware receives the table's physical address, cut to the 32 bits of a block word, since
  // a process pointer would mean nothing to it.
  EXPECT_EQ(blockWord(NZ5ADC::kTable).load(), static_cast<std::uint32_t>(channel().lookupTablePhysical()));
}

TEST_F(Nz5Board, WithoutSharedRamNothingIsWritten) {
  // A register offset of 0 leaves the shared RAM unmapped. The calls below must then return
  // without touching a control block or a data word.
  make(VTree().set("pruss/register_offset/value", "0"));
  ASSERT_FALSE(product->pruss.isSharedRAMMapped());
  adc().attachPRU();
  adc().processUnbufferedADCData();
  adc().processPackets();
  EXPECT_EQ(inbox().control(), nullptr);
  EXPECT_FALSE(channel().lookupTableHandedOut());
  EXPECT_EQ(adc().binary.value.get(), 0u);
  int calls = 0;
  // The callback is skipped altogether and not called with a null pointer, so code inside it needs
  // no check of its own.
  adc().withDataBlock([&](std::uint8_t*) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST_F(Nz5Board, ThePrimaryDoseFollowsTheInputCurrentRangeAndUnits) {
  make();
  // A change drops the pending packets; the poll after it refills the
  // stale table, and the conversions after that are the new setting's.
  auto run = [&] {
    // Polls and simulated time alternate so that the first two polls use up the drop and the table
    // refill. The conversions made after them are read by the later polls.
    for (int i = 0; i < 3; ++i) {
      adc().processPackets();
      simulated->advance(5);
    }
    adc().processPackets();
  };
  run();
  EXPECT_NEAR(channel().value.get(), 3000.0, 1.0) << "3 uA in range 4, in nA";
  // Two changes in a row need only one run, because both are in place before its first poll.
  adc().adc_unit.value.set("ua");
  adc().range.value.set("5");
  run();
  EXPECT_NEAR(channel().value.get(), 3.0, 0.01);
  // 250 uA through 100 kOhm would need 25 V. The converter stops at 10 V, which corresponds to 100
  // uA, so the dose reads -100 and the raw voltage, inverted, +10.
  setCurrent(-250e-6);  // beyond range 5's 100 uA: the reference's current
  run();
  EXPECT_NEAR(channel().value.get(), -100.0, 0.1);
  adc().processUnbufferedADCData();
  EXPECT_DOUBLE_EQ(adc().conversion_period.value.get(), 5.0);
  EXPECT_NEAR(channel().raw.value.get(), 10.0, 0.001) << "the amplifier inverts";
}

TEST_F(Nz5Board, Renderings) {
  make();
  HTML plot("div");
  adc().renderPlot(plot);
  EXPECT_EQ(plot.tag(), "figure");
  EXPECT_EQ(test::attr(plot, "class"), "grow-1");
  EXPECT_EQ(test::attr(plot, "right-axis-label-text"), "Input High Current");
  EXPECT_EQ(test::attr(plot, "right-axis-domain-min"), "-1");
  EXPECT_EQ(test::attr(plot, "right-axis-domain-max"), "1");
  EXPECT_EQ(test::attr(plot, "right-axis-domain-mode"), "fixed_soft");
  EXPECT_EQ(test::attr(plot, "bottom-axis-domain-mode"), "fixed_soft");
  EXPECT_EQ(test::attr(plot, "right-axis-padding"), "80");
  EXPECT_EQ(test::attr(plot, "line-settings-area"), "false");
  EXPECT_EQ(test::attr(plot, "tooltip-data-path"), adc().figure_tooltip.getPath());
  // The plot refers to the channel alone; the range and the unit appear in the value line instead.
  EXPECT_EQ(nz5_paths(plot), std::vector<std::string>{channel().getPath()});

  HTML value("div");
  adc().renderValueHTML(value);
  const std::vector<std::string> shown = nz5_paths(value);
  for (const IOBase* io : std::initializer_list<const IOBase*>{&adc().range, &adc().adc_unit, &channel()})
    EXPECT_TRUE(nz5_contains(shown, io->getPath())) << io->getPath();
  ASSERT_EQ(value.childCount(), 3u);
  EXPECT_NE(test::attr(value.child(2), "class").find("bp5-inline bp5-large"), std::string::npos);

  HTML content("div");
  adc().renderContentHTML(content);
  EXPECT_EQ(content.childCount(), 0u);

  // The product: the front end's value line, and its plot above the ZEK6's histograms.
  HTML product_value("div");
  product->renderValueHTML(product_value);
  EXPECT_TRUE(nz5_contains(nz5_paths(product_value), channel().getPath()));
  HTML product_charts("div");
  product->renderChartsHTML(product_charts);
  const auto figures = test::all(product_charts, "figure");
  // A lower bound, because the number of histograms isn't what is tested. What matters is that the
  // front end's figure is the first.
  ASSERT_GE(figures.size(), 2u);
  EXPECT_EQ(test::attr(*figures[0], "tooltip-data-path"), adc().figure_tooltip.getPath());
}

}  // namespace
