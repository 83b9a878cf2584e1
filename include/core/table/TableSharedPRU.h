#pragma once
// The table whose cells live in one physically contiguous, uncached block
// that PRU firmware addresses, and whose changed rows are logged to a
// memory-mapped store file.
//
// The PRU side. An owner binds a descriptor in PRU shared memory
// (TableSharedHeader) with attachSharedHeader; the table writes the block's
// physical address and the table's shape into it, and every 10 ms the
// routine writeToFile turns the firmware's marks (20 dirty slots with a row
// each, and a pending range) into row-change notifications. The descriptor
// is shared with the firmware without locks: both sides access its words
// atomically, the row before its flag is cleared, and the pending range's
// last row again before the pending flag is cleared, so that a range the
// firmware extended meanwhile is reported on the next run.
//
// The store file. While "store_enabled" is true, every notified range is
// queued (circular laps kept apart by the file row offset) and the routine
// copies the queued rows into the mapped file, flushes what it wrote and,
// after "store_commit_timeout" without new writes, writes the header and
// truncates the file to its used size. The file is binary: three header
// words (header size, column count, stored row count), then the rows.
//
// Safety: cell access is checked against the block as allocated (the
// capacity can run ahead of it), so nothing is ever written past the block;
// the store file path is confined to the device root, a path that another
// table has open is refused, and the file never grows past what the 32-bit
// "file_size" can show.
//
// Threads: the routine runs on the service worker; notifications it makes
// run there. Cells are read and written from any thread (a table
// subscription on the web thread, a CSV load on the control loop, an
// acquisition's poll) while the block may be replaced when the table grows:
// every use of the block holds its reader-writer lock shared for the cell or
// the copy, and a growth holds it exclusively while it unmaps the old block
// and installs the new one, so no reader ever touches an unmapped block. The
// shared lock is held per cell or per copy, never across a notification. File work (the routine, the posted header job, opening and
// closing on setting changes) is serialised by the table's file lock. The
// store ring has one writer (the notifying thread) and one reader (the
// routine), under its own lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/StringIO.h"
#include "core/ValueLock.h"
#include "core/table/Table.h"

// The descriptor in PRU shared memory, little-endian, 216 bytes.
struct TableSharedHeader {
  struct Slot {
    std::uint8_t dirty;
    std::uint8_t reserved[3];
    std::int32_t row;
  };
  std::uint8_t mapped;           // 0
  std::uint8_t reserved0[3];     // 1
  std::uint32_t row_count;       // 4
  std::uint32_t row_capacity;    // 8
  std::uint32_t column_count;    // 12
  std::uint32_t column_count_2;  // 16
  Slot slots[20];                // 20
  std::uint8_t reserved1[4];     // 180
  std::uint8_t pending;          // 184
  std::uint8_t reserved2[3];     // 185
  std::uint32_t pending_first;   // 188
  std::uint32_t pending_last;    // 192
  std::uint32_t pending_spare;   // 196
  std::uint32_t block_physical;  // 200
  std::uint32_t column_count_3;  // 204
  std::uint32_t block_process;   // 208: the low 32 bits of the process address
  std::uint32_t column_count_4;  // 212
};
static_assert(sizeof(TableSharedHeader) == 216);

// One queued range of rows for the store file.
struct StoreRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t file_row_offset = 0;
};

class TableSharedPRU : public Table {
 public:
  static constexpr Events kAllocated = static_cast<Events>(1);
  static constexpr std::size_t kStoreRingLength = 50000;
  static constexpr std::uint32_t kOpenLength = 10485760;  // 10 MiB
  static constexpr std::uint32_t kGrowStep = 5242880;     // 5 MiB

  explicit TableSharedPRU(const VTree& tree);
  ~TableSharedPRU() override;

  // --- Table operations ---------------------------------------------------------
  bool allocate() override;
  void reload() override;
  void setCell(std::uint32_t row, std::uint32_t column, std::uint32_t word) override;
  std::uint32_t cell(std::uint32_t row, std::uint32_t column) const override;
  HTML& renderInfoHTML(HTML& element) const override;

  // --- descriptor -----------------------------------------------------------------
  bool attachSharedHeader(TableSharedHeader* header);
  void syncSharedHeader();
  // Clears the slot flags, the pending flag and the pending words.
  void clearSharedMarks();

  // --- store file -------------------------------------------------------------------
  void resetStoreInformation();
  // The 10 ms routine.
  void writeToFile();
  void openFile(std::uint32_t length);
  bool resizeFile(std::uint32_t length);
  void closeFile();
  bool syncFile();
  void writeHeader();
  bool writeRows(RowRange range, std::uint32_t file_row_offset);
  void commitFile();
  // File rows back into the block (not queued for storing again).
  void readRows(RowRange range, std::uint32_t file_row_offset);
  void readRowsEach(RowRange range, std::uint32_t file_row_offset,
                    const std::function<void(const std::uint32_t* row, std::uint32_t number)>& function);
  StoreRange makeStoreRange(RowRange range) const { return {range.first, range.last, fileRowOffset_}; }
  // 4 x column count x rows of the range.
  std::uint64_t rangeByteLength(RowRange range) const;

  std::uint64_t physicalAddress() const;
  TableSharedHeader* sharedHeader() const { return header_.load(std::memory_order_acquire); }
  // The host path of the open store file, "" while none is open.
  std::string openFilePath() const;

 private:
  void queueStoreRange(RowRange range);
  void storeHeaderWord(std::uint32_t TableSharedHeader::*word, std::uint32_t value);
  void writeShape();
  void reportPending();
  bool growFileFor(std::uint64_t end_byte);
  void unmapFile();
  void closeFileLocked();
  void failStore(const char* what);
  std::string storePath() const;
  void updateCommitTimeout();
  // Unmaps the block of that many bytes; false (block kept) when there is
  // none or the unmap failed.
  bool releaseBlock(std::uint64_t bytes);
  bool hasBlock() const;
  // Whether the block holds that many rows of that many columns.
  bool blockHolds(std::uint64_t columns, std::uint64_t rows) const;
  // Where a row lies in the store file: after the header, and after the
  // rows of the earlier circular laps (file_row_offset).
  std::uint64_t fileByteOffset(std::uint32_t row, std::uint32_t file_row_offset) const;

  std::atomic<TableSharedHeader*> header_{nullptr};
  // The block's geometry: written under the lock held exclusively, read
  // under it shared for as long as the block is used.
  mutable std::shared_mutex blockMutex_;
  std::uint64_t physical_ = 0;
  std::uint32_t* block_ = nullptr;
  std::size_t blockWords_ = 0;
  std::atomic<std::uint32_t> stride_{0};

  mutable ValueLock storeLock_;
  std::vector<StoreRange> storeRing_;
  std::uint64_t storeWritten_ = 0;
  std::uint64_t storeRead_ = 0;

  mutable std::recursive_mutex fileMutex_;
  std::uint8_t* fileMap_ = nullptr;
  std::size_t mappedLength_ = 0;
  std::uint64_t syncStart_ = 0;
  std::uint64_t syncLength_ = 0;
  int fd_ = -1;
  std::string openPath_;
  std::uint32_t growPending_ = 0;
  std::atomic<std::uint32_t> fileRowOffset_{0};
  std::atomic<bool> readingBack_{false};
  std::uint64_t lastSyncedWrite_ = 0;
  std::atomic<std::uint64_t> commitTimeoutNs_{0};

 public:
  DigitalIO created;
  IO<unsigned int> allocated_memory;
  IO<unsigned int> file_mapped_capacity;
  IO<unsigned int> file_size;
  IO<unsigned int> file_header_size;
  IO<unsigned int> stored_row_count;
  AnalogIO store_commit_timeout;
  DigitalIO store_committed;
  StringIO store_error;
};
