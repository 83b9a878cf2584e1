// Touch input from the HID service: reports of the simulated panel mapped to
// the screen, the events they queue, the node that receives them, and the
// raw values that stand for a point of the screen.

#include "devices/HID.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "sim/HidService.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::named;
using Event = HID::InputEvent;

class HIDTest : public test::ClockedTest {
 protected:
  sim::HidService& service = sim::HidService::instance();

  // A node started and attached to the panel.
  std::unique_ptr<HID> started(const char* name) {
    auto node = std::make_unique<HID>(named(name));
    node->init();
    return node;
  }
  // Delivers a report and waits until the service has handed it on.
  void touch(bool pressed, std::uint16_t rx, std::uint16_t ry) {
    service.touch(pressed, rx, ry);
    ASSERT_TRUE(test::wait_until([&] { return service.idle(); }, 5s));
  }
};

bool same(const Event& a, const Event& b) {
  return a.kind == b.kind && a.x == b.x && a.y == b.y && a.button == b.button && a.down == b.down;
}

TEST_F(HIDTest, ReportsMapToTheScreenAndQueuePointerEvents) {
  auto hid = started("hid");
  ASSERT_TRUE(hid->connected());
  ASSERT_TRUE(test::wait_until([&] { return service.idle(); }, 5s));
  struct Case {
    const char* what;
    bool pressed;
    std::uint16_t rx, ry;
    int x, y;
    std::vector<Event> queued;
  };
  const Case cases[] = {
      {"a move", false, 5000, 5000, 400, 240, {{0, 400, 240, 0, false}}},
      {"the same report again", false, 5000, 5000, 400, 240, {}},
      {"a press without movement", true, 5000, 5000, 400, 240, {{1, 400, 240, 0, true}}},
      {"a move with a release", false, 0, 10000, 800, 0, {{0, 800, 0, 0, false}, {1, 800, 0, 0, false}}},
      {"raw 10000 across", false, 10000, 0, 0, 480, {{0, 0, 480, 0, false}}},
      {"raw values past 10000", true, 12000, 11000, -160, -48,
       {{0, -160, -48, 0, false}, {1, -160, -48, 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    touch(c.pressed, c.rx, c.ry);
    EXPECT_EQ(hid->x.value.get(), c.x);
    EXPECT_EQ(hid->y.value.get(), c.y);
    EXPECT_EQ(hid->pressed.value.get(), c.pressed);
    const auto events = hid->takeEvents();
    ASSERT_EQ(events.size(), c.queued.size());
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_TRUE(same(events[i], c.queued[i])) << i;
  }
  EXPECT_EQ(hid->queuedEvents(), 0u);
}

TEST_F(HIDTest, ALabelGivenIsReplacedAndTheLastStartedNodeReceives) {
  HID labelled(named(nullptr, "hid").set("label", "Touch"));
  labelled.init();
  EXPECT_EQ(labelled.getLabel(), "HID");

  auto first = started("first");
  auto second = started("second");
  EXPECT_EQ(HID::served(), second.get());
  touch(true, 5000, 5000);
  EXPECT_EQ(first->queuedEvents(), 0u);
  EXPECT_EQ(second->queuedEvents(), 2u);
  second.reset();
  EXPECT_EQ(HID::served(), nullptr) << "a node gone serves no more reports";
  touch(false, 100, 100);
  EXPECT_EQ(first->queuedEvents(), 0u);
}

TEST_F(HIDTest, AFailedConnectIsLoggedAndNothingArrives) {
  service.connectFault().failNext(1, ECONNREFUSED);
  test::CapturedOutput output;
  auto hid = started("hid");
  EXPECT_FALSE(hid->connected());
  int errors = 0;
  for (const std::string& message : output.messages())
    if (message.rfind("Error: ", 0) == 0) {
      ++errors;
      EXPECT_NE(message.find(" hidd_connect()"), std::string::npos) << message;
    }
  EXPECT_EQ(errors, 1);
  touch(true, 5000, 5000);
  EXPECT_EQ(hid->queuedEvents(), 0u);
}

// What the window layer reports for a pointer: every point of the screen
// comes back as itself through the node's mapping; points off the panel
// stop at its edge.
TEST(HIDRawValues, EveryPointOfTheScreenMapsBackToItself) {
  for (int x = 0; x <= 800; ++x) ASSERT_EQ(HID::screenX(sim::HidService::rawX(x)), x) << x;
  for (int y = 0; y <= 480; ++y) ASSERT_EQ(HID::screenY(sim::HidService::rawY(y)), y) << y;
  EXPECT_EQ(HID::screenX(sim::HidService::rawX(-5)), 0);
  EXPECT_EQ(HID::screenY(sim::HidService::rawY(900)), 480);
}

}  // namespace
