/*
 * Simulates a 32-bit physical address space as one reserved host range, where physical address p
 * lives at base_ + p and pages open when they are first needed. Register blocks lie inside it and
 * may carry a model. Accesses through load and store reach that model at once, while writes
 * through plain pointers are found later by tick, which compares the block with its shadow copy.
 * mutex_ guards the block list, page flags and pool; a block's hook_mutex_ serialises the calls
 * into its model and is taken before mutex_ where both are held.
 */
#include "sim/PhysicalMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

// Rounds up to a multiple of any nonzero step: with a step of 4096, 4097 becomes 8192 while 4096
// and 0 stay as they are.
constexpr std::uint64_t round_up(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

std::uint32_t load_word(const std::uint8_t* at) {
  // An atomic access needs an aligned word; any other address is copied bytewise, without a
  // promise that the four bytes belong together.
  if (reinterpret_cast<std::uintptr_t>(at) % 4 == 0)
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(at)))
        .load(std::memory_order_relaxed);
  std::uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

void store_word(std::uint8_t* at, std::uint32_t value) {
  if (reinterpret_cast<std::uintptr_t>(at) % 4 == 0) {
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).store(value, std::memory_order_relaxed);
  } else {
    std::memcpy(at, &value, 4);
  }
}

// The program's volatile accesses, atomic where aligned so that a firmware
// model or a test reading the same word on another thread is no data race.
std::uint32_t volatile_load(const volatile void* address, unsigned width) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  switch (width) {
    case 1:
      return __atomic_load_n(static_cast<const volatile std::uint8_t*>(address), __ATOMIC_RELAXED);
    case 2:
      if (at % 2 == 0) return __atomic_load_n(static_cast<const volatile std::uint16_t*>(address), __ATOMIC_RELAXED);
      break;
    default:
      if (at % 4 == 0) return __atomic_load_n(static_cast<const volatile std::uint32_t*>(address), __ATOMIC_RELAXED);
      break;
  }
  // Misaligned accesses are put together from single bytes, lowest address first: 0x34 followed by
  // 0x12 gives 0x1234. Another thread may see such an access half done.
  std::uint32_t value = 0;
  auto bytes = static_cast<const volatile std::uint8_t*>(address);
  for (unsigned i = 0; i < width; ++i) value |= std::uint32_t(bytes[i]) << (8 * i);
  return value;
}

void volatile_store(volatile void* address, unsigned width, std::uint32_t value) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  switch (width) {
    case 1:
      __atomic_store_n(static_cast<volatile std::uint8_t*>(address), std::uint8_t(value), __ATOMIC_RELAXED);
      return;
    case 2:
      if (at % 2 == 0) {
        __atomic_store_n(static_cast<volatile std::uint16_t*>(address), std::uint16_t(value), __ATOMIC_RELAXED);
        return;
      }
      break;
    default:
      if (at % 4 == 0) {
        __atomic_store_n(static_cast<volatile std::uint32_t*>(address), value, __ATOMIC_RELAXED);
        return;
      }
      break;
  }
  auto bytes = static_cast<volatile std::uint8_t*>(address);
  for (unsigned i = 0; i < width; ++i) bytes[i] = std::uint8_t(value >> (8 * i));
}

// Width 4 is a case of its own because shifting a 32-bit value by 32 is undefined; width 2 gives
// 0xFFFF.
std::uint32_t width_mask(unsigned width) { return width >= 4 ? ~0u : (1u << (8 * width)) - 1; }

}  // namespace

std::uint32_t RegisterBlock::read(std::uint32_t offset) const {
  // The whole word must fit: in a block of 16 bytes, offset 12 is the last one accepted. The
  // subtraction relies on a size of at least 4, which addBlock enforces.
  if (offset > size_ - 4) return 0;
  return load_word(host_ + offset);
}

void RegisterBlock::write(std::uint32_t offset, std::uint32_t value) {
  if (offset > size_ - 4) return;
  store_word(host_ + offset, value);
  // Keeps the shadow in step, so that tick does not take this write for one made by the program
  // through a plain pointer. The shadow is empty until attach sizes it.
  if (!shadow_.empty() && offset % 4 == 0)
    std::atomic_ref<std::uint32_t>(shadow_[offset / 4]).store(value, std::memory_order_relaxed);
}

PhysicalMemory::PhysicalMemory(const std::vector<RegionSpec>& blocks, std::size_t pool_capacity)
    : accessible_(kSpaceSize / kPageSize, false), pool_capacity_(pool_capacity) {
  // Reserved, not committed: only pages made accessible cost memory.
  void* space = ::mmap(nullptr, kSpaceSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (space == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "simulated address space");
  base_ = static_cast<std::uint8_t*>(space);
  // Zero pages read as null pointers; only the pages of blocks get committed.
  void* table = ::mmap(nullptr, kSpaceSize / kPageSize * sizeof(std::atomic<RegisterBlock*>), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (table == MAP_FAILED) {
    // errno is saved first because munmap may change it. The unmapping has to happen here, since a
    // constructor that throws gets no destructor call.
    int error = errno;
    ::munmap(base_, kSpaceSize);
    throw std::system_error(error, std::generic_category(), "simulated address space");
  }
  page_blocks_ = static_cast<std::atomic<RegisterBlock*>*>(table);
  for (const auto& spec : blocks) addBlock(spec);
}

PhysicalMemory::~PhysicalMemory() {
  ::munmap(page_blocks_, kSpaceSize / kPageSize * sizeof(std::atomic<RegisterBlock*>));
  ::munmap(base_, kSpaceSize);
}

bool PhysicalMemory::rangeValid(std::uint64_t physical, std::size_t length) const {
  // Compares against the space that is left instead of adding, so a huge length cannot wrap
  // around. Four bytes at kSpaceSize - 4 pass, five do not.
  return length > 0 && physical < kSpaceSize && length <= kSpaceSize - physical;
}

// Opens each page that the range touches, even partly. Callers hold mutex_ and have checked the
// range, as neither is done here.
void PhysicalMemory::makeAccessible(std::uint64_t physical, std::size_t length) {
  std::uint64_t first = physical / kPageSize;
  std::uint64_t end = round_up(physical + length, kPageSize) / kPageSize;
  // The flags save a system call when the whole range is open already; one closed page is enough
  // to open the full range again.
  bool all = true;
  for (std::uint64_t p = first; p < end && all; ++p) all = accessible_[p];
  if (all) return;
  if (::mprotect(base_ + first * kPageSize, (end - first) * kPageSize, PROT_READ | PROT_WRITE) != 0)
    throw std::system_error(errno, std::generic_category(), "simulated address space");
  for (std::uint64_t p = first; p < end; ++p) accessible_[p] = true;
}

// True only if each touched page is open, be it through a block, an earlier mapping, a host access
// or a live pool buffer.
bool PhysicalMemory::known(std::uint64_t physical, std::size_t length) const {
  std::uint64_t end = round_up(physical + length, kPageSize) / kPageSize;
  for (std::uint64_t p = physical / kPageSize; p < end; ++p)
    if (!accessible_[p]) return false;
  return true;
}

bool PhysicalMemory::inSpace(const void* address) const {
  auto a = static_cast<const std::uint8_t*>(address);
  return a >= base_ && a < base_ + kSpaceSize;
}

void* PhysicalMemory::map(std::uint64_t physical, std::size_t length, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error = 0;
  if (!rangeValid(physical, length)) error = EINVAL;
  // The checks run in a fixed order and the first error stands. A bad range is refused before
  // take(), so it does not use up an injected fault.
  if (error == 0) error = map_faults_.take();
  if (error == 0) {
    // The range fails if it covers a listed address anywhere, not just at its start. If it covers
    // several, the last one listed decides the error.
    for (const auto& [address, fault] : failing_addresses_)
      if (address >= physical && address - physical < length) error = fault;
  }
  if (error == 0 && strict_ && !known(physical, length)) error = ENXIO;
  // Failed attempts are recorded too, together with their error.
  mappings_.push_back({physical, length, error});
  if (error != 0) return nullptr;
  makeAccessible(physical, length);
  return base_ + physical;
}

bool PhysicalMemory::unmap(const void* address, std::size_t length, int& error) {
  // Nothing is released: every mapping of an address shares its memory.
  error = (length > 0 && inSpace(address)) ? 0 : EINVAL;
  return error == 0;
}

// Hands out zeroed, page-aligned buffers from kPoolBase upwards, first fit. An injected fault is
// taken before the length is looked at, so even a call with a bad length uses one up.
void* PhysicalMemory::allocContiguous(std::size_t length, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error = alloc_faults_.take();
  if (error != 0) return nullptr;
  // Must come before the rounding, which could overflow for a length near the top of its type.
  if (length == 0 || length > kSpaceSize - kPoolBase) {
    error = EINVAL;
    return nullptr;
  }
  std::uint64_t size = round_up(length, kPageSize);
  // The capacity counts whole pages: a request for one byte uses up a full page of it.
  if (pool_in_use_ + size > pool_capacity_) {
    error = ENOMEM;
    return nullptr;
  }
  // Lowest gap between live buffers: freed addresses come back into use.
  std::uint64_t at = kPoolBase;
  // Relies on buffers_ being ordered by address. With one-page buffers at pool pages 0 and 2, a
  // one-page request lands on page 1, while a two-page request does not fit there and goes to page
  // 3.
  for (const auto& [start, bytes] : buffers_) {
    if (start >= at + size) break;
    at = std::max<std::uint64_t>(at, std::uint64_t(start) + bytes);
  }
  if (at + size > kSpaceSize) {
    error = ENOMEM;
    return nullptr;
  }
  // Fresh anonymous memory is zero-filled, also where a buffer was before.
  ::madvise(base_ + at, size, MADV_DONTNEED);
  makeAccessible(at, size);
  // The rounded size is kept, because the release works from it and not from the length its caller
  // passes.
  buffers_.emplace(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(size));
  pool_in_use_ += size;
  return base_ + at;
}

// Takes back a buffer only by its exact start address; a pointer into the middle is refused with
// EINVAL. The length merely has to be nonzero, as the recorded size decides what is released.
bool PhysicalMemory::releaseContiguous(const void* address, std::size_t length, int& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  error = EINVAL;
  if (!inSpace(address) || length == 0) return false;
  std::uint64_t physical = static_cast<const std::uint8_t*>(address) - base_;
  auto it = buffers_.find(static_cast<std::uint32_t>(physical));
  if (physical < kPoolBase || it == buffers_.end()) return false;
  std::uint64_t size = it->second;
  ::madvise(base_ + physical, size, MADV_DONTNEED);
  // A pointer kept past the release faults instead of reading a later owner's data.
  ::mprotect(base_ + physical, size, PROT_NONE);
  // The flags must follow the protection. If they stayed set, makeAccessible would skip the
  // mprotect for the next buffer at this place and its first access would fault.
  for (std::uint64_t p = physical / kPageSize; p < (physical + size) / kPageSize; ++p) accessible_[p] = false;
  pool_in_use_ -= size;
  buffers_.erase(it);
  error = 0;
  return true;
}

bool PhysicalMemory::physicalAddress(const void* address, std::uint64_t& physical, int& error) {
  // An injected fault is taken before the address is checked, so a call with a foreign pointer
  // uses one up as well.
  error = offset_faults_.take();
  if (error == 0 && !inSpace(address)) error = EINVAL;
  if (error != 0) return false;
  physical = static_cast<const std::uint8_t*>(address) - base_;
  return true;
}

// Opens the pages on the way, so a caller can touch memory that the program has not mapped yet.
// Those pages then also count as known to a strict map.
std::uint8_t* PhysicalMemory::host(std::uint64_t physical, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!rangeValid(physical, length)) return nullptr;
  makeAccessible(physical, length);
  return base_ + physical;
}

std::uint32_t PhysicalMemory::read32(std::uint64_t physical) {
  std::uint8_t* at = host(physical, 4);
  return at ? load_word(at) : 0;
}

void PhysicalMemory::write32(std::uint64_t physical, std::uint32_t value) {
  RegisterBlock* b = blockAt(physical);
  // Inside a block the write goes through the block so that the shadow follows. For an aligned
  // word the model therefore hears of it neither now nor at the next tick.
  if (b && b->contains(physical, 4)) {
    b->write(static_cast<std::uint32_t>(physical - b->base()), value);
    return;
  }
  if (std::uint8_t* at = host(physical, 4)) store_word(at, value);
}

RegisterBlock& PhysicalMemory::addBlock(const RegionSpec& spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!rangeValid(spec.base, spec.size) || spec.size < 4)
    throw std::invalid_argument("register block outside the 32-bit address space: " + spec.name);
  makeAccessible(spec.base, spec.size);
  // The page table and the callers of block() keep pointers to this element, so blocks_ must be a
  // container that does not move its elements when it grows.
  RegisterBlock& added = blocks_.emplace_back(spec.name, spec.base, spec.size, base_ + spec.base, spec.kind);
  for (std::uint64_t p = spec.base / kPageSize; p <= (spec.base + spec.size - 1) / kPageSize; ++p) {
    // The first block on a page keeps the entry. Blocks added to the same page later are found by
    // the search in hookedBlock. The release order pairs with the acquire there, so a reader that
    // sees the pointer also sees the finished block.
    RegisterBlock* expected = nullptr;
    page_blocks_[p].compare_exchange_strong(expected, &added, std::memory_order_release);
  }
  return added;
}

RegisterBlock* PhysicalMemory::block(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& b : blocks_)
    if (b.name() == name) return &b;
  return nullptr;
}

RegisterBlock* PhysicalMemory::blockAt(std::uint64_t physical) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& b : blocks_)
    if (b.contains(physical)) return &b;
  return nullptr;
}

bool PhysicalMemory::attach(std::string_view block_name, std::shared_ptr<RegisterModel> model) {
  RegisterBlock* b = block(block_name);
  if (!b) return false;
  // Held for the whole exchange, so that no hook runs on a half-attached model. It is recursive
  // because a model may access its own block from within a hook.
  std::lock_guard<std::recursive_mutex> hooks(b->hook_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    b->hook_.store(nullptr, std::memory_order_release);
    b->model_.reset();
    b->shadow_.assign(b->size() / 4, 0);
  }
  // Called without mutex_, so that reset may use the memory's own functions, many of which take
  // that lock.
  if (model) model->reset(*b);
  // Whatever is in the block now, reset values included, is the starting
  // point; the tick sees the model only from here on.
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::uint32_t i = 0; i < b->shadow_.size(); ++i) b->shadow_[i] = load_word(b->host_ + i * 4);
  b->model_ = std::move(model);
  // Published last, after the shadow is filled. A null model leaves the block as plain memory.
  b->hook_.store(b->model_.get(), std::memory_order_release);
  return true;
}

// Runs on each load and store inside the space, so it takes mutex_ only when the page's entry does
// not cover the address. A page without an entry has no block at all.
RegisterBlock* PhysicalMemory::hookedBlock(std::uint64_t physical) {
  RegisterBlock* b = page_blocks_[physical / kPageSize].load(std::memory_order_acquire);
  if (!b || b->contains(physical)) return b;
  return blockAt(physical);  // blocks that share a page
}

std::uint32_t PhysicalMemory::load(const volatile void* address, unsigned width) {
  auto at = reinterpret_cast<const volatile std::uint8_t*>(address);
  // Pointers outside the simulated space belong to the program's ordinary memory and are accessed
  // as they are.
  if (at < base_ || at >= base_ + kSpaceSize) return volatile_load(address, width);
  std::uint64_t physical = at - base_;
  RegisterBlock* b = hookedBlock(physical);
  RegisterModel* model = b ? b->model() : nullptr;
  if (!model || b->kind() == RegionKind::ram) return volatile_load(address, width);
  std::lock_guard<std::recursive_mutex> hooks(b->hook_mutex_);
  // The hook runs before the load, so a value that the model puts into the register now is the one
  // the program gets.
  model->read(*b, static_cast<std::uint32_t>(physical - b->base()), width);
  return volatile_load(address, width);
}

void PhysicalMemory::store(volatile void* address, unsigned width, std::uint32_t value) {
  value &= width_mask(width);
  auto at = reinterpret_cast<volatile std::uint8_t*>(address);
  if (at < base_ || at >= base_ + kSpaceSize) {
    volatile_store(address, width, value);
    return;
  }
  std::uint64_t physical = at - base_;
  // Logged before the model reacts, and also for RAM and for blocks without a model; only stores
  // outside the space are left out.
  logWrite(physical, width, value);
  RegisterBlock* b = hookedBlock(physical);
  RegisterModel* model = b ? b->model() : nullptr;
  if (!model || b->kind() == RegionKind::ram) {
    volatile_store(address, width, value);
    return;
  }
  auto offset = static_cast<std::uint32_t>(physical - b->base());
  // The model is given the aligned word around the access, before and after. On a little-endian
  // host, a byte 0xAB stored at offset 5 over the word 0x11223344 at offset 4 gives 0x1122AB44.
  std::uint32_t word = offset & ~3u;
  std::lock_guard<std::recursive_mutex> hooks(b->hook_mutex_);
  // In a block of 10 bytes, the word at offset 8 would reach past the end, so the model gets 0 for
  // both old and new word.
  bool whole = word + 4 <= b->size();
  std::uint32_t old_word = whole ? load_word(b->host_ + word) : 0;
  volatile_store(address, width, value);
  std::uint32_t new_word = whole ? load_word(b->host_ + word) : 0;
  // Brought up to date before stored() runs, or the next tick would report the same change a
  // second time through written().
  if (whole && word / 4 < b->shadow_.size())
    std::atomic_ref<std::uint32_t>(b->shadow_[word / 4]).store(new_word, std::memory_order_relaxed);
  model->stored(*b, RegisterStore{offset, width, value, old_word, new_word});
}

void PhysicalMemory::logWrite(std::uint64_t physical, unsigned width, std::uint32_t value) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (log_capacity_ == 0) return;
  if (write_log_.size() < log_capacity_) {
    write_log_.push_back({physical, width, value});
    return;
  }
  // Once full, the log is a ring and log_next_ points at the oldest entry. With a capacity of 3,
  // the fourth write replaces slot 0 and log_next_ becomes 1.
  write_log_[log_next_] = {physical, width, value};
  log_next_ = (log_next_ + 1) % log_capacity_;
}

std::vector<PhysicalMemory::Write> PhysicalMemory::writeLog() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  std::vector<Write> out;
  out.reserve(write_log_.size());
  // Oldest first: from log_next_ to the end, then the part before it. Until the log is full
  // log_next_ is 0, so the second copy adds nothing.
  out.insert(out.end(), write_log_.begin() + static_cast<std::ptrdiff_t>(log_next_), write_log_.end());
  out.insert(out.end(), write_log_.begin(), write_log_.begin() + static_cast<std::ptrdiff_t>(log_next_));
  return out;
}

void PhysicalMemory::clearWriteLog() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  write_log_.clear();
  log_next_ = 0;
}

void PhysicalMemory::setWriteLogCapacity(std::size_t capacity) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  // The old entries go because log_next_ only makes sense for the capacity it was counted with. A
  // capacity of 0 turns logging off.
  write_log_.clear();
  log_next_ = 0;
  log_capacity_ = capacity;
}

namespace {

// Whether the sim tick has anything to do for the model: most models react
// to the accessors' stores alone and are left out of the tick.
bool physical_memory_ticks(const RegisterModel& model) { return model.watchesPlainWrites() || model.needsTick(); }

}  // namespace

std::vector<RegisterBlock*> PhysicalMemory::tickedBlocks() {
  // Collects pointers and lets go of mutex_, so that tick can take each hook_mutex_ without
  // holding it and keep the lock order.
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RegisterBlock*> out;
  for (auto& b : blocks_)
    if (b.model_ && physical_memory_ticks(*b.model_)) out.push_back(&b);
  return out;
}

bool PhysicalMemory::hasModels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& b : blocks_)
    if (b.model_ && physical_memory_ticks(*b.model_)) return true;
  return false;
}

void PhysicalMemory::tick(std::uint64_t now_ns) {
  // One list for both passes: this runs every simulated millisecond. Models
  // that the tick leaves out are not in it, so it is mostly empty.
  const std::vector<RegisterBlock*> blocks = tickedBlocks();
  // Plain writes are reported for all blocks before any model's own tick runs, so that tick
  // already works on the new register values.
  for (RegisterBlock* b : blocks) {
    std::lock_guard<std::recursive_mutex> hooks(b->hook_mutex_);
    if (!b->model_->watchesPlainWrites()) continue;
    for (std::uint32_t i = 0; i < b->shadow_.size(); ++i) {
      std::uint32_t now = load_word(b->host_ + i * 4);
      std::atomic_ref<std::uint32_t> seen(b->shadow_[i]);
      std::uint32_t before = seen.load(std::memory_order_relaxed);
      // Only the difference since the last look is seen: several writes between two ticks count as
      // one, and writing the same value again goes unnoticed.
      if (now == before) continue;
      // Stored before the hook runs. If written() changes this register through the block, that
      // updates the shadow too, and storing afterwards would put the stale value back.
      seen.store(now, std::memory_order_relaxed);
      b->model_->written(*b, i * 4, before, now);
    }
  }
  for (RegisterBlock* b : blocks) {
    std::lock_guard<std::recursive_mutex> hooks(b->hook_mutex_);
    if (b->model_->needsTick()) b->model_->tick(*b, now_ns);
  }
}

void PhysicalMemory::setStrict(bool strict) {
  std::lock_guard<std::mutex> lock(mutex_);
  strict_ = strict;
}

void PhysicalMemory::failMappingsOf(std::uint64_t physical, int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  failing_addresses_.emplace_back(physical, error);
}

void PhysicalMemory::setPoolCapacity(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Live buffers stay even if they exceed the new capacity; only later allocations fail, with
  // ENOMEM.
  pool_capacity_ = bytes;
}

std::size_t PhysicalMemory::poolInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pool_in_use_;
}

std::size_t PhysicalMemory::poolBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buffers_.size();
}

std::vector<PhysicalMemory::Mapping> PhysicalMemory::mappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_;
}

}  // namespace sim
