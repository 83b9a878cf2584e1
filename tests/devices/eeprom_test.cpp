/*
 * Runs the EEPROM driver against a simulated chip on a simulated I2C bus. Requests are only noted
 * when made; step() carries out the transfers, and counters connected to the driver's events show
 * what was announced. Text is kept in three copies, each with a checksum, a size and a zero-padded
 * payload, which the tests inspect and damage directly in the chip. The self-test and the
 * redundant record functions are driven the same way, with healthy, worn and unanswering chips.
 */
#include "devices/EEPROM.h"

#include <gtest/gtest.h>

#include "devices/SimulatedI2C.h"
#include "sim/EEPROMChip.h"
#include "support/CapturedOutput.h"

namespace {

using Kind = sim::I2CTransfer::Kind;

// Assembles a little-endian word, independent of the host's byte order: 01 00 E8 03 gives
// 0x03E80001. The caller must leave four bytes from the given position.
std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

struct Eeprom : test::SimulatedI2C {
  std::shared_ptr<sim::EEPROMChip> chip = std::make_shared<sim::EEPROMChip>();
  EEPROM eeprom{test::named(&bus, "eeprom")};
  int reads = 0, writes = 0;

  void SetUp() override {
    SimulatedI2C::SetUp();
    // The chip is attached and the counters are connected before open(), so the driver finds its
    // device and no event goes uncounted.
    simulated().attach(0x53, chip);
    eeprom.get(EEPROM::EVENT_RECORD_READ).connect([this] { ++reads; });
    eeprom.get(EEPROM::EVENT_RECORD_WRITTEN).connect([this] { ++writes; });
    open();
  }
  std::string stored() {
    std::string text;
    // The text is copied out while the lock is held, so no reference to the shared string outlives
    // it.
    eeprom.withLock([&](std::string& s) { text = s; });
    return text;
  }
  void writeRecord(const std::string& text) {
    eeprom.requestWrite(text);
    step();
  }
  std::string readRecord() {
    // The marker tells a read that delivered nothing apart from one that delivered the earlier
    // text again.
    eeprom.withLock([](std::string& s) { s = "<not read>"; });
    eeprom.requestRead();
    step();
    return stored();
  }
};

TEST_F(Eeprom, TextRecordsInThreeCopies) {
  struct Case {
    const char* what;
    std::string text;
    std::string back;
  };
  const std::string thousand(1000, 'x');
  const Case cases[] = {
      {"empty", "", ""},
      {"exactly the capacity", thousand, thousand},
      {"longer than the capacity", thousand + "tail", thousand},
      {"a zero byte inside", std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeRecord(c.text);
    for (std::size_t copy : {0x0000, 0x0400, 0x0800}) {
      auto bytes = chip->bytes(copy, 1008);
      std::vector<std::uint8_t> payload(bytes.begin() + 8, bytes.end());
      // The checksum covers all 1000 payload bytes, padding included, but not the size word.
      EXPECT_EQ(word_at(bytes, 0), EEPROM::adler32(payload.data(), payload.size()));
      // The size word holds the full length of the request, 1004 for the text that is too long,
      // although only 1000 bytes are stored. Reading back is therefore limited to the capacity.
      EXPECT_EQ(word_at(bytes, 4), c.text.size());
      std::string expected = c.text.substr(0, 1000);
      expected.resize(1000, '\0');
      EXPECT_EQ(std::string(payload.begin(), payload.end()), expected);
    }
    EXPECT_EQ(readRecord(), c.back);
  }
  writeRecord("");
  EXPECT_EQ(word_at(chip->bytes(0, 4), 0), (1000u << 16) | 1u);  // a = 1, b = 1000
  // A copy takes 4 + 4 + 1000 = 1008 bytes, so the one at 0x0800 ends just before 0x0BF0.
  EXPECT_EQ(chip->bytes(0x0BF0, 1)[0], 0xFF);                      // nothing behind the last copy
}

TEST_F(Eeprom, DamagedCopies) {
  writeRecord("first");
  auto first = chip->bytes(0, 1008);
  writeRecord("second");
  eeprom.repair_count.value.set(3);
  reads = 0;

  // These bytes lie in the zero padding behind "second" in the middle copy, so inverting them
  // yields 0xFF. The text looks intact there, but the checksum no longer matches.
  chip->corrupt(0x0410, 16);
  EXPECT_EQ(readRecord(), "second");
  EXPECT_EQ(eeprom.repair_count.value.get(), 3u);
  EXPECT_NE(chip->bytes(0x0410, 16), std::vector<std::uint8_t>(16, 0));  // not repaired
  EXPECT_EQ(chip->bytes(0x0410, 1)[0], 0xFF);  // still inverted from zero

  // Valid copies that differ: the last one in address order wins.
  chip->setBytes(0x0800, first);
  EXPECT_EQ(readRecord(), "first");

  // The middle copy is still damaged from above, so now none of the three is valid. Such a read
  // raises no event and leaves the held text alone.
  chip->corrupt(0x0000, 4);
  chip->corrupt(0x0800, 4);
  reads = 0;
  eeprom.withLock([](std::string& s) { s = "kept"; });
  eeprom.requestRead();
  step();
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(stored(), "kept");
}

TEST_F(Eeprom, ReadThenWriteInOneStepInChunksOfThirtyTwo) {
  writeRecord("old");
  std::string seen_at_read;
  eeprom.get(EEPROM::EVENT_RECORD_READ).connect([&] { seen_at_read = stored(); });
  reads = writes = 0;
  // Only the latest text waits to be written, so the second request replaces the first. The read
  // is carried out before the write even though it was requested later, which is why its event
  // sees "old".
  eeprom.requestWrite("ignored");
  eeprom.requestWrite("new");
  eeprom.requestRead();
  eeprom.withLock([](std::string& s) { s.clear(); });
  simulated().clearTransfers();
  step();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(seen_at_read, "old");
  EXPECT_EQ(stored(), "new");

  auto log = transfersTo(0x53);
  // The read: 96 pairs of an address write and a data read of at most 32 bytes.
  std::size_t pairs = 0;
  for (std::size_t i = 0; i + 1 < log.size() && log[i + 1].kind == Kind::recv; i += 2) {
    EXPECT_EQ(log[i].kind, Kind::send);
    EXPECT_EQ(log[i].data.size(), 2u);
    EXPECT_LE(log[i + 1].data.size(), 32u);
    ++pairs;
  }
  // A copy of 1008 bytes needs 31 full chunks of 32 and one of 16, so 32 transfers, and three
  // copies make 96.
  EXPECT_EQ(pairs, 96u);
  // Then the write: 96 chunks of the address and at most 32 bytes.
  ASSERT_EQ(log.size(), 2 * 96u + 96u);
  for (std::size_t i = 192; i < log.size(); ++i) EXPECT_LE(log[i].data.size(), 34u);
}

TEST_F(Eeprom, FailedWriteStillAnnouncesAndKeepsTheStoredText) {
  writeRecord("before");
  writes = 0;
  chip->setNoAnswer(true);
  writeRecord("after");
  // The event marks the end of the attempt, not its success. Listeners have to look at the
  // connected state, and the held text changes only when the write succeeds.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(stored(), "before");
  EXPECT_FALSE(eeprom.connected.value.get());
  chip->setNoAnswer(false);
  EXPECT_EQ(readRecord(), "before");
}

TEST_F(Eeprom, SelfTestPassesAndRepairsWithoutCounting) {
  eeprom.repair_count.value.set(7);
  ASSERT_TRUE(run(eeprom.test));
  EXPECT_EQ(eeprom.test.state.value.get(), "pass") << eeprom.test.message.value.get();
  EXPECT_EQ(eeprom.repair_count.value.get(), 7u);
}

TEST_F(Eeprom, RepairThatCannotHoldIsLoggedAndCounted) {
  chip->wear(0x7C00, 4);  // the first copy's checksum cells keep their bytes
  test::CapturedOutput out;
  EEPROM::Record<std::int64_t> record;
  record.data[0] = 99;
  ASSERT_TRUE(eeprom.redundantWrite(0x7C00, record));
  bool healthy = true;
  EEPROM::Record<std::int64_t> back;
  EXPECT_TRUE(eeprom.redundantRead(0x7C00, back, healthy));
  EXPECT_FALSE(healthy);
  EXPECT_EQ(back.data[0], 99);
  // Zeroed so that the count of 1 belongs to the next call alone. That call still returns true,
  // since the data comes from an intact copy, but the rewritten checksum does not hold, which
  // gives the one logged error.
  eeprom.repair_count.value.set(0);
  EXPECT_TRUE(eeprom.redundantReadRepair(0x7C00, back));
  EXPECT_EQ(eeprom.repair_count.value.get(), 1u);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Unable to recover data"});

  // The self-test still passes: the repair happened and was counted.
  ASSERT_TRUE(run(eeprom.test));
  EXPECT_EQ(eeprom.test.state.value.get(), "pass") << eeprom.test.message.value.get();
}

TEST_F(Eeprom, SelfTestFailsWithoutAChip) {
  chip->setNoAnswer(true);
  ASSERT_TRUE(run(eeprom.test));
  EXPECT_EQ(eeprom.test.state.value.get(), "fail");
  // The test stops at its first failing step and reports both a message and the expression that
  // failed.
  EXPECT_EQ(eeprom.test.message.value.get(), "Write failed");
  EXPECT_EQ(eeprom.test.code_statement.value.get(), "redundantWrite(testAddress, foo)");
}

TEST(EepromChecksum, Adler32OfRfc1950) {
  EXPECT_EQ(EEPROM::adler32("Wikipedia", 9), 0x11E60398u);
  // Without input the sums keep their starting values, a = 1 and b = 0.
  EXPECT_EQ(EEPROM::adler32("", 0), 1u);
}

}  // namespace
