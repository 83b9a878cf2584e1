// The dose controllers' register block: every field at the offset and width
// that the firmware expects, and the encodings the controllers write and
// read it with.

#include "products/controls/DoseControllerRegisters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <limits>
#include <utility>
#include <vector>

#include "products/controls/Controller.h"
#include "sim/DoseControllerFirmware.h"
#include "sim/Firmware.h"
#include "sim/PruContract.h"
#include "support/SimulatedBoard.h"
#include "support/WaitUntil.h"

namespace {

// A controller of this block compiles, so the common header sits where the
// controller template checks it.
static_assert(sizeof(Controller<DoseControllerRegisters>) > 0);

#define FIELD(name, offset, width) \
  { #name, offsetof(DoseControllerRegisters, name), sizeof(DoseControllerRegisters::name), offset, width }

struct Field {
  const char* name;
  std::size_t offset;
  std::size_t width;
  std::size_t expected_offset;
  std::size_t expected_width;
};

TEST(DoseControllerRegistersTest, EveryFieldAtItsOffsetAndWidth) {
  const std::vector<Field> fields = {
      FIELD(intensity_flags, 0xE4, 4),
      FIELD(in_gate, 0xFC, 12),
      FIELD(in_safety, 0x108, 12),
      FIELD(in_point_start, 0x114, 12),
      FIELD(out_point_started, 0x120, 8),
      FIELD(out_point_done, 0x128, 8),
      FIELD(out_dose_enable, 0x130, 8),
      FIELD(out_q_pulse, 0x138, 8),
      FIELD(out_beam_shutoff, 0x140, 8),
      FIELD(session_charge_target, 0x148, 8),
      FIELD(session_charge, 0x154, 8),
      FIELD(point_charge, 0x15C, 8),
      FIELD(q_pulse_charge, 0x164, 8),
      FIELD(q_pulse_min_width, 0x16C, 4),
      FIELD(q_pulse_charge_integral, 0x170, 8),
      FIELD(q_pulse_count, 0x178, 4),
      FIELD(intensity_enabled, 0x188, 1),
      FIELD(threshold_charge, 0x18C, 4),
      FIELD(transition_charge, 0x190, 8),
      FIELD(high_command_min_target, 0x198, 8),
      FIELD(transition_time, 0x1A0, 4),
      FIELD(shutoff_time, 0x1A4, 4),
      FIELD(warmup_command, 0x1A8, 4),
      FIELD(warmup_samples, 0x1AC, 4),
      FIELD(low_command, 0x1B0, 4),
      FIELD(high_command, 0x1B4, 4),
      FIELD(delay_after_dosing, 0x1B8, 4),
      FIELD(lambda, 0x1BC, 4),
      FIELD(beam_present, 0x1C0, 1),
      FIELD(charge_controllable, 0x1C4, 1),
      FIELD(high_command_charge_target, 0x1C8, 8),
      FIELD(shutoff_charge_target, 0x1D0, 8),
      FIELD(controllable_charge_target, 0x1D8, 8),
      FIELD(transition_samples, 0x1E4, 2),
      FIELD(session_charge_target_copy, 0x1EC, 8),
      FIELD(shutoff_samples, 0x1F8, 2),
      FIELD(shutoff_dose_integral, 0x200, 8),
      FIELD(shutoff_time_active, 0x208, 4),
      FIELD(shutoff_beam_current, 0x20C, 4),
      FIELD(dose_primary_interlock, 0x210, 20),
      FIELD(point_dose_maximum, 0x224, 8),
      FIELD(point_dose_minimum, 0x22C, 8),
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(field.offset, field.expected_offset);
    EXPECT_EQ(field.width, field.expected_width);
  }
  EXPECT_EQ(sizeof(DoseControllerRegisters), 0x234u);
  // The records' words: mask, current state, previous state.
  EXPECT_EQ(offsetof(SignalInputRecord, current_state), 4u);
  EXPECT_EQ(offsetof(SignalInputRecord, previous_state), 8u);
  EXPECT_EQ(offsetof(SignalOutputRecord, current_state), 4u);

  // The firmware stand-in plays the same block.
  using F = sim::DoseControllerFirmware;
  const std::vector<std::pair<std::uint32_t, std::size_t>> firmware_fields = {
      {F::kIntensityFlags, offsetof(DoseControllerRegisters, intensity_flags)},
      {F::kInGate, offsetof(DoseControllerRegisters, in_gate)},
      {F::kInSafety, offsetof(DoseControllerRegisters, in_safety)},
      {F::kInPointStart, offsetof(DoseControllerRegisters, in_point_start)},
      {F::kOutPointStarted, offsetof(DoseControllerRegisters, out_point_started)},
      {F::kOutPointDone, offsetof(DoseControllerRegisters, out_point_done)},
      {F::kOutDoseEnable, offsetof(DoseControllerRegisters, out_dose_enable)},
      {F::kOutQPulse, offsetof(DoseControllerRegisters, out_q_pulse)},
      {F::kOutBeamShutoff, offsetof(DoseControllerRegisters, out_beam_shutoff)},
      {F::kSessionChargeTarget, offsetof(DoseControllerRegisters, session_charge_target)},
      {F::kSessionCharge, offsetof(DoseControllerRegisters, session_charge)},
      {F::kPointCharge, offsetof(DoseControllerRegisters, point_charge)},
      {F::kQPulseCharge, offsetof(DoseControllerRegisters, q_pulse_charge)},
      {F::kQPulseChargeIntegral, offsetof(DoseControllerRegisters, q_pulse_charge_integral)},
      {F::kQPulseCount, offsetof(DoseControllerRegisters, q_pulse_count)},
      {F::kIntensityEnabled, offsetof(DoseControllerRegisters, intensity_enabled)},
      {F::kThresholdCharge, offsetof(DoseControllerRegisters, threshold_charge)},
      {F::kHighCommandMinTarget, offsetof(DoseControllerRegisters, high_command_min_target)},
      {F::kWarmupSamples, offsetof(DoseControllerRegisters, warmup_samples)},
      {F::kBeamPresent, offsetof(DoseControllerRegisters, beam_present)},
      {F::kChargeControllable, offsetof(DoseControllerRegisters, charge_controllable)},
      {F::kHighCommandChargeTarget, offsetof(DoseControllerRegisters, high_command_charge_target)},
      {F::kShutoffChargeTarget, offsetof(DoseControllerRegisters, shutoff_charge_target)},
      {F::kControllableChargeTarget, offsetof(DoseControllerRegisters, controllable_charge_target)},
      {F::kShutoffDoseIntegral, offsetof(DoseControllerRegisters, shutoff_dose_integral)},
      {F::kShutoffTimeActive, offsetof(DoseControllerRegisters, shutoff_time_active)},
      {F::kShutoffBeamCurrent, offsetof(DoseControllerRegisters, shutoff_beam_current)},
  };
  for (const auto& [firmware, program] : firmware_fields) EXPECT_EQ(firmware, program) << std::hex << program;
}

#undef FIELD

// The bytes of a block, as the firmware sees them.
std::vector<std::uint8_t> bytes_of(const DoseControllerRegisters& block) {
  std::vector<std::uint8_t> bytes(sizeof block);
  std::memcpy(bytes.data(), &block, sizeof block);
  return bytes;
}

TEST(DoseControllerRegistersTest, Encodings) {
  using namespace dose_registers;
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // PRU charges: 256 × the factor, truncated toward zero, saturated.
  const std::vector<std::pair<float, std::int64_t>> charges = {
      {0.0f, 0}, {1.5f, 384}, {-1.5f, -384}, {0.0039f, 0}, {-0.0039f, 0}, {1e30f, INT64_MAX}, {-1e30f, INT64_MIN}};
  for (const auto& [factor, expected] : charges) EXPECT_EQ(pru_charge(factor), expected) << factor;
  EXPECT_EQ(pru_charge(static_cast<float>(nan)), 0);
  EXPECT_EQ(pru_charge32(1e12f), INT32_MAX);
  EXPECT_EQ(pru_charge32(-1e12f), INT32_MIN);
  EXPECT_EQ(pru_charge32(-2.0f), -512);
  EXPECT_EQ(pru_charge32(static_cast<float>(nan)), 0);

  struct Samples {
    double duration_s, delta_time_s;
    bool capped;
    std::uint32_t expected;
  };
  const std::vector<Samples> samples_cases = {
      {50e-6, 10e-6, true, 5},
      {5000e-6, 10e-6, true, 400},  // not 500
      {0.1, 10e-6, false, 10000},   // the delay after dosing is not capped
      {15e-6, 3e-6, true, 5},       // a rounding error short of 5 is still 5
      {19e-6, 10e-6, true, 1},      // truncated
      {-50e-6, 10e-6, true, 0},
      {50e-6, 0, false, 0},         // no sample period
      {nan, 10e-6, false, 0},
      {1e6, 1e-9, false, UINT32_MAX},
  };
  for (const Samples& c : samples_cases) {
    SCOPED_TRACE(testing::Message() << c.duration_s << " / " << c.delta_time_s);
    EXPECT_EQ(c.capped ? capped_samples(c.duration_s, c.delta_time_s) : samples(c.duration_s, c.delta_time_s),
              c.expected);
  }

  const std::vector<std::pair<double, std::uint32_t>> commands = {
      {2.5, 1000}, {-1.0, 0}, {0.1, 40}, {0.0026, 1}, {nan, 0}, {1e12, UINT32_MAX}};
  for (const auto& [volts, expected] : commands) EXPECT_EQ(command_counts(volts), expected) << volts;

  // 64-bit reads: the high word carries the sign.
  DoseControllerRegisters block{};
  block.session_charge = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(read_int64(block.session_charge), std::optional<std::int64_t>(-1));
  block.session_charge = {0u, 1u};
  EXPECT_EQ(read_int64(block.session_charge), std::optional<std::int64_t>(std::int64_t{1} << 32));
  block.session_charge = {0x00000001u, 0x80000000u};
  EXPECT_EQ(read_int64(block.session_charge), std::optional<std::int64_t>(INT64_MIN + 1));

  // A 64-bit write: the low word at the lower address, little-endian.
  write_int64(block.session_charge_target, 0x1122334455667788);
  std::vector<std::uint8_t> bytes = bytes_of(block);
  const std::vector<std::uint8_t> expected = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 0x148, bytes.begin() + 0x150), expected);
  write_int64(block.session_charge_target, -2);
  EXPECT_EQ(block.session_charge_target.low, 0xFFFFFFFEu);
  EXPECT_EQ(block.session_charge_target.high, 0xFFFFFFFFu);

  // Zeroing clears each byte of the field and nothing beside it.
  DoseControllerRegisters filled;
  std::memset(&filled, 0xA5, sizeof filled);
  zero(filled.transition_samples);
  zero(filled.shutoff_charge_target);
  bytes = bytes_of(filled);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool cleared = (i >= 0x1E4 && i < 0x1E6) || (i >= 0x1D0 && i < 0x1D8);
    EXPECT_EQ(bytes[i], cleared ? 0x00 : 0xA5) << "byte 0x" << std::hex << i;
  }
}

// The retry rule of the 64-bit read on scripted passes: a pair whose words
// change between the two passes is refused, and after as many disagreeing
// double reads as allowed the read gives nothing.
TEST(DoseControllerRegistersTest, TwoPassesMustAgree) {
  using Pass = std::pair<std::uint32_t, std::uint32_t>;
  const auto scripted = [](std::vector<Pass> passes) {
    return [passes = std::move(passes), next = std::size_t{0}]() mutable { return passes.at(next++); };
  };
  // The firmware wrote the low word of 2^32 + 5 over 2^32 - 1: the first
  // pass sees (5, 0), the second the whole new value.
  EXPECT_EQ(dose_registers::agreeing_read(scripted({{5, 0}, {5, 1}, {5, 1}, {5, 1}})),
            std::optional<std::int64_t>((std::int64_t{1} << 32) + 5));
  EXPECT_EQ(dose_registers::agreeing_read(scripted({{7, 0}, {7, 0}})), std::optional<std::int64_t>(7));
  std::vector<Pass> moving;
  for (std::uint32_t i = 0; i < 2 * dose_registers::kReadTries; ++i) moving.push_back({i, 0});
  EXPECT_EQ(dose_registers::agreeing_read(scripted(moving)), std::nullopt);
}

constexpr std::uint64_t kTearPruss = 0x4A300000;
constexpr std::uint64_t kTearBlock = kTearPruss + sim::pru::kSharedRamOffset + 0x110;

class DoseStandIn : public sim::FirmwareModel {
 public:
  explicit DoseStandIn(sim::DoseControllerFirmware& firmware) : firmware_(firmware) {}
  void tick(std::uint64_t dt_ns) override { firmware_.tick(dt_ns); }

 private:
  sim::DoseControllerFirmware& firmware_;
};

// The stand-in on the machine's own thread moves the session charge across
// a multiple of 2^32 with every sample (each write changes both words), a
// thousand samples per millisecond, while this thread reads it through the
// read function: a ThreadSanitizer run checks that both sides access the
// words atomically, and once the stand-in has stopped the read gives the
// last value it wrote. (Whether a value is torn is not asserted here: the
// machine's thread can be descheduled between its two word writes, and a
// torn pair that stays in memory for milliseconds reads the same on every
// pass; the retry rule is checked above on scripted passes.)
TEST(DoseControllerRegistersTest, SixtyFourBitReadsRunBesideTheStandInsWrites) {
  test::SimulatedBoard board;
  constexpr std::int64_t kIncrement = (std::int64_t{1} << 32) + 1;
  constexpr std::uint32_t kSamples = 100000;
  sim::DoseControllerFirmware firmware(board.machine(), kTearBlock, 1000);
  firmware.setIncrement(kIncrement);
  auto model = std::make_shared<DoseStandIn>(firmware);
  board->startFirmware(model, {&board.machine(), kTearPruss, 0});
  auto* block =
      reinterpret_cast<DoseControllerRegisters*>(board->memory().host(kTearBlock, sizeof(DoseControllerRegisters)));
  dose_registers::write_int64(block->session_charge_target, INT64_MAX);
  dose_registers::store(block->command, 1);

  board->startRealTime();
  std::size_t taken = 0, whole = 0;
  const bool done = test::wait_until(
      [&] {
        for (int i = 0; i < 1000; ++i) {
          const std::optional<std::int64_t> value = dose_registers::read_int64(block->session_charge);
          if (!value) continue;
          ++taken;
          if (*value % kIncrement == 0) ++whole;
        }
        return dose_registers::load(block->active_ticks) >= kSamples;
      },
      std::chrono::seconds(60));
  board->stopRealTime();
  board->stopFirmware(model);
  EXPECT_TRUE(done);
  EXPECT_GT(taken, 0u);
  RecordProperty("torn_values_taken", static_cast<int>(taken - whole));
  const std::int64_t samples = dose_registers::load(block->active_ticks);
  EXPECT_EQ(dose_registers::read_int64(block->session_charge), std::optional<std::int64_t>(samples * kIncrement));
}

}  // namespace
