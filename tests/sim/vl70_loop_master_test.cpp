#include "sim/VL70LoopMaster.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "support/DeviceRoot.h"

namespace {

constexpr std::uint64_t kVl70MasterCycleNs = 10'000'000;

// What the master put on the line in one cycle: header and payload of each frame.
struct Vl70MasterFrame {
  std::uint8_t header = 0;
  std::vector<std::uint8_t> payload;
};

struct VL70LoopMasterTest : ::testing::Test {
  sim::VL70LoopMaster master{nullptr, 3};

  std::vector<Vl70MasterFrame> cycle() {
    master.tick(kVl70MasterCycleNs);
    std::vector<sim::FiberLineByte> bytes;
    master.transmit(bytes);
    std::vector<Vl70MasterFrame> frames;
    Vl70MasterFrame frame;
    for (const sim::FiberLineByte& b : bytes) {
      if (b.frame && (b.byte & 0x40)) {
        frame = Vl70MasterFrame{b.byte, {}};
      } else if (b.frame) {
        frame.payload.resize(frame.payload.size() - 2);  // the checksum
        frames.push_back(frame);
      } else {
        frame.payload.push_back(b.byte);
      }
    }
    return frames;
  }
  // The one request of a cycle.
  std::vector<std::uint8_t> request() {
    const std::vector<Vl70MasterFrame> frames = cycle();
    EXPECT_EQ(frames.size(), 1u);
    if (frames.empty()) return {};
    EXPECT_EQ(frames[0].header & 0x7F, 0x40 | 3);  // opening byte, its address, the reply bit clear
    return frames[0].payload;
  }
  void reply(std::vector<std::uint8_t> data, bool corrupt = false, std::uint8_t address = 3) {
    std::vector<sim::FiberLineByte> bytes = sim::fiber_frame(address, true, true, data.data(), data.size());
    if (corrupt) bytes[bytes.size() - 2].byte ^= 0x01;
    std::vector<sim::FiberLineByte> ignored;
    master.frame(bytes, ignored);
    EXPECT_TRUE(ignored.empty());
  }
};

std::vector<std::uint8_t> vl70_master_fast_reply(std::uint8_t inputs, std::uint16_t count, float first) {
  std::vector<std::uint8_t> data(47, 0);
  data[0] = 145;
  data[1] = 11;
  data[2] = inputs;
  data[3] = count & 0xFF;
  data[4] = count >> 8;
  std::memcpy(data.data() + 15, &first, sizeof first);
  return data;
}

TEST_F(VL70LoopMasterTest, ConnectionSequenceThenFastMessages) {
  EXPECT_EQ(request(), (std::vector<std::uint8_t>{224, 2, 0, 0}));
  reply({17, 0});
  EXPECT_EQ(request(), (std::vector<std::uint8_t>{242, 2, 0, 0}));
  const std::vector<std::uint8_t> connect = {17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21};
  reply(connect);
  EXPECT_EQ(request(), (std::vector<std::uint8_t>{249, 2, 0, 0}));
  std::vector<std::uint8_t> outputs(71, 0);
  outputs[0] = 1;
  outputs[1] = 69;
  outputs[2] = 0x05;
  const float out3 = 3.5f;
  std::memcpy(outputs.data() + 3 + 4 * 2, &out3, 4);
  reply(outputs);
  EXPECT_FALSE(master.running());
  EXPECT_EQ(request(), (std::vector<std::uint8_t>{214, 2, 1, 1}));
  reply({147, 0});
  EXPECT_TRUE(master.running());
  EXPECT_EQ(master.connectReply(), connect);
  EXPECT_EQ(master.deviceOutput().analog_outputs[2], 3.5f);

  // The fast message carries the outputs the instrument reported.
  std::vector<std::uint8_t> fast = request();
  ASSERT_EQ(fast.size(), 36u);
  EXPECT_EQ(fast[0], 15);
  EXPECT_EQ(fast[2], 0x05);
  float carried = 0;
  std::memcpy(&carried, fast.data() + 4 + 4 * 2, 4);
  EXPECT_EQ(carried, 3.5f);
  reply(vl70_master_fast_reply(0x81, 2, 5.0f));
  EXPECT_EQ(master.fastReplies(), 1u);
  EXPECT_EQ(master.lastFastReply().digital_inputs, 0x81);
  EXPECT_DOUBLE_EQ(master.lastFastReply().values[0], 2.5);

  // Scripted commands go before the next fast message.
  master.setAnalogOut(1, -2.0f);
  master.setDigitalOut(7, true);
  std::vector<std::uint8_t> analog = request();
  ASSERT_EQ(analog.size(), 7u);
  EXPECT_EQ(analog[0], 10);
  EXPECT_EQ(analog[2], 1);
  reply(vl70_master_fast_reply(0, 1, 0));
  EXPECT_EQ(request(), (std::vector<std::uint8_t>{8, 2, 7, 1}));
  reply(vl70_master_fast_reply(0, 1, 0));
  fast = request();
  ASSERT_EQ(fast.size(), 36u);
  EXPECT_EQ(fast[2], 0x85);
  EXPECT_EQ(master.invalidReplies(), 0u);
}

TEST_F(VL70LoopMasterTest, BadRepliesAreCountedAndTheRequestIsSentAgain) {
  EXPECT_EQ(request()[0], 224);
  reply({17, 0}, true);
  reply({17, 0}, false, 4);  // another slave's reply: not for this master
  EXPECT_EQ(master.invalidReplies(), 1u);
  // Still waiting: nothing is sent until the retry.
  for (unsigned i = 1; i < sim::VL70LoopMaster::kRetryCycles; ++i) EXPECT_TRUE(cycle().empty()) << i;
  EXPECT_EQ(request()[0], 224);
  reply({17, 0});
  EXPECT_EQ(request()[0], 242);
  EXPECT_EQ(master.sentCommands(), (std::vector<std::uint8_t>{224, 224, 242}));
}

// An instrument that answers late answers a request sent again twice: the
// second answer arrives while the next request is in flight and must not
// pass for its answer.
TEST_F(VL70LoopMasterTest, TheLateAnswerToARequestSentAgainIsNotTheNextOnesAnswer) {
  EXPECT_EQ(request()[0], 224);
  for (unsigned i = 1; i < sim::VL70LoopMaster::kRetryCycles; ++i) EXPECT_TRUE(cycle().empty()) << i;
  EXPECT_EQ(request()[0], 224);
  reply({17, 0});
  EXPECT_EQ(request()[0], 242);
  reply({17, 0});
  const std::vector<std::uint8_t> connect = {17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21};
  reply(connect);
  EXPECT_EQ(master.connectReply(), connect);
  EXPECT_EQ(request()[0], 249);
  // The connect request sent again is answered twice as well.
  for (unsigned i = 1; i < sim::VL70LoopMaster::kRetryCycles; ++i) EXPECT_TRUE(cycle().empty()) << i;
  EXPECT_EQ(request()[0], 249);
  reply(connect);
  EXPECT_FALSE(master.hasDeviceOutput());
  std::vector<std::uint8_t> outputs(71, 0);
  outputs[0] = 1;
  outputs[1] = 69;
  outputs[2] = 0x42;
  reply(outputs);
  ASSERT_TRUE(master.hasDeviceOutput());
  EXPECT_EQ(master.deviceOutput().digital_outputs, 0x42);
  EXPECT_EQ(request()[0], 214);
  reply({147, 0});
  ASSERT_TRUE(master.running());
  // Running, the initiate request's short answer is no fast reply either.
  EXPECT_EQ(request().size(), 36u);
  reply({147, 0});
  EXPECT_EQ(master.fastReplies(), 0u);
  reply(vl70_master_fast_reply(0x01, 1, 1.0f));
  EXPECT_EQ(master.fastReplies(), 1u);
  EXPECT_EQ(master.connectReply(), connect);
  EXPECT_EQ(master.invalidReplies(), 0u);
  EXPECT_EQ(master.sentCommands(), (std::vector<std::uint8_t>{224, 224, 242, 249, 249, 214, 15}));
}

// The record file is how a test of the whole program sees the loop from the
// master's side: what it holds, when it is written, and where it may go.
TEST_F(VL70LoopMasterTest, RecordsWhatItReceivedInTheRecordFile) {
  test::DeviceRoot device;
  device.write("/sim/machine.json", "{}");
  master.configure({{"record", "/sim/master.json"}});
  EXPECT_EQ(request()[0], 224);
  reply({17, 0});
  EXPECT_EQ(request()[0], 242);
  reply({17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21});
  EXPECT_EQ(request()[0], 249);
  std::vector<std::uint8_t> outputs(71, 0);
  outputs[0] = 1;
  outputs[1] = 69;
  outputs[2] = 0x80;
  reply(outputs);
  EXPECT_EQ(request()[0], 214);
  reply({147, 0});
  EXPECT_EQ(request().size(), 36u);
  reply(vl70_master_fast_reply(0x03, 4, 10.0f));
  reply({17, 0}, true);
  // 50 cycles so far: no file before a second of sim time.
  for (int i = 0; i < 44; ++i) cycle();
  EXPECT_EQ(device.read("/sim/master.json"), "");
  for (int i = 0; i < 60; ++i) cycle();
  const nlohmann::json record = nlohmann::json::parse(device.read("/sim/master.json"), nullptr, false);
  ASSERT_TRUE(record.is_object()) << device.read("/sim/master.json");
  EXPECT_EQ(record, nlohmann::json::parse(master.recordJson()));
  EXPECT_TRUE(record["running"].get<bool>());
  EXPECT_EQ(record["connect_reply"].get<std::vector<int>>(), (std::vector<int>{17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21}));
  EXPECT_EQ(record["device_output"]["digital_outputs"].get<int>(), 0x80);
  EXPECT_EQ(record["digital_inputs"].get<int>(), 0x03);
  EXPECT_DOUBLE_EQ(record["values"][0].get<double>(), 2.5);
  EXPECT_EQ(record["invalid_replies"].get<int>(), 1);
  EXPECT_GE(record["fast_replies"].get<int>(), 1);

  // A name leading out of "/sim" is refused: nothing is written anywhere.
  sim::VL70LoopMaster outside{nullptr, 3};
  outside.configure({{"record", "/sim/../root/master.json"}});
  for (int i = 0; i < 150; ++i) outside.tick(kVl70MasterCycleNs);
  EXPECT_EQ(device.read("/root/master.json"), "");
}

}  // namespace
