// A controller over its register block on the simulated machine, end to end:
// the PRU subsystem loads a firmware image whose stand-in plays the block,
// the controller attaches on the subsystem's shared-RAM event, and the
// buttons run a session through the firmware's states to completion.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ControllerFixture.h"
#include "products/controls/Controller.h"
#include "pru/PRUICSS.h"
#include "sim/ControllerFirmware.h"
#include "sim/Firmware.h"
#include "sim/PruContract.h"
#include "support/CapturedOutput.h"
#include "support/StubFirmware.h"
#include "support/WaitUntil.h"

namespace {

using test::BlockController;
using test::named;

constexpr std::uint64_t kMachinePruss = 0x4A300000;
constexpr std::uint32_t kMachineBlockOffset = 0x110;
constexpr std::uint64_t kMachineSampleNs = 100'000;  // the controller's "delta_time": 100 µs
constexpr std::uint32_t kMachineSamplesPerPoint = 25;

// The firmware image "controller_test_pru0": the common header of a
// controller block at the subsystem's shared RAM + 0x110, ten samples a
// millisecond, a point every 2.5 ms.
class ControllerTestFirmware : public sim::FirmwareModel {
 public:
  void start(const sim::FirmwareSite& site) override {
    firmware_ = std::make_unique<sim::ControllerFirmware>(
        site.machine->memory(), site.subsystem + sim::pru::kSharedRamOffset + kMachineBlockOffset, kMachineSampleNs);
    firmware_->setSamplesPerPoint(kMachineSamplesPerPoint);
  }
  void tick(std::uint64_t dt_ns) override {
    if (firmware_) firmware_->tick(dt_ns);
  }

 private:
  std::unique_ptr<sim::ControllerFirmware> firmware_;
};
sim::FirmwareRegistration<ControllerTestFirmware> registration("controller_test_pru0");

class ControllerOnTheMachineTest : public test::TimerClockedTest {
 protected:
  void TearDown() override {
    board->stopRealTime();
    test::stop_and_destroy(controller);
    test::stop_and_destroy(pruss);
    TimerClockedTest::TearDown();
  }

  // One millisecond of the machine, then one pass of the control loop.
  void cycle() {
    board->advance(1);
    tick();
    root.evaluate();
    root.updateOutputs();
    root.evaluateSlow();
  }
  // Cycles until the condition holds, at most `limit` times.
  bool cycleUntil(const std::function<bool()>& condition, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      if (condition()) return true;
      cycle();
    }
    return condition();
  }
  void press(ButtonIO& button) { button.value.set(true); }

  // The subsystem with the stand-in's image on core 0, the controller
  // attached on the subsystem's shared-RAM event, four points loaded.
  void build() {
    test::install_stub_firmware(device, {"controller_test_pru0"});
    device.write("/root/config/control/control_point_config.xml",
                 R"(<system><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
    device.write("/root/config/control/control_points.csv", "spot_no,layer_id\n1,1\n2,1\n3,2\n4,2\n");

    VTree pru_tree(&root);
    pru_tree.set("name", "pruss")
        .set("register_offset/value", kMachinePruss)
        .set("pru0/install/value", "controller_test_pru0");
    pruss = std::make_unique<PRUICSS>(pru_tree);
    controller = std::make_unique<BlockController>(named(&root, "controller"), root.admin, table);
    pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] {
      if (!pruss->isSharedRAMMapped()) return;
      ++attachments;
      controller->attachRegisters(pruss->shared_ram.load() + kMachineBlockOffset);
    });
    root.init();
    root.take();
    controller->delta_time.value.set(100.0);  // µs, the firmware's sample period
    EXPECT_EQ(attachments, 1);
    EXPECT_NE(controller->registers(), nullptr);
    EXPECT_EQ(board->runningFirmware(), 1u);
    table.loadFileXML();
    table.loadPoints();
    EXPECT_EQ(controller->control_point_count.value.get(), 4u);
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::InboxRecordingRoot root;
  ControlPointTable table{named(&root, "control_point_table")};
  std::unique_ptr<PRUICSS> pruss;
  std::unique_ptr<BlockController> controller;
  int attachments = 0;
};

TEST_F(ControllerOnTheMachineTest, ButtonsRunASessionThroughTheFirmwaresStates) {
  build();
  ASSERT_NE(controller->registers(), nullptr);
  BlockController& c = *controller;
  cycle();
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  EXPECT_TRUE(c.isResetCommanded());
  EXPECT_TRUE(c.isIdle());

  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));
  cycle();
  EXPECT_EQ(c.stateText(), "dosing");
  EXPECT_EQ(c.pru_state.value.get(), 1u);
  EXPECT_GT(c.time_active.value.get(), 0.0f);
  EXPECT_NE(c.timestamp_zero.value.get(), 0u);  // the firmware's first timeslice

  press(c.pause_button);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "paused"; }));
  EXPECT_EQ(c.pru_state.value.get(), 0u);
  const float paused_at = c.time_active.value.get();
  const unsigned int index_paused = c.control_point_index.value.get();
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_EQ(c.time_active.value.get(), paused_at);
  EXPECT_EQ(c.control_point_index.value.get(), index_paused);

  press(c.start_button);  // resumes
  ASSERT_TRUE(cycleUntil([&] { return c.control_point_index.value.get() == 2; }));
  EXPECT_EQ(c.stateText(), "dosing");
  EXPECT_GT(c.time_active.value.get(), paused_at);
  EXPECT_DOUBLE_EQ(c.progress.value.get(), 0.5);

  press(c.stop_button);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }));
  EXPECT_TRUE(c.isStopped());
  EXPECT_EQ(c.pru_state.value.get(), 3u);
  EXPECT_FALSE(c.reset_button.readonly.get());

  press(c.reset_button);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready" && c.control_point_index.value.get() == 0; }));
  EXPECT_EQ(c.time_active.value.get(), 0.0f);

  // A whole session: the index follows every point and the progress ends at 1.
  press(c.start_button);
  std::vector<unsigned int> indexes;
  ASSERT_TRUE(cycleUntil(
      [&] {
        const unsigned int index = c.control_point_index.value.get();
        if (indexes.empty() || indexes.back() != index) indexes.push_back(index);
        return c.isComplete();
      },
      400));
  cycle();
  EXPECT_EQ(indexes, (std::vector<unsigned int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(c.stateText(), "completed");
  EXPECT_EQ(c.pru_state.value.get(), 4u);
  EXPECT_DOUBLE_EQ(c.progress.value.get(), 1.0);
  EXPECT_NEAR(c.time_active.value.get(), 4 * kMachineSamplesPerPoint * 100e-6f, 1e-6);
}

// Reprogramming or stopping the firmware under a session would restart or
// lose it: both are refused from the start until the controller is reset,
// with one line naming the session; then the program runs again.
TEST_F(ControllerOnTheMachineTest, APruProgramOrStopIsRefusedUntilTheControllerIsReset) {
  build();
  BlockController& c = *controller;
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  EXPECT_EQ(pruss->activeSessions(), "");
  press(c.start_button);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));
  cycle();
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "dosing");
    if (stopped) {
      press(c.stop_button);
      ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "stopped"; }));
    }
    const std::string session = "/controller is " + c.stateText();
    test::CapturedOutput out;
    pruss->program();
    press(pruss->stop_button);
    EXPECT_TRUE(out.contains("Error: /pruss program refused: " + session)) << out.text();
    EXPECT_TRUE(out.contains("Error: /pruss stop refused: " + session)) << out.text();
    EXPECT_FALSE(out.contains("Programming PRU Completed"));
    EXPECT_EQ(attachments, 1) << "the shared RAM was not cleared";
    EXPECT_TRUE(pruss->pru0.isRunning());
  }
  press(c.reset_button);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  test::CapturedOutput out;
  pruss->program();
  EXPECT_TRUE(out.contains("Programming PRU Completed")) << out.text();
  EXPECT_EQ(attachments, 2);
}

// The firmware on the machine's own thread, the control loop on the test's:
// the block's words are shared between them (a ThreadSanitizer run checks
// that every access on both sides is atomic).
TEST_F(ControllerOnTheMachineTest, ASessionCompletesWithTheFirmwareRunningInRealTime) {
  build();
  ASSERT_NE(controller->registers(), nullptr);
  BlockController& c = *controller;
  board->startRealTime();
  const auto loop = [&] {
    tick();
    root.evaluate();
    root.updateOutputs();
    root.evaluateSlow();
  };
  const std::chrono::milliseconds limit(20000);
  ASSERT_TRUE(test::wait_until(
      [&] {
        loop();
        return c.stateText() == "ready";
      },
      limit));
  press(c.start_button);
  ASSERT_TRUE(test::wait_until(
      [&] {
        loop();
        return c.isComplete();
      },
      limit));
  loop();
  board->stopRealTime();
  EXPECT_EQ(c.stateText(), "completed");
  EXPECT_EQ(c.control_point_index.value.get(), 4u);
  EXPECT_DOUBLE_EQ(c.progress.value.get(), 1.0);
  EXPECT_NEAR(c.time_active.value.get(), 4 * kMachineSamplesPerPoint * 100e-6f, 1e-6);
}

}  // namespace
