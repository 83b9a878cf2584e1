#include "products/FiberSlave.h"

#include <gtest/gtest.h>

#include <thread>

#include "products/FiberLoop.h"
#include "products/FiberRings.h"
#include "sim/FiberRing.h"
#include "support/CapturedOutput.h"

namespace {

// A slave type in its simplest form: its fast message is command 15 alone,
// and it counts as having read its outputs.
class FastSlave : public FiberSlave {
 public:
  using FiberSlave::FiberSlave;
  void buildFastMessage(LowLevelFiberMessage& message) override {
    message.address = wireAddress();
    message.fast = true;
    message.data = {15};
  }
  void markOutputsRead() { device_output_count_ = 1; }
};

struct FiberSlaveTest : test::SlaveOnRing<FastSlave> {
  FiberSlaveTest() : SlaveOnRing("slave", 1) {}
  std::string state() { return slave.state.value.get(); }
};

TEST_F(FiberSlaveTest, ChildrenAndStartState) {
  EXPECT_EQ(slave.icon.get(), "cube");
  EXPECT_EQ(state(), "disconnected");
  EXPECT_EQ(slave.state.color.get(), "red");
  EXPECT_FALSE(slave.connected.value.get());
  EXPECT_EQ(slave.message_retries.value.get(), 30u);
  EXPECT_EQ(slave.message_timeout.value.get(), 0.1);
  EXPECT_EQ(slave.message_retries.getParent(), &slave.config);
  EXPECT_EQ(slave.fast_message_time.getParent(), &slave.statistics);
  EXPECT_TRUE(slave.message_queue_size.reset_button.hidden.get());
  EXPECT_EQ(slave.address.permissions.get(), "develop");
  EXPECT_TRUE(slave.disconnect_interlock.isFault());
  EXPECT_EQ(loop.slave(1), &slave);
}

TEST_F(FiberSlaveTest, BaseSlaveConnectsUpToTheDeviceOutput) {
  instrument->replies[242] = {0x01, 11, 0xEE, 7, 4, 5, 'c', 2, 3, 9, 40, 36, 17};
  cycle();
  EXPECT_EQ(state(), "waiting");
  EXPECT_EQ(slave.state.color.get(), "orange");
  cycle(40);
  EXPECT_EQ(instrument->requests,
            (std::vector<std::vector<std::uint8_t>>{{224, 2, 0, 0}, {242, 2, 0, 0}}));
  EXPECT_EQ(state(), "waiting");
  EXPECT_EQ(slave.status.value.get(), 1);
  EXPECT_EQ(slave.board_id.value.get(), 7);
  EXPECT_EQ(slave.pic_minor_version.value.get(), 4);
  EXPECT_EQ(slave.pic_major_version.value.get(), 5);
  EXPECT_EQ(slave.pic_letter_version.value.get(), 'c');
  EXPECT_EQ(slave.fpga_minor_version.value.get(), 2);
  EXPECT_EQ(slave.fpga_major_version.value.get(), 3);
  EXPECT_EQ(slave.hardware_version.value.get(), 9);
  EXPECT_EQ(slave.io_input_length.value.get(), 40);
  EXPECT_EQ(slave.io_output_length.value.get(), 36);
  EXPECT_EQ(slave.fpga_build_version.value.get(), 17);
  EXPECT_EQ(slave.slow_message_sent.value.get(), 2u);
  EXPECT_EQ(slave.slow_message_received.value.get(), 2u);
  EXPECT_EQ(slave.message_queue_size.value.get(), 0u);
}

TEST_F(FiberSlaveTest, RetrySchedule) {
  instrument->silent = true;
  cycle(30);  // sent in cycles 1, 11 and 21
  EXPECT_EQ(instrument->requests.size(), 3u);
  EXPECT_EQ(state(), "waiting");
  cycle();  // the 31st cycle at the head
  EXPECT_EQ(state(), "disconnected");
  EXPECT_EQ(slave.disconnect_count.value.get(), 0u);  // it was never running
  cycle(2);
  EXPECT_EQ(state(), "waiting");
  EXPECT_EQ(instrument->requests.size(), 4u);

  // No retries: disconnected before anything is sent.
  slave.message_retries.value.set(0u);
  slave.disconnect();
  instrument->requests.clear();
  for (int i = 0; i < 5; ++i) {
    cycle();
    EXPECT_EQ(state(), "disconnected");
  }
  EXPECT_TRUE(instrument->requests.empty());

  // One retry: sent once, disconnected in the next cycle unless answered.
  slave.message_retries.value.set(1u);
  cycle(2);
  EXPECT_EQ(instrument->requests.size(), 1u);
  EXPECT_EQ(state(), "disconnected");
  instrument->silent = false;
  instrument->requests.clear();
  cycle(3);
  EXPECT_EQ(instrument->commands(), (std::vector<std::uint8_t>{224, 242}));
}

TEST_F(FiberSlaveTest, RejectedRepliesLeaveTheRequest) {
  slave.state.value.set("waiting");
  instrument->replies[194] = {0x00, 4, 0, 0x21, 1, 2, 3};
  test::CapturedOutput output;
  slave.identify();
  cycle(2);
  EXPECT_TRUE(output.contains("Error: Unexpected length FiberIdentifyReply 4 < 7 - 2")) << output.text();
  EXPECT_TRUE(output.contains("Status: 0 000 Length: 4"));
  EXPECT_TRUE(output.contains("Address:1 Reply:1 Fast:0 Size:9"));
  EXPECT_EQ(slave.queueSize(), 1u);
  EXPECT_TRUE(slave.board_id.value.isUnset());
  // Sent in cycle 1 and again in cycle 11, which the line carries in cycle 12.
  cycle(9);
  EXPECT_EQ(instrument->commands(), (std::vector<std::uint8_t>{194}));
  cycle();
  EXPECT_EQ(instrument->commands(), (std::vector<std::uint8_t>{194, 194}));

  // A good reply fills the identify values.
  instrument->replies[194] = {0x00, 5, 0, 0x21, 1, 2, 3};
  cycle(11);
  EXPECT_EQ(slave.queueSize(), 0u);
  EXPECT_EQ(slave.board_id.value.get(), 0x21);
  EXPECT_EQ(slave.hardware_version.value.get(), 1);
  EXPECT_EQ(slave.pic_minor_version.value.get(), 2);
  EXPECT_EQ(slave.pic_major_version.value.get(), 3);

  // A wrong checksum: logged with the path, the request stays.
  test::CapturedOutput second;
  instrument->wrong_checksum = true;
  slave.tryReset();
  cycle(3);
  EXPECT_TRUE(second.contains("Error: /loop_1/slave invalid message")) << second.text();
  EXPECT_EQ(slave.queueSize(), 1u);

  // A reply with nothing queued changes nothing, not even the status.
  slave.clearQueue();
  slave.status.value.set(3);
  LowLevelFiberMessage late;
  late.address = 1;
  late.reply = true;
  late.data = {0x07, 0x00, 0xF9, 0xFF};
  slave.handleReply(late);
  EXPECT_EQ(slave.status.value.get(), 3);
}

TEST_F(FiberSlaveTest, DisconnectionsAndAddressChange) {
  slave.state.value.set("running");
  EXPECT_TRUE(slave.connected.value.get());
  EXPECT_FALSE(slave.disconnect_interlock.isFault());
  slave.disconnect();
  EXPECT_EQ(slave.disconnect_count.value.get(), 1u);
  EXPECT_FALSE(slave.connected.value.get());
  EXPECT_TRUE(slave.disconnect_interlock.isFault());
  slave.state.value.set("waiting");
  slave.disconnect();
  EXPECT_EQ(slave.disconnect_count.value.get(), 1u);

  slave.state.value.set("running");
  slave.address.value.set(9);
  EXPECT_EQ(state(), "disconnected");
  EXPECT_EQ(slave.disconnect_count.value.get(), 2u);
  EXPECT_EQ(loop.slave(9), &slave);
  EXPECT_EQ(loop.slave(1), nullptr);
  instrument->address = 9;
  cycle(3);
  EXPECT_EQ(instrument->commands(), (std::vector<std::uint8_t>{224, 242}));
}

TEST_F(FiberSlaveTest, RunningSlaveKeepsOneFastMessageInFlight) {
  slave.state.value.set("running");
  slave.markOutputsRead();
  for (int i = 0; i < 20; ++i) {
    cycle();
    EXPECT_EQ(slave.message_queue_size.value.get(), 1u) << i;
  }
  const auto commands = instrument->commands();
  EXPECT_GE(commands.size(), 19u);
  for (std::uint8_t c : commands) EXPECT_EQ(c, 15);
  EXPECT_EQ(state(), "running");
  EXPECT_EQ(slave.slow_message_sent.value.get(), 0u);
  EXPECT_FALSE(slave.fast_message_time.value.isUnset());
}

// Under ThreadSanitizer: presses from another thread while the cycle thread
// serves the queue; every request is sent once.
TEST_F(FiberSlaveTest, ButtonPressesFromAnotherThread) {
  slave.state.value.set("running");  // no fast messages: the outputs were never read
  std::atomic<bool> pressing{true};
  std::thread presser([&] {
    for (int i = 0; i < 50; ++i) {
      slave.initiate_button.value.set(true);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    pressing = false;
  });
  // Bounded by time, not by a count of cycles: a fast cycle must not end the
  // serving before the presser is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((pressing || slave.queueSize() > 0) && std::chrono::steady_clock::now() < deadline) cycle();
  presser.join();
  cycle(3);
  const auto commands = instrument->commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), 214), 50);
  EXPECT_EQ(slave.slow_message_received.value.get(), 50u);
}

}  // namespace
