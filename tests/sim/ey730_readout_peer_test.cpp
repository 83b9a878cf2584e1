// The simulated readout under test of the ion-chamber simulator: channel
// files that follow the DAC model's strip outputs through the cables and the
// machine file's section.
#include "sim/Ey730ReadoutPeer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/AnalogWorld.h"
#include "sim/TorvaDacs.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

struct ReadoutPeerWorld : ::testing::Test {
  test::DeviceRoot device;
  sim::AnalogWorld world;

  std::string file(const std::string& host, unsigned channel) {
    return device.path("/net/" + host + "/io/ey730/adc/channel_" + std::to_string(channel) + "/value.json");
  }
  double value(const std::string& host, unsigned channel) {
    return nlohmann::json::parse(filesystem::read_file(file(host, channel))).get<double>();
  }
};

TEST_F(ReadoutPeerWorld, ChannelsMeasureTheirStripsSlotThroughTheCablesInNanoamps) {
  // Strip 3 leaves on slot 61 with the board's cables, on 125 swapped.
  world.drive(sim::torva::strip_output(62), 2e-9);
  world.drive(sim::torva::strip_output(126), -3e-9);
  sim::Ey730ReadoutPeer x(world, {});
  EXPECT_EQ(x.slotOf(1), 63u);
  EXPECT_EQ(x.slotOf(64), 0u);
  EXPECT_EQ(x.slotOf(65), 127u);
  EXPECT_EQ(x.slotOf(128), 64u);
  EXPECT_DOUBLE_EQ(value("ey730", 3), 2.0);
  EXPECT_DOUBLE_EQ(value("ey730", 131), 0.0);
  EXPECT_DOUBLE_EQ(value("ey730", 4), 0.0);

  sim::Ey730ReadoutPeer y(world, {.host = "readout-y", .y_plane = true, .swapped_cables = true});
  EXPECT_EQ(y.slotOf(3), 125u);
  EXPECT_DOUBLE_EQ(value("readout-y", 131), -3.0);
  EXPECT_DOUBLE_EQ(value("readout-y", 3), 0.0);
  EXPECT_EQ(y.current(131), -3.0);
}

TEST_F(ReadoutPeerWorld, TheMachineFilesSection) {
  auto peer = sim::Ey730ReadoutPeer::fromDocument(
      R"({"ey730 readout": {"host": "bench-readout", "plane": "y", "noise_na": 0.5, "period_ms": 50}})", world);
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->options().host, "bench-readout");
  EXPECT_TRUE(peer->options().y_plane);
  EXPECT_EQ(peer->options().noise_na, 0.5);
  EXPECT_TRUE(filesystem::exists(file("bench-readout", 256)));
  // Noise of 0.5 nA moves a channel that carries no current.
  double spread = 0;
  for (unsigned n = 129; n <= 256; ++n) spread = std::max(spread, std::abs(value("bench-readout", n)));
  EXPECT_GT(spread, 0.1);
  peer.reset();

  EXPECT_EQ(sim::Ey730ReadoutPeer::fromDocument("{}", world), nullptr);
  test::CapturedOutput output;
  for (const char* bad : {R"({"ey730 readout": {"host": "../x"}})", R"({"ey730 readout": {"plane": "z"}})",
                          R"({"ey730 readout": {"noise_na": -1}})"})
    EXPECT_EQ(sim::Ey730ReadoutPeer::fromDocument(bad, world), nullptr) << bad;
  std::size_t errors = 0;
  for (const std::string& message : output.messages()) errors += message.rfind("Error: ", 0) == 0;
  EXPECT_EQ(errors, 3u);
}

}  // namespace
