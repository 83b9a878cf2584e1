/*
 * Takes fixed-size packets from the PRU firmware through a ring in shared memory. The firmware
 * moves the head and this class the tail, both counted in 32-bit words, and equal offsets mean an
 * empty ring. One of the allocate methods publishes the buffer in the control block, setReady then
 * opens the flow, and the routine of startBufferedDataLoop hands packets to a callback. The
 * program's own tail is the tail_offset field, copied to the control block after a pass. An
 * installation clears the ready flag, and at its end the waiting packets are dropped before it is
 * set again.
 */
#include "pru/PRUPacketInbox.h"

#include <ctime>

#include "core/member.h"
#include "std/logging.h"
#include "std/mio.h"
#include "std/xtime.h"

namespace {

constexpr Events kInstallStarted = static_cast<Events>(51);
constexpr Events kInstallEnded = static_cast<Events>(52);

VTree inbox_io(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

// The monotonic clock doesn't jump when the time of day is set, which would spoil the poll
// interval.
std::int64_t inbox_monotonic_ns() {
  timespec now;
  xtime::monotonic(now);
  return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The firmware works on these words at the same time, so each access has to be a real, whole load
// or store in a set order.
template <typename T>
std::atomic_ref<T> control_word(T& field) {
  return std::atomic_ref<T>(field);
}

}  // namespace

PRUPacketInbox::PRUPacketInbox(const VTree& tree)
    : Component(tree),
      address_base(inbox_io(this, "address_base", "Address Base", "The memory base address").set("value", 0x40300000u)),
      address_offset(inbox_io(this, "address_offset", "Offset Address", "Number of words(4bytes) from base address")
                         .set("units", "words")
                         .set("value", 0)),
      buffer_size(inbox_io(this, "buffer_size", "Buffer Size").set("units", "words").set("value", 0x4000)),
      control_ready(
          inbox_io(this, "control_ready", "Control Ready", "Is the control block and buffer set to the ready state.")),
      packet_size(inbox_io(this, "packet_size", "Packet Size", "The size of packets in the buffer in 32-bit words.")
                      .set("value", 0)),
      head_offset(inbox_io(this, "head_offset", "Head Offset",
                           "The head offset in bytes for the PRU buffer. Controlled by the PRU.")),
      tail_offset(inbox_io(this, "tail_offset", "Tail Offset",
                           "The tail offset in bytes for the PRU buffer. Controlled by the ARM.")
                      .set("value", 0)),
      poll_frequency(inbox_io(this, "poll_frequency", "Poll Frequency", "The rate that samples of data polled from the PRU.")
                         .set("units", "Hz")
                         .set("value", 0)),
      poll_duration(inbox_io(this, "poll_duration", "Poll Duration", "The time spent polling samples of PRU data.")
                        .set("units", "ms")
                        .set("value", 0)),
      packets_received(
          inbox_io(this, "packets_received", "Packets Received", "Number of packets received from the PRU.")
              .set("value", 0)),
      overrun(inbox_io(this, "overrun", "Overrun",
                       "Number of times head_offset reach tail_offset, implemented in pru")
                  .set("value", 0)),
      previous_poll_ns_(inbox_monotonic_ns()) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

// These handlers are connected to the root, not to this node, and hold this, so they must be gone
// before the inbox is.
PRUPacketInbox::~PRUPacketInbox() {
  on_install_started_();
  on_install_ended_();
}

void PRUPacketInbox::onInitialized() {
  Vertex* root = getRoot();
  if (root && root != this) {
    on_install_started_ = root->get(kInstallStarted).connect([this] { clearReady(); });
    on_install_ended_ = root->get(kInstallEnded).connect([this] {
      // Before setReady, so what piled up during the installation is not handed out as new.
      discardPending();
      setReady();
    });
  }
  addRoutine(1000, [this] { updateStatus(); }, 5);
}

void PRUPacketInbox::setBufferGeometry(PRUPacketBufferControl* control) {
  // A 16-bit count of words: 0x10000 words is taken as 0.
  words_ = static_cast<std::uint16_t>(buffer_size.value.get());
  // Stored after words_, with release: a thread that acquires this pointer also sees the matching
  // word count.
  control_.store(control, std::memory_order_release);
}

// Places the ring at a fixed physical address: an offset of 0x100 words gives 0x40300000 + 0x400 =
// 0x40300400, and the default 0x4000 words take 65536 bytes. The lambda captures by value, so it
// doesn't depend on this function's locals.
void PRUPacketInbox::allocateSRAMMemory(PRUPacketBufferControl* control) {
  setBufferGeometry(control);
  std::uint32_t words = words_.load();
  std::uint64_t physical = std::uint64_t(address_base.value.get()) + 4ull * address_offset.value.get();
  mio::with_mapping(words * 4, physical, [this, control, words, physical](mio::Address& address) {
    buffer_.store(reinterpret_cast<volatile std::uint32_t*>(address), std::memory_order_release);
    physical_ = physical;
    control_word(control->size).store(words, std::memory_order_release);
    control_word(control->head).store(0, std::memory_order_release);
    // The address last: the firmware takes a non-zero address as the sign of a buffer.
    control_word(control->address).store(static_cast<std::uint32_t>(physical), std::memory_order_release);
  });
}

// Takes the ring from newly allocated contiguous memory and ignores address_base and
// address_offset. If the allocation fails, neither size nor address is published.
void PRUPacketInbox::allocateDDRMemory(PRUPacketBufferControl* control) {
  setBufferGeometry(control);
  std::uint32_t words = words_.load();
  std::uint64_t physical = 0;
  void* buffer = mio::alloc_contiguous(std::size_t(words) * 4, physical);
  if (!buffer) return;  // logged: "mmap failed" or "mem_offset failed"
  buffer_.store(static_cast<volatile std::uint32_t*>(buffer), std::memory_order_release);
  physical_ = physical;
  control_word(control->size).store(words, std::memory_order_release);
  control_word(control->address).store(static_cast<std::uint32_t>(physical), std::memory_order_release);
}

// Does nothing until an allocation has published both address and size. A buffer_size of 0x10000,
// taken as 0 words, therefore never becomes ready.
void PRUPacketInbox::setReady() {
  PRUPacketBufferControl* c = control();
  if (!c) return;
  if (control_word(c->address).load(std::memory_order_acquire) == 0 ||
      control_word(c->size).load(std::memory_order_acquire) == 0)
    return;
  control_word(c->ready).store(1, std::memory_order_release);
}

void PRUPacketInbox::clearReady() {
  if (PRUPacketBufferControl* c = control()) control_word(c->ready).store(0, std::memory_order_release);
}

// Only leaves a request: the next readPackets moves the tail, so a pass already under way is not
// disturbed.
void PRUPacketInbox::discardPending() { discard_.store(true, std::memory_order_release); }

// Sets head and tail to 0 together, which empties the ring. The head belongs to the firmware, so
// the cores should be stopped, as they are when PRUICSS::program gets here through clearSharedRAM.
void PRUPacketInbox::reset() {
  PRUPacketBufferControl* c = control();
  if (!c) return;
  control_word(c->head).store(0, std::memory_order_release);
  control_word(c->tail).store(0, std::memory_order_release);
  control_word(c->overrun).store(0, std::memory_order_release);
  tail_offset.value.set(0);
  updateStatus();
}

void PRUPacketInbox::updateStatus() {
  PRUPacketBufferControl* c = control();
  if (!c) return;
  control_ready.value.set(control_word(c->ready).load(std::memory_order_acquire) != 0);
  head_offset.value.set(control_word(c->head).load(std::memory_order_acquire));
  overrun.value.set(control_word(c->overrun).load(std::memory_order_acquire));
}

// An offset is usable if it is a multiple of the packet size and a whole packet fits behind it.
// With 16384 words and size 10, 16370 is the last good offset, since 16380 + 10 passes the end.
// The size must not be 0, which readPackets rules out first.
bool PRUPacketInbox::ringUsable(std::uint32_t head, std::uint32_t tail, std::uint32_t words, std::uint32_t size) {
  auto on_grid = [words, size](std::uint32_t offset) { return offset % size == 0 && offset + size <= words; };
  bool usable = words >= size && on_grid(head) && on_grid(tail);
  // Logged once when the ring turns bad, not on each poll; a good check arms the message again.
  if (!usable && !ring_error_) {
    LOG("Error: ", getPath(), " packet ring unusable: head ", head, ", tail ", tail, ", buffer ", words,
        " words, packet size ", size);
  }
  ring_error_ = !usable;
  return usable;
}

// Hands over the packets between tail and head and then publishes the new tail. It returns early
// without a buffer, a packet size or the ready flag, or when the offsets make no sense.
void PRUPacketInbox::readPackets(const Callback& callback) {
  volatile std::uint32_t* buffer = buffer_.load(std::memory_order_acquire);
  PRUPacketBufferControl* c = control();
  if (!buffer || !c) return;
  // Read once: packets added later wait for the next pass. The acquire keeps the packet reads
  // below from moving ahead of it.
  const std::uint32_t head = control_word(c->head).load(std::memory_order_acquire);
  // Tested before the ready flag and the packet size, so a discard takes effect even while the
  // flow is closed. Setting the tail to the head empties the ring.
  if (discard_.exchange(false, std::memory_order_acq_rel)) {
    tail_offset.value.set(head);
    return;
  }
  const std::uint32_t size = packet_size.value.get();
  if (size == 0 || control_word(c->ready).load(std::memory_order_acquire) == 0) return;
  const std::uint32_t words = words_.load(std::memory_order_relaxed);
  std::uint32_t tail = tail_offset.value.get();
  if (!ringUsable(head, tail, words, size)) return;

  const std::uint64_t start = xtime::cycles();
  const std::int64_t now = inbox_monotonic_ns();
  // Polls that find the ring empty count too: 5 ms since the last one gives 200 Hz.
  const std::int64_t previous = previous_poll_ns_.exchange(inbox_monotonic_ns());
  poll_frequency.value.setAlways(1.0 / (double(now - previous) * 1e-9));

  std::uint16_t n = 0;
  // At most one pass over the ring, whatever the firmware does meanwhile.
  for (std::uint32_t left = words / size; tail != head && left > 0; --left) {
    // The callback gets a pointer into the ring, not a copy. It must take what it needs before the
    // pass ends, when the published tail gives the slots back to the firmware.
    callback(buffer + tail);
    tail += size;
    // Packets are never split: with 16384 words and size 10, the tail goes from 16370 to 16380,
    // where no packet fits, and so back to 0.
    if (tail + size > words) tail = 0;
    ++n;
    // Testing the flag after each packet lets clearReady end a pass midway; the tail then stands
    // behind the last packet handed over.
    if (tail == head || control_word(c->ready).load(std::memory_order_acquire) != 1) break;
  }
  control_word(c->tail).store(static_cast<std::uint16_t>(tail), std::memory_order_release);
  tail_offset.value.set(tail);
  // The count of this pass, not a running total; an empty ring gives 0.
  packets_received.value.set(n);
  poll_duration.value.setAlways(double(xtime::elapsed_ns(start)) * 1e-6);
  emit(EVENT_POLLED);
}

// Counts the slots from tail to head without moving either. It also returns 0 when there is no
// buffer or the offsets are unusable, so 0 alone doesn't prove an empty ring.
std::uint32_t PRUPacketInbox::pendingPackets() const {
  PRUPacketBufferControl* c = control();
  if (!c || !buffer_.load(std::memory_order_acquire)) return 0;
  const std::uint32_t size = packet_size.value.get();
  const std::uint32_t words = words_.load(std::memory_order_relaxed);
  // The program's own tail: a discard moves it before the firmware's word.
  const std::uint32_t tail = tail_offset.value.get();
  const std::uint32_t head = control_word(c->head).load(std::memory_order_acquire);
  auto on_grid = [words, size](std::uint32_t offset) { return offset % size == 0 && offset + size <= words; };
  if (size == 0 || words < size || !on_grid(head) || !on_grid(tail)) return 0;
  // Packets never wrap: the ring holds words / size slots.
  const std::uint32_t slots = words / size;
  // Adding slots first keeps the unsigned difference from going below zero: with 1638 slots, tail
  // slot 1630 and head slot 2, (2 + 1638 - 1630) % 1638 gives 10.
  return (head / size + slots - tail / size) % slots;
}

// Call it once per inbox: each call adds a further routine, and all would move the same tail.
void PRUPacketInbox::startBufferedDataLoop(Callback callback, std::uint16_t period_ms) {
  addRoutine(period_ms, [this, callback] { readPackets(callback); }, 80);
}
