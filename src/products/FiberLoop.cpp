/*
 * Exchanges framed messages with fiber slaves through ring buffers shared with the PRU.
 * attachRings allocates the rings and publishes their addresses in a shared block; until then
 * sending fails and receiving does nothing. Inbound, receive takes ring entries, decode assembles
 * them into a message, and deliver hands it to the listeners, one of which passes replies to the
 * addressed slave. Outbound, evaluateSlaves lets each slave transmit, and send writes a whole
 * frame before moving the shared head index. Each side moves its own index, the producer the head
 * and the consumer the tail, and one entry stays free so that equal indices mean an empty ring.
 */
#include "products/FiberLoop.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/FiberSlave.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/platform/neutrino.h"
#include "std/xtime.h"

namespace {

VTree fiber_loop_defaults(const VTree& tree) {
  return VTree().set("detail", "Fiber optic loop").set("icon", "repeat").merge(tree);
}

VTree fiber_loop_counter(Vertex* owner, const char* name) {
  return member::tree(owner, name).set("value", "0").set("readonly", "true");
}

// Acquire order keeps the reads of ring entries after the read of the index that announces them.
// The store below is the counterpart: what was written before it is visible to whoever sees the
// new index.
std::uint16_t fiber_load_index(std::uint16_t* index) {
  return std::atomic_ref<std::uint16_t>(*index).load(std::memory_order_acquire);
}

void fiber_store_index(std::uint16_t* index, std::uint16_t value) {
  std::atomic_ref<std::uint16_t>(*index).store(value, std::memory_order_release);
}

// The address must be four-byte aligned for the atomic access. The offsets used in the block are
// all multiples of 4, so an aligned block is enough.
void fiber_store_word(std::uint8_t* at, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at)).store(value, std::memory_order_release);
}

// The four buffers of a loop, in their order in the block and in the log.
constexpr const char* kFiberBufferNames[4] = {"transmit data", "transmit control", "receive data", "receive flag"};

}  // namespace

FiberLoop::FiberLoop(const VTree& tree)
    : Component(fiber_loop_defaults(tree)),
      pru_index(member::tree(this, "pru_index").set("readonly", "true").set("hidden", "true")),
      rx_noise_count(fiber_loop_counter(this, "rx_noise_count")),
      rx_break_count(fiber_loop_counter(this, "rx_break_count")),
      rx_frame_error_count(fiber_loop_counter(this, "rx_frame_error_count")),
      rx_overrun_count(fiber_loop_counter(this, "rx_overrun_count")),
      rx_timeout_count(fiber_loop_counter(this, "rx_timeout_count")),
      tx_head_count(fiber_loop_counter(this, "tx_head_count")),
      tx_tail_count(fiber_loop_counter(this, "tx_tail_count")),
      tx_fifo_count(fiber_loop_counter(this, "tx_fifo_count")),
      loopback_test(member::tree(this, "loopback_test", "Fiber Loopback",
                                 "Sends and receives data on this fiber loop, assuming a loopback.")) {
  loopback_test.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { testLoopback(); });
}

FiberLoop::~FiberLoop() = default;

// Sets up all loops or none. The block holds the ring size in its first word, then one 16-byte
// transmit record per loop, then one 16-byte receive record per loop, so it needs 4 + 32 * count
// bytes: 68 for two loops. It must stay mapped as long as the loops are used, because they keep
// pointers to the indices inside it.
bool FiberLoop::attachRings(std::uint8_t* block, std::span<FiberLoop* const> loops) {
  if (!block || loops.empty()) return false;
  const auto count = static_cast<unsigned>(loops.size());
  // Every buffer before any word: an address word the allocation could not
  // fill would be an address the PRU writes to.
  std::vector<std::array<RingBuffer, 4>> buffers(count);
  for (unsigned i = 0; i < count; ++i) {
    loops[i]->pru_index.value.set(static_cast<int>(i));
    for (unsigned b = 0; b < 4; ++b) {
      RingBuffer& buffer = buffers[i][b];
      buffer.host = static_cast<std::uint8_t*>(mio::alloc_contiguous(kRingSize, buffer.physical));
      if (buffer.host) continue;
      const Vertex* owner = loops[i]->getParent();
      LOG("Error: ", owner ? owner->getPath() : std::string(), " fiber loop ", i, " \"", loops[i]->getName(), "\" ",
          kFiberBufferNames[b], " buffer not allocated, the fiber loops run without rings");
      // Gives back what was allocated so far for every loop, not just this one. The null test
      // passes over the buffer that failed and those not reached yet.
      for (const auto& held : buffers)
        for (const RingBuffer& ring : held)
          if (ring.host) nto::munmap(ring.host, kRingSize);
      fiber_store_word(block, 0);
      return false;
    }
  }
  for (unsigned i = 0; i < count; ++i) loops[i]->installRings(block, i, count, buffers[i]);
  // The ring size last: the PRU takes the block as rings only from here on.
  fiber_store_word(block, kRingSize);
  return true;
}

// Fills this loop's two records and remembers where its indices lie. In each record the buffer
// addresses are at offsets 0 and 4, the head index at 8 and the tail index at 12. Each attached
// flag is stored last with release order, so a thread that sees it set also sees the pointers and
// the ring size.
void FiberLoop::installRings(std::uint8_t* block, unsigned index, unsigned loops,
                             const std::array<RingBuffer, 4>& buffers) {
  ring_size_.store(kRingSize, std::memory_order_release);
  std::uint8_t* tx = block + 4 + 16 * index;
  // The receive records follow all transmit records. With two loops, loop 1 transmits through the
  // record at 4 + 16 = 20 and receives through the one at 4 + 16 * 3 = 52.
  std::uint8_t* rx = block + 4 + 16 * (loops + index);
  tx_data_ = buffers[0].host;
  tx_control_ = buffers[1].host;
  fiber_store_word(tx, static_cast<std::uint32_t>(buffers[0].physical));
  fiber_store_word(tx + 4, static_cast<std::uint32_t>(buffers[1].physical));
  tx_head_index_ = reinterpret_cast<std::uint16_t*>(tx + 8);
  tx_tail_index_ = reinterpret_cast<std::uint16_t*>(tx + 12);
  fiber_store_index(tx_head_index_, 0);
  fiber_store_index(tx_tail_index_, 0);
  {
    // tx_head_ is the sender's private write position, guarded by this mutex in send; it has to
    // start equal to the shared head index.
    std::lock_guard<std::mutex> lock(tx_mutex_);
    tx_head_ = fiber_load_index(tx_head_index_);
  }
  tx_attached_.store(true, std::memory_order_release);

  rx_data_ = buffers[2].host;
  rx_flags_ = buffers[3].host;
  fiber_store_word(rx, static_cast<std::uint32_t>(buffers[2].physical));
  fiber_store_word(rx + 4, static_cast<std::uint32_t>(buffers[3].physical));
  rx_head_index_ = reinterpret_cast<std::uint16_t*>(rx + 8);
  rx_tail_index_ = reinterpret_cast<std::uint16_t*>(rx + 12);
  fiber_store_index(rx_head_index_, 0);
  fiber_store_index(rx_tail_index_, 0);
  rx_attached_.store(true, std::memory_order_release);
}

bool FiberLoop::attached() const {
  return tx_attached_.load(std::memory_order_acquire) && rx_attached_.load(std::memory_order_acquire);
}

// Handles the entries present on entry; later ones wait for the next call. The message under
// construction is kept between calls without a lock, so only one thread at a time may run this.
void FiberLoop::receive() {
  if (!rx_attached_.load(std::memory_order_acquire)) return;
  const std::uint32_t size = ringSize();
  const std::uint32_t head = fiber_load_index(rx_head_index_) % size;
  // Kept as stored, without the modulo, because the exchange below compares it with the shared
  // index itself.
  std::uint16_t tail = fiber_load_index(rx_tail_index_);
  // A flush (read after the tail, which it stores after counting) jumps into
  // the middle of whatever frame is on the ring: the message under
  // construction must not be continued with another frame's bytes.
  const std::uint64_t flushes = rx_flushes_.load(std::memory_order_acquire);
  if (flushes != rx_flushes_seen_) {
    rx_flushes_seen_ = flushes;
    resetMessage();
  }
  // Adding the size keeps the unsigned difference from wrapping: with a size of 8, head 1 and tail
  // 6, (1 + 8 - 6) % 8 gives 3 entries.
  std::uint32_t count = (head + size - tail % size) % size;
  while (count-- > 0) {
    const std::uint32_t at = tail % size;
    // Decoded before the tail moves on, so the entry still counts as occupied while it is read.
    decode(rx_flags_[at], rx_data_[at]);
    const std::uint16_t next = static_cast<std::uint16_t>(at + 1 >= size ? 0 : at + 1);
    // A flush from another thread moved the tail meanwhile: the entries it
    // discarded are not read, and the tail is not set back over it.
    if (!std::atomic_ref<std::uint16_t>(*rx_tail_index_)
             .compare_exchange_strong(tail, next, std::memory_order_acq_rel, std::memory_order_acquire))
      return;
    tail = next;
  }
}

// Advances the message by one ring entry. A line error discards the message, a frame byte opens or
// closes it, and a data byte is appended only while one is open, so bytes that arrive in the
// middle of a frame are ignored until the next opening byte.
void FiberLoop::decode(std::uint8_t flags, std::uint8_t byte) {
  if (flags & kErrorFlags) {
    // Bits are tested one by one since an entry may carry several: flags 0x28 count as both noise
    // and a frame error.
    if (flags & 0x20) rx_noise_count.add(1);
    if (flags & 0x10) rx_break_count.add(1);
    if (flags & 0x08) rx_frame_error_count.add(1);
    if (flags & 0x02) rx_overrun_count.add(1);
    if (flags & 0x01) rx_timeout_count.add(1);
    resetMessage();
    return;
  }
  if (flags & kFrameFlag) {
    // Bit 0x40 tells an opening byte from a closing one. For example 0xD1 opens a fast message for
    // address 17 that is not a reply. An opening byte inside an open frame starts over and drops
    // the bytes collected so far.
    if (byte & 0x40) {
      message_.address = byte & 0x1F;
      message_.reply = (byte & 0x20) != 0;
      message_.fast = (byte & 0x80) != 0;
      message_.data.clear();
      open_ = true;
      return;
    }
    // The two checksum bytes are still at the end of the data here; listeners receive them too. A
    // frame without data is not delivered.
    if (open_ && !message_.data.empty()) deliver(message_);
    resetMessage();
    return;
  }
  if (!open_) return;
  message_.data.push_back(byte);
  // A line that never closes its frame must not grow the message without end.
  if (message_.data.size() > ringSize()) resetMessage();
}

void FiberLoop::resetMessage() {
  message_.address = 0;
  message_.reply = false;
  message_.fast = false;
  // Swapping with an empty vector releases the storage, which clear() would keep.
  std::vector<std::uint8_t>().swap(message_.data);
  open_ = false;
}

// Calls the listeners without holding the mutex, so a listener may add or remove listeners itself.
// The list taken here is never modified afterwards, because changes are made on a copy that
// replaces it.
void FiberLoop::deliver(const LowLevelFiberMessage& message) {
  std::shared_ptr<const ListenerList> listeners;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    listeners = listeners_;
    delivering_ = true;
    delivery_thread_ = std::this_thread::get_id();
  }
  // Ends the delivery in a destructor, so it also happens when a listener throws; otherwise
  // removeEventTask could wait forever.
  struct DeliveryEnd {
    FiberLoop& loop;
    ~DeliveryEnd() {
      {
        std::lock_guard<std::mutex> lock(loop.listeners_mutex_);
        loop.delivering_ = false;
        ++loop.deliveries_;
      }
      loop.delivery_ended_.notify_all();
    }
  } end{*this};
  for (const ListenerEntry& entry : *listeners)
    if (entry.active->load(std::memory_order_acquire)) (*entry.callback)(message);
}

// Replaces the list by an extended copy, so a delivery under way keeps its old list and does not
// call the new listener. The returned id is what removeEventTask needs.
std::uint64_t FiberLoop::addEventTask(Listener listener) {
  const std::uint64_t id = ++listener_counter_;
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  auto list = std::make_shared<ListenerList>(*listeners_);
  list->push_back({id, std::make_shared<Listener>(std::move(listener)), std::make_shared<std::atomic<bool>>(true)});
  listeners_ = std::move(list);
  return id;
}

// Returns false for an unknown id. Otherwise, once it returns, no other thread is still running
// the listener from a delivery, so the caller must not hold a lock that a listener may need.
// Called from within a delivery it does not wait, as it would be waiting for itself.
bool FiberLoop::removeEventTask(std::uint64_t id) {
  std::unique_lock<std::mutex> lock(listeners_mutex_);
  auto list = std::make_shared<ListenerList>(*listeners_);
  auto found = std::find_if(list->begin(), list->end(), [id](const ListenerEntry& entry) { return entry.id == id; });
  if (found == list->end()) return false;
  found->active->store(false, std::memory_order_release);
  list->erase(found);
  listeners_ = std::move(list);
  // The listener may refer to its owner's state: a delivery on another
  // thread that took the old list must end before the owner goes on.
  if (delivering_ && delivery_thread_ != std::this_thread::get_id()) {
    // The counter shows that this delivery has ended even if the next one has already begun by the
    // time the waiting thread wakes up.
    const std::uint64_t under_way = deliveries_;
    delivery_ended_.wait(lock, [this, under_way] { return !delivering_ || deliveries_ != under_way; });
  }
  return true;
}

// Messages that are not replies are ignored, among them the frame that the loopback test sends to
// itself.
void FiberLoop::dispatchReply(const LowLevelFiberMessage& message) {
  if (!message.reply) return;
  if (FiberSlave* target = slave(message.address)) {
    target->handleReply(message);
    return;
  }
  LOG("Error: ", "No match to message ", static_cast<unsigned>(message.address));
}

// Queues one complete frame or nothing, and returns false when there are no rings or too little
// room. The address must stay below 32, since the higher bits of the header carry flags.
bool FiberLoop::send(std::uint8_t address, bool reply, bool fast, const std::uint8_t* payload, std::size_t length) {
  if (!tx_attached_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(tx_mutex_);
  const std::uint32_t size = ringSize();
  const std::uint32_t tail = fiber_load_index(tx_tail_index_) % size;
  // One entry is kept free, as a full ring would look empty. With a size of 8, tail 2 and head 5,
  // three entries are in use and (2 + 16 - 5 - 1) % 8 = 4 are left.
  const std::uint32_t room = (tail + 2 * size - tx_head_ - 1) % size;
  // Entries the PRU has not sent yet are never overwritten: the frame would
  // be corrupted on the line; the slave's request stays queued instead.
  if (room < length + 4) {
    // Only the first refusal in a row is logged; the total follows when a frame fits again.
    if (tx_refused_++ == 0) LOG("Error: ", getPath(), " transmit ring full, frames are dropped");
    return false;
  }
  if (tx_refused_ > 0) {
    LOG("Error: ", getPath(), " transmit ring takes frames again, ", tx_refused_, " frames dropped");
    tx_refused_ = 0;
  }
  const std::uint8_t header =
      static_cast<std::uint8_t>(address | (reply ? 0x20 : 0) | (fast ? 0x80 : 0));
  // Address 17 with the fast bit gives header 0x91, sent as 0xD1 to open and 0x91 to close. The
  // control byte marks both as frame bytes, so payload bytes may take any value.
  putTx(static_cast<std::uint8_t>(header | 0x40), kFrameControl);
  for (std::size_t i = 0; i < length; ++i) putTx(payload[i], kDataControl);
  const std::uint16_t sum = LowLevelFiberMessage::checksum(payload, length);
  putTx(static_cast<std::uint8_t>(sum & 0xFF), kDataControl);
  putTx(static_cast<std::uint8_t>(sum >> 8), kDataControl);
  putTx(header, kFrameControl);
  publishTx();
  return true;
}

// Writes at the private head only; nothing is announced until publishTx. The caller holds
// tx_mutex_ and has checked the room.
void FiberLoop::putTx(std::uint8_t byte, std::uint8_t control) {
  tx_data_[tx_head_] = byte;
  tx_control_[tx_head_] = control;
  tx_head_ = static_cast<std::uint16_t>((tx_head_ + 1u) % ringSize());
}

void FiberLoop::publishTx() {
  const std::uint32_t size = ringSize();
  const std::uint32_t tail = fiber_load_index(tx_tail_index_);
  tx_head_count.value.set(tx_head_);
  tx_tail_count.value.set(tail);
  tx_fifo_count.value.set((tx_head_ + size - tail % size) % size);
  // Stored after all bytes of the frame, so the PRU does not see part of one.
  fiber_store_index(tx_head_index_, tx_head_);
}

bool FiberLoop::transmit(const LowLevelFiberMessage& message) {
  std::this_thread::sleep_for(std::chrono::microseconds(1));
  return send(message.address, message.reply, message.fast, message.data.data(), message.data.size());
}

void FiberLoop::evaluateSlaves() {
  for (auto& slot : slots_)
    if (FiberSlave* target = slot.load(std::memory_order_acquire)) target->evaluateState(*this);
}

// Rebuilds the address table from the child slaves. Addresses are cut to 8 bits, so 259 becomes 3;
// one beyond the table gets no slot, and of two children with the same address the one visited
// last is kept. The table is built aside first, so a slave that keeps its address does not vanish
// for a moment.
void FiberLoop::updateSlaveContainer() {
  std::array<FiberSlave*, kSlots> filled{};
  forEachChildNode<FiberSlave>([&filled](FiberSlave* child) {
    const unsigned address = static_cast<unsigned>(child->address.value.get()) & 0xFF;
    if (address < kSlots) filled[address] = child;
  });
  for (unsigned i = 0; i < kSlots; ++i) slots_[i].store(filled[i], std::memory_order_release);
}

FiberSlave* FiberLoop::slave(unsigned address) const {
  return address < kSlots ? slots_[address].load(std::memory_order_acquire) : nullptr;
}

int FiberLoop::rxPending() const {
  if (!rx_attached_.load(std::memory_order_acquire)) return 0;
  const std::uint32_t size = ringSize();
  const std::uint32_t head = fiber_load_index(rx_head_index_) % size;
  const std::uint32_t tail = fiber_load_index(rx_tail_index_) % size;
  return static_cast<int>((head + size - tail) % size);
}

// Discards everything received so far by moving the tail up to the head.
void FiberLoop::flushRx() {
  if (!rx_attached_.load(std::memory_order_acquire)) return;
  // Counted before the tail moves: a receive that sees the new tail also
  // sees the flush and drops its message under construction.
  rx_flushes_.fetch_add(1, std::memory_order_acq_rel);
  fiber_store_index(rx_tail_index_, fiber_load_index(rx_head_index_));
}

// Sends one 1024-byte frame to the loopback address and checks what comes back. It relies on
// another thread calling receive meanwhile, because this one only waits.
void FiberLoop::testLoopback() {
  flushRx();
  auto received = std::make_shared<std::atomic<bool>>(false);
  const std::size_t n = 1024;
  const std::uint64_t id = addEventTask([this, received, n](LowLevelFiberMessage message) {
    if (message.address != kLoopbackAddress) return;
    received->store(true);
    Test& test = loopback_test;
    test.expectEquals(static_cast<unsigned>(message.address), 17u,
                      {"Unexpected address", "message.address == 17", __FILE__, __LINE__});
    test.expectEquals(message.reply, false, {"Unexpected reply bit", "message.reply == false", __FILE__, __LINE__});
    test.expectEquals(message.fast, true, {"Unexpected fast bit", "message.fast == true", __FILE__, __LINE__});
    test.expectEquals(message.data.size(), n + 2,
                      {"Unexpected data length", "message.data.size() == n + 2", __FILE__, __LINE__});
    // Leaves out the two checksum bytes; writing i + 2 on the left avoids an underflow for data
    // shorter than that. Only the first mismatch is reported.
    for (std::size_t i = 0; i + 2 < message.data.size(); ++i) {
      if (message.data[i] == static_cast<std::uint8_t>(i)) continue;
      test.expectEquals(static_cast<unsigned>(message.data[i]), static_cast<unsigned>(static_cast<std::uint8_t>(i)),
                        {"Unexpected data", "message.data.at(i) == (uint8_t)i", __FILE__, __LINE__});
      break;
    }
  });
  std::vector<std::uint8_t> payload(n);
  // The pattern repeats every 256 bytes: byte 300 holds 44.
  for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<std::uint8_t>(i);
  std::this_thread::sleep_for(std::chrono::microseconds(1));
  send(kLoopbackAddress, false, true, payload.data(), payload.size());
  xtime::wait_flag(*received, 2000, 100);
  // Also waits for a delivery still running, so the listener's checks are complete before the
  // timeout is judged.
  removeEventTask(id);
  loopback_test.expect([received] { return received->load(); },
                       Test::TestFailure{"Message timed out", "gotMessage", __FILE__, __LINE__});
}

// Drops stale input before the reply listener is added. The listener's id is not kept, so nothing
// here removes it again.
void FiberLoop::init3() {
  flushRx();
  addEventTask([this](LowLevelFiberMessage message) { dispatchReply(message); });
  updateSlaveContainer();
  Component::init3();
}

HTML& FiberLoop::renderContentHTML(HTML& element) const {
  forEachChildNode<FiberSlave>(
      [&element](FiberSlave* child) { child->renderDetails(element).setAttribute("open", "true"); });
  return element;
}

HTML& FiberLoop::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addChild("fieldset");
  fieldset.addChild("legend").setText(getLabel());
  HTML& column = fieldset.addColumn("gaps");
  forEachChildNode<FiberSlave>([&column](FiberSlave* child) { child->renderPreviewHTML(column); });
  return fieldset;
}

HTML& FiberLoop::renderFooterHTML(HTML& element) const { return element; }
