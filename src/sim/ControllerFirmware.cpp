#include "sim/ControllerFirmware.h"

#include <atomic>

namespace sim {

namespace {

// The common header, made reachable once; the product's fields after it are
// reached through the memory on each access.
constexpr std::uint32_t kHeaderSize = 0xFC;

}  // namespace

ControllerFirmware::ControllerFirmware(PhysicalMemory& memory, std::uint64_t block_physical, std::uint64_t sample_ns)
    : memory_(memory),
      physical_(block_physical),
      block_(memory.host(block_physical, kHeaderSize)),
      sample_ns_(sample_ns),
      table_(memory, block_physical + kDescriptor) {}

std::uint8_t* ControllerFirmware::at(std::uint32_t offset, std::uint32_t width) const {
  return offset + width <= kHeaderSize ? block_ + offset : memory_.host(physical_ + offset, width);
}

std::uint8_t ControllerFirmware::load8(std::uint32_t offset) const {
  return std::atomic_ref<std::uint8_t>(*at(offset, 1)).load(std::memory_order_acquire);
}

void ControllerFirmware::store8(std::uint32_t offset, std::uint8_t value) {
  std::atomic_ref<std::uint8_t>(*at(offset, 1)).store(value, std::memory_order_release);
}

std::uint16_t ControllerFirmware::load16(std::uint32_t offset) const {
  return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(at(offset, 2)))
      .load(std::memory_order_acquire);
}

void ControllerFirmware::store16(std::uint32_t offset, std::uint16_t value) {
  std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(at(offset, 2)))
      .store(value, std::memory_order_release);
}

std::uint32_t ControllerFirmware::load32(std::uint32_t offset) const {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at(offset, 4)))
      .load(std::memory_order_acquire);
}

void ControllerFirmware::store32(std::uint32_t offset, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at(offset, 4)))
      .store(value, std::memory_order_release);
}

void ControllerFirmware::store64(std::uint32_t offset, std::uint64_t value) {
  writeTornHalf();
  store32(offset, static_cast<std::uint32_t>(value));
  const auto high = static_cast<std::uint32_t>(value >> 32);
  if (tearing_.load(std::memory_order_relaxed)) {
    torn_ = true;
    torn_offset_ = offset + 4;
    torn_high_ = high;
    return;
  }
  store32(offset + 4, high);
}

std::uint64_t ControllerFirmware::load64(std::uint32_t offset) const {
  return load32(offset) | (std::uint64_t{load32(offset + 4)} << 32);
}

void ControllerFirmware::writeTornHalf() {
  if (!torn_) return;
  torn_ = false;
  store32(torn_offset_, torn_high_);
}

void ControllerFirmware::tick(std::uint64_t dt_ns) {
  if (sample_ns_ == 0) {
    sample();
    return;
  }
  pending_ns_ += dt_ns;
  while (pending_ns_ >= sample_ns_) {
    pending_ns_ -= sample_ns_;
    sample();
  }
}

void ControllerFirmware::sample() {
  writeTornHalf();
  if (stall_.load(std::memory_order_relaxed)) return;
  if (error_.load(std::memory_order_relaxed)) {
    if (state() != kError) store16(kState, kError);
  } else {
    followCommand();
    if (state() == kActive) {
      const std::uint32_t ticks = activeTicks() + 1;
      store32(kActiveTicks, ticks);
      if (timeZeroTicks() == 0) store32(kTimeZeroTicks, ticks);
      if (active_work_) active_work_();
      play();
    }
  }
  if (sample_end_) sample_end_();
}

std::uint32_t ControllerFirmware::sessionPoints() const {
  const std::uint32_t count = pointCount();
  return count == 0 ? empty_session_points_ : count;
}

void ControllerFirmware::followCommand() {
  const std::uint16_t state = this->state();
  switch (command()) {
    case kStart:
      if (state == kIdle) {
        store16(kState, kActive);
        in_session_ = true;
      }
      break;
    case kPause:
      if (state == kActive) store16(kState, kIdle);
      break;
    case kStop:
      if (state == kActive || (state == kIdle && in_session_)) store16(kState, kStopped);
      break;
    case kReset:
      if (state == kActive) break;
      store32(kActiveTicks, 0);
      store32(kPointsDone, 0);
      store32(kTimeZeroTicks, 0);
      point_samples_ = 0;
      in_session_ = false;
      if (reset_work_) reset_work_();
      if (state != kIdle) store16(kState, kIdle);
      break;
    default:
      break;
  }
}

void ControllerFirmware::play() {
  const std::uint32_t done = pointsDone();
  const std::uint32_t points = sessionPoints();
  if (done < points) {
    ++point_samples_;
    const bool finished = finished_ ? finished_(done, point_samples_) : point_samples_ >= samples_per_point_;
    if (finished) {
      finishPoint(done, point_samples_);
      point_samples_ = 0;
      store32(kPointsDone, done + 1);
    }
  }
  if (pointsDone() >= points) store16(kState, kComplete);
}

// A point that has a row in the table gets its results there, and the row
// is reported through the pending range: the range still pending extended
// when the row follows on from it (the program reads its end again before it
// clears the flag), else a new range.
void ControllerFirmware::finishPoint(std::uint32_t point, std::uint32_t samples) {
  if (table_.byte(TableFirmware::kMapped) == 0 || table_.word(TableFirmware::kBlockPhysical) == 0 ||
      table_.word(TableFirmware::kColumnCount) == 0 || point >= table_.word(TableFirmware::kRowCount))
    return;
  if (results_) results_(point, samples, table_);
  if (table_.pending() && table_.word(TableFirmware::kPendingFirst) <= point)
    table_.extendPending(point);
  else
    table_.setPending(point, point);
}

}  // namespace sim
