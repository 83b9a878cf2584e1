// The VL5 product's converter on the board: bound to its blocks from the
// start (the PRU subsystem cleared its shared RAM before the converter
// started) and read back through the stand-in's DAC service.
#include "products/VL5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/Root.h"
#include "sim/Vl5Firmware.h"
#include "support/BareRoot.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"

namespace {

struct Vl5Product : test::ClockedTest {
  static constexpr std::uint64_t kPruss = 0x4A300000;
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<VL5> vl5;
  std::shared_ptr<sim::Vl5Firmware> model =
      std::static_pointer_cast<sim::Vl5Firmware>(sim::FirmwareRegistry::make("vl5_pru0"));

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
    vl5 = std::make_unique<VL5>(VTree(root.get()).set("name", "vl5"));
    vl5->init();
    ASSERT_NE(model, nullptr);
    board->startFirmware(model, {&board.machine(), kPruss, 0});
  }
  void TearDown() override {
    board->stopFirmware(model);
    test::stop_and_destroy(vl5);
    root.reset();
    ClockedTest::TearDown();
  }
  std::uint32_t word(std::uint32_t offset) {
    std::uint8_t* shared = vl5->pruss.shared_ram.load();
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset)).load();
  }
};

TEST_F(Vl5Product, AnalogOutputReadsBackThroughTheDacService) {
  LTC2666& first = *vl5->dac.channel[0];
  ASSERT_TRUE(first.isBound());
  EXPECT_EQ(first.conversion_frequency_ref.value.get(), "/vl5/adc/conversion_frequency");
  first.value.set(2.5);
  // SoftSpan codes count from -10 V: 12.5 V of 20 V.
  const std::uint32_t code = word(432 + 4) & 0xFFFF;
  EXPECT_NEAR(code, 40959, 1);
  EXPECT_EQ(word(428) & 0xFF, 1u);
  board->advance(1);
  EXPECT_EQ(word(428) & 0xFF, 0u);
  EXPECT_EQ(word(432 + 8) & 0xFFFF, code);
  vl5->dac.evaluate();
  EXPECT_NEAR(first.readback.value.get(), 2.5, 0.001);
}

}  // namespace
