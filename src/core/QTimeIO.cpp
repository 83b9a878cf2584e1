#include "core/QTimeIO.h"

#include <cstring>
#include <string>

#include "core/member.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/unit_table.h"

namespace {

// The offset of the qtime entry within the system page, and of the
// nanoseconds since boot within that entry.
constexpr std::size_t kQTimeEntryOffsetAt = 32;
constexpr std::size_t kQTimeNsecAt = 16;

std::uint32_t qtime_load_word(const std::uint8_t* record, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(record) + offset))
      .load(std::memory_order_relaxed);
}

}  // namespace

QTimeIO::QTimeIO(const VTree& tree) : IO<unsigned long long>(tree), arm_button(member::tree(this, "arm_button", "ARM Button")) {
  arm_button.get(EVENT_IO_PRESSED).connect([this] { sample(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { locateClock(); });
}

QTimeIO::~QTimeIO() = default;

void QTimeIO::locateClock() {
  const auto* page = static_cast<const std::uint8_t*>(mio::system_page());
  if (!page) return;
  std::uint16_t entry = 0;
  std::memcpy(&entry, page + kQTimeEntryOffsetAt, sizeof entry);
  const auto* counter = reinterpret_cast<const std::uint64_t*>(page + entry + kQTimeNsecAt);
  counter_.store(counter);
  std::uint64_t physical = 0;
  if (!mio::physical_address(counter, sizeof *counter, physical)) {
    LOG("Error: ", getPath(), ": mem_offset failed");
    counter_physical_.store(0);
    return;
  }
  counter_physical_.store(static_cast<std::uint32_t>(physical));
}

void QTimeIO::setFromCount(std::uint64_t count) {
  double converted = static_cast<double>(count);
  const std::string to = units.get();
  if (!units.isUnset() && !to.empty() && to != "ns") converted = unit_table::convert("ns", to, converted);
  value.set(static_cast<unsigned long long>(converted));
}

void QTimeIO::sample() {
  const std::uint64_t* counter = counter_.load();
  if (!counter) return;
  setFromCount(std::atomic_ref<std::uint64_t>(*const_cast<std::uint64_t*>(counter)).load(std::memory_order_relaxed));
}

void QTimeIO::bind(std::uint8_t* record) {
  const std::uint32_t physical = counter_physical_.load();
  if (physical == 0 || !record) return;
  record_.store(record);
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(record)).store(physical, std::memory_order_relaxed);
}

void QTimeIO::readCaptured() {
  const std::uint8_t* record = record_.load();
  if (!record) return;
  const std::uint64_t low = qtime_load_word(record, 4);
  const std::uint64_t high = qtime_load_word(record, 8);
  setFromCount(high << 32 | low);
}

void QTimeIO::clear() {
  if (std::uint8_t* record = record_.load())
    for (std::size_t i = 4; i < 12; ++i) std::atomic_ref<std::uint8_t>(record[i]).store(0, std::memory_order_relaxed);
  value.set(0ull);
}
