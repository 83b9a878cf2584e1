#include "std/mio.h"

#include "std/logging.h"
#include "std/platform/neutrino.h"

namespace mio {

bool with_mapping(std::uint32_t length, std::uint64_t physical, const std::function<void(Address&)>& callback) {
  Address address = nto::mmap_device_io(length, physical);
  if (address == 0 || address == nto::MAP_DEVICE_FAILED) {
    LOG("Error: ", logging::errno_text(), " mmap_device_io(", length, ", 0x", std::hex, physical, ") failed");
    return false;
  }
  callback(address);
  return true;
}

bool map(std::uint32_t length, std::uint64_t physical, Address& address) {
  return with_mapping(length, physical, [&address](Address& mapped) { address = mapped; });
}

bool unmap(std::uint32_t length, Address address) {
  if (nto::munmap_device_io(address, length) == -1) {
    LOG("Error: ", logging::errno_text(), " munmap_device_io(", length, ", 0x", std::hex, address, ") failed");
    return false;
  }
  return true;
}

void* alloc_contiguous(std::size_t length, std::uint64_t& physical) {
  void* buffer = nto::mmap(nullptr, length, nto::kProtRead | nto::kProtWrite | nto::kProtNocache,
                           nto::kMapShared | nto::kMapPhys | nto::kMapAnon, nto::NOFD, 0x80000000);
  if (buffer == nto::kMapFailed) {
    LOG("Error: ", logging::errno_text(), " mmap failed");
    return nullptr;
  }
  off64_t offset = 0;
  std::size_t contiguous = 0;
  if (nto::mem_offset64(buffer, nto::NOFD, length, &offset, &contiguous) != 0) {
    LOG("Error: ", logging::errno_text(), " mem_offset failed");
    // The buffer cannot be handed to firmware without its address; keeping it would leak it.
    nto::munmap(buffer, length);
    return nullptr;
  }
  physical = static_cast<std::uint64_t>(offset);
  return buffer;
}

const void* system_page() { return nto::syspage_ptr(); }

bool physical_address(const void* address, std::size_t length, std::uint64_t& physical) {
  off64_t offset = 0;
  if (nto::mem_offset64(address, nto::NOFD, length, &offset, nullptr) != 0) return false;
  physical = static_cast<std::uint64_t>(offset);
  return true;
}

bool io_privileges() {
  if (nto::ThreadCtl(nto::_NTO_TCTL_IO_PRIV, nullptr) == -1 || nto::ThreadCtl(nto::_NTO_TCTL_IO, nullptr) == -1) {
    LOG("Error: ", logging::errno_text(), " ThreadCtl(_NTO_TCTL_IO) failed");
    return false;
  }
  return true;
}

}  // namespace mio
