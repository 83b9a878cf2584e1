/*
 * Simulates a two-axis magnet controller that steps its outputs towards the targets of a table,
 * point by point, and checks the amplifier readback against each point's window. The tick hands
 * one sample to the ControllerFirmware for each new packet of the converter, and the controller
 * calls back into this class for active work, point ends, results and resets. activeTick() moves
 * the outputs, drives the analog world, reads the converter back and judges the windows; its tick
 * counts then decide when pointFinished() lets the point end. Faults only request a stop, which
 * sampleEnd() carries out.
 */
#include "sim/MotionFirmware.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "sim/LookupTableReader.h"
#include "sim/Machine.h"
#include "sim/MachineSection.h"
#include "sim/PruContract.h"
#include "sim/Zek5Firmware.h"

namespace sim {

namespace {

FirmwareRegistration<MotionFirmware> motion_firmware_registration("rz6_pru0");

// Table columns the stand-in reads and writes.
constexpr std::uint32_t kMotionTargetColumn[2] = {13, 14};
constexpr std::uint32_t kMotionMinColumn[2] = {15, 17};
constexpr std::uint32_t kMotionMaxColumn[2] = {16, 18};
constexpr std::uint32_t kMotionTimeoutColumn[2] = {19, 20};
constexpr std::uint32_t kMotionFieldResult[2] = {23, 24};
constexpr std::uint32_t kMotionAmplifierResult[2] = {27, 28};
constexpr std::uint32_t kMotionPeriodColumn = 31;

constexpr std::uint32_t kMotionStart[2] = {motion::kStartX, motion::kStartY};
constexpr std::uint32_t kMotionReadback[2] = {motion::kAmplifierX, motion::kAmplifierY};
constexpr std::uint32_t kMotionField[2] = {motion::kFieldX, motion::kFieldY};
constexpr std::uint32_t kMotionSlew[2] = {motion::kSlewX, motion::kSlewY};
constexpr std::uint32_t kMotionLimit[2] = {motion::kLimitX, motion::kLimitY};
constexpr std::uint32_t kMotionTimeout[2] = {motion::kTimeoutX, motion::kTimeoutY};
constexpr std::uint32_t kMotionTargetChannel[2] = {motion::kTargetAChannel, motion::kTargetBChannel};
constexpr std::uint32_t kMotionFieldChannel[2] = {motion::kFieldAChannel, motion::kFieldBChannel};

constexpr std::uint32_t kMotionFlagStarted = 1, kMotionFlagSynced = 2, kMotionFlagRun = 4, kMotionFlagDone = 8,
                        kMotionFlagCompleted = 16;
constexpr std::uint64_t kMotionSliceNs = 1000000;

// Sign-extends the low 16 bits: 0xFFFF gives -1 and 0x8000 gives -32768.
std::int32_t motion_code16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFFu); }

}  // namespace

// Each key missing from the section keeps its default, and without a section the whole magnet
// does.
motion::Magnet motion::Magnet::fromDocument(const std::string& document) {
  Magnet magnet;
  const auto section = machine_section(document, "motion magnet");
  if (!section || !section->is_object()) return magnet;
  magnet.gauss_per_volt_x = section->value("gauss_per_volt_x", magnet.gauss_per_volt_x);
  magnet.gauss_per_volt_y = section->value("gauss_per_volt_y", magnet.gauss_per_volt_y);
  magnet.divider = section->value("divider", magnet.divider);
  // At least 1, because a step of 0 would clamp each move to nothing and the output would never
  // reach its target.
  magnet.slew_step = std::max<std::uint32_t>(1, section->value("slew_step", magnet.slew_step));
  magnet.field_x = section->value("field_x", magnet.field_x);
  magnet.field_y = section->value("field_y", magnet.field_y);
  magnet.amplifier_x = section->value("amplifier_x", magnet.amplifier_x);
  magnet.amplifier_y = section->value("amplifier_y", magnet.amplifier_y);
  return magnet;
}

MotionFirmware::MotionFirmware() = default;
MotionFirmware::~MotionFirmware() = default;

// The callbacks hold this object's pointer, and the controller that keeps them is owned here and
// dropped by stop() or the next start.
void MotionFirmware::start(const FirmwareSite& site) {
  machine_ = site.machine;
  core_ = site.core;
  controller_.reset();
  shared_ = nullptr;
  conversions_seen_ = false;
  since_slice_ns_ = 0;
  if (!machine_) return;
  const std::uint64_t shared_physical = site.subsystem + pru::kSharedRamOffset;
  shared_ = machine_->memory().host(shared_physical, 0x3000);
  converter_block_ = shared_physical + zek5::kBlock;
  magnet_ = motion::Magnet::fromDocument(machine_->configDocument());
  controller_ = std::make_unique<ControllerFirmware>(machine_->memory(), shared_physical + motion::kBlock, 0);
  // Without control points the session is one point, towards the start codes.
  controller_->setEmptySessionPoints(1);
  controller_->setActiveWork([this] { activeTick(); });
  controller_->setPointFinished([this](std::uint32_t, std::uint32_t samples) { return pointFinished(samples); });
  controller_->setPointResults([this](std::uint32_t point, std::uint32_t samples, TableFirmware& table) {
    pointResults(point, samples, table);
  });
  controller_->setSampleEnd([this] { sampleEnd(); });
  controller_->setResetWork([this] { resetSession(); });
  // Comes after the controller exists, so that the flags, slew counts and fields in the shared
  // block are cleared too.
  resetSession();
}

void MotionFirmware::stop() { controller_.reset(); }

// Finds the converter whose block lies in the same shared RAM and returns its packets since the
// last call, or 0 when no such converter is running.
std::uint32_t MotionFirmware::newConversions() {
  bool found = false;
  std::uint32_t count = 0;
  machine_->forEachFirmware([&](FirmwareModel& model) {
    auto* converter = dynamic_cast<Zek5Firmware*>(&model);
    if (!converter || converter->blockPhysical() != converter_block_) return;
    found = true;
    count = converter->packetCount();
  });
  if (!found) return 0;
  // The first sight only sets the baseline; packets sent before it are not replayed as samples.
  if (!conversions_seen_) {
    conversions_seen_ = true;
    last_conversions_ = count;
    return 0;
  }
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFE to 1 gives 3.
  const std::uint32_t fresh = count - last_conversions_;
  last_conversions_ = count;
  return fresh;
}

void MotionFirmware::tick(std::uint64_t dt_ns) {
  if (!machine_ || !shared_ || !controller_) return;
  // The core's cycle words, one time slice a millisecond, as every image keeps them.
  since_slice_ns_ += dt_ns;
  // The remainder is carried over: 2,500,000 ns records two slices and leaves 500,000 ns for the
  // next tick.
  for (; since_slice_ns_ >= kMotionSliceNs; since_slice_ns_ -= kMotionSliceNs) CycleWords(shared_, core_).record(2000);
  for (std::uint32_t n = newConversions(); n > 0; --n) conversionTick();
}

void MotionFirmware::conversionTick() {
  if (controller_) controller_->sample();
}

// Leaves each axis's output as it is, so the next session slews from where the magnet stands
// instead of jumping.
void MotionFirmware::resetSession() {
  slew_counter_ = 0;
  point_ticks_ = 0;
  hold_ticks_ = 0;
  // No real point has this number, so the first activeTick() sees a new point even at point 0.
  point_ = 0xFFFFFFFFu;
  waiting_done_ = false;
  stop_requested_ = false;
  for (Axis& axis : axes_) {
    axis.slew_ticks = 0;
    axis.reached = false;
  }
  if (!controller_) return;
  controller_->store32(motion::kFlags, 0);
  controller_->store32(motion::kSlewX, 0);
  controller_->store32(motion::kSlewY, 0);
  publishFields(false);
}

void MotionFirmware::measure() {
  PhysicalMemory& memory = machine_->memory();
  std::uint8_t* converter = memory.host(converter_block_, zek5::kEntries + zek5::kEntrySize * zek5::kChannels);
  const auto code = [converter](std::uint32_t channel) {
    return std::atomic_ref<std::int32_t>(
               *reinterpret_cast<std::int32_t*>(converter + zek5::kEntries + zek5::kEntrySize * channel + 4))
        .load(std::memory_order_acquire);
  };
  for (unsigned axis = 0; axis < 2; ++axis) {
    // The readback is the code times 256, and the table's window limits are compared in that
    // scale: code 1000 reads as 256000 and lies within 255000 to 257000.
    readback_[axis] = code(kMotionTargetChannel[axis]) * 256;
    const std::uint32_t channel = kMotionFieldChannel[axis];
    const LookupTableReader table(memory, converter_block_ + zek5::kEntries + zek5::kEntrySize * channel, zek5::kBits);
    // The field goes through the channel's own lookup table, indexed by the low 16 bits of the
    // code.
    field_[axis] = table.fixedEntry(static_cast<std::uint32_t>(code(channel)) & 0xFFFFu);
    controller_->store32(kMotionReadback[axis], static_cast<std::uint32_t>(readback_[axis]));
  }
}

// Publishes 0 for both axes until the point has settled, so a field measured on the way is not
// taken for a result.
void MotionFirmware::publishFields(bool settled) {
  for (unsigned axis = 0; axis < 2; ++axis)
    controller_->store32(kMotionField[axis], settled ? static_cast<std::uint32_t>(field_[axis]) : 0u);
}

// Marks the record and counts the fault each time it occurs, but asks for a stop only if the
// record is enabled. The stop waits for sampleEnd(), so the rest of this sample's work is still
// done.
void MotionFirmware::fault(std::uint32_t record) {
  controller_->store16(record + motion::kRecordFault, 1);
  controller_->store32(record + motion::kRecordCount, controller_->load32(record + motion::kRecordCount) + 1);
  if (controller_->load8(record + motion::kRecordEnabled) == 1) stop_requested_ = true;
}

void MotionFirmware::activeTick() {
  ControllerFirmware& c = *controller_;
  TableFirmware& table = c.table();
  const std::uint32_t point = c.pointsDone();
  if (point != point_) {
    point_ = point;
    point_ticks_ = 0;
    hold_ticks_ = 0;
    waiting_done_ = false;
    for (Axis& axis : axes_) {
      axis.slew_ticks = 0;
      axis.reached = false;
    }
  }
  ++point_ticks_;
  // A row is used only if the table reaches the highest column needed, 31, and holds this point.
  // Otherwise the start codes are the target.
  const bool has_row = table.byte(TableFirmware::kMapped) != 0 && table.word(TableFirmware::kBlockPhysical) != 0 &&
                       table.word(TableFirmware::kColumnCount) > kMotionPeriodColumn &&
                       point < table.word(TableFirmware::kRowCount) && c.pointCount() != 0;
  std::int32_t target[2];
  for (unsigned axis = 0; axis < 2; ++axis)
    target[axis] = motion_code16(has_row ? table.cell(point, kMotionTargetColumn[axis]) : c.load32(kMotionStart[axis]));

  // One slew step every "slew step delay" ticks.
  const std::uint32_t delay = std::max<std::uint32_t>(1, c.load32(motion::kSlewStepDelay));
  // The counter runs on across points. With a delay of 3 and a slew step of 10, going from 0 to 25
  // moves on ticks 3, 6 and 9, to 10, 20 and 25.
  const bool step = ++slew_counter_ >= delay;
  if (step) slew_counter_ = 0;
  bool slewing = false;
  for (unsigned axis = 0; axis < 2; ++axis) {
    Axis& a = axes_[axis];
    if (a.output != target[axis]) {
      if (step) {
        const auto limit = static_cast<std::int32_t>(magnet_.slew_step);
        a.output += std::clamp(target[axis] - a.output, -limit, limit);
      }
      // Counts the waiting ticks between steps as well, so the example above ends at 9 slew ticks.
      ++a.slew_ticks;
      c.store32(kMotionSlew[axis], a.slew_ticks);
    }
    // Stays set until the next point or a reset; without a table row it takes the place of the
    // readback window.
    if (a.output == target[axis]) a.reached = true;
    slewing = slewing || a.output != target[axis];
  }
  driveMagnet();
  measure();

  bool in_window[2];
  for (unsigned axis = 0; axis < 2; ++axis) {
    if (has_row) {
      const auto low = static_cast<std::int32_t>(table.cell(point, kMotionMinColumn[axis]));
      const auto high = static_cast<std::int32_t>(table.cell(point, kMotionMaxColumn[axis]));
      in_window[axis] = readback_[axis] >= low && readback_[axis] <= high;
    } else {
      in_window[axis] = axes_[axis].reached;
    }
  }
  // The wait ends when both axes are in their windows, or when either one times out. From the next
  // tick on, each axis outside its window counts a limit fault on every tick.
  if (!waiting_done_) {
    if (in_window[0] && in_window[1]) {
      waiting_done_ = true;
    } else if (has_row) {
      bool timed_out = false;
      for (unsigned axis = 0; axis < 2; ++axis) {
        const std::uint32_t timeout = table.cell(point, kMotionTimeoutColumn[axis]);
        // A time-out of 0 means no limit. With 50, an axis still outside on the point's 50th tick
        // is a fault; an axis already inside is not blamed.
        if (timeout != 0 && point_ticks_ >= timeout && !in_window[axis]) {
          fault(kMotionTimeout[axis]);
          timed_out = true;
        }
      }
      waiting_done_ = timed_out;
    }
  } else {
    for (unsigned axis = 0; axis < 2; ++axis)
      if (!in_window[axis]) fault(kMotionLimit[axis]);
  }
  // The tick that ends the wait is itself the first held tick.
  if (waiting_done_) ++hold_ticks_;
  // The start-code point of an empty table expects no field: nothing to judge.
  publishFields(waiting_done_ && has_row);

  // Starts from the stored flags, so bits set elsewhere, such as completed, survive; run and done
  // follow the present state.
  std::uint32_t flags = c.load32(motion::kFlags) | kMotionFlagStarted | kMotionFlagSynced;
  flags = slewing ? (flags | kMotionFlagRun) : (flags & ~kMotionFlagRun);
  flags = waiting_done_ ? (flags | kMotionFlagDone) : (flags & ~kMotionFlagDone);
  c.store32(motion::kFlags, flags);
}

// The minimum time counts from the end of the wait, not from the start of the point, so slewing
// does not use it up.
bool MotionFirmware::pointFinished(std::uint32_t) {
  if (!waiting_done_) return false;
  return hold_ticks_ >= std::max<std::uint32_t>(1, controller_->load32(motion::kPointTimeMinimum));
}

// Stores the latest field and readback, not an average, and the point's whole length in ticks,
// slewing and waiting included.
void MotionFirmware::pointResults(std::uint32_t point, std::uint32_t, TableFirmware& table) {
  for (unsigned axis = 0; axis < 2; ++axis) {
    table.setCell(point, kMotionFieldResult[axis], static_cast<std::uint32_t>(field_[axis]));
    table.setCell(point, kMotionAmplifierResult[axis], static_cast<std::uint32_t>(readback_[axis]));
  }
  table.setCell(point, kMotionPeriodColumn, point_ticks_);
  // The next point's target follows the points done: no field of this one
  // may be judged against it.
  publishFields(false);
}

void MotionFirmware::sampleEnd() {
  ControllerFirmware& c = *controller_;
  // The request is cleared even when the state is neither active nor complete, so it cannot stop a
  // later session.
  if (stop_requested_) {
    stop_requested_ = false;
    if (c.state() == ControllerFirmware::kActive || c.state() == ControllerFirmware::kComplete)
      c.store16(ControllerFirmware::kState, ControllerFirmware::kStopped);
  }
  if (c.state() == ControllerFirmware::kComplete) {
    const std::uint32_t flags = c.load32(motion::kFlags);
    const std::uint32_t done = (flags | kMotionFlagCompleted) & ~kMotionFlagRun;
    // Written only on a change, so a session that stays complete does not rewrite the word at each
    // sample.
    if (flags != done) c.store32(motion::kFlags, done);
  }
  driveMagnet();
}

void MotionFirmware::driveMagnet() {
  AnalogWorld& world = machine_->analog();
  const std::string* amplifiers[2] = {&magnet_.amplifier_x, &magnet_.amplifier_y};
  const std::string* fields[2] = {&magnet_.field_x, &magnet_.field_y};
  const double gauss_per_volt[2] = {magnet_.gauss_per_volt_x, magnet_.gauss_per_volt_y};
  for (unsigned axis = 0; axis < 2; ++axis) {
    const double volts = axes_[axis].output / motion::kDacCodesPerVolt;
    // Exact comparison works because the same integer output always divides to the same voltage;
    // an unchanged axis is not driven again.
    if (volts == driven_[axis]) continue;
    driven_[axis] = volts;
    world.drive(*amplifiers[axis], volts * magnet_.divider);
    world.drive(*fields[axis], volts * gauss_per_volt[axis]);
  }
}

}  // namespace sim
