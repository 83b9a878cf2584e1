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
// Register models react to what the program writes by comparing each block
// with a shadow copy on every sim tick (the program writes through plain
// pointers, as on the board, so writes cannot be trapped cheaply).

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

// A model of registers that must react: reset values, set/clear registers,
// status bits that follow time.
class RegisterModel {
 public:
  virtual ~RegisterModel() = default;
  // Once, when attached: the reset values.
  virtual void reset(RegisterBlock&) {}
  // A 32-bit word the program changed since the previous tick.
  virtual void written(RegisterBlock&, std::uint32_t /*offset*/, std::uint32_t /*old_value*/,
                       std::uint32_t /*new_value*/) {}
  // Every sim tick, after the writes were handed over.
  virtual void tick(RegisterBlock&, std::uint64_t /*now_ns*/) {}
};

// A named range of the address space. read/write are the hardware's side:
// a model's own writes are not reported back to it as program writes.
class RegisterBlock {
 public:
  RegisterBlock(std::string name, std::uint64_t base, std::uint32_t size, std::uint8_t* host)
      : name_(std::move(name)), base_(base), size_(size), host_(host) {}

  const std::string& name() const { return name_; }
  std::uint64_t base() const { return base_; }
  std::uint32_t size() const { return size_; }
  std::uint8_t* data() const { return host_; }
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
  std::shared_ptr<RegisterModel> model_;
  std::vector<std::uint32_t> shadow_;  // what the model last saw, one entry per word
};

class PhysicalMemory {
 public:
  static constexpr std::uint64_t kSpaceSize = 1ull << 32;
  static constexpr std::uint32_t kPoolBase = 0x80000000u;
  static constexpr std::size_t kPageSize = 4096;
  static constexpr std::size_t kDefaultPoolCapacity = 64u << 20;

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

  // Register blocks: the profile's, and any a test or model adds.
  RegisterBlock& addBlock(const RegionSpec& spec);
  RegisterBlock* block(std::string_view name);
  RegisterBlock* blockAt(std::uint64_t physical);
  // Hooks a model to a block; false when no block has that name.
  bool attach(std::string_view block_name, std::shared_ptr<RegisterModel> model);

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
  std::vector<RegisterBlock*> modelled();

 public:
  // Whether any block has a model to tick.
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
};

}  // namespace sim
