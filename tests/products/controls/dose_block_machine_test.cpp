// A controller over the dose block on the simulated machine: the PRU
// subsystem runs a firmware image whose dose stand-in plays the block, the
// controller attaches on the shared-RAM event, and a session without control
// points doses the session target through the stand-in to completion, the
// program reading the charges back through the block's 64-bit read.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ControllerFixture.h"
#include "products/controls/Controller.h"
#include "products/controls/DoseControllerRegisters.h"
#include "pru/PRUICSS.h"
#include "sim/DoseControllerFirmware.h"
#include "sim/Firmware.h"
#include "sim/PruContract.h"
#include "support/StubFirmware.h"

namespace {

using test::named;

constexpr std::uint64_t kDoseMachinePruss = 0x4A300000;
constexpr std::uint32_t kDoseBlockOffset = 0x110;
constexpr std::uint64_t kDoseMachineSampleNs = 100'000;  // 100 µs, ten samples a millisecond

// The firmware image "dose_controller_test_pru0": the dose block at the
// subsystem's shared RAM + 0x110, 10 units of charge a sample.
class DoseControllerTestFirmware : public sim::FirmwareModel {
 public:
  void start(const sim::FirmwareSite& site) override {
    firmware_ = std::make_unique<sim::DoseControllerFirmware>(
        *site.machine, site.subsystem + sim::pru::kSharedRamOffset + kDoseBlockOffset, kDoseMachineSampleNs);
    firmware_->setIncrement(10);
  }
  void tick(std::uint64_t dt_ns) override {
    if (firmware_) firmware_->tick(dt_ns);
  }

 private:
  std::unique_ptr<sim::DoseControllerFirmware> firmware_;
};
sim::FirmwareRegistration<DoseControllerTestFirmware> dose_registration("dose_controller_test_pru0");

class DoseBlockController : public Controller<DoseControllerRegisters> {
 public:
  using Controller::Controller;
  void onEvaluate() override { showSessionState(); }
};

class DoseBlockOnTheMachineTest : public test::TimerClockedTest {
 protected:
  void TearDown() override {
    test::stop_and_destroy(controller);
    test::stop_and_destroy(pruss);
    TimerClockedTest::TearDown();
  }
  void cycle() {
    board->advance(1);
    tick();
    root.evaluate();
    root.updateOutputs();
    root.evaluateSlow();
  }
  bool cycleUntil(const std::function<bool()>& condition, int limit = 300) {
    for (int i = 0; i < limit; ++i) {
      if (condition()) return true;
      cycle();
    }
    return condition();
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::InboxRecordingRoot root;
  ControlPointTable table{named(&root, "control_point_table")};
  std::unique_ptr<PRUICSS> pruss;
  std::unique_ptr<DoseBlockController> controller;
};

TEST_F(DoseBlockOnTheMachineTest, ASessionWithoutPointsDosesItsTargetToCompletion) {
  test::install_stub_firmware(device, {"dose_controller_test_pru0"});
  VTree pru_tree(&root);
  pru_tree.set("name", "pruss")
      .set("register_offset/value", kDoseMachinePruss)
      .set("pru0/install/value", "dose_controller_test_pru0");
  pruss = std::make_unique<PRUICSS>(pru_tree);
  controller = std::make_unique<DoseBlockController>(named(&root, "controller"), root.admin, table);
  pruss->get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] {
    if (pruss->isSharedRAMMapped()) controller->attachRegisters(pruss->shared_ram.load() + kDoseBlockOffset);
  });
  root.init();
  root.take();
  controller->delta_time.value.set(100.0);
  DoseControllerRegisters* block = controller->registers();
  ASSERT_NE(block, nullptr);
  DoseBlockController& c = *controller;

  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready"; }));
  dose_registers::write_int64(block->session_charge_target, 1000);
  dose_registers::write_int64(block->q_pulse_charge, 250);
  c.start_button.value.set(true);
  ASSERT_TRUE(cycleUntil([&] { return c.isActive(); }));
  cycle();
  const std::optional<std::int64_t> midway = dose_registers::read_int64(block->session_charge);
  ASSERT_TRUE(midway.has_value());
  EXPECT_GT(*midway, 0);
  EXPECT_LT(*midway, 1000);
  EXPECT_EQ(dose_registers::load(block->out_dose_enable.current_state), 1u);

  ASSERT_TRUE(cycleUntil([&] { return c.isComplete(); }));
  cycle();
  EXPECT_EQ(c.stateText(), "completed");
  EXPECT_EQ(dose_registers::read_int64(block->session_charge), std::optional<std::int64_t>(1000));
  EXPECT_EQ(dose_registers::read_int64(block->point_charge), std::optional<std::int64_t>(1000));
  EXPECT_EQ(dose_registers::read_int64(block->q_pulse_charge_integral), std::optional<std::int64_t>(1000));
  EXPECT_EQ(dose_registers::load(block->q_pulse_count), 4u);
  EXPECT_NEAR(c.time_active.value.get(), 100 * 100e-6f, 1e-6);  // 100 samples of 100 µs

  // A reset clears the accumulations with the counters.
  c.reset_button.value.set(true);
  ASSERT_TRUE(cycleUntil([&] { return c.stateText() == "ready" && c.isIdle(); }));
  cycle();
  EXPECT_EQ(dose_registers::read_int64(block->session_charge), std::optional<std::int64_t>(0));
  EXPECT_EQ(dose_registers::load(block->q_pulse_count), 0u);
}

}  // namespace
