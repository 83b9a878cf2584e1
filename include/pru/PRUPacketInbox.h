#pragma once
// The program's end of a ring of fixed-size packets that PRU firmware writes
// into memory the program can read (on-chip RAM, or a physically contiguous
// buffer in main memory). A control block in PRU shared RAM tells the
// firmware where the buffer is, how large it is and whether it may write;
// the firmware advances the head as it writes packets, the program hands
// every packet from its tail up to the head to a callback and publishes the
// new tail.
//
// Ring rules (the firmware keeps the same): packets of `packet_size` words
// lie back to back from word 0; after a packet at word t the next is at
// t + packet_size unless fewer than packet_size words would remain after
// it, then at 0 (a packet never wraps). Empty when head equals tail.
//
// A poll never loops for ever and never reads outside the buffer: it hands
// packets over only while the buffer holds a packet and both head and tail
// lie on the grid inside it; otherwise it logs one "Error: " line per change
// of that condition and hands nothing over.
//
// Threads: the poll runs on the owner's routine thread (priority 80);
// setReady, clearReady, discardPending and reset come from the owner's
// threads and root events. The control block's words are accessed
// atomically (head read once per poll with acquire, the tail published with
// release after the last packet was handed over, ready read again after
// every packet); the discard request is an atomic flag.

#include <atomic>
#include <cstdint>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "pru/PackedIO.h"
#include "std/InPlaceFunction.h"

// The 24-byte control block shared with the firmware.
struct PRUPacketBufferControl {
  std::uint32_t address;  // physical address of the buffer
  std::uint32_t size;     // buffer size in 32-bit words
  std::uint8_t ready;     // 1: the firmware may write
  std::uint8_t reserved1[3];
  std::uint16_t head;  // written by the firmware
  std::uint16_t reserved2;
  std::uint16_t tail;  // written by the program
  std::uint16_t reserved3;
  std::uint16_t overrun;  // written by the firmware
  std::uint16_t reserved4;
};
static_assert(sizeof(PRUPacketBufferControl) == 24);

// A packet is handed over as a pointer to its first word (PackedIO).

class PRUPacketInbox : public Component {
 public:
  static constexpr Events EVENT_POLLED = Events(20);
  // Per-packet callback, held in place: a poll allocates nothing.
  using Callback = InPlaceFunction<void(PackedIO const volatile*)>;

  explicit PRUPacketInbox(const VTree& tree);
  ~PRUPacketInbox() override;

  // The buffer in on-chip RAM at address_base + 4 x address_offset.
  void allocateSRAMMemory(PRUPacketBufferControl* control);
  // The buffer in contiguous main memory.
  void allocateDDRMemory(PRUPacketBufferControl* control);
  void setReady();
  void clearReady();
  void discardPending();
  void reset();
  void updateStatus();
  // One poll.
  void readPackets(const Callback& callback);
  // A routine of the period (ms) and priority 80 that polls with a copy of the callback.
  void startBufferedDataLoop(Callback callback, std::uint16_t period_ms);

  // The packets the firmware has written that no finished poll has handed
  // over (0 without a usable ring). A poll in progress has handed some over
  // already, so the count may be high, never low.
  std::uint32_t pendingPackets() const;
  // On a sample clock that stamps each packet handed over with its reading
  // and then advances by `period_ns`: the earliest stamp of a value averaged
  // from `samples_per_value` packets that all began converting from now on;
  // 0 while the clock reads 0 (not started). One packet more than those
  // waiting: the conversion (or integration) in progress began before now.
  // The ring is read before the clock, so a poll running meanwhile can make
  // the answer late, never early.
  template <typename Clock>
  std::uint64_t nextSampleTime(const std::atomic<Clock>& clock, std::uint64_t period_ns,
                               std::uint32_t samples_per_value) const {
    const std::uint64_t pending = pendingPackets();
    const auto reading = static_cast<std::uint64_t>(clock.load(std::memory_order_acquire));
    if (reading == 0) return 0;
    const std::uint64_t packets = pending + (samples_per_value > 1 ? samples_per_value : 1);
    return reading + packets * period_ns;
  }

  bool hasBuffer() const { return buffer_.load(std::memory_order_acquire) != nullptr; }
  PRUPacketBufferControl* control() const { return control_.load(std::memory_order_acquire); }
  std::uint64_t physicalAddress() const { return physical_.load(std::memory_order_acquire); }

  IO<unsigned int> address_base;
  IO<unsigned int> address_offset;
  IO<unsigned int> buffer_size;
  DigitalIO control_ready;
  IO<unsigned short> packet_size;
  IO<unsigned int> head_offset;
  IO<unsigned int> tail_offset;
  AnalogIO poll_frequency;
  AnalogIO poll_duration;
  IO<unsigned short> packets_received;
  IO<unsigned short> overrun;

 private:
  void onInitialized();
  void setBufferGeometry(PRUPacketBufferControl* control);
  // Whether head and tail lie on the grid of a buffer that holds a packet;
  // logs one error line whenever the answer changes to no.
  bool ringUsable(std::uint32_t head, std::uint32_t tail, std::uint32_t words, std::uint32_t size);

  std::atomic<PRUPacketBufferControl*> control_{nullptr};
  std::atomic<volatile std::uint32_t*> buffer_{nullptr};
  std::atomic<std::uint16_t> words_{0x4000};
  std::atomic<std::uint64_t> physical_{0};
  std::atomic<bool> discard_{false};
  std::atomic<std::int64_t> previous_poll_ns_;
  bool ring_error_ = false;  // the polling thread's own
  Disconnector on_install_started_, on_install_ended_;
};
