#pragma once
// The program's only way to physical memory: register blocks mapped into the
// process, physically contiguous uncached buffers whose physical address can
// be handed to firmware, and the I/O privilege of a thread.
//
// A device mapping is kept for the life of the process. A contiguous buffer
// belongs to its caller, who releases it with nto::munmap(address, length).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mio {

// A virtual address of the process (32 bits on the device, pointer-sized here).
using Address = std::uintptr_t;

// Maps the range and calls back once with its address; false (logged) when
// the mapping fails, without calling back.
bool with_mapping(std::uint32_t length, std::uint64_t physical, const std::function<void(Address&)>& callback);
// Maps the range into `address`; on failure `address` keeps its value.
bool map(std::uint32_t length, std::uint64_t physical, Address& address);
bool unmap(std::uint32_t length, Address address);

// A zero-filled, physically contiguous, uncached buffer and its physical
// address (in `physical`); null (logged) on failure, `physical` untouched.
void* alloc_contiguous(std::size_t length, std::uint64_t& physical);

// The operating system's system page: read-only system information, the
// kernel's time counters among it.
const void* system_page();
// The physical address behind mapped memory; false when the system cannot
// give it (the caller reports it as its own failure).
bool physical_address(const void* address, std::size_t length, std::uint64_t& physical);

// Gives the calling thread I/O privileges; false (logged) on failure.
bool io_privileges();

}  // namespace mio
