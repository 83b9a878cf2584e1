// The display's drain of the touch input: the HID service's thread queues
// reports while the display's thread takes the queue into the renderer's
// pointer input. Nothing may be lost or reordered between the two.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devices/HID.h"
#include "graphics/NKComponent.h"
#include "sim/HidService.h"
#include "support/ClockedTest.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Event = HID::InputEvent;

struct HIDDrain : test::ClockedTest {};

std::uint16_t kRawX(int i) { return static_cast<std::uint16_t>(100 + 25 * (i % 390)); }
std::uint16_t kRawY(int i) { return static_cast<std::uint16_t>(9900 - 25 * (i % 390)); }

TEST_F(HIDDrain, ReportsQueuedWhileTheDisplayDrainsArriveAllAndInOrder) {
  sim::HidService& service = sim::HidService::instance();
  HID hid(test::named("hid"));
  hid.init();
  ASSERT_TRUE(hid.connected());
  ASSERT_TRUE(test::wait_until([&] { return service.idle(); }, 5s));
  NKComponent nk(test::named("nk"));

  // Every report moves by two pixels or more and flips the touch state, so
  // each one queues a motion and then a button event.
  constexpr int kReports = 4000;
  std::vector<Event> expected;
  for (int i = 0; i < kReports; ++i) {
    const std::uint16_t rx = kRawX(i), ry = kRawY(i);
    const int x = HID::screenX(rx), y = HID::screenY(ry);
    expected.push_back({0, x, y, 0, false});
    expected.push_back({1, x, y, 0, i % 2 == 0});
  }

  std::atomic<bool> injected{false};
  std::vector<Event> drained;
  std::thread display([&] {
    while (true) {
      const bool last_round = injected.load() && service.idle();
      std::deque<Event> taken = hid.takeEvents();
      drained.insert(drained.end(), taken.begin(), taken.end());
      nk.processInput(taken);
      if (last_round) break;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kReports; ++i)
    service.touch(i % 2 == 0, kRawX(i), kRawY(i));
  injected = true;
  display.join();

  ASSERT_EQ(drained.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Event& a = drained[i];
    const Event& b = expected[i];
    ASSERT_TRUE(a.kind == b.kind && a.x == b.x && a.y == b.y && a.down == b.down) << "event " << i;
  }
  const nk_mouse& mouse = nk.context().input.mouse;
  EXPECT_EQ(mouse.pos.x, expected.back().x);
  EXPECT_EQ(mouse.pos.y, expected.back().y);
  EXPECT_EQ(hid.queuedEvents(), 0u);
}

}  // namespace
