// "sim/control.json": a test's changes to the running simulated board, taken
// on the machine's tick when the file's text changes.
#include "sim/MachineControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/FiberRing.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

constexpr std::uint64_t kControlPruss = 0x4A300000;
constexpr std::uint64_t kControlTickMs = sim::MachineControl::kPeriodNs / 1000000 + 1;

// A board with one address line on a high input and the NW5's fibre
// firmware on PRU1, its one loop looped back, the program's side of its ring
// block written by hand (ring size, then the transmit and the receive ring's
// data and flag buffers and their head and tail indices).
struct MachineControlTest : ::testing::Test {
  test::DeviceRoot device;
  sim::Machine machine{sim::MachineConfig::parse(R"({
    "signal sources": {"low": {"kind": "constant", "value": 0}, "high": {"kind": "constant", "value": 3.3}},
    "gpio inputs": {"gpio1/2": "high"}})", nullptr)};
  std::shared_ptr<sim::FirmwareModel> fibre = sim::FirmwareRegistry::make("nw5_pru1");
  std::uint8_t* block = machine.memory().host(kControlPruss + sim::pru::kSharedRamOffset, 0x2000) +
                        sim::pru::kProductArea;
  std::uint16_t head = 0;

  void SetUp() override {
    word(0) = 65535;
    for (unsigned ring = 0; ring < 2; ++ring)
      for (std::uint32_t slot : {4u, 8u}) {
        int error = 0;
        void* buffer = machine.memory().allocContiguous(65535, error);
        std::uint64_t physical = 0;
        ASSERT_TRUE(machine.memory().physicalAddress(buffer, physical, error));
        word(slot + 16 * ring) = static_cast<std::uint32_t>(physical);
      }
    ASSERT_NE(fibre, nullptr);
    machine.startFirmware(fibre, {&machine, kControlPruss, 1});
  }
  void TearDown() override { machine.stopFirmware(fibre); }

  std::atomic_ref<std::uint32_t> word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset));
  }
  std::atomic_ref<std::uint16_t> index(std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(block + offset));
  }
  static constexpr std::uint8_t kPayload[] = {1, 2, 3};
  const std::size_t frame = sim::fiber_frame(0, false, false, kPayload, sizeof kPayload).size();

  // Sends one frame and returns the entries that came back on the loop.
  std::size_t echoed() {
    for (const sim::FiberLineByte& b : sim::fiber_frame(0, false, false, kPayload, sizeof kPayload)) {
      machine.memory().host(word(4), 65535)[head] = b.byte;
      machine.memory().host(word(8), 65535)[head] = b.frame ? 43 : 59;
      head = static_cast<std::uint16_t>(head + 1);
    }
    index(12).store(head);
    machine.advance(50);
    const std::uint16_t received = index(12 + 16).load();
    const std::uint16_t tail = index(16 + 16).load();
    index(16 + 16).store(received);
    return static_cast<std::uint16_t>(received - tail);
  }
  bool line2() {
    sim::GpioBank& bank = *machine.memory().model<sim::GpioBank>("gpio1");
    bank.read(*machine.memory().block("gpio1"), sim::GpioBank::DATAIN, 4);
    return bank.level(2);
  }
  void control(const std::string& text) {
    device.write(sim::MachineControl::kFile, text);
    machine.advance(kControlTickMs);
  }
  static std::vector<std::string> errors(test::CapturedOutput& output) {
    std::vector<std::string> lines;
    for (const std::string& message : output.messages())
      if (message.rfind("Error: ", 0) == 0) lines.push_back(message);
    return lines;
  }
};

TEST_F(MachineControlTest, MovesAnInputAndBreaksTheFibreWhileTheBoardRuns) {
  EXPECT_TRUE(line2());
  EXPECT_EQ(echoed(), frame);

  control(R"({"gpio inputs": {"gpio1/2": "low"}, "fiber": {"nw5_pru1": {"loop_1": {"broken fibre": true}}}})");
  EXPECT_FALSE(line2());
  EXPECT_EQ(echoed(), 0u);

  // What the file no longer names stays as it was.
  control(R"({"fiber": {"nw5_pru1": {"loop_1": {"broken fibre": false}}}})");
  EXPECT_FALSE(line2());
  EXPECT_EQ(echoed(), frame);
  control(R"({"gpio inputs": {"gpio1/2": "high"}})");
  EXPECT_TRUE(line2());
}

// A source replaced by the file: the line on it follows at once, and so
// does every other reader of the source.
TEST_F(MachineControlTest, ReplacesASignalSourceWhileTheBoardRuns) {
  control(R"({"gpio inputs": {"gpio1/2": "low"}})");
  ASSERT_FALSE(line2());
  control(R"({"signal sources": {"low": {"kind": "constant", "value": 3.3}}})");
  EXPECT_TRUE(line2());
  EXPECT_DOUBLE_EQ(machine.analog().input("low"), 3.3);
  control(R"({"signal sources": {"low": {"kind": "constant", "value": 0}}})");
  EXPECT_FALSE(line2());
}

// What cannot be taken says so once and changes nothing, while the good
// entries beside it count; a text taken once is not taken again.
TEST_F(MachineControlTest, BadTextsAndEntriesChangeNothingOfTheirs) {
  control(R"({"gpio inputs": {"gpio1/2": "low"}})");
  ASSERT_FALSE(line2());

  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"gpio inputs": {"gpio1/2": "high")", "not a JSON object"},
      {R"([1, 2])", "not a JSON object"},
      {R"({"gpio inputs": {"gpio1/40": "high"}})", "gpio input gpio1/40"},
      {R"({"fiber": {"nw9_pru0": {"loop_1": {"broken fibre": true}}}})", "no such firmware runs"},
      {R"({"fiber": {"nw5_pru1": {"loop_2": {"broken fibre": true}}}})", "loop_2"},
      {R"({"fiber": {"nw5_pru1": {"loop_1": {"broken fibre": "yes"}}}})", "loop_1"},
      {R"({"fiber": {"nw5_pru1": {"loop_1": {"line": "cross"}}}})", "loop_1"},
      {R"({"fiber": [1]})", "fiber not taken"},
      {R"({"signal sources": {"low": {"kind": "wobble"}}})", "signal source low"},
      {R"({"signal sources": [1]})", "signal sources not taken"},
  };
  for (const auto& c : cases) {
    test::CapturedOutput output;
    control(c.text);
    EXPECT_FALSE(line2()) << c.text;
    EXPECT_EQ(echoed(), frame) << c.text;
    machine.advance(2 * kControlTickMs);
    const std::vector<std::string> lines = errors(output);
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_NE(lines[0].find("sim/control.json"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
  }

  // A good switch beside a bad one is thrown.
  control(R"({"fiber": {"nw5_pru1": {"loop_1": {"broken fibre": true}, "loop_3": {}}}})");
  EXPECT_EQ(echoed(), 0u);
}

TEST_F(MachineControlTest, AFileLinkedOutOfTheSimFolderIsRefused) {
  const std::string outside = device.outside() + "/control.json";
  std::ofstream(outside) << R"({"gpio inputs": {"gpio1/2": "low"}})";
  std::filesystem::create_directories(device.path("/sim"));
  std::filesystem::create_symlink(outside, device.path(sim::MachineControl::kFile));
  test::CapturedOutput output;
  machine.advance(3 * kControlTickMs);
  EXPECT_EQ(errors(output).size(), 1u);
  EXPECT_TRUE(line2());
  // The machine's own file, once the link is gone, is taken.
  std::filesystem::remove(device.path(sim::MachineControl::kFile));
  control(R"({"gpio inputs": {"gpio1/2": "low"}})");
  EXPECT_FALSE(line2());
}

}  // namespace
