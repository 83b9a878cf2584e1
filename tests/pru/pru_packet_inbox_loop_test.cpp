// The inbox's polling loop under the real root and its service worker, fed by
// a firmware model on the simulated board's real-time clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/Root.h"
#include "formats/FormatXML.h"
#include "pru/PRUPacketInbox.h"
#include "sim/PruContract.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kLoopControlBlock = 0x4A310000 + 204;

// Numbered 9-word packets, ten per millisecond of sim time, while `sending`.
class NumberedPackets : public sim::FirmwareModel {
 public:
  explicit NumberedPackets(sim::PhysicalMemory& memory)
      : writer_(memory, memory.host(kLoopControlBlock, 24), 9) {}
  void tick(std::uint64_t dt_ns) override {
    if (!sending) return;
    // A stalled simulator thread hands over a long step at once; a PRU never
    // stalls, so the time it could not use is dropped, not sent as a burst
    // that overruns the ring before the reader had its turn.
    owed_ns_ = std::min<std::uint64_t>(owed_ns_ + dt_ns, 2000000);
    for (; owed_ns_ >= 100000 && limit > next; owed_ns_ -= 100000) {
      std::uint32_t packet[9];
      std::fill(std::begin(packet), std::end(packet), next.load());
      if (writer_.write(packet) == sim::InboxWriter::Result::written) ++next;
      else ++refused;
    }
  }
  std::atomic<bool> sending{false};
  std::atomic<std::uint32_t> next{0};
  std::atomic<std::uint32_t> limit{0};
  std::atomic<std::uint32_t> refused{0};
  std::uint16_t overrun() const { return writer_.overrun(); }

 private:
  sim::InboxWriter writer_;
  std::uint64_t owed_ns_ = 0;
};

TEST(InboxLoop, EveryPacketOnceAndInOrderAtOneKilohertz) {
  test::DeviceRoot device;
  test::SimulatedBoard board;
  FormatXML format("<root/>");
  std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  ASSERT_NE(root, nullptr);
  // Built before the start: the root's threads read its child map once it runs.
  auto inbox = std::make_unique<PRUPacketInbox>(
      VTree(root.get()).set("name", "packet_inbox").set("packet_size/value", "9").set("buffer_size/value", "1800"));
  root->init();
  auto* control = reinterpret_cast<PRUPacketBufferControl*>(board->memory().host(kLoopControlBlock, 24));
  inbox->allocateSRAMMemory(control);
  inbox->setReady();

  // The callback runs on the routine's thread; the test reads after it stopped.
  struct Seen {
    std::atomic<std::uint32_t> count{0};
    std::atomic<std::uint32_t> last{0};
    std::atomic<std::uint32_t> out_of_order{0};
    std::atomic<bool> stall{false};
  };
  auto seen = std::make_shared<Seen>();
  std::atomic<int> polls{0};
  inbox->get(PRUPacketInbox::EVENT_POLLED).connect([&polls] { ++polls; });
  Seen* s = seen.get();
  inbox->startBufferedDataLoop(
      [s](PackedIO const volatile* packet) {
        std::uint32_t number = packet[0];
        if (s->count.load() > 0 && number != s->last.load() + 1) ++s->out_of_order;
        s->last = number;
        ++s->count;
        if (s->stall.exchange(false)) std::this_thread::sleep_for(400ms);
      },
      1);

  auto firmware = std::make_shared<NumberedPackets>(board->memory());
  board->startFirmware(firmware, {});
  board->startRealTime();
  // A routine of priority 80 first runs 3 s after it was registered.
  ASSERT_TRUE(test::wait_until([&] { return polls.load() > 0; }, 30s));

  firmware->limit = 20000;  // two seconds at ten packets a millisecond
  firmware->sending = true;
  EXPECT_TRUE(test::wait_until([&] { return s->count.load() == 20000; }, 60s)) << s->count.load();
  EXPECT_EQ(s->out_of_order.load(), 0u);
  // Whether the loop kept up without a single full ring depends on the
  // machine's load (a speed goal, measured by the benchmarks); a refused
  // packet is sent again, so none may be lost or repeated either way.
  const std::uint16_t overruns_before_stall = firmware->overrun();
  EXPECT_GT(inbox->poll_frequency.value.get(), 100.0);
  EXPECT_LT(inbox->poll_frequency.value.get(), 10000.0);

  // The loop held up for a while: the firmware counts overruns, and what
  // reaches the callback is never a packet twice.
  s->stall = true;
  firmware->limit = 30000;
  EXPECT_TRUE(test::wait_until([&] { return firmware->next.load() == 30000; }, 60s));
  EXPECT_TRUE(test::wait_until([&] { return s->last.load() == 29999; }, 60s));
  EXPECT_GT(firmware->overrun(), overruns_before_stall);
  EXPECT_EQ(s->out_of_order.load(), 0u);
  EXPECT_EQ(s->count.load(), 30000u);

  board->stopRealTime();
  board->stopFirmware(firmware);
  root->stop();
}

}  // namespace
