/*
 * Runs the simulated firmware "ev370_micro_pru0" on a simulated machine and checks the 128-word
 * packets it writes. The fixture fills in the inbox, the timer words and the configuration in
 * shared RAM, sets a constant input current and then starts the model. Tests change those words or
 * the source, advance simulated time and read codes back from the buffer. The head counts words,
 * so dividing it by 128 gives the number of packets.
 */
#include "sim/Ev370Firmware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "sim/Machine.h"
#include "sim/PruContract.h"

namespace {

constexpr std::uint64_t kEv370Subsystem = 0x4A300000;
constexpr std::uint64_t kEv370Buffer = 0x40300000;
// timer_5 at 2000 Hz on the 24 MHz clock: start, auto reload, toggle, trigger on overflow.
constexpr std::uint32_t kTclr2000 = 0x1403;
// The counter overflows after 6000 ticks of 24 MHz, 250 us; two toggles make the 500 us period of
// 2000 Hz.
constexpr std::uint32_t kTldr2000 = 0u - 6000u;

template <typename T>
std::atomic_ref<T> ev370_at(std::uint8_t* base, std::uint32_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// The members initialise in the order declared: shared needs machine, and block and control need
// shared, so they must not be reordered.
struct Ev370Firmware : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::uint8_t* shared = machine.memory().host(kEv370Subsystem + sim::pru::kSharedRamOffset, 0x3000);
  std::uint8_t* block = shared + sim::ev370::kBlock;
  std::uint8_t* control = shared + sim::pru::kInboxControl;
  std::shared_ptr<sim::Ev370Firmware> model =
      std::static_pointer_cast<sim::Ev370Firmware>(sim::FirmwareRegistry::make("ev370_micro_pru0"));

  void SetUp() override {
    ASSERT_NE(model, nullptr);
    ev370_at<std::uint32_t>(control, sim::pru::inbox::kAddress).store(kEv370Buffer);
    ev370_at<std::uint32_t>(control, sim::pru::inbox::kSize).store(0x4000);
    ev370_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(1);
    ev370_at<std::uint32_t>(block, sim::ev370::kTimerControl).store(kTclr2000);
    ev370_at<std::uint32_t>(block, sim::ev370::kTimerLoad).store(kTldr2000);
    ev370_at<std::uint32_t>(block, sim::ev370::kConfiguration).store(0xFFFF);
    machine.analog().setSource(sim::ev370::kSource, std::make_shared<sim::ConstantSource>(100e-9));
    machine.startFirmware(model, {&machine, kEv370Subsystem, 0});
  }
  void TearDown() override { machine.stopFirmware(model); }

  // Addresses the buffer linearly without wrapping, so it holds only while the ring has not come
  // round. For example, word(1, 9) lies 4 * 137 = 548 bytes in.
  std::int32_t word(std::uint32_t packet, std::uint32_t k) {
    std::int32_t value;
    std::memcpy(&value, machine.memory().host(kEv370Buffer + 4 * (packet * 128 + k), 4), 4);
    return value;
  }
  std::uint16_t head() { return ev370_at<std::uint16_t>(control, sim::pru::inbox::kHead).load(); }
};

// 100 nA for 0.5 ms: 50 pC of 350 at 20 bits is 149796.4.
TEST_F(Ev370Firmware, TimerWordsGiveOnePacketPerPeriod) {
  machine.advance(10);
  EXPECT_DOUBLE_EQ(model->conversionRate(), 2000.0);
  EXPECT_EQ(model->packetCount(), 20u);
  EXPECT_EQ(head(), 20u * 128u);
  // The 500 us period in units of 5 ns.
  EXPECT_EQ(ev370_at<std::uint32_t>(block, sim::ev370::kPeriod).load(), 100000u);
  for (std::uint32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(word(p, 0), 149796) << p;
    EXPECT_EQ(word(p, 127), 149796) << p;
  }
}

// An input's gain error scales its charge alone: 50 pC read as 25 and as
// 62.5 pC of 350.
TEST_F(Ev370Firmware, AnInputsGainErrorScalesItsCodesAlone) {
  model->setInputGain(9, 0.5);
  model->setInputGain(100, 1.25);
  model->setInputGain(128, 3.0);  // no such input: nothing
  machine.advance(2);
  ASSERT_GE(model->packetCount(), 1u);
  EXPECT_EQ(word(0, 9), 74898);
  // 1.25 * 149796.4 is 187245.5, so the gain acts before rounding; scaling the finished code
  // 149796 would give 187245.
  EXPECT_EQ(word(0, 100), 187246);
  EXPECT_EQ(word(0, 10), 149796);
  EXPECT_EQ(word(0, 127), 149796);
  model->setInputGain(9, 1.0);
  machine.advance(1);
  EXPECT_EQ(word(model->packetCount() - 1, 9), 149796);
}

TEST_F(Ev370Firmware, FullScaleAndOverRange) {
  struct Case {
    std::uint32_t configuration;
    double amperes;
    std::int32_t code;
  } cases[] = {
      {0x0F80, 700e-9, 1048575},          // 350 pC at 20 bits: the full-scale code
      {0x0F80, 2000e-9, 2 * 0xFEFFF},      // beyond: the over-range mark
      {0x0F80, -100e-9, -8192},            // far below zero
      {0x0E80, 700e-9, 65535},             // 16 bits
      {0x0E80, 2000e-9, 2 * 0xFEFF},
      {0x0180, 24e-9, 1048575},            // range 0: 12 pC
  };
  // The model keeps running between cases. Each millisecond brings two packets and only the newest
  // is read, so the one before it may still straddle the change. At 0.5 ms, 700 nA is 350 pC and
  // 24 nA is 12 pC.
  for (const Case& c : cases) {
    ev370_at<std::uint32_t>(block, sim::ev370::kConfiguration).store(c.configuration);
    machine.analog().setSource(sim::ev370::kSource, std::make_shared<sim::ConstantSource>(c.amperes));
    machine.advance(1);
    EXPECT_EQ(model->loadedWord(), c.configuration);
    EXPECT_EQ(word((head() / 128) - 1, 5), c.code) << std::hex << c.configuration << " " << c.amperes;
  }
}

TEST_F(Ev370Firmware, TheMarkerKeepsTheLastConfiguration) {
  ev370_at<std::uint32_t>(block, sim::ev370::kConfiguration).store(0x0E80);
  machine.advance(1);
  // Only the low half word is written. The high half is already 0 from the store above, so the
  // whole word reads 0xFFFF, the marker SetUp uses.
  ev370_at<std::uint16_t>(block, sim::ev370::kConfiguration).store(0xFFFF);
  machine.advance(1);
  EXPECT_EQ(model->loadedWord(), 0x0E80u);
}

TEST_F(Ev370Firmware, AnInboxThatIsNotReadyGetsNothing) {
  ev370_at<std::uint8_t>(control, sim::pru::inbox::kReady).store(0);
  machine.advance(5);
  EXPECT_EQ(head(), 0u);
}

}  // namespace
