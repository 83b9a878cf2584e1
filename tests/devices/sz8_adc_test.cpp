// The four-channel DDC112 board: its children, the frequency and unit rules,
// the packet drain with its averaging, overrange and sample clock, the live
// refresh from the shared block, the range and zero handlers, the front-end
// reset and the firmware-install events, fed by the board's firmware
// stand-in on a simulated PRU subsystem or by packets pushed into its inbox.

#include "devices/SZ8ADC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "pru/PRUICSS.h"
#include "sim/DmTimer.h"
#include "sim/PruContract.h"
#include "sim/SZ8Firmware.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeferringRoot.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

using test::named;

constexpr std::uint64_t kPrussWindow = 0x4A300000;

// Builds the converter under a simulated board or a plain parent, then feeds it packets and runs
// its routines by hand, so a test decides when each drain happens.
class SZ8ADCTest : public test::ClockedTest {
 protected:
  // The board on the simulated AM335x (with the stand-in as PRU0's firmware
  // when asked), or under a parent that is no board.
  void make(bool on_board = true, bool firmware = false) {
    if (on_board) {
      VTree tree = named(&root, "board");
      if (firmware) {
        test::install_stub_firmware(device, {"sz8_pru0"});
        tree.set("pruss/pru0/install/value", "sz8_pru0");
      }
      parent = std::make_unique<AM335X>(tree);
    } else {
      // Under a plain parent the converter has no shared block, so the helpers that use block()
      // are only for the board case.
      parent = std::make_unique<Component>(named(&root, "sz8"));
    }
    adc = std::make_unique<SZ8ADC>(named(parent.get(), "sz8_adc"));
    // Initialised last, when parent and converter are both attached to the root.
    root.init();
  }

  // Pushes one packet into the board's inbox as the firmware would.
  void push(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3) {
    const std::uint32_t packet[4] = {w0, w1, w2, w3};
    // A full or paused inbox would not return written, so a packet that did not go in shows up
    // here and not as a wrong average later.
    ASSERT_EQ(writer().write(packet), sim::InboxWriter::Result::written);
  }
  void pushMany(unsigned n, std::uint32_t code) {
    for (unsigned i = 0; i < n; ++i) push(code, code, code, code);
  }
  // Made anew for each use over the inbox in the block, with four words to a packet, one per
  // channel.
  sim::InboxWriter writer() { return sim::InboxWriter(board->memory(), adc->block() + SZ8ADC::kInbox, 4); }
  // 1 lets the firmware write packets, 0 holds it off; the reset and install tests watch this
  // byte.
  std::uint8_t readyByte() { return adc->block()[SZ8ADC::kInbox + sim::pru::inbox::kReady]; }
  void writeBlock(std::uint32_t offset, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(adc->block() + offset)).store(value);
  }

  // The conversion timer as a square wave of the frequency (24 MHz clock).
  void setConversionTimer(double hz) {
    mio::Address regs = 0;
    ASSERT_TRUE(mio::map(0x1000, 0x4804A000, regs));
    // The timer is stopped while its registers change and started again by the last write.
    reg::write32(regs + sim::DmTimer::TCLR, 0);
    // The counter runs up from this value to its overflow, and the output toggles there, so it
    // covers half a period. At 1000 Hz that is 24e6 / 1000 / 2 = 12000 counts, and 0u - 12000 is
    // the start value that leaves exactly 12000 to go.
    reg::write32(regs + sim::DmTimer::TLDR, 0u - static_cast<std::uint32_t>(24e6 / hz / 2));
    reg::write32(regs + sim::DmTimer::TTGR, 1);
    reg::write32(regs + sim::DmTimer::TCLR, sim::DmTimer::ST | sim::DmTimer::AR | (1u << 10) | sim::DmTimer::PT);
  }

  // The range lines as the product drives them: bit 0 on "gpio_1" 12, bits 1
  // and 2 on "gpio_0" 26 and 27.
  void setRangeLines(unsigned index) {
    const std::pair<std::uint64_t, unsigned> lines[3] = {{0x4804C000, 12}, {0x44E07000, 26}, {0x44E07000, 27}};
    for (unsigned bit = 0; bit < 3; ++bit) {
      mio::Address regs = 0;
      ASSERT_TRUE(mio::map(0x1000, lines[bit].first, regs));
      const std::uint32_t mask = 1u << lines[bit].second;
      reg::write32(regs + 0x134, reg::read32(regs + 0x134) & ~mask);
      reg::write32(regs + ((index >> bit) & 1 ? 0x194 : 0x190), mask);
    }
  }

  // One drain that only takes the averaging count (and drops what waits).
  void settle() { adc->processPackets(); }

  // The value a packet code gives as the board computes it.
  float expected(unsigned k, std::uint32_t code) {
    // Reads the gain, scale, offset and zero in force at the time of the call, so it must be
    // called after a test has changed them.
    AnalogInIO& channel = adc->channel_[k];
    // Rounded to float before the double arithmetic; without this step the last digits could
    // differ from the published value.
    const auto x = static_cast<float>(code * channel.raw_gain.value.get());
    const double v = double(adc->channelGain[k].load()) * double(adc->unitScale.load()) *
                         (double(x) - double(adc->channelOffset[k].load())) -
                     channel.zero_offset.value.get() / channel.zero_offset.sample_period.value.get();
    return static_cast<float>(v);
  }

  // Destruction runs upwards from the last member: the converter goes first, then its parent and
  // the root, while the simulated board and files they use still exist.
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::DeferringRoot root;
  std::unique_ptr<Component> parent;
  std::unique_ptr<SZ8ADC> adc;
};

TEST_F(SZ8ADCTest, ChildrenAndStartValues) {
  make();
  EXPECT_EQ(adc->label.get(), "SZ8ADC");
  EXPECT_EQ(adc->detail.get(), "20-Bit, 4-Channel, Analog-To-Digital Converter.");
  EXPECT_EQ(adc->external_integrators.label.get(), "DDC112");
  // The two period units use different code points for the micro sign, U+03BC here and U+00B5
  // below. They look alike but do not compare equal.
  EXPECT_EQ(adc->conversion_period.units.get(), "\u03bcs");
  EXPECT_EQ(adc->sample_period.units.get(), "\u00b5s");
  EXPECT_TRUE(adc->sample_period.hidden.get());
  EXPECT_EQ(adc->packet_inbox.buffer_size.value.get(), 1000000u);
  EXPECT_EQ(adc->packet_inbox.label.get(), "Packet Inbox");
  EXPECT_EQ(adc->adc_unit.getSelectedLabel(), "nA");
  EXPECT_EQ(adc->offset_correction.combinedIOs().size(), 4u);
  const char* colors[] = {"blue", "red", "green", "orange"};
  for (unsigned k = 0; k < 4; ++k) {
    AnalogInIO& channel = adc->channel_[k];
    const std::string label = "Channel " + std::to_string(k + 1);
    EXPECT_EQ(std::string(channel.getName()), "channel_" + std::to_string(k + 1));
    EXPECT_EQ(channel.label.get(), label);
    EXPECT_EQ(channel.color.get(), colors[k]);
    EXPECT_EQ(channel.resolution.value.get(), 20u);
    EXPECT_FALSE(channel.lut_enabled.value.get());
    EXPECT_FALSE(channel.overrange.hidden.get());
    EXPECT_EQ(channel.raw.units.get(), "pC");
    EXPECT_EQ(channel.units.get(), "nA");
    EXPECT_EQ(channel.zero_offset.label.get(), label);
    EXPECT_EQ(channel.zero_offset.units.get(), "nA");
    EXPECT_EQ(channel.frontend.value.get(), "range_4");
    EXPECT_EQ(channel.zero_offset.value_array.index(), 4u);
    // range_4 is 200 pC at full scale, spread over the highest 20-bit code, 1048575.
    EXPECT_DOUBLE_EQ(channel.raw_gain.value.get(), 200.0 / 1048575);
    EXPECT_EQ(adc->raw_bin_[k].units.get(), "b");
  }
  // Full-scale charge times conversions per second: 200 pC at 1000 Hz is 200 nA.
  EXPECT_DOUBLE_EQ(adc->max_current.value.get(), 200.0);
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 1000.0);
  EXPECT_DOUBLE_EQ(adc->sample_period.value.get(), 100000.0);
  EXPECT_EQ(adc->conversionPeriodNs.load(), 1000000u);
  EXPECT_FLOAT_EQ(adc->unitScale.load(), 1.0f);
  // The two lists run in parallel, entry i of each describing one routine. They are joined into
  // pairs so that a period cannot be matched with another routine's priority.
  ASSERT_EQ(root.routine_periods.size(), root.routine_priorities.size());
  std::vector<std::pair<std::uint16_t, int>> routines;
  for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
    routines.emplace_back(root.routine_periods[i], root.routine_priorities[i]);
  EXPECT_NE(std::find(routines.begin(), routines.end(), std::make_pair<std::uint16_t, int>(5, 80)), routines.end());
  EXPECT_NE(std::find(routines.begin(), routines.end(), std::make_pair<std::uint16_t, int>(50, 5)), routines.end());
  // The inbox is set up in the block and ready.
  ASSERT_NE(adc->block(), nullptr);
  EXPECT_NE(*reinterpret_cast<std::uint32_t*>(adc->block() + SZ8ADC::kInbox), 0u);
  EXPECT_EQ(readyByte(), 1);
}

TEST_F(SZ8ADCTest, FrequencyRules) {
  make();
  test::CapturedOutput quiet;
  // Above the limit, so it is brought down to 2000 Hz and what depends on it follows: 200 pC at
  // 2000 Hz is 400 nA, the period is 500000 ns and the scale from pC to nA is 2.
  adc->integration_frequency.value.set(3000.0);
  EXPECT_DOUBLE_EQ(adc->integration_frequency.value.get(), 2000.0);
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 2000.0);
  EXPECT_DOUBLE_EQ(adc->max_current.value.get(), 400.0);
  EXPECT_EQ(adc->conversionPeriodNs.load(), 500000u);
  EXPECT_FLOAT_EQ(adc->unitScale.load(), 2.0f);
  adc->integration_frequency.value.set(0.5);
  EXPECT_DOUBLE_EQ(adc->integration_frequency.value.get(), 1.0);
  // The sample frequency follows the lowered integration frequency.
  EXPECT_DOUBLE_EQ(adc->sample_frequency.value.get(), 1.0);
  // Values brought back into range raise no message, unlike the refused ones further down.
  EXPECT_TRUE(quiet.messages().empty());

  adc->integration_frequency.value.set(12.7);
  // 20 Hz is more than the 12.7 Hz conversions can supply, and the result is the whole number
  // below, 12. The sample period is then 1e6 / 12 = 83333.33 us, while the conversion period stays
  // 1e9 / 12.7 ns, kept as an integer.
  adc->sample_frequency.value.set(20.0);
  EXPECT_DOUBLE_EQ(adc->sample_frequency.value.get(), 12.0);
  EXPECT_NEAR(adc->sample_period.value.get(), 83333.33, 0.01);
  EXPECT_EQ(adc->conversionPeriodNs.load(), 78740157u);

  // Refused values go back, with one error line each.
  test::CapturedOutput out;
  // Zero, negative and NaN have no usable period, so the last accepted value returns instead of a
  // limit.
  for (double bad : {0.0, -3.0, std::nan("")}) {
    adc->sample_frequency.value.set(bad);
    EXPECT_DOUBLE_EQ(adc->sample_frequency.value.get(), 12.0) << bad;
  }
  adc->integration_frequency.value.set(std::nan(""));
  EXPECT_DOUBLE_EQ(adc->integration_frequency.value.get(), 12.7);
  const auto messages = out.messages();
  // Three refused sample frequencies and one refused integration frequency.
  ASSERT_EQ(messages.size(), 4u);
  for (const std::string& line : messages) {
    EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
    EXPECT_NE(line.find(adc->getPath()), std::string::npos) << line;
  }
  // The second message belongs to -3.0, so the refused value itself has to appear in the text.
  EXPECT_NE(messages[1].find("-3"), std::string::npos) << messages[1];
}

TEST_F(SZ8ADCTest, AveragesOneValuePerHundredPacketsFromTheStandIn) {
  make(true, true);
  setConversionTimer(1000);
  // Index 4 selects the 200 pC range that the converter also starts with, so the codes and the
  // gain agree.
  setRangeLines(4);
  for (unsigned k = 0; k < 4; ++k)
    board->analog().setSource(sim::SZ8Firmware::inputName(k), std::make_shared<sim::ConstantSource>(20e-9 * (k + 1)));
  // Takes the count of 100 before packets arrive; 1000 conversions at 10 samples a second make 100
  // to a value.
  settle();
  EXPECT_EQ(adc->averaging_count.value.get(), 100u);
  int published[4] = {0, 0, 0, 0};
  for (unsigned k = 0; k < 4; ++k)
    adc->channel_[k].value.get(EVENT_VALUE_CHANGED).connect([&published, k] { ++published[k]; });
  // 250 ms at 1 kHz gives 250 packets: two full averages, with 50 left in the unfinished third.
  board->advance(250);
  adc->processPackets();
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(published[k], 2) << k;
    // 20 nA per channel index, in nA at 1 kHz; within a code or two.
    EXPECT_NEAR(adc->channel_[k].value.get(), 20.0 * (k + 1), 0.001) << k;
  }
  adc->processPeriodicData();
  EXPECT_DOUBLE_EQ(adc->conversion_period.value.get(), 1000.0);
  // 40 nA over a conversion of 1 ms is a charge of 40 pC, so at this rate raw value and current
  // have the same number.
  EXPECT_NEAR(adc->channel_[1].raw.value.get(), 40.0, 0.001);
}

TEST_F(SZ8ADCTest, RangeIndexFourGivesFullScaleAndOverrangeClamps) {
  make();
  settle();
  // With both frequencies at 1000 Hz one packet makes one value, so each case can be judged after
  // a single push. The drain after it takes up the new count first.
  adc->sample_frequency.value.set(1000.0);
  settle();
  ASSERT_EQ(adc->averaging_count.value.get(), 1u);
  // The top code 0xFFFFF itself already counts as overrange, and larger words are cut down to it.
  // The last row shows that the flag clears with the next value in range.
  struct Case {
    std::uint32_t word;
    std::uint32_t code;
    bool overrange;
  } cases[] = {{0xFFFFE, 0xFFFFE, false}, {0xFFFFF, 0xFFFFF, true}, {1048576, 0xFFFFF, true},
               {0xFFFFFFFF, 0xFFFFF, true}, {1000, 1000, false}};
  for (const Case& c : cases) {
    push(c.word, 1000, 1000, 1000);
    adc->processPackets();
    EXPECT_FLOAT_EQ(adc->channel_[0].value.get(), expected(0, c.code)) << c.word;
    EXPECT_EQ(adc->channel_[0].overrange.value.get(), c.overrange) << c.word;
    // Channel 2 always receives 1000, so a flag on it would mean that channels affect each other.
    EXPECT_FALSE(adc->channel_[1].overrange.value.get()) << c.word;
  }
  EXPECT_NEAR(adc->channel_[0].value.get(), 1000 * 200.0 / 1048575, 1e-6);
}

TEST_F(SZ8ADCTest, PerPacketValueInBothUnits) {
  make();
  adc->sample_frequency.value.set(1000.0);
  settle();
  struct Case {
    const char* unit;
    float gain;
    float offset;
    double zero;
    const char* units;
  } cases[] = {{"adc_unit_pC", 1.0f, 0.0f, 0.0, "pC"},
               {"adc_unit_pC", 1.5f, 2.0f, 0.4, "pC"},
               {"adc_unit_nA", 1.5f, 2.0f, 0.4, "nA"},
               {"adc_unit_nA", 0.9f, -1.0f, -3.0, "nA"}};
  for (double f : {1000.0, 1500.0}) {
    adc->integration_frequency.value.set(f);
    // Kept equal to the integration frequency so that one packet still gives one value.
    adc->sample_frequency.value.set(f);
    settle();
    for (const Case& c : cases) {
      adc->adc_unit.value.set(c.unit);
      // A charge of 1 pC per conversion is f * 0.001 nA: 1.5 nA at 1500 Hz.
      const double scale = std::string(c.units) == "nA" ? f * 0.001 : 1.0;
      // The zero offset is divided by this period. In pC at 1500 Hz a zero of 0.4 takes off 0.4 /
      // 1.5 = 0.267, while in nA it is taken off as it stands.
      const double zero_period = std::string(c.units) == "pC" ? f * 0.001 : 1.0;
      EXPECT_FLOAT_EQ(adc->unitScale.load(), static_cast<float>(scale)) << c.unit;
      for (unsigned k = 0; k < 4; ++k) {
        AnalogInIO& channel = adc->channel_[k];
        EXPECT_EQ(channel.units.get(), c.units);
        EXPECT_EQ(channel.lut_units.value.get(), c.units);
        EXPECT_DOUBLE_EQ(channel.zero_offset.sample_period.value.get(), zero_period);
        adc->channelGain[k].store(c.gain);
        adc->channelOffset[k].store(c.offset);
        // Each channel gets a different zero, so using a neighbour's would change the result.
        channel.zero_offset.value.set(c.zero + k);
      }
      push(300000, 400000, 500000, 600000);
      adc->processPackets();
      const std::uint32_t codes[4] = {300000, 400000, 500000, 600000};
      for (unsigned k = 0; k < 4; ++k) {
        const double x = static_cast<float>(codes[k] * 200.0 / 1048575);
        const auto v = static_cast<float>(c.gain * scale * (x - c.offset) - (c.zero + k) / zero_period);
        EXPECT_FLOAT_EQ(adc->channel_[k].value.get(), v) << c.unit << " " << f << " " << k;
      }
    }
  }
}

TEST_F(SZ8ADCTest, ZeroMeasurementAndRangeHandlers) {
  make();
  adc->adc_unit.value.set("adc_unit_pC");
  // Starting a zero measurement on one channel puts the unit of the whole converter back to nA.
  adc->channel_[2].zero_offset.collecting.value.set(true);
  EXPECT_EQ(adc->adc_unit.value.get(), "adc_unit_nA");
  EXPECT_EQ(adc->channel_[0].units.get(), "nA");

  // One entry per range. The last is 7.5 and not 7, so the selected value cannot be confused with
  // its index.
  for (unsigned k = 0; k < 4; ++k) adc->channel_[k].zero_offset.value_array.value_array.value.set({0, 1, 2, 3, 4, 5, 6, 7.5});
  adc->external_integrators.range.value.set("range_7");
  for (unsigned k = 0; k < 4; ++k) {
    AnalogInIO& channel = adc->channel_[k];
    EXPECT_EQ(channel.frontend.value.get(), "range_7");
    EXPECT_DOUBLE_EQ(channel.raw_gain.value.get(), 350.0 / 1048575);
    EXPECT_EQ(channel.zero_offset.value_array.index(), 7u);
    EXPECT_DOUBLE_EQ(channel.zero_offset.value_array.value.get(), 7.5);
  }
  // The integration frequency is still 1000 Hz, so the 350 pC of range_7 give 350 nA, and the 4000
  // pC of range_0 below give 4000 nA.
  EXPECT_DOUBLE_EQ(adc->max_current.value.get(), 350.0);
  adc->external_integrators.range.value.set("range_0");
  EXPECT_DOUBLE_EQ(adc->max_current.value.get(), 4000.0);
  EXPECT_DOUBLE_EQ(adc->channel_[3].raw_gain.value.get(), 4000.0 / 1048575);
}

TEST_F(SZ8ADCTest, FrontEndResetRunsTenKilohertzForASecondAndPausesAcquisition) {
  make();
  // Set on the integrators only; the converter's own integration_frequency stays at 1000 during
  // the reset and after it, and must not be mistaken for the value to restore.
  adc->external_integrators.integration_frequency.value.set(1500.0);
  adc->external_integrators.reset.value.set(true);
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 10000.0);
  EXPECT_DOUBLE_EQ(adc->integration_frequency.value.get(), 1000.0);
  EXPECT_EQ(readyByte(), 0);
  // The root stores timeouts without running them, so the test can choose when each one expires.
  ASSERT_EQ(root.timeouts.size(), 1u);
  EXPECT_EQ(root.timeouts[0].first, 1000u);

  // A second press extends the reset and keeps the value from before it.
  adc->external_integrators.reset.value.set(true);
  ASSERT_EQ(root.timeouts.size(), 2u);
  // Taken out of the list and run one by one. The first belongs to the press that was superseded,
  // so it must leave both the 10 kHz and the pause in place; only the second ends the reset.
  auto first = std::move(root.timeouts[0].second);
  auto second = std::move(root.timeouts[1].second);
  root.timeouts.clear();
  first();
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 10000.0);
  EXPECT_EQ(readyByte(), 0);
  // Conversions of the reset second are dropped with the averages.
  adc->channel_[0].markOverrange();
  second();
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 1500.0);
  EXPECT_DOUBLE_EQ(adc->integration_frequency.value.get(), 1000.0);
  EXPECT_EQ(readyByte(), 1);

  // A new integration frequency during a reset is the one it puts back.
  adc->external_integrators.reset.value.set(true);
  // The integrators stay at 10 kHz for now, but the value to put back changes from 1500 to 1200.
  adc->integration_frequency.value.set(1200.0);
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 10000.0);
  root.runTimeouts();
  EXPECT_DOUBLE_EQ(adc->external_integrators.integration_frequency.value.get(), 1200.0);

  // Equal to the integration frequency, so the single packet below completes a value and publishes
  // its flag.
  adc->sample_frequency.value.set(1200.0);
  settle();
  push(10, 10, 10, 10);
  adc->processPackets();
  EXPECT_FALSE(adc->channel_[0].overrange.value.get());
}

TEST_F(SZ8ADCTest, AveragingCountChangeAndInstallEventsStartAfresh) {
  make();
  settle();
  ASSERT_EQ(adc->averaging_count.value.get(), 100u);
  int published = 0;
  adc->channel_[0].value.get(EVENT_VALUE_CHANGED).connect([&published] { ++published; });
  // Half an average is left unfinished on purpose, with a code that differs from the later ones.
  pushMany(50, 100000);
  adc->processPackets();
  // At a count of 5 the 20 packets below would make four values. The next drain returns to 100 and
  // publishes none, so both they and the 50 before them are gone.
  adc->averaging_count.value.set(5);
  pushMany(20, 100000);
  // Back to 100 from the frequencies: the waiting packets go once more.
  adc->processPackets();
  EXPECT_EQ(published, 0);
  pushMany(100, 500000);
  adc->processPackets();
  EXPECT_EQ(published, 1);
  // Any old packets mixed in would pull the average well below 500000; the relative tolerance only
  // allows for rounding in the sum.
  EXPECT_NEAR(adc->channel_[0].value.get(), expected(0, 500000), 1e-5 * expected(0, 500000));

  // Install events: 51 stops the firmware writing, 52 drops what waits.
  pushMany(50, 100000);
  // Again half an average. If it outlived the install events, the next value would come after 50
  // new packets with a mean code of 300000 instead of 500000.
  adc->processPackets();
  root.emit(static_cast<Events>(51));
  EXPECT_EQ(readyByte(), 0);
  root.emit(static_cast<Events>(52));
  EXPECT_EQ(readyByte(), 1);
  adc->processPackets();
  pushMany(100, 500000);
  adc->processPackets();
  EXPECT_EQ(published, 2);
  EXPECT_NEAR(adc->channel_[0].value.get(), expected(0, 500000), 1e-5 * expected(0, 500000));
}

TEST_F(SZ8ADCTest, SampleClockStartsAtTheFirstDrainAndStepsPerPacket) {
  make();
  adc->sample_frequency.value.set(1000.0);
  const std::uint64_t before = xtime::now_ns();
  // The first drain sets the sample clock even with no packet waiting, so it must lie between the
  // two readings of the time.
  settle();
  const std::uint64_t start = adc->sampleTime.load();
  EXPECT_GE(start, before);
  EXPECT_LE(start, xtime::now_ns());
  pushMany(7, 1000);
  adc->processPackets();
  // Seven packets at 1000 Hz move the clock by seven steps of 1000000 ns.
  EXPECT_EQ(adc->sampleTime.load(), start + 7 * 1000000u);
  // A value is stamped before the clock steps on: the first packet has the start time and the
  // seventh has start + 6 ms.
  EXPECT_EQ(adc->channel_[2].value.timestamp(), start + 6 * 1000000u);
  pushMany(1, 1000);
  adc->processPackets();
  // A later drain goes on from the previous time without reading the clock again, which keeps the
  // samples evenly spaced.
  EXPECT_EQ(adc->sampleTime.load(), start + 8 * 1000000u);
}

TEST_F(SZ8ADCTest, PeriodicDataRefreshesRawValuesEveryRun) {
  make();
  // 200000 comes out as 1000 us, so the block counts the period in steps of 5 ns.
  writeBlock(SZ8ADC::kPeriod, 200000);
  // The codes lie 12 bytes apart, so this is the one for the fourth channel.
  writeBlock(SZ8ADC::kCodes + 12 * 3, 524288);
  int refreshed = 0;
  adc->channel_[3].raw.value.get(EVENT_VALUE_CHANGED).connect([&refreshed] { ++refreshed; });
  adc->processPeriodicData();
  // Moves the time on between the runs. The code is the same in both, yet each run must raise the
  // event, so a steady input still refreshes the raw value.
  tick();
  adc->processPeriodicData();
  EXPECT_EQ(refreshed, 2);
  EXPECT_DOUBLE_EQ(adc->conversion_period.value.get(), 1000.0);
  EXPECT_DOUBLE_EQ(adc->channel_[3].raw.value.get(), static_cast<float>(524288 * 200.0 / 1048575));
  // The stamp is the cached time of the run, not the sample clock that the packets use.
  EXPECT_EQ(adc->channel_[3].raw.value.timestamp(), xtime::cached_ns.load());
}

TEST_F(SZ8ADCTest, WithoutTheBoardParentNothingIsRead) {
  make(false);
  // Without a block both routines must return early: the period stays unset and the inbox gets no
  // buffer.
  EXPECT_EQ(adc->block(), nullptr);
  adc->processPeriodicData();
  EXPECT_TRUE(adc->conversion_period.value.isUnset());
  adc->processPackets();
  EXPECT_FALSE(adc->packet_inbox.hasBuffer());
}

TEST_F(SZ8ADCTest, PageShowsOneFieldsetPerChannel) {
  make();
  HTML page("div");
  adc->renderContentHTML(page);
  std::string text;
  page.write(text, "'");
  std::size_t last = 0;
  for (int k = 1; k <= 4; ++k) {
    // Matching up to the closing tag finds the legend itself and not another mention of the
    // channel. Each position must lie beyond the last, which fixes the order of the four.
    const std::size_t at = text.find("Channel " + std::to_string(k) + "</legend>");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GT(at, last);
    last = at;
  }
  EXPECT_NE(text.find("bp5-inline compact"), std::string::npos);
}

// The drain against the stand-in while another thread changes what it reads.
TEST_F(SZ8ADCTest, DrainRacesNoSetting) {
  make(true, true);
  setConversionTimer(2000);
  board->analog().setSource(sim::SZ8Firmware::inputName(0), std::make_shared<sim::ConstantSource>(50e-9));
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // Ends after 400 rounds or when the drains are done, whichever comes first. Each round touches
    // the unit, the frequencies, the range, the gains, the offsets and the averaging count, and
    // emits the event that drops waiting packets.
    for (int i = 0; !done.load() && i < 400; ++i) {
      adc->adc_unit.value.set(i % 2 ? "adc_unit_pC" : "adc_unit_nA");
      adc->integration_frequency.value.set(500.0 + (i % 7) * 200.0);
      adc->sample_frequency.value.set(5.0 + i % 3);
      adc->external_integrators.range.value.set(i % 3 ? "range_3" : "range_6");
      adc->channelGain[i % 4].store(1.0f + 0.01f * (i % 5));
      adc->channelOffset[i % 4].store(0.1f * (i % 3));
      adc->averaging_count.value.set(1 + i % 4);
      root.emit(static_cast<Events>(52));
    }
  });
  for (int i = 0; i < 200; ++i) {
    board->advance(1);
    adc->processPackets();
    adc->processPeriodicData();
  }
  done = true;
  // Joined before the test returns, because the thread works on the flag and the fixture by
  // reference.
  changer.join();
  // Which settings a packet meets depends on the scheduling, so no value is compared, only that
  // the sample clock was started.
  EXPECT_GT(adc->sampleTime.load(), 0u);
}

}  // namespace
