// The server against the packaged Channel Access clients: the C client on
// libca (epics_ca_client beside the test binary) and the Python client,
// both on 127.0.0.1 with a server port of the test's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <map>
#include <sstream>

#include "EpicsTestServer.h"
#include "ClientLine.h"
#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "support/WaitUntil.h"

namespace test {
namespace {

using namespace std::chrono_literals;

// Runs the C client and a Python script as child processes against a server that lives in the test
// process, then compares both ends: the lines the child printed and the records the server holds.
// The fixture starts a fresh server for each test, and the children learn its TCP port through
// their environment. Most tests go through client(), which blocks until the child has ended; the
// monitor test handles its child directly because values must change while it runs. The server
// works concurrently with the test, so clean-up after a client is polled for rather than checked
// at once.
std::string temp_dir() {
  std::string pattern = test::scratch_dir() + "/qva-epics-XXXXXX";
  // mkdtemp replaces the X's inside pattern and returns a pointer into that same buffer, so the
  // path has to be copied into the returned string before pattern goes out of scope.
  const char* dir = mkdtemp(pattern.data());
  return dir ? dir : test::scratch_dir();
}

struct ClientRun {
  // Stays -1 when the child gave no exit status in time. The client itself exits with 0, 1 for bad
  // arguments or 2 for a wait that ran out.
  int status = -1;
  std::string out;
  std::string err;
  // The fields of the first line that starts with `prefix`.
  std::map<std::string, std::string> line(const std::string& prefix) const { return client_line(out, prefix); }
};

class CaClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<EpicsTestServer>(test_settings());
    // A failed assertion in SetUp keeps the test body from running, so no test starts a client
    // against port 0.
    ASSERT_NE(server->tcpPort(), 0);
    server->run();
    dir = temp_dir();
  }
  void TearDown() override { server.reset(); }

  // Starts the client, waits for its end and collects what it wrote. The default of 60 s is longer
  // than the client's own waits: the access mode has the most, five of 10 s each, so a stalled
  // client still gets to print its "timeout" line and exit with 2.
  ClientRun client(const std::vector<std::string>& arguments, int timeout_ms = 60000) {
    ChildProcess child(std::string(QVA_BINARY_DIR) + "/epics_ca_client", arguments, dir, "",
                       client_environment(server->tcpPort()));
    ClientRun run;
    run.status = child.wait(timeout_ms).value_or(-1);
    run.out = child.out();
    run.err = child.err();
    return run;
  }

  std::unique_ptr<EpicsTestServer> server;
  std::string dir;
};

// DBR type numbers.
constexpr int STRING = 0, SHORT = 1, FLOAT = 2, CHAR = 4, LONG = 5, DOUBLE = 6;
// A form adds a multiple of 7 to the plain type: 14 for time and 28 for control. So 14 + 6 = 20,
// 28 + 6 = 34 and 14 + 0 = 14.
constexpr int TIME_DOUBLE = 20, CTRL_DOUBLE = 34, TIME_STRING = 14;

// One value type of the formats, in the order of their slots: what it
// announces, what a client reads, what a client write stores.
struct Row {
  // The name without its "slot:" prefix. It must equal the entry of slotNames() at the row's own
  // index.
  std::string slot;
  aitEnum ait;
  // The plain DBR type the client sees, or -1 for a slot that has none; the loop then skips the
  // client run.
  int fieldType;
  std::string count;
  // Often wider than the announced type, so that the value survives: uint16 is announced as SHORT,
  // and a signed 16-bit field cannot hold 60000, but a DOUBLE can.
  int readType;
  std::string read;
  int putType;
  std::string put;
  // Equals `read` where a write leaves the value alone: vector_int8 is sent 9 and still reads
  // "-1,2".
  std::string after;  // what the client reads back
  // Checks the record inside the server; null where the client's second read is check enough.
  std::function<void(Record&)> stored;
};

TEST_F(CaClient, EveryValueTypeIsAnnouncedDeliveredAndWrittenByContract) {
  // The uint64 row shows the 32-bit path of a LONG: -1 travels as 0xFFFFFFFF and is stored as
  // 4294967295, not as the largest 64-bit number, and reading it back as LONG gives -1 again.
  const std::vector<Row> rows{
      {"text_pointer", aitEnumString, STRING, "1", STRING, "pointer", STRING, "x", "pointer",
       [](Record& r) { EXPECT_STREQ(r.get<const char*>(), "pointer"); }},
      {"text", aitEnumString, STRING, "1", STRING, "hello", STRING, "world", "world",
       [](Record& r) { EXPECT_EQ(r.get<std::string>(), "world"); }},
      {"bool", aitEnumUint32, LONG, "1", LONG, "1", STRING, "0", "0",
       [](Record& r) { EXPECT_FALSE(r.get<bool>()); }},
      {"int8", aitEnumInt8, CHAR, "1", DOUBLE, "-5", DOUBLE, "-7", "-7",
       [](Record& r) { EXPECT_EQ(r.get<std::int8_t>(), -7); }},
      {"uint8", aitEnumUint8, CHAR, "1", DOUBLE, "200", CHAR, "201", "201",
       [](Record& r) { EXPECT_EQ(r.get<std::uint8_t>(), 201); }},
      {"int16", aitEnumInt16, SHORT, "1", DOUBLE, "-300", SHORT, "-301", "-301",
       [](Record& r) { EXPECT_EQ(r.get<std::int16_t>(), -301); }},
      {"uint16", aitEnumUint16, SHORT, "1", DOUBLE, "60000", LONG, "60001", "60001",
       [](Record& r) { EXPECT_EQ(r.get<std::uint16_t>(), 60001); }},
      {"int32", aitEnumInt32, LONG, "1", DOUBLE, "-70000", LONG, "-70001", "-70001",
       [](Record& r) { EXPECT_EQ(r.get<std::int32_t>(), -70001); }},
      {"uint32", aitEnumUint32, LONG, "1", DOUBLE, "4000000000", DOUBLE, "4000000001", "4000000001",
       [](Record& r) { EXPECT_EQ(r.get<std::uint32_t>(), 4000000001u); }},
      {"int64", aitEnumInt32, LONG, "1", LONG, "5", LONG, "-1", "-1",
       [](Record& r) { EXPECT_EQ(r.get<long long>(), -1); }},
      {"uint64", aitEnumUint32, LONG, "1", LONG, "7", LONG, "-1", "-1",
       [](Record& r) { EXPECT_EQ(r.get<unsigned long long>(), 4294967295ULL); }},
      {"float", aitEnumFloat32, FLOAT, "1", DOUBLE, "1.5", DOUBLE, "2.25", "2.25",
       [](Record& r) { EXPECT_EQ(r.get<float>(), 2.25f); }},
      // A double is announced as a float and delivered as a double: the
      // client reads 0.1, not the float's 0.100000001.
      {"double", aitEnumFloat32, FLOAT, "1", DOUBLE, "0.10000000000000001", DOUBLE, "0.2", "0.20000000000000001",
       [](Record& r) { EXPECT_EQ(r.get<double>(), 0.2); }},
      {"none", aitEnumInvalid, -1, "", 0, "", 0, "", "", nullptr},
      {"vector_text", aitEnumString, STRING, "2", STRING, "a,b", STRING, "x", "a,b",
       [](Record& r) { EXPECT_EQ(r.get<std::vector<std::string>>(), (std::vector<std::string>{"a", "b"})); }},
      {"vector_bool", aitEnumUint32, LONG, "2", LONG, "1,0", LONG, "0", "1,0",
       [](Record& r) { EXPECT_EQ(r.get<std::vector<bool>>(), (std::vector<bool>{true, false})); }},
      {"vector_int8", aitEnumInt8, CHAR, "2", DOUBLE, "-1,2", DOUBLE, "9", "-1,2", nullptr},
      {"vector_uint8", aitEnumUint8, CHAR, "2", DOUBLE, "200,3", DOUBLE, "9", "200,3", nullptr},
      {"vector_int16", aitEnumInt16, SHORT, "2", DOUBLE, "-300,4", DOUBLE, "9", "-300,4", nullptr},
      {"vector_uint16", aitEnumUint16, SHORT, "2", DOUBLE, "60000,5", DOUBLE, "9", "60000,5", nullptr},
      {"vector_int32", aitEnumInt32, LONG, "2", DOUBLE, "-70000,6", DOUBLE, "9", "-70000,6", nullptr},
      {"vector_uint32", aitEnumUint32, LONG, "2", DOUBLE, "4000000000,7", DOUBLE, "9", "4000000000,7", nullptr},
      {"vector_int64", aitEnumInt32, LONG, "2", LONG, "5,-1", LONG, "9", "5,-1", nullptr},
      {"vector_uint64", aitEnumUint32, LONG, "2", LONG, "9,8", LONG, "1", "9,8", nullptr},
      {"vector_float", aitEnumFloat32, FLOAT, "2", DOUBLE, "1.5,-2.5", DOUBLE, "9", "1.5,-2.5", nullptr},
      {"vector_double", aitEnumFloat32, FLOAT, "2", DOUBLE, "0.10000000000000001,0.20000000000000001", DOUBLE, "9",
       "0.10000000000000001,0.20000000000000001",
       [](Record& r) { EXPECT_EQ(r.get<std::vector<double>>(), (std::vector<double>{0.1, 0.2})); }},
  };
  // A slot added to the server without a row here fails at this point. The equal sizes also keep
  // the index into slotNames() within range below.
  ASSERT_EQ(rows.size(), EpicsTestServer::slotNames().size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.slot);
    ASSERT_EQ(row.slot, EpicsTestServer::slotNames()[i]);
    Record& record = server->record("slot:" + row.slot);
    EXPECT_EQ(record.announced(), row.ait);
    if (row.fieldType < 0) continue;  // refused: see the raw protocol tests
    // One process does the whole row on one channel: info, a get, a put, and a second get printed
    // under "after". The read type comes before the put type on the command line.
    const ClientRun run = client({"row", "slot:" + row.slot, std::to_string(row.readType), std::to_string(row.putType),
                            row.put});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // line() returns a fresh map, and [] on it yields an empty string for a missing field. Output
    // that lacks the line therefore shows up as a failed comparison, not as an exception.
    EXPECT_EQ(run.line("info")["type"], std::to_string(row.fieldType));
    EXPECT_EQ(run.line("info")["count"], row.count);
    EXPECT_EQ(run.line("get")["values"], row.read);
    // For a plain ca_put this says that the library accepted the request, not that the server
    // stored the value. Rows whose writes have no effect print 1 as well, so the "after" line is
    // what decides.
    EXPECT_EQ(run.line("put")["status"], "1");
    EXPECT_EQ(run.line("after")["values"], row.after);
    // The second get has been answered by now and it followed the write on the same circuit, so
    // the record can be read without waiting.
    if (row.stored) row.stored(record);
  }
  // A text written to a bool stores true when it reads as a non-zero number.
  const ClientRun run = client({"put", "slot:bool", std::to_string(STRING), "1"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The table's row left this slot at false, so true can come from this write alone.
  EXPECT_TRUE(server->record("slot:bool").get<bool>());
}

TEST_F(CaClient, ReadsTheTimeAndControlFormsOfTheNativeTypeDoubleAndString) {
  // Whole seconds, read when the comparison is made, so the difference includes the client's run
  // time as well as the cut-off fraction.
  const auto now_epics = [] {
    return static_cast<double>(aitTimeStamp::now().secPastEpoch);
  };
  // test:double is announced as FLOAT, so FLOAT + 14 = 16 is the time form of its native type. The
  // other two ask the server to convert.
  for (int type : {FLOAT + 14, TIME_DOUBLE, TIME_STRING}) {
    const ClientRun run = client({"get", "test:double", std::to_string(type)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto fields = run.line("get");
    EXPECT_EQ(fields["status"], "0");
    EXPECT_EQ(fields["severity"], "0");
    // Stamped when the value was set: within a few seconds of now, in the
    // EPICS epoch.
    const double stamp = std::stod(fields["stamp"]);
    EXPECT_LT(std::fabs(stamp - now_epics()), 30.0) << fields["stamp"];
  }
  // Setting the value stamps it anew, which allows the tighter limit below. 0.25 is exact in a
  // float too, so the float and double forms read later print the same digits.
  server->record("test:double").set(0.25);
  const ClientRun time = client({"get", "test:double", std::to_string(TIME_DOUBLE)});
  EXPECT_EQ(time.line("get")["values"], "0.25");
  // The client prints nine digits of nanoseconds, so the stamp reads as a decimal fraction. Up to
  // one second of the 1.5 s is used by now_epics() dropping its fraction: a stamp of 100.9 against
  // 100 already differs by 0.9.
  EXPECT_LT(std::fabs(std::stod(time.line("get")["stamp"]) - now_epics()), 1.5);

  for (int type : {FLOAT + 28, CTRL_DOUBLE}) {
    const ClientRun run = client({"get", "test:double", std::to_string(type)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Units and precision exist in the control form; for a plain or time form the client would
    // print them as empty and 0.
    EXPECT_EQ(run.line("get")["units"], "MU");
    EXPECT_EQ(run.line("get")["precision"], "4");
    EXPECT_EQ(run.line("get")["values"], "0.25");
  }
  const ClientRun plain = client({"get", "test:double", std::to_string(STRING)});
  EXPECT_EQ(plain.line("get")["values"], "0.25");
  // The control form of a string has no units or limits: its value follows directly after the 4
  // bytes of status and severity.
  const ClientRun ctrl_string = client({"get", "test:double", std::to_string(STRING + 28)});
  EXPECT_EQ(ctrl_string.line("get")["values"], "0.25");

  // A 45-character text arrives as its first 39 characters.
  const ClientRun text = client({"get", "test:text", std::to_string(STRING)});
  // A DBR string is a fixed field of 40 bytes, and the last one is kept for the terminating null.
  EXPECT_EQ(text.line("get")["values"], "0123456789abcdefghijklmnopqrstuvwxyzABC");
  // A value never set carries the undefined alarm, invalid.
  const ClientRun unset = client({"get", "test:unset", std::to_string(TIME_DOUBLE)});
  EXPECT_EQ(unset.line("get")["status"], "17");
  EXPECT_EQ(unset.line("get")["severity"], "3");
}

TEST_F(CaClient, VectorsKeepTheirCountUpToLargeArrays) {
  // No count is given, so the client asks for as many elements as the channel announced, and the
  // printed count is the announced one.
  ClientRun run = client({"get", "test:vector1", std::to_string(DOUBLE)});
  EXPECT_EQ(run.line("get")["count"], "1");
  EXPECT_EQ(run.line("get")["values"], "4.5");
  run = client({"get", "test:vector2", std::to_string(DOUBLE)});
  EXPECT_EQ(run.line("get")["count"], "2");
  EXPECT_EQ(run.line("get")["values"], "1.5,2.5");
  // 20,000 doubles: more than the 16-bit payload size of a plain header.
  run = client({"get", "test:big", std::to_string(DOUBLE)});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const auto fields = run.line("get");
  EXPECT_EQ(fields.at("count"), "20000");
  const std::string& values = fields.at("values");
  // 20,000 values have 19,999 commas between them. The last value is 19,999 * 0.5 = 9999.5, so a
  // reply cut short or filled with zeros would show.
  EXPECT_EQ(std::count(values.begin(), values.end(), ','), 19999);
  EXPECT_EQ(values.substr(values.rfind(',') + 1), "9999.5");
}

TEST_F(CaClient, WriteAccessSwitchedOnAnOpenChannelReachesTheClient) {
  // The client waits for the first rights event, writes 0 to test:switch over a second channel,
  // waits until write access has changed, and then tries to put 7 to test:guarded.
  const ClientRun run = client({"access", "test:guarded", "test:switch", "0"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("rights read=1 write=1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("rights read=1 write=0"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("write_access=0"), std::string::npos);
  // The client prints the same "putcb" line whether the library refuses the call at once or the
  // status arrives in the callback, so this holds for either path.
  EXPECT_EQ(run.line("putcb")["status"], "376");
  // 376 is the library's "no write access" status, whatever its text.
  EXPECT_EQ(server->record("test:guarded").get<double>(), 1.0);
}

TEST_F(CaClient, PutCallbackAndMonitor) {
  ClientRun run = client({"putcb", "test:double", std::to_string(DOUBLE), "3.5"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.line("putcb")["status"], "1");
  // The callback reports a finished write, so the record is compared without polling.
  EXPECT_EQ(server->record("test:double").get<double>(), 3.5);

  ChildProcess monitor(std::string(QVA_BINARY_DIR) + "/epics_ca_client", {"monitor", "test:long", "5", "3"}, dir, "",
                       client_environment(server->tcpPort()));
  ASSERT_TRUE(monitor.waitForOutput("event 1 "));
  // Both waits come before the first set(): the starting value has to be event 1 and the interest
  // registered, or 10 might not arrive as an event of its own.
  ASSERT_TRUE(wait_until([&] { return server->interests() == 1; }));
  server->record("test:long").set(std::int32_t(10));
  server->record("test:long").set(std::int32_t(11));
  ASSERT_EQ(monitor.wait(30000).value_or(-1), 0) << monitor.out() << monitor.err();
  const std::string out = monitor.out();
  EXPECT_NE(out.find("event 1 type=5"), std::string::npos);
  EXPECT_NE(out.find("values=123456"), std::string::npos);
  // A plain LONG carries no status, stamp or units, so the client prints its zero defaults for
  // them.
  EXPECT_NE(out.find("event 2 type=5 status=0 severity=0 stamp=0.000000000 units= precision=0 count=1 values=10"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("event 3 type=5 status=0 severity=0 stamp=0.000000000 units= precision=0 count=1 values=11"),
            std::string::npos)
      << out;
  // The client has exited, but the server notices the closed circuit in its own time, hence the
  // polling.
  EXPECT_TRUE(wait_until([&] { return server->interests() == 0 && server->channels() == 0; }));
}

TEST_F(CaClient, ClientsThatGoAwayLeaveNothingBehind) {
  // Each of the 200 rounds destroys its context with the channel and the subscription still open,
  // so the server has to release both from the loss of the circuit alone.
  const ClientRun run = client({"cycles", "test:double", "200"}, 240000);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("cycles done=200"), std::string::npos);
  EXPECT_TRUE(wait_until(
      [&] {
        // Taken once per poll, so that the four numbers come from the same call. The server's
        // separate tallies of channels, interests and PVs must reach zero too.
        const auto c = server->counts();
        return c.circuits == 0 && c.channels == 0 && c.subscriptions == 0 && c.pvs == 0 && server->channels() == 0 &&
               server->interests() == 0 && server->pvs() == 0;
      },
      10s));
}

TEST_F(CaClient, PythonClient) {
  ChildProcess python("/usr/bin/python3", {std::string(QVA_SOURCE_DIR) + "/tests/epics/ca_python_client.py"}, dir, "",
                      client_environment(server->tcpPort()));
  // The script changes the monitored value by writing it; this side checks
  // what the server saw.
  ASSERT_EQ(python.wait(180000).value_or(-1), 0) << python.out() << python.err();
  const std::string out = python.out();
  // An exit status of 0 would not reveal a check that never ran, so each one's "ok" line is looked
  // for.
  for (const char* check : {"ok caget", "ok ctrlvars", "ok camonitor", "ok caput", "ok unknown"})
    EXPECT_NE(out.find(check), std::string::npos) << check << "\n" << out << python.err();
  EXPECT_EQ(server->record("test:double").get<double>(), 1.25);
}

}  // namespace
}  // namespace test
