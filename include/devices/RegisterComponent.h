#pragma once
// The node that owns one block of memory-mapped peripheral registers: a
// physical base address (`register_offset`) and a size (`register_size`).
// Every on-chip peripheral node derives from it (GPIO banks, timers, PWM and
// encoder modules, clock select and pads, the PRU subsystem and its cores).
//
// Life: the board gives the offset, the subclass its block size as the
// default of `register_size`, and the configuration may override both. In
// the third start pass (init2), after the children, the block is mapped once
// and event 1 (EVENT_REGISTERS_MAPPED) fires on the node; subclasses
// subscribe to it in their constructors and do their first register work
// there. A node whose offset or size is 0, or whose mapping fails, never
// maps: every write, fill and copy reports false and reads yield nothing.
// The mapping stays for the life of the process.
//
// Every access goes through the register accessors (std/platform/registers.h)
// and stays inside the block: an access, fill or copy that would pass the
// length that was mapped (`register_size` when the block was mapped; a later
// change of the setting does not move the bound) is refused with one
// "Error: " line and reports false, and nothing is ever written outside the
// block.
//
// Threads: the mapping is made once on the thread of the start passes;
// accesses come from any thread without a lock (the register semantics are
// the peripheral's; a subclass that needs ordering provides it).

#include <atomic>
#include <cstdint>
#include <string>

#include "core/Component.h"
#include "core/IO.h"
#include "std/mio.h"

class RegisterComponent : public Component {
 public:
  static constexpr Events EVENT_REGISTERS_MAPPED = Events(1);

  explicit RegisterComponent(const VTree& tree);
  ~RegisterComponent() override;

  void init2() override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

  // Maps the block when it is not mapped yet and both values are non-zero,
  // then fires event 1; a failed mapping is logged by the mapping.
  void mapMemory();
  bool isMapped() const { return mapped_.load(std::memory_order_acquire) != 0; }
  // The mapped address, 0 until mapped.
  mio::Address mappedAddress() const { return mapped_.load(std::memory_order_acquire); }

  // One store of the width at the block's start + offset.
  bool write32(const std::uint32_t& offset, const std::uint32_t& value);
  bool write16(const std::uint32_t& offset, const std::uint16_t& value);
  // `length` byte stores of `byte` from the offset.
  bool fill(const std::uint32_t& offset, std::uint8_t byte, const std::uint32_t& length);
  // `length` bytes of `source`, one byte store at a time.
  bool writeBytes(const std::uint32_t& offset, const void* source, const std::uint32_t& length);
  // Clears `length` bytes at the offset, then copies the file there. `path`
  // is a host path that the caller has already confined to the device root.
  // False for a missing file (logged, nothing touched), an empty one (the
  // region stays cleared) and one longer than `length` (logged; the region
  // stays cleared rather than holding a cut image); true when the file was
  // read, also while unmapped (nothing written then).
  bool loadFile(const std::uint32_t& offset, const std::string& path, const std::uint32_t& length);

  // Register reads for subclasses: false (value untouched) while unmapped or
  // outside the block.
  bool read32(const std::uint32_t& offset, std::uint32_t& value) const;
  bool read16(const std::uint32_t& offset, std::uint16_t& value) const;
  bool read8(const std::uint32_t& offset, std::uint8_t& value) const;

  IO<unsigned long long> register_offset;
  IO<unsigned long long> register_size;

 private:
  // The block's address for an access of `length` bytes at the offset: 0
  // while unmapped, and 0 with one error line when it would pass the block.
  mio::Address reach(std::uint32_t offset, std::uint64_t length, const char* what) const;

  std::atomic<mio::Address> mapped_{0};
  // The length that was mapped; register_size may change later.
  std::atomic<std::uint32_t> mappedLength_{0};
};
