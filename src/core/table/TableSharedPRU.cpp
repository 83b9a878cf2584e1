/*
 * Keeps a table's cells in one physically contiguous block shared with firmware and copies changed
 * rows into a memory-mapped store file. allocate() takes the block and emits kAllocated, which
 * opens the file; the header words tell the firmware the block's address and shape. Announced row
 * changes, including those the firmware marks, wait as ranges in a ring until the writeToFile()
 * routine copies them, syncs, and commits after a quiet period. blockMutex_ guards the block
 * pointer and its size, fileMutex_ the file and its mapping, storeLock_ the ring; where fileMutex_
 * is held with one of the others, it is taken first.
 */
#include "core/table/TableSharedPRU.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <shared_mutex>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/neutrino.h"
#include "std/xtime.h"

namespace {

constexpr std::uint32_t kSlots = 20;
// File lengths are kept and passed as 32-bit values, so the file may not grow past what they can
// hold.
constexpr std::uint64_t kMaxFileBytes = std::numeric_limits<std::uint32_t>::max();

// Store files open in this process: two tables mapping one file would write
// over each other's rows.
std::mutex& open_store_files_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Read or change the set only with open_store_files_mutex() held.
std::set<std::string>& open_store_files() {
  static std::set<std::string> paths;
  return paths;
}

// Reads a word the firmware may be changing. The acquire order ensures that what was written
// before the matching release store is seen after this load.
template <typename T>
T shared_load(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_acquire);
}
// The release order publishes earlier writes first, so a flag stored last does not show up ahead
// of the data it announces.
template <typename T>
void shared_store(T& word, T value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

}  // namespace

TableSharedPRU::TableSharedPRU(const VTree& tree)
    : Table(tree),
      storeRing_(kStoreRingLength),
      created(member::tree(this, "created", "Created").set("value", "false").set("readonly", "true")),
      allocated_memory(member::tree(this, "allocated_memory", nullptr, "Amount of memory already allocated for table.")
                           .set("value", "0")
                           .set("readonly", "true")
                           .set("units", "Bytes")),
      file_mapped_capacity(member::tree(this, "file_mapped_capacity", "File Mapped Capacity",
                                        "Amount of file memory mapped capacity for table.")
                               .set("value", "0")
                               .set("readonly", "true")
                               .set("units", "Bytes")),
      file_size(member::tree(this, "file_size", "File Size", "Actual file size used to store table data.")
                    .set("value", "0")
                    .set("readonly", "true")
                    .set("units", "Bytes")),
      file_header_size(member::tree(this, "file_header_size", "File Header Size", "File header size including itself")
                           .set("value", "3")
                           .set("units", "words(PackedIO)")
                           .set("store", "config")),
      stored_row_count(member::tree(this, "stored_row_count", "Stored Row Count", "Number of rows stored in file.")
                           .set("value", "0")
                           .set("readonly", "true")),
      store_commit_timeout(member::tree(this, "store_commit_timeout", "Store Commit Timeout",
                                        "After this timeout, table data will be committed to disk.")
                               .set("value", "100")
                               .set("units", "ms")
                               .set("store", "config")
                               .set("permissions", "protected")),
      store_committed(member::tree(this, "store_committed", "Store Committed", "Table data has been committed to disk.")
                          .set("value", "false")
                          .set("readonly", "true")),
      store_error(member::tree(this, "store_error", "Store Error", "Any error during storing")
                      .set("value", "")
                      .set("readonly", "true")) {
  // Connected at construction, so the header follows the shape before initialisation too; without
  // a header attached, storeHeaderWord() does nothing.
  config.column_count.get(EVENT_VALUE_CHANGED).connect([this] { writeShape(); });
  config.row_count.get(EVENT_VALUE_CHANGED).connect(
      [this] { storeHeaderWord(&TableSharedHeader::row_count, config.row_count.value.get()); });
  get(kAllocated).connect([this] { openFile(kOpenLength); });
  get(EVENT_NODE_STOPPING).connect([this] { closeFile(); });
  get(EVENT_NODE_INITIALIZED).connect([this] {
    // Copying and syncing stay in this routine; the handler for row changes only queues.
    addRoutine(10, [this] { writeToFile(); }, 5);
    store_enabled.get(EVENT_VALUE_CHANGED).connect([this] { openFile(kOpenLength); });
    // Closing first releases the old path and drops the capacity to 0, so the open that follows
    // sizes and maps the new file.
    store_file_path.get(EVENT_VALUE_CHANGED).connect([this] {
      closeFile();
      openFile(kOpenLength);
    });
    rowsChanged.connect([this](RowRange range) { queueStoreRange(range); });
    // Moves the file position on by a full table for each count: a capacity of 1000 rows and a
    // count of 2 give an offset of 2000 rows.
    circular_count.get(EVENT_VALUE_CHANGED).connect(
        [this] { fileRowOffset_.store(rowCapacity() * circular_count.value.get(), std::memory_order_relaxed); });
    store_commit_timeout.get(EVENT_VALUE_CHANGED).connect([this] { updateCommitTimeout(); });
    updateCommitTimeout();
  });
}

TableSharedPRU::~TableSharedPRU() {
  closeFile();
  // Emptied: nothing queues into the ring from here on.
  std::lock_guard<ValueLock> guard(storeLock_);
  std::vector<StoreRange>().swap(storeRing_);
}

// ------------------------------------------------------------------- cells

void TableSharedPRU::setCell(std::uint32_t row, std::uint32_t column, std::uint32_t word) {
  // The shared lock keeps the block from being unmapped during the write, while other cells can
  // still be accessed. No change is announced here; the caller reports finished rows itself.
  std::shared_lock<std::shared_mutex> lock(blockMutex_);
  if (!block_) return;
  const std::uint32_t stride = stride_.load(std::memory_order_relaxed);
  const std::size_t index = std::size_t{stride} * row + column;
  // The column has its own check because one past the stride would land in the next row: with
  // stride 4, row 2 column 5 is word 13, which belongs to row 3 column 1.
  if (column >= stride || index >= blockWords_) {
    LOG("Error: ", getPath(), " cell (", row, ", ", column, ") lies outside the table's storage");
    return;
  }
  // The firmware reads the block while the program writes it.
  std::atomic_ref<std::uint32_t>(block_[index]).store(word, std::memory_order_relaxed);
}

std::uint32_t TableSharedPRU::cell(std::uint32_t row, std::uint32_t column) const {
  std::shared_lock<std::shared_mutex> lock(blockMutex_);
  if (!block_) return 0;
  const std::uint32_t stride = stride_.load(std::memory_order_relaxed);
  const std::size_t index = std::size_t{stride} * row + column;
  if (column >= stride || index >= blockWords_) return 0;
  return std::atomic_ref<std::uint32_t>(block_[index]).load(std::memory_order_relaxed);
}

// Makes the block large enough for the row capacity times the columns, 4 bytes a cell: 1000 rows
// of 4 columns need 16000 bytes. A block that already suffices is kept, so a smaller shape gives
// no memory back. kAllocated goes out in both cases.
bool TableSharedPRU::allocate() {
  const std::uint64_t size = std::uint64_t{rowCapacity()} * columnCount() * 4;
  if (size > allocated_memory.value.get()) {
    if (size > kMaxFileBytes) {
      allocated_memory.value.set(0u);
      LOG("Error: ", "Table allocate failed");
      return false;
    }
    if (created.value.get()) {
      created.value.set(false);
      if (releaseBlock(allocated_memory.value.get())) allocated_memory.value.set(0u);
    }
    std::uint64_t physical = 0;
    void* block = mio::alloc_contiguous(static_cast<std::size_t>(size), physical);
    if (!block) {
      allocated_memory.value.set(0u);
      LOG("Error: ", "Table allocate failed");
      return false;
    }
    {
      // Pointer, size and address change under one exclusive lock, so that no reader pairs the new
      // block with the old bound.
      std::unique_lock<std::shared_mutex> lock(blockMutex_);
      block_ = static_cast<std::uint32_t*>(block);
      blockWords_ = static_cast<std::size_t>(size / 4);
      physical_ = physical;
      stride_.store(columnCount(), std::memory_order_relaxed);
    }
    allocated_memory.value.set(static_cast<unsigned int>(size));
    created.value.set(true);
  }
  // created is still false here when nothing had to be allocated, as with zero columns; then only
  // the header needs the shape.
  if (created.value.get())
    reload();
  else
    syncSharedHeader();
  // The constructor's handler opens the store file on this event.
  emit(kAllocated);
  return true;
}

// Waits for the readers of the old block to finish their cell, then unmaps
// it; a reader that comes later finds no block. The old block is given back
// before the new one is taken, as physically contiguous memory is scarce.
bool TableSharedPRU::releaseBlock(std::uint64_t bytes) {
  std::unique_lock<std::shared_mutex> lock(blockMutex_);
  if (!block_ || bytes == 0) return false;
  if (nto::munmap(block_, bytes) != 0) {
    LOG("Error: ", logging::errno_text(), " ", "Table storage unmap memory failed");
    return false;
  }
  block_ = nullptr;
  blockWords_ = 0;
  physical_ = 0;
  return true;
}

// The answer can be outdated once the lock is gone, so code that copies to or from the block tests
// block_ again under its own lock.
bool TableSharedPRU::hasBlock() const {
  std::shared_lock<std::shared_mutex> lock(blockMutex_);
  return block_ != nullptr;
}

bool TableSharedPRU::blockHolds(std::uint64_t columns, std::uint64_t rows) const {
  std::shared_lock<std::shared_mutex> lock(blockMutex_);
  return block_ && columns * rows <= blockWords_;
}

std::uint64_t TableSharedPRU::physicalAddress() const {
  std::shared_lock<std::shared_mutex> lock(blockMutex_);
  return physical_;
}

// Clears the firmware's marks along with the store counters, so changes marked for the old
// contents are not reported against the new.
void TableSharedPRU::reload() {
  syncSharedHeader();
  resetStoreInformation();
  Table::reload();
}

// -------------------------------------------------------------- descriptor

bool TableSharedPRU::attachSharedHeader(TableSharedHeader* header) {
  // Published before the sync, which reads header_ itself. A null header detaches; the sync then
  // only refreshes the stride.
  header_.store(header, std::memory_order_release);
  syncSharedHeader();
  return true;
}

void TableSharedPRU::storeHeaderWord(std::uint32_t TableSharedHeader::*word, std::uint32_t value) {
  if (TableSharedHeader* header = header_.load(std::memory_order_acquire)) shared_store(header->*word, value);
}

void TableSharedPRU::clearSharedMarks() {
  TableSharedHeader* header = header_.load(std::memory_order_acquire);
  if (!header) return;
  for (std::uint32_t i = 0; i < kSlots; ++i) shared_store(header->slots[i].dirty, std::uint8_t{0});
  shared_store(header->pending, std::uint8_t{0});
  shared_store(header->pending_first, 0u);
  shared_store(header->pending_last, 0u);
  shared_store(header->pending_spare, 0u);
}

void TableSharedPRU::writeShape() {
  const std::uint32_t columns = columnCount();
  stride_.store(columns, std::memory_order_relaxed);
  storeHeaderWord(&TableSharedHeader::column_count, columns);
  storeHeaderWord(&TableSharedHeader::column_count_2, columns);
  storeHeaderWord(&TableSharedHeader::column_count_3, columns);
  storeHeaderWord(&TableSharedHeader::column_count_4, columns);
}

void TableSharedPRU::syncSharedHeader() {
  if (TableSharedHeader* header = header_.load(std::memory_order_acquire)) {
    // Held so that the mapped flag and the addresses describe the same block.
    std::shared_lock<std::shared_mutex> lock(blockMutex_);
    shared_store(header->mapped, static_cast<std::uint8_t>(block_ ? 1 : 0));
    shared_store(header->block_physical, static_cast<std::uint32_t>(physical_));
    // Only the low 32 bits fit; nothing on this side reads it back.
    shared_store(header->block_process, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block_)));
    lock.unlock();
    shared_store(header->row_capacity, rowCapacity());
    clearSharedMarks();
  }
  writeShape();
  storeHeaderWord(&TableSharedHeader::row_count, rowCount());
}

// The firmware sets a mark after the row it names; the row is read before
// the mark is cleared, and the last row again before the pending flag is, so
// nothing the firmware adds meanwhile is lost.
void TableSharedPRU::reportPending() {
  // Needs an attached header; writeToFile() checks for one before the call.
  TableSharedHeader& h = *header_.load(std::memory_order_acquire);
  for (std::uint32_t i = 0; i < kSlots; ++i) {
    if (shared_load(h.slots[i].dirty) == 0) continue;
    const std::uint32_t row = static_cast<std::uint32_t>(shared_load(h.slots[i].row));
    shared_store(h.slots[i].dirty, std::uint8_t{0});
    notifyRowChanged(row);
  }
  if (shared_load(h.pending) == 0) return;
  const std::uint32_t first = shared_load(h.pending_first);
  const std::uint32_t last = shared_load(h.pending_last);
  const std::uint32_t capacity = shared_load(h.row_capacity);
  // A last row below the first means the firmware wrapped: first 95, last 4 and capacity 100
  // report 95 to 99, then 0 to 4. A last row exactly one below the first is no wrap but a range
  // without rows.
  if (capacity != 0 && last < first && last + 1 != first) {
    // Wrapped at the capacity: two ranges, never one of billions of rows.
    notifyRowsChanged(first, capacity - 1);
    notifyRowsChanged(0, last);
  } else {
    notifyRowsChanged(first, last);
  }
  // The next range starts after the last reported row, modulo the capacity: last 99 of 100 gives
  // 0. The sum is 64-bit so that the largest row number does not wrap before the modulo.
  shared_store(h.pending_first, capacity == 0 ? 0u : static_cast<std::uint32_t>((std::uint64_t{last} + 1) % capacity));
  if (shared_load(h.pending_last) == last) shared_store(h.pending, std::uint8_t{0});
}

// -------------------------------------------------------------- store ring

void TableSharedPRU::queueStoreRange(RowRange range) {
  // Rows that readRows() just loaded come back as a change event; queueing them would write the
  // file's own data to it again.
  if (!store_enabled.value.get() || readingBack_.load(std::memory_order_relaxed)) return;
  std::lock_guard<ValueLock> guard(storeLock_);
  // The ring is empty once the destructor has swapped it out; the modulo below would then divide
  // by zero.
  if (storeRing_.empty()) return;
  // storeWritten_ only counts up and its remainder picks the slot, so a full ring overwrites its
  // oldest entry.
  storeRing_[storeWritten_ % storeRing_.size()] = makeStoreRange(range);
  ++storeWritten_;
}

void TableSharedPRU::resetStoreInformation() {
  stored_row_count.value.set(0u);
  store_committed.value.set(false);
  if (store_enabled.value.get()) {
    Node::post([this] {
      std::lock_guard<std::recursive_mutex> lock(fileMutex_);
      writeHeader();
      // A commit may have cut the file short; the resize is left to the next writeToFile() pass
      // through growPending_.
      if (file_mapped_capacity.value.get() < kOpenLength) growPending_ = kOpenLength;
    });
  }
  store_error.value.set("");
}

// Leaves an unchanged text alone, as a store that keeps failing comes here pass after pass.
void TableSharedPRU::failStore(const char* what) {
  if (store_error.value.get() != what) store_error.value.set(what);
}

void TableSharedPRU::updateCommitTimeout() {
  // Converted once here, so the routine compares plain nanoseconds: 100 ms become 100000000. Zero,
  // negative and NaN values give 0, which commits on the first pass that has nothing to sync.
  const double ns = store_commit_timeout.units.converterTo("ns")(store_commit_timeout.value.get());
  commitTimeoutNs_.store(ns > 0 ? static_cast<std::uint64_t>(ns) : 0, std::memory_order_relaxed);
}

void TableSharedPRU::writeToFile() {
  // Comes before the store check, since firmware changes must reach listeners even when nothing is
  // stored.
  if (header_.load(std::memory_order_acquire)) reportPending();
  if (!store_enabled.isTrue()) return;
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  // Done before the ring is drained, so that the rows go into the resized mapping.
  if (growPending_ != 0) {
    resizeFile(growPending_);
    growPending_ = 0;
  }
  while (true) {
    StoreRange record;
    {
      // Held only to take one entry, so threads that queue changes do not wait for the file.
      std::lock_guard<ValueLock> guard(storeLock_);
      // A reader more than one ring length behind jumps to the oldest entry still held: with a
      // ring of 8, 20 written and 5 read, it moves to 12.
      if (storeWritten_ - storeRead_ > storeRing_.size()) storeRead_ = storeWritten_ - storeRing_.size();
      if (storeRead_ >= storeWritten_ || storeRing_.empty()) break;
      record = storeRing_[storeRead_ % storeRing_.size()];
      ++storeRead_;
    }
    // The entry has left the ring already, so a range that fails is not tried again; later ones
    // wait for the next pass.
    if (!writeRows(RowRange{record.first, record.last}, record.file_row_offset)) {
      failStore("writeToFile");
      break;
    }
    const RowRange stored{record.first, record.last};
    if (!stored.empty()) stored_row_count.value.set(stored_row_count.value.get() + (record.last - record.first + 1));
  }
  // Header words plus stored cells, 4 bytes each: header 3, 100 rows and 4 columns give 4 * (3 +
  // 400) = 1612 bytes. commitFile() cuts the file to this size.
  const std::uint64_t size =
      4 * (std::uint64_t{file_header_size.value.get()} + std::uint64_t{stored_row_count.value.get()} * columnCount());
  if (size > kMaxFileBytes) {
    LOG("Error: ", "The store file would pass 4 GiB: ", openPath_);
    failStore("writeToFile");
  } else {
    file_size.value.set(static_cast<unsigned int>(size));
  }
  // A pass that synced data only restarts the timeout.
  if (syncFile()) {
    lastSyncedWrite_ = xtime::cycles();
    return;
  }
  // Commits once after writes have been quiet for the timeout; the zero then stops further commits
  // until new data is synced.
  if (lastSyncedWrite_ != 0 && xtime::elapsed_ns(lastSyncedWrite_) >= commitTimeoutNs_.load(std::memory_order_relaxed)) {
    commitFile();
    lastSyncedWrite_ = 0;
  }
}

// -------------------------------------------------------------- store file

std::string TableSharedPRU::storePath() const { return device::confined(store_file_path.value.get(), "/"); }

std::string TableSharedPRU::openFilePath() const {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  return fd_ >= 0 ? openPath_ : std::string();
}

// Reserves the path, opens the file and maps at least length bytes. With the file already open it
// only enlarges the mapping when needed, so it can be called again on each kAllocated.
void TableSharedPRU::openFile(std::uint32_t length) {
  if (!store_enabled.isTrue()) return;
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  if (fd_ < 0) {
    const std::string path = storePath();
    if (path.empty()) {
      failStore("writeToFile");
      return;
    }
    {
      std::lock_guard<std::mutex> guard(open_store_files_mutex());
      // Reserved before the open, since insert tells in one step whether another table has the
      // path; a failed open gives the reservation back.
      if (!open_store_files().insert(path).second) {
        LOG("Error: ", "Store file already in use by another table: ", path);
        failStore("writeToFile");
        return;
      }
    }
    // The mode lets only the owner read or write a newly created file, and O_CLOEXEC keeps the
    // descriptor out of programs this process executes.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      LOG("Error: ", logging::errno_text(), " ", "Failed to open file: ", path);
      std::lock_guard<std::mutex> guard(open_store_files_mutex());
      open_store_files().erase(path);
      return;
    }
    openPath_ = path;
  }
  if (file_mapped_capacity.value.get() < length) resizeFile(length);
  // The capacity value can still be large when the mapping has gone, for example after a failed
  // mmap, so the pointer is tested on its own.
  if (!fileMap_) resizeFile(length);
  if (!fileMap_) {
    closeFileLocked();
    LOG("Error: ", "Failed to mmap file: ", openPath_);
  }
}

void TableSharedPRU::unmapFile() {
  if (fileMap_) ::munmap(fileMap_, mappedLength_);
  fileMap_ = nullptr;
  mappedLength_ = 0;
  // The sync window holds offsets into this mapping, so it ends with it.
  syncStart_ = 0;
  syncLength_ = 0;
}

// Gives file and mapping exactly this length by unmapping, truncating and mapping again. Pointers
// into the old mapping are invalid afterwards, and a longer file loses its tail.
bool TableSharedPRU::resizeFile(std::uint32_t length) {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  if (fd_ < 0) {
    LOG("Error: ", "Resize un-opened file: ", storePath());
    return false;
  }
  // Flushes the pending window while its mapping still exists, and resets it.
  syncFile();
  if (fileMap_ && ::munmap(fileMap_, mappedLength_) != 0) {
    LOG("Error: ", logging::errno_text(), " ", "Resize, unmap file failed: ", openPath_);
    fileMap_ = nullptr;
    mappedLength_ = 0;
    return false;
  }
  fileMap_ = nullptr;
  mappedLength_ = 0;
  // The file gets its length before it is mapped, because touching a mapped page beyond the end of
  // the file raises SIGBUS.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    LOG("Error: ", logging::errno_text(), " ", "Resize, failed to ftruncate file ", openPath_);
    closeFileLocked();
    return false;
  }
  void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) {
    LOG("Error: ", logging::errno_text(), " ", "Resize, failed to mmap file ", openPath_);
    return false;
  }
  fileMap_ = static_cast<std::uint8_t*>(map);
  mappedLength_ = length;
  file_mapped_capacity.value.set(length);
  return true;
}

// Expects fileMutex_ to be held. The reservation is released under openPath_, as store_file_path
// may already name another file.
void TableSharedPRU::closeFileLocked() {
  unmapFile();
  if (fd_ >= 0) {
    ::close(fd_);
    std::lock_guard<std::mutex> guard(open_store_files_mutex());
    open_store_files().erase(openPath_);
  }
  fd_ = -1;
  openPath_.clear();
}

void TableSharedPRU::closeFile() {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  closeFileLocked();
  // Zero makes the next openFile() size the file before use.
  file_mapped_capacity.value.set(0u);
}

// Flushes the window written since the last sync and returns whether there was one; writeToFile()
// takes this as its sign of recent writes.
bool TableSharedPRU::syncFile() {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  if (syncLength_ == 0 || !fileMap_) return false;
  // msync wants a page-aligned start.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // With pages of 4096 bytes, a start of 5000 moves down to 4096.
  const std::uint64_t start = syncStart_ / page * page;
  const std::uint64_t end = std::min<std::uint64_t>(syncStart_ + syncLength_, mappedLength_);
  if (end > start && ::msync(fileMap_ + start, end - start, MS_SYNC) != 0)
    LOG("Error: ", logging::errno_text(), " ", "Failed to sync file: ", openPath_);
  syncStart_ = 0;
  syncLength_ = 0;
  return true;
}

void TableSharedPRU::writeHeader() {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  if (!fileMap_ || !hasBlock()) return;
  const std::uint32_t words[3] = {file_header_size.value.get(), columnCount(), stored_row_count.value.get()};
  // Three words at most, and no more than the configured header or the mapping holds: a header
  // size of 2 writes two words, so the row data right behind it stays intact.
  const std::size_t count = std::min<std::size_t>({3, file_header_size.value.get(), mappedLength_ / 4});
  std::memcpy(fileMap_, words, count * 4);
  if (count > 0 && ::msync(fileMap_, count * 4, MS_SYNC) != 0)
    LOG("Error: ", logging::errno_text(), " ", "Failed to sync file: ", openPath_);
}

// The mapped capacity, not the mapping's length, says what the file holds:
// a commit truncates the file below the mapping.
bool TableSharedPRU::growFileFor(std::uint64_t end_byte) {
  // Grows in steps, as each resize syncs and maps anew; the loop ends when the capacity covers
  // end_byte or a step fails.
  while (end_byte > file_mapped_capacity.value.get()) {
    const std::uint64_t next = std::uint64_t{file_mapped_capacity.value.get()} + kGrowStep;
    if (next > kMaxFileBytes || !resizeFile(static_cast<std::uint32_t>(next))) {
      failStore("resizeMappedFile");
      return false;
    }
  }
  return true;
}

// Byte position of a row in the file: header 3, 4 columns, offset 10 and row 5 give 4 * (3 + 4 *
// 15) = 252. The 64-bit terms keep large row numbers from wrapping.
std::uint64_t TableSharedPRU::fileByteOffset(std::uint32_t row, std::uint32_t file_row_offset) const {
  const std::uint64_t columns = stride_.load(std::memory_order_relaxed);
  return 4 * (std::uint64_t{file_header_size.value.get()} + columns * (std::uint64_t{file_row_offset} + row));
}

std::uint64_t TableSharedPRU::rangeByteLength(RowRange range) const {
  // Both ends count: rows 10 to 19 of 4 columns take 160 bytes.
  return 4 * std::uint64_t{columnCount()} * (std::uint64_t{range.last} - range.first + 1);
}

bool TableSharedPRU::writeRows(RowRange range, std::uint32_t file_row_offset) {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  if (!fileMap_ || !hasBlock()) {
    LOG("Error: ", "Write to un-opened file: ", storePath());
    return false;
  }
  if (range.empty()) return true;  // nothing to copy
  const std::uint64_t columns = stride_.load(std::memory_order_relaxed);
  const std::uint64_t rows = std::uint64_t{range.last} - range.first + 1;
  const std::uint64_t start = fileByteOffset(range.first, file_row_offset);
  const std::uint64_t length = 4 * columns * rows;
  if (start + length > kMaxFileBytes) {
    LOG("Error: ", "The store file would pass 4 GiB: ", openPath_);
    return false;
  }
  const auto outside = [&] {
    LOG("Error: ", getPath(), " rows ", range.first, " to ", range.last, " lie outside the table's storage");
    return false;
  };
  // Tested before the file grows, so a range outside the block does not enlarge it.
  if (!blockHolds(columns, std::uint64_t{range.first} + rows)) return outside();
  if (!growFileFor(start + length)) return false;
  // Capacity and mapping length are separate values; the copy must fit the mapping itself.
  if (start + length > mappedLength_) return false;
  {
    // Checked again: the block may have grown while the file did.
    std::shared_lock<std::shared_mutex> block_lock(blockMutex_);
    if (!block_ || columns * (std::uint64_t{range.first} + rows) > blockWords_) return outside();
    std::memcpy(fileMap_ + start, block_ + columns * range.first, static_cast<std::size_t>(length));
  }
  if (syncLength_ == 0) syncStart_ = start;
  syncStart_ = std::min(syncStart_, start);
  syncLength_ = std::max(syncStart_ + syncLength_, start + length) - syncStart_;
  return true;
}

void TableSharedPRU::commitFile() {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  // The header goes first, so that the file cut to size already holds the current row count.
  writeHeader();
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(file_size.value.get())) != 0) {
    LOG("Error: ", logging::errno_text(), " ", "Resize, failed to ftruncate file ", openPath_);
    closeFileLocked();
  } else {
    // The mapping keeps its length (unmapping uses it); what lies past the
    // new end is not touched before the next grow.
    file_mapped_capacity.value.set(file_size.value.get());
  }
  store_committed.value.set(true);
}

void TableSharedPRU::readRows(RowRange range, std::uint32_t file_row_offset) {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  std::shared_lock<std::shared_mutex> block_lock(blockMutex_);
  if (!fileMap_ || !block_) {
    LOG("Error: ", "Read from un-opened file: ", storePath());
    return;
  }
  if (range.empty()) return;
  const std::uint64_t columns = stride_.load(std::memory_order_relaxed);
  const std::uint64_t start = fileByteOffset(range.first, file_row_offset);
  // The rows as the block lays them out, the length the bound is checked for.
  const std::uint64_t length = 4 * columns * (std::uint64_t{range.last} - range.first + 1);
  // The shorter of mapping and capacity counts, because after a commit the mapping can reach
  // beyond the file's end.
  if (start + length > std::min<std::uint64_t>(mappedLength_, file_mapped_capacity.value.get()) ||
      columns * (std::uint64_t{range.last} + 1) > blockWords_) {
    LOG("Error: ", getPath(), " rows ", range.first, " to ", range.last, " lie outside the store file or storage");
    return;
  }
  std::memcpy(block_ + columns * range.first, fileMap_ + start, static_cast<std::size_t>(length));
  // Released before the listeners run, so they can take blockMutex_ themselves, for instance
  // through cell().
  block_lock.unlock();
  readingBack_.store(true, std::memory_order_relaxed);
  notifyRowsChanged(range.first, range.last);
  readingBack_.store(false, std::memory_order_relaxed);
}

// Hands each row to the function straight from the mapping, without touching the block. The
// pointer is good only during the call, as a resize maps the file anew; fileMutex_ stays held
// throughout.
void TableSharedPRU::readRowsEach(RowRange range, std::uint32_t file_row_offset,
                                  const std::function<void(const std::uint32_t* row, std::uint32_t number)>& function) {
  std::lock_guard<std::recursive_mutex> lock(fileMutex_);
  if (!fileMap_ || range.empty()) return;
  const std::uint64_t columns = stride_.load(std::memory_order_relaxed);
  const std::uint64_t start = fileByteOffset(range.first, file_row_offset);
  const std::uint64_t length = rangeByteLength(range);
  if (start + length > std::min<std::uint64_t>(mappedLength_, file_mapped_capacity.value.get())) return;
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t aligned = start / page * page;
  ::msync(fileMap_ + aligned, start + length - aligned, MS_INVALIDATE);
  // The counter is 64-bit, so a range that ends at the largest 32-bit row still ends the loop.
  for (std::uint64_t row = range.first; row <= range.last; ++row) {
    const auto* words = reinterpret_cast<const std::uint32_t*>(fileMap_ + start + 4 * columns * (row - range.first));
    function(words, static_cast<std::uint32_t>(row));
  }
}

// ------------------------------------------------------------------- pages

HTML& TableSharedPRU::renderInfoHTML(HTML& element) const {
  Table::renderInfoHTML(element);
  element.addPreviews(HTML::NodeClasses{{&file_mapped_capacity, "bp5-inline compact"},
                                        {&file_size, "bp5-inline compact"},
                                        {&stored_row_count, "bp5-inline compact"},
                                        {&store_committed, "bp5-inline compact"},
                                        {&store_error, "bp5-inline compact"}});
  return element;
}
