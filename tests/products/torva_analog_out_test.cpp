// The simulator's analog outputs under an AM335X on the simulated board: the
// profile, the uniform and high-current distributions, the codes and the
// command words in the DAC area with their update bytes, the cable and
// offset-code modes, the zeroing, the offsets and the 5 s refresh, and what
// happens without a reachable DAC area.
#include "products/TORVAAnalogOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "devices/AM335X.h"
#include "formats/HTML.h"
#include "pru/PRUICSS.h"
#include "sim/TorvaDacs.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Shared set-up for the tests below. They set values on out, call evaluate(), which turns pending
// changes into codes and command words, and then read the DAC area back through ram. make() must
// run first, as the helpers dereference out or ram.
class TORVAAnalogOutTest : public test::ClockedTest {
 protected:
  // On board, the outputs sit under an AM335X and ram points at its shared memory. Off board, the
  // parent is a plain Component and ram stays null, so word(), byte() and clearByte() must not be
  // used. The stub firmware and its install value come before the AM335X, whose constructor takes
  // the tree. root.init() waits until both components exist.
  void make(bool on_board = true, bool firmware = false) {
    if (on_board) {
      VTree tree = named(&root, "board");
      if (firmware) {
        test::install_stub_firmware(device, {"torva_pru0"});
        tree.set("pruss/pru0/install/value", "torva_pru0");
      }
      parent = std::make_unique<AM335X>(tree);
    } else {
      parent = std::make_unique<Component>(named(&root, "torva"));
    }
    out = std::make_unique<TORVAAnalogOut>(named(parent.get(), "analog_out"));
    root.init();
    if (on_board) {
      ram = static_cast<AM335X&>(*parent).pruss.shared_ram.load();
      ASSERT_NE(ram, nullptr);
    }
  }
  // The offset is in bytes and must be a multiple of 4, because the atomic reference needs an
  // aligned word. The access is atomic because the area is also written from outside the fixture.
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(ram + offset)).load();
  }
  std::uint8_t byte(std::uint32_t offset) { return std::atomic_ref<std::uint8_t>(ram[offset]).load(); }
  // Takes the firmware's part by acknowledging an update. Once the byte is 0, a later 1 can only
  // come from a new write.
  void clearByte(std::uint32_t offset) { std::atomic_ref<std::uint8_t>(ram[offset]).store(0); }
  // Indexed by DAC slot, not by strip. Strip i is found at mapIndex(i), except after
  // zeroOutputs(), which writes by strip index.
  std::uint32_t dataSlot(std::uint32_t s) { return word(TORVAAnalogOut::kDataCodes + 4 * s); }
  std::uint32_t dataCommand(std::uint32_t s) { return word(TORVAAnalogOut::kDataCommands + 4 * s); }
  std::vector<std::uint32_t> binaries() {
    std::vector<std::uint32_t> codes;
    for (const TORVAAnalogChannel& strip : out->strips) codes.push_back(strip.binary.value.get());
    return codes;
  }
  // Returns an index from 0. The comparison is strict, so the first of several equal strips wins,
  // and strips that are all equal give 0.
  std::size_t peakStrip() {
    std::size_t peak = 0;
    for (std::size_t i = 1; i < TORVAAnalogOut::kStrips; ++i)
      if (out->strips[i].value.get() > out->strips[peak].value.get()) peak = i;
    return peak;
  }
  // evaluate() runs before this returns, so the strips' currents and codes already belong to the
  // new position.
  void setPosition(float position) {
    tick();
    out->param.position().value.set(position);
    out->evaluate();
  }

  // The order matters: members are destroyed in reverse, so out goes before its parent, and the
  // parent before the root and the simulated board.
  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  std::unique_ptr<Component> parent;
  std::unique_ptr<TORVAAnalogOut> out;
  // Not owned: it points into the shared memory obtained through the parent, and is null until
  // make() has run on board.
  std::uint8_t* ram = nullptr;
};

TEST_F(TORVAAnalogOutTest, AZeroBeamPutsTheZeroCodeOnEveryStripAndSendsTheCommands) {
  make();
  EXPECT_EQ(out->label.get(), "Strip Outputs");
  EXPECT_EQ(out->detail.get(), "Strip Channels Commands.");
  EXPECT_EQ(out->k_binary_offset.value.get(), 21844);
  EXPECT_DOUBLE_EQ(out->amps_to_vols.value.get(), 25000000.0);
  EXPECT_DOUBLE_EQ(out->strip_resistance.value.get(), 500000.0);
  EXPECT_EQ(out->beam_voltage_source.value.get(), "manual_mode");
  EXPECT_TRUE(out->hcc.binary.readonly.get());
  EXPECT_EQ(out->strips[0].binary.label.get(), "DAC Binary");
  EXPECT_TRUE(out->strips[0].binary.readonly.get());
  EXPECT_TRUE(out->pin_mapping_mode.csv_mapping.hidden.get());
  EXPECT_TRUE(out->pin_mapping_mode.ut_mapping.hidden.get());
  EXPECT_TRUE(out->param.hidden.get());
  EXPECT_TRUE(out->strips[127].hidden.get());
  // The array counts from 0 and the names from 1, so index 127 is strip_current_128.
  EXPECT_EQ(out->strips[127].getPath(), "/board/analog_out/strip_current_128");
  for (const IOBase* stored : std::vector<const IOBase*>{&out->amps_to_vols, &out->strip_resistance,
                                                         &out->hcc_resistance, &out->beam_voltage_source,
                                                         &out->swap_strip_cables})
    EXPECT_EQ(stored->store.get(), "config") << stored->getName();
  EXPECT_EQ(out->calibration_current.label.get(), "");

  out->beam_voltage.value.set(0.0);
  out->evaluate();
  // With no beam all strips hold the same code, so the slots can be compared by strip index
  // without going through mapIndex().
  for (std::size_t i = 0; i < TORVAAnalogOut::kStrips; ++i) {
    EXPECT_EQ(out->strips[i].binary.value.get(), 21844u) << i;
    EXPECT_EQ(out->strips[i].value.get(), 0.0) << i;
    EXPECT_EQ(dataSlot(static_cast<std::uint32_t>(i)), 21844u) << i;
  }
  // A data command is 3 in bits 22 and 23, the channel's address from bit 16 and the code in the
  // low 16 bits. Slot 0 has address 8 and 21844 is 0x5554, which together give 0x00C85554.
  EXPECT_EQ(dataCommand(0), 0x00C85554u);
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 1);
  EXPECT_FALSE(out->gaussian_stale.isTrue());
  EXPECT_FALSE(out->strip_command_stale.isTrue());
  // The high voltage: slot 144, chip 4 channel 16, address 24.
  EXPECT_EQ(dataSlot(144), out->highVoltageCode());
  EXPECT_EQ(dataSlot(144), 21844u);
  // A chip has 32 channels and addresses start at 8: slot 144 is 4 * 32 + 16, so the address is 16
  // + 8 = 24. Slot 159, the last on that chip, gets 31 + 8 = 39.
  EXPECT_EQ((dataCommand(144) >> 16) & 0x3F, 24u);
  EXPECT_EQ(dataCommand(144) >> 22, 3u);
  EXPECT_EQ(dataCommand(144) & 0xFFFF, dataSlot(144));
  EXPECT_EQ(dataCommand(159), 0x00C00000u | (39u << 16) | dataSlot(159));
}

TEST_F(TORVAAnalogOutTest, TheProfileFollowsPositionAndSigma) {
  make();
  out->beam_voltage.value.set(1.0);
  out->evaluate();
  std::vector<float> weights;
  // The defaults are position 20 and sigma 3. Positions count strips from 1 while the profile's
  // mean is an index from 0, hence 19.
  ASSERT_TRUE(out->gaussianProfile(19.0f, 3.0f, weights));
  ASSERT_EQ(weights.size(), 128u);
  EXPECT_NEAR(std::accumulate(weights.begin(), weights.end(), 0.0), 1.0, 1e-5);
  EXPECT_EQ(std::max_element(weights.begin(), weights.end()) - weights.begin(), 19);
  EXPECT_EQ(peakStrip(), 19u);
  EXPECT_EQ(out->strip_peak_amplitude.value.get(), out->strips[19].value.get());
  EXPECT_GT(out->strips[19].binary.value.get(), 21844u);
  // A strip's current and code from its weight: 1 V at 25e6 V/A through 500 kOhm.
  const auto current = static_cast<float>(double(1.0f * weights[19]) / 25e6);
  EXPECT_FLOAT_EQ(static_cast<float>(out->strips[19].value.get() * 1e-9), current);
  // The expected code repeats the float casts step by step, because the final truncation can turn
  // a rounding difference into a whole code. The peak weight is about 0.133, so the current is
  // about 5.3 nA, the voltage 0.00266 V and the code 21844 + 17 = 21861.
  EXPECT_EQ(out->strips[19].binary.value.get(),
            static_cast<std::uint32_t>(21844.0f + static_cast<float>(current * 500000.0) * 6553.6f));
  const std::vector<std::uint32_t> at_20 = binaries();
  std::vector<std::uint32_t> precomputed;
  // Codes calculated ahead for a given mean, sigma and voltage must match those evaluate() puts on
  // the strips.
  ASSERT_TRUE(out->profileCodes(19.0f, 3.0f, 1.0f, precomputed));
  EXPECT_EQ(precomputed, at_20);

  // 20.7 becomes 20, which is index 19 again. Rounding would move the peak to index 20.
  setPosition(20.7f);
  EXPECT_EQ(binaries(), at_20) << "the mean is truncated";

  // A finite position outside 0 to 128 is limited rather than refused: 200 becomes 128, whose peak
  // is the last strip.
  setPosition(200.0f);
  EXPECT_FLOAT_EQ(out->param.position().value.get(), 128.0f);
  EXPECT_EQ(peakStrip(), 127u);
  EXPECT_EQ(out->strip_peak_amplitude.value.get(), out->strips[127].value.get());

  // The lower limit is 0, one below the first strip's position. Index 0 is then the nearest strip
  // and still carries the peak.
  setPosition(-5.0f);
  EXPECT_FLOAT_EQ(out->param.position().value.get(), 0.0f);
  EXPECT_EQ(peakStrip(), 0u);
}

TEST_F(TORVAAnalogOutTest, UniformStripsAndTheHighCurrent) {
  make();
  out->beam_voltage.value.set(1.0);
  out->test_channels_enabled.value.set(true);
  out->evaluate();
  // 1 V at 25e6 V/A is 40 nA, and an even split over 128 strips leaves 0.3125 nA each. The factor
  // 1e9 is there because strip values are in nanoamps.
  const double each = 1.0 / 25e6 / 128 * 1e9;
  for (const TORVAAnalogChannel& strip : out->strips) EXPECT_NEAR(strip.value.get(), each, 1e-6 * each);
  EXPECT_EQ(out->strips[0].binary.value.get(), out->strips[127].binary.value.get());

  out->updateHighCurrent();
  // The high current is held in amps, unlike the strips: the whole 40 nA reads as 4e-8. Through
  // 500 kOhm that is 0.02 V or 131 codes, so the code is 21844 + 131 = 21975.
  EXPECT_EQ(out->hcc.value.get(), double(4e-8f));
  EXPECT_EQ(out->hcc.binary.value.get(), 21975u);
  // updateHighCurrent() calculates the code and raises the flag; the following evaluate() carries
  // it to slot 128.
  EXPECT_TRUE(out->hcc_command_stale.isTrue());
  out->evaluate();
  EXPECT_EQ(dataSlot(128), 21975u);
}

TEST_F(TORVAAnalogOutTest, ConversionsForTheControllersTables) {
  make();
  // A gain other than 1 shows that it enters the high current's conversion and stays out of the
  // strips' one.
  out->hcc.gain.value.set(2.0);
  const struct {
    float volts;
  } cases[] = {{0.0f}, {1.0f}, {-0.5f}, {2.3f}};
  for (const auto& c : cases) {
    EXPECT_EQ(out->ampsFromVolts(c.volts), static_cast<float>(double(c.volts) / 25e6)) << c.volts;
    // The result is the voltage at the DAC, not a code: 1 V of beam is 40 nA, or 0.02 V through
    // 500 kOhm. The high current doubles that to 0.04 V.
    EXPECT_EQ(out->scaleToDac(c.volts), static_cast<float>(double(c.volts) / 25e6 * 500000.0)) << c.volts;
    EXPECT_EQ(out->scaleHighCurrentToDac(c.volts), static_cast<float>(500000.0 * 2.0 * (double(c.volts) / 25e6)))
        << c.volts;
  }
  // Below 0 V the high current's code stops at 0 instead of wrapping.
  EXPECT_EQ(out->highCurrentCode(1.0f), static_cast<std::uint32_t>(21844 + 1e6 * double(6553.6f) / 25e6));
  // At this gain 1 V is worth about 262 codes, so -200 V would land some 30,000 codes below 0. The
  // upper end is limited in the same way, at 65535.
  EXPECT_EQ(out->highCurrentCode(-200.0f), 0u);
  EXPECT_EQ(out->highCurrentCode(1e6f), 65535u);
}

TEST_F(TORVAAnalogOutTest, CalibrationCurrentAndTheFactoryCalibration) {
  make();
  out->calibration_current.value.set(10.0);
  // Each strip receives the full calibration current, not a share of it. 10 nA makes 0.005 V, or
  // 32 whole codes, so every strip holds 21876.
  out->distributeCalibrationCurrent();
  const auto amps = static_cast<float>(10.0 * 1e-9);
  const auto code = static_cast<std::uint32_t>(21844.0f + static_cast<float>(amps * 500000.0) * 6553.6f);
  for (const TORVAAnalogChannel& strip : out->strips) {
    EXPECT_EQ(strip.binary.value.get(), code);
    EXPECT_EQ(strip.value.get(), double(amps) * 1e9);
  }
  out->strips[7].offset.value.set(12);
  out->hcc.offset.value.set(4);
  out->hv.offset.value.set(9);
  out->hv.gain.value.set(1.5);
  // The factory values differ by channel: the high current's gain returns to 0.9934, while the
  // high voltage's returns to 1.
  out->resetChannelCalibration();
  EXPECT_EQ(out->strips[7].offset.value.get(), 0);
  // The register is the offset plus 32768, so an offset of 12 stood as 32780 and a cleared one is
  // 32768, not 0.
  EXPECT_EQ(out->strips[7].offset_register.value.get(), 32768);
  EXPECT_EQ(out->hcc.offset.value.get(), 0);
  EXPECT_EQ(out->hcc.gain.value.get(), 0.9934);
  EXPECT_EQ(out->hv.offset.value.get(), 0);
  EXPECT_EQ(out->hv.gain.value.get(), 1.0);
}

TEST_F(TORVAAnalogOutTest, TheFirmwareDrivesTheStripCurrentsTheOutputsShow) {
  make(true, true);
  out->beam_voltage.value.set(2.0);
  out->hv.value.set(3.0);
  out->evaluate();
  // evaluate() only fills the tables and sets the update bytes. The simulated outputs follow once
  // the board has run and the firmware has read them.
  board->advance(2);
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 0) << "the firmware took the commands";
  // One code is 1 / 6553.6 V through 500 kOhm: about 0.3 nA.
  const double code_amps = 1.0 / 6553.6 / 500000.0;
  for (std::size_t i = 0; i < TORVAAnalogOut::kStrips; ++i) {
    // The simulated chips know slots, not strips, so the strip's index is mapped first. The output
    // numbers count from 1.
    const auto slot = static_cast<unsigned>(out->pin_mapping_mode.mapIndex(static_cast<std::uint32_t>(i)));
    // Codes are truncated, so an output may fall short of the calculated current by up to one
    // code.
    EXPECT_NEAR(board->analog().input(sim::torva::strip_output(slot + 1)), out->strips[i].value.get() * 1e-9,
                code_amps)
        << i;
  }
  EXPECT_NEAR(board->analog().input(sim::torva::kHighCurrentOutput), out->hcc.value.get(), code_amps);
  EXPECT_NEAR(board->analog().input(sim::torva::kHighVoltageOutput), 3.0, 1.0 / 6553.6);
}

TEST_F(TORVAAnalogOutTest, TheHighVoltageIsClampedAndItsCodeSaturates) {
  make();
  out->hv.value.set(2500.0);
  EXPECT_EQ(out->hv.value.get(), 2000.0);
  out->hv.value.set(-10.0);
  EXPECT_EQ(out->hv.value.get(), 0.0);

  out->hv.offset.value.set(1);
  out->hv.gain.value.set(2.0);
  out->hv.value.set(3.0);
  // The offset is taken off before dividing by the gain: (3 - 1) / 2 is 1 V, which gives 21844 +
  // 6553 = 28397.
  EXPECT_EQ(out->highVoltageCode(), static_cast<std::uint32_t>(21844 + (3.0 - 1) / 2.0 * double(6553.6f)));
  EXPECT_TRUE(out->hv_command_stale.isTrue());
  out->evaluate();
  EXPECT_EQ(dataSlot(144), out->highVoltageCode());

  // Full scale stays full scale instead of wrapping to the code of 0 V.
  out->hv.offset.value.set(0);
  out->hv.gain.value.set(1.0);
  // 2000 V is 13,107,200 codes, exactly 200 * 65536, so keeping just the low 16 bits would leave
  // 21844.
  out->hv.value.set(2000.0);
  out->evaluate();
  EXPECT_EQ(dataSlot(144), 65535u);
}

TEST_F(TORVAAnalogOutTest, SwappingTheCablesMovesTheStripsSlots) {
  make();
  EXPECT_EQ(out->pin_mapping_mode.mapIndex(0), 63);
  EXPECT_EQ(out->pin_mapping_mode.mapIndex(127), 64);
  EXPECT_EQ(out->pin_mapping_mode.mapIndex(64), 127);
  // A profile on strip 1 gives it a code of its own.
  out->beam_voltage.value.set(1.0);
  setPosition(1.0f);
  // The two strips need different codes, or the slot checks could not tell them apart after the
  // swap.
  ASSERT_GT(out->strips[0].binary.value.get(), out->strips[127].binary.value.get());
  EXPECT_EQ(dataSlot(63), out->strips[0].binary.value.get());
  EXPECT_EQ(dataSlot(64), out->strips[127].binary.value.get());
  EXPECT_FALSE(out->gaussian_stale.isTrue());

  out->swap_strip_cables.value.set(true);
  // Swapping moves both strips by half the 128 slots: 63 becomes 127 and 64 becomes 0.
  EXPECT_EQ(out->pin_mapping_mode.mapIndex(0), 127);
  EXPECT_EQ(out->pin_mapping_mode.mapIndex(127), 0);
  EXPECT_TRUE(out->gaussian_stale.isTrue());
  // The swap changes where the codes belong, not the codes themselves. An overdue refresh makes
  // evaluate() write the data tables whether or not a code has changed.
  out->last_refresh = std::chrono::steady_clock::now() - std::chrono::seconds(6);
  out->evaluate();
  EXPECT_EQ(dataSlot(127), out->strips[0].binary.value.get());
  EXPECT_EQ(dataSlot(0), out->strips[127].binary.value.get());
}

TEST_F(TORVAAnalogOutTest, TheOffsetCodeModeSwitchesKAndTheModeByte) {
  make();
  out->use_dac_offset_code.value.set(true);
  // The reaction runs within the set itself, before any evaluate(). The strip codes contain K, so
  // the profile is marked stale to have them calculated again.
  EXPECT_EQ(out->k_binary_offset.value.get(), 0);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetCodeMode), 1);
  EXPECT_TRUE(out->gaussian_stale.isTrue());
  out->beam_voltage.value.set(0.0);
  out->evaluate();
  // With K at 0 a strip without current has code 0 instead of 21844.
  EXPECT_EQ(out->strips[5].binary.value.get(), 0u);
  out->use_dac_offset_code.value.set(false);
  EXPECT_EQ(out->k_binary_offset.value.get(), 21844);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetCodeMode), 0);
}

TEST_F(TORVAAnalogOutTest, WithoutTheDacAreaTheModeReactionDoesNothing) {
  make(false);
  out->use_dac_offset_code.value.set(true);
  // K belongs together with the mode byte. With no area to hold the byte, K keeps its value as
  // well, so the two cannot disagree.
  EXPECT_EQ(out->k_binary_offset.value.get(), 21844);
}

TEST_F(TORVAAnalogOutTest, ZeroingWritesEachStripsOffsetAboveKWithoutTheMapping) {
  make();
  out->strips[0].offset.value.set(5);
  out->strips[3].offset.value.set(-7);
  // Any earlier update is cleared, so the 1 read at the end comes from zeroOutputs().
  clearByte(TORVAAnalogOut::kDataUpdate);
  out->zeroOutputs();
  EXPECT_EQ(out->param.position().value.get(), 0.0f);
  EXPECT_EQ(out->param.sigma().value.get(), 0.0f);
  // Strip 1 would normally be in slot 63. Here its 21844 + 5 is in slot 0 and slot 63 holds plain
  // K, so the slot is the strip's own index.
  EXPECT_EQ(dataSlot(0), 21849u);
  EXPECT_EQ(dataSlot(3), 21837u);
  EXPECT_EQ(dataSlot(63), 21844u);
  for (std::uint32_t s = 128; s < 136; ++s) EXPECT_EQ(dataSlot(s), 21844u) << s;
  EXPECT_EQ(dataCommand(3) & 0xFFFF, 21837u);
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 1);
}

TEST_F(TORVAAnalogOutTest, OffsetsGoOutOnChangeAndTheDataCommandsEveryFiveSeconds) {
  make();
  // Sends everything still pending from the start, so that what follows comes from the one offset
  // changed below.
  out->evaluate();
  clearByte(TORVAAnalogOut::kOffsetUpdate);
  out->strips[0].offset.value.set(-5);
  EXPECT_EQ(out->strips[0].offset_register.value.get(), 32763);
  EXPECT_TRUE(out->offset_command_stale.isTrue());
  out->evaluate();
  // Strip 1 sits in slot 63: chip 1, channel 31, address 39.
  EXPECT_EQ(word(TORVAAnalogOut::kOffsetCodes + 4 * 63), 32763u);
  // Offset commands carry 2 in bits 22 and 23 where data commands carry 3. The address and the low
  // 16 bits are laid out the same way.
  EXPECT_EQ(word(TORVAAnalogOut::kOffsetCommands + 4 * 63), 0x00800000u | (39u << 16) | 32763u);
  EXPECT_EQ(word(TORVAAnalogOut::kOffsetCommands), 0x00800000u | (8u << 16) | 32768u);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetUpdate), 1);
  EXPECT_FALSE(out->offset_command_stale.isTrue());

  clearByte(TORVAAnalogOut::kOffsetUpdate);
  clearByte(TORVAAnalogOut::kDataUpdate);
  // The last refresh in the future: none is due, however slow this machine.
  out->last_refresh = std::chrono::steady_clock::now() + std::chrono::hours(1);
  out->evaluate();
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 0) << "nothing changed, no refresh due";
  // 6 s is past the 5 s period, so the data commands go out again with no value changed.
  out->last_refresh = std::chrono::steady_clock::now() - std::chrono::seconds(6);
  out->evaluate();
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 1);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetUpdate), 0) << "offsets are not refreshed";
}

TEST_F(TORVAAnalogOutTest, ANewFirmwareStartGetsEveryTableAgain) {
  make();
  out->evaluate();
  clearByte(TORVAAnalogOut::kOffsetUpdate);
  clearByte(TORVAAnalogOut::kDataUpdate);
  // No value changes here. The cleared memory alone must make evaluate() send both tables,
  // including the offsets, which the periodic refresh leaves out.
  static_cast<AM335X&>(*parent).pruss.clearSharedRAM();
  out->evaluate();
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 1);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetUpdate), 1);
}

TEST_F(TORVAAnalogOutTest, WithoutTheDacAreaTheFlagsClearSilently) {
  // Capturing starts before make(), so an error logged while the components are built is caught
  // too.
  test::CapturedOutput output;
  make(false);
  out->strips[2].offset.value.set(3);
  out->hv.value.set(10.0);
  // The flags must drop even though there is nowhere to write, or the same work would stay pending
  // on every evaluation.
  out->evaluate();
  for (const DigitalIO* flag : {&out->gaussian_stale, &out->strip_command_stale, &out->hcc_command_stale,
                                &out->hv_command_stale, &out->offset_command_stale})
    EXPECT_FALSE(flag->isTrue()) << flag->getName();
  // These are called directly, past the flags, so each has to cope with the absent area itself.
  out->zeroOutputs();
  out->writeStripCodes();
  out->writeHighVoltageCode();
  EXPECT_EQ(output.text().find("Error: "), std::string::npos) << output.text();
}

TEST_F(TORVAAnalogOutTest, OnABoardWhoseSharedRAMIsNotMappedNothingIsWritten) {
  make();
  out->evaluate();
  clearByte(TORVAAnalogOut::kDataUpdate);
  clearByte(TORVAAnalogOut::kOffsetUpdate);
  const std::uint32_t before = dataSlot(19);
  std::atomic<std::uint8_t*>& shared = static_cast<AM335X&>(*parent).pruss.shared_ram;
  // Only the product's pointer is taken away. The fixture's ram still refers to the memory, so the
  // checks below can prove that it was left alone.
  shared.store(nullptr);
  test::CapturedOutput output;
  out->beam_voltage.value.set(1.0);
  out->strips[0].offset.value.set(-5);
  out->use_dac_offset_code.value.set(true);
  out->zeroOutputs();
  // zeroOutputs() left position and sigma at 0. Both are set again because no profile can be
  // calculated from a sigma of 0.
  out->param.position().value.set(20.0f);
  out->param.sigma().value.set(3.0f);
  out->last_refresh = std::chrono::steady_clock::now() - std::chrono::seconds(6);
  out->evaluate();
  const std::string text = output.text();
  // The text is copied and the pointer put back before the checks, so the fixture is torn down
  // with the mapping in place.
  shared.store(ram);
  for (const DigitalIO* flag : {&out->gaussian_stale, &out->strip_command_stale, &out->hcc_command_stale,
                                &out->hv_command_stale, &out->offset_command_stale})
    EXPECT_FALSE(flag->isTrue()) << flag->getName();
  EXPECT_GT(out->strips[19].binary.value.get(), before) << "the profile itself was computed";
  EXPECT_EQ(dataSlot(19), before);
  EXPECT_EQ(byte(TORVAAnalogOut::kDataUpdate), 0);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetUpdate), 0);
  EXPECT_EQ(byte(TORVAAnalogOut::kOffsetCodeMode), 0);
  EXPECT_EQ(out->k_binary_offset.value.get(), 21844);
  EXPECT_EQ(text.find("Error: "), std::string::npos) << text;
}

TEST_F(TORVAAnalogOutTest, ValuesTheArithmeticCannotTakeAreRefused) {
  make();
  out->beam_voltage.value.set(1.0);
  out->evaluate();
  const std::vector<std::uint32_t> codes = binaries();
  {
    test::CapturedOutput output;
    tick();
    // Sigma is a divisor in the profile. The set is refused, the old value stays and exactly one
    // message is logged.
    out->param.sigma().value.set(0.0f);
    out->evaluate();
    EXPECT_EQ(out->param.sigma().value.get(), 3.0f);
    EXPECT_EQ(binaries(), codes);
    EXPECT_EQ(test::log_messages(output.text()).size(), 1u) << output.text();
    EXPECT_NE(output.text().find("Error: " + out->param.sigma().getPath() + " refused"), std::string::npos);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity is refused and 20 stays, whereas a finite value that is too large, such as 200, is
  // limited to 128.
  out->param.position().value.set(std::numeric_limits<float>::infinity());
  EXPECT_EQ(out->param.position().value.get(), 20.0f);
  out->beam_voltage.value.set(nan);
  EXPECT_EQ(out->beam_voltage.value.get(), 1.0);
  // The beam voltage is divided by this value to get the current, so 0 is refused. The same holds
  // for the high voltage's gain below.
  out->amps_to_vols.value.set(0.0);
  EXPECT_EQ(out->amps_to_vols.value.get(), 25e6);
  out->hv.gain.value.set(0.0);
  EXPECT_EQ(out->hv.gain.value.get(), 1.0);
  // Comparisons with NaN are false, so limits alone would let it through; it has to be refused
  // separately.
  out->hv.value.set(nan);
  EXPECT_EQ(out->hv.value.get(), 0.0);
  out->evaluate();
  EXPECT_EQ(binaries(), codes);

  // The profile itself refuses what it cannot normalise.
  std::vector<float> weights{0.5f};
  EXPECT_FALSE(out->gaussianProfile(10.0f, 0.0f, weights));
  EXPECT_FALSE(out->gaussianProfile(std::nanf(""), 3.0f, weights));
  // Both arguments are finite and sigma is positive, but every strip is so many sigmas away that
  // its weight is 0. The sum is then 0 and cannot be divided by.
  EXPECT_FALSE(out->gaussianProfile(1e30f, 1e-30f, weights));
  // A refused call leaves the caller's vector as it was.
  EXPECT_EQ(weights, std::vector<float>{0.5f});
}

TEST_F(TORVAAnalogOutTest, PagesShowTheSectionsAndTheStripGrid) {
  make();
  HTML content("div");
  out->renderContentHTML(content);
  const std::string text = test::written(content);
  EXPECT_NE(text.find("High Current"), std::string::npos);
  EXPECT_NE(text.find("HCC DAC"), std::string::npos);
  EXPECT_NE(text.find("Strip-128 channels"), std::string::npos);
  EXPECT_NE(text.find("DAC Channel 128"), std::string::npos);
  EXPECT_NE(text.find("max-height: 40rem;"), std::string::npos);

  HTML strips("div");
  out->renderStripsHTML(strips);
  const std::string grid = test::written(strips);
  EXPECT_NE(grid.find("Strip-128 Channels"), std::string::npos);
  EXPECT_NE(grid.find("max-height: 16rem; gap: 2px;"), std::string::npos);
  // Row 1 holds strips 1, 33, 65 and 97, in that order.
  const std::size_t s1 = grid.find(out->strips[0].getPath() + "\"");
  // The closing quote ends the path. Without it, the search for strip_current_1 would also match
  // strip_current_10.
  const std::size_t s33 = grid.find(out->strips[32].getPath() + "\"");
  const std::size_t s97 = grid.find(out->strips[96].getPath() + "\"");
  const std::size_t s2 = grid.find(out->strips[1].getPath() + "\"");
  ASSERT_NE(s1, std::string::npos) << grid.substr(0, 2000);
  EXPECT_LT(s1, s33);
  EXPECT_LT(s33, s97);
  // The grid is written row by row, so strip 2, which opens the second row, comes after strip 97
  // at the end of the first.
  EXPECT_LT(s97, s2);

  HTML compact("div");
  out->renderCompactHTML(compact);
  EXPECT_NE(test::written(compact).find(out->hcc.getPath()), std::string::npos);
}

}  // namespace
