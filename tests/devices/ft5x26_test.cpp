// The touch-panel controller read through the panel model on the simulated
// bus: the record a poll stores, the events it fires, and what a bus fault
// leaves behind.

#include "devices/FT5X26.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "core/NodeFactory.h"
#include "devices/SimulatedI2C.h"
#include "sim/FT5X26Chip.h"

namespace {

using Reading = sim::FT5X26Chip::Reading;

// Counts the events of each poll by their number. An event that didn't fire has no entry in the
// map, so comparing whole maps also proves that nothing else fired.
struct TouchPanel : test::SimulatedI2C {
  // The chip asks for the simulated time through this function, so a script moves on only when the
  // test advances the board.
  std::shared_ptr<sim::FT5X26Chip> chip =
      std::make_shared<sim::FT5X26Chip>([this] { return board->nowNs(); });
  std::unique_ptr<FT5X26> touch;
  std::map<int, int> fired;

  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(0x38, chip);
    touch = std::make_unique<FT5X26>(test::named(&bus, "touch").set("address/value", "56"));
    // The id is captured by value, because the loop variable is gone by the time an event fires.
    // Listeners are connected before open() so that nothing from the start is missed.
    for (int id = 36; id <= 43; ++id) touch->get(Events(id)).connect([this, id] { ++fired[id]; });
    open();
  }
  std::map<int, int> pollFired() {
    // Cleared first, so the result holds the events of this one poll.
    fired.clear();
    touch->poll();
    return fired;
  }
};

TEST_F(TouchPanel, TheRecordStartsUntouchedAndTheNodeIsMadeByItsKeys) {
  const FT5X26::Touch& record = touch->touch();
  // An untouched record holds 3, "no event", because 0 already means a finger put down.
  EXPECT_EQ(record.event, 3);
  EXPECT_EQ(record.gesture, 0);
  EXPECT_EQ(record.points, 0);
  EXPECT_EQ(record.x, 0);
  EXPECT_EQ(record.y, 0);
  EXPECT_EQ(touch->detail.get(), "I2C capacitive touch panel controller.");
  for (const char* key : {"ft5x26", "FT5X26"}) {
    std::unique_ptr<Node> made(NodeFactory::create(key, test::named(&bus, "made")));
    EXPECT_NE(dynamic_cast<FT5X26*>(made.get()), nullptr) << key;
  }
}

TEST_F(TouchPanel, ReadingsAndTheEventsTheyFire) {
  // The rows run in order on one node, and each builds on the record the row before it left: "held
  // still" is silent only because the same position is already stored.
  struct Case {
    const char* what;
    std::uint8_t gesture, points, event;
    std::uint16_t x, y;
    std::map<int, int> events;
    int stored_x, stored_y;
  };
  // Event 36 needs a changed position inside the panel: x 0 and y 601 are stored but stay silent,
  // while 1024, 600 still counts. A lift reports no points and fires 37, and the record keeps the
  // last position, 310, 205, instead of the zeros sent. Gestures fire their own event on top of
  // the press or release. A reading with event 3 updates the position without firing.
  const Case cases[] = {
      {"a finger put down", 0, 1, 0, 300, 200, {{36, 1}}, 300, 200},
      {"held still", 0, 1, 0, 300, 200, {}, 300, 200},
      {"held still, read again", 0, 1, 0, 300, 200, {}, 300, 200},
      {"moved in contact", 0, 1, 2, 310, 205, {{36, 1}}, 310, 205},
      {"lifted with no points", 0, 0, 1, 0, 0, {{37, 1}}, 310, 205},
      {"at x 0", 0, 1, 0, 0, 100, {}, 0, 100},
      {"at y 601", 0, 1, 0, 100, 601, {}, 100, 601},
      {"the far corner", 0, 1, 2, 1024, 600, {{36, 1}}, 1024, 600},
      {"zoom in on a press", 0x48, 1, 0, 500, 300, {{36, 1}, {43, 1}}, 500, 300},
      {"zoom out on a release", 0x49, 0, 1, 0, 0, {{37, 1}, {42, 1}}, 500, 300},
      {"move up", 0x10, 1, 2, 500, 280, {{36, 1}, {38, 1}}, 500, 280},
      {"move right", 0x14, 1, 2, 520, 280, {{36, 1}, {39, 1}}, 520, 280},
      {"move down", 0x18, 1, 2, 520, 300, {{36, 1}, {40, 1}}, 520, 300},
      {"move left", 0x1C, 1, 2, 500, 300, {{36, 1}, {41, 1}}, 500, 300},
      {"no event", 0, 1, 3, 400, 300, {}, 400, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The order differs from Case: the points come before the event and the gesture is last. The
    // leading 0 is the time, which matters only in a script.
    chip->setTouch(Reading{0, c.points, c.event, c.x, c.y, c.gesture});
    EXPECT_EQ(pollFired(), c.events);
    const FT5X26::Touch& record = touch->touch();
    EXPECT_EQ(record.x, c.stored_x);
    EXPECT_EQ(record.y, c.stored_y);
    EXPECT_EQ(record.event, c.event);
    EXPECT_EQ(record.points, c.points);
    EXPECT_EQ(record.gesture, c.gesture);
  }
}

TEST_F(TouchPanel, AFailingBusLeavesThePressInForce) {
  chip->setTouch({0, 1, 0, 120, 80, 0});
  ASSERT_TRUE(touch->poll());
  EXPECT_TRUE(touch->connected.value.get());
  // The finger is lifted while the chip can't be read, so the failed poll has to leave both the
  // lift and the stored press alone.
  chip->setTouch({0, 0, 1, 0, 0, 0});
  chip->setNoAnswer(true);
  fired.clear();
  EXPECT_FALSE(touch->poll());
  EXPECT_TRUE(fired.empty());
  EXPECT_FALSE(touch->connected.value.get());
  EXPECT_EQ(touch->touch().event, 0);
  EXPECT_EQ(touch->touch().x, 120);
  // A transfer that fails once is as bad as a chip that is gone.
  chip->setNoAnswer(false);
  chip->faults().failNext(1);
  EXPECT_FALSE(touch->poll());
  EXPECT_EQ(touch->touch().event, 0);
  // The lift wasn't lost: the first poll that gets through reports it.
  EXPECT_EQ(pollFired(), (std::map<int, int>{{37, 1}}));
  EXPECT_TRUE(touch->connected.value.get());
}

TEST_F(TouchPanel, EachRegisterIsAddressedThenReadOneByte) {
  chip->setTouch({0, 1, 2, 0x3A5, 0x1C7, 0x14});
  simulated().clearTransfers();
  ASSERT_TRUE(touch->poll());
  const auto transfers = transfersTo(0x38);
  // Six registers, 1 to 6, with one send for the address and one read of a byte each.
  ASSERT_EQ(transfers.size(), 12u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(transfers[2 * i].kind, sim::I2CTransfer::Kind::send);
    EXPECT_EQ(transfers[2 * i].data, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1)});
    EXPECT_EQ(transfers[2 * i + 1].kind, sim::I2CTransfer::Kind::recv);
    EXPECT_EQ(transfers[2 * i + 1].data.size(), 1u);
  }
  // This is the answer for register 3, which shares its byte: event 2 in the top two bits gives
  // 0x80, and the high part of x 0x3A5 gives 0x03. The event bits must come off before x is
  // joined, or it would be far too large.
  EXPECT_EQ(transfers[5].data[0], 0x80 | 0x03);
  EXPECT_EQ(touch->touch().x, 0x3A5);
  EXPECT_EQ(touch->touch().y, 0x1C7);
  EXPECT_EQ(touch->touch().gesture, 0x14);
}

TEST_F(TouchPanel, TheScriptAdvancesWithTheSimClock) {
  chip->setScript({{10, 1, 0, 200, 100, 0}, {30, 1, 2, 220, 110, 0}, {50, 0, 1, 0, 0, 0}});
  struct Step {
    std::uint64_t advance_ms;
    int event, x, y;
  };
  // The advances add up to 0, 10, 29, 30, 50 and 150 ms. At 29 ms the reading from 10 ms still
  // holds, at 30 ms the next one takes over, and the last stays in force after the script ends.
  for (const Step& s : {Step{0, 3, 0, 0}, Step{10, 0, 200, 100}, Step{19, 0, 200, 100}, Step{1, 2, 220, 110},
                        Step{20, 1, 220, 110}, Step{100, 1, 220, 110}}) {
    board->advance(s.advance_ms);
    touch->poll();
    EXPECT_EQ(touch->touch().event, s.event) << board->nowNs();
    EXPECT_EQ(touch->touch().x, s.x);
    EXPECT_EQ(touch->touch().y, s.y);
  }
}

TEST(FT5X26Texts, GesturesEventsAndJoinedBytes) {
  // 0x11 isn't a known gesture and falls back to the same text as 0.
  const std::map<int, std::string> gestures{{0x10, "MOVE UP"},  {0x14, "MOVE RIGHT"}, {0x18, "MOVE DOWN"},
                                            {0x1C, "MOVE LEFT"}, {0x48, "ZOOM IN"},   {0x49, "ZOOM OUT"},
                                            {0x00, "NO GESTURE"}, {0x11, "NO GESTURE"}};
  for (const auto& [code, text] : gestures) EXPECT_EQ(FT5X26::gestureText(static_cast<std::uint8_t>(code)), text);
  const std::map<int, std::string> events{
      {0, "PRESS DOWN"}, {1, "LIFT UP"}, {2, "CONTACT"}, {3, "NO EVENT"}, {200, "NO EVENT"}};
  for (const auto& [flag, text] : events) EXPECT_EQ(FT5X26::eventText(static_cast<std::uint8_t>(flag)), text);
  // The low byte comes first. The result is a signed 16-bit number, so a high byte of 0x80 gives
  // -32768.
  EXPECT_EQ(FT5X26::joinBytes(0x34, 0x12), 0x1234);
  EXPECT_EQ(FT5X26::joinBytes(0x00, 0x80), -32768);
}

}  // namespace
