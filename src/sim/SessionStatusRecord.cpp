/*
 * Passes a status record from a writer to a reader through shared atomic words. The record holds
 * the running status and a separate copy made at each hand-off, so a reader still gets the
 * hand-off status after newer ones were published.
 */
#include "sim/SessionStatusRecord.h"

namespace sim {

namespace {
constexpr std::uint32_t kStatus = 1, kHandoffs = 6, kHandoff = 7;
}  // namespace

void SessionStatusRecord::open() {
  for (std::uint32_t i = 0; i < kBytes / 4; ++i) word(i).store(0, std::memory_order_relaxed);
  // The magic goes last, with release order, so a reader that sees it also sees the cleared words.
  word(0).store(kMagic, std::memory_order_release);
}

void SessionStatusRecord::close() { word(0).store(0, std::memory_order_release); }

void SessionStatusRecord::publish(const Words& status, std::uint32_t handoffs) {
  if (word(kHandoffs).load(std::memory_order_relaxed) != handoffs) {
    for (std::uint32_t i = 0; i < status.size(); ++i) word(kHandoff + i).store(status[i], std::memory_order_relaxed);
    // The count follows its copy for the same reason.
    word(kHandoffs).store(handoffs, std::memory_order_release);
  }
  for (std::uint32_t i = 0; i < status.size(); ++i) word(kStatus + i).store(status[i], std::memory_order_relaxed);
}

bool SessionStatusRecord::take(Words& status) {
  if (word(0).load(std::memory_order_acquire) != kMagic) return false;
  const std::uint32_t handoffs = word(kHandoffs).load(std::memory_order_acquire);
  // With 2 taken and 3 in the record, this call returns the hand-off copy and the next one the
  // running status.
  const std::uint32_t first = handoffs != taken_handoffs_ ? kHandoff : kStatus;
  taken_handoffs_ = handoffs;
  for (std::uint32_t i = 0; i < status.size(); ++i) status[i] = word(first + i).load(std::memory_order_relaxed);
  return true;
}

}  // namespace sim
