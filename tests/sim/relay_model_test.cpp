#include "sim/RelayModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint64_t kMs = 1'000'000;

TEST(RelayModel, SenseFollowsTheCoilAfterTheDelay) {
  for (const bool inverted : {false, true}) {
    SCOPED_TRACE(inverted);
    std::vector<bool> sense;
    sim::RelayModel relay([&](bool level) { sense.push_back(level); }, 10 * kMs, inverted);
    ASSERT_EQ(sense, std::vector<bool>{inverted});  // open at once
    relay.coil(true, 100 * kMs);
    relay.tick(109 * kMs);
    EXPECT_FALSE(relay.contactsClosed());
    relay.tick(110 * kMs);
    EXPECT_TRUE(relay.contactsClosed());
    EXPECT_EQ(sense, (std::vector<bool>{inverted, !inverted}));
    relay.tick(200 * kMs);  // nothing more to report
    EXPECT_EQ(sense.size(), 2u);

    // A pulse shorter than the delay never moves the contacts.
    relay.coil(false, 300 * kMs);
    relay.coil(true, 305 * kMs);
    relay.tick(320 * kMs);
    EXPECT_TRUE(relay.contactsClosed());
    EXPECT_EQ(sense.size(), 2u);
    relay.coil(false, 400 * kMs);
    relay.tick(410 * kMs);
    EXPECT_EQ(sense.back(), inverted);
  }
}

TEST(RelayModel, WeldedContactsStayUntilCleared) {
  std::vector<bool> sense;
  sim::RelayModel relay([&](bool level) { sense.push_back(level); }, 5 * kMs);
  relay.coil(true, 0);
  relay.tick(5 * kMs);
  relay.setWelded(true);
  relay.coil(false, 10 * kMs);
  relay.tick(100 * kMs);
  EXPECT_TRUE(relay.contactsClosed());
  EXPECT_EQ(sense, (std::vector<bool>{false, true}));
  relay.setWelded(false);
  relay.tick(101 * kMs);
  EXPECT_FALSE(relay.contactsClosed());
  EXPECT_EQ(sense.back(), false);
}

TEST(PushButtonModel, DrivesTheActiveLevelWhilePressed) {
  for (const bool active_low : {false, true}) {
    std::vector<bool> line;
    sim::PushButtonModel button([&](bool level) { line.push_back(level); }, active_low);
    button.press();
    button.press();
    button.release();
    EXPECT_EQ(line, (std::vector<bool>{active_low, !active_low, active_low}));
    EXPECT_FALSE(button.pressed());
  }
}

}  // namespace
