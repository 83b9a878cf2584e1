/*
 * Drives fiber loops through the memory block they share with the PRU, with the test playing the
 * PRU's part. put() and putFrame() append receive entries and move the receive head; receive()
 * works from the tail up to the head, joins entries into messages and hands them to listeners and,
 * for replies, to the slave of their address. In the other direction send() and transmit() write a
 * frame and move the transmit head, and a test frees the space by storing the tail. Traffic needs
 * attach() first, because without rings sends are refused.
 */
#include "products/FiberLoop.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/FiberRings.h"
#include "support/CapturedOutput.h"

namespace {

using test::FiberRings;
using test::RecordingSlave;
using Entries = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

TEST_F(FiberRings, ChildrenAndAttributes) {
  const char* names[] = {"pru_index",         "rx_noise_count",   "rx_break_count",   "rx_frame_error_count",
                         "rx_overrun_count",  "rx_timeout_count", "tx_head_count",    "tx_tail_count",
                         "tx_fifo_count",     "loopback_test"};
  root.init();
  EXPECT_EQ(loop.detail.get(), "Fiber optic loop");
  EXPECT_EQ(loop.icon.get(), "repeat");
  // The component's own "state" comes first.
  const auto& children = loop.childNodes();
  // The count must match exactly, so a new child of the loop also needs an entry in names, at its
  // place in the order. Being an ASSERT, it also keeps the indexing below within bounds.
  ASSERT_EQ(children.size(), std::size(names) + 1);
  EXPECT_STREQ(children[0]->getName(), "state");
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_STREQ(children[i + 1]->getName(), names[i]);
  EXPECT_TRUE(loop.pru_index.hidden.get());
  EXPECT_TRUE(loop.rx_noise_count.readonly.get());
  EXPECT_EQ(loop.tx_fifo_count.value.get(), 0u);
  EXPECT_EQ(loop.loopback_test.getLabel(), "Fiber Loopback");
  EXPECT_EQ(loop.loopback_test.detail.get(), "Sends and receives data on this fiber loop, assuming a loopback.");
}

TEST_F(FiberRings, AttachmentWritesTheBlock) {
  // The 0xAA fill tells a written zero from a byte that was never touched. The block is one word
  // for the ring size and 32 bytes per loop, 68 bytes for two loops.
  std::fill(block, block + 4 + 32 * kLoops, 0xAA);
  attach();
  EXPECT_EQ(loop.pru_index.value.get(), 0);
  EXPECT_EQ(second_loop.pru_index.value.get(), 1);
  EXPECT_EQ(word(0), 65535u);
  // Loop i of 2: transmit entry at 4 + 16 i, receive entry at 4 + 32 + 16 i.
  std::set<std::uint32_t> physical;
  // Each 16-byte entry starts with two buffer addresses, followed by two 16-bit indices at +8 and
  // +12, each with a reserved half after it. The receive entry of loop 1 is at 4 + 32 + 16 = 52,
  // so its buffers are at 52 and 56 and its indices at 60 and 64.
  for (std::uint32_t address : {4u, 8u, 20u, 24u, 36u, 40u, 52u, 56u}) {
    EXPECT_GE(word(address), 0x80000000u) << address;
    EXPECT_NE(board->memory().host(word(address), 65535), nullptr);
    physical.insert(word(address));
  }
  // Eight distinct addresses: no two rings share a buffer.
  EXPECT_EQ(physical.size(), 8u);
  for (std::uint32_t at : {12u, 16u, 28u, 32u, 44u, 48u, 60u, 64u}) EXPECT_EQ(index(at).load(), 0) << at;
  // The reserved halves are left alone.
  for (std::uint32_t at : {14u, 18u, 30u, 34u, 46u, 50u, 62u, 66u}) EXPECT_EQ(index(at).load(), 0xAAAA) << at;
  EXPECT_TRUE(loop.attached());
  EXPECT_TRUE(second_loop.attached());
}

// The second loop's transmit control buffer is the sixth of the block: with
// room for five, neither loop gets a ring and the PRU is told of none.
TEST_F(FiberRings, AFailedBufferLeavesTheWholeBlockUnset) {
  std::fill(block, block + 4 + 32 * kLoops, 0xAA);
  std::fill(block, block + 4, 0);
  const std::size_t before = board->memory().poolInUse();
  // Each buffer of 65535 bytes takes 65536 from the pool. Room for five covers the four buffers of
  // loop 0 and the first one of loop 1, so the failure comes when part of the work is already
  // done.
  board->memory().setPoolCapacity(before + 5 * 65536);
  test::CapturedOutput output;
  FiberLoop* const loops[kLoops] = {&loop, &second_loop};
  EXPECT_FALSE(FiberLoop::attachRings(block, loops));
  const std::vector<std::string> lines = output.messages();
  ASSERT_EQ(lines.size(), 2u);
  // The allocator reports the system error first, then the loop code names the loop and the buffer
  // that could not be had.
  EXPECT_EQ(lines[0], "Error: Cannot allocate memory (12) mmap failed");
  EXPECT_EQ(lines[1], "Error: " + root.getPath() +
                          " fiber loop 1 \"loop_2\" transmit control buffer not allocated, the fiber loops run without rings");
  EXPECT_EQ(word(0), 0u);
  // Not even the entries of loop 0, whose four buffers were obtained, have been written: addresses
  // reach the block only once all buffers exist.
  for (std::uint32_t at = 4; at < 4 + 32 * kLoops; at += 4) EXPECT_EQ(word(at), 0xAAAAAAAAu) << at;
  // The five buffers taken are given back.
  EXPECT_EQ(board->memory().poolInUse(), before);
  EXPECT_FALSE(loop.attached());
  EXPECT_FALSE(second_loop.attached());
  const std::uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_FALSE(loop.send(3, false, false, abc, 3));
  EXPECT_EQ(loop.rxPending(), 0);

  // With room again the same block is laid out whole.
  board->memory().setPoolCapacity(before + 8 * 65536);
  // The failed attempt leaves nothing behind that would block a second one, so attachRings() can
  // be called again on the same block.
  EXPECT_TRUE(FiberLoop::attachRings(block, loops));
  EXPECT_EQ(word(0), 65535u);
  EXPECT_TRUE(loop.send(3, false, false, abc, 3));
}

TEST_F(FiberRings, SendFramesTheMessage) {
  attach();
  const std::uint8_t abc[] = {0x61, 0x62, 0x63};
  ASSERT_TRUE(loop.send(3, false, false, abc, 3));
  // Entries pair a byte with its control value, 43 for the two frame bytes and 59 for what lies
  // between. The opening byte is 0x40 | address 3, the closing byte the address alone. The payload
  // sums to 0x126, so the checksum is 0x10000 - 0x126 = 0xFEDA, sent low byte first.
  EXPECT_EQ(sent(0), (Entries{{0x43, 43}, {0x61, 59}, {0x62, 59}, {0x63, 59}, {0xDA, 59}, {0xFE, 59}, {0x03, 43}}));
  EXPECT_EQ(txHead().load(), 7);
  EXPECT_EQ(loop.tx_head_count.value.get(), 7u);
  EXPECT_EQ(loop.tx_tail_count.value.get(), 0u);
  EXPECT_EQ(loop.tx_fifo_count.value.get(), 7u);

  // Reply and fast bits in both frame bytes; an empty payload is four entries.
  ASSERT_TRUE(loop.send(5, true, true, nullptr, 0));
  // The reply bit is 0x20 and the fast bit 0x80, so address 5 opens as 0x40 | 0x80 | 0x20 | 5 =
  // 0xE5 and closes as 0xA5. A null pointer is accepted with length 0, and the checksum of nothing
  // is 0.
  EXPECT_EQ(sent(7), (Entries{{0xE5, 43}, {0x00, 59}, {0x00, 59}, {0xA5, 43}}));

  LowLevelFiberMessage message;
  message.address = 2;
  message.data = {0xC2, 0x02, 0x00, 0x00};
  // transmit() is given the payload alone and adds the checksum itself: 0xC2 + 0x02 = 0xC4 gives
  // 0xFF3C. The frame starts at 11, after the 7 and 4 entries sent before.
  ASSERT_TRUE(loop.transmit(message));
  EXPECT_EQ(sent(11), (Entries{{0x42, 43}, {0xC2, 59}, {0x02, 59}, {0, 59}, {0, 59}, {0x3C, 59}, {0xFF, 59}, {0x02, 43}}));
}

// attach() is left out on purpose here: every call has to return without touching a ring or the
// block.
TEST_F(FiberRings, UnattachedRingsDoNothing) {
  const std::uint8_t abc[] = {0x61, 0x62, 0x63};
  EXPECT_FALSE(loop.send(3, false, false, abc, 3));
  LowLevelFiberMessage message;
  message.data = {1, 2};
  EXPECT_FALSE(loop.transmit(message));
  loop.receive();
  loop.flushRx();
  EXPECT_EQ(loop.rxPending(), 0);
  EXPECT_EQ(loop.tx_head_count.value.get(), 0u);
  EXPECT_EQ(loop.tx_head_count.value.timestamp(), loop.tx_fifo_count.value.timestamp());
  EXPECT_EQ(word(0), 0u);  // nothing written to the block either
}

TEST_F(FiberRings, DecoderTable) {
  attach();
  listen();
  using Entry = std::pair<std::uint8_t, std::uint8_t>;  // flags, byte
  struct Delivered {
    std::uint8_t address;
    bool reply, fast;
    std::vector<std::uint8_t> data;
  };
  // Entries are given as flags and then byte, the reverse of the byte and control pairs used for
  // transmitted frames.
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<Delivered> delivered;
  };
  // Flag 4 marks a frame byte. With 0x40 set it opens a message and supplies address, reply and
  // fast; without 0x40 it closes the open one. 0x62 therefore opens a reply of address 2. A
  // message is delivered only if it has data and no error flag came in between, and its header is
  // always that of the opening byte.
  const std::vector<Case> cases = {
      {"empty payload", {{4, 0x47}, {0, 0}, {0, 0}, {4, 0x07}}, {{7, false, false, {0, 0}}}},
      {"header bits", {{4, 0xE5}, {0, 9}, {4, 0xA5}}, {{5, true, true, {9}}}},
      {"close with nothing open", {{4, 0x07}}, {}},
      {"close an open message without data", {{4, 0x47}, {4, 0x07}}, {}},
      {"data while nothing is open is lost", {{0, 1}, {0, 2}, {4, 0x43}, {0, 3}, {4, 0x03}}, {{3, false, false, {3}}}},
      {"bytes after an error are lost until the next opening",
       {{4, 0x43}, {0, 1}, {0x01, 2}, {0, 3}, {4, 0x03}, {4, 0x44}, {0, 4}, {4, 0x04}},
       {{4, false, false, {4}}}},
      {"a second opening forgets the first message",
       {{4, 0x41}, {0, 1}, {0, 2}, {4, 0x62}, {0, 3}, {4, 0x02}},
       {{2, true, false, {3}}}},
      {"closing address is not compared", {{4, 0x41}, {0, 5}, {4, 0x09}}, {{1, false, false, {5}}}},
      {"flag bits 0x40 and 0x80 carry nothing", {{0xC4, 0x41}, {0x80, 5}, {0x44, 0x01}}, {{1, false, false, {5}}}},
  };
  for (const Case& c : cases) {
    received.clear();
    for (const Entry& e : c.entries) put(e.first, e.second);
    loop.receive();
    // Stops the test on a wrong count, since the loop below uses the same index for both lists.
    ASSERT_EQ(received.size(), c.delivered.size()) << c.what;
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].address, c.delivered[i].address) << c.what;
      EXPECT_EQ(received[i].reply, c.delivered[i].reply) << c.what;
      EXPECT_EQ(received[i].fast, c.delivered[i].fast) << c.what;
      EXPECT_EQ(received[i].data, c.delivered[i].data) << c.what;
    }
    // Lost entries are consumed as well: the tail reaches the head even in the cases that deliver
    // nothing.
    EXPECT_EQ(rxTail().load(), rxHead().load()) << c.what;
    // Nothing is left open for the next case.
    put(4, 0x00);
    loop.receive();
  }
}

TEST_F(FiberRings, ValidityOfReceivedMessages) {
  attach();
  listen();
  // Three frames with correct opening and closing bytes: one with payload and checksum, one with
  // an empty payload, and one of three data bytes, too few for a checksum to be computed. All are
  // delivered, so the receiver has to ask isValid() itself.
  putFrame(3, true, false, {0x93, 0x00});
  putFrame(3, true, false, {});
  put(4, 0x43);
  for (std::uint8_t b : {1, 2, 3}) put(0, b);
  put(4, 0x03);
  loop.receive();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_TRUE(received[0].isValid());
  // putFrame() appended the checksum, and the decoder leaves it in the data: 0x10000 - 0x93 =
  // 0xFF6D, low byte first.
  EXPECT_EQ(received[0].data, (std::vector<std::uint8_t>{0x93, 0x00, 0x6D, 0xFF}));
  EXPECT_FALSE(received[1].isValid());
  EXPECT_FALSE(received[2].isValid());
}

TEST_F(FiberRings, LineErrorsAreCountedAndEndTheMessage) {
  attach();
  listen();
  put(4, 0x43);
  put(0, 1);
  put(0x28, 2);  // noise and framing error
  put(0, 3);
  put(4, 0x03);
  put(0x10 | 0x02 | 0x01 | 0x04, 0x41);  // break, overrun, time-out, on a frame byte
  // 0x3B is 0x20 | 0x10 | 0x08 | 0x02 | 0x01, all five error flags in one entry. Each flag has its
  // own counter, so every counter ends at 2: once from this entry and once from an earlier one.
  // Counting goes on although no message is open any more.
  put(0x3B, 0);
  loop.receive();
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(loop.rx_noise_count.value.get(), 2u);
  EXPECT_EQ(loop.rx_frame_error_count.value.get(), 2u);
  EXPECT_EQ(loop.rx_break_count.value.get(), 2u);
  EXPECT_EQ(loop.rx_overrun_count.value.get(), 2u);
  EXPECT_EQ(loop.rx_timeout_count.value.get(), 2u);
}

TEST_F(FiberRings, ReceiveWrapsAtTheRingSize) {
  attach();
  listen();
  // 65534 is the last index. The ring has 65535 entries, one fewer than a 16-bit number can count,
  // so the step back to 0 has to be made explicitly and does not come from integer overflow.
  rxHead().store(65534);
  rxTail().store(65534);
  put(4, 0x46);  // entry 65534
  put(0, 0x55);  // entry 0
  EXPECT_EQ(rxHead().load(), 1);
  // Counted across the end of the ring: 1 - 65534 + 65535 = 2.
  EXPECT_EQ(loop.rxPending(), 2);
  loop.receive();
  EXPECT_EQ(rxTail().load(), 1);
  EXPECT_EQ(loop.rxPending(), 0);
  // The message opened before the first receive() is still open, so these entries complete it. A
  // frame may be spread over several calls.
  put(0, 0x56);
  put(4, 0x06);
  loop.receive();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].address, 6);
  EXPECT_EQ(received[0].data, (std::vector<std::uint8_t>{0x55, 0x56}));

  // Flushing drops what is unread.
  putFrame(1, true, false, {1, 2});
  // Opening byte, two payload bytes, two checksum bytes and closing byte.
  EXPECT_EQ(loop.rxPending(), 6);
  loop.flushRx();
  EXPECT_EQ(loop.rxPending(), 0);
  loop.receive();
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(FiberRings, TransmitWrapsAtTheRingSize) {
  attach();
  std::vector<std::uint8_t> payload(1000, 0x11);
  // The PRU keeps up: 65 frames of 1004 entries bring the head to 65260.
  for (int i = 0; i < 65; ++i) {
    ASSERT_TRUE(loop.send(1, false, false, payload.data(), payload.size()));
    // Storing the head as tail empties the ring. Without it the frame after the loop would bring
    // the total to 66 * 1004 = 66264 entries, more than the ring can hold.
    txTail().store(txHead().load());
  }
  ASSERT_EQ(txHead().load(), 65260);
  const std::uint16_t tail = txTail().load();
  ASSERT_TRUE(loop.send(1, false, false, payload.data(), payload.size()));
  // 275 entries up to the end of the ring, the rest from index 0.
  EXPECT_EQ(txHead().load(), (65260 + 1004) % 65535);
  const Entries frame = sent(tail);
  ASSERT_EQ(frame.size(), 1004u);
  EXPECT_EQ(frame.front(), (std::pair<std::uint8_t, std::uint8_t>{0x41, 43}));
  EXPECT_EQ(frame.back(), (std::pair<std::uint8_t, std::uint8_t>{0x01, 43}));
  EXPECT_EQ(buffer(4)[728], 0x01);  // the closing byte, at the index before the head
  EXPECT_EQ(loop.tx_head_count.value.get(), 729u);
  EXPECT_EQ(loop.tx_tail_count.value.get(), 65260u);
  // The fill level is taken around the end of the ring: 729 - 65260 + 65535 = 1004.
  EXPECT_EQ(loop.tx_fifo_count.value.get(), 1004u);
}

TEST_F(FiberRings, FullTransmitRingDropsFramesAndSaysSo) {
  attach();
  test::CapturedOutput output;
  std::vector<std::uint8_t> payload(30000, 0x22);
  ASSERT_TRUE(loop.send(1, false, false, payload.data(), payload.size()));
  ASSERT_TRUE(loop.send(1, false, false, payload.data(), payload.size()));
  // 60008 entries wait for the PRU: 5526 are free, one fewer than a frame of 5523 bytes needs.
  std::vector<std::uint8_t> big(5523, 0x33);
  const std::uint16_t head = txHead().load();
  // A frame goes in whole or not at all, so the head must stay where it is. Two refusals in a row
  // give one message; the count follows with the next frame that is accepted.
  EXPECT_FALSE(loop.send(1, false, false, big.data(), big.size()));
  EXPECT_FALSE(loop.send(1, false, false, big.data(), big.size()));
  EXPECT_EQ(txHead().load(), head);
  EXPECT_EQ(loop.tx_head_count.value.get(), head);
  big.pop_back();
  ASSERT_TRUE(loop.send(1, false, false, big.data(), big.size()));
  // With the tail at 0, one more entry would bring the head to 0 as well, and equal indices mean
  // an empty ring.
  EXPECT_EQ(txHead().load(), 65534);  // full: one entry always stays free
  EXPECT_FALSE(loop.send(1, false, false, nullptr, 0));
  // The PRU has taken everything: head and tail are equal, and the next send is accepted and
  // reports the single frame dropped.
  txTail().store(65534);
  EXPECT_TRUE(loop.send(1, false, false, nullptr, 0));
  const auto messages = output.messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0], "Error: /loop_1 transmit ring full, frames are dropped");
  EXPECT_EQ(messages[1], "Error: /loop_1 transmit ring takes frames again, 2 frames dropped");
  EXPECT_EQ(messages[2], "Error: /loop_1 transmit ring full, frames are dropped");
  EXPECT_EQ(messages[3], "Error: /loop_1 transmit ring takes frames again, 1 frames dropped");
}

TEST_F(FiberRings, UnclosedMessageCannotGrowWithoutEnd) {
  attach();
  listen();
  put(4, 0x41);
  // One more data byte than the ring holds, in two passes of the PRU.
  for (int pass = 0; pass < 2; ++pass) {
    // 40000 and then 25536 bytes, 65536 in all. They need two passes because at most 65534 entries
    // can wait unread, while the open message keeps growing across the calls.
    for (int i = 0; i < 40000 - pass * 14464; ++i) put(0, 0x10);
    loop.receive();
  }
  put(0, 0x20);
  put(4, 0x01);
  loop.receive();
  // The overgrown message is given up, not cut short: its closing byte delivers nothing, and the
  // next opening byte starts afresh.
  EXPECT_TRUE(received.empty());
  putFrame(1, true, false, {1, 2});
  loop.receive();
  EXPECT_EQ(received.size(), 1u);
}

TEST_F(FiberRings, RepliesReachTheSlaveOfTheirAddress) {
  // Three slaves compete for slot 4, because 260 is 0x104 and its low eight bits are 4. The last
  // one declared gets the slot. Address 20 has no slot, and a slave without an address lands in
  // slot 0.
  RecordingSlave first{test::named(&loop, "first").set("address/value", "4")};
  RecordingSlave second{test::named(&loop, "second").set("address/value", "4")};
  RecordingSlave third{test::named(&loop, "third").set("address/value", "260")};  // low eight bits: 4
  RecordingSlave far{test::named(&loop, "far").set("address/value", "20")};
  RecordingSlave zero{test::named(&loop, "zero")};
  attach();
  listen();
  // Has to come before the frames are put in, because starting the loop drops unread entries.
  root.init();
  EXPECT_EQ(loop.slave(4), &third);
  EXPECT_EQ(loop.slave(0), &zero);
  EXPECT_EQ(loop.slave(20), nullptr);

  test::CapturedOutput output;
  putFrame(4, true, false, {1, 2});
  putFrame(20, true, false, {3, 4});
  putFrame(0, false, false, {5, 6});  // a request: listeners only
  putFrame(4, false, true, {7, 8});
  loop.receive();
  // Listeners get all four messages. Only the two with the reply bit are looked up among the
  // slaves, and the one for 20 finds none and is reported.
  EXPECT_EQ(received.size(), 4u);
  ASSERT_EQ(third.replies.size(), 1u);
  EXPECT_EQ(third.replies[0].data, (std::vector<std::uint8_t>{1, 2, 0xFD, 0xFF}));
  EXPECT_TRUE(first.replies.empty());
  EXPECT_TRUE(second.replies.empty());
  EXPECT_TRUE(far.replies.empty());
  EXPECT_TRUE(zero.replies.empty());
  EXPECT_EQ(output.messages(), (std::vector<std::string>{"Error: No match to message 20"}));

  // A changed address moves the slave when the slots are refilled.
  third.address.value.set(9);
  // Setting the address alone does not move a slave; this call refills the slots. Slot 4 then
  // falls to second, the last slave still holding that address.
  loop.updateSlaveContainer();
  EXPECT_EQ(loop.slave(4), &second);
  EXPECT_EQ(loop.slave(9), &third);

  // Evaluation in slot order, each filled slot once.
  for (RecordingSlave* s : {&first, &second, &third, &far, &zero}) s->clock = zero.clock;
  loop.evaluateSlaves();
  EXPECT_EQ(zero.evaluations, (std::vector<int>{1}));
  EXPECT_EQ(second.evaluations, (std::vector<int>{2}));
  EXPECT_EQ(third.evaluations, (std::vector<int>{3}));
  EXPECT_TRUE(first.evaluations.empty());
  EXPECT_TRUE(far.evaluations.empty());
}

TEST_F(FiberRings, StartDropsUnreadEntries) {
  attach();
  listen();
  putFrame(1, false, false, {1, 2});
  root.init();
  loop.receive();
  EXPECT_TRUE(received.empty());
}

TEST_F(FiberRings, ListenersByIdentifier) {
  attach();
  std::vector<std::string> calls;
  // Declared ahead of the first listener, which captures it by reference: the identifier is known
  // only after the second listener has been added, but before any message arrives.
  std::uint64_t second = 0;
  const std::uint64_t first = loop.addEventTask([&](LowLevelFiberMessage) {
    calls.push_back("first");
    // Removing a listener from within a delivery does not wait for it to end,
    // and the removed listener is not called any more.
    EXPECT_TRUE(loop.removeEventTask(second));
  });
  second = loop.addEventTask([&](LowLevelFiberMessage) { calls.push_back("second"); });
  loop.addEventTask([&](LowLevelFiberMessage message) { calls.push_back("third " + std::to_string(message.address)); });
  EXPECT_EQ(second, first + 1);
  putFrame(1, false, false, {1, 2});
  loop.receive();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third 1"}));
  EXPECT_TRUE(loop.removeEventTask(first));
  // An identifier is good for one removal; a second attempt finds nothing and returns false.
  EXPECT_FALSE(loop.removeEventTask(first));
  calls.clear();
  putFrame(2, false, false, {1, 2});
  loop.receive();
  EXPECT_EQ(calls, (std::vector<std::string>{"third 2"}));
}

TEST_F(FiberRings, Renderings) {
  RecordingSlave a{test::named(&loop, "a").set("label", "Slave A")};
  RecordingSlave b{test::named(&loop, "b").set("address/value", "1").set("label", "Slave B")};
  root.init();
  HTML preview("div");
  // The returned element is the fieldset added to the parent, not the parent itself.
  HTML& fieldset = loop.renderPreviewHTML(preview);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_EQ(fieldset.child(0).tag(), "legend");
  EXPECT_EQ(fieldset.child(0).text(), loop.getLabel());
  const HTML& column = fieldset.child(1);
  EXPECT_NE(column.attribute("class")->find("gaps"), std::string::npos);
  // One preview for each of the two slaves.
  EXPECT_EQ(column.childCount(), 2u);

  HTML content("div");
  loop.renderContentHTML(content);
  ASSERT_EQ(content.childCount(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(content.child(i).tag(), "details");
    ASSERT_NE(content.child(i).attribute("open"), nullptr);
    EXPECT_EQ(*content.child(i).attribute("open"), "true");
  }
  HTML footer("div");
  loop.renderFooterHTML(footer);
  EXPECT_EQ(footer.childCount(), 0u);
}

}  // namespace
