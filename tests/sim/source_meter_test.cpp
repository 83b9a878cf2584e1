// The simulated source meter on 127.0.0.1, spoken to line by line.

#include "sim/SourceMeter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/AnalogWorld.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// A plain client connection with bounded reads.
class MeterLink {
 public:
  // A refused connection does not throw or fail the test here; it is only recorded, and
  // connected() hands it to the caller.
  explicit MeterLink(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // Leaving the scope ends the connection, which is what lets meter.connected() turn false between
  // the blocks of FaultSwitches.
  ~MeterLink() { ::close(fd_); }

  bool connected() const { return connected_; }
  void send(const std::string& line) {
    // The line feed is added here, so callers pass the bare command.
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the whole test process. A failed ASSERT leaves only this method, and the calling test
    // goes on.
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  // The next chunk that arrives within the limit ("" when none does).
  std::string chunk(std::chrono::milliseconds limit = 2000ms) {
    pollfd waiting{fd_, POLLIN, 0};
    // A timeout returns "" without touching closed_, so an idle connection stays distinguishable
    // from an ended one.
    if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return "";
    char buffer[4096];
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    // A count of 0 is the peer's orderly end and a negative one an error; both set closed_, which
    // stops the loop in line() and is never cleared.
    if (count <= 0) {
      closed_ = true;
      return "";
    }
    return std::string(buffer, static_cast<std::size_t>(count));
  }
  // Bytes up to and including the next line feed.
  std::string line(std::chrono::milliseconds limit = 2000ms) {
    // The limit becomes one end time for the whole line, so a reply that arrives in pieces gets
    // what is left for each further chunk, not a fresh limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end && !closed_)
      pending_ += chunk(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    const std::size_t at = pending_.find('\n');
    // Without a line feed the partial bytes stay in pending_, and a later call continues from
    // them.
    if (at == std::string::npos) return "";
    std::string line = pending_.substr(0, at);
    // Bytes behind the line feed are kept for the next line(). chunk() reads the socket directly
    // and does not see them, so mixing the two calls needs care.
    pending_.erase(0, at + 1);
    return line;
  }
  double reading() {
    send("print(smu.measure.read())");
    // A line without a number, or the "" of a timeout, comes back as 0.0, because strtod finds
    // nothing to convert.
    return std::strtod(line().c_str(), nullptr);
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string pending_;
};

class SourceMeterTest : public ::testing::Test {
 protected:
  // Drops the greeting.
  void greeted(MeterLink& link) { ASSERT_FALSE(link.chunk().empty()); }

  // GoogleTest builds a new fixture for each test, so the log, the state and the connection count
  // start afresh.
  sim::SourceMeter meter;
};

TEST_F(SourceMeterTest, GreetsWithoutALineFeedAndLogsEveryLineInOrder) {
  ASSERT_TRUE(meter.listening());
  MeterLink link(meter.port());
  ASSERT_TRUE(link.connected());
  // The greeting has no line feed and must be taken with chunk(); line() would wait for one and
  // then return the greeting glued to the first answer.
  const std::string greeting = link.chunk();
  EXPECT_FALSE(greeting.empty());
  EXPECT_EQ(greeting.find('\n'), std::string::npos);
  link.send("smu.source.highc = smu.ON");
  link.send("reset()");
  // The meter takes the lines at the other end of a socket, so a finished send() does not mean
  // they are logged yet; the log is polled.
  ASSERT_TRUE(test::wait_until([&] { return meter.lines().size() == 2; }));
  EXPECT_EQ(meter.lines(), (std::vector<std::string>{"smu.source.highc = smu.ON", "reset()"}));
  meter.clearLines();
  EXPECT_TRUE(meter.lines().empty());
}

TEST_F(SourceMeterTest, ResetReturnsToTheInstrumentsResetState) {
  MeterLink link(meter.port());
  greeted(link);
  for (const char* line : {"smu.source.func = smu.FUNC_DC_CURRENT", "smu.source.level = 0.001", "smu.source.output = smu.ON",
                           "smu.measure.func = smu.FUNC_DC_VOLTAGE", "smu.measure.autorange = smu.OFF",
                           "smu.source.autorange = smu.OFF", "smu.terminals = smu.TERMINALS_REAR",
                           "smu.source.highc = smu.ON"})
    link.send(line);
  // The state is read only after all eight lines are logged, otherwise it could still be half
  // changed.
  ASSERT_TRUE(test::wait_until([&] { return meter.lines().size() == 8; }));
  sim::SourceMeter::State changed = meter.state();
  EXPECT_EQ(changed.source_function, sim::SourceMeter::Function::current);
  EXPECT_DOUBLE_EQ(changed.level, 0.001);
  EXPECT_TRUE(changed.output);
  EXPECT_TRUE(changed.rear_terminals);
  EXPECT_TRUE(changed.high_capacitance);

  link.send("reset()");
  ASSERT_TRUE(test::wait_until([&] { return meter.lines().size() == 9; }));
  const sim::SourceMeter::State state = meter.state();
  // Both functions were swapped above, source to current and measure to voltage, so these checks
  // cannot pass on untouched values.
  EXPECT_EQ(state.source_function, sim::SourceMeter::Function::voltage);
  EXPECT_EQ(state.level, 0.0);
  EXPECT_EQ(state.measure_function, sim::SourceMeter::Function::current);
  EXPECT_TRUE(state.source_autorange);
  EXPECT_TRUE(state.measure_autorange);
  EXPECT_FALSE(state.rear_terminals);
  EXPECT_FALSE(state.output);
}

TEST_F(SourceMeterTest, ConfigurationRepliesHoldTheSettingsAndOneMoreLast) {
  MeterLink link(meter.port());
  greeted(link);
  link.send("smu.measure.func = smu.FUNC_DC_VOLTAGE");
  link.send("smu.measure.autorange = smu.OFF");
  link.send("smu.measure.configlist.create(\"MeasureConfig\")");
  link.send("smu.measure.configlist.store(\"MeasureConfig\")");
  link.send("print(smu.measure.configlist.query(\"MeasureConfig\",1))");
  const std::string measure = link.line();
  // The ", " in the pattern is part of the check: it matches only when the setting is followed by
  // a separator, so it is not the last entry of the reply.
  EXPECT_NE(measure.find("smu.measure.func = smu.FUNC_DC_VOLTAGE, "), std::string::npos) << measure;
  EXPECT_NE(measure.find("smu.measure.autorange = smu.OFF, "), std::string::npos) << measure;
  EXPECT_GT(measure.rfind(", "), measure.find("autorange"));

  link.send("smu.source.func = smu.FUNC_DC_CURRENT");
  // The values go out in fixed notation and come back with six decimals and an exponent:
  // 0.0000020000000000 returns as 2.000000e-06. Source autorange is never sent, so its smu.ON
  // below is the value the meter started with.
  link.send("smu.source.level = 0.0000020000000000");
  link.send("smu.source.vlimit.level = 5.000000");
  link.send("smu.source.ilimit.level = 0.100000");
  link.send("smu.source.configlist.create(\"SourceConfig\")");
  link.send("smu.source.configlist.store(\"SourceConfig\")");
  link.send("print(smu.source.configlist.query(\"SourceConfig\",1))");
  const std::string source = link.line();
  for (const char* part : {"smu.source.func = smu.FUNC_DC_CURRENT, ", "smu.source.autorange = smu.ON, ",
                           "smu.source.ilimit.level = 1.000000e-01, ", "smu.source.vlimit.level = 5.000000e+00, ",
                           "smu.source.level = 2.000000e-06, "})
    EXPECT_NE(source.find(part), std::string::npos) << part << " in " << source;

  // A deleted list is no longer there to be queried.
  link.send("smu.source.configlist.delete(\"SourceConfig\")");
  link.send("print(smu.source.configlist.query(\"SourceConfig\",1))");
  EXPECT_EQ(link.line().find("smu."), std::string::npos);
}

TEST_F(SourceMeterTest, AReadingFollowsTheLevelWithinTheLagAndOutputOffReadsAboutZero) {
  MeterLink link(meter.port());
  greeted(link);
  link.send("smu.measure.func = smu.FUNC_DC_VOLTAGE");
  EXPECT_LT(std::fabs(link.reading()), 1e-5);

  link.send("smu.source.level = 2.0");
  link.send("smu.source.output = smu.ON");
  // Readings come in the instrument's exponent form, with a decimal point.
  link.send("print(smu.measure.read())");
  const std::string text = link.line();
  EXPECT_NE(text.find('.'), std::string::npos);
  EXPECT_NE(text.find('e'), std::string::npos);
  // Twenty time constants later the level is reached far within 0.01 %.
  std::this_thread::sleep_for(400ms);
  // Twenty time constants in 400 ms make one 20 ms. The remaining gap is 2 V times e^-20, about 4
  // nV, far below the 20 uV allowed here.
  EXPECT_NEAR(link.reading(), 2.0, 2.0 * 1e-5);
  EXPECT_NEAR(meter.outputVoltage(), 2.0, 2e-6);

  // Measuring the other quantity goes through the load: 2 V over 1 MOhm.
  link.send("smu.measure.func = smu.FUNC_DC_CURRENT");
  // No new wait is needed, since only the measured quantity changed and the output has already
  // settled.
  EXPECT_NEAR(link.reading(), 2e-6, 2e-6 * 1e-5);

  // The current limit clamps what the load draws.
  link.send("smu.source.ilimit.level = 0.000001");
  // The load would draw 2 uA, so the 1 uA limit halves the reading, and it does so without a
  // settling time.
  EXPECT_NEAR(link.reading(), 1e-6, 1e-6 * 1e-5);

  link.send("smu.source.output = smu.OFF");
  // The meter still measures current, so this bound is in amperes, unlike the 1e-5 V at the start.
  EXPECT_LT(std::fabs(link.reading()), 1e-9);
}

TEST_F(SourceMeterTest, TheOutputIsASourceOfTheAnalogWorld) {
  sim::AnalogWorld world;
  meter.attach(world, "keithley", sim::SourceMeter::Function::current);
  sim::SourceMeter::State state;
  state.source_function = sim::SourceMeter::Function::current;
  state.level = 3e-7;
  state.output = true;
  meter.setState(state);
  // The output approaches its level with a lag, so the test polls until it is within 3e-12, a
  // hundred-thousandth of 3e-7.
  ASSERT_TRUE(test::wait_until([&] { return std::fabs(world.input("keithley") - 3e-7) < 3e-12; }));
  state.output = false;
  meter.setState(state);
  // Switching off has no lag: the input is exactly 0 right after setState().
  EXPECT_EQ(world.input("keithley"), 0.0);
}

TEST_F(SourceMeterTest, FaultSwitches) {
  {
    SCOPED_TRACE("silent: lines are logged, nothing is answered");
    // Set before connecting, because the greeting has to be suppressed too; the empty chunk below
    // covers both greeting and answer.
    meter.setSilent(true);
    MeterLink link(meter.port());
    link.send("print(smu.measure.read())");
    EXPECT_EQ(link.chunk(300ms), "");
    EXPECT_EQ(meter.lines(), std::vector<std::string>{"print(smu.measure.read())"});
    meter.setSilent(false);
  }
  // The link closed with its block, but the meter notices that later. Waiting keeps the next link
  // from arriving while the old one is still held.
  ASSERT_TRUE(test::wait_until([&] { return !meter.connected(); }));
  {
    SCOPED_TRACE("no greeting, but answers");
    meter.setNoGreeting(true);
    MeterLink link(meter.port());
    EXPECT_EQ(link.chunk(300ms), "");
    link.send("print(smu.measure.read())");
    // An exponent marks a reading, so the meter does answer although it never greeted.
    EXPECT_NE(link.line().find('e'), std::string::npos);
    meter.setNoGreeting(false);
  }
  ASSERT_TRUE(test::wait_until([&] { return !meter.connected(); }));
  {
    SCOPED_TRACE("split answers, error lines, stuck readings");
    MeterLink link(meter.port());
    greeted(link);
    meter.splitAnswers(4, 500ms);
    link.send("print(smu.measure.read())");
    const std::string first = link.chunk();
    EXPECT_EQ(first.size(), 4u);  // the rest waits for the delay
    // The default limit of 2000 ms outlasts the 500 ms delay, so this call receives the second
    // piece.
    const std::string rest = link.chunk();
    EXPECT_EQ(rest.back(), '\n');
    meter.splitAnswers(0, 0ms);

    meter.failReadings(2);
    for (int i = 0; i < 2; ++i) {
      link.send("print(smu.measure.read())");
      // A decimal point tells a reading from an error line; after two failures the third request
      // gets a reading again.
      EXPECT_EQ(link.line().find('.'), std::string::npos);
    }
    link.send("print(smu.measure.read())");
    EXPECT_NE(link.line().find('.'), std::string::npos);

    meter.stickReadings(0.25);
    link.send("smu.source.level = 1.0");
    link.send("smu.source.output = smu.ON");
    link.send("smu.measure.func = smu.FUNC_DC_VOLTAGE");
    // At 20 ms per time constant the output is close to 1 V by now, so a live reading could not be
    // mistaken for 0.25, which is exact in binary and can be compared with EXPECT_EQ.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(link.reading(), 0.25);

    meter.closeConnection();
    EXPECT_TRUE(test::wait_until([&] {
      // Only a receive can discover the end of the connection, so closed() turns true through
      // these short reads.
      link.chunk(10ms);
      return link.closed();
    }));
  }
  // The next connection is served again.
  ASSERT_TRUE(test::wait_until([&] { return !meter.connected(); }));
  MeterLink again(meter.port());
  EXPECT_FALSE(again.chunk().empty());
  // One for each of the three blocks and one for this last link.
  EXPECT_EQ(meter.connections(), 4u);
}

TEST(SourceMeterDocument, TakesItsSectionOfTheMachineFile) {
  sim::AnalogWorld world;
  // A document without the section gives no meter.
  EXPECT_EQ(sim::SourceMeter::fromDocument("{}", world), nullptr);
  auto meter = sim::SourceMeter::fromDocument(
      R"({"source meter": {"port": 0, "source": "meter_out", "quantity": "voltage", "time_constant_ms": 0}})", world);
  ASSERT_NE(meter, nullptr);
  // Port 0 lets the system pick a free port, and port() reports the one in use.
  EXPECT_NE(meter->port(), 0);
  sim::SourceMeter::State state;
  state.level = 1.5;
  state.output = true;
  meter->setState(state);
  // With a time constant of 0 the level is there at once, so no polling is needed.
  EXPECT_DOUBLE_EQ(world.input("meter_out"), 1.5);
}

// A demo's board may give the meter another reset state: the meter starts
// in it and every "reset()" returns to it; a bad entry leaves the meter out.
TEST(SourceMeterDocument, AResetStateOfTheMachineFileIsWhereResetsLead) {
  sim::AnalogWorld world;
  // At 3 uA the 1 ohm load needs only 3 uV, far below the 5 V limit, so the reset level reaches
  // the world unclamped.
  auto meter = sim::SourceMeter::fromDocument(
      R"({"source meter": {"port": 0, "source": "meter_out", "quantity": "current", "load_ohm": 1,
          "time_constant_ms": 0, "reset": {"source": "current", "level": 3e-6, "vlimit": 5, "output": true}}})",
      world);
  ASSERT_NE(meter, nullptr);
  // Nothing has been sent yet; the output is on from the reset state alone.
  EXPECT_DOUBLE_EQ(world.input("meter_out"), 3e-6);
  MeterLink link(meter->port());
  ASSERT_FALSE(link.chunk().empty());
  // Both lines lead away from the reset state, so the checks after "reset()" show a real return.
  link.send("smu.source.output = smu.OFF");
  link.send("smu.source.func = smu.FUNC_DC_VOLTAGE");
  ASSERT_TRUE(test::wait_until([&] { return meter->lines().size() == 2; }));
  EXPECT_EQ(world.input("meter_out"), 0.0);
  link.send("reset()");
  ASSERT_TRUE(test::wait_until([&] { return meter->lines().size() == 3; }));
  const sim::SourceMeter::State state = meter->state();
  EXPECT_EQ(state.source_function, sim::SourceMeter::Function::current);
  EXPECT_EQ(state.measure_function, sim::SourceMeter::Function::current);
  EXPECT_DOUBLE_EQ(state.vlimit, 5.0);
  EXPECT_TRUE(state.output);
  EXPECT_DOUBLE_EQ(world.input("meter_out"), 3e-6);
  EXPECT_EQ(sim::SourceMeter::fromDocument(R"({"source meter": {"port": 0, "reset": {"source": "power"}}})", world),
            nullptr);
}

}  // namespace
