// The register forms, failures, log lines and pauses of the Modbus access
// layer, against the simulated Modbus server on 127.0.0.1.

#include "modbus/access.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/ModbusServer.h"
#include "support/CapturedOutput.h"
#include "support/WaitUntil.h"

namespace {

using Words = std::vector<std::uint16_t>;
using Pauses = std::vector<long>;

// The pauses live outside the fixture because the hook handed to set_sleep is a plain function
// with no object to store them in.
std::mutex pause_mutex;
Pauses recorded_pauses;

// Notes the length in milliseconds and returns at once, so even the 1000 ms after a failed write
// costs the tests no time.
void record_pause(std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(pause_mutex);
  recorded_pauses.push_back(static_cast<long>(pause.count()));
}

// Hands over the pauses noted since the previous call and leaves the list empty, so each check
// sees just the steps since the last one.
Pauses take_pauses() {
  std::lock_guard<std::mutex> lock(pause_mutex);
  Pauses out;
  out.swap(recorded_pauses);
  return out;
}

// Each test gets its own server and a context already connected to it, with pauses recorded
// instead of slept.
class ModbusAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.listening());
    modbus::set_sleep(&record_pause);
    // The list outlives a test, so whatever an earlier one left behind is dropped here.
    take_pauses();
    context = modbus::new_tcp("127.0.0.1", server.port());
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(modbus::connect(context));
  }
  // The connection is closed while the context still exists, then the context is freed. If SetUp
  // stopped before making one, both calls get null and just return false.
  void TearDown() override {
    modbus::close(context);
    modbus::free(context);
    modbus::set_sleep(nullptr);
  }

  sim::ModbusServer server;
  modbus_t* context = nullptr;
};

TEST_F(ModbusAccessTest, FormsReadAndWriteTheWordsMostSignificantFirst) {
  struct ReadCase {
    const char* name;
    Words words;
    std::function<bool(modbus_t*, int, int, double&)> read;
    double expected;
  };
  // Brings the read forms to one signature. The generic callback accepts whatever type a form
  // delivers, and double holds the 16-bit, 32-bit and float values exactly.
  auto as = [](auto form) {
    return [form](modbus_t* c, int address, int count, double& out) {
      return form(c, address, count, [&out](auto value) { out = static_cast<double>(value); });
    };
  };
  // Worked through: 0xFFFF, 0xFFFE joined is 0xFFFFFFFE, or -2 as a signed number. The low byte of
  // 0x1234 is 0x34, or 52. 0x8001 stays 32769 because a word is unsigned, while millivolts are
  // signed and divided by 1000, so -1000 gives -1.0.
  const ReadCase reads[] = {
      {"int32 of 0xFFFF, 0xFFFE", {0xFFFF, 0xFFFE}, as(modbus::read_int32), -2},
      {"int32 of 0x0001, 0x0000", {0x0001, 0x0000}, as(modbus::read_int32), 65536},
      {"low byte of the second word", {0x5678, 0x1234}, as(modbus::read_low_byte), 52},
      {"word: the second word, unsigned", {0x7777, 0x8001}, as(modbus::read_word), 32769},
      {"millivolts of -1000, first word ignored", {0x7FFF, static_cast<std::uint16_t>(-1000)},
       as(modbus::read_millivolts), -1.0},
      {"millivolts of 500", {0xFFFF, 500}, as(modbus::read_millivolts), 0.5},
  };
  for (const ReadCase& c : reads) {
    SCOPED_TRACE(c.name);
    server.setWords(100, c.words);
    // No case expects this value, so a form that reports success without calling back is caught.
    double value = 1e9;
    ASSERT_TRUE(c.read(context, 100, 2, value));
    EXPECT_FLOAT_EQ(static_cast<float>(value), static_cast<float>(c.expected));
  }

  struct WriteCase {
    const char* name;
    std::function<bool(modbus_t*, int, int)> write;
    Words expected;
  };
  // Values too large are cut, not refused: 300 is 0x012C and leaves 0x2C, 70000 is 0x11170 and
  // leaves 0x1170. The first word is then written as 0.
  const WriteCase writes[] = {
      {"int32 -2", [](modbus_t* c, int a, int n) { return modbus::write_int32(c, a, n, -2); }, {0xFFFF, 0xFFFE}},
      {"int32 65537", [](modbus_t* c, int a, int n) { return modbus::write_int32(c, a, n, 65537); }, {0x0001, 0x0001}},
      {"low byte 300", [](modbus_t* c, int a, int n) { return modbus::write_low_byte(c, a, n, 300); }, {0x0000, 0x002C}},
      {"word 70000", [](modbus_t* c, int a, int n) { return modbus::write_word(c, a, n, 70000); }, {0x0000, 0x1170}},
  };
  for (const WriteCase& c : writes) {
    SCOPED_TRACE(c.name);
    // The registers are filled beforehand, so that a form which skipped the first word would leave
    // 0xAAAA there.
    server.setWords(200, {0xAAAA, 0xAAAA});
    ASSERT_TRUE(c.write(context, 200, 2));
    EXPECT_EQ(server.words(200, 2), c.expected);
  }

  // A 64-bit value over four registers, there and back.
  const std::int64_t value = -(std::int64_t{1} << 20);
  ASSERT_TRUE(modbus::write_int64(context, 300, 4, value));
  EXPECT_EQ(server.words(300, 4), (Words{0xFFFF, 0xFFFF, 0xFFF0, 0x0000}));
  std::int64_t back = 0;
  ASSERT_TRUE(modbus::read_int64(context, 300, 4, [&back](std::int64_t v) { back = v; }));
  EXPECT_EQ(back, value);
  // Four different words, so that any swap in their order changes the result.
  server.setWords(304, {0x0123, 0x4567, 0x89AB, 0xCDEF});
  ASSERT_TRUE(modbus::read_int64(context, 304, 4, [&back](std::int64_t v) { back = v; }));
  EXPECT_EQ(back, std::int64_t{0x0123456789ABCDEF});

  // Raw words both ways.
  ASSERT_TRUE(modbus::write_registers(context, 400, 3, Words{1, 2, 3}.data()));
  Words raw(3);
  ASSERT_TRUE(modbus::read_registers(context, 400, 3, raw.data()));
  EXPECT_EQ(raw, (Words{1, 2, 3}));

  // Reads are function 3, writes function 16, with the words the forms built.
  const auto requests = server.requests();
  // One request for each call: 6 reads, 4 writes, 3 for the 64-bit values and 2 for the raw words,
  // 15 in all. A hidden retry would break the count. Filling registers through the server adds
  // none.
  ASSERT_EQ(requests.size(), std::size(reads) + std::size(writes) + 3 + 2);
  for (std::size_t i = 0; i < std::size(reads); ++i)
    EXPECT_EQ(requests[i], (sim::ModbusServer::Request{3, 100, 2, {}}));
  for (std::size_t i = 0; i < std::size(writes); ++i)
    EXPECT_EQ(requests[std::size(reads) + i], (sim::ModbusServer::Request{16, 200, 2, writes[i].expected}));
  const std::size_t rest = std::size(reads) + std::size(writes);
  EXPECT_EQ(requests[rest], (sim::ModbusServer::Request{16, 300, 4, {0xFFFF, 0xFFFF, 0xFFF0, 0x0000}}));
  EXPECT_EQ(requests[rest + 1], (sim::ModbusServer::Request{3, 300, 4, {}}));
  EXPECT_EQ(requests[rest + 2], (sim::ModbusServer::Request{3, 304, 4, {}}));
  EXPECT_EQ(requests[rest + 3], (sim::ModbusServer::Request{16, 400, 3, {1, 2, 3}}));
  EXPECT_EQ(requests[rest + 4], (sim::ModbusServer::Request{3, 400, 3, {}}));
}

TEST_F(ModbusAccessTest, ANullContextFailsAtOnceWithoutLogOrPause) {
  test::CapturedOutput output;
  int calls = 0;
  std::uint16_t words[4] = {};
  // The calls run while this table is being built, so the output capture and the counter have to
  // exist before it.
  const std::vector<std::pair<const char*, bool>> results = {
      {"connect", modbus::connect(nullptr)},
      {"close", modbus::close(nullptr)},
      {"free", modbus::free(nullptr)},
      {"read_registers", modbus::read_registers(nullptr, 0, 2, words)},
      {"read_word", modbus::read_word(nullptr, 0, 2, [&](std::uint16_t) { ++calls; })},
      {"read_low_byte", modbus::read_low_byte(nullptr, 0, 2, [&](int) { ++calls; })},
      {"read_int32", modbus::read_int32(nullptr, 0, 2, [&](int) { ++calls; })},
      {"read_millivolts", modbus::read_millivolts(nullptr, 0, 2, [&](float) { ++calls; })},
      {"read_int64", modbus::read_int64(nullptr, 0, 4, [&](std::int64_t) { ++calls; })},
      {"write_registers", modbus::write_registers(nullptr, 0, 2, words)},
      {"write_word", modbus::write_word(nullptr, 0, 2, 1)},
      {"write_low_byte", modbus::write_low_byte(nullptr, 0, 2, 1)},
      {"write_int32", modbus::write_int32(nullptr, 0, 2, 1)},
      {"write_int64", modbus::write_int64(nullptr, 0, 4, 1)},
  };
  for (const auto& [name, result] : results) EXPECT_FALSE(result) << name;
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(take_pauses().empty());
  EXPECT_TRUE(output.messages().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModbusAccessTest, PausesAndCallbacksFollowTheOutcome) {
  server.setWords(10, {0, 7});
  int calls = 0;
  ASSERT_TRUE(modbus::read_low_byte(context, 10, 2, [&](int) { ++calls; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(take_pauses(), (Pauses{10})) << "a successful read";

  ASSERT_TRUE(modbus::write_word(context, 10, 2, 5));
  EXPECT_TRUE(take_pauses().empty()) << "a successful write";

  // This failure stays in force until clear(), so it covers both the read and the write below.
  server.exceptions().failAlways(6);
  EXPECT_FALSE(modbus::read_low_byte(context, 10, 2, [&](int) { ++calls; }));
  EXPECT_EQ(calls, 1) << "no callback after a failed read";
  // The 10 ms follow a read whatever its outcome; a failure adds 100. A failed write has a single
  // pause of 1000 instead.
  EXPECT_EQ(take_pauses(), (Pauses{10, 100})) << "a failed read: 110 ms";

  EXPECT_FALSE(modbus::write_word(context, 10, 2, 5));
  EXPECT_EQ(take_pauses(), (Pauses{1000})) << "a failed write";
  server.exceptions().clear();
}

TEST_F(ModbusAccessTest, FailuresLogOneLineEach) {
  test::CapturedOutput output;
  // Exactly one request is answered with exception 2, so the next call starts clean and can be
  // given exception 6.
  server.exceptions().failNext(1, 2);
  EXPECT_FALSE(modbus::read_int32(context, 12, 2, [](int) {}));
  server.exceptions().failNext(1, 6);
  // 65537 is sent as the words 1 and 1, which end the log line after address and count.
  EXPECT_FALSE(modbus::write_int32(context, 532, 2, 65537));
  EXPECT_EQ(server.requests().size(), 2u);

  // Beyond the library's limit: refused before anything is sent.
  std::uint16_t words[126] = {};
  EXPECT_FALSE(modbus::read_registers(context, 0, 126, words));
  EXPECT_EQ(server.requests().size(), 2u);

  // A device that is not there.
  server.stopListening();
  // Making a context opens no connection, so this succeeds and the refusal appears only in
  // connect.
  modbus_t* refused = modbus::new_tcp("127.0.0.1", server.port());
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(modbus::connect(refused));
  modbus::free(refused);

  // Texts that come from libmodbus or the system are fetched at run time, since their wording can
  // differ between platforms.
  EXPECT_EQ(output.messages(),
            (std::vector<std::string>{
                "Error: Illegal data address modbus_read_registers 12 2",
                "Error: Slave device or server is busy write_registers 532 2 1 1",
                std::string("Error: ") + modbus_strerror(EMBMDATA) + " modbus_read_registers 0 126",
                std::string("Error: ") + std::strerror(ECONNREFUSED) + " modbus_connect",
            }));
}

TEST_F(ModbusAccessTest, WhileTheDeviceIsAwayEachRequestFailsAtOnceAndTheConnectionComesBackWithIt) {
  server.setWords(0, {0, 5});
  int value = 0;
  ASSERT_TRUE(modbus::read_low_byte(context, 0, 2, [&](int v) { value = v; }));
  // Listening ends before the open connection is dropped; the other way round, a reconnect could
  // slip in.
  server.stopListening();
  server.closeAfter(0);
  ASSERT_TRUE(test::wait_until([&] { return server.openConnections() == 0; }));
  // Drops the pause of the successful read above, so the list below holds the failures alone.
  take_pauses();
  test::CapturedOutput output;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(modbus::read_low_byte(context, 0, 2, [&](int v) { value = v; }));
  EXPECT_FALSE(modbus::write_word(context, 0, 2, 1));
  // Three reads with 10 and 100 each, then the write with 1000: one round of pauses per request,
  // so none was repeated.
  EXPECT_EQ(take_pauses(), (Pauses{10, 100, 10, 100, 10, 100, 1000}));
  const std::string refused = std::string("Error: ") + std::strerror(ECONNREFUSED);
  EXPECT_EQ(output.messages(), (std::vector<std::string>{refused + " modbus_read_registers 0 2",
                                                         refused + " modbus_read_registers 0 2",
                                                         refused + " modbus_read_registers 0 2",
                                                         refused + " write_registers 0 2 0 1"}));

  server.setWords(0, {0, 6});
  ASSERT_TRUE(server.listenAgain());
  // The test does not call connect again: the read itself restores the connection on the same
  // context.
  EXPECT_TRUE(modbus::read_low_byte(context, 0, 2, [&](int v) { value = v; }));
  EXPECT_EQ(value, 6);
  // Connection 1 opened and closed, then connection 2 opened. The four failed requests left no
  // trace, as nobody was listening.
  EXPECT_EQ(server.connectionEvents(), (std::vector<sim::ModbusServer::ConnectionEvent>{{1, true}, {1, false}, {2, true}}));
}

}  // namespace
