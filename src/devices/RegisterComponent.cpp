#include "devices/RegisterComponent.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/member.h"
#include "formats/markdown.h"
#include "std/logging.h"
#include "std/platform/registers.h"

namespace {

VTree register_component_defaults(const VTree& tree) {
  return VTree().set("icon", "comparison").set("hidden", "true").merge(tree);
}

VTree register_io(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("units", "B").set("readonly", "true");
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

RegisterComponent::RegisterComponent(const VTree& tree)
    : Component(register_component_defaults(tree)),
      register_offset(register_io(this, "register_offset", "Register Offset", "Location of the subsystem registers.")),
      register_size(register_io(this, "register_size", "Register Size", "The size of the subsystem registers.")) {}

RegisterComponent::~RegisterComponent() = default;

void RegisterComponent::init2() {
  Component::init2();
  mapMemory();
}

void RegisterComponent::mapMemory() {
  if (isMapped()) return;
  unsigned long long offset = register_offset.value.get();
  unsigned long long size = register_size.value.get();
  if (offset == 0 || size == 0) return;
  const auto length = static_cast<std::uint32_t>(size);
  mio::with_mapping(length, offset, [this, length](mio::Address& address) {
    // The length before the address: whoever sees the address sees its bound.
    mappedLength_.store(length, std::memory_order_relaxed);
    mapped_.store(address, std::memory_order_release);
    emit(EVENT_REGISTERS_MAPPED);
  });
}

mio::Address RegisterComponent::reach(std::uint32_t offset, std::uint64_t length, const char* what) const {
  mio::Address base = mappedAddress();
  if (base == 0) return 0;
  // Only the mapped length is ours: register_size may change after mapping.
  const std::uint64_t size = mappedLength_.load(std::memory_order_relaxed);
  if (std::uint64_t(offset) + length > size) {
    LOG("Error: ", getPath(), " ", what, " of ", length, " bytes at offset 0x", std::hex, offset,
        " passes the register block of 0x", size, " bytes");
    return 0;
  }
  return base + offset;
}

bool RegisterComponent::write32(const std::uint32_t& offset, const std::uint32_t& value) {
  mio::Address at = reach(offset, 4, "write32");
  if (at == 0) return false;
  reg::write32(at, value);
  return true;
}

bool RegisterComponent::write16(const std::uint32_t& offset, const std::uint16_t& value) {
  mio::Address at = reach(offset, 2, "write16");
  if (at == 0) return false;
  reg::write16(at, value);
  return true;
}

bool RegisterComponent::fill(const std::uint32_t& offset, std::uint8_t byte, const std::uint32_t& length) {
  mio::Address at = reach(offset, length, "fill");
  if (at == 0) return false;
  for (std::uint32_t i = 0; i < length; ++i) reg::write8(at + i, byte);
  return true;
}

bool RegisterComponent::writeBytes(const std::uint32_t& offset, const void* source, const std::uint32_t& length) {
  mio::Address at = reach(offset, length, "writeBytes");
  if (at == 0) return false;
  auto bytes = static_cast<const std::uint8_t*>(source);
  for (std::uint32_t i = 0; i < length; ++i) reg::write8(at + i, bytes[i]);
  return true;
}

bool RegisterComponent::loadFile(const std::uint32_t& offset, const std::string& path, const std::uint32_t& length) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    LOG("Error: ", logging::errno_text(), " fopen ", path);
    return false;
  }
  if (isMapped()) {
    if (!fill(offset, 0, length)) return false;  // outside the block: logged, nothing touched
  }
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(file.get());
  std::rewind(file.get());
  if (size <= 0) return false;
  if (static_cast<unsigned long>(size) > length) {
    LOG("Error: ", getPath(), " ", path, " has ", size, " bytes, more than the ", length, " reserved for it");
    return false;
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
  if (std::fread(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
    LOG("Error: ", logging::errno_text(), " fread ", path);
    return false;
  }
  file.reset();
  if (isMapped()) writeBytes(offset, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  return true;
}

bool RegisterComponent::read32(const std::uint32_t& offset, std::uint32_t& value) const {
  mio::Address at = reach(offset, 4, "read32");
  if (at == 0) return false;
  value = reg::read32(at);
  return true;
}

bool RegisterComponent::read16(const std::uint32_t& offset, std::uint16_t& value) const {
  mio::Address at = reach(offset, 2, "read16");
  if (at == 0) return false;
  value = reg::read16(at);
  return true;
}

bool RegisterComponent::read8(const std::uint32_t& offset, std::uint8_t& value) const {
  mio::Address at = reach(offset, 1, "read8");
  if (at == 0) return false;
  value = reg::read8(at);
  return true;
}

markdown::Document& RegisterComponent::describeClass(markdown::Document& doc) const {
  Component::describeClass(doc);
  return doc.append("This type of component controls the access to a low-level hardware register bank. ");
}

markdown::Document& RegisterComponent::describeType(markdown::Document& doc) const {
  Component::describeType(doc);
  doc.append("This type of component inherits from the ");
  markdown::code(doc, "RegisterComponent");
  return doc.append(
      " class to control the access to a low-level hardware register bank. This class maps a given memory offset and "
      "size to a pointer for fast and safe direct memory access. ");
}
