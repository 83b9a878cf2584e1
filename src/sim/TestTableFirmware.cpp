/*
 * Changes one table row per period, going round the table, and announces each change. tick() turns
 * elapsed time into a number of due rows; writeRow() adds one to the counted cell and then calls
 * mark(), which takes a free dirty slot or falls back to the pending range. Nothing is written
 * until the descriptor is bound and a speed is set.
 */
#include "sim/TestTableFirmware.h"

#include <algorithm>
#include <limits>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace sim {

namespace {

FirmwareRegistration<TestTableFirmware> test_table_firmware_registration("test_table_pru0");

constexpr std::uint64_t kTestTableNsPerMs = 1000000;

}  // namespace

void TestTableFirmware::start(const FirmwareSite& site) {
  table_.reset();
  shared_ = nullptr;
  if (site.machine) {
    const std::uint64_t shared = site.subsystem + pru::kSharedRamOffset;
    shared_ = site.machine->memory().host(shared, test_table::kSpeed + 4);
    table_ = std::make_unique<TableFirmware>(site.machine->memory(), shared + test_table::kDescriptor);
  }
  since_row_ns_ = 0;
  next_row_ = 0;
  next_slot_ = 0;
  was_bound_ = false;
}

bool TestTableFirmware::bound() const {
  // Columns count from 0 and setCell() does no range check, so the table must be wider than the
  // counted column's index.
  return table_ && table_->byte(TableFirmware::kMapped) != 0 && table_->word(TableFirmware::kBlockPhysical) != 0 &&
         table_->word(TableFirmware::kRowCount) != 0 && table_->word(TableFirmware::kRowCapacity) != 0 &&
         table_->word(TableFirmware::kColumnCount) > test_table::kCountedColumn;
}

std::uint32_t TestTableFirmware::speedMs() const {
  if (!shared_) return 0;
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared_ + test_table::kSpeed))
      .load(std::memory_order_acquire);
}

void TestTableFirmware::tick(std::uint64_t dt_ns) {
  const bool is_bound = bound();
  const std::uint32_t speed = speedMs();
  // Time counts from the moment the descriptor is bound and a speed set.
  if (!is_bound || speed == 0 || !was_bound_) {
    since_row_ns_ = 0;
    was_bound_ = is_bound && speed != 0;
    return;
  }
  since_row_ns_ += dt_ns;
  const std::uint64_t period = std::uint64_t{speed} * kTestTableNsPerMs;
  // A late tick catches up, but never laps the table in one go.
  const std::uint64_t due =
      std::min<std::uint64_t>(since_row_ns_ / period, table_->word(TableFirmware::kRowCount));
  // The remainder stays, so the pace does not drift: 25 ms at a speed of 10 gives two rows and
  // keeps 5 ms. Rows above the limit are dropped, not postponed.
  since_row_ns_ %= period;
  for (std::uint64_t i = 0; i < due; ++i) writeRow();
}

void TestTableFirmware::writeRow() {
  const std::uint32_t rows =
      std::min(table_->word(TableFirmware::kRowCount), table_->word(TableFirmware::kRowCapacity));
  if (rows == 0) return;
  // next_row_ may equal the row count, or exceed it after the table shrank; the remainder brings
  // it back into range.
  const std::uint32_t row = next_row_ % rows;
  table_->setCell(row, test_table::kCountedColumn, table_->cell(row, test_table::kCountedColumn) + 1);
  mark(row);
  next_row_ = row + 1;
  last_row_.store(row);
  rows_written_.fetch_add(1);
}

// A free dirty slot names the row; with all twenty still unread, the
// pending range takes it.
void TestTableFirmware::mark(std::uint32_t row) {
  for (std::uint32_t i = 0; i < TableFirmware::kSlots; ++i) {
    // The search begins after the slot used last, so slots are taken in turn around the ring.
    const std::uint32_t slot = (next_slot_ + i) % TableFirmware::kSlots;
    if (table_->slotMarked(slot)) continue;
    table_->markRow(slot, static_cast<std::int32_t>(row));
    next_slot_ = (slot + 1) % TableFirmware::kSlots;
    return;
  }
  if (table_->pending())
    table_->extendPending(row);
  else
    table_->setPending(row, row);
}

std::uint64_t TestTableFirmware::idleUntilNs(std::uint64_t now_ns) const {
  const std::uint32_t speed = speedMs();
  // Without a binding or a speed there is no next event, which the largest time expresses.
  // Otherwise the rest of the period is added: 4 ms into 10 gives now plus 6 ms. If the speed was
  // shortened below the time already passed, the answer is now.
  if (!was_bound_ || speed == 0) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t period = std::uint64_t{speed} * kTestTableNsPerMs;
  return now_ns + (since_row_ns_ < period ? period - since_row_ns_ : 0);
}

}  // namespace sim
