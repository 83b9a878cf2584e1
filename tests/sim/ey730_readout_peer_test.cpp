// The simulated readout under test of the ion-chamber simulator: channel
// files that follow the DAC model's strip outputs through the cables and the
// machine file's section.
#include "sim/Ey730ReadoutPeer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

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
  std::string frequencyFile(const char* name) {
    return device.path(std::string("/net/ey730/io/ey730/adc/") + name + "/value.json");
  }
};

// What a Qnet client does with the descriptor it keeps: read from the start
// to the end, then rewind for the next read.
std::string readout_read_kept(int fd) {
  std::string text;
  char buffer[64];
  ssize_t n = 0;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::lseek(fd, 0, SEEK_SET);
  return text;
}

// A client's write of a value: the file cut, then the text.
void readout_client_write(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

ino_t readout_inode_of(const std::string& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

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

TEST_F(ReadoutPeerWorld, ChannelsAreRewrittenInPlaceSoAKeptDescriptorReadsTheNewValue) {
  // Strip 5 leaves on slot 59, the output "torva/strip60".
  world.drive(sim::torva::strip_output(60), 1e-9);
  sim::Ey730ReadoutPeer peer(world, {});
  const std::string channel5 = file("ey730", 5);
  const ino_t inode = readout_inode_of(channel5);
  ASSERT_NE(inode, 0u);
  const int fd = ::open(channel5.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string text = readout_read_kept(fd);
  EXPECT_EQ(text.size(), sim::Ey730ReadoutPeer::kValueWidth);
  EXPECT_DOUBLE_EQ(nlohmann::json::parse(text).get<double>(), 1.0);

  // A value of another length keeps the width, the file and the descriptor.
  world.drive(sim::torva::strip_output(60), -12.5e-9);
  peer.refresh();
  EXPECT_EQ(readout_inode_of(channel5), inode);
  text = readout_read_kept(fd);
  EXPECT_EQ(text.size(), sim::Ey730ReadoutPeer::kValueWidth);
  EXPECT_DOUBLE_EQ(nlohmann::json::parse(text).get<double>(), -12.5);

  // The peer's own thread does the same every period.
  peer.start();
  world.drive(sim::torva::strip_output(60), 3e-9);
  EXPECT_TRUE(test::wait_until([&] {
    const auto value = nlohmann::json::parse(readout_read_kept(fd), nullptr, false);
    return value.is_number() && value.get<double>() == 3.0;
  }));
  peer.stop();
  EXPECT_EQ(readout_inode_of(channel5), inode);
  ::close(fd);
}

TEST_F(ReadoutPeerWorld, AClientsWritesOfTheFrequenciesAreRecordedInOrder) {
  sim::Ey730ReadoutPeer peer(world, {});
  // The readout's own values are no client's writes.
  EXPECT_EQ(filesystem::read_file(frequencyFile("integration_frequency")), "1000");
  EXPECT_EQ(filesystem::read_file(frequencyFile("sample_frequency")), "10");
  peer.refresh();
  EXPECT_TRUE(peer.writes("integration_frequency").empty());
  EXPECT_TRUE(peer.writes("sample_frequency").empty());

  readout_client_write(frequencyFile("integration_frequency"), "1500");
  readout_client_write(frequencyFile("sample_frequency"), "2");
  peer.refresh();
  readout_client_write(frequencyFile("integration_frequency"), "750");
  peer.refresh();
  // A round that finds nothing new records nothing.
  peer.refresh();
  EXPECT_EQ(peer.writes("integration_frequency"), (std::vector<std::string>{"1500", "750"}));
  EXPECT_EQ(peer.writes("sample_frequency"), std::vector<std::string>{"2"});
  // The readout keeps what a client wrote.
  EXPECT_EQ(filesystem::read_file(frequencyFile("integration_frequency")), "750");

  // Found by the peer's own thread too.
  peer.start();
  readout_client_write(frequencyFile("sample_frequency"), "20");
  EXPECT_TRUE(test::wait_until([&] { return peer.writes("sample_frequency").size() == 2; }));
  EXPECT_EQ(peer.writes("sample_frequency").back(), "20");
}

TEST_F(ReadoutPeerWorld, FaultSwitches) {
  world.drive(sim::torva::strip_output(60), 1e-9);
  sim::Ey730ReadoutPeer peer(world, {});
  const std::string host = device.path("/net/ey730");

  // Unreachable: the host folder goes and the rounds do not bring it back.
  peer.setAbsent(true);
  EXPECT_FALSE(filesystem::exists(host));
  peer.refresh();
  EXPECT_FALSE(filesystem::exists(host));
  peer.setAbsent(false);
  EXPECT_DOUBLE_EQ(value("ey730", 5), 1.0);
  EXPECT_EQ(filesystem::read_file(frequencyFile("integration_frequency")), "1000");

  // A text that is no number, longer than a value, and the value again.
  const std::string text = "not a number at all, and longer than any value";
  peer.setText(5, text);
  peer.refresh();
  std::string held = filesystem::read_file(file("ey730", 5));
  EXPECT_EQ(held, text);
  EXPECT_FALSE(nlohmann::json::parse(held, nullptr, false).is_number());
  peer.setText(5, "");
  held = filesystem::read_file(file("ey730", 5));
  EXPECT_EQ(held.size(), sim::Ey730ReadoutPeer::kValueWidth);
  EXPECT_DOUBLE_EQ(nlohmann::json::parse(held).get<double>(), 1.0);

  // Stuck: at once, and whatever the strip drives, until released.
  peer.setStuck(5, 42.25);
  EXPECT_DOUBLE_EQ(value("ey730", 5), 42.25);
  world.drive(sim::torva::strip_output(60), 2e-9);
  peer.refresh();
  EXPECT_DOUBLE_EQ(value("ey730", 5), 42.25);
  EXPECT_DOUBLE_EQ(peer.current(5), 2.0);
  peer.setStuck(5, std::nan(""));
  EXPECT_DOUBLE_EQ(value("ey730", 5), 2.0);
  // The others are untouched by the switches.
  EXPECT_DOUBLE_EQ(value("ey730", 6), 0.0);
}

}  // namespace
