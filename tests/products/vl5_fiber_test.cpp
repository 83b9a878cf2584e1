// The VL5 on its fiber loop: the slave view's replies and commands, the
// product's pins, ring block and address switches, a VL70 proxy on another
// loop cross-linked to the VL5's, and the simulated loop master on the
// VL5's line.
#include "products/VL5Fiber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Root.h"
#include "formats/HTML.h"
#include "products/FiberLoop.h"
#include "products/FiberRings.h"
#include "products/VL5.h"
#include "products/VL70Slave.h"
#include "sim/FiberRing.h"
#include "sim/GpioBank.h"
#include "sim/PhysicalMemory.h"
#include "sim/SignalSources.h"
#include "sim/VL70LoopMaster.h"
#include "sim/Vl5Firmware.h"
#include "support/BareRoot.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "std/xtime.h"

#include <nlohmann/json.hpp>

namespace {

std::vector<std::uint8_t> vl5_fiber_checked(std::vector<std::uint8_t> payload) {
  const std::uint16_t sum = LowLevelFiberMessage::checksum(payload.data(), payload.size());
  payload.push_back(sum & 0xFF);
  payload.push_back(sum >> 8);
  return payload;
}

LowLevelFiberMessage vl5_fiber_request(std::uint8_t address, std::vector<std::uint8_t> payload) {
  LowLevelFiberMessage message;
  message.address = address;
  message.data = vl5_fiber_checked(std::move(payload));
  return message;
}

template <typename T>
void vl5_fiber_put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

template <typename T>
T vl5_fiber_get(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::vector<std::uint8_t> vl5_analog_command(std::uint8_t index, float volts) {
  std::vector<std::uint8_t> command = {10, 5, index, 0, 0, 0, 0};
  vl5_fiber_put(command, 3, volts);
  return command;
}

// One frame taken off a transmit ring: the header byte and the payload
// without its checksum, which must hold.
struct Vl5SentFrame {
  std::uint8_t header = 0;
  std::vector<std::uint8_t> payload;
};

std::vector<Vl5SentFrame> vl5_frames(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries) {
  std::vector<Vl5SentFrame> frames;
  std::vector<std::uint8_t> bytes;
  for (const auto& [byte, control] : entries) {
    if (control == FiberLoop::kFrameControl && (byte & 0x40)) {
      bytes.clear();
      continue;
    }
    if (control == FiberLoop::kFrameControl) {
      EXPECT_GE(bytes.size(), 2u);
      if (bytes.size() < 2) continue;
      Vl5SentFrame frame;
      frame.header = byte;
      frame.payload.assign(bytes.begin(), bytes.end() - 2);
      EXPECT_EQ(vl5_fiber_checked(frame.payload), bytes);
      frames.push_back(std::move(frame));
      continue;
    }
    bytes.push_back(byte);
  }
  return frames;
}

// --- the slave view alone ------------------------------------------------------------

struct VL5FiberView : test::FiberRings {
  VL5Fiber fiber{test::named(&loop, "vl5_fiber").set("address/value", "1")};

  void SetUp() override {
    FiberRings::SetUp();
    attach();
    root.init();
  }
  // What the view sends for one message.
  std::vector<Vl5SentFrame> answerMessage(const LowLevelFiberMessage& message) {
    const std::uint16_t from = txHead().load();
    fiber.handleMessage(loop, message);
    return vl5_frames(sent(from));
  }
  std::vector<Vl5SentFrame> answer(std::vector<std::uint8_t> payload) {
    return answerMessage(vl5_fiber_request(1, std::move(payload)));
  }
};

TEST_F(VL5FiberView, RepliesByCommandWithoutAProduct) {
  std::vector<std::uint8_t> device_output(71, 0);
  device_output[0] = 1;
  device_output[1] = 69;
  vl5_fiber_put(device_output, 35, 0.016667f);
  vl5_fiber_put<std::uint32_t>(device_output, 39, 0xFFFFFFFFu);
  std::vector<std::uint8_t> fast(47, 0);
  fast[0] = 145;
  fast[1] = 11;
  fast[3] = 1;
  const struct {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
  } cases[] = {
      {{214, 2, 1, 1}, {147, 0}},
      {{224, 2, 0, 0}, {17, 0}},
      {{242, 2, 0, 0}, {17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21}},
      {{249, 2, 0, 0}, device_output},
      {{4, 4, 0, 0, 0x80, 0x3F}, fast},  // averaging period: answered, not applied
      {{191, 2, 0, 0}, fast},
  };
  for (const auto& c : cases) {
    const std::vector<Vl5SentFrame> frames = answer(c.request);
    ASSERT_EQ(frames.size(), 1u) << int(c.request[0]);
    EXPECT_EQ(frames[0].header, 1 | 0x20 | 0x80) << int(c.request[0]);
    EXPECT_EQ(frames[0].payload, c.reply) << int(c.request[0]);
  }
  // The averaging period never changes.
  EXPECT_EQ(vl5_fiber_get<float>(answer({249, 2, 0, 0})[0].payload, 35), 0.016667f);
}

TEST_F(VL5FiberView, OutputCommandsAfterTheFastReply) {
  std::vector<Vl5SentFrame> frames = answer(vl5_analog_command(7, 2.5f));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 47u);
  EXPECT_EQ(fiber.analog_out[7].value.get(), 2.5);

  answer({8, 2, 2, 1});
  EXPECT_TRUE(fiber.digital_out[2].value.get());
  // Indices past the eighth output and wrong lengths are answered, never applied.
  EXPECT_EQ(answer({8, 2, 8, 1}).size(), 1u);
  EXPECT_EQ(answer(vl5_analog_command(8, 1.0f)).size(), 1u);
  EXPECT_EQ(answer({10, 4, 0, 0, 0, 0x80}).size(), 1u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(fiber.digital_out[k].value.isUnset(), k != 2) << k;
    EXPECT_EQ(fiber.analog_out[k].value.isUnset(), k != 7) << k;
  }

  // The fast message sets all outputs.
  std::vector<std::uint8_t> fast(36, 0);
  fast[0] = 15;
  fast[1] = 15;
  fast[2] = 0x81;
  fast[3] = 8;
  for (std::size_t k = 0; k < 8; ++k) vl5_fiber_put(fast, 4 + 4 * k, 0.5f * float(k));
  EXPECT_EQ(answer(fast).size(), 1u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(fiber.digital_out[k].value.get(), k == 0 || k == 7) << k;
    EXPECT_EQ(fiber.analog_out[k].value.get(), 0.5 * double(k)) << k;
  }
}

// Frames for another slave, replies and corrupted frames are neither
// answered nor applied, whatever their command.
TEST_F(VL5FiberView, OnlyCheckedRequestsToItsAddressAreAnsweredOrApplied) {
  std::vector<std::uint8_t> fast(36, 0);
  fast[0] = 15;
  fast[1] = 15;
  fast[2] = 0xFF;
  fast[3] = 8;
  for (std::size_t k = 0; k < 8; ++k) vl5_fiber_put(fast, 4 + 4 * k, 1.5f);
  const auto corrupted = [](std::vector<std::uint8_t> payload) {
    LowLevelFiberMessage message = vl5_fiber_request(1, std::move(payload));
    message.data.back() ^= 0x01;
    return message;
  };
  const auto as_reply = [](LowLevelFiberMessage message) {
    message.reply = true;
    return message;
  };
  const struct {
    const char* what;
    LowLevelFiberMessage message;
    bool logged;
  } cases[] = {
      {"analog output to address 2", vl5_fiber_request(2, vl5_analog_command(0, 1.0f)), false},
      {"digital output to address 2", vl5_fiber_request(2, {8, 2, 0, 1}), false},
      {"fast message to address 2", vl5_fiber_request(2, fast), false},
      {"connect to address 2", vl5_fiber_request(2, {242, 2, 0, 0}), false},
      {"analog output, checksum off", corrupted(vl5_analog_command(0, 1.0f)), true},
      {"digital output, checksum off", corrupted({8, 2, 0, 1}), true},
      {"fast message, checksum off", corrupted(fast), true},
      {"device output, checksum off", corrupted({249, 2, 0, 0}), true},
      {"analog output with the reply bit", as_reply(vl5_fiber_request(1, vl5_analog_command(0, 1.0f))), false},
      {"fast message with the reply bit", as_reply(vl5_fiber_request(1, fast)), false},
  };
  for (const auto& c : cases) {
    test::CapturedOutput output;
    xtime::cached_ns.fetch_add(2'000'000'000);  // past any earlier line's second
    EXPECT_TRUE(answerMessage(c.message).empty()) << c.what;
    for (std::size_t k = 0; k < 8; ++k) {
      EXPECT_TRUE(fiber.analog_out[k].value.isUnset()) << c.what << " " << k;
      EXPECT_TRUE(fiber.digital_out[k].value.isUnset()) << c.what << " " << k;
    }
    const std::vector<std::string> lines = output.messages();
    if (!c.logged) {
      EXPECT_TRUE(lines.empty()) << c.what << ": " << (lines.empty() ? "" : lines[0]);
      continue;
    }
    ASSERT_FALSE(lines.empty()) << c.what;
    EXPECT_EQ(lines[0], "Error: " + fiber.getPath() + " invalid message") << c.what;
    // The message follows the line.
    EXPECT_EQ(lines.size(), 3u) << c.what;
  }
  // The same request checked is answered and applied.
  EXPECT_EQ(answer(vl5_analog_command(0, 1.0f)).size(), 1u);
  EXPECT_EQ(fiber.analog_out[0].value.get(), 1.0);
}

// A broken fibre delivers corrupted frames at the loop's rate: one line a
// second at most, and the requests around them are answered as ever.
TEST_F(VL5FiberView, CorruptedFramesLogOnceASecond) {
  const LowLevelFiberMessage broken = [] {
    LowLevelFiberMessage message = vl5_fiber_request(1, {191, 2, 0, 0});
    message.data[1] ^= 0x10;
    return message;
  }();
  const auto errors = [](test::CapturedOutput& output) {
    std::size_t count = 0;
    for (const std::string& line : output.messages()) count += line.rfind("Error: ", 0) == 0;
    return count;
  };
  // One corrupted frame a millisecond for 3.5 s: the first of each second is logged.
  const std::uint64_t start = xtime::cached_ns.load();
  for (std::uint64_t second = 0; second < 4; ++second) {
    {
      test::CapturedOutput output;
      xtime::cached_ns.store(start + second * 1'000'000'000);
      EXPECT_TRUE(answerMessage(broken).empty());
      EXPECT_EQ(errors(output), 1u) << second;
    }
    test::CapturedOutput output;
    for (std::uint64_t ms = 1; ms < (second < 3 ? 1000u : 500u); ++ms) {
      xtime::cached_ns.store(start + second * 1'000'000'000 + ms * 1'000'000);
      EXPECT_TRUE(answerMessage(broken).empty());
    }
    EXPECT_EQ(errors(output), 0u) << second;
  }
  EXPECT_EQ(answer({191, 2, 0, 0}).size(), 1u);

  // A clock set back by more than the second does not silence the view.
  test::CapturedOutput output;
  xtime::cached_ns.store(start);
  EXPECT_TRUE(answerMessage(broken).empty());
  EXPECT_EQ(errors(output), 1u);
}

// --- on the product -------------------------------------------------------------------

constexpr std::uint64_t kVl5Pruss = 0x4A300000;

struct VL5FiberProduct : test::ClockedTest {
  test::DeviceRoot device_root;
  test::SimulatedBoard board;
  std::unique_ptr<Root> root;
  std::unique_ptr<VL5> vl5;
  std::uint8_t* shared = board->memory().host(kVl5Pruss + 0x10000, 0x3000);

  void SetUp() override {
    ClockedTest::SetUp();
    root = test::bare_root();
    ASSERT_NE(root, nullptr);
  }
  void build(VTree tree = VTree()) {
    vl5 = std::make_unique<VL5>(tree.setParent(root.get()).set("name", "vl5"));
    vl5->init();
  }
  void TearDown() override {
    test::stop_and_destroy(vl5);
    root.reset();
    ClockedTest::TearDown();
  }
  std::uint32_t word(std::uint32_t offset) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset)).load();
  }
  // The level an input line reads; the banks are read at the next evaluation.
  void input(const char* bank, unsigned line, bool level) {
    board->memory().model<sim::GpioBank>(bank)->setInput(line, level);
  }
  void switches(bool bit0, bool bit1, bool bit2, bool bit3) {
    input("gpio1", 15, bit0);
    input("gpio2", 1, bit1);
    input("gpio0", 26, bit2);
    input("gpio2", 4, bit3);
    vl5->evaluate();
  }
  std::uint8_t* ringBuffer(std::uint32_t offset) { return board->memory().host(word(offset), 65535); }
  std::atomic_ref<std::uint16_t> ringIndex(std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(shared + offset));
  }
  // The PRU receives line bytes into the VL5's receive ring, each with the
  // flags given (the frame flag added for frame bytes).
  void receiveBytes(const std::vector<sim::FiberLineByte>& bytes, std::uint8_t flags = 0) {
    std::uint16_t head = ringIndex(600).load();
    for (const sim::FiberLineByte& b : bytes) {
      ringBuffer(592)[head] = b.byte;
      ringBuffer(596)[head] = static_cast<std::uint8_t>(flags | (b.frame ? 0x04 : 0x00));
      head = static_cast<std::uint16_t>((head + 1) % 65535);
    }
    ringIndex(600).store(head);
  }
  // The frames the VL5 published on its transmit ring since `from`.
  std::vector<Vl5SentFrame> sentSince(std::uint16_t from) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> entries;
    const std::uint16_t head = ringIndex(584).load();
    for (std::uint32_t i = from; i != head; i = (i + 1) % 65535) entries.emplace_back(ringBuffer(576)[i], ringBuffer(580)[i]);
    return vl5_frames(entries);
  }
  // What the VL5 sends for one message.
  std::vector<Vl5SentFrame> answer(std::vector<std::uint8_t> payload) {
    const auto from = static_cast<std::uint16_t>(word(VL5::kRingBlock + 12) & 0xFFFF);
    vl5->vl5_fiber.handleMessage(vl5->loop, vl5_fiber_request(static_cast<std::uint8_t>(vl5->vl5_fiber.address.value.get()), std::move(payload)));
    std::vector<std::pair<std::uint8_t, std::uint8_t>> entries;
    const std::uint8_t* data = board->memory().host(word(VL5::kRingBlock + 4), 65535);
    const std::uint8_t* control = board->memory().host(word(VL5::kRingBlock + 8), 65535);
    const auto head = static_cast<std::uint16_t>(word(VL5::kRingBlock + 12) & 0xFFFF);
    for (std::uint32_t i = from; i != head; i = (i + 1) % 65535) entries.emplace_back(data[i], control[i]);
    return vl5_frames(entries);
  }
};

TEST_F(VL5FiberProduct, ChildrenRingBlockAndAddress) {
  build();
  EXPECT_EQ(vl5->din1.getLabel(), "Din_1");
  EXPECT_EQ(vl5->dout8.getLabel(), "Dout_8");
  EXPECT_EQ(&vl5->dout8.channel(), &vl5->gpio_2[5]);
  EXPECT_EQ(vl5->outputs[2], &vl5->dout3);
  EXPECT_EQ(vl5->loopback_test.getLabel(), "Fiber Loopback");
  EXPECT_EQ(vl5->readback_fiber.value.get(), 0);
  EXPECT_EQ(vl5->loop.getLabel(), "Fiber Loop");
  EXPECT_EQ(vl5->vl5_fiber.getLabel(), "VL5 Fiber");
  EXPECT_EQ(vl5->vl5_fiber.getParent(), &vl5->loop);
  EXPECT_EQ(vl5->vl5_fiber.device(), vl5.get());

  EXPECT_EQ(word(572), 65535u);
  for (std::uint32_t index : {584u, 588u, 600u, 604u}) EXPECT_EQ(word(index) & 0xFFFF, 0u) << index;
  std::set<std::uint32_t> physical;
  for (std::uint32_t buffer : {576u, 580u, 592u, 596u}) {
    EXPECT_NE(word(buffer), 0u) << buffer;
    physical.insert(word(buffer));
  }
  EXPECT_EQ(physical.size(), 4u);
  EXPECT_TRUE(vl5->loop.attached());
  EXPECT_EQ(vl5->loop.pru_index.value.get(), 0);
  // The addresses are the loop's own buffers: what it sends lies behind 576
  // and 580, what lies behind 592 and 596 is what it receives.
  const std::uint8_t hello[] = {1, 2, 3};
  ASSERT_TRUE(vl5->loop.send(9, true, false, hello, sizeof hello));
  const std::uint8_t sent_data[] = {0x69, 1, 2, 3};
  const std::uint8_t sent_control[] = {43, 59, 59, 59};
  EXPECT_EQ(std::memcmp(ringBuffer(576), sent_data, 4), 0);
  EXPECT_EQ(std::memcmp(ringBuffer(580), sent_control, 4), 0);
  std::vector<LowLevelFiberMessage> heard;
  vl5->loop.addEventTask([&heard](LowLevelFiberMessage message) { heard.push_back(std::move(message)); });
  receiveBytes(sim::fiber_frame(3, false, true, hello, sizeof hello));
  vl5->loop.receive();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].address, 3);
  EXPECT_TRUE(heard[0].fast);
  EXPECT_EQ(heard[0].data, vl5_fiber_checked({1, 2, 3}));
  EXPECT_EQ(ringIndex(604).load(), ringIndex(600).load());

  // Active low: a closed switch reads 0 and sets its bit. The 1 of the
  // construction gave way to the switches already.
  const struct {
    bool lines[4];
    int address;
  } cases[] = {{{true, true, true, true}, 0},
               {{false, false, false, false}, 15},
               {{true, true, true, false}, 8},
               {{false, true, true, true}, 1}};
  for (const auto& c : cases) {
    switches(c.lines[0], c.lines[1], c.lines[2], c.lines[3]);
    EXPECT_EQ(vl5->vl5_fiber.address.value.get(), c.address);
  }
  // The loop routes by the new address.
  EXPECT_EQ(vl5->loop.slave(1), &vl5->vl5_fiber);
}

// Neither the value the VL5 gives its view nor the configuration's stands:
// the start pass takes the switches' address.
TEST_F(VL5FiberProduct, TheStartPassTakesTheSwitchesAddress) {
  // Address 5: bits 0 and 2 closed.
  input("gpio1", 15, false);
  input("gpio2", 1, true);
  input("gpio0", 26, false);
  input("gpio2", 4, true);
  build(VTree().set("loop/vl5_fiber/address/value", "9"));
  EXPECT_EQ(vl5->vl5_fiber.address.value.get(), 5);
  EXPECT_EQ(vl5->loop.slave(5), &vl5->vl5_fiber);
  EXPECT_EQ(vl5->loop.slave(9), nullptr);
  // A switch opened later counts from the bank's next read on.
  input("gpio0", 26, true);
  EXPECT_EQ(vl5->vl5_fiber.address.value.get(), 5);
  vl5->evaluate();
  EXPECT_EQ(vl5->vl5_fiber.address.value.get(), 1);
  EXPECT_EQ(answer({214, 2, 1, 1}).front().header, 1 | 0x20 | 0x80);
}

// The PRU subsystem's registers, and with them its shared RAM, cannot be
// mapped: the VL5 runs without a loop, and its firmware's loop master gets
// no answer. What fails is logged by the mapping, nothing by the loop.
TEST_F(VL5FiberProduct, WithoutSharedRamNoRingAndNoAnswer) {
  board->memory().failMappingsOf(kVl5Pruss, EIO);
  std::vector<std::string> lines;
  {
    test::CapturedOutput output;
    build();
    lines = output.messages();
  }
  ASSERT_FALSE(vl5->pruss.isSharedRAMMapped());
  EXPECT_FALSE(vl5->loop.attached());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("fiber"), std::string::npos) << line;
    EXPECT_EQ(line.find("/vl5/loop"), std::string::npos) << line;
  }
  auto model = std::static_pointer_cast<sim::Vl5Firmware>(sim::FirmwareRegistry::make("vl5_pru0"));
  ASSERT_NE(model, nullptr);
  board->startFirmware(model, {&board.machine(), kVl5Pruss, 0});
  auto master = std::make_shared<sim::VL70LoopMaster>(&board.machine(), 15);
  model->fiberPort()->setByteRate(0);
  model->fiberPort()->addInstrument(master);
  test::CapturedOutput output;
  for (int i = 0; i < 200; ++i) {
    board->advance(1);
    vl5->loop.receive();
  }
  const std::uint8_t payload[] = {147, 0};
  EXPECT_FALSE(vl5->loop.send(15, true, true, payload, sizeof payload));
  vl5->vl5_fiber.handleMessage(vl5->loop, vl5_fiber_request(15, {214, 2, 1, 1}));
  EXPECT_TRUE(output.messages().empty());
  EXPECT_FALSE(master->running());
  EXPECT_TRUE(master->connectReply().empty());
  for (std::uint32_t at : {572u, 576u, 580u, 584u, 592u, 596u, 600u}) EXPECT_EQ(word(at), 0u) << at;
  board->stopFirmware(model);
}

TEST_F(VL5FiberProduct, RepliesCarryTheProductAndCommandsDriveIt) {
  build();
  switches(false, false, false, false);
  input("gpio0", 7, true);   // Din_1
  input("gpio2", 15, true);  // Din_8
  vl5->evaluate();
  for (std::size_t k = 0; k < 8; ++k) vl5->adc.channel_[k].value.set(0.25 * double(k + 1));
  for (std::size_t k = 0; k < 8; ++k) vl5->dac.channel[k]->value.set(-0.5 * double(k));
  vl5->dout2.value.set(true);

  std::vector<Vl5SentFrame> frames = answer({191, 2, 0, 0});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].header, 15 | 0x20 | 0x80);
  const std::vector<std::uint8_t>& fast = frames[0].payload;
  ASSERT_EQ(fast.size(), 47u);
  EXPECT_EQ(fast[2], 0x81);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(vl5_fiber_get<float>(fast, 15 + 4 * k), 0.25f * float(k + 1)) << k;

  frames = answer({249, 2, 0, 0});
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<std::uint8_t>& outputs = frames[0].payload;
  ASSERT_EQ(outputs.size(), 71u);
  EXPECT_EQ(outputs[2], 0x02);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(vl5_fiber_get<float>(outputs, 3 + 4 * k), -0.5f * float(k)) << k;
  EXPECT_EQ(vl5_fiber_get<float>(outputs, 35), 0.016667f);

  answer(vl5_analog_command(7, 2.5f));
  EXPECT_EQ(vl5->vl5_fiber.analog_out[7].value.get(), 2.5);
  EXPECT_EQ(vl5->dac.channel[7]->value.get(), 2.5);
  answer({8, 2, 4, 1});
  EXPECT_TRUE(vl5->dout5.value.get());
  answer({8, 2, 8, 1});
  EXPECT_TRUE(vl5->dout8.value.isUnset() || !vl5->dout8.value.get());
}

// The pool has room for two ring buffers: the VL5 starts without rings,
// and its firmware, told of no ring, moves nothing.
TEST_F(VL5FiberProduct, ACappedPoolLeavesTheVL5WithoutRings) {
  vl5 = std::make_unique<VL5>(VTree(root.get()).set("name", "vl5"));
  vl5->init0();
  vl5->init1();
  // The rings are laid out in the second pass, when the PRU subsystem maps
  // its registers; they are the pool's first buffers.
  ASSERT_EQ(word(572), 0u);
  board->memory().setPoolCapacity(board->memory().poolInUse() + 2 * 65536);
  std::vector<std::string> lines;
  {
    test::CapturedOutput output;
    vl5->init2();
    for (const std::string& line : output.messages())
      if (line.rfind("Error: ", 0) == 0) lines.push_back(line);
  }
  board->memory().setPoolCapacity(sim::PhysicalMemory::kDefaultPoolCapacity);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error: Cannot allocate memory (12) mmap failed");
  EXPECT_EQ(lines[1], "Error: /vl5 fiber loop 0 \"loop\" receive data buffer not allocated, the fiber loops run without rings");
  EXPECT_EQ(board->memory().poolInUse(), 0u);
  vl5->init3();

  EXPECT_EQ(word(572), 0u);
  for (std::uint32_t at : {576u, 580u, 584u, 588u, 592u, 596u, 600u, 604u}) EXPECT_EQ(word(at), 0u) << at;
  EXPECT_FALSE(vl5->loop.attached());
  EXPECT_EQ(vl5->loop.rxPending(), 0);
  EXPECT_EQ(vl5->vl5_fiber.device(), vl5.get());
  HTML page("div");
  vl5->renderHTML(page);
  std::string html;
  page.write(html, "\"");
  EXPECT_NE(html.find("Din_1"), std::string::npos);

  // The firmware side: a block whose ring size is 0 is no ring.
  auto model = std::static_pointer_cast<sim::Vl5Firmware>(sim::FirmwareRegistry::make("vl5_pru0"));
  ASSERT_NE(model, nullptr);
  board->startFirmware(model, {&board.machine(), kVl5Pruss, 0});
  auto master = std::make_shared<sim::VL70LoopMaster>(&board.machine(), 15);
  model->fiberPort()->setByteRate(0);
  model->fiberPort()->addInstrument(master);
  for (int i = 0; i < 200; ++i) {
    board->advance(1);
    vl5->loop.receive();
  }
  EXPECT_FALSE(model->fiberPort()->transmitReady());
  EXPECT_FALSE(model->fiberPort()->receiveReady());
  EXPECT_EQ(word(600), 0u);
  EXPECT_FALSE(master->running());
  EXPECT_TRUE(master->connectReply().empty());
  board->stopFirmware(model);
}

// Entries the loop rejects never reach the listener, so the view neither
// answers nor applies them; the line errors are counted.
TEST_F(VL5FiberProduct, BrokenFramesNeverReachTheListener) {
  build();
  switches(true, true, true, true);  // address 0
  std::vector<LowLevelFiberMessage> heard;
  vl5->loop.addEventTask([&heard](LowLevelFiberMessage message) { heard.push_back(std::move(message)); });
  const std::vector<std::uint8_t> command = vl5_analog_command(0, 2.0f);
  const auto frame = [&] { return sim::fiber_frame(0, false, false, command.data(), command.size()); };
  const std::uint16_t from = ringIndex(584).load();
  // A framing error in the middle of a frame, noise on a closing byte, a
  // frame whose opening byte was lost.
  auto bytes = frame();
  receiveBytes({bytes.begin(), bytes.begin() + 3});
  receiveBytes({bytes[3]}, 0x08);
  receiveBytes({bytes.begin() + 4, bytes.end()});
  bytes = frame();
  receiveBytes({bytes.begin(), bytes.end() - 1});
  receiveBytes({bytes.back()}, 0x20);
  bytes = frame();
  receiveBytes({bytes.begin() + 1, bytes.end()});
  vl5->loop.receive();
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(sentSince(from).empty());
  EXPECT_TRUE(vl5->vl5_fiber.analog_out[0].value.isUnset());
  EXPECT_EQ(vl5->loop.rx_frame_error_count.value.get(), 1u);
  EXPECT_EQ(vl5->loop.rx_noise_count.value.get(), 1u);
  // The line works: the whole frame is heard, answered and applied.
  receiveBytes(frame());
  vl5->loop.receive();
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(sentSince(from).size(), 1u);
  EXPECT_EQ(vl5->dac.channel[0]->value.get(), 2.0);
}

// --- a VL70 proxy on another loop, cross-linked to the VL5's ----------------------------

struct VL5CrossLink : VL5FiberProduct {
  static constexpr std::uint32_t kMasterBlock = 0x1000;
  std::shared_ptr<sim::FiberRingFirmware> vl5_side = std::make_shared<sim::FiberRingFirmware>(VL5::kRingBlock, 1, "");
  std::shared_ptr<sim::FiberRingFirmware> master_side = std::make_shared<sim::FiberRingFirmware>(kMasterBlock, 1, "");
  std::unique_ptr<FiberLoop> master;
  std::unique_ptr<VL70Slave> remote;

  void SetUp() override {
    VL5FiberProduct::SetUp();
    build();
    master = std::make_unique<FiberLoop>(VTree(root.get()).set("name", "master"));
    remote = std::make_unique<VL70Slave>(VTree(master.get()).set("name", "vl70").set("address/value", "15"));
    FiberLoop* const loops[] = {master.get()};
    ASSERT_TRUE(FiberLoop::attachRings(shared + kMasterBlock, loops));
    master->init();
    board->startFirmware(vl5_side, {&board.machine(), kVl5Pruss, 0});
    board->startFirmware(master_side, {&board.machine(), kVl5Pruss, 1});
    vl5_side->port(0)->setByteRate(0);
    master_side->port(0)->setByteRate(0);
    sim::FiberRingPort::crossLink(*vl5_side->port(0), *master_side->port(0));
  }
  void TearDown() override {
    board->stopFirmware(master_side);
    board->stopFirmware(vl5_side);
    remote.reset();
    master.reset();
    VL5FiberProduct::TearDown();
  }
  void cycle() {
    board->advance(1);
    vl5->loop.receive();
    master->receive();
    master->evaluateSlaves();
  }
  template <typename Done>
  bool cycleUntil(Done done) {
    for (int i = 0; i < 400 && !done(); ++i) cycle();
    return done();
  }
};

// The master's side of the protocol, request by request, from a loop of
// its own on the line cross-linked to the VL5's.
TEST_F(VL5CrossLink, RequestsAndRepliesOverTheLine) {
  switches(false, true, false, true);  // address 5
  std::vector<LowLevelFiberMessage> replies;
  master->addEventTask([&replies](LowLevelFiberMessage message) { replies.push_back(std::move(message)); });
  // One request; the reply's payload without its checksum, which must hold.
  const auto request = [&](std::vector<std::uint8_t> payload, bool fast) {
    replies.clear();
    EXPECT_TRUE(master->send(5, false, fast, payload.data(), payload.size()));
    for (int i = 0; i < 50 && replies.empty(); ++i) {
      board->advance(1);
      vl5->loop.receive();
      master->receive();
    }
    EXPECT_EQ(replies.size(), 1u) << int(payload[0]);
    if (replies.empty()) return std::vector<std::uint8_t>();
    const LowLevelFiberMessage& reply = replies[0];
    EXPECT_EQ(reply.address, 5);
    EXPECT_TRUE(reply.reply);
    EXPECT_TRUE(reply.isValid());
    return std::vector<std::uint8_t>(reply.data.begin(), reply.data.end() - 2);
  };

  EXPECT_EQ(request({242, 2, 0, 0}, false), (std::vector<std::uint8_t>{17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21}));

  EXPECT_EQ(request(vl5_analog_command(7, 2.5f), false).size(), 47u);
  EXPECT_EQ(vl5->vl5_fiber.analog_out[7].getName(), std::string("analog_out_8"));
  EXPECT_EQ(vl5->vl5_fiber.analog_out[7].value.get(), 2.5);
  EXPECT_EQ(vl5->dac.channel[7]->value.get(), 2.5);

  std::vector<std::uint8_t> fast(36, 0);
  fast[0] = 15;
  fast[1] = 15;
  fast[2] = 0xA5;
  fast[3] = 8;
  for (std::size_t k = 0; k < 8; ++k) vl5_fiber_put(fast, 4 + 4 * k, -1.0f + 0.25f * float(k));
  EXPECT_EQ(request(fast, true).size(), 47u);
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(vl5->outputs[k]->value.get(), ((0xA5 >> k) & 1) != 0) << k;
    EXPECT_EQ(vl5->dac.channel[k]->value.get(), -1.0 + 0.25 * double(k)) << k;
  }

  input("gpio0", 5, true);   // Din_2
  input("gpio1", 13, true);  // Din_5
  vl5->evaluate();
  for (std::size_t k = 0; k < 8; ++k) vl5->adc.channel_[k].value.set(3.0 - 0.5 * double(k));
  const std::vector<std::uint8_t> reply = request({191, 2, 0, 0}, true);
  ASSERT_EQ(reply.size(), 47u);
  EXPECT_EQ(reply[2], 0x12);
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(vl5_fiber_get<float>(reply, 15 + 4 * k), 3.0f - 0.5f * float(k)) << k;

  const std::vector<std::uint8_t> outputs = request({249, 2, 0, 0}, false);
  ASSERT_EQ(outputs.size(), 71u);
  EXPECT_EQ(outputs[2], 0xA5);
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_EQ(vl5_fiber_get<float>(outputs, 3 + 4 * k), -1.0f + 0.25f * float(k)) << k;
}

TEST_F(VL5CrossLink, AVL70ProxyRunsAgainstTheVL5) {
  for (std::size_t k = 0; k < 8; ++k) vl5->adc.channel_[k].value.set(1.0 + 0.5 * double(k));
  ASSERT_TRUE(cycleUntil([&] { return remote->state.value.get() == "running"; })) << remote->state.value.get();
  EXPECT_EQ(remote->state.color.get(), "green");
  EXPECT_EQ(remote->board_id.value.get(), 2);
  EXPECT_EQ(remote->pic_major_version.value.get(), 4);
  EXPECT_EQ(remote->pic_minor_version.value.get(), 0);
  EXPECT_EQ(remote->pic_letter_version.value.get(), 71);
  EXPECT_EQ(remote->fpga_major_version.value.get(), 2);
  EXPECT_EQ(remote->fpga_minor_version.value.get(), 0);
  EXPECT_EQ(remote->fpga_build_version.value.get(), 21);
  EXPECT_EQ(remote->hardware_version.value.get(), 4);
  EXPECT_EQ(remote->io_input_length.value.get(), 2);
  EXPECT_EQ(remote->io_output_length.value.get(), 39);
  EXPECT_TRUE(cycleUntil([&] { return !remote->analog_in[7].value.isUnset(); }));
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(remote->analog_in[k].value.get(), 1.0 + 0.5 * double(k)) << k;

  remote->analog_out[1].value.set(1.5);
  remote->digital_out[2].value.set(true);
  EXPECT_TRUE(cycleUntil([&] { return vl5->dac.channel[1]->value.get() == 1.5 && vl5->dout3.value.get(); }))
      << vl5->dac.channel[1]->value.get();
  EXPECT_EQ(vl5->vl5_fiber.analog_out[1].value.get(), 1.5);
}

// --- the simulated loop master on the line of the VL5's stand-in -------------------------

struct VL5LoopMaster : VL5FiberProduct {
  std::shared_ptr<sim::Vl5Firmware> model =
      std::static_pointer_cast<sim::Vl5Firmware>(sim::FirmwareRegistry::make("vl5_pru0"));
  std::shared_ptr<sim::VL70LoopMaster> master = std::make_shared<sim::VL70LoopMaster>(&board.machine(), 15);

  void SetUp() override {
    VL5FiberProduct::SetUp();
    build();
    ASSERT_NE(model, nullptr);
    board->startFirmware(model, {&board.machine(), kVl5Pruss, 0});
    ASSERT_NE(model->fiberPort(), nullptr);
    model->fiberPort()->setByteRate(0);
    model->fiberPort()->addInstrument(master);
  }
  void TearDown() override {
    board->stopFirmware(model);
    VL5FiberProduct::TearDown();
  }
  template <typename Done>
  bool cycleUntil(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      board->advance(1);
      vl5->loop.receive();
    }
    return done();
  }
};

TEST_F(VL5LoopMaster, ConnectsRecordsAndCommands) {
  input("gpio0", 20, true);  // Din_3
  vl5->evaluate();
  vl5->dac.channel[4]->value.set(0.75);
  ASSERT_TRUE(cycleUntil([&] { return master->running() && master->fastReplies() > 0; }));
  EXPECT_EQ(master->connectReply(), (std::vector<std::uint8_t>{17, 11, 0, 2, 0, 4, 71, 0, 2, 4, 2, 39, 21}));
  ASSERT_TRUE(master->hasDeviceOutput());
  EXPECT_EQ(master->deviceOutput().analog_outputs[4], 0.75f);
  EXPECT_EQ(master->deviceOutput().averaging_period, 0.016667f);
  EXPECT_EQ(master->lastFastReply().digital_inputs & 0x04, 0x04);
  EXPECT_EQ(master->lastFastReply().count, 1);
  EXPECT_EQ(master->invalidReplies(), 0u);
  // The fast replies carry the ADC's values; with the packets stopped
  // nothing but the test sets them.
  vl5->pruss.packet_inbox.clearReady();
  vl5->pruss.packet_inbox.discardPending();
  for (std::size_t k = 0; k < 8; ++k) vl5->adc.channel_[k].value.set(-1.0 - 0.25 * double(k));
  const std::uint64_t replies = master->fastReplies();
  ASSERT_TRUE(cycleUntil([&] { return master->fastReplies() > replies; }));
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_DOUBLE_EQ(master->lastFastReply().values[k], vl5->adc.channel_[k].value.get()) << k;

  master->setAnalogOut(0, -1.25f);
  master->setDigitalOut(5, true);
  EXPECT_TRUE(cycleUntil([&] { return vl5->dac.channel[0]->value.get() == -1.25 && vl5->dout6.value.get(); }));
  // The fast messages that follow carry the commanded outputs: nothing moves back.
  const std::uint64_t seen = master->fastReplies();
  EXPECT_TRUE(cycleUntil([&] { return master->fastReplies() > seen + 3; }));
  EXPECT_EQ(vl5->dac.channel[0]->value.get(), -1.25);
  EXPECT_EQ(vl5->dac.channel[4]->value.get(), 0.75);
}

// Records every frame its line carries.
struct Vl5LineRecorder : sim::FiberInstrument {
  void frame(const std::vector<sim::FiberLineByte>& frame, std::vector<sim::FiberLineByte>&) override {
    frames.push_back(frame);
  }
  std::vector<std::vector<sim::FiberLineByte>> frames;
};

// The stand-in's ring port on the block at 572: what the controller
// publishes goes on the line in order with its frame flags, and the
// receive ring never runs over the controller's tail.
TEST_F(VL5LoopMaster, TheRingPortOnTheVL5sBlock) {
  auto recorder = std::make_shared<Vl5LineRecorder>();
  model->fiberPort()->addInstrument(recorder);
  const std::uint8_t first[] = {1, 2, 3};
  const std::uint8_t second[] = {0xFE};
  ASSERT_TRUE(vl5->loop.send(4, false, true, first, sizeof first));
  ASSERT_TRUE(vl5->loop.send(6, true, false, second, sizeof second));
  board->advance(1);
  ASSERT_EQ(recorder->frames.size(), 2u);
  EXPECT_EQ(recorder->frames[0], sim::fiber_frame(4, false, true, first, sizeof first));
  EXPECT_EQ(recorder->frames[1], sim::fiber_frame(6, true, false, second, sizeof second));
  EXPECT_EQ(word(588) & 0xFFFF, word(584) & 0xFFFF);

  // 65536 bytes arrive while the controller reads none: the head stops one
  // short of the tail and the rest is lost.
  const std::uint16_t tail = static_cast<std::uint16_t>(word(604) & 0xFFFF);
  model->fiberPort()->arrive(std::vector<sim::FiberLineByte>(65536, sim::FiberLineByte{0x11, false}));
  board->advance(1);
  EXPECT_EQ(word(600) & 0xFFFF, (tail + 65534u) % 65535u);
  EXPECT_EQ(word(604) & 0xFFFF, tail);
  EXPECT_GE(model->fiberPort()->lost(), 2u);
  vl5->loop.receive();
  EXPECT_EQ(word(604) & 0xFFFF, word(600) & 0xFFFF);
}

TEST_F(VL5LoopMaster, TheAnalogWorldDrivesTheOutputs) {
  board->analog().setSource("master/ramp", std::make_shared<sim::RampSource>(-2.0, 1.0));
  board->analog().setSource("master/square", std::make_shared<sim::TableSource>(
                                                 sim::TableSource::Points{{0, 0.0}, {0.3, 3.3}},
                                                 sim::TableSource::Shape::steps, 0.6));
  master->configure(nlohmann::json::parse(
      R"({"analog_outputs": {"1": "master/ramp"}, "digital_outputs": {"1": "master/square"}, "output_period_ms": 50})"));
  ASSERT_TRUE(cycleUntil([&] { return master->running(); }));
  double first = 0;
  ASSERT_TRUE(cycleUntil([&] { return (first = vl5->dac.channel[0]->value.get()) != 0; }));
  EXPECT_TRUE(cycleUntil([&] { return vl5->dac.channel[0]->value.get() > first + 0.2; }));
  EXPECT_EQ(vl5->vl5_fiber.analog_out[0].value.get(), vl5->dac.channel[0]->value.get());
  // The square wave switches output 1 on and off; the others stay off.
  for (bool level : {true, false, true})
    EXPECT_TRUE(cycleUntil([&] { return !vl5->dout1.value.isUnset() && vl5->dout1.value.get() == level; })) << level;
  const std::vector<std::uint8_t> sent = master->sentCommands();
  EXPECT_GE(std::count(sent.begin(), sent.end(), 8), 3);
  EXPECT_TRUE(vl5->dout2.value.isUnset() || !vl5->dout2.value.get());
}

}  // namespace
