#pragma once
// The stand-in of the table demonstration's PRU0 firmware
// ("test_table_pru0"): it finds the shared table through the descriptor that
// the program binds at shared-RAM byte 228 and, every "test_speed"
// milliseconds (the word at shared-RAM byte 444), writes one row of its own:
// it counts up column 1 ("col2", an int32 column) of the next row, the rows
// taken in turn up to the row count, and marks the row in the descriptor
// (a free dirty slot, else the pending range), so that the table's page
// shows rows changing at the chosen speed.
//
// Nothing is written while the descriptor is not bound (its "mapped" byte,
// block address, row count or column count still 0) or while the speed is 0;
// the first row comes one period after the descriptor is found bound.
// Every shared word is accessed atomically (sim::TableFirmware).
//
// Threads: start, stop and tick as every firmware model; the counters for
// tests may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "sim/Firmware.h"
#include "sim/TableFirmware.h"

namespace sim {

namespace test_table {
constexpr std::uint32_t kDescriptor = 228;
constexpr std::uint32_t kSpeed = 444;
// The column the stand-in counts up in each row it writes.
constexpr std::uint32_t kCountedColumn = 1;
}  // namespace test_table

class TestTableFirmware : public FirmwareModel {
 public:
  void start(const FirmwareSite& site) override;
  void tick(std::uint64_t dt_ns) override;
  // Wakes for the next row while the descriptor is bound.
  std::uint64_t idleUntilNs(std::uint64_t now_ns) const override;

  std::uint64_t rowsWritten() const { return rows_written_.load(); }
  // The row written last (valid once rowsWritten is not 0).
  std::uint32_t lastRow() const { return last_row_.load(); }

 private:
  bool bound() const;
  std::uint32_t speedMs() const;
  void writeRow();
  void mark(std::uint32_t row);

  std::unique_ptr<TableFirmware> table_;
  std::uint8_t* shared_ = nullptr;
  std::uint64_t since_row_ns_ = 0;
  std::uint32_t next_row_ = 0;
  std::uint32_t next_slot_ = 0;
  bool was_bound_ = false;
  std::atomic<std::uint64_t> rows_written_{0};
  std::atomic<std::uint32_t> last_row_{0};
};

}  // namespace sim
