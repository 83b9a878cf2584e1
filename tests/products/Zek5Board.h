#pragma once
// The ZEK5 product on the simulated AM335x for the board's tests: the PRU
// firmware images in place (so that the PRU1 stand-in runs), a constant
// voltage on every input, and the inbox's packet routine run by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "products/ZEK5.h"
#include "pru/PRUICSS.h"
#include "pru/PRUPacketInbox.h"
#include "sim/PruSubsystem.h"
#include "sim/SignalSources.h"
#include "sim/Zek5Firmware.h"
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
std::atomic_ref<T> zek5_word(std::uint8_t* block, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(block + offset));
}

struct Zek5Board : test::ProductBoard<ZEK5> {
  Zek5Board() : ProductBoard("zek5", {"zek5_pru0", "zek5_pru1"}) {}

  // Input i + 1 of the stand-in reads (i - 3) volts.
  static double inputVolts(std::size_t i) { return double(i) - 3.0; }

  void SetUp() override {
    ProductBoard::SetUp();
    for (std::size_t i = 0; i < 8; ++i)
      simulated->analog().setSource("zek5/in" + std::to_string(i + 1),
                                    std::make_shared<sim::ConstantSource>(inputVolts(i)));
  }

  void make(VTree tree = VTree()) {
    construct(std::move(tree));
    product->init();
  }
  ZEK5ADC& adc() { return product->adc; }
  PRUPacketInbox& inbox() { return product->pruss.packet_inbox; }
  std::uint8_t* block() { return product->pruss.shared_ram.load() + ZEK5ADC::kBlock; }
  std::uint32_t& entryWord(std::size_t channel, std::size_t word) {
    return *reinterpret_cast<std::uint32_t*>(block() + ZEK5ADC::kEntries + ZEK5ADC::kEntrySize * channel + 4 * word);
  }
  sim::Zek5Firmware& firmware() {
    auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
    return *std::static_pointer_cast<sim::Zek5Firmware>(pruss->firmware(1));
  }
  // The inbox's packet routine (period 1 ms, priority 80), as its thread runs it.
  void poll() {
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == 1 && root.routine_priorities[i] == 80) root.routines[i]();
  }
  // One board evaluation that is sure to poll the block: the slow path polls
  // at most every 101 ms across the process.
  void slowPoll() {
    xtime::sleep_ms(ZEK5ADC::kSlowPollMs + 2);
    adc().emit(EVENT_COMPONENT_EVALUATE);
  }
  // Hands one packet straight to the board.
  void feed(std::uint32_t word0, const std::vector<std::int32_t>& samples) {
    std::vector<std::uint32_t> packet{word0};
    for (std::int32_t s : samples) packet.push_back(static_cast<std::uint32_t>(s));
    packet.resize(1 + 8, 0);
    adc().processPacket(packet.data());
  }
};

}  // namespace test
