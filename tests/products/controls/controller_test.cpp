// A process controller over a register block in the simulated PRU shared
// RAM: the queries before and after the block is attached, what the attach
// writes and in which order, the register lock (held by hand or by a
// firmware installation), the point count, the progress, the active time
// and the session's time zero. The test plays the firmware's side with the
// block's literal offsets.

#include "products/controls/Controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ControllerFixture.h"
#include "core/InterlockIO.h"
#include "std/mio.h"
#include "std/xtime.h"

namespace {

using test::BlockController;
using test::named;

constexpr std::uint64_t kControllerShared = 0x4A310000;
constexpr std::uint32_t kControllerBlockOffset = 0x110;
constexpr std::uint32_t kOtherBlockOffset = 0x800;

// Records what the controller had done when the table was bound.
class RecordingTable : public ControlPointTable {
 public:
  using ControlPointTable::ControlPointTable;
  void attachSharedHeader(TableSharedHeader* header) override {
    ++binds;
    registers_when_bound = controller ? controller->registers() : nullptr;
    count_word_when_bound = std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(
                                reinterpret_cast<std::uint8_t*>(header) - 0x04 + 0xDC))
                                .load();
    ControlPointTable::attachSharedHeader(header);
  }
  BlockController* controller = nullptr;
  int binds = 0;
  ControllerRegisters* registers_when_bound = nullptr;
  std::uint32_t count_word_when_bound = 0;
};

class RegisterBlockTest : public test::TimerClockedTest {
 protected:
  void SetUp() override {
    TimerClockedTest::SetUp();
    mio::Address address = 0;
    ASSERT_TRUE(mio::map(0x3000, kControllerShared, address));
    shared = reinterpret_cast<std::uint8_t*>(address);
  }
  void TearDown() override {
    test::stop_and_destroy(controller);
    TimerClockedTest::TearDown();
  }

  // The controller, built and initialised with the tree (its register lock
  // cleared) unless `initialise` is false.
  void make(bool initialise = true) {
    controller = std::make_unique<BlockController>(named(&root, "controller"), root.admin, table);
    table.controller = controller.get();
    if (initialise) {
      root.init();
      root.take();
      controller->delta_time.value.set(100.0);  // µs
    }
  }
  void attach() { controller->attachRegisters(shared + kControllerBlockOffset); }

  template <typename T>
  std::atomic_ref<T> word(std::uint32_t offset, std::uint32_t block = kControllerBlockOffset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(shared + block + offset));
  }
  std::uint16_t commandWord() { return word<std::uint16_t>(0x00).load(); }
  std::uint32_t countWord() { return word<std::uint32_t>(0xDC).load(); }
  // The firmware's words.
  void firmware(std::uint16_t state, std::uint32_t active_ticks, std::uint32_t points_done) {
    word<std::uint16_t>(0xE0).store(state);
    word<std::uint32_t>(0xF0).store(active_ticks);
    word<std::uint32_t>(0xF4).store(points_done);
  }
  void timeZeroTicks(std::uint32_t ticks) { word<std::uint32_t>(0xF8).store(ticks); }

  void loadPoints(const std::string& csv) {
    device.write("/root/config/control/control_point_config.xml",
                 R"(<system><map><column name="spot_no"/><column name="layer_id"/></map></system>)");
    table.loadFileXML();
    device.write("/root/config/control/control_points.csv", csv);
    table.loadPoints();
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::InboxRecordingRoot root;
  RecordingTable table{named(&root, "control_point_table")};
  std::unique_ptr<BlockController> controller;
  std::uint8_t* shared = nullptr;
};

TEST_F(RegisterBlockTest, WithoutABlockOnlyErrorIsTrueAndAStartStops) {
  make();
  BlockController& c = *controller;
  EXPECT_EQ(c.registers(), nullptr);
  EXPECT_TRUE(c.isError());
  for (bool answer : {c.isIdle(), c.isActive(), c.isComplete(), c.isStopped(), c.isPauseCommanded(),
                      c.isStartCommanded(), c.isStopCommanded(), c.isResetCommanded()})
    EXPECT_FALSE(answer);
  c.start();
  EXPECT_EQ(c.pru_command_state.value.get(), 2u);
  EXPECT_FALSE(c.pause_button.readonly.get());
  EXPECT_FALSE(c.stop_button.readonly.get());
  EXPECT_TRUE(c.start_button.readonly.get());
  c.updateOutputs();
  EXPECT_EQ(commandWord(), 0u);  // nothing written anywhere
  c.evaluate();
  EXPECT_EQ(c.stateText(), "stopped");
}

TEST_F(RegisterBlockTest, AttachBindsTheTableWritesTheCountAndCommandsResetOnce) {
  make();
  loadPoints("spot_no,layer_id\n1,1\n2,1\n3,2\n");
  ASSERT_EQ(controller->control_point_count.value.get(), 3u);
  word<std::uint16_t>(0x00).store(7);
  word<std::uint32_t>(0xDC).store(77);
  ASSERT_EQ(controller->pru_command_state.value.get(), 3u);
  int notified = 0;
  std::uint16_t command_word_when_notified = 0;
  controller->pru_command_state.get(EVENT_VALUE_CHANGED).connect([&] {
    ++notified;
    command_word_when_notified = commandWord();
  });
  const std::uint64_t stamp = controller->pru_command_state.value.timestamp();
  tick();

  attach();
  EXPECT_EQ(controller->registers(), reinterpret_cast<ControllerRegisters*>(shared + kControllerBlockOffset));
  // The pointer first, then the descriptor, then the count, then the command.
  EXPECT_EQ(table.binds, 1);
  EXPECT_EQ(table.registers_when_bound, controller->registers());
  EXPECT_EQ(table.count_word_when_bound, 77u);
  EXPECT_EQ(word<std::uint32_t>(0x04).load(), 1u);
  EXPECT_EQ(word<std::uint32_t>(0x04 + 4).load(), 3u);
  EXPECT_EQ(word<std::uint32_t>(0x04 + 200).load(), static_cast<std::uint32_t>(table.table.physicalAddress()));
  EXPECT_EQ(countWord(), 3u);
  EXPECT_EQ(notified, 1);  // although it already held 3
  EXPECT_GT(controller->pru_command_state.value.timestamp(), stamp);
  EXPECT_EQ(command_word_when_notified, 3u);  // the subscription wrote it
  EXPECT_EQ(commandWord(), 3u);

  // Another block later changes nothing, here or there.
  word<std::uint16_t>(0x00, kOtherBlockOffset).store(9);
  controller->attachRegisters(shared + kOtherBlockOffset);
  EXPECT_EQ(controller->registers(), reinterpret_cast<ControllerRegisters*>(shared + kControllerBlockOffset));
  EXPECT_EQ(table.binds, 1);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(word<std::uint16_t>(0x00, kOtherBlockOffset).load(), 9u);
  EXPECT_EQ(word<std::uint32_t>(0xDC, kOtherBlockOffset).load(), 0u);
}

// The command word holds reset from the attach on, also while the lock is
// still held: a fresh block's 0 would read as "pause", and a permit revoked
// during the start passes (a chamber's high voltage off) would then stop a
// controller that was never started. The counters wait for the lock.
TEST_F(RegisterBlockTest, AnAttachWhileLockedCommandsResetAtOnceSoARevokedPermitLeavesItReset) {
  make(false);
  ASSERT_TRUE(controller->registersLocked());
  InterlockIO revoking(named(&controller->stopping_permit, "test_interlock"), [] { return true; }, {});
  word<std::uint16_t>(0x00).store(0);
  word<std::uint32_t>(0xDC).store(77);
  attach();
  EXPECT_NE(controller->registers(), nullptr);
  EXPECT_EQ(table.binds, 1);
  EXPECT_EQ(commandWord(), 3u);
  EXPECT_EQ(countWord(), 77u);
  // The queries read the block also while locked.
  EXPECT_TRUE(controller->isIdle());
  EXPECT_TRUE(controller->isResetCommanded());
  EXPECT_FALSE(controller->isError());

  root.init();
  ASSERT_FALSE(controller->registersLocked());
  EXPECT_TRUE(controller->stopping_permit.isRevoked());
  EXPECT_EQ(controller->pru_command_state.value.get(), 3u);
  controller->updateOutputs();
  EXPECT_EQ(commandWord(), 3u);
  controller->evaluate();
  EXPECT_EQ(controller->stateText(), "locked");
}

// The register lock held by hand, or by the root between the events that
// bracket a firmware installation: the command word and the counters are
// neither written nor read, while the queries still read the block.
TEST_F(RegisterBlockTest, TheRegisterLockKeepsTheCommandAndTheCountersApart) {
  struct Way {
    const char* name;
    std::function<void()> lock;
    std::function<void()> unlock;
  };
  const Way ways[] = {
      {"by hand", [this] { controller->lockRegisters(); }, [this] { controller->unlockRegisters(); }},
      {"firmware installation", [this] { root.emit(ControllerBase::kFirmwareInstallStarted); },
       [this] { root.emit(ControllerBase::kFirmwareInstallEnded); }},
  };
  make();
  loadPoints("spot_no,layer_id\n1,1\n2,1\n3,2\n4,2\n");
  attach();
  ControllerBase& c = *controller;
  std::string csv = "spot_no,layer_id\n1,1\n";
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    c.pru_command_state.value.set(3);
    word<std::uint32_t>(0xDC).store(4);
    firmware(0, 0, 0);
    tick();
    c.evaluateSlow();
    ASSERT_EQ(commandWord(), 3u);
    ASSERT_EQ(c.control_point_index.value.get(), 0u);
    ASSERT_EQ(c.time_active.value.get(), 0.0f);
    ASSERT_EQ(c.progress.value.get(), 0.0);

    way.lock();
    ASSERT_TRUE(c.registersLocked());
    c.pru_command_state.value.set(1);
    EXPECT_EQ(commandWord(), 3u);
    c.updateOutputs();
    EXPECT_EQ(commandWord(), 3u);
    EXPECT_TRUE(c.isResetCommanded());  // read from the block
    firmware(1, 500, 2);
    EXPECT_TRUE(c.isActive());
    tick();
    c.evaluateSlow();
    EXPECT_EQ(c.pru_state.value.get(), 0u);
    EXPECT_EQ(c.control_point_index.value.get(), 0u);
    EXPECT_EQ(c.time_active.value.get(), 0.0f);
    c.updateProgress();
    EXPECT_EQ(c.progress.value.get(), 0.0);
    csv += "2,1\n";
    loadPoints(csv);  // a recount leaves the word alone
    EXPECT_EQ(countWord(), 4u);

    way.unlock();
    EXPECT_EQ(commandWord(), 3u);  // not before the output update
    c.updateOutputs();
    EXPECT_EQ(commandWord(), 1u);
    tick();
    c.evaluateSlow();
    EXPECT_EQ(c.pru_state.value.get(), 1u);
    EXPECT_EQ(c.control_point_index.value.get(), 2u);
    // 500 ticks of 100 µs.
    EXPECT_FLOAT_EQ(c.time_active.value.get(), 0.05f);
    EXPECT_DOUBLE_EQ(c.progress.value.get(), 0.5);
  }
}

TEST_F(RegisterBlockTest, ThePointCountWordTrailsTheRecountUntilAStart) {
  make();
  attach();
  EXPECT_EQ(countWord(), 1u);  // an empty table counts 1
  loadPoints("spot_no,layer_id\n1,1\n2,1\n3,2\n");
  EXPECT_EQ(controller->control_point_count.value.get(), 3u);
  EXPECT_EQ(countWord(), 1u);  // the count of the previous recount

  std::uint32_t count_when_started = 0;
  controller->pru_command_state.get(EVENT_VALUE_CHANGED).connect([&] {
    if (controller->pru_command_state.value.get() == 1) count_when_started = countWord();
  });
  firmware(0, 0, 0);
  controller->start();
  EXPECT_EQ(commandWord(), 1u);
  EXPECT_EQ(count_when_started, 3u);
}

TEST_F(RegisterBlockTest, ProgressIsPointsDoneOverTheCount) {
  make();
  attach();
  BlockController& c = *controller;
  struct Case {
    std::uint32_t count;
    std::uint32_t done;
    double progress;
  };
  // A count of 0, or more points done than counted, keeps what was there.
  for (const Case& k : {Case{4, 1, 0.25}, Case{0, 1, 0.25}, Case{4, 5, 0.25}, Case{4, 3, 0.75}, Case{4, 4, 1.0}}) {
    SCOPED_TRACE(std::to_string(k.count) + " " + std::to_string(k.done));
    word<std::uint32_t>(0xDC).store(k.count);
    word<std::uint32_t>(0xF4).store(k.done);
    c.updateProgress();
    EXPECT_DOUBLE_EQ(c.progress.value.get(), k.progress);
  }
  // The periodic read moves the current point, which moves the progress.
  word<std::uint32_t>(0xF4).store(2);
  c.evaluateSlow();
  EXPECT_EQ(c.control_point_index.value.get(), 2u);
  EXPECT_DOUBLE_EQ(c.progress.value.get(), 0.5);
}

TEST_F(RegisterBlockTest, TimeZeroIsTakenOnceTheFirmwareSetsItsTicks) {
  make();
  attach();
  BlockController& c = *controller;
  c.resetTimeslice();
  ASSERT_EQ(c.timestamp_zero.value.get(), 0u);
  firmware(1, 400, 0);
  timeZeroTicks(0);
  c.updateSessionTime();
  EXPECT_EQ(c.timestamp_zero.value.get(), 0u);
  EXPECT_TRUE(c.time_active_zero.value.isUnset());

  timeZeroTicks(300);
  tick();
  const std::uint64_t before = xtime::now_ns();
  c.evaluateSlow();
  const std::uint64_t after = xtime::now_ns();
  EXPECT_EQ(c.time_active_zero.value.get(), 30000u);
  EXPECT_EQ(c.time_zero_compensation.value.get(), 10000u);
  EXPECT_FLOAT_EQ(c.time_active.value.get(), 0.04f);
  EXPECT_GE(c.timestamp_zero.value.get(), before);
  EXPECT_LE(c.timestamp_zero.value.get(), after);

  // Once per session.
  const unsigned long long zero = c.timestamp_zero.value.get();
  firmware(1, 900, 0);
  timeZeroTicks(350);
  tick();
  c.evaluateSlow();
  EXPECT_EQ(c.timestamp_zero.value.get(), zero);
  EXPECT_EQ(c.time_active_zero.value.get(), 30000u);
  EXPECT_EQ(c.time_zero_compensation.value.get(), 10000u);

  c.resetTimeslice();
  tick();
  c.evaluateSlow();
  EXPECT_EQ(c.time_active_zero.value.get(), 35000u);
  EXPECT_EQ(c.time_zero_compensation.value.get(), 55000u);
  EXPECT_NE(c.timestamp_zero.value.get(), 0u);
}

}  // namespace
