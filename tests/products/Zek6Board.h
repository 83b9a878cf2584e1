#pragma once
// The ZEK6 product on the simulated AM335x for the board's tests: the PRU
// firmware images in place (so that the PRU1 stand-in runs), constant
// currents on both planes, and the board's routines left to the test.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "products/ZEK6.h"
#include "pru/PRUICSS.h"
#include "sim/PruSubsystem.h"
#include "sim/Zek6Firmware.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/StopAndDestroy.h"

namespace test {

template <typename T>
std::atomic_ref<T> block_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

// The product on the simulated AM335x with its firmware images in place; the
// board's routines are run by hand.
struct Zek6Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::unique_ptr<ZEK6> product;
  std::vector<bool> reset_commands;

  void SetUp() override {
    test::ClockedTest::SetUp();
    for (const char* name : {"zek6_pru0", "zek6_pru1"}) {
      device.write(std::string("/root/bin/") + name + "_app.bin", sim::PruSubsystem::stubImage(name));
      device.write(std::string("/root/bin/") + name + "_data.bin", std::string(4, '\0'));
    }
    simulated->analog().setSource(sim::zek6::kSourceX, std::make_shared<sim::ConstantSource>(100e-9));
    simulated->analog().setSource(sim::zek6::kSourceY, std::make_shared<sim::ConstantSource>(20e-9));
  }
  void TearDown() override {
    test::stop_and_destroy(product, &root.async);
    test::ClockedTest::TearDown();
  }

  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "zek6");
    test::stop_and_destroy(product);
    product = std::make_unique<ZEK6>(tree);
    product->resetLine().command.value.get(EVENT_VALUE_CHANGED).connect([this] {
      reset_commands.push_back(product->resetLine().command.value.get());
    });
    product->init();
  }
  ZEK6ADC& adc() { return product->adc; }
  std::uint8_t* block() { return product->pruss.shared_ram.load() + ZEK6ADC::kBlock; }
  sim::Zek6Firmware& firmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::Zek6Firmware>(pruss->firmware(1));
  }
  // A packet of one code on every channel.
  static std::vector<std::uint32_t> packet(std::int32_t code) {
    std::vector<std::uint32_t> words(ZEK6ADC::kPacketWords, static_cast<std::uint32_t>(code));
    for (std::size_t i = 256; i < 261; ++i) words[i] = static_cast<std::uint32_t>(i);
    return words;
  }
};

}  // namespace test
