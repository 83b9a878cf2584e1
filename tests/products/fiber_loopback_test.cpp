#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

#include "products/FiberLoop.h"
#include "products/FiberRings.h"
#include "sim/FiberRing.h"

namespace {

// The loop's rings served by the simulated PRU firmware, in manual time: the
// test's thread is the product's cycle (advance the machine, then receive).
struct FiberLoopback : test::FiberRings {
  std::shared_ptr<sim::FiberRingFirmware> firmware = std::make_shared<sim::FiberRingFirmware>(kBlock, kLoops, "");

  void SetUp() override {
    FiberRings::SetUp();
    attach();
    board->startFirmware(firmware, {&board.machine(), kPruss2, 0});
    root.init();
  }
  void TearDown() override {
    board->stopFirmware(firmware);
    FiberRings::TearDown();
  }
  sim::FiberRingPort& port() { return *firmware->port(0); }
  void cycle() {
    board->advance(1);
    loop.receive();
  }
  // The run's result is there: the sequence shows "complete" for a moment
  // after it stops running, before the test sets its result.
  bool finished() {
    const std::string state = loop.loopback_test.state.value.get();
    return state == "pass" || state == "fail";
  }
  // Runs the loopback test while cycling, bounded.
  std::string runLoopback() {
    loop.loopback_test.start();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      cycle();
      if (finished()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The test's state is set before its message, on the loop's thread.
    if (finished()) test::wait_until([this] { return !loop.loopback_test.message.value.get().empty(); });
    return loop.loopback_test.state.value.get();
  }
};

TEST_F(FiberLoopback, PassesOnALoopbackLine) {
  port().setLoopback();
  EXPECT_EQ(runLoopback(), "pass");
  EXPECT_EQ(loop.loopback_test.message.value.get(), "Test passed.");
}

TEST_F(FiberLoopback, ChangedByteFailsWithTheValues) {
  port().setLoopback();
  port().changeNextFrame(7, 9);
  EXPECT_EQ(runLoopback(), "fail");
  EXPECT_EQ(loop.loopback_test.message.value.get(), "Unexpected data 9 != 7");
  EXPECT_EQ(loop.loopback_test.code_statement.value.get(), "message.data.at(i) == (uint8_t)i");
}

TEST_F(FiberLoopback, NoLineTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runLoopback(), "fail");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(loop.loopback_test.message.value.get(), "Message timed out");
  EXPECT_EQ(loop.loopback_test.code_statement.value.get(), "gotMessage");
}

TEST_F(FiberLoopback, ReplyHeldBeyondTheTimeOutFails) {
  port().setLoopback();
  port().holdFrames(3000);
  // A cycle lasts at least 1 ms of wall-clock time, so the frame is still
  // held when the test gives up after 2 s.
  runLoopback();
  EXPECT_EQ(loop.loopback_test.state.value.get(), "fail");
  EXPECT_EQ(loop.loopback_test.message.value.get(), "Message timed out");
}

// Under ThreadSanitizer: the test's thread sends and adds and removes its
// listener while the cycle thread receives and a third thread sends. Each
// loopback run flushes the receive ring from the test's thread, which may
// discard frames of the third thread that were not read yet, but must never
// make the cycle thread read a discarded entry, join two frames into one or
// deliver a frame twice. The frames sent after the last run all arrive.
TEST_F(FiberLoopback, ConcurrentSendersAndListeners) {
  port().setLoopback();
  port().setByteRate(0);
  std::atomic<bool> stop{false};
  // Written by the cycle thread only, read once it has ended or through `arrived`.
  std::vector<int> sequence;
  int corrupted = 0;
  std::atomic<int> arrived{0};
  loop.addEventTask([&](LowLevelFiberMessage message) {
    if (message.address != 3) return;
    if (!message.isValid() || message.data.size() != 6) {
      ++corrupted;
      return;
    }
    sequence.push_back(message.data[0] | (message.data[1] << 8));
    ++arrived;
  });
  auto send_numbered = [this](int number) {
    const std::uint8_t payload[] = {static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8),
                                    0xA5, 0x5A};
    return loop.send(3, false, false, payload, sizeof payload);
  };
  std::thread cycle_thread([&] {
    while (!stop) {
      cycle();
      std::this_thread::yield();
    }
  });
  std::thread sender([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      send_numbered(i);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string last;
  for (int run = 0; run < 3; ++run) {
    loop.loopback_test.start();
    test::wait_until([&] { return finished(); }, std::chrono::milliseconds(20000));
    last = loop.loopback_test.state.value.get();
    if (last != "pass") break;
  }
  sender.join();
  const int before = arrived.load();
  for (int i = 300; i < 400; ++i) ASSERT_TRUE(send_numbered(i));
  test::wait_until([&] { return arrived.load() >= before + 100; }, std::chrono::milliseconds(10000));
  stop = true;
  cycle_thread.join();

  EXPECT_EQ(last, "pass") << loop.loopback_test.message.value.get();
  EXPECT_EQ(corrupted, 0);
  const auto not_after = std::adjacent_find(sequence.begin(), sequence.end(), std::greater_equal<int>());
  EXPECT_EQ(not_after, sequence.end()) << "a frame out of order or twice: " << *not_after;
  const auto tail_start = std::find(sequence.begin(), sequence.end(), 300);
  ASSERT_NE(tail_start, sequence.end());
  std::vector<int> expected_tail(100);
  std::iota(expected_tail.begin(), expected_tail.end(), 300);
  EXPECT_EQ(std::vector<int>(tail_start, sequence.end()), expected_tail);
  EXPECT_EQ(loop.rx_overrun_count.value.get(), 0u);
}

}  // namespace
