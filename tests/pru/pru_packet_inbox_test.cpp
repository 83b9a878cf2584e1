/*
 * Tests how PRUPacketInbox takes packets out of a ring buffer shared with the firmware, whose side
 * is played by an InboxWriter or by setting the control block directly. The writer moves head, and
 * readPackets() hands over what lies between the inbox's own tail and head, then publishes the new
 * tail in the control block. Offsets are counted in words, and equal offsets mean an empty ring.
 * Allocation has to come before setReady(), and the ring must be mapped before packets can be
 * read.
 */
#include "pru/PRUPacketInbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "../../bench/counting_allocator.h"
#include "sim/PruContract.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

constexpr std::uint64_t kControlBlock = 0x4A310000 + 204;  // the AM335x subsystem's shared RAM + 204

// The control block lives in the board's simulated memory, so board is declared before the pointer
// into it. The inbox is declared after the root and board and is therefore destroyed before them.
struct Inbox : test::ClockedTest {
  test::SimulatedBoard board;
  test::TestRoot root;
  std::unique_ptr<PRUPacketInbox> inbox;
  PRUPacketBufferControl* control =
      reinterpret_cast<PRUPacketBufferControl*>(board->memory().host(kControlBlock, sizeof(PRUPacketBufferControl)));
  std::vector<std::uint32_t> offsets;  // of the packets handed over, in words
  int polls = 0;

  // Can be called repeatedly in one test: the old inbox is destroyed before its control block is
  // zeroed, and the new one starts from an empty ring. With allocate false the inbox knows no
  // control block yet.
  void make(unsigned words, unsigned packet_size, bool allocate = true) {
    inbox.reset();
    std::memset(control, 0, sizeof(PRUPacketBufferControl));
    inbox = std::make_unique<PRUPacketInbox>(VTree(&root)
                                                 .set("name", "packet_inbox")
                                                 .set("buffer_size/value", std::to_string(words))
                                                 .set("packet_size/value", std::to_string(packet_size)));
    inbox->get(PRUPacketInbox::EVENT_POLLED).connect([this] { ++polls; });
    inbox->init();
    if (allocate) {
      inbox->allocateSRAMMemory(control);
      inbox->setReady();
    }
  }
  // Finds the ring from the address and size in the control block, so it is meaningful once an
  // allocation has filled them in. The size is in words, hence the factor 4.
  volatile std::uint32_t* buffer() {
    return reinterpret_cast<volatile std::uint32_t*>(board->memory().host(control->address, control->size * 4));
  }
  PRUPacketInbox::Callback recorder() {
    return [this](PackedIO const volatile* packet) {
      offsets.push_back(static_cast<std::uint32_t>(packet - buffer()));
    };
  }
  // Stands in for the firmware. It works on the same control block, so create it after make() has
  // set the ring up.
  sim::InboxWriter writer(std::uint16_t packet_size) {
    return sim::InboxWriter(board->memory(), reinterpret_cast<std::uint8_t*>(control), packet_size);
  }
};

TEST_F(Inbox, PacketsFollowTheGridAndWrapBeforeTheEnd) {
  // Both sizes hold three packets of 5 words, at 0, 5 and 10. In 16 words one word stays unused,
  // while 15 is the exact fit. A packet is never split across the end.
  for (unsigned words : {16u, 15u}) {
    SCOPED_TRACE(words);
    offsets.clear();
    make(words, 5);
    auto w = writer(5);
    std::vector<std::uint32_t> numbers;
    std::uint32_t next = 1;
    for (int round = 0; round < 4; ++round) {
      std::uint32_t packet[5];
      // Two packets are the most that can wait in three slots, because a third would bring head
      // back to tail and look like an empty ring.
      for (int i = 0; i < 2; ++i) {
        std::fill(std::begin(packet), std::end(packet), next);
        if (w.write(packet) == sim::InboxWriter::Result::written) ++next;
      }
      inbox->readPackets([&](PackedIO const volatile* p) {
        numbers.push_back(std::uint32_t(p[4]));
        offsets.push_back(static_cast<std::uint32_t>(p - buffer()));
      });
    }
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 5, 10, 0, 5, 10, 0, 5}));
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Eight packets over three slots leave two steps after the last wrap, so the tail is 2 * 5 =
    // 10.
    EXPECT_EQ(control->tail, 10);
  }

  // Tail 10 in a ring of 16: after that packet the tail goes to 0.
  offsets.clear();
  make(16, 5);
  // The inbox reads from its own tail_offset; the tail in the control block is the copy published
  // for the writer. Both are set to keep the two sides in agreement.
  inbox->tail_offset.value.set(10);
  control->tail = 10;
  control->head = 0;
  inbox->readPackets(recorder());
  EXPECT_EQ(offsets, std::vector<std::uint32_t>{10});
  EXPECT_EQ(control->tail, 0);
  EXPECT_EQ(inbox->tail_offset.value.get(), 0u);
  EXPECT_EQ(inbox->packets_received.value.get(), 1);
}

TEST_F(Inbox, EmptyRingAndNoPacketSize) {
  make(16, 5);
  inbox->packets_received.value.set(3);
  control->tail = 99;  // rewritten with the tail the inbox holds
  inbox->readPackets(recorder());
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(control->tail, 0);
  // packets_received is the count of the latest poll, not a running total, so an empty poll sets
  // it to 0. The polled event still fires.
  EXPECT_EQ(inbox->packets_received.value.get(), 0);
  EXPECT_EQ(polls, 1);
  EXPECT_NE(inbox->poll_frequency.value.timestamp(), 0u);

  make(16, 0);
  polls = 0;
  inbox->readPackets(recorder());
  // With a packet size of 0 there is no grid to step along, so the poll ends before the event and
  // the frequency are updated.
  EXPECT_EQ(polls, 0);
  EXPECT_EQ(inbox->poll_frequency.value.get(), 0.0);
}

TEST_F(Inbox, ReadyClearedDuringAPollStopsAfterThatPacket) {
  make(16, 5);
  // Two packets are waiting. Ready is checked again after each one, so the second stays in the
  // ring and the tail moves by 5 only.
  control->head = 10;
  inbox->readPackets([this](PackedIO const volatile*) {
    ++polls;
    inbox->clearReady();
  });
  EXPECT_EQ(control->tail, 5);
  EXPECT_EQ(inbox->packets_received.value.get(), 1);
}

TEST_F(Inbox, AThrowingCallbackLeavesTheTailForTheNextPoll) {
  make(16, 5);
  control->head = 10;
  int calls = 0;
  EXPECT_THROW(inbox->readPackets([&calls](PackedIO const volatile*) {
    if (++calls == 2) throw std::runtime_error("product failed");
  }),
               std::runtime_error);
  // The tail is published after the whole batch, so the exception leaves it at 0 and both packets
  // come again, including the first, which had been handled. A callback that throws must cope with
  // such repeats.
  EXPECT_EQ(control->tail, 0);
  inbox->readPackets(recorder());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 5}));
  EXPECT_EQ(control->tail, 10);
}

TEST_F(Inbox, DiscardTakesTheHeadAndPublishesItAtTheNextPoll) {
  make(100, 10);
  control->tail = 10;
  inbox->tail_offset.value.set(10);
  control->head = 40;
  // Three packets, from 10 to 40, are to be dropped. The next readPackets() is used up by the
  // discard: it moves the inbox's own tail to 40 but neither publishes it nor fires the event. The
  // poll after that publishes it.
  inbox->discardPending();
  inbox->readPackets(recorder());
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(inbox->tail_offset.value.get(), 40u);
  EXPECT_EQ(control->tail, 10);
  EXPECT_EQ(polls, 0);
  inbox->readPackets(recorder());
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(control->tail, 40);
}

TEST_F(Inbox, ARingOffTheGridHandsNothingOverAndLogsOnce) {
  make(16, 5);
  struct Case {
    std::uint16_t head;
    std::uint16_t tail;
  } cases[] = {{7, 0}, {15, 0}, {0, 12}, {0xFFFF, 0}};
  for (const auto& c : cases) {
    control->head = c.head;
    inbox->tail_offset.value.set(c.tail);
    test::CapturedOutput out;
    // Polled twice in the same bad state, to show that the message comes once and not at every
    // poll.
    inbox->readPackets(recorder());
    inbox->readPackets(recorder());
    auto messages = out.messages();
    EXPECT_TRUE(offsets.empty());
    ASSERT_EQ(messages.size(), 1u) << c.head << " " << c.tail;
    EXPECT_EQ(messages[0].rfind("Error: /packet_inbox packet ring unusable: head " + std::to_string(c.head), 0), 0u)
        << messages[0];
    // A good ring in between lets the next bad one log again.
    control->head = 0;
    inbox->tail_offset.value.set(0);
    inbox->readPackets(recorder());
  }
  // A packet larger than the buffer.
  make(4, 5);
  polls = 0;
  test::CapturedOutput out;
  control->head = 0;
  inbox->readPackets(recorder());
  EXPECT_EQ(out.messages().size(), 1u);
  EXPECT_EQ(polls, 0);
}

TEST_F(Inbox, ReadyNeedsAnAllocatedBuffer) {
  make(16, 5, false);
  inbox->setReady();  // no control block yet
  EXPECT_EQ(control->ready, 0);

  board->memory().setStrict(true);
  // With the buffer's mapping refused, the inbox does have a control block but no buffer, and
  // setReady() must not tell the firmware to start writing.
  board->memory().failMappingsOf(0x40300000, ENOMEM);
  test::CapturedOutput out;
  inbox->allocateSRAMMemory(control);
  inbox->setReady();
  EXPECT_EQ(control->ready, 0);
  EXPECT_FALSE(inbox->hasBuffer());
  EXPECT_EQ(out.messages().size(), 1u);
}

TEST_F(Inbox, OnChipRamAllocationWritesTheControlBlock) {
  inbox = std::make_unique<PRUPacketInbox>(
      VTree(&root).set("name", "packet_inbox").set("address_offset/value", "16").set("buffer_size/value", "64"));
  inbox->init();
  control->head = 33;
  inbox->allocateSRAMMemory(control);
  // The address offset is in words: 16 * 4 = 0x40 bytes above 0x40300000.
  EXPECT_EQ(control->address, 0x40300040u);
  EXPECT_EQ(control->size, 64u);
  // This allocation empties the ring, so the 33 left in head is gone; the one in main memory
  // leaves head as it was.
  EXPECT_EQ(control->head, 0);
  EXPECT_EQ(inbox->physicalAddress(), 0x40300040u);
  inbox->setReady();
  EXPECT_EQ(control->ready, 1);
  inbox->clearReady();
  EXPECT_EQ(control->ready, 0);

  // 0x10000 words is a 16-bit count of 0.
  PRUPacketInbox big(VTree(&root).set("name", "big").set("buffer_size/value", "65536"));
  big.init();
  // A block 100 bytes further on, so the second inbox does not write over the first one's.
  auto* other = reinterpret_cast<PRUPacketBufferControl*>(board->memory().host(kControlBlock + 100, 24));
  test::CapturedOutput out;
  big.allocateSRAMMemory(other);
  EXPECT_EQ(other->size, 0u);
  EXPECT_FALSE(big.hasBuffer());  // a mapping of 0 bytes fails
}

TEST_F(Inbox, MainMemoryAllocation) {
  make(1024, 8, false);
  board->memory().setPoolCapacity(1024);  // below the 4096 bytes asked
  {
    test::CapturedOutput out;
    inbox->allocateDDRMemory(control);
    auto messages = out.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error: " + std::string(std::strerror(ENOMEM)) + " (" + std::to_string(ENOMEM) +
                               ") mmap failed");
  }
  // A failed allocation leaves address and size at 0, and a later poll does nothing even though
  // head says packets are waiting.
  EXPECT_EQ(control->address, 0u);
  EXPECT_EQ(control->size, 0u);
  control->head = 8;
  inbox->readPackets(recorder());
  EXPECT_EQ(polls, 0);

  board->memory().setPoolCapacity(1 << 20);
  control->head = 8;
  inbox->allocateDDRMemory(control);
  EXPECT_EQ(control->address, sim::PhysicalMemory::kPoolBase);
  EXPECT_EQ(control->size, 1024u);
  EXPECT_EQ(control->head, 8);  // not touched
  // The allocation kept the 8, so head is put back to 0 by hand before the writer starts;
  // otherwise the inbox would take the first 8 words for a packet.
  control->head = 0;
  inbox->setReady();
  auto w = writer(8);
  std::uint32_t packet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(w.write(packet), sim::InboxWriter::Result::written);
  std::uint32_t seen = 0;
  inbox->readPackets([&seen](PackedIO const volatile* p) { seen = p[7]; });
  EXPECT_EQ(seen, 8u);
}

TEST_F(Inbox, UpdateAndStatusFollowTheRootsInstallEvents) {
  make(16, 5);
  ASSERT_EQ(root.routines.size(), 1u);  // the status routine
  control->head = 10;
  control->overrun = 3;
  // Runs the status routine by hand. It copies ready, head and overrun from the control block into
  // the published values.
  root.routines[0]();
  EXPECT_TRUE(inbox->control_ready.value.get());
  EXPECT_EQ(inbox->head_offset.value.get(), 10u);
  EXPECT_EQ(inbox->overrun.value.get(), 3);

  // Event 51 takes ready away, and event 52 gives it back and also drops what is waiting: the next
  // poll moves the tail to head 10 without calling back.
  root.emit(static_cast<Events>(51));
  EXPECT_EQ(control->ready, 0);
  root.emit(static_cast<Events>(52));
  EXPECT_EQ(control->ready, 1);
  inbox->readPackets(recorder());  // the packets written before are dropped
  EXPECT_TRUE(offsets.empty());
  EXPECT_EQ(inbox->tail_offset.value.get(), 10u);

  inbox->reset();
  EXPECT_EQ(control->head, 0);
  EXPECT_EQ(control->tail, 0);
  EXPECT_EQ(control->overrun, 0);
  EXPECT_EQ(inbox->tail_offset.value.get(), 0u);
  EXPECT_EQ(inbox->head_offset.value.get(), 0u);
}

TEST_F(Inbox, APollAllocatesNothing) {
  make(900, 9);
  auto w = writer(9);
  std::uint32_t packet[9] = {};
  std::uint64_t sum = 0;
  // Built once, outside the counted part, so that creating the callable cannot show up as an
  // allocation of the poll.
  PRUPacketInbox::Callback callback = [&sum](PackedIO const volatile* p) { sum += p[0]; };
  inbox->readPackets(callback);  // the first poll of each IO may set it up
  // The ring has 900 / 9 = 100 slots, so 50 packets fit in each round and the third round runs
  // past the wrap.
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t i = 0; i < 50; ++i) {
      packet[0] = i;
      w.write(packet);
    }
    auto before = counting::now();
    inbox->readPackets(callback);
    EXPECT_EQ(counting::now().allocations, before.allocations);
  }
  // Each round adds 0 to 49, which is 1225, so three rounds give 3675. A lost or repeated packet
  // with a number above 0 would change the sum.
  EXPECT_EQ(sum, 3u * (49 * 50 / 2));
}

TEST_F(Inbox, BufferedLoopRegistersACriticalRoutine) {
  make(16, 5);
  std::size_t before = root.routines.size();
  int packets = 0;
  inbox->startBufferedDataLoop([&packets](PackedIO const volatile*) { ++packets; }, 1);
  ASSERT_EQ(root.routines.size(), before + 1);
  control->head = 10;
  // The test root stores routines without running them, so the test calls the new one itself. Head
  // 10 means two packets of 5 words.
  root.routines.back()();
  EXPECT_EQ(packets, 2);
}

}  // namespace
