// The VL90 product's eight-output DAC: the code conversion, the setpoint
// hand-off on the poll thread, the read-backs, the rewrite on a shared-RAM
// clear and the silence without mapped shared RAM.

#include "devices/VL90DAC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "devices/Vl90Board.h"
#include "pru/PRUICSS.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct VL90DACTest : test::Vl90Board {
  VL90DAC& dac() { return vl90->dac; }
  // The codes are 16 bits wide but stand 4 bytes apart, starting at kCodes. The pointer is not
  // checked, so the shared RAM must be mapped before this or flag() is called.
  std::atomic_ref<std::int16_t> slot(unsigned k) {
    return std::atomic_ref<std::int16_t>(
        *reinterpret_cast<std::int16_t*>(vl90->pruss.shared_ram.load() + VL90DAC::kCodes + 4 * k));
  }
  std::atomic_ref<std::uint8_t> flag() {
    return std::atomic_ref<std::uint8_t>(vl90->pruss.shared_ram.load()[VL90DAC::kUpdate]);
  }
};

TEST(VL90DACCodes, VoltsToCodeSaturatesAtTheEndCodes) {
  struct Case {
    // A volt is 3276.7 codes and the fraction is cut towards zero: 2.5 V is 8191.75 and gives
    // 8191, −1 V gives −3276. The lower end is −32767, mirroring the upper one, and a NaN gives 0.
    double volts;
    std::int16_t code;
  } cases[] = {{1.0, 3276},     {2.5, 8191},   {10.0, 32767}, {12.0, 32767}, {-12.0, -32767},
               {-20.0, -32767}, {-1.0, -3276}, {0.0, 0},      {std::nan(""), 0},
               {std::numeric_limits<double>::infinity(), 32767}};
  for (const Case& c : cases) EXPECT_EQ(VL90DAC::voltsToCode(c.volts), c.code) << c.volts;
  // The way back divides by the same factor: 8191 / 3276.7 = 2.49977, so a read-back can lie up to
  // one code from its setpoint.
  EXPECT_NEAR(VL90DAC::codeToVolts(8191), 2.49977, 1e-5);
  EXPECT_DOUBLE_EQ(VL90DAC::codeToVolts(32767), 10.0);
}

TEST_F(VL90DACTest, TheBoardsOutputs) {
  make();
  EXPECT_EQ(dac().getPath(), "/vl90/dac");
  EXPECT_EQ(dac().label.get(), "DAC");
  EXPECT_EQ(dac().detail.get(), "Digital to analog converter.");
  EXPECT_EQ(std::string(dac().outputs[0].getName()), "1");
  EXPECT_EQ(std::string(dac().outputs[7].getName()), "8");
  EXPECT_EQ(std::string(dac().readbacks[2].getName()), "readback_3");
  EXPECT_EQ(dac().outputs[4].units.get(), "V");
  EXPECT_TRUE(dac().readbacks[4].readonly.get());
  EXPECT_DOUBLE_EQ(dac().poll.rate.value.get(), 10.0);
}

TEST_F(VL90DACTest, ASetpointReachesItsSlotAndTheReadbackOnThePollThread) {
  make(VTree(), true, true);
  ASSERT_NE(vl90->pruss.shared_ram.load(), nullptr);
  // Cleared first, so that the 1 awaited below proves that a write raised it.
  flag().store(0);
  // The poll thread forwards changes once it has started.
  ASSERT_TRUE(test::wait_until([&] {
    // Alternates between two setpoints so that each try is a change, since one made before the
    // thread runs is lost. 2.4999 V is 8191.4 codes, so both end as 8191 and the slot does not
    // depend on which one got through.
    dac().outputs[2].value.set(dac().outputs[2].value.get() == 2.5 ? 2.4999 : 2.5);
    return slot(2).load() != 0;
  }));
  dac().outputs[2].value.set(2.5);
  EXPECT_TRUE(test::wait_until([&] { return slot(2).load() == 8191 && flag().load() == 1; }));
  EXPECT_TRUE(test::wait_until([&] { return std::abs(dac().readbacks[2].value.get() - 2.49977) < 1e-5; }))
      << dac().readbacks[2].value.get();
  // Out of range: the code saturates at the lower end.
  dac().outputs[5].value.set(-20.0);
  EXPECT_TRUE(test::wait_until([&] { return slot(5).load() == -32767; }));
}

TEST_F(VL90DACTest, AClearedSharedRamGetsEverySetpointAgain) {
  make();
  dac().outputs[0].value.set(1.0);  // before the poll thread: not forwarded
  EXPECT_EQ(slot(0).load(), 0);
  // Fills the slots with a value that no setpoint gives, so the zeros expected below must have
  // been written and are not leftovers.
  for (unsigned k = 0; k < 8; ++k) slot(k).store(1234);
  flag().store(0);
  // The slots are checked right after this call, so the rewrite has to happen within the event and
  // without the poll thread.
  vl90->pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);
  EXPECT_EQ(slot(0).load(), 3276);
  for (unsigned k = 1; k < 8; ++k) EXPECT_EQ(slot(k).load(), 0) << k;
  EXPECT_EQ(flag().load(), 1);
  dac().updateReadbacks();
  EXPECT_NEAR(dac().readbacks[0].value.get(), 3276 / 3276.7, 1e-9);
}

TEST_F(VL90DACTest, WithoutMappedSharedRamNothingIsWrittenOrRead) {
  make(VTree(), false);
  ASSERT_EQ(vl90->pruss.shared_ram.load(), nullptr);
  int readback_changes = 0;
  for (AnalogIO& readback : dac().readbacks)
    readback.value.get(EVENT_VALUE_CHANGED).connect([&] { ++readback_changes; });
  // The refusal is reported as false; the two calls after it must simply do nothing.
  EXPECT_FALSE(dac().writeCode(0, 100));
  dac().writeAll();
  dac().updateReadbacks();
  EXPECT_EQ(readback_changes, 0);
}

}  // namespace
