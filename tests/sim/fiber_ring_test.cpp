/*
 * Plays the program's side of a shared-memory ring block against the simulated fiber firmware and
 * checks what the model does with it. A test writes frames into a transmit ring and publishes them
 * by moving the head; advancing the machine lets the model take them, move the tail and pass them
 * to the port's line, which may be a loopback, a cross link or a chain of instruments. What comes
 * back lands in the receive ring, where the test reads from tail to head. The block has to be
 * filled in before the model can use it, and both sides must agree on its offset and its number of
 * loops.
 */
#include "sim/FiberRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "sim/Machine.h"
#include "sim/MachineConfig.h"
#include "sim/PruContract.h"

namespace {

constexpr std::uint64_t kFiberPruss2 = 0x4B280000;
// Given both to the hand-written block and to the firmware model, so that the two look at the same
// bytes.
constexpr std::uint32_t kFiberBlock = 0xE4;

// The program's side of a ring block of `loops` loops, written by hand
// against the offsets: ring size, four buffers per loop, indices at 0.
struct FiberBlock {
  sim::Machine& machine;
  unsigned loops;
  std::uint8_t* block;

  // After the size word come 16-byte records: data buffer at 4, flags buffer at 8, head at 12,
  // tail at 16. All transmit records come before the receive ones, so with two loops, loop 0
  // receives through the buffers at 36 and 40, with its head at 44 and tail at 48. The indices are
  // not written here; the tests rely on a new machine's memory reading 0. Without attach the block
  // is left untouched.
  FiberBlock(sim::Machine& m, unsigned n, bool attach = true)
      : machine(m), loops(n), block(m.memory().host(kFiberPruss2 + 0x10000, 0x8000) + kFiberBlock) {
    if (!attach) return;
    setWord(0, 65535);
    for (unsigned i = 0; i < 2 * loops; ++i) {
      for (std::uint32_t slot : {4u, 8u}) {
        int error = 0;
        void* buffer = machine.memory().allocContiguous(65535, error);
        std::uint64_t physical = 0;
        machine.memory().physicalAddress(buffer, physical, error);
        // The block holds 32-bit physical addresses, not pointers; buffer() maps them back to host
        // memory.
        setWord(slot + 16 * i, static_cast<std::uint32_t>(physical));
      }
    }
  }
  void setWord(std::uint32_t offset, std::uint32_t value) {
    // The model works on the same memory, so access is atomic. The offset must be a multiple of 4
    // for a word.
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset)).store(value);
  }
  std::uint32_t word(std::uint32_t offset) const {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset)).load();
  }
  std::atomic_ref<std::uint16_t> index(std::uint32_t offset) const {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(block + offset));
  }
  std::uint8_t* buffer(std::uint32_t offset) { return machine.memory().host(word(offset), 65535); }

  std::atomic_ref<std::uint16_t> txHead(unsigned i) const { return index(12 + 16 * i); }
  std::atomic_ref<std::uint16_t> txTail(unsigned i) const { return index(16 + 16 * i); }
  std::atomic_ref<std::uint16_t> rxHead(unsigned i) const { return index(12 + 16 * (loops + i)); }
  std::atomic_ref<std::uint16_t> rxTail(unsigned i) const { return index(16 + 16 * (loops + i)); }

  // Writes entries at the program's transmit head; publishes them when asked.
  void write(unsigned i, const std::vector<sim::FiberLineByte>& bytes, bool publish = true) {
    // Starts from the test's own head, not the published one, so frames written without publishing
    // queue up behind each other.
    std::uint16_t head = own_head[i];
    for (const auto& b : bytes) {
      buffer(4 + 16 * i)[head] = b.byte;
      // Frame bytes and plain bytes get different flag values; the model tells the ends of a frame
      // by them.
      buffer(8 + 16 * i)[head] = b.frame ? 43 : 59;
      // The ring has 65535 entries, so 65534 is followed by 0. The natural wrap of a 16-bit index
      // would come one entry too late.
      head = static_cast<std::uint16_t>((head + 1) % 65535);
    }
    own_head[i] = head;
    // Stored last, after the entries are in the buffers, because moving the head hands them over.
    if (publish) txHead(i).store(head);
  }
  // The receive entries (byte, flags) from the program's tail up to the head, consumed.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> read(unsigned i) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> entries;
    std::uint16_t tail = rxTail(i).load();
    const std::uint16_t head = rxHead(i).load();
    for (; tail != head; tail = static_cast<std::uint16_t>((tail + 1) % 65535))
      entries.emplace_back(buffer(4 + 16 * (loops + i))[tail], buffer(8 + 16 * (loops + i))[tail]);
    // Moving the tail gives the entries back to the model as free room.
    rxTail(i).store(tail);
    return entries;
  }
  // Sized for the largest block used here, ten loops.
  std::uint16_t own_head[10] = {};
};

using Received = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

// A frame takes four entries more than its payload: the opening byte, two checksum bytes and the
// closing byte.
std::vector<sim::FiberLineByte> fiber_bytes(std::uint8_t address, std::vector<std::uint8_t> payload, bool reply = false) {
  return sim::fiber_frame(address, reply, false, payload.data(), payload.size());
}

struct FiberRingPortTest : ::testing::Test {
  sim::Machine machine{sim::Profile::for_machine(sim::Profile::kAm572xMachine)};
  std::shared_ptr<sim::FiberRingFirmware> firmware = std::make_shared<sim::FiberRingFirmware>(kFiberBlock, 2, "");
  FiberBlock ring{machine, 2};

  // The ring member has filled in the block by the time the firmware starts.
  void SetUp() override { machine.startFirmware(firmware, {&machine, kFiberPruss2, 0}); }
  sim::FiberRingPort& port(unsigned i) { return *firmware->port(i); }
};

TEST_F(FiberRingPortTest, ConsumesExactlyThePublishedEntries) {
  port(0).setLoopback();
  // Rate 0 puts no limit on the line, so a whole frame passes in one step.
  port(0).setByteRate(0);
  const auto frame = fiber_bytes(3, {0x61, 0x62, 0x63});
  ring.write(0, frame);
  ring.write(0, fiber_bytes(4, {1}), false);  // written, not yet published
  machine.advance(1);
  EXPECT_EQ(ring.txTail(0).load(), 7);
  EXPECT_EQ(port(0).taken(), 7u);
  // Received entries carry flag 4 on the opening and closing bytes. The closing byte is the
  // opening one without 0x40: 0x43 and 0x03.
  EXPECT_EQ(ring.read(0), (Received{{0x43, 4}, {0x61, 0}, {0x62, 0}, {0x63, 0}, {0xDA, 0}, {0xFE, 0}, {0x03, 4}}));
  machine.advance(3);
  EXPECT_EQ(ring.txTail(0).load(), 7);
  EXPECT_TRUE(ring.read(0).empty());
  ring.txHead(0).store(ring.own_head[0]);
  machine.advance(1);
  // The 7 entries taken before plus the 5 of the frame just published.
  EXPECT_EQ(ring.txTail(0).load(), 12);
  EXPECT_EQ(ring.read(0).size(), 5u);
  // The other loop's line is none: nothing of loop 0 reaches it.
  EXPECT_EQ(ring.rxHead(1).load(), 0);
}

TEST_F(FiberRingPortTest, TransmitAcrossTheEndOfTheRing) {
  port(0).setLoopback();
  port(0).setByteRate(0);
  // The test's own head must move along with the shared indices, or write() would fill entries
  // from 0.
  ring.own_head[0] = 65533;
  ring.txHead(0).store(65533);
  ring.txTail(0).store(65533);
  ring.rxHead(0).store(65534);
  ring.rxTail(0).store(65534);
  ring.write(0, fiber_bytes(1, {9}));
  machine.advance(1);
  // Five entries from 65533 fill 65533, 65534, 0, 1 and 2, so the tail stops at 3; the receive
  // side starts one later and stops at 4.
  EXPECT_EQ(ring.txTail(0).load(), 3);
  EXPECT_EQ(ring.rxHead(0).load(), 4);
  EXPECT_EQ(ring.read(0), (Received{{0x41, 4}, {9, 0}, {0xF7, 0}, {0xFF, 0}, {0x01, 4}}));
}

TEST_F(FiberRingPortTest, LineCarriesBytesAtItsRate) {
  port(0).setLoopback();
  port(0).setByteRate(2000);  // two bytes per millisecond
  ring.write(0, fiber_bytes(1, std::vector<std::uint8_t>(10, 5)));  // 14 entries
  machine.advance(1);
  EXPECT_EQ(ring.txTail(0).load(), 2);
  machine.advance(3);
  // Four milliseconds at two bytes each; the 14 entries need seven.
  EXPECT_EQ(ring.txTail(0).load(), 8);
  machine.advance(10);
  EXPECT_EQ(ring.txTail(0).load(), 14);
  EXPECT_EQ(ring.read(0).size(), 14u);
  // An idle line banks nothing: after 10 idle ms still two bytes a millisecond.
  ring.write(0, fiber_bytes(1, std::vector<std::uint8_t>(10, 5)));
  machine.advance(1);
  EXPECT_EQ(ring.txTail(0).load(), 16);
}

TEST_F(FiberRingPortTest, FullReceiveRingLosesBytesAndMarksTheOverrun) {
  ring.rxHead(0).store(100);
  ring.rxTail(0).store(100);
  // The ring holds 65534 unread entries: the head stops one short of the tail.
  std::vector<sim::FiberLineByte> bytes(65536, sim::FiberLineByte{0x11, false});
  port(0).arrive(bytes);
  machine.advance(1);
  // 100 + 65534 = 65634, which wraps to 99. Of the 65536 bytes that arrived, the last two found no
  // room.
  EXPECT_EQ(ring.rxHead(0).load(), 99);
  EXPECT_EQ(port(0).lost(), 2u);
  // With two loops, 4 + 32 is the data buffer of loop 0's receive ring and 8 + 32 its flags
  // buffer.
  EXPECT_EQ(ring.buffer(4 + 32)[98], 0x11);
  EXPECT_EQ(ring.buffer(4 + 32)[99], 0x00);  // the entry at the tail's left never written
  // The program reads three entries; the next one written carries the overrun.
  ring.rxTail(0).store(103);
  port(0).arrive({{0x43, true}, {0x22, false}});
  machine.advance(1);
  EXPECT_EQ(ring.rxHead(0).load(), 101);
  // The overrun bit 0x02 is added to the frame flag 0x04, and only on the first entry written
  // after the loss; the next one is clear.
  EXPECT_EQ(ring.buffer(8 + 32)[99], 0x04 | 0x02);
  EXPECT_EQ(ring.buffer(8 + 32)[100], 0x00);
  EXPECT_EQ(port(0).lost(), 2u);
}

TEST_F(FiberRingPortTest, FaultSwitches) {
  port(0).setLoopback();
  port(0).setByteRate(0);
  // Error flags on the next entries written, frame flag kept.
  port(0).failNextEntries(0x20 | 0x08, 2);
  ring.write(0, fiber_bytes(1, {7, 8}));
  machine.advance(1);
  Received got = ring.read(0);
  ASSERT_EQ(got.size(), 6u);
  // The error flags are added to the entry's own: the opening byte keeps 0x04, the second entry
  // has only the errors, and the third is past the count of two.
  EXPECT_EQ(got[0].second, 0x04 | 0x28);
  EXPECT_EQ(got[1].second, 0x28);
  EXPECT_EQ(got[2].second, 0x00);
  for (std::uint8_t flags : {0x10, 0x02, 0x01}) {
    port(0).failNextEntries(flags, 1);
    ring.write(0, fiber_bytes(1, {7}));
    machine.advance(1);
    got = ring.read(0);
    EXPECT_EQ(got[0].second, 0x04 | flags);
    EXPECT_EQ(got[1].second, 0);
  }

  // A byte changed in the next frame only, counted from the opening byte.
  port(0).changeNextFrame(1, 0x99);
  ring.write(0, fiber_bytes(1, {7, 8, 9}));
  ring.write(0, fiber_bytes(1, {7, 8, 9}));
  machine.advance(1);
  got = ring.read(0);
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[2].first, 0x99);
  EXPECT_EQ(got[1].first, 7);
  EXPECT_EQ(got[9].first, 8);

  // Frames held back.
  port(0).holdFrames(5);
  ring.write(0, fiber_bytes(1, {7}));
  machine.advance(1);  // taken off the transmit ring
  // The hold counts from the step that took the frame: taken in step 1 and held for 5, it is still
  // missing after step 5 and arrives in step 6.
  machine.advance(4);
  EXPECT_TRUE(ring.read(0).empty());
  machine.advance(1);
  EXPECT_EQ(ring.read(0).size(), 5u);
  // A hold of 0 restores delivery in the same step.
  port(0).holdFrames(0);
  ring.write(0, fiber_bytes(1, {7}));
  machine.advance(1);
  EXPECT_EQ(ring.read(0).size(), 5u);
}

TEST_F(FiberRingPortTest, CrossLinkJoinsTwoPorts) {
  sim::FiberRingPort::crossLink(port(0), port(1));
  port(0).setByteRate(0);
  port(1).setByteRate(0);
  ring.write(0, fiber_bytes(2, {1}));
  ring.write(1, fiber_bytes(5, {2}, true));
  // Loop 1's bytes reach loop 0 after loop 0's turn in the tick.
  machine.advance(2);
  // Loop 0 receives the frame loop 1 sent and the other way round; 0x65 is address 5 with the
  // reply bit 0x20.
  EXPECT_EQ(ring.read(0), (Received{{0x65, 4}, {2, 0}, {0xFE, 0}, {0xFF, 0}, {0x25, 4}}));
  EXPECT_EQ(ring.read(1), (Received{{0x42, 4}, {1, 0}, {0xFF, 0}, {0xFF, 0}, {0x02, 4}}));
}

// Answers every frame to its address with its payload reversed; counts what it saw.
struct EchoInstrument : sim::FiberInstrument {
  explicit EchoInstrument(std::uint8_t a) : address(a) {}
  void frame(const std::vector<sim::FiberLineByte>& frame, std::vector<sim::FiberLineByte>& answer) override {
    // Counted before the address check, so frames for other instruments count as well.
    ++seen;
    if ((frame.front().byte & 0x1F) != address) return;
    std::vector<std::uint8_t> payload;
    // The last payload byte sits four from the end, before two checksum bytes and the close. For
    // payload {1, 2} the frame has 6 entries, and indices 2 and 1 are copied.
    for (std::size_t i = frame.size() - 4; i > 0; --i) payload.push_back(frame[i].byte);
    auto bytes = sim::fiber_frame(address, true, false, payload.data(), payload.size());
    // Appended, not assigned, since the whole chain may share one answer vector.
    answer.insert(answer.end(), bytes.begin(), bytes.end());
  }
  std::uint8_t address;
  int seen = 0;
};

TEST_F(FiberRingPortTest, ChainOfInstruments) {
  auto one = std::make_shared<EchoInstrument>(1);
  auto two = std::make_shared<EchoInstrument>(2);
  port(0).addInstrument(one);
  port(0).addInstrument(two);
  port(0).setByteRate(0);
  ring.write(0, {{0x05, false}});  // a stray data byte belongs to no frame
  ring.write(0, fiber_bytes(2, {1, 2}));
  ring.write(0, fiber_bytes(7, {3}));
  machine.advance(1);
  // Both frames pass both instruments, the one for address 7 too, while the stray byte is not
  // counted.
  EXPECT_EQ(one->seen, 2);
  EXPECT_EQ(two->seen, 2);
  // Only instrument 2 answers. The port has no loopback, so the requests themselves do not show up
  // here.
  EXPECT_EQ(ring.read(0), (Received{{0x62, 4}, {2, 0}, {1, 0}, {0xFD, 0}, {0xFF, 0}, {0x22, 4}}));
}

TEST_F(FiberRingPortTest, NothingHappensBeforeTheProgramWroteTheBlock) {
  // A machine of its own is needed, because the fixture has already filled in the block of the
  // other one.
  sim::Machine bare{sim::Profile::for_machine(sim::Profile::kAm572xMachine)};
  FiberBlock empty(bare, 2, false);
  auto model = std::make_shared<sim::FiberRingFirmware>(kFiberBlock, 2, "");
  bare.startFirmware(model, {&bare, kFiberPruss2, 0});
  model->port(0)->setLoopback();
  model->port(0)->arrive({{0x41, true}});
  bare.advance(5);
  EXPECT_FALSE(model->port(0)->transmitReady());
  EXPECT_FALSE(model->port(0)->receiveReady());
  // Neither the loopback nor the arriving byte may move an index while the block is still blank.
  EXPECT_EQ(empty.rxHead(0).load(), 0);
  bare.stopFirmware(model);
}

TEST(FiberRingFirmware, LinesFromTheMachineFile) {
  const std::string document = R"({"profile": "TI-DRA74X-AM572X-EVM",
    "fiber": {"byte_rate": 0,
              "sw910_pru0": {"loop_10": {"line": "loopback"},
                             "loop_2": {"line": "cross", "peer": "loop_3"},
                             "loop_11": {"line": "loopback"},
                             "loop_x": {"line": "loopback"}}}})";
  sim::Machine machine(sim::MachineConfig::parse(document, nullptr));
  // Ten loops to match the model; with another number the receive records would be looked for at
  // the wrong offsets.
  FiberBlock ring(machine, 10);
  auto names = sim::FirmwareRegistry::names();
  for (const char* name : {"sw910_pru0", "sw910_pru1", "sw910_watchdog"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  auto model = std::dynamic_pointer_cast<sim::FiberRingFirmware>(sim::FirmwareRegistry::make("sw910_pru0"));
  ASSERT_NE(model, nullptr);
  machine.startFirmware(model, {&machine, kFiberPruss2, 0});
  ASSERT_EQ(model->ports(), 10u);
  for (unsigned i = 0; i < 10; ++i) ring.write(i, fiber_bytes(static_cast<std::uint8_t>(i), {1}));
  // Two steps, since bytes crossing from a later loop to an earlier one arrive only in the next
  // step.
  machine.advance(2);
  for (unsigned i = 0; i < 10; ++i) {
    // Each loop's frame is taken off the transmit ring, even where no line is configured to carry
    // it.
    EXPECT_EQ(ring.txTail(i).load(), 5) << i;
    // Names in the document count from 1, indices from 0: loop_10 is 9, loop_2 is 1, and loop_3 is
    // 2, joined only by being named as peer. The entries loop_11 and loop_x match none of the ten
    // loops and have no effect.
    const std::size_t expected = (i == 9 || i == 1 || i == 2) ? 5 : 0;
    EXPECT_EQ(ring.read(i).size(), expected) << i;
  }
  machine.stopFirmware(model);
}

}  // namespace
