#pragma once
// The RU5 product on the simulated AM335x for the board's tests: the PRU0
// firmware image in place (so that its stand-in runs), constant voltages on
// both inputs, and the inbox's packet routine run by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "products/RU5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "sim/SignalSources.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/ProductBoard.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/StopAndDestroy.h"

namespace test {

template <typename T>
std::atomic_ref<T> ru5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

struct Ru5Board : test::ProductBoard<RU5> {
  Ru5Board() : ProductBoard("ru5", {"ru5_pru0"}) {}

  static constexpr double kProbeVolts = 2.5;
  static constexpr double kSecondVolts = -1.5;

  void SetUp() override {
    ProductBoard::SetUp();
    simulated->analog().setSource("ru5/probe", std::make_shared<sim::ConstantSource>(kProbeVolts));
    simulated->analog().setSource("ru5/in2", std::make_shared<sim::ConstantSource>(kSecondVolts));
  }

  // Builds the product; `before_init` runs between construction and start.
  template <typename F>
  void make(VTree tree, F before_init) {
    construct(std::move(tree));
    before_init();
    product->init();
  }
  void make(VTree tree = VTree()) {
    make(std::move(tree), [] {});
  }
  RU5ADC& adc() { return product->adc; }
  PRUPacketInbox& inbox() { return product->pruss.packet_inbox; }
  std::uint8_t* block() { return product->pruss.shared_ram.load() + RU5ADC::kBlock; }
  // The inbox's packet routine (period 5 ms, priority 80), as its thread runs it.
  void poll() {
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == RU5ADC::kLoopMs && root.routine_priorities[i] == 80) root.routines[i]();
  }
  // Hands one packet straight to the board.
  void feed(std::uint32_t flags, std::int32_t first, std::int32_t second) {
    const std::uint32_t packet[3] = {flags, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second)};
    adc().processPacket(packet);
  }
};

}  // namespace test
