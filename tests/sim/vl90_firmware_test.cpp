/*
 * Checks a model that turns sixteen input voltages into words in shared RAM and, when a flag byte
 * is set, turns eight codes from there into output voltages. The tests write sources or codes,
 * advance the machine and read the result. The areas follow each other: input words from 292,
 * output codes from 356, the flag at 388.
 */
#include "sim/Vl90Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace {

constexpr std::uint64_t kVl90Subsystem = 0x4A300000;

struct Vl90Firmware : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  // Points into machine's memory, so machine has to be declared before it.
  std::uint8_t* shared = machine.memory().host(kVl90Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::shared_ptr<sim::FirmwareModel> model = sim::FirmwareRegistry::make("vl90_pru0");

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    machine.startFirmware(model, {&machine, kVl90Subsystem, 0});
  }
  void TearDown() override { machine.stopFirmware(model); }

  void source(unsigned n, double volts) {
    machine.analog().setSource(sim::vl90::input_name(n), std::make_shared<sim::ConstantSource>(volts));
  }
  // i counts from 0 while source() counts from 1: input 16 is word(15), at 292 + 60 = 352.
  std::int32_t word(unsigned i) {
    return std::atomic_ref<std::int32_t>(*reinterpret_cast<std::int32_t*>(shared + 292 + 4 * i)).load();
  }
};

TEST_F(Vl90Firmware, KeepsEachInputsWordAtItsOffset) {
  source(1, 1.5);
  source(16, -3.0);
  source(7, 100.0);
  source(8, -100.0);
  machine.advance(2);
  // 1.5 V gives 2^25, so 2^31 would be 96 V. The +-100 V inputs lie beyond that and stop at the
  // limits of the type instead of wrapping.
  EXPECT_EQ(word(0), 1 << 25);
  EXPECT_EQ(word(15), -(1 << 26));
  EXPECT_EQ(word(6), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(word(7), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(word(1), 0);  // an open input

  source(1, 0.75);
  machine.advance(1);
  EXPECT_EQ(word(0), 1 << 24);
}

TEST_F(Vl90Firmware, TheDacServiceTakesTheCodesWhenTheFlagIsSet) {
  auto slot = [&](unsigned k) {
    // The codes are 16 bits wide but lie four bytes apart.
    return std::atomic_ref<std::int16_t>(*reinterpret_cast<std::int16_t*>(shared + 356 + 4 * k));
  };
  std::atomic_ref<std::uint8_t> flag(shared[388]);
  slot(0).store(8191);
  slot(7).store(-32767);
  machine.advance(1);
  EXPECT_EQ(machine.analog().source(sim::vl90::output_name(1)), nullptr) << "flag 0: nothing taken";

  flag.store(1);
  machine.advance(1);
  EXPECT_EQ(flag.load(), 0);
  // One volt is 3276.7 codes: 8191 gives 2.49977 V and -32767 gives -10 V.
  EXPECT_NEAR(machine.analog().input(sim::vl90::output_name(1)), 2.49977, 1e-5);
  EXPECT_NEAR(machine.analog().input(sim::vl90::output_name(8)), -10.0, 1e-9);
  EXPECT_EQ(machine.analog().input(sim::vl90::output_name(2)), 0.0);
  EXPECT_EQ(slot(0).load(), 8191) << "the slots are the program's";

  // A new code without the flag is not taken; a wire loops an output back.
  slot(0).store(3276);
  machine.analog().wire(sim::vl90::input_name(1), sim::vl90::output_name(1));
  machine.advance(1);
  EXPECT_NEAR(machine.analog().input(sim::vl90::output_name(1)), 2.49977, 1e-5);
  EXPECT_EQ(word(0), sim::vl90::word_of(8191 / 3276.7));
  flag.store(1);
  machine.advance(1);
  // The new code reaches the input word within the same advance, by way of the output and the
  // wire.
  EXPECT_EQ(word(0), sim::vl90::word_of(3276 / 3276.7));
}

}  // namespace
