/*
 * Checks register mappings, contiguous buffers, I/O privileges and pad writes against a simulated
 * board whose memory takes the place of physical addresses. The board also records the mappings
 * and kernel calls made, so the tests can verify how often something was asked for as well as its
 * effect. Failures are queued on the board before the call, and the tests then look at the result,
 * the logged text and the values that must have stayed as they were.
 */
#include "std/mio.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "std/pin.h"
#include "std/platform/neutrino.h"
#include "support/CapturedOutput.h"
#include "support/SimulatedBoard.h"

namespace {

TEST(Mio, MappingsReachTheBoardsRegisters) {
  test::SimulatedBoard board;
  mio::Address first = 0, second = 0;
  ASSERT_TRUE(mio::map(8192, 0x44E10000, first));
  // Both mappings show the same physical range: the test reads through the second what the board
  // wrote, and the board reads what the test writes through the first.
  ASSERT_TRUE(mio::map(8192, 0x44E10000, second));
  ASSERT_NE(first, 0u);
  board->memory().write32(0x44E10448, 0x1234);  // the hardware sets a register
  // The index counts 32-bit words, so the byte offset 0x448 is divided by 4. volatile keeps the
  // compiler from dropping or caching the access.
  EXPECT_EQ(reinterpret_cast<volatile std::uint32_t*>(second)[0x448 / 4], 0x1234u);
  reinterpret_cast<volatile std::uint32_t*>(first)[0x800 / 4] = 0x37;
  EXPECT_EQ(board->memory().read32(0x44E10800), 0x37u);

  int calls = 0;
  EXPECT_TRUE(mio::with_mapping(4, 0x4A10100C, [&](mio::Address& address) {
    ++calls;
    EXPECT_NE(address, 0u);
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(mio::unmap(4, first));
}

TEST(Mio, AFailedMappingIsLoggedAndChangesNothing) {
  test::SimulatedBoard board;
  board->memory().failMappingsOf(0x4A10100C, ENOMEM);
  test::CapturedOutput out;
  // A recognisable value, so that a write to the output on failure would show.
  mio::Address address = 0x5555;
  EXPECT_FALSE(mio::map(4, 0x4A10100C, address));
  EXPECT_EQ(address, 0x5555u);
  int calls = 0;
  // This range runs from 0x4A101000 up to 0x4A102000 and so contains the failing address
  // 0x4A10100C. The callback must not run without a mapping.
  EXPECT_FALSE(mio::with_mapping(0x1000, 0x4A101000, [&](mio::Address&) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(mio::unmap(4, 0x10));  // not an address of a mapping
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Error: Cannot allocate memory (12) mmap_device_io(4, 0x4a10100c) failed");
  EXPECT_EQ(messages[1], "Error: Cannot allocate memory (12) mmap_device_io(4096, 0x4a101000) failed");
  EXPECT_EQ(messages[2], "Error: Invalid argument (22) munmap_device_io(4, 0x10) failed");
  EXPECT_NE(out.text().find("mio.cpp:"), std::string::npos);
}

TEST(Mio, ContiguousBuffersMapBackThroughTheirPhysicalAddress) {
  test::SimulatedBoard board;
  std::uint64_t physical = 0;
  auto* ring = static_cast<std::uint8_t*>(mio::alloc_contiguous(65535, physical));
  ASSERT_NE(ring, nullptr);
  // The address lies between 2 GiB and 4 GiB, so it fits in 32 bits.
  EXPECT_GE(physical, 0x80000000u);
  EXPECT_LT(physical, 0x100000000u);
  // The last of the 65535 bytes is readable and starts out as zero.
  EXPECT_EQ(ring[65534], 0);
  std::memcpy(ring + 100, "fiber", 5);
  mio::Address seen = 0;
  // Mapping physical + 100 must show what was written at ring + 100, which proves that the
  // reported address belongs to the buffer's first byte and that the bytes follow on without a
  // gap.
  ASSERT_TRUE(mio::map(16, physical + 100, seen));
  EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(seen), "fiber", 5), 0);

  std::uint64_t other = 0;
  void* second = mio::alloc_contiguous(16, other);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(other, physical);
  // The caller owns the buffer and gives it back with munmap and the length it asked for; the pool
  // is empty again only after both are returned.
  EXPECT_EQ(nto::munmap(ring, 65535), 0);
  EXPECT_EQ(nto::munmap(second, 16), 0);
  EXPECT_EQ(board->memory().poolInUse(), 0u);
}

TEST(Mio, FailedAllocationsAreLoggedAndLeaveThePhysicalAddress) {
  test::SimulatedBoard board;
  board->memory().setPoolCapacity(1 << 20);
  test::CapturedOutput out;
  std::uint64_t physical = 42;
  // One byte more than the pool holds, so the allocation itself fails and no address is looked up.
  EXPECT_EQ(mio::alloc_contiguous((1 << 20) + 1, physical), nullptr);
  EXPECT_EQ(physical, 42u);
  // Here the allocation succeeds and the address lookup after it fails, so the buffer already
  // obtained has to be released on the way out.
  board->memory().offsetFaults().failNext(1, EINVAL);
  EXPECT_EQ(mio::alloc_contiguous(64, physical), nullptr);
  EXPECT_EQ(physical, 42u);
  EXPECT_EQ(board->memory().poolInUse(), 0u);  // the buffer without an address is not kept
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Error: Cannot allocate memory (12) mmap failed");
  EXPECT_EQ(messages[1], "Error: Invalid argument (22) mem_offset failed");
}

TEST(Mio, IoPrivilegesAskTwiceAndStopAtTheFirstFailure) {
  test::SimulatedBoard board;
  const int tid = static_cast<int>(gettid());
  EXPECT_TRUE(mio::io_privileges());
  EXPECT_TRUE(board->kernel().hasIoPrivileges(tid));
  auto calls = board->kernel().threadCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, 14);
  EXPECT_EQ(calls[1].command, 1);
  EXPECT_EQ(calls[1].tid, tid);

  struct Case {
    int failing;
    // With command 14 refused, command 1 is not asked for (1 call); with command 1 refused, both
    // have been asked (2 calls). The thread ends up without privileges in both cases.
    std::size_t calls;
  } cases[] = {{14, 1}, {1, 2}};
  for (const auto& c : cases) {
    // The outer board has already recorded two calls and granted the privileges, so the counts and
    // the check below need a new one.
    test::SimulatedBoard fresh;
    fresh->kernel().threadFaults(c.failing).failNext(1, EPERM);
    test::CapturedOutput out;
    EXPECT_FALSE(mio::io_privileges());
    EXPECT_EQ(fresh->kernel().threadCalls().size(), c.calls) << c.failing;
    EXPECT_FALSE(fresh->kernel().hasIoPrivileges(tid));
    EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Operation not permitted (1) ThreadCtl(_NTO_TCTL_IO) failed"});
  }
}

TEST(Pin, MuxWritesThePadRegisterThroughANewMappingEachTime) {
  test::SimulatedBoard board;
  // All bits start set, so a bit carried over from the old value would show in the result.
  board->memory().write32(0x44E10878, 0xFFFFFFFF);
  pin::mux(0x44E10878, 0x27);
  EXPECT_EQ(board->memory().read32(0x44E10878), 0x27u);  // the whole word, no read-modify-write
  pin::mux(0x44E10878, 0x07);
  EXPECT_EQ(board->memory().read32(0x44E10878), 0x07u);
  auto mappings = board->memory().mappings();
  ASSERT_EQ(mappings.size(), 2u);
  EXPECT_EQ(mappings[1].physical, 0x44E10878u);
  EXPECT_EQ(mappings[1].length, 4u);

  // Without a mapping there is nothing to write through: the pad keeps 0x07 from the previous call
  // and the failure is only logged.
  board->memory().mapFaults().failNext(1, ENOMEM);
  test::CapturedOutput out;
  pin::mux(0x44E10878, 0x2F);
  EXPECT_EQ(board->memory().read32(0x44E10878), 0x07u);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Cannot allocate memory (12) mmap_device_io(4, 0x44e10878) failed"});
}

TEST(Pin, GpioModeDependsOnTheBoard) {
  struct Case {
    const char* machine;
    std::uint32_t pad;
    std::uint32_t value;  // 0: nothing written
  } cases[] = {
      {"AM335X_BeagleBone", 0x44E1089C, 0x2F},
      {"TI-DRA74X-AM572X-EVM", 0x4A0034A0, 0x2E},
      {"some other board", 0x44E1089C, 0},
  };
  for (const auto& c : cases) {
    test::SimulatedBoard board(c.machine);
    // 0xAAAA differs from the values in the table, so reading it back proves that the pad was not
    // written.
    board->memory().write32(c.pad, 0xAAAA);
    test::CapturedOutput out;
    pin::mux_gpio(c.pad);
    EXPECT_EQ(board->memory().read32(c.pad), c.value ? c.value : 0xAAAA) << c.machine;
    // On an unknown board the call stops before mapping anything, and it does so without a log
    // line.
    EXPECT_EQ(board->memory().mappings().size(), c.value ? 1u : 0u) << c.machine;
    EXPECT_TRUE(out.messages().empty()) << c.machine;
  }
}

}  // namespace
