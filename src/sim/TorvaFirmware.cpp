/*
 * Plays a session of points on the DACs in place of a PRU program. ControllerFirmware keeps the
 * session and calls back into this class: activeSample() plays the current point, the finish test
 * compares its time with the table's duration, and the sample end returns the outputs to idle once
 * the session is no longer active. current_point_, point_ns_ and distributing_ carry the state
 * between these callbacks. start() creates the controller and tables before tick() uses them.
 */
#include "sim/TorvaFirmware.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"
#include "sim/TorvaInputFirmware.h"

namespace sim {

namespace {

FirmwareRegistration<TorvaFirmware> torva_firmware_registration("torva_pru0");

std::uint16_t torva_saturated(double code) {
  // The negated test sends NaN to 0 along with negative codes, and the upper limit is checked
  // before the cast, which could not hold a larger value.
  if (!(code > 0.0)) return 0;
  if (code >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(std::lround(code));
}

}  // namespace

void TorvaFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  shared_ = machine_ ? machine_->memory().host(site.subsystem + pru::kSharedRamOffset, 0x3000) : nullptr;
  if (!machine_) return;
  dacs_.configure(TorvaDacs::settings(machine_->configDocument()));
  const std::uint64_t block = site.subsystem + pru::kSharedRamOffset + torva::kControllerBlock;
  controller_ = std::make_unique<ControllerFirmware>(machine_->memory(), block, 0);
  dac_table_ = std::make_unique<TableFirmware>(machine_->memory(), block + torva::kDacTable);
  // A point ends when its duration has passed, counted in sim time.
  controller_->setPointFinished([this](std::uint32_t point, std::uint32_t samples) {
    const TableFirmware& points = controller_->table();
    double ms = 0.0;
    if (point < points.word(TableFirmware::kRowCount))
      ms = std::bit_cast<float>(points.cell(point, torva::kDurationColumn));
    // A missing row, or a duration that is negative or not finite, counts as 0, so the point ends
    // after its first sample. A duration of 2.5 ms with 1 ms samples ends at the third.
    const double ns = std::isfinite(ms) && ms > 0.0 ? ms * 1e6 : 0.0;
    return samples >= 1 && static_cast<double>(point_ns_) >= ns;
  });
  controller_->setActiveWork([this] { activeSample(); });
  controller_->setResetWork([this] {
    // No point has this number, so the next active sample starts a point, and the sample end sees
    // none as finished before that.
    current_point_ = 0xFFFFFFFFu;
    point_ns_ = 0;
  });
  controller_->setSampleEnd([this] {
    const bool active = controller_->state() == ControllerFirmware::kActive;
    if (active && controller_->pointsDone() > current_point_) {
      // The point just finished; the next one starts at the next sample.
      controller_->store32(ControllerFirmware::kTimeZeroTicks, controller_->activeTicks());
    }
    // distributing_ lets the lines below run once when activity ends, not at each idle sample.
    if (active || !distributing_) return;
    distributing_ = false;
    playIdle();
    controller_->store32(torva::kFlags, controller_->load32(torva::kFlags) & ~1u);
    raise(torva::kGateSignal, false);
    raise(torva::kPointStartSignal, false);
  });
}

void TorvaFirmware::tick(std::uint64_t dt_ns) {
  if (!shared_ || !machine_) return;
  // Served before the controller runs, so codes that a point plays in this tick replace data
  // commands taken just before.
  dacs_.serve(shared_, machine_->analog());
  // activeSample() adds this to the point's time from inside the controller's tick, so it has to
  // be set first.
  dt_ns_ = dt_ns;
  if (controller_) controller_->tick(dt_ns);
  // A step longer than 32 bits can hold is published as the largest value instead of wrapping to a
  // short one.
  const auto cycle = static_cast<std::uint32_t>(std::min<std::uint64_t>(dt_ns, std::numeric_limits<std::uint32_t>::max()));
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared_ + torva::kPru0Cycle))
      .store(cycle, std::memory_order_release);
}

// A record reads raised when its current state equals its mask.
void TorvaFirmware::raise(std::uint32_t record, bool raised) {
  const std::uint32_t mask = controller_->load32(record) & 0xFFFFu;
  const std::uint32_t current = controller_->load32(record + 4);
  // The old state is kept beside the new one, so a reader can tell an edge from a steady level.
  // With mask 0x0001, raised stores 0x0001 and lowered stores 0xFFFE.
  controller_->store32(record + 8, current);
  controller_->store32(record + 4, raised ? mask : mask ^ 0xFFFFu);
}

float TorvaFirmware::beamVolts(std::uint32_t point) const {
  // With the flag at 1 the voltage comes from the point's row, and a point past the table gives 0.
  // Otherwise the analog input is read live, so it may change during a point.
  if (controller_->load8(torva::kBeamVoltageFromMap) == 1) {
    const TableFirmware& points = controller_->table();
    if (point >= points.word(TableFirmware::kRowCount)) return 0.0f;
    return std::bit_cast<float>(points.cell(point, torva::kCurrentCommandColumn));
  }
  return static_cast<float>(machine_->analog().input(torva::input_name(1)));
}

void TorvaFirmware::activeSample() {
  const std::uint32_t point = controller_->pointsDone();
  // Once the last point is done the controller may still be active; there is nothing left to play.
  if (point >= controller_->sessionPoints()) return;
  const bool starts = point != current_point_;
  if (starts) {
    current_point_ = point;
    point_ns_ = 0;
    controller_->store32(torva::kInSync, controller_->load32(torva::kInSync) + 1);
  }
  point_ns_ += dt_ns_;
  if (!distributing_) {
    distributing_ = true;
    controller_->store32(torva::kFlags, controller_->load32(torva::kFlags) | 1u);
    raise(torva::kGateSignal, true);
  }
  // Called at each sample with starts, so the signal is up for the first sample of a point and
  // drops at the second.
  raise(torva::kPointStartSignal, starts);
  // The row is read at every sample, so a reload is simply honoured and cleared.
  if (controller_->load8(torva::kReloadPoint) != 0) controller_->store8(torva::kReloadPoint, 0);
  playPoint(point);
}

void TorvaFirmware::playPoint(std::uint32_t point) {
  const float volts = beamVolts(point);
  // Stored before the test records are applied, so the block shows the beam voltage itself.
  controller_->store32(torva::kBlockBeamVoltage, std::bit_cast<std::uint32_t>(volts));
  const TableFirmware& table = *dac_table_;
  // The row must hold all strips and the high-current column. If it does not, the gains below are
  // 0 and the idle codes are played.
  const bool has_row = table.byte(TableFirmware::kMapped) != 0 && table.word(TableFirmware::kBlockPhysical) != 0 &&
                       table.word(TableFirmware::kColumnCount) >= torva::kStrips + 1 &&
                       point < table.word(TableFirmware::kRowCount);
  const auto test = [&](std::uint32_t offset, double& v) {
    // A test record acts only on the point its first word names; strips and the high-current
    // output have separate records.
    if (controller_->load32(offset) != point) return;
    v = v * std::bit_cast<float>(controller_->load32(offset + 4)) + controller_->load32(offset + 8);
  };
  double strip_volts = volts;
  double hcc_volts = volts;
  test(torva::kDoseStripTest, strip_volts);
  test(torva::kDoseHccTest, hcc_volts);
  std::array<std::uint16_t, torva::kStrips + 1> codes{};
  for (unsigned s = 0; s <= torva::kStrips; ++s) {
    const double idle = controller_->load32(s < torva::kStrips ? torva::kIdleStripCodes + 4 * s : torva::kIdleHccCode);
    const double per_volt = has_row ? std::bit_cast<float>(table.cell(point, s)) : 0.0;
    // Gains are codes per volt on top of the idle code: idle 32768, gain 100 and 2 V give 32968.
    // The last index takes the high-current voltage.
    codes[s] = torva_saturated(idle + per_volt * (s < torva::kStrips ? strip_volts : hcc_volts));
  }
  dacs_.play(codes, machine_->analog());
}

// Gives the same codes as a point whose gains are all 0, so the outputs rest where the points
// started from.
void TorvaFirmware::playIdle() {
  std::array<std::uint16_t, torva::kStrips + 1> codes{};
  for (unsigned s = 0; s <= torva::kStrips; ++s)
    codes[s] = torva_saturated(
        controller_->load32(s < torva::kStrips ? torva::kIdleStripCodes + 4 * s : torva::kIdleHccCode));
  dacs_.play(codes, machine_->analog());
}

}  // namespace sim
