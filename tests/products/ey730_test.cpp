// The EY730 and its NW6 dose mezzanine on the simulated AM335x: defaults,
// the PRU attachment, the range and unit tables, the frequency and averaging
// settings, the packet path with its clock, the live routine, the operations
// and the renderings. The PRU0 stand-in converts the two dose currents where
// a test lets it run.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/ADS981AnalogInIO.h"
#include "formats/HTML.h"
#include "products/EY730.h"
#include "pru/PRUICSS.h"
#include "sim/DmTimer.h"
#include "sim/Ey730Firmware.h"
#include "sim/GpioBank.h"
#include "sim/SignalSources.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/StopAndDestroy.h"

namespace {

template <typename T>
std::atomic_ref<T> ey730_word(std::uint8_t* block, std::uint32_t offset) {
  // std::atomic_ref needs an address aligned for T, so offset must be a multiple of 4 for the
  // 32-bit words read here. Nothing checks the bounds of the block.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// The order is kept as collect_paths appends it, because Renderings compares whole sequences and
// not just membership.
std::vector<std::string> ey730_paths(const HTML& element) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  return paths;
}

// Fixture that owns the simulated board, the root and one product. The handler connected in make
// writes to published through this, so the product has to be stopped while the fixture's members
// still exist, which TearDown does before they are destroyed.
struct Ey730Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<EY730> product;
  // What channel_1 published, with the times.
  std::vector<std::pair<float, std::uint64_t>> published;

  // Firmware and sources must be in place before a test calls make, since init already starts the
  // stream. The base class comes first because it sets up the clock that the rest runs on.
  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"ey730_pru0", "zek6_pru1"});
    setCurrents(5e-6, 2e-6);
  }
  // Reverse order of SetUp: the product stops while the root, the simulated board and the test
  // clock are still there for it.
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  // `built` runs between construction and the start passes.
  void make(VTree tree = VTree(), const std::function<void()>& built = {}) {
    // The tree is taken by value, so parent and name are set on this copy. Settings the caller put
    // in it are present before the product is constructed.
    tree.setParent(&root);
    tree.set("name", "ey730");
    // An earlier product goes before the next is constructed, so two never share the simulated
    // board. On the first call of a test the pointer is still null.
    test::stop_and_destroy(product);
    product = std::make_unique<EY730>(tree);
    // Handlers connected here come after those the constructor connected and before those that
    // init connects, which lets a test look at the state between the two.
    if (built) built();
    product->init();
    // Connected after init, so values published during the start are not recorded. Each entry
    // pairs the value with its own timestamp, which the clock tests compare to the nanosecond.
    channel(0).value.get(EVENT_VALUE_CHANGED).connect(
        [this] { published.emplace_back(channel(0).value.get(), channel(0).value.timestamp()); });
  }
  // Both arguments are in amperes, 5e-6 being 5 uA. A new source shows only in later conversions,
  // so advance and drain before reading a channel.
  void setCurrents(double primary, double secondary) {
    simulated->analog().setSource(sim::ey730::kPrimaryInput, std::make_shared<sim::ConstantSource>(primary));
    simulated->analog().setSource(sim::ey730::kSecondaryInput, std::make_shared<sim::ConstantSource>(secondary));
  }
  NW6Mezzanine& mezzanine() { return product->mezzanine; }
  ADS981AnalogInIO& channel(unsigned k) { return product->mezzanine.channels[k]; }
  PRUPacketInbox& inbox() { return product->mezzanine.packet_inbox; }
  // Computed afresh from the shared RAM pointer at each call. It has a meaning only once the
  // product has mapped that RAM, so call make first.
  std::uint8_t* block() { return product->pruss.shared_ram.load() + NW6Mezzanine::kBlock; }
  std::uint8_t ready() { return std::atomic_ref<std::uint8_t>(inbox().control()->ready).load(); }
  // A line of the simulated banks, as the pins show it.
  bool line(const char* bank, unsigned n) { return simulated->memory().model<sim::GpioBank>(bank)->level(n); }
  // Finds a routine by the period and priority it was registered with; the three vectors of the
  // root run in parallel. If none matches, nothing is called and nothing fails here, so a changed
  // period or priority in the product turns processPackets or liveRoutine into a silent no-op.
  void run(std::uint16_t period, int priority) {
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == period && root.routine_priorities[i] == priority) root.routines[i]();
  }
  void processPackets() { run(5, 50); }
  void liveRoutine() { run(50, 5); }
  // A change drops the pending packets; the poll after it refills a stale
  // table, and the conversions after that are the new setting's.
  void settle() {
    // The drain comes before the advance so that the poll has refilled the table before new
    // conversions arrive. At 100 kHz an advance of 2 gives 200 conversions, two full samples at
    // the default averaging of 100, and the drain after the loop takes in the last of them.
    for (int i = 0; i < 3; ++i) {
      processPackets();
      simulated->advance(2);
    }
    processPackets();
  }
};

TEST_F(Ey730Board, TheProductAndItsMezzanineDefaults) {
  make();
  EXPECT_EQ(product->label.get(), "EY730");
  EXPECT_EQ(product->detail.get(), "EY730");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ey730_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "zek6_pru1");
  EXPECT_EQ(product->pruss.packet_inbox.buffer_size.value.get(), 5220u);

  EXPECT_EQ(mezzanine().getPath(), "/ey730/mezzanine");
  EXPECT_EQ(mezzanine().label.get(), "NW6 ADC");
  EXPECT_EQ(mezzanine().detail.get(), "18-Bit, 2-Channel, ADC with integrated analog front-end.");
  EXPECT_EQ(mezzanine().data_acquisition.label.get(), "NW6 Data Acquisition");
  EXPECT_EQ(mezzanine().offset_correction.label.get(), "Dose Offset Correction");
  EXPECT_EQ(mezzanine().integrator.label.get(), "Integrator");
  EXPECT_EQ(mezzanine().packet_inbox.label.get(), "Packet Inbox");
  // The calibration hangs directly under the product in the tree, not under the mezzanine, though
  // it refers back to the mezzanine object itself.
  EXPECT_EQ(mezzanine().calibration.getPath(), "/ey730/calibration");
  EXPECT_EQ(mezzanine().calibration.label.get(), "High Current Calibration");
  EXPECT_EQ(&mezzanine().calibration.mezzanine, &mezzanine());

  const char* labels[] = {"Primary Dose", "Secondary Dose"};
  const char* colors[] = {"blue", "red"};
  // Each step divides the resistance by ten and so widens the range by ten. With the converter's
  // limit of 12.288 V, 10 MOhm reaches 1.2288 uA, 1 MOhm 12.288 uA, 100 kOhm 122.88 uA and 10 kOhm
  // 1.2288 mA.
  const double resistances[] = {10e6, 1e6, 100e3, 10e3};
  const double bandwidths[] = {5000, 50000, 50000, 50000};
  for (unsigned k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ADS981AnalogInIO& c = channel(k);
    EXPECT_EQ(c.getPath(), "/ey730/mezzanine/channel_" + std::to_string(k + 1));
    EXPECT_EQ(c.label.get(), labels[k]);
    EXPECT_EQ(c.color.get(), colors[k]);
    EXPECT_EQ(c.detail.get(), "18-bit ADC with integrated analog front-end.");
    EXPECT_EQ(c.resolution.value.get(), 18u);
    EXPECT_TRUE(c.lut_enabled.value.get());
    EXPECT_TRUE(c.fixed_point_enabled.value.get());
    EXPECT_TRUE(c.readonly.get());
    EXPECT_EQ(c.units.get(), "nA");
    EXPECT_EQ(c.lut_units.value.get(), "nA");
    EXPECT_EQ(c.zero_offset.units.get(), "nA");
    EXPECT_EQ(c.integrator.units.get(), "C");
    EXPECT_DOUBLE_EQ(c.sample_period.value.get(), 0.001);
    ASSERT_EQ(c.frontend.options().size(), 4u);
    for (unsigned r = 0; r < 4; ++r) {
      auto* tia = dynamic_cast<TIAFrontendIO*>(c.frontend.options()[r]);
      // The cast gives null for an option of another type; the assertion ends the test before the
      // pointer is used.
      ASSERT_NE(tia, nullptr);
      EXPECT_EQ(tia->getName(), std::to_string(r));
      EXPECT_DOUBLE_EQ(tia->resistance.value.get(), resistances[r]);
      EXPECT_DOUBLE_EQ(tia->bandwidth.value.get(), bandwidths[r]);
    }
  }
  EXPECT_EQ(mezzanine().range_1.label.get(), "Primary Dose Range");
  EXPECT_EQ(mezzanine().range_2.label.get(), "Secondary Dose Range");
  EXPECT_EQ(mezzanine().adc_unit.label.get(), "Dose Channel Units");
  EXPECT_EQ(mezzanine().averaging_count.value.get(), 100u);
  EXPECT_DOUBLE_EQ(mezzanine().conversion_frequency.value.get(), 100000.0);
  // Averaging count over conversion frequency: 100 / 100000 Hz = 0.001 s. The channels, the
  // acquisition and the tooltip must carry the same period.
  EXPECT_DOUBLE_EQ(mezzanine().sample_period.value.get(), 0.001);
  EXPECT_FLOAT_EQ(mezzanine().data_acquisition.sample_period.value.get(), 0.001f);
  EXPECT_EQ(mezzanine().data_acquisition.sample_period.units.get(), "s");
  // Nanoseconds from one conversion to the next, 1e9 / 100000 = 10000. Averaging plays no part in
  // it.
  EXPECT_EQ(mezzanine().packetStep(), 10000);
  EXPECT_EQ(mezzanine().figure_tooltip.period.value.get(), "0.001");
  EXPECT_EQ(mezzanine().figure_tooltip.time_unit.value.get(), "\u00b5s");
  EXPECT_EQ(mezzanine().figure_tooltip.value_unit.value.get(), "nA");
  EXPECT_FALSE(mezzanine().figure_tooltip.x_axis_lines_disabled.value.get());
  // The offset equals the base inbox's size, so the two buffers adjoin without overlapping: 5220 +
  // 11164 = 16384 words of 4 bytes. Changing one size means changing the other numbers too.
  EXPECT_EQ(mezzanine().packet_inbox.address_offset.value.get(), 5220u);
  EXPECT_EQ(mezzanine().packet_inbox.buffer_size.value.get(), 11164u);

  // The conversion clock and the line driven high at initialisation, as the
  // simulated board sees them.
  EXPECT_DOUBLE_EQ(product->timer_7.clock_frequency.value.get(), 100000.0);
  EXPECT_NEAR(simulated->memory().model<sim::DmTimer>("dmtimer7")->outputFrequency(), 100000.0, 1.0);
  EXPECT_TRUE(line("gpio2", 1));
}

// Defaults must give way to values already in the tree, at the top level and also two levels down
// at the inbox's buffer size.
TEST_F(Ey730Board, TheConfigurationWinsOverTheProductDefaults) {
  make(VTree().set("label", "Chamber A").set("pruss/packet_inbox/buffer_size/value", "2610"));
  EXPECT_EQ(product->label.get(), "Chamber A");
  EXPECT_EQ(product->pruss.packet_inbox.buffer_size.value.get(), 2610u);
}

TEST_F(Ey730Board, TheMappedSubsystemGetsTheTablesAndTheInbox) {
  make();
  for (unsigned k = 0; k < 2; ++k) {
    ASSERT_TRUE(channel(k).lookupTableHandedOut()) << k;
    EXPECT_NE(channel(k).lookupTablePhysical(), 0u);
  }
  // The firmware is given the physical address of the table as a 32-bit word, so this compares the
  // narrowed address and not the pointer the process uses.
  EXPECT_EQ(ey730_word<std::uint32_t>(block(), NW6Mezzanine::kTable1).load(),
            static_cast<std::uint32_t>(channel(0).lookupTablePhysical()));
  EXPECT_EQ(ey730_word<std::uint32_t>(block(), NW6Mezzanine::kTable2).load(),
            static_cast<std::uint32_t>(channel(1).lookupTablePhysical()));
  EXPECT_EQ(reinterpret_cast<std::uint8_t*>(inbox().control()), block() + NW6Mezzanine::kInbox);
  // The offset counts 4-byte words: 4 * 5220 = 20880 bytes, which puts the buffer at 0x40305190.
  // The word after it holds the buffer's size.
  EXPECT_EQ(ey730_word<std::uint32_t>(block(), NW6Mezzanine::kInbox).load(), 0x40300000u + 4 * 5220);
  EXPECT_EQ(ey730_word<std::uint32_t>(block(), NW6Mezzanine::kInbox + 4).load(), 11164u);
  // Initialisation alone leaves the stream running; no test has to start it.
  EXPECT_EQ(ready(), 1);
  // The base board's inbox keeps the on-chip RAM below the mezzanine's.
  EXPECT_EQ(product->pruss.packet_inbox.physicalAddress(), 0x40300000u);
}

TEST(Ey730Mezzanine, WithoutAnAM335xParentNothingAttachesAndTheLiveRoutineIsIdle) {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  // On the heap: a board is too large for the stack.
  auto board = std::make_unique<ZEK6>(VTree(&root).set("name", "zek6"));
  // The mezzanine is handed the board as an argument but hangs under the root in the tree. The
  // next checks show that the board's shared RAM is mapped and the mezzanine still stays detached,
  // so a mapped RAM alone does not attach it.
  auto loose = std::make_unique<NW6Mezzanine>(VTree(&root).set("name", "loose"), *board);
  board->init();
  loose->init();
  ASSERT_TRUE(board->pruss.isSharedRAMMapped());
  EXPECT_EQ(loose->block(), nullptr);
  EXPECT_EQ(loose->packet_inbox.control(), nullptr);
  EXPECT_FALSE(loose->channel_1.lookupTableHandedOut());
  EXPECT_FALSE(loose->channel_2.lookupTableHandedOut());
  int raw_changes = 0;
  loose->channel_1.raw.value.get(EVENT_VALUE_CHANGED).connect([&] { ++raw_changes; });
  // With no block to read, the live update must return without touching the channels or the
  // period, which therefore stays unset instead of reading 0.
  loose->updateNow();
  EXPECT_EQ(raw_changes, 0);
  EXPECT_TRUE(loose->conversion_period.value.isUnset());
  // The mezzanine was constructed from the board, so it is taken down first.
  test::stop_and_destroy(loose);
  test::stop_and_destroy(board);
}

TEST_F(Ey730Board, RangesDriveTheSimulatedLinesAndSelectTheirFrontEnds) {
  make();
  // The option number is the two-bit code on the select lines: "2" is binary 10, so bit 1 is high
  // and bit 0 low. The cases begin with "0" because both selects start at "1", which makes each
  // set a real change.
  struct Case {
    const char* option;
    const char* label;
    bool bit1, bit0;
    double resistance;
  } cases[] = {{"0", "1\u00b5A", false, false, 10e6},
               {"1", "10\u00b5A", false, true, 1e6},
               {"2", "100uA", true, false, 100e3},
               {"3", "1mA", true, true, 10e3}};
  // (bank, line) of bit 0 and bit 1 of each select.
  const std::pair<const char*, unsigned> lines[2][2] = {{{"gpio1", 12}, {"gpio0", 26}},
                                                          {{"gpio0", 27}, {"gpio1", 17}}};
  for (unsigned k = 0; k < 2; ++k) {
    SelectIO& select = k == 0 ? mezzanine().range_1 : mezzanine().range_2;
    EXPECT_EQ(select.value.get(), "1");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(k) + " " + c.option);
      select.value.set(c.option);
      EXPECT_EQ(select.getSelectedLabel(), c.label);
      EXPECT_EQ(line(lines[k][0].first, lines[k][0].second), c.bit0);
      EXPECT_EQ(line(lines[k][1].first, lines[k][1].second), c.bit1);
      EXPECT_EQ(channel(k).frontend.value.get(), c.option);
      auto* tia = dynamic_cast<TIAFrontendIO*>(channel(k).selectedFrontend());
      ASSERT_NE(tia, nullptr);
      EXPECT_DOUBLE_EQ(tia->resistance.value.get(), c.resistance);
      // A switch must leave the stream running again, for each option and on either channel.
      EXPECT_EQ(ready(), 1);
    }
  }
  // Each select moves only its own channel.
  mezzanine().range_1.value.set("2");
  mezzanine().range_2.value.set("0");
  EXPECT_EQ(channel(0).frontend.value.get(), "2");
  EXPECT_FALSE(line("gpio1", 12));
  EXPECT_TRUE(line("gpio0", 26));
  EXPECT_FALSE(line("gpio0", 27));
  EXPECT_FALSE(line("gpio1", 17));
}

TEST_F(Ey730Board, ARangeThatIsNoNumberIsRefusedBeforeAnythingStops) {
  // What the stream looked like after the handler had the bad value, before
  // the select corrected it.
  int bad_seen = 0;
  std::uint16_t head = 0;
  make(VTree(), [&] {
    mezzanine().range_1.value.get(EVENT_VALUE_CHANGED).connect([&] {
      // The handler also runs for "3" and for the corrected "0"; only the pass with the bad value
      // is examined and counted.
      if (mezzanine().range_1.value.get() != "x2") return;
      ++bad_seen;
      EXPECT_EQ(ready(), 1);
      // Nothing advances the simulation between reading head and setting the bad value, so a
      // difference here could only come from the inbox being reset.
      EXPECT_EQ(std::atomic_ref<std::uint16_t>(inbox().control()->head).load(), head);
      EXPECT_EQ(channel(0).frontend.value.get(), "3");
      EXPECT_TRUE(line("gpio1", 12));
    });
  });
  mezzanine().range_1.value.set("3");
  // Some conversions must be in the inbox first. With head still at 0, a reset would look the same
  // as no reset, hence the assertion that follows.
  simulated->advance(1);
  head = std::atomic_ref<std::uint16_t>(inbox().control()->head).load();
  ASSERT_GT(head, 0);
  test::CapturedOutput output;
  mezzanine().range_1.value.set("x2");
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(bad_seen, 1);
  const auto errors = std::count_if(messages.begin(), messages.end(),
                                    [](const std::string& m) { return m.find("Error: ") != std::string::npos; });
  // Exactly one message: the refusal is reported, and the correction to "0" that follows must not
  // report another.
  EXPECT_EQ(errors, 1) << output.text();
  EXPECT_NE(output.text().find("/ey730/mezzanine/range_1 x2"), std::string::npos) << output.text();
  // Then the select's first option, applied as any range.
  EXPECT_EQ(mezzanine().range_1.value.get(), "0");
  EXPECT_EQ(channel(0).frontend.value.get(), "0");
  EXPECT_FALSE(line("gpio1", 12));
  EXPECT_FALSE(line("gpio0", 26));
  EXPECT_EQ(ready(), 1);
}

TEST_F(Ey730Board, UnitsSetTheChannelsUnitsAndTheirTableUnits) {
  make();
  // The table unit stays nA for each current unit, so moving between them alters only the
  // channel's unit. Volts is the one option that changes the table's unit as well.
  struct Case {
    const char* option;
    const char* units;
    const char* lut_units;
  } cases[] = {{"pa", "pA", "nA"}, {"na", "nA", "nA"}, {"ua", "\u00b5A", "nA"},
               {"ma", "mA", "nA"}, {"a", "A", "nA"},   {"v", "V", "V"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    mezzanine().adc_unit.value.set(c.option);
    for (unsigned k = 0; k < 2; ++k) {
      EXPECT_EQ(channel(k).units.get(), c.units);
      EXPECT_EQ(channel(k).lut_units.value.get(), c.lut_units);
    }
    EXPECT_EQ(mezzanine().figure_tooltip.value_unit.value.get(), c.units);
  }
}

TEST_F(Ey730Board, AveragingAndFrequencyFollowEveryPeriod) {
  make();
  mezzanine().averaging_count.value.set(1u);
  // 1 / 100000 Hz = 1e-5 s. At 50 kHz this becomes 2e-5 s with a packet step of 20000 ns, and an
  // averaging of 25 then gives 25 / 50000 = 0.0005 s.
  EXPECT_DOUBLE_EQ(mezzanine().sample_period.value.get(), 1e-5);
  mezzanine().conversion_frequency.value.set(50000.0);
  const double period = 2e-5;
  EXPECT_DOUBLE_EQ(mezzanine().sample_period.value.get(), period);
  EXPECT_EQ(mezzanine().packetStep(), 20000);
  for (unsigned k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(channel(k).sample_period.value.get(), period);
  EXPECT_FLOAT_EQ(mezzanine().data_acquisition.sample_period.value.get(), float(period));
  EXPECT_EQ(mezzanine().figure_tooltip.period.value.get(), "2e-05");
  EXPECT_DOUBLE_EQ(product->timer_7.clock_frequency.value.get(), 50000.0);
  EXPECT_NEAR(simulated->memory().model<sim::DmTimer>("dmtimer7")->outputFrequency(), 50000.0, 1.0);
  mezzanine().averaging_count.value.set(25u);
  EXPECT_DOUBLE_EQ(mezzanine().sample_period.value.get(), 0.0005);
  EXPECT_EQ(mezzanine().figure_tooltip.period.value.get(), "0.0005");

  // Every conversion a sample.
  mezzanine().averaging_count.value.set(1u);
  // Settling first uses up what the changes left behind, so that the count below covers just one
  // advance.
  settle();
  published.clear();
  simulated->advance(1);
  processPackets();
  // One advance is 1 ms, which is 50 conversions at 50 kHz. The input is constant, so the count
  // also shows that equal values are still published one by one.
  EXPECT_EQ(published.size(), 50u);

  // A frequency that is not above 0 is refused and set back.
  for (double refused : {0.0, -5.0, std::nan("")}) {
    SCOPED_TRACE(refused);
    test::CapturedOutput output;
    mezzanine().conversion_frequency.value.set(refused);
    EXPECT_DOUBLE_EQ(mezzanine().conversion_frequency.value.get(), 50000.0);
    EXPECT_NE(output.text().find("Error: "), std::string::npos);
    EXPECT_EQ(mezzanine().packetStep(), 20000);
    EXPECT_DOUBLE_EQ(mezzanine().sample_period.value.get(), period);
    EXPECT_DOUBLE_EQ(product->timer_7.clock_frequency.value.get(), 50000.0);
  }
}

TEST_F(Ey730Board, TheDoseChannelsFollowTheInputCurrents) {
  make();
  settle();
  // 5 uA and 2 uA on range "1" (1 MOhm): -5 V and -2 V, back through the tables.
  EXPECT_NEAR(channel(0).value.get(), 5000.0, 0.5);
  EXPECT_NEAR(channel(1).value.get(), 2000.0, 0.5);
  mezzanine().adc_unit.value.set("ua");
  settle();
  EXPECT_NEAR(channel(0).value.get(), 5.0, 0.001);
  mezzanine().adc_unit.value.set("na");
  mezzanine().range_2.value.set("3");  // 10 kOhm: 20 mV, codes of 93.75 uV
  settle();
  // Across 10 kOhm one code is worth 9.375 nA, which is why the tolerance is a hundred
  // nanoamperes' tenth here instead of 0.5.
  EXPECT_NEAR(channel(1).value.get(), 2000.0, 10.0);

  // Beyond range "1"'s 12.288 uA the converter gives code 0: the channel
  // reads the full scale, never 0; also beyond range "0"'s 1.2288 uA.
  setCurrents(20e-6, 2e-6);
  settle();
  // 20 uA across 1 MOhm would be -20 V, below the converter's -12.288 V, so the code stops at 0.
  EXPECT_EQ(ey730_word<std::uint32_t>(block(), NW6Mezzanine::kCode1).load(), 0u);
  EXPECT_GE(channel(0).value.get(), 12288.0 * 0.9999);
  mezzanine().range_1.value.set("0");
  settle();
  EXPECT_GE(channel(0).value.get(), 1228.8 * 0.9999);
  // The upper bound shows that the table was refilled for the new range; a table left from range
  // "1" would still read about 12288.
  EXPECT_LT(channel(0).value.get(), 1300.0);
}

// A current at or past a range's full scale pins the converter at its first
// or last code: the channel's over-range flag rises with the reading and
// falls with the next one in range; the other channel stays clear.
TEST_F(Ey730Board, AReadingPinnedAtItsRangeLimitIsOverrange) {
  make();
  settle();
  EXPECT_FALSE(channel(0).overrange.hidden.get());
  EXPECT_FALSE(channel(0).overrange.isTrue());
  struct Case {
    double primary;
    const char* range;
    bool overrange;
  };
  // The order makes the flag both rise and fall. 12.0 uA across 1 MOhm is -12.0 V, code 3072 and
  // clear of the end, while 5 uA across 10 MOhm would need -50 V.
  const Case cases[] = {
      {20e-6, "1", true},     // code 0
      {-20e-6, "1", true},    // the highest code
      {12.0e-6, "1", false},  // just inside the full scale
      {5e-6, "0", true},      // the demo's 5 uA on the 1 uA range
      {1e-6, "0", false},
  };
  for (const Case& c : cases) {
    setCurrents(c.primary, 2e-6);
    mezzanine().range_1.value.set(c.range);
    settle();
    settle();
    EXPECT_EQ(channel(0).overrange.isTrue(), c.overrange) << c.primary << " A on range " << c.range;
    // The second channel stays at 2 uA on range "1", about -2 V, well inside its limits
    // throughout.
    EXPECT_FALSE(channel(1).overrange.isTrue()) << c.primary << " A on range " << c.range;
  }
}

TEST_F(Ey730Board, PacketsAreStampedByTheirOwnClock) {
  make();
  // The first drains refresh the tables that initialisation marked stale.
  settle();
  const std::int64_t settled = mezzanine().nextPacketTime();
  EXPECT_GT(settled, 0);
  published.clear();
  simulated->advance(1);
  processPackets();
  // 100 conversions of 10000 ns each. Exact equality is possible because the clock advances by
  // packets and not by reading the system time.
  EXPECT_EQ(mezzanine().nextPacketTime(), settled + 100 * 10000);
  for (const auto& [value, time] : published) EXPECT_NEAR(value, 5000.0, 0.5);
}

TEST_F(Ey730Board, TheFirstDrainStampsTheClockWithTheSystemTime) {
  make();
  // A packet_size changed by hand is set back at the next drain.
  inbox().packet_size.value.set(7);
  // Initialisation does not set the clock; it stays 0 until the first drain, which the two system
  // times around it then bracket.
  EXPECT_EQ(mezzanine().nextPacketTime(), 0);
  const std::int64_t before = static_cast<std::int64_t>(xtime::now_ns());
  processPackets();
  const std::int64_t after = static_cast<std::int64_t>(xtime::now_ns());
  EXPECT_EQ(inbox().packet_size.value.get(), 2);
  const std::int64_t start = mezzanine().nextPacketTime();
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);

  mezzanine().averaging_count.value.set(10u);
  published.clear();
  simulated->advance(1);  // 100 conversions
  processPackets();
  // Asserted and not just expected, because front and back below need a vector that is not empty.
  ASSERT_EQ(published.size(), 10u);
  // A sample carries the time of its last conversion. The first mean covers conversions 0 to 9 and
  // is stamped 9 * 10000 ns after start, the tenth ends at conversion 99, and the next packet is
  // due at 100. The averaging changed after start was read, so that change must leave the clock
  // alone.
  EXPECT_EQ(published.front().second, std::uint64_t(start + 9 * 10000));
  EXPECT_EQ(published.back().second, std::uint64_t(start + 99 * 10000));
  EXPECT_EQ(mezzanine().nextPacketTime(), start + 100 * 10000);
  // Real time between drains changes nothing: only packets move the clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  processPackets();
  EXPECT_EQ(mezzanine().nextPacketTime(), start + 100 * 10000);
}

TEST_F(Ey730Board, AnInstallEndDropsThePartialMeansAndThePendingPackets) {
  make();
  // 30 does not divide 100, so a drain of 100 conversions leaves a partial mean behind for the
  // event to drop.
  mezzanine().averaging_count.value.set(30u);
  processPackets();
  simulated->advance(1);
  processPackets();  // 100 conversions: 3 samples and 10 toward the next
  simulated->advance(1);  // 100 pending
  published.clear();
  root.emit(static_cast<Events>(52));
  processPackets();
  EXPECT_TRUE(published.empty()) << "the pending packets were dropped";
  simulated->advance(2);
  processPackets();
  // 200 = 6 * 30 + 20 gives six samples. Had the 10 earlier conversions been kept, 210 = 7 * 30
  // would give seven.
  EXPECT_EQ(published.size(), 6u) << "200 conversions from an empty mean";
}

TEST_F(Ey730Board, TheLiveRoutineReadsTheLatestCodesEveryTime) {
  make();
  ey730_word<std::uint32_t>(block(), NW6Mezzanine::kCode1).store(77739);
  ey730_word<std::uint32_t>(block(), NW6Mezzanine::kCode2).store(131072);
  ey730_word<std::uint32_t>(block(), NW6Mezzanine::kPeriod).store(2000);
  int raw_changes = 0, period_changes = 0;
  channel(0).raw.value.get(EVENT_VALUE_CHANGED).connect([&] { ++raw_changes; });
  mezzanine().conversion_period.value.get(EVENT_VALUE_CHANGED).connect([&] { ++period_changes; });
  liveRoutine();
  tick();
  // The loop's thread moves the cached clock on its own; the stamp is the clock of the read.
  const std::uint64_t before = xtime::cached_ns.load();
  liveRoutine();
  const std::uint64_t after = xtime::cached_ns.load();
  // Codes run from -12.288 V in steps of 24.576 / 262144 V: 77739 gives about -5.0 V, and the
  // middle code 131072 gives exactly 0.
  EXPECT_DOUBLE_EQ(channel(0).raw.value.get(), 77739 * 24.576 / 262144 - 12.288);
  EXPECT_DOUBLE_EQ(channel(1).raw.value.get(), 0.0);
  // The stored 2000 reads as 10.0, which is 200 counts to one unit of the period.
  EXPECT_DOUBLE_EQ(mezzanine().conversion_period.value.get(), 10.0);
  EXPECT_EQ(raw_changes, 2) << "notified even when equal";
  EXPECT_EQ(period_changes, 2);
  EXPECT_GE(channel(0).raw.value.timestamp(), before);
  EXPECT_LE(channel(0).raw.value.timestamp(), after);
}

TEST_F(Ey730Board, TheOfferedOperationsStopStartAndClearTheStream) {
  make();
  mezzanine().stopAcquisition();
  EXPECT_EQ(ready(), 0);
  simulated->advance(1);
  EXPECT_EQ(std::atomic_ref<std::uint16_t>(inbox().control()->head).load(), 0) << "nothing written while stopped";
  mezzanine().startAcquisition();
  EXPECT_EQ(ready(), 1);

  int ran = 0;
  // Starts at a value that ready never takes here, so a function that was not run cannot pass for
  // a stopped stream.
  std::uint8_t ready_inside = 2;
  mezzanine().safeChannelUpdate([&] {
    ++ran;
    ready_inside = ready();
  });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ready_inside, 0) << "the function runs on a stopped stream";
  EXPECT_EQ(ready(), 1);

  // clear drops what is pending.
  processPackets();
  simulated->advance(1);
  published.clear();
  // With one conversion to a sample, even a single surviving packet would appear in published.
  mezzanine().averaging_count.value.set(1u);
  mezzanine().clearAcquisition();
  processPackets();
  EXPECT_TRUE(published.empty());
}

TEST_F(Ey730Board, Renderings) {
  make();
  HTML plot;
  mezzanine().renderPlot(plot);
  EXPECT_EQ(plot.tag(), "figure");
  struct Attribute {
    const char* name;
    const char* value;
  } attributes[] = {{"class", "grow-1"},
                    {"line-settings-area", "false"},
                    {"bottom-axis-label-visible", "true"},
                    {"bottom-axis-rounded", "true"},
                    {"bottom-axis-domain-min", "0"},
                    {"bottom-axis-domain-max", "10"},
                    {"right-axis-label-visible", "true"},
                    {"right-axis-label-text", "Input High Current"},
                    {"right-axis-format", ".4g"},
                    {"right-axis-domain-mode", "fixed_soft"},
                    {"right-axis-padding", "80"},
                    {"right-axis-domain-min", "-1"},
                    {"right-axis-domain-max", "1"},
                    {"grid-visible-x", "true"},
                    {"grid-visible-y", "true"},
                    {"tooltip-data-path", "/ey730/mezzanine/figure_tooltip"}};
  for (const Attribute& a : attributes) EXPECT_EQ(test::attr(plot, a.name), a.value) << a.name;
  EXPECT_EQ(ey730_paths(plot), (std::vector<std::string>{channel(0).getPath(), channel(1).getPath()}));

  HTML content("div");
  mezzanine().renderContentHTML(content);
  const auto details = test::all(content, "details");
  // Guards the use of details[0] below.
  ASSERT_GE(details.size(), 2u);
  EXPECT_NE(test::written(details[0]->child(0)).find("Dose Channel Configuration"), std::string::npos);
  EXPECT_NE(test::written(details[0]->child(0)).find("series-configuration"), std::string::npos);
  EXPECT_EQ(ey730_paths(*details[0]),
            (std::vector<std::string>{mezzanine().conversion_frequency.getPath(),
                                      mezzanine().conversion_period.getPath(), mezzanine().averaging_count.getPath()}));
  EXPECT_NE(test::written(content).find(mezzanine().data_acquisition.getPath()), std::string::npos);

  // The five previews in order (the selects' options follow their select).
  const std::vector<std::string> five{mezzanine().adc_unit.getPath(), mezzanine().range_1.getPath(),
                                      channel(0).getPath(), mezzanine().range_2.getPath(), channel(1).getPath()};
  HTML values("div");
  mezzanine().renderValueHTML(values);
  std::vector<std::string> previews = ey730_paths(values);
  // Drops the other paths but keeps order and repeats, so the comparison also fails if one of the
  // five is rendered twice.
  std::erase_if(previews, [&](const std::string& p) { return std::find(five.begin(), five.end(), p) == five.end(); });
  EXPECT_EQ(previews, five);

  // The product's page: the mezzanine's values first (the product's own
  // renderings are ey730_readout_test's).
  HTML page_values("div");
  product->renderValueHTML(page_values);
  EXPECT_EQ(ey730_paths(page_values).front(), mezzanine().adc_unit.getPath());
}

// Range switches on the test's thread while the stand-in streams on the
// sim thread and the packet routine drains on a third (run under `make tsan`).
TEST_F(Ey730Board, RangeSwitchesWhileTheStandInStreams) {
  make();
  mezzanine().averaging_count.value.set(5u);
  std::atomic<bool> done{false};
  std::thread sim_thread([&] {
    while (!done.load()) simulated->advance(1);
  });
  std::thread drain([&] {
    while (!done.load()) {
      processPackets();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; ++i) {
    // The two selects are kept one option apart, so both channels are switched while never holding
    // the same range at the end of a pass.
    mezzanine().range_1.value.set(std::to_string(i % 4));
    mezzanine().range_2.value.set(std::to_string((i + 1) % 4));
    if (i % 10 == 0) root.emit(static_cast<Events>(52));
  }
  // Both threads must have ended before settle, which advances and drains on this thread.
  done.store(true);
  sim_thread.join();
  drain.join();
  // The loop ends at "3" and "0"; both go back to "1", the range for which the expected readings
  // and tolerances hold.
  mezzanine().range_1.value.set("1");
  mezzanine().range_2.value.set("1");
  settle();
  EXPECT_NEAR(channel(0).value.get(), 5000.0, 0.5);
  EXPECT_NEAR(channel(1).value.get(), 2000.0, 0.5);
}

}  // namespace

namespace {

// What the dose session reads of a packet: the status words as the dose
// firmware's session status, the sums lane by lane, and the clear rule.
TEST_F(Ey730Board, ThePacketsSessionStatusAndSumsAsTheDoseSessionReadsThem) {
  make();
  ZEK6ADC& adc = product->adc;
  // All words start at zero, so the results come only from the five set below. The packet is
  // handed straight to the ADC, without the PRU or the inbox.
  std::vector<std::uint32_t> words(ZEK6ADC::kPacketWords, 0);
  words[256] = 7;                                          // point number
  words[257] = 0xFFFFFF00u;                                // raw charge, low
  words[258] = 0xFFFFFFFFu;                                // high: -256
  words[259] = 41;                                         // samples
  words[260] = 0x0101u;                                    // only the low byte counts
  adc.processPacket(words.data());
  EXPECT_EQ(product->pointNumber(), 7u);
  // The two words join into one signed 64-bit number, 0xFFFFFFFFFFFFFF00, which is -256. Joined
  // without sign it would be a huge positive charge.
  EXPECT_EQ(product->pointRawCharge(), -256);
  EXPECT_EQ(product->pointSamples(), 41u);
  // 0x0101 masked to its low byte is 1; unmasked it would be 257.
  EXPECT_EQ(product->beamDetected(), 1u);
  EXPECT_EQ(&product->runningDoseSamplesCount(), &adc.running_dose_samples_count);
  // The Y profiles are pointers into the ADC's own arrays from index 128 on, not copies, so they
  // show later packets and clears too.
  EXPECT_EQ(product->sampleProfileY(), adc.lastValues + 128);
  EXPECT_EQ(product->summedProfileY(), adc.runningTotals + 128);

  adc.sumX = ZEK6ADC::Lanes{1, 2, 3, 4};
  adc.sumY = ZEK6ADC::Lanes{5, 6, 7, 8};
  // The four X lanes come first and the four Y lanes after them, giving 1 to 8 in order.
  const std::array<float, 8> sums = product->partialStripSums();
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(sums[i], float(i + 1));

  product->pruss.packet_inbox.overrun.value.set(static_cast<unsigned short>(3));
  EXPECT_EQ(product->overrunCount(), 3u);

  // Off the acquisition thread a clear waits for the packet step.
  adc.runningTotals[5] = 9.0f;
  // This thread is not marked as the acquisition thread, so the call only leaves a request and the
  // totals stay as they are. honourClearRequest then does the work, clearing the lane sums along
  // with the totals.
  product->clearStripAccumulators();
  EXPECT_TRUE(adc.clearPending());
  EXPECT_EQ(adc.runningTotals[5], 9.0f);
  adc.honourClearRequest();
  EXPECT_FALSE(adc.clearPending());
  EXPECT_EQ(adc.runningTotals[5], 0.0f);
  EXPECT_EQ(product->partialStripSums()[7], 0.0f);
  // On it the clear is immediate.
  adc.runningTotals[5] = 9.0f;
  {
    // The named object marks this thread as the acquisition thread until the closing brace. An
    // unnamed temporary would end at once, and the clear would be deferred again.
    ZEK6ADC::AcquisitionScope acquisition;
    product->clearStripAccumulators();
  }
  // An immediate clear must leave no request behind, or the next packet step would wipe new data.
  EXPECT_FALSE(adc.clearPending());
  EXPECT_EQ(adc.runningTotals[5], 0.0f);
}

}  // namespace
