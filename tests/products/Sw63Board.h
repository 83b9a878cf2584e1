#pragma once
// An SW63 on the simulated board with its channels bound to the PRU shared
// RAM, and the words of its blocks as the firmware would write them. The
// poll and display threads never serve, so that a test runs the processing
// cycle and the frames itself.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "core/Context.h"
#include "products/SW63.h"
#include "pru/SharedWord.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace test {

template <class Base = ::testing::Test>
class Sw63Board : public Clocked<Base> {
 protected:
  // Built from `tree` (the configuration of "sw63") and started.
  void make(VTree tree = VTree()) {
    tree.setParent(&root);
    tree.set("name", "sw63");
    product = std::make_unique<SW63>(tree);
    // No display font here: the display gives up at once instead of waiting.
    product->display.nk.fontWait = std::chrono::milliseconds(0);
    // Stopped before they start, so that no cycle or frame runs but the
    // test's own.
    const std::initializer_list<Context*> contexts{&product->poll, &product->display.refresh};
    for (Context* context : contexts) context->stop();
    root.init();
    for (Context* context : contexts) context->join();
    ram = product->pruss.shared_ram.load();
    ASSERT_NE(ram, nullptr);
    product->bindSharedMemory();
  }
  SW63Channel& a() { return product->a; }
  SW63IVC& a1() { return product->a.converter_1; }

  template <typename T>
  T load(std::uint32_t offset) {
    return pru::shared_word<T>(ram, offset).load();
  }
  template <typename T>
  void store(std::uint32_t offset, T value) {
    pru::shared_word<T>(ram, offset).store(value);
  }
  // A converter record at `offset` from the converter block at `block`.
  void record(std::uint32_t block, std::uint32_t offset, std::int32_t change, std::uint32_t ticks,
              std::uint32_t injections = 0) {
    store<std::int32_t>(block + offset, change);
    store<std::uint32_t>(block + offset + 4, ticks);
    store<std::uint32_t>(block + offset + 8, injections);
  }
  // One processing cycle of channel "a" with a later stamp.
  void cycle() {
    this->tick();
    a().process();
  }

  DeviceRoot device;
  SimulatedBoard board;
  TestRoot root;
  std::unique_ptr<SW63> product;
  std::uint8_t* ram = nullptr;
};

}  // namespace test
