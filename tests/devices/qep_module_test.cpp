/*
 * Drives a quadrature encoder module on a simulated subsystem and checks the register words, the
 * order of the writes and the position it reads back. The fixture connects to the ready event,
 * clears the write log and initialises the root, which makes a mapped module store all its
 * registers. Some tests put a word into memory before that, because the module keeps part of what
 * it finds in the capture control register. An unmapped module writes nothing by itself and fails
 * its reads.
 */
#include "devices/QEPModule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/PwmSubsystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using Write = sim::PhysicalMemory::Write;
constexpr std::uint64_t kEqep1 = 0x48302180;

struct QepFixture : test::ClockedTest {
  test::SimulatedBoard board;
  sim::PhysicalMemory& memory = board->memory();
  sim::PwmSubsystem& model = *board->memory().model<sim::PwmSubsystem>("pwmss1");
  test::TestRoot root;
  std::unique_ptr<QEPModule> qep;
  int ready_events = 0;

  // The event handler is connected before root.init(), since the ready event fires during
  // initialisation. An offset of 0 leaves the module unmapped.
  void make(VTree config = VTree(), std::uint64_t offset = kEqep1) {
    config.setParent(&root);
    config.set("name", "qep_1").set("register_offset/value", offset);
    qep = std::make_unique<QEPModule>(config);
    qep->get(QEPModule::EVENT_READY).connect([this] { ++ready_events; });
    memory.clearWriteLog();
    root.init();
  }
  std::uint32_t reg32(std::uint32_t offset) { return memory.read32(kEqep1 + offset); }
  // Memory is read in aligned 32-bit words, so a 16-bit register may be the upper half of one.
  // Offset 0x2A reads the word at 0x28 and shifts it right by 8 * 2 = 16 bits.
  std::uint16_t reg16(std::uint32_t offset) {
    return static_cast<std::uint16_t>(memory.read32(kEqep1 + (offset & ~3u)) >> (8 * (offset & 2)));
  }
  // Gives offsets from the module's base in the order of the writes, without their values.
  std::vector<std::uint32_t> writtenOffsets() const {
    std::vector<std::uint32_t> out;
    for (const Write& w : memory.writeLog()) out.push_back(static_cast<std::uint32_t>(w.physical - kEqep1));
    return out;
  }
};

TEST_F(QepFixture, DefaultsAndTheWriteSequence) {
  // A unit prescaler already in QCAPCTL stays; CEN and the capture prescaler are cleared.
  memory.write32(kEqep1 + QEPModule::QCAPCTL, 0x80F5);
  make();
  EXPECT_EQ(ready_events, 1);
  EXPECT_EQ(reg16(QEPModule::QDECCTL), 0x0000);
  EXPECT_EQ(reg16(QEPModule::QEPCTL), 0x0088);
  EXPECT_EQ(reg32(QEPModule::QPOSMAX), 0xFFFFFFFFu);
  EXPECT_EQ(reg32(QEPModule::QUPRD), 0u);
  EXPECT_EQ(reg32(QEPModule::QUTMR), 0u);
  EXPECT_EQ(reg16(QEPModule::QEINT), 0);
  EXPECT_EQ(reg32(QEPModule::QPOSCNT), 0u);
  EXPECT_EQ(reg16(QEPModule::QCLR), 0x0FFF);
  EXPECT_EQ(reg16(QEPModule::QCAPCTL), 0x0085);
  std::vector<std::uint32_t> expected = {QEPModule::QCLR,    QEPModule::QUPRD,   QEPModule::QUTMR,   QEPModule::QEINT,
                                         QEPModule::QPOSCNT, QEPModule::QDECCTL, QEPModule::QEPCTL,  QEPModule::QCAPCTL,
                                         QEPModule::QCAPCTL, QEPModule::QCAPCTL, QEPModule::QPOSMAX, QEPModule::QCAPCTL};
  EXPECT_EQ(writtenOffsets(), expected);
}

// The settings are shifted into place and combined: input mode 2 << 14 and resolution 1 << 11 give
// 0x8800. The resolution is not masked, so 2 << 11 lands in the neighbouring bit as 0x1000. In
// 0x108E, the values 0x1000, 4 and 2 join the default 0x0088.
TEST_F(QepFixture, SettingsToRegisterWords) {
  struct Case {
    const char* name;
    VTree config;
    std::uint32_t offset;
    std::uint16_t word;
  } cases[] = {
      {"direction count, 1x", VTree().set("input_mode/value", 2).set("resolution/value", 1), QEPModule::QDECCTL, 0x8800},
      {"too wide a resolution spills", VTree().set("resolution/value", 2), QEPModule::QDECCTL, 0x1000},
      {"reset, latch, unit timer",
       VTree().set("reset_mode/value", 1).set("capture_latch_mode/value", 1).set("unit_timer_enable/value", "true"),
       QEPModule::QEPCTL, 0x108E},
      {"capture prescaler and enable", VTree().set("prescaler/value", 3).set("capture_enable/value", "true"),
       QEPModule::QCAPCTL, 0x8030},
      {"interrupts", VTree().set("interupt_enable/value", 0x0800), QEPModule::QEINT, 0x0800},
  };
  for (auto& c : cases) {
    test::SimulatedBoard fresh;
    test::TestRoot top;
    VTree tree = c.config;
    tree.setParent(&top).set("name", "qep").set("register_offset/value", kEqep1);
    QEPModule module(tree);
    top.init();
    // Same half-word selection as reg16(), but on this case's own board; the mask drops the
    // neighbouring register.
    const std::uint32_t word = fresh->memory().read32(kEqep1 + (c.offset & ~3u)) >> (8 * (c.offset & 2));
    EXPECT_EQ(word & 0xFFFF, c.word) << c.name;
  }
}

// The low bits 0x0003 were there before the module and survive, and prescaler 2 adds 0x0020.
// Toggling the capture then changes 0x8000 alone.
TEST_F(QepFixture, CaptureEnableTouchesOnlyItsBit) {
  memory.write32(kEqep1 + QEPModule::QCAPCTL, 0x0003);
  make(VTree().set("prescaler/value", 2));
  EXPECT_EQ(reg16(QEPModule::QCAPCTL), 0x0023);
  qep->capture_enable.value.set(true);
  EXPECT_EQ(reg16(QEPModule::QCAPCTL), 0x8023);
  qep->capture_enable.value.set(false);
  EXPECT_EQ(reg16(QEPModule::QCAPCTL), 0x0023);
  qep->unit_timer_enable.value.set(true);
  EXPECT_EQ(reg16(QEPModule::QEPCTL), 0x008A);
}

TEST_F(QepFixture, PositionCountsSimulatedPulses) {
  make();
  // A starting value that no pulse count here gives, so the read has to overwrite it.
  std::int32_t position = -5;
  model.addPulses(250);
  ASSERT_TRUE(qep->readPosition(position));
  EXPECT_EQ(position, 250);

  // A named source: pulses per second.
  board->analog().setSource("beam_pulses", std::make_shared<sim::ConstantSource>(2000.0));
  model.setPulseSource("beam_pulses");
  // 2000 pulses per second over 100 ms add 200 to the 250 already counted.
  board->advance(100);
  ASSERT_TRUE(qep->readPosition(position));
  EXPECT_EQ(position, 450);
  model.setPulseSource("");

  // Without QPEN nothing counts.
  memory.write32(kEqep1 + 0x28, 0);  // QDECCTL and QEPCTL
  model.addPulses(10);
  EXPECT_EQ(model.position(), 450u);
}

TEST_F(QepFixture, UnmappedModuleReadsNothingAndLogsEveryWrite) {
  test::CapturedOutput out;
  make(VTree(), 0);
  EXPECT_EQ(ready_events, 0);
  // A failed read must leave the caller's variable as it was.
  std::int32_t position = 42;
  EXPECT_FALSE(qep->readPosition(position));
  EXPECT_EQ(position, 42);
  EXPECT_TRUE(out.messages().empty());  // nothing written before the mapping

  test::CapturedOutput failures;
  // A direct call tries all 12 writes even though the first one fails. The messages follow the
  // write sequence, so index 2 is QUTMR and index 7 the first store of QCAPCTL.
  qep->writeAll();
  const std::string text = failures.text();
  const auto messages = test::log_messages(text);
  ASSERT_EQ(messages.size(), 12u);
  EXPECT_EQ(messages[0], "Error: /qep_1 QEPModule error, cannot write EQEP_QCLR register");
  EXPECT_EQ(messages[2], "Error: /qep_1 QEPModule error, cannot write REG_QUTMR register");
  EXPECT_EQ(messages[7], "Error: /qep_1 QEPModule error, cannot write QCAPCTL register");
  EXPECT_NE(text.find("qep_module.cpp:"), std::string::npos);
}

}  // namespace
