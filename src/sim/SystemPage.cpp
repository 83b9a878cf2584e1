/*
 * Maintains a memory page that holds the time since boot in nanoseconds, where a program can read
 * it without a system call. of() finds the page or creates it and attaches this model; reset()
 * writes where the time entry lies and stores the time, and tick() refreshes it.
 */
#include "sim/SystemPage.h"

#include <time.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace sim {

namespace {

void store_boot_time(RegisterBlock& block) {
  auto* counter = reinterpret_cast<std::uint64_t*>(block.data() + SystemPage::kQtimeEntry + SystemPage::kNsecAt);
  // The program reads the counter on other threads without a lock.
  std::atomic_ref<std::uint64_t>(*counter).store(SystemPage::bootNs(), std::memory_order_relaxed);
}

std::mutex system_page_mutex;

}  // namespace

std::uint64_t SystemPage::bootNs() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

void SystemPage::reset(RegisterBlock& block) {
  const std::uint16_t entry = kQtimeEntry;
  std::memcpy(block.data() + kQtimeOffsetAt, &entry, sizeof entry);
  store_boot_time(block);
}

void SystemPage::tick(RegisterBlock& block, std::uint64_t) { store_boot_time(block); }

RegisterBlock& SystemPage::of(PhysicalMemory& memory) {
  // Lookup and creation share one lock, so two callers at the same moment cannot both add the
  // page.
  std::lock_guard<std::mutex> lock(system_page_mutex);
  if (RegisterBlock* page = memory.block(kName)) return *page;
  RegisterBlock& page = memory.addBlock(RegionSpec{kName, kBase, kSize});
  memory.attach(kName, std::make_shared<SystemPage>());
  return page;
}

}  // namespace sim
