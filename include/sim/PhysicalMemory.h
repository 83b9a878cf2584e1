#pragma once
// The simulated board's physical address space.
//
// The whole 32-bit bus is one host reservation: physical address p lives at
// host address base + p. Mapping the same physical address therefore always
// gives the same memory, overlapping mappings agree, and contiguous buffers
// (fake physical addresses from 0x80000000) map back to the memory they were
// allocated with. Pages stay inaccessible until a register block, a buffer or
// a mapping makes them so, which turns a stray pointer into a fault instead
// of silent corruption.
//
// Register models react to the program in one of two ways, both through the
// same RegisterModel:
//  - at once, for every access the program makes through the register
//    accessors of the platform layer (std/platform/registers.h): the model's
//    `read` hook runs before the load and its `stored` hook right after the
//    store, under the block's hook lock, so a set/clear register or a counter
//    read sees every access in order;
//  - on the sim tick, for writes made through plain pointers (PRU memories,
//    firmware models): each word of the block is compared with a shadow copy
//    and a changed word is handed to `written`. A store through the accessors
//    updates the shadow word too, so the tick never reports it a second time.
// RAM regions (on-chip RAM, PRU data and shared RAM, contiguous buffers) are
// plain memory that no model watches.
//
// Lock order: a block's hook lock, then the memory's own lock. Models run
// under their block's hook lock and must not take another block's.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/FaultSwitch.h"
#include "sim/Profile.h"

namespace sim {

class RegisterBlock;

// One store of the program through the register accessors, as its model sees it.
struct RegisterStore {
  std::uint32_t offset;    // byte offset in the block
  unsigned width;          // 1, 2 or 4 bytes
  std::uint32_t value;     // the value stored (of that width)
  std::uint32_t old_word;  // the aligned 32-bit word around it, before and after
  std::uint32_t new_word;
};

// A model of registers that must react: reset values, set/clear registers,
// status bits that follow time.
class RegisterModel {
 public:
  virtual ~RegisterModel() = default;
  // Once, when attached: the reset values.
  virtual void reset(RegisterBlock&) {}
  // Before the program loads `width` bytes at `offset`: a register whose
  // value is computed on demand (a running counter) puts it in place here.
  virtual void read(RegisterBlock&, std::uint32_t /*offset*/, unsigned /*width*/) {}
  // Right after a store of the program. The default hands a changed word to
  // `written`, as the tick would; a register where every store counts (set,
  // clear, trigger) overrides this.
  virtual void stored(RegisterBlock& block, const RegisterStore& store) {
    if (store.old_word != store.new_word) written(block, store.offset & ~3u, store.old_word, store.new_word);
  }
  // A 32-bit word that changed: on the tick for plain-pointer writes, at once
  // for the accessors' stores (through the default `stored`).
  virtual void written(RegisterBlock&, std::uint32_t /*offset*/, std::uint32_t /*old_value*/,
                       std::uint32_t /*new_value*/) {}
  // Every sim tick, after the writes were handed over.
  virtual void tick(RegisterBlock&, std::uint64_t /*now_ns*/) {}
  // Whether the tick compares the block with its shadow copy: a model that
  // only follows the accessors' stores (a large block, mostly RAM) says no.
  virtual bool watchesPlainWrites() const { return true; }
  // Whether `tick` does anything: a model that neither watches plain writes
  // nor ticks lets the real-time clock sleep while nothing else is due.
  virtual bool needsTick() const { return true; }
};

// A named range of the address space. read/write are the hardware's side:
// a model's own writes are not reported back to it as program writes.
class RegisterBlock {
 public:
  RegisterBlock(std::string name, std::uint64_t base, std::uint32_t size, std::uint8_t* host,
                RegionKind kind = RegionKind::registers)
      : name_(std::move(name)), base_(base), size_(size), host_(host), kind_(kind) {}

  const std::string& name() const { return name_; }
  std::uint64_t base() const { return base_; }
  std::uint32_t size() const { return size_; }
  std::uint8_t* data() const { return host_; }
  RegionKind kind() const { return kind_; }
  // The attached model, null when none.
  RegisterModel* model() const { return hook_.load(std::memory_order_acquire); }
  bool contains(std::uint64_t physical, std::size_t length = 1) const {
    return physical >= base_ && physical + length <= base_ + size_;
  }

  std::uint32_t read(std::uint32_t offset) const;
  void write(std::uint32_t offset, std::uint32_t value);

 private:
  friend class PhysicalMemory;
  std::string name_;
  std::uint64_t base_;
  std::uint32_t size_;
  std::uint8_t* host_;
  RegionKind kind_;
  std::shared_ptr<RegisterModel> model_;
  std::atomic<RegisterModel*> hook_{nullptr};  // model_, for the accessors' lock-free test
  std::recursive_mutex hook_mutex_;            // one model call at a time
  std::vector<std::uint32_t> shadow_;          // what the model last saw, one entry per word
};

class PhysicalMemory {
 public:
  static constexpr std::uint64_t kSpaceSize = 1ull << 32;
  static constexpr std::uint32_t kPoolBase = 0x80000000u;
  static constexpr std::size_t kPageSize = 4096;
  // One 24-bit lookup table alone takes 64 MiB and 4 bytes.
  static constexpr std::size_t kDefaultPoolCapacity = 256u << 20;
  static constexpr std::size_t kDefaultWriteLogCapacity = 1u << 16;

  explicit PhysicalMemory(const std::vector<RegionSpec>& blocks, std::size_t pool_capacity = kDefaultPoolCapacity);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // The platform layer's seams. Failures give null or false and an error number.
  void* map(std::uint64_t physical, std::size_t length, int& error);
  bool unmap(const void* address, std::size_t length, int& error);
  void* allocContiguous(std::size_t length, int& error);
  bool releaseContiguous(const void* address, std::size_t length, int& error);
  // The physical address behind a host address of the space (mem_offset).
  bool physicalAddress(const void* address, std::uint64_t& physical, int& error);
  bool inSpace(const void* address) const;

  // The hardware's side, for tests and models: reaches any address of the
  // space (making its page accessible), whether the program mapped it or not.
  std::uint32_t read32(std::uint64_t physical);
  void write32(std::uint64_t physical, std::uint32_t value);
  std::uint8_t* host(std::uint64_t physical, std::size_t length = 1);

  // The program's register accesses, made by the platform layer's register
  // accessors at a mapped address: the volatile load or store of `width`
  // bytes (1, 2 or 4) with the block model's hooks, and every store in the
  // write log. An address outside the space is accessed plainly.
  std::uint32_t load(const volatile void* address, unsigned width);
  void store(volatile void* address, unsigned width, std::uint32_t value);

  // The stores made through the accessors, oldest first. The log keeps the
  // newest `capacity` entries (0 keeps none).
  struct Write {
    std::uint64_t physical;
    unsigned width;
    std::uint32_t value;
    bool operator==(const Write&) const = default;
  };
  std::vector<Write> writeLog() const;
  void clearWriteLog();
  void setWriteLogCapacity(std::size_t capacity);

  // Register blocks: the profile's, and any a test or model adds.
  RegisterBlock& addBlock(const RegionSpec& spec);
  RegisterBlock* block(std::string_view name);
  RegisterBlock* blockAt(std::uint64_t physical);
  // Hooks a model to a block; false when no block has that name.
  bool attach(std::string_view block_name, std::shared_ptr<RegisterModel> model);
  // The model of the named block, null when the block has none or one of another kind.
  template <typename Model>
  Model* model(std::string_view block_name) {
    RegisterBlock* b = block(block_name);
    return b ? dynamic_cast<Model*>(b->model()) : nullptr;
  }

  // One sim tick: hands the program's writes to the models, then ticks them.
  void tick(std::uint64_t now_ns);

  // In strict mode an address outside every block and buffer fails to map
  // (ENXIO) instead of getting zero-filled memory of its own.
  void setStrict(bool strict);
  FaultSwitch& mapFaults() { return map_faults_; }
  FaultSwitch& allocFaults() { return alloc_faults_; }
  FaultSwitch& offsetFaults() { return offset_faults_; }
  // Every mapping whose range covers the address fails with the error.
  void failMappingsOf(std::uint64_t physical, int error);

  void setPoolCapacity(std::size_t bytes);
  std::size_t poolInUse() const;
  std::size_t poolBlocks() const;

  // Every mapping request, in order, with the error it got (0 on success).
  struct Mapping {
    std::uint64_t physical;
    std::size_t length;
    int error;
  };
  std::vector<Mapping> mappings() const;

 private:
  bool rangeValid(std::uint64_t physical, std::size_t length) const;
  void makeAccessible(std::uint64_t physical, std::size_t length);  // caller holds mutex_
  bool known(std::uint64_t physical, std::size_t length) const;     // caller holds mutex_
  // The blocks whose model the tick must visit.
  std::vector<RegisterBlock*> tickedBlocks();
  RegisterBlock* hookedBlock(std::uint64_t physical);  // the block of an address, lock-free
  void logWrite(std::uint64_t physical, unsigned width, std::uint32_t value);

 public:
  // Whether any block has a model that watches plain writes or ticks.
  bool hasModels() const;

 private:

  std::uint8_t* base_ = nullptr;
  mutable std::mutex mutex_;
  std::deque<RegisterBlock> blocks_;
  std::vector<bool> accessible_;                    // per page
  std::map<std::uint32_t, std::uint32_t> buffers_;  // contiguous buffers: physical base -> rounded size
  std::size_t pool_capacity_;
  std::size_t pool_in_use_ = 0;
  bool strict_ = false;
  std::vector<std::pair<std::uint64_t, int>> failing_addresses_;
  std::vector<Mapping> mappings_;
  FaultSwitch map_faults_, alloc_faults_, offset_faults_;
  // The block of each page (the first added where blocks share a page).
  std::atomic<RegisterBlock*>* page_blocks_ = nullptr;
  mutable std::mutex log_mutex_;
  std::vector<Write> write_log_;  // a ring of log_capacity_ entries
  std::size_t log_next_ = 0;      // where the next entry goes once the ring is full
  std::size_t log_capacity_ = kDefaultWriteLogCapacity;
};

}  // namespace sim
