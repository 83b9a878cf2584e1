#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "sim/Firmware.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/ScopedMachine.h"

namespace {

struct CountingModel : sim::FirmwareModel {
  std::atomic<int> ticks{0};
  std::atomic<std::uint64_t> total_ns{0};
  std::atomic<std::uint64_t> last_dt{0};
  std::atomic<std::uint64_t> min_dt{std::numeric_limits<std::uint64_t>::max()};
  int starts = 0, stops = 0;
  sim::FirmwareSite site;
  void start(const sim::FirmwareSite& s) override {
    site = s;
    ++starts;
  }
  void stop() override { ++stops; }
  void tick(std::uint64_t dt_ns) override {
    ++ticks;
    total_ns += dt_ns;
    last_dt = dt_ns;
    // The first tick's time runs from the start, not from a previous tick.
    if (ticks.load() > 1 && dt_ns < min_dt.load()) min_dt = dt_ns;
  }
};

sim::FirmwareRegistration<CountingModel> counting_model_registration("test_counting");

TEST(Firmware, ManualTimeTicksEveryRunningModelOncePerMillisecond) {
  sim::Machine machine(sim::Profile::for_machine("x"));
  auto made = sim::FirmwareRegistry::make("test_counting");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(sim::FirmwareRegistry::make("no such firmware"), nullptr);
  auto model = std::static_pointer_cast<CountingModel>(made);

  machine.startFirmware(model, {&machine, 0x4A300000, 1});
  EXPECT_EQ(model->site.core, 1u);
  machine.advance(10);
  EXPECT_EQ(model->ticks.load(), 10);
  EXPECT_EQ(model->last_dt.load(), 1000000u);
  machine.stopFirmware(model);
  machine.advance(5);
  EXPECT_EQ(model->ticks.load(), 10);
  EXPECT_EQ(model->starts, 1);
  EXPECT_EQ(model->stops, 1);
  EXPECT_EQ(machine.runningFirmware(), 0u);
}

// Runs the machine in real time until `sim_ns` of sim time passed (bounded).
void run_real_time(sim::Machine& machine, std::uint64_t sim_ns) {
  machine.startRealTime();
  for (int i = 0; i < 30000 && machine.nowNs() < sim_ns; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  machine.stopRealTime();
}

TEST(Firmware, RealTimeTicksAboutAThousandTimesASecond) {
  sim::Machine machine(sim::Profile::for_machine("x"));
  auto model = std::make_shared<CountingModel>();
  machine.startFirmware(model, {});
  run_real_time(machine, 1000000000);
  ASSERT_GE(machine.nowNs(), 1000000000u);
  // Each tick is handed the sim time that passed since the one before.
  EXPECT_LE(model->total_ns.load(), machine.nowNs());
  ASSERT_GE(model->total_ns.load(), 900000000u);
  double per_second = model->ticks.load() * 1e9 / double(model->total_ns.load());
  // Late ticks are made up, but a loaded machine may leave the last few
  // still owed at the end of the second; an idle clock would tick about a
  // hundred times.
  EXPECT_GT(per_second, 500);
  EXPECT_LT(per_second, 1100);
}

// A model that has nothing due until a given sim time.
struct DozingModel : CountingModel {
  std::atomic<std::uint64_t> due{std::numeric_limits<std::uint64_t>::max()};
  std::uint64_t idleUntilNs(std::uint64_t) const override { return due.load(); }
};

TEST(Firmware, RealTimeSleepsWhileEveryModelIsIdleAndHandsOverTheTimePassed) {
  sim::Machine machine(sim::Profile::for_machine("x"));
  auto model = std::make_shared<DozingModel>();
  machine.startFirmware(model, {});
  run_real_time(machine, 500000000);
  ASSERT_GE(machine.nowNs(), 500000000u);
  ASSERT_GT(model->ticks.load(), 0);
  // About one tick per 10 ms instead of one per millisecond, and no sim
  // time lost between them.
  const double mean_dt = double(model->total_ns.load()) / model->ticks.load();
  EXPECT_GT(mean_dt, 8e6);
  EXPECT_GE(model->total_ns.load(), 450000000u);

  // One model that asks for every millisecond ticks them all again.
  auto busy = std::make_shared<CountingModel>();
  machine.startFirmware(busy, {});
  const std::uint64_t start = machine.nowNs();
  run_real_time(machine, start + 300000000);
  // A loaded machine stretches some ticks, so the check is that the clock
  // came back to millisecond ticks at all, not their mean.
  EXPECT_LE(busy->min_dt.load(), 2000000u);
}

// Sim time runs at five times the wall time between the start and the stop
// of real time, however late the clock's thread comes to its ticks: the
// sum of the ticks follows the wall clock, not the count of the ticks (a
// thread held back catches up in short ticks, which a mean per tick would
// count against the factor).
TEST(Firmware, RealTimeFactorScalesSimTime) {
  sim::Machine machine(sim::Profile::for_machine("x"));
  machine.setRealTimeFactor(5);
  machine.setRealTimeFactor(0);  // ignored
  EXPECT_EQ(machine.realTimeFactor(), 5);
  auto model = std::make_shared<CountingModel>();
  machine.startFirmware(model, {});
  using Clock = std::chrono::steady_clock;
  const auto ns = [](Clock::duration d) { return double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); };
  const Clock::time_point before_start = Clock::now();
  machine.startRealTime();
  const Clock::time_point after_start = Clock::now();
  for (int i = 0; i < 30000 && machine.nowNs() < 1000000000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Clock::time_point before_stop = Clock::now();
  machine.stopRealTime();
  const Clock::time_point after_stop = Clock::now();
  const double sim_ns = double(machine.nowNs());
  EXPECT_GE(sim_ns, 5 * ns(before_stop - after_start) - 1);
  EXPECT_LE(sim_ns, 5 * ns(after_stop - before_start) + 1);
  // The model is handed that sim time, up to its last tick.
  EXPECT_LE(double(model->total_ns.load()), sim_ns);
  EXPECT_GT(model->total_ns.load(), 0u);
}

// --- the firmware's side of the shared-memory contract ------------------------------

struct Contract : testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm335xMachine)};
  std::uint8_t* shared = machine.memory().host(0x4A310000, 0x3000);

  template <typename T>
  T at(std::uint32_t offset) {
    T value;
    std::memcpy(&value, shared + offset, sizeof(T));
    return value;
  }
  template <typename T>
  void put(std::uint32_t offset, T value) {
    std::memcpy(shared + offset, &value, sizeof(T));
  }
};

TEST_F(Contract, InboxWriterKeepsTheGridTheTailAndReady) {
  constexpr std::uint32_t kBuffer = 0x40300000;
  std::uint8_t* control = shared + sim::pru::kInboxControl;
  put<std::uint32_t>(204 + 0, kBuffer);
  put<std::uint32_t>(204 + 4, 16);
  put<std::uint8_t>(204 + 8, 1);
  sim::InboxWriter writer(machine.memory(), control, 5);
  std::uint32_t packet[5];
  auto send = [&](std::uint32_t n) {
    for (auto& w : packet) w = n;
    return writer.write(packet);
  };
  using R = sim::InboxWriter::Result;
  EXPECT_EQ(send(1), R::written);
  EXPECT_EQ(send(2), R::written);
  EXPECT_EQ(writer.head(), 10);
  EXPECT_EQ(send(3), R::full);  // the next head would wrap onto the tail at 0
  EXPECT_EQ(at<std::uint16_t>(204 + 20), 1);
  EXPECT_EQ(writer.head(), 10);
  EXPECT_EQ(machine.memory().read32(kBuffer + 0), 1u);
  EXPECT_EQ(machine.memory().read32(kBuffer + 4 * 5), 2u);
  EXPECT_EQ(machine.memory().read32(kBuffer + 4 * 10), 0u);

  put<std::uint16_t>(204 + 16, 5);  // the program took the packet at 0
  EXPECT_EQ(send(4), R::written);   // at 10; the next head wraps to 0
  EXPECT_EQ(writer.head(), 0);
  EXPECT_EQ(machine.memory().read32(kBuffer + 4 * 14), 4u);

  put<std::uint8_t>(204 + 8, 0);
  EXPECT_EQ(send(5), R::not_ready);
  EXPECT_EQ(writer.head(), 0);
  EXPECT_EQ(machine.memory().read32(kBuffer), 1u);
}

TEST_F(Contract, InboxWriterRefusesABufferItCannotHoldAPacketIn) {
  put<std::uint32_t>(204 + 0, 0x40300000);
  put<std::uint32_t>(204 + 4, 4);
  put<std::uint8_t>(204 + 8, 1);
  std::uint32_t packet[5] = {};
  EXPECT_EQ(sim::InboxWriter(machine.memory(), shared + 204, 5).write(packet), sim::InboxWriter::Result::no_buffer);
  put<std::uint32_t>(204 + 4, 16);
  put<std::uint16_t>(204 + 12, 14);  // a head off the grid
  EXPECT_EQ(sim::InboxWriter(machine.memory(), shared + 204, 5).write(packet), sim::InboxWriter::Result::no_buffer);
}

TEST_F(Contract, HelloRecordsTheSlicesOfALateTickAndSaysWhenItsGreetingIsDue) {
  auto hello = sim::FirmwareRegistry::make("hello");
  ASSERT_NE(hello, nullptr);
  hello->start({&machine, 0x4A300000, 0});
  EXPECT_EQ(hello->idleUntilNs(5), 5u + 1000000000u);
  // Ten slices in one tick: the tenth is the long one, as the last and the
  // largest.
  hello->tick(10000000);
  EXPECT_EQ(at<std::uint32_t>(0), 2400u);
  EXPECT_EQ(at<std::uint32_t>(4), 2400u);
  EXPECT_EQ(hello->idleUntilNs(0), 990000000u);
}

TEST_F(Contract, TheMinimalFirmwareKeepsOnlyItsCoresCycleWords) {
  auto minimal = sim::FirmwareRegistry::make("zek5_pru0");
  ASSERT_NE(minimal, nullptr);
  minimal->start({&machine, 0x4A300000, 1});
  EXPECT_EQ(minimal->idleUntilNs(5), std::numeric_limits<std::uint64_t>::max()) << "nothing is due on time";
  // Three seconds in one late tick: every slice counted, the tenth the long
  // one; core 1's words only, and no greeting in the log ring.
  minimal->tick(3000000000ull);
  EXPECT_EQ(at<std::uint32_t>(8), 2500u);
  EXPECT_EQ(at<std::uint32_t>(12), 2500u);
  EXPECT_EQ(at<std::uint32_t>(0), 0u);
  EXPECT_EQ(at<std::uint32_t>(4), 0u);
  EXPECT_EQ(at<std::uint16_t>(20), 0) << "the log ring's write index";
  EXPECT_EQ(at<std::uint32_t>(24 + 44 + 8), 0u) << "no log entry";
}

TEST_F(Contract, LogRingWriterNeverReachesTheReadIndex) {
  sim::LogRingWriter log(shared);
  EXPECT_TRUE(log.write(7, 42, "main.c", "one"));
  EXPECT_TRUE(log.write(8, 43, "a_file_name_longer_than_16.c", "sixteen_chars_xx"));
  EXPECT_TRUE(log.write(9, 44, "main.c", "three"));
  EXPECT_FALSE(log.write(10, 45, "main.c", "four"));
  EXPECT_EQ(at<std::uint16_t>(20), 3);

  // Entry 1: number at 0, line at 8, file at 12, text at 28.
  std::uint32_t e1 = 24 + 44 * 1;
  EXPECT_EQ(at<std::uint16_t>(e1), 7);
  EXPECT_EQ(at<std::uint32_t>(e1 + 8), 42u);
  EXPECT_STREQ(reinterpret_cast<const char*>(shared + e1 + 12), "main.c");
  EXPECT_STREQ(reinterpret_cast<const char*>(shared + e1 + 28), "one");
  std::uint32_t e2 = 24 + 44 * 2;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shared + e2 + 12), 16), "a_file_name_long");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shared + e2 + 28), 16), "sixteen_chars_xx");

  put<std::uint16_t>(16, 1);  // the program took entry 1
  EXPECT_TRUE(log.write(10, 45, "main.c", "four"));
  EXPECT_EQ(at<std::uint16_t>(20), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(shared + 24 + 28), "four");
}

TEST_F(Contract, CycleWordsAndHeartbeat) {
  sim::CycleWords core1(shared, 1);
  core1.record(300);
  core1.record(2000);
  core1.record(100);
  EXPECT_EQ(at<std::uint32_t>(8), 100u);
  EXPECT_EQ(at<std::uint32_t>(12), 2000u);
  put<std::uint32_t>(12, 0);  // the program clears the max
  core1.record(150);
  EXPECT_EQ(at<std::uint32_t>(12), 150u);
  EXPECT_EQ(at<std::uint32_t>(0), 0u);  // core 0's words untouched
  put<std::uint32_t>(200, 77);
  EXPECT_EQ(sim::read_heartbeat(shared), 77u);
}

TEST(AnalogWorld, ConstantSourcesByName) {
  sim::Machine machine(sim::Profile::for_machine("x"));
  auto& world = machine.analog();
  EXPECT_EQ(world.inputAt("hv", 0, -1), -1);
  world.setSource("hv", std::make_shared<sim::ConstantSource>(2.5));
  EXPECT_EQ(world.inputAt("hv", 123456789), 2.5);
  world.setSource("hv", nullptr);
  EXPECT_EQ(world.source("hv"), nullptr);
}

TEST(MachineConfig, ProfileAndRealTimeFactor) {
  struct Case {
    const char* text;
    const char* environment;
    const char* machine;
    double factor;
    bool error;
  } cases[] = {
      {"", nullptr, "AM335X_BeagleBone", 1, false},
      {"", "TI-DRA74X-AM572X-EVM", "TI-DRA74X-AM572X-EVM", 1, false},
      {R"({"profile": "TI-DRA74X-AM572X-EVM", "real_time_factor": 0.5})", nullptr, "TI-DRA74X-AM572X-EVM", 0.5, false},
      {R"({"profile": "AM335X_BeagleBone", "real_time_factor": 2})", "AM335X_BeagleBone", "AM335X_BeagleBone", 2,
       false},
      {R"({"real_time_factor": 3, "chips": {}})", "TI-DRA74X-AM572X-EVM", "TI-DRA74X-AM572X-EVM", 3, false},
      // The other profile than QVA_MACHINE: the defaults hold.
      {R"({"profile": "AM335X_BeagleBone", "real_time_factor": 2})", "TI-DRA74X-AM572X-EVM", "TI-DRA74X-AM572X-EVM",
       1, true},
      {"{not json", nullptr, "AM335X_BeagleBone", 1, true},
      {R"({"real_time_factor": -1})", nullptr, "AM335X_BeagleBone", 1, true},
      {R"({"profile": 5})", nullptr, "AM335X_BeagleBone", 1, true},
  };
  for (const auto& c : cases) {
    test::CapturedOutput out;
    sim::MachineConfig config = sim::MachineConfig::parse(c.text, c.environment);
    auto messages = out.messages();
    EXPECT_EQ(config.profile.machine_name, c.machine) << c.text;
    EXPECT_EQ(config.real_time_factor, c.factor) << c.text;
    EXPECT_EQ(messages.size(), c.error ? 1u : 0u) << c.text;
    if (c.error && !messages.empty()) {
      EXPECT_EQ(messages[0].rfind("Error: ", 0), 0u) << messages[0];
    }
    EXPECT_EQ(config.document.empty(), c.error || std::string(c.text).empty()) << c.text;
  }
}

TEST(MachineConfig, ReadFromTheDeviceRoot) {
  test::DeviceRoot root;
  root.write("/sim/machine.json", R"({"profile": "TI-DRA74X-AM572X-EVM", "real_time_factor": 4})");
  const test::ScopedMachine unset(nullptr);
  sim::Machine machine(sim::MachineConfig::load());
  EXPECT_EQ(machine.machineName(), "TI-DRA74X-AM572X-EVM");
  EXPECT_EQ(machine.realTimeFactor(), 4);
  EXPECT_NE(machine.configDocument().find("real_time_factor"), std::string::npos);
}

}  // namespace
