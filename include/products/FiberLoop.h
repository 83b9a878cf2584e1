#pragma once
// One fiber-optic loop: its two byte rings in PRU shared memory, the framing
// of outgoing messages into transmit entries and of received entries into
// messages, eight line counters, the listeners that see every received
// message, the routing of replies to the FiberSlave children by address, and
// a loopback test. Products create loops as members, attach their rings once
// the PRU shared RAM is mapped, and drive them: receive, then evaluateSlaves,
// once per cycle.
//
// Ring block of a product with N loops at offset B of the shared RAM, loop i:
//   B + 0                   ring size in entries (65535), 32-bit
//   B + 4 / 8 + 16 i        physical addresses of the transmit data / control buffers
//   B + 12 / 16 + 16 i      transmit head (controller) / tail (PRU), 16-bit
//   B + 4 / 8 + 16 (N + i)  physical addresses of the receive data / flag buffers
//   B + 12 / 16 + 16 (N + i) receive head (PRU) / tail (controller), 16-bit
// The indices are read and written with one 16-bit atomic access each. The
// receive tail is also moved by a flush from the loopback test's thread: the
// cycle thread advances it only from the value it read (compare and
// exchange), so a flush is never undone and no discarded entry is read.
//
// Threads: receive and evaluateSlaves run on the product's cycle thread, and
// listeners run there; send (and transmit) may be called from any thread and
// are serialised by the transmit mutex. Listeners are added and removed from
// any thread: delivery works on a snapshot of the list, and a removal from
// another thread returns only once no delivery can still call the removed
// listener (a removal from within a listener does not wait).

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/IO.h"
#include "products/LowLevelFiberMessage.h"
#include "test/Test.h"

class FiberSlave;

class FiberLoop : public Component {
 public:
  using Listener = std::function<void(LowLevelFiberMessage)>;
  static constexpr std::uint8_t kFrameControl = 43;
  static constexpr std::uint8_t kDataControl = 59;
  static constexpr std::uint8_t kFrameFlag = 0x04;
  static constexpr std::uint8_t kErrorFlags = 0x3B;
  static constexpr std::uint8_t kLoopbackAddress = 17;
  static constexpr std::uint32_t kRingSize = 65535;
  static constexpr unsigned kSlots = 16;

  explicit FiberLoop(const VTree& tree);
  ~FiberLoop() override;

  // Sets up the ring block at `block` (the host address of the block in the
  // product's shared RAM) for all of the product's `loops`, loop i at index
  // i: four contiguous buffers per loop with their physical addresses, the
  // four indices at 0, and last the ring size, which is what tells the PRU
  // that the rings exist. Unless every buffer of the block was allocated,
  // no address word is written, the ring size stays 0 (no ring for the
  // firmware), no loop keeps a buffer and the one failure is logged; the
  // product runs without its loops. False then.
  static bool attachRings(std::uint8_t* block, std::span<FiberLoop* const> loops);
  bool attached() const;

  // Drains the entries present when called, delivering each closed message.
  void receive();
  // Frames one message into the transmit ring and publishes it. False (and
  // nothing written) while the rings are unattached or when the ring has no
  // room for the whole frame.
  bool send(std::uint8_t address, bool reply, bool fast, const std::uint8_t* payload, std::size_t length);
  // Waits 1 us, then sends the message.
  bool transmit(const LowLevelFiberMessage& message);
  // Returns the listener's identifier.
  std::uint64_t addEventTask(Listener listener);
  // False when no listener has that identifier.
  bool removeEventTask(std::uint64_t id);
  void evaluateSlaves();
  void updateSlaveContainer();
  // The slave in the slot of an address, null when none.
  FiberSlave* slave(unsigned address) const;
  int rxPending() const;
  void flushRx();
  void testLoopback();

  void init3() override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderFooterHTML(HTML& element) const override;

  IO<int> pru_index;
  CounterIO rx_noise_count;
  CounterIO rx_break_count;
  CounterIO rx_frame_error_count;
  CounterIO rx_overrun_count;
  CounterIO rx_timeout_count;
  CounterIO tx_head_count;
  CounterIO tx_tail_count;
  CounterIO tx_fifo_count;
  Test loopback_test;

 private:
  struct ListenerEntry {
    std::uint64_t id;
    std::shared_ptr<Listener> callback;
    std::shared_ptr<std::atomic<bool>> active;
  };
  using ListenerList = std::vector<ListenerEntry>;

  // One allocated ring buffer: its host and physical addresses.
  struct RingBuffer {
    std::uint8_t* host = nullptr;
    std::uint64_t physical = 0;
  };
  // Points loop `index` of `loops` at its allocated buffers (transmit data,
  // transmit control, receive data, receive flags) and zeroed indices.
  void installRings(std::uint8_t* block, unsigned index, unsigned loops, const std::array<RingBuffer, 4>& buffers);
  void decode(std::uint8_t flags, std::uint8_t byte);
  void deliver(const LowLevelFiberMessage& message);
  void dispatchReply(const LowLevelFiberMessage& message);
  void resetMessage();
  // Writes one entry at the own transmit head and advances it.
  void putTx(std::uint8_t byte, std::uint8_t control);
  void publishTx();
  std::uint32_t ringSize() const { return ring_size_.load(std::memory_order_acquire); }

  // Rings: set once by installRings, before the product's cycle starts.
  std::uint8_t* tx_data_ = nullptr;
  std::uint8_t* tx_control_ = nullptr;
  std::uint8_t* rx_data_ = nullptr;
  std::uint8_t* rx_flags_ = nullptr;
  std::uint16_t* tx_head_index_ = nullptr;
  std::uint16_t* tx_tail_index_ = nullptr;
  std::uint16_t* rx_head_index_ = nullptr;
  std::uint16_t* rx_tail_index_ = nullptr;
  std::atomic<bool> tx_attached_{false};
  std::atomic<bool> rx_attached_{false};
  std::atomic<std::uint32_t> ring_size_{0};

  std::mutex tx_mutex_;
  std::uint16_t tx_head_ = 0;          // under tx_mutex_
  std::uint64_t tx_refused_ = 0;       // frames dropped since the ring first refused one, under tx_mutex_

  LowLevelFiberMessage message_;  // cycle thread only
  bool open_ = false;
  // Flushes so far (any thread) and the number the cycle thread has seen.
  std::atomic<std::uint64_t> rx_flushes_{0};
  std::uint64_t rx_flushes_seen_ = 0;

  std::mutex listeners_mutex_;
  std::condition_variable delivery_ended_;
  std::shared_ptr<const ListenerList> listeners_ = std::make_shared<const ListenerList>();
  bool delivering_ = false;  // under listeners_mutex_
  std::uint64_t deliveries_ = 0;
  std::thread::id delivery_thread_;
  std::atomic<std::uint64_t> listener_counter_{0};

  std::array<std::atomic<FiberSlave*>, kSlots> slots_{};
};
