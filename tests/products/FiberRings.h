#pragma once
// A fiber loop's surroundings for its tests: the simulated AM572x, the test
// root with two loops under it, and their rings attached in the ring block
// of "pruss2"'s shared RAM, the tested loop as loop 0 of the two. The helpers play the
// PRU's side directly on the block: entries into the receive ring, entries
// out of the transmit ring, indices read and written.

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <map>
#include <mutex>
#include <cstdint>
#include <utility>
#include <vector>

#include "products/FiberLoop.h"
#include "products/FiberSlave.h"
#include "sim/FiberRing.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace test {

struct FiberRings : ClockedTest {
  static constexpr std::uint64_t kPruss2 = 0x4B280000;
  static constexpr std::uint32_t kBlock = 0xE4;
  static constexpr unsigned kLoops = 2;

  DeviceRoot device;
  SimulatedBoard board{sim::Profile::kAm572xMachine};
  TestRoot root;
  FiberLoop loop{named(&root, "loop_1")};
  FiberLoop second_loop{named(&root, "loop_2")};
  std::uint8_t* shared = nullptr;
  std::uint8_t* block = nullptr;
  std::vector<LowLevelFiberMessage> received;

  void SetUp() override {
    ClockedTest::SetUp();
    shared = board->memory().host(kPruss2 + 0x10000, 0x8000);
    block = shared + kBlock;
  }
  void TearDown() override {
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  void attach() {
    FiberLoop* const loops[kLoops] = {&loop, &second_loop};
    ASSERT_TRUE(FiberLoop::attachRings(block, loops));
  }
  void listen() {
    loop.addEventTask([this](LowLevelFiberMessage message) { received.push_back(std::move(message)); });
  }

  std::uint32_t word(std::uint32_t offset) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset)).load();
  }
  std::atomic_ref<std::uint16_t> index(std::uint32_t offset) const {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(block + offset));
  }
  std::uint8_t* buffer(std::uint32_t offset) { return board->memory().host(word(offset), 65535); }

  // Loop 0's words.
  std::atomic_ref<std::uint16_t> txHead() const { return index(12); }
  std::atomic_ref<std::uint16_t> txTail() const { return index(16); }
  std::atomic_ref<std::uint16_t> rxHead() const { return index(12 + 16 * kLoops); }
  std::atomic_ref<std::uint16_t> rxTail() const { return index(16 + 16 * kLoops); }

  // The PRU receives one entry: at the receive head, then the head moves.
  void put(std::uint8_t flags, std::uint8_t byte) {
    const std::uint16_t head = rxHead().load();
    buffer(4 + 16 * kLoops)[head] = byte;
    buffer(8 + 16 * kLoops)[head] = flags;
    rxHead().store(static_cast<std::uint16_t>((head + 1) % 65535));
  }
  // The line bytes of a frame, as the PRU writes them.
  void putFrame(std::uint8_t address, bool reply, bool fast, std::vector<std::uint8_t> payload) {
    for (const sim::FiberLineByte& b : sim::fiber_frame(address, reply, fast, payload.data(), payload.size()))
      put(b.frame ? 0x04 : 0x00, b.byte);
  }
  // The transmit entries (byte, control) from `from` up to the published head.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sent(std::uint16_t from) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> entries;
    const std::uint16_t head = txHead().load();
    for (std::uint32_t i = from; i != head; i = (i + 1) % 65535) entries.emplace_back(buffer(4)[i], buffer(8)[i]);
    return entries;
  }
};

// Answers every request to its address with status 0 and a length of 0, or
// with the bytes set for its command; records the payloads it saw.
struct AnsweringInstrument : sim::FiberInstrument {
  explicit AnsweringInstrument(std::uint8_t a) : address(a) {}
  void frame(const std::vector<sim::FiberLineByte>& frame, std::vector<sim::FiberLineByte>& answer) override {
    const std::uint8_t header = frame.front().byte;
    if ((header & 0x1F) != address || (header & 0x20)) return;
    std::vector<std::uint8_t> payload;
    for (std::size_t i = 1; i + 3 < frame.size(); ++i) payload.push_back(frame[i].byte);
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(payload);
    if (silent || payload.empty()) return;
    std::vector<std::uint8_t> reply = {0x05, 0};
    auto found = replies.find(payload[0]);
    if (found != replies.end()) reply = found->second;
    auto bytes = sim::fiber_frame(address, true, (header & 0x80) != 0, reply.data(), reply.size());
    if (wrong_checksum) bytes[bytes.size() - 2].byte ^= 0x01;
    answer.insert(answer.end(), bytes.begin(), bytes.end());
  }
  std::vector<std::uint8_t> commands() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::uint8_t> out;
    for (const auto& r : requests) out.push_back(r.empty() ? 0 : r[0]);
    return out;
  }
  std::uint8_t address;
  std::mutex mutex;
  std::map<std::uint8_t, std::vector<std::uint8_t>> replies;
  std::vector<std::vector<std::uint8_t>> requests;
  bool silent = false;
  bool wrong_checksum = false;
};

// A slave that records what its loop hands it.
class RecordingSlave : public FiberSlave {
 public:
  using FiberSlave::FiberSlave;
  void handleReply(const LowLevelFiberMessage& message) override { replies.push_back(message); }
  void evaluateState(FiberLoop&) override { evaluations.push_back(++*clock); }
  std::vector<LowLevelFiberMessage> replies;
  std::vector<int> evaluations;
  std::shared_ptr<int> clock = std::make_shared<int>(0);
};

// A fast reply from `address` carrying `data`, closed by its checksum as the
// instrument sends it.
inline LowLevelFiberMessage checked_fast_reply(std::uint8_t address, std::vector<std::uint8_t> data) {
  const std::uint16_t sum = LowLevelFiberMessage::checksum(data.data(), data.size());
  data.push_back(sum & 0xFF);
  data.push_back(sum >> 8);
  LowLevelFiberMessage message;
  message.address = address;
  message.reply = true;
  message.fast = true;
  message.data = std::move(data);
  return message;
}

// One slave of type `Slave` on loop 0, its instrument answering on port 0
// through the simulated ring firmware at full speed. A test sets the
// instrument's replies in `answer()`; the tree starts after them.
template <class Slave>
struct SlaveOnRing : FiberRings {
  SlaveOnRing(const char* name, std::uint8_t address)
      : instrument(std::make_shared<AnsweringInstrument>(address)),
        slave(named(&loop, name).set("address/value", std::to_string(address))) {}

  std::shared_ptr<sim::FiberRingFirmware> firmware = std::make_shared<sim::FiberRingFirmware>(kBlock, kLoops, "");
  std::shared_ptr<AnsweringInstrument> instrument;
  Slave slave;

  virtual void answer() {}

  void SetUp() override {
    FiberRings::SetUp();
    attach();
    board->startFirmware(firmware, {&board.machine(), kPruss2, 0});
    firmware->port(0)->addInstrument(instrument);
    firmware->port(0)->setByteRate(0);
    answer();
    root.init();
  }
  void TearDown() override {
    board->stopFirmware(firmware);
    FiberRings::TearDown();
  }
  // One product cycle: the line moves, the loop drains, the slaves evaluate.
  void cycle(int n = 1) {
    for (int i = 0; i < n; ++i) {
      board->advance(1);
      loop.receive();
      loop.evaluateSlaves();
    }
  }
  // Cycles until the slave runs, bounded.
  bool connect() {
    for (int i = 0; i < 200 && slave.state.value.get() != "running"; ++i) cycle();
    return slave.state.value.get() == "running";
  }
  // The requests the instrument saw with one of these commands.
  std::vector<std::vector<std::uint8_t>> requests(std::initializer_list<std::uint8_t> commands) {
    std::lock_guard<std::mutex> lock(instrument->mutex);
    std::vector<std::vector<std::uint8_t>> found;
    for (const auto& r : instrument->requests)
      if (!r.empty() && std::find(commands.begin(), commands.end(), r[0]) != commands.end()) found.push_back(r);
    return found;
  }
};

}  // namespace test
