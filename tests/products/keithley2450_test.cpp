// The source meter client against the simulated source meter on 127.0.0.1,
// and its reply handling fed chunk by chunk.

#include "products/Keithley2450.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "formats/HTML.h"
#include "sim/SourceMeter.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Lines = std::vector<std::string>;

// The request that the client's reading loop repeats. The helpers below tell readings from
// settings by comparing whole lines with it, so it must match the client's text exactly.
constexpr const char* kRead = "print(smu.measure.read())";

TCPSocket::Bytes keithley_bytes(const std::string& text) { return TCPSocket::Bytes(text.begin(), text.end()); }

// Most tests enable the client, let it connect to the simulated meter and compare the lines the
// meter has logged. The meter and the client's socket work on threads of their own, so such
// results are awaited with wait_until. The other tests leave the client disabled and hand it
// replies through feed(), which runs on the test's thread and can be checked at once.
class Keithley2450Test : public ::testing::Test {
 protected:
  void SetUp() override { xtime::now(xtime::cached_ns); }
  // The client is disabled while the root's jobs can still run. After join() none of them is left
  // to touch the members that are destroyed next.
  void TearDown() override {
    client.enabled.value.set(false);
    root.async.stop();
    root.async.join();
  }

  // The meter's lines without the reading requests.
  Lines settingLines() {
    Lines lines = meter.lines();
    // The reading loop runs at its own pace, so its requests can fall between any two settings.
    // Exact comparisons would depend on timing if they stayed in.
    lines.erase(std::remove(lines.begin(), lines.end(), kRead), lines.end());
    return lines;
  }
  // Counts since the last clearLines(). The tests also use the number as a clock: when it has
  // grown, the client and the meter have exchanged further lines.
  std::size_t readRequests() {
    const Lines lines = meter.lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), kRead));
  }
  // Enabled, connected and past the configuration read-back.
  void readingMeter() {
    root.init();
    client.enabled.value.set(true);
    // One request shows that the read-back is over, the second that a reading was answered and the
    // loop goes round. A failed ASSERT leaves only this helper, so the calling test still runs on.
    ASSERT_TRUE(wait_until([&] { return client.replyState() == Keithley2450::reading && readRequests() >= 2; }, 10s));
  }
  // The text goes straight into the reply handling and needs no connection. A call stands for one
  // chunk from the socket, which may hold part of a line or several lines.
  void feed(const std::string& text) { client.onSocketData(keithley_bytes(text)); }

  // The order of these members matters: the client's initializer asks the meter for its port and
  // hangs the client from the root, so both must exist before it and outlive it.
  sim::SourceMeter meter;
  test::TestRoot root;
  Keithley2450 client{VTree(&root)
                          .set("name", "keithley")
                          .set("ip/value", "127.0.0.1")
                          .set("port/value", std::to_string(meter.port()))};
};

TEST_F(Keithley2450Test, AttributesAndChildren) {
  root.init();
  EXPECT_EQ(client.getLabel(), "Keithley 2450");
  EXPECT_EQ(client.icon.get(), "dashboard");
  EXPECT_EQ(client.detail.get(), "Keithley source measure unit, model number 2450.");
  EXPECT_TRUE(client.socket.persistent.isTrue());
  EXPECT_EQ(client.socket.thread_priority.value.get(), 15);
  EXPECT_TRUE(client.socket.hidden.get());
  EXPECT_TRUE(client.enabled.store.get().empty());
  EXPECT_EQ(client.ip.store.get(), "config");
  EXPECT_EQ(client.port.permissions.get(), "protected");
  EXPECT_EQ(client.poll.rate.value.get(), 2.0);
  EXPECT_EQ(client.measure_readback.format.get(), ".4~g");
  EXPECT_TRUE(client.measure_readback.readonly.get());
  // Options are compared in order, and the order has an effect: a selection given an unknown name
  // falls back on its first option, as the terminal does in a later test.
  const std::vector<std::pair<SelectIO*, std::vector<std::string>>> selections = {
      {&client.measure_mode, {"measure_current", "measure_voltage"}},
      {&client.measure_autorange, {"measure_autorange_off", "measure_autorange_on"}},
      {&client.source_mode, {"source_current", "source_voltage"}},
      {&client.source_autorange, {"source_autorange_off", "source_autorange_on"}},
      {&client.terminal, {"terminal_front", "terminal_rear"}},
      {&client.output, {"output_off", "output_on"}}};
  for (const auto& [select, names] : selections) {
    std::vector<std::string> options;
    for (const IOBase* option : select->options()) options.push_back(option->getName());
    EXPECT_EQ(options, names) << select->getName();
  }
  EXPECT_EQ(client.measure_mode.value.get(), "measure_current");
  EXPECT_EQ(client.source_mode.value.get(), "source_voltage");
  EXPECT_EQ(client.output.value.get(), "output_off");
}

TEST_F(Keithley2450Test, EnabledBeforeTheStartConnectsOnceStarted) {
  // Enabled by its configuration, as by a request that the web server serves
  // while the program starts: both come before the client subscribes.
  Keithley2450 early{VTree(&root)
                         .set("name", "early")
                         .set("ip/value", "127.0.0.1")
                         .set("port/value", std::to_string(meter.port()))
                         .set("enabled/value", "true")};
  // Starting the root also starts the nodes that hang from it, "early" among them. The fixture's
  // client stays disabled, so the connection and the readings below come from "early".
  root.init();
  EXPECT_TRUE(wait_until([&] { return early.socket.connected.isTrue(); }, 10s));
  EXPECT_TRUE(wait_until([&] { return readRequests() >= 1; }, 10s));
  // The fixture's teardown disables its own client only. This one is local and must be disabled
  // before it goes out of scope.
  early.enabled.value.set(false);
}

TEST_F(Keithley2450Test, AfterEnablingTheReadBackRunsInOrderAndTheSelectionsMirrorTheMeter) {
  root.init();
  // Settings that the read-back must correct; sent nowhere while disabled.
  client.measure_mode.value.set("measure_voltage");
  // With the mode above and the level below, these are chosen to differ from what the meter
  // reports after its reset, so that each correction shows up as a line.
  client.source_autorange.value.set("source_autorange_off");
  client.source_value.value.set(0.25);
  client.enabled.value.set(true);
  ASSERT_TRUE(wait_until([&] { return readRequests() >= 3; }, 10s));
  // The whole exchange: reset, the measure settings read through a temporary list, the source
  // settings likewise, then the readings. Settings that already agree add no line, such as the
  // source mode, which is voltage on both sides. A limit is written with six decimals, so 1.05e-4
  // becomes 0.000105, and a level with sixteen.
  const Lines expected = {"reset()",
                          "smu.measure.configlist.create(\"MeasureConfig\")",
                          "smu.measure.configlist.store(\"MeasureConfig\")",
                          "print(smu.measure.configlist.query(\"MeasureConfig\",1))",
                          // A corrected selection, like a corrected number, is
                          // sent back as its change handler sends it.
                          "smu.measure.func = smu.FUNC_DC_CURRENT",
                          "smu.measure.configlist.delete(\"MeasureConfig\")",
                          "smu.source.configlist.create(\"SourceConfig\")",
                          "smu.source.configlist.store(\"SourceConfig\")",
                          "print(smu.source.configlist.query(\"SourceConfig\",1))",
                          "smu.source.autorange = smu.ON",
                          "smu.source.ilimit.level = 0.000105",
                          "smu.source.level = 0.0000000000000000",
                          "smu.source.configlist.delete(\"SourceConfig\")",
                          kRead,
                          kRead,
                          kRead};
  const Lines lines = meter.lines();
  // The loop goes on asking for readings, so the log may already be longer. Just its beginning is
  // compared, and it must be long enough for that.
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
  EXPECT_EQ(client.replyState(), Keithley2450::reading);
  EXPECT_EQ(client.measure_mode.value.get(), "measure_current");
  EXPECT_EQ(client.measure_autorange.value.get(), "measure_autorange_on");
  EXPECT_EQ(client.source_mode.value.get(), "source_voltage");
  EXPECT_EQ(client.source_autorange.value.get(), "source_autorange_on");
  EXPECT_DOUBLE_EQ(client.source_limit.value.get(), 1.05e-4);
  EXPECT_EQ(client.source_value.value.get(), 0.0);
}

TEST_F(Keithley2450Test, EachHandlerSendsItsLine) {
  readingMeter();
  // One write to the client, the exact line the meter must get for it and, where the write also
  // changes units, a check of those.
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* line;
    std::function<void()> check;
  };
  // The node is held by reference, which works because the nodes passed in are members of the
  // fixture's client and outlive the table.
  auto units = [](const IOBase& io, const char* expected) {
    return [&io, expected] { EXPECT_EQ(io.units.get(), expected) << io.getName(); };
  };
  auto both = [](std::function<void()> a, std::function<void()> b) {
    return [a, b] {
      a();
      b();
    };
  };
  // The order of the cases matters, because the limit depends on the source mode set before it.
  // While sourcing current it is a voltage, so 5.0 goes out as "vlimit". While sourcing voltage it
  // is a current, so 0.1 goes out as "ilimit". The units swap along with the mode: A and V become
  // V and A.
  const std::vector<Case> cases = {
      {"measure_voltage", [&] { client.measure_voltage.value.set(true); }, "smu.measure.func = smu.FUNC_DC_VOLTAGE",
       units(client.measure_readback, "V")},
      {"measure_current", [&] { client.measure_current.value.set(true); }, "smu.measure.func = smu.FUNC_DC_CURRENT",
       units(client.measure_readback, "A")},
      {"measure_autorange_off", [&] { client.measure_autorange_off.value.set(true); }, "smu.measure.autorange = smu.OFF", {}},
      {"measure_autorange_on", [&] { client.measure_autorange_on.value.set(true); }, "smu.measure.autorange = smu.ON", {}},
      {"source_current", [&] { client.source_current.value.set(true); }, "smu.source.func = smu.FUNC_DC_CURRENT",
       both(units(client.source_value, "A"), units(client.source_limit, "V"))},
      {"limit while sourcing current", [&] { client.source_limit.value.set(5.0); },
       "smu.source.vlimit.level = 5.000000", {}},
      {"source_voltage", [&] { client.source_voltage.value.set(true); }, "smu.source.func = smu.FUNC_DC_VOLTAGE",
       both(units(client.source_value, "V"), units(client.source_limit, "A"))},
      {"limit while sourcing voltage", [&] { client.source_limit.value.set(0.1); },
       "smu.source.ilimit.level = 0.100000", {}},
      {"source_value", [&] { client.source_value.value.set(0.5); }, "smu.source.level = 0.5000000000000000", {}},
      {"source_autorange_off", [&] { client.source_autorange_off.value.set(true); }, "smu.source.autorange = smu.OFF", {}},
      {"source_autorange_on", [&] { client.source_autorange_on.value.set(true); }, "smu.source.autorange = smu.ON", {}},
      {"high capacitance on", [&] { client.high_capacitance.value.set(true); }, "smu.source.highc = smu.ON", {}},
      {"high capacitance off", [&] { client.high_capacitance.value.set(false); }, "smu.source.highc = smu.OFF", {}},
      {"terminal_rear", [&] { client.terminal_rear.value.set(true); }, "smu.terminals = smu.TERMINALS_REAR", {}},
      {"terminal_front", [&] { client.terminal_front.value.set(true); }, "smu.terminals = smu.TERMINALS_FRONT", {}},
      {"output_on", [&] { client.output_on.value.set(true); }, "smu.source.output = smu.ON", {}},
      {"output_off", [&] { client.output_off.value.set(true); }, "smu.source.output = smu.OFF", {}},
      {"reset_button", [&] { client.reset_button.value.set(true); }, "reset()", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meter.clearLines();
    c.act();
    // The write returns before the line has crossed the connection, so the meter's log has to be
    // awaited. It was cleared just before, so a line found here belongs to this case.
    EXPECT_TRUE(wait_until([&] { return !settingLines().empty(); }));
    EXPECT_EQ(settingLines(), Lines{c.line});
    // An empty function tests as false: most cases have no units to check.
    if (c.check) c.check();
  }
  // An option pressed also selects it. A selection reaches the meter however
  // it is made: written as a browser writes it, written unconditionally as a
  // calibration step writes it, or by pressing the option already selected.
  meter.clearLines();
  client.source_current.value.set(true);
  EXPECT_EQ(client.source_mode.value.get(), "source_current");
  ASSERT_TRUE(wait_until([&] { return settingLines().size() >= 1; }));
  EXPECT_EQ(settingLines(), Lines{"smu.source.func = smu.FUNC_DC_CURRENT"});
  meter.clearLines();
  // Four writes that must give four lines in this order. The last two change nothing, as current
  // is already the source mode and the output is already on, yet they must be sent too.
  client.output.value.set("output_on");
  client.measure_mode.value.set("measure_voltage");
  client.source_mode.value.setAlways("source_current");
  client.output_on.value.set(true);
  ASSERT_TRUE(wait_until([&] { return settingLines().size() >= 4; }));
  EXPECT_EQ(settingLines(), (Lines{"smu.source.output = smu.ON", "smu.measure.func = smu.FUNC_DC_VOLTAGE",
                                   "smu.source.func = smu.FUNC_DC_CURRENT", "smu.source.output = smu.ON"}));
  EXPECT_EQ(client.measure_readback.units.get(), "V");
  EXPECT_TRUE(wait_until([&] { return meter.state().output; }));
  EXPECT_EQ(meter.state().measure_function, sim::SourceMeter::Function::voltage);
  // A value that names no option sends nothing; the selection falls back on
  // its first option, which is sent.
  meter.clearLines();
  client.terminal.value.set("terminal_side");
  ASSERT_TRUE(wait_until([&] { return !settingLines().empty(); }));
  // Further readings serve as a delay. Lines travel in order over one connection, so a second
  // terminal line caused by the wrong name would have reached the meter before these requests.
  const std::size_t reads = readRequests();
  ASSERT_TRUE(wait_until([&] { return readRequests() > reads + 2; }));
  EXPECT_EQ(settingLines(), Lines{"smu.terminals = smu.TERMINALS_FRONT"});
}

// The reading request a reply asks for may still wait behind a line being
// written when the reset button empties the send queue: the loop's only
// request must go out after the reset all the same.
TEST_F(Keithley2450Test, TheResetButtonKeepsTheReadingLoopsRequest) {
  // A meter that answers nothing: the replies are the ones fed here, so the
  // meter logs exactly the lines they and the test cause.
  meter.setSilent(true);
  // Since the meter stays silent, the loop advances only when the test feeds a reply.
  root.init();
  client.enabled.value.set(true);
  ASSERT_TRUE(wait_until([&] { return client.socket.connected.isTrue(); }));
  // The connection's handlers, which put the reply state back, are done once
  // a job posted after them has run.
  std::promise<void> connected;
  boost::asio::post(client.socket.ioContext(), [&connected] { connected.set_value(); });
  ASSERT_EQ(connected.get_future().wait_for(5s), std::future_status::ready);
  feed("greeting> ");
  // The trailing "x = 1" is needed because the last setting of a reply is never read. Without it
  // the autorange setting would be the last one.
  feed("smu.measure.func = smu.FUNC_DC_CURRENT, smu.measure.autorange = smu.ON, x = 1\n");
  feed("smu.source.func = smu.FUNC_DC_VOLTAGE, smu.source.autorange = smu.ON, smu.source.ilimit.level = 0.000105, "
       "smu.source.level = 0, x = 1\n");
  ASSERT_EQ(client.replyState(), Keithley2450::reading);
  // The lines caused by the replies above must have reached the meter before its log is cleared. A
  // late one would appear among the three expected at the end.
  ASSERT_TRUE(wait_until([&] {
    const Lines lines = meter.lines();
    return !lines.empty() && lines.back() == kRead;
  }));
  meter.clearLines();
  // The socket's thread held: the line below stays in writing, and the
  // reading request behind it stays queued, until it is released.
  std::promise<void> release;
  std::promise<void> holding;
  // The future is shared so that the job can be copied. The job first reports that it runs, then
  // blocks the socket's thread.
  boost::asio::post(client.socket.ioContext(), [&holding, released = release.get_future().share()] {
    holding.set_value();
    released.wait();
  });
  // Posting the job is not enough: until it really runs, the thread could still write the line and
  // the request that are meant to be held back.
  ASSERT_EQ(holding.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(client.send("smu.terminals = smu.TERMINALS_FRONT"));
  // A valid reading, so the client asks for the next one. That request is queued behind the
  // terminal line, which is where the reset button finds it.
  feed("1.5e-06\n");
  client.reset_button.value.set(true);
  // From here on the socket's thread writes again. The terminal line was already being written and
  // stays first, the reset follows, and the loop's request must come after it.
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return meter.lines().size() >= 3; })) << meter.lines().size();
  EXPECT_EQ(meter.lines(), (Lines{"smu.terminals = smu.TERMINALS_FRONT", "reset()", kRead}));
}

TEST_F(Keithley2450Test, LinesAreDroppedWhileDisabledOrDisconnected) {
  root.init();
  // The result of send() tells whether the line was accepted. While the client is disabled it is
  // false.
  EXPECT_FALSE(client.send("reset()"));
  client.source_value.value.set(0.5);
  client.output_on.value.set(true);
  // Enabled towards a port where nothing listens: still dropped.
  Keithley2450 lonely(VTree(&root).set("name", "lonely").set("ip/value", "127.0.0.1").set("port/value", "1"));
  // This client was created after root.init() had run, so it has to be started by hand.
  lonely.init();
  lonely.enabled.value.set(true);
  EXPECT_FALSE(lonely.send("reset()"));
  lonely.source_value.value.set(0.5);
  // A dropped line must not linger in the queue either, or it would go out with a later
  // connection.
  EXPECT_TRUE(lonely.socket.isWriteQueueEmpty());
  lonely.enabled.value.set(false);
  EXPECT_TRUE(meter.lines().empty());
  // Neither client may have reached the meter, not even with a connection that sends nothing.
  EXPECT_EQ(meter.connections(), 0u);
}

TEST_F(Keithley2450Test, RepliesAreTakenByLinesInEachState) {
  root.init();
  std::vector<double> readbacks;
  // The event is recorded rather than the value compared, because this is how two equal readings
  // can be told from one.
  client.measure_readback.value.get(EVENT_VALUE_CHANGED).connect(
      [&] { readbacks.push_back(client.measure_readback.value.get()); });
  ASSERT_EQ(client.replyState(), Keithley2450::awaiting_first_reply);
  // The first chunk is an exception to the reading by lines: whatever it holds, and even without a
  // line feed, it ends the wait for the greeting.
  feed("greeting without a line feed> ");
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_measure_config);
  // Without "smu" a reply is ignored; the next one with it is parsed.
  feed("nothing to see\n");
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_measure_config);
  // The chunk ends inside the name "smu.measure.autorange". Nothing may be parsed before the line
  // feed in the next chunk completes the line.
  feed("smu.measure.func = smu.FUNC_DC_VOLTAGE, smu.measure.auto");
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_measure_config);
  feed("range = smu.OFF, smu.measure.nplc = 1\n");
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_source_config);
  EXPECT_EQ(client.measure_mode.value.get(), "measure_voltage");
  EXPECT_EQ(client.measure_autorange.value.get(), "measure_autorange_off");
  // vlimit stands before ilimit, and ilimit wins; the last setting is never read.
  feed(
      "smu.source.func = smu.FUNC_DC_CURRENT, smu.source.autorange = smu.OFF, smu.source.vlimit.level = 5, "
      "smu.source.ilimit.level = 0.25, smu.source.level = 1.5e-06\n");
  EXPECT_EQ(client.replyState(), Keithley2450::reading);
  EXPECT_EQ(client.source_mode.value.get(), "source_current");
  EXPECT_EQ(client.source_autorange.value.get(), "source_autorange_off");
  // The reply holds a voltage limit of 5 and a current limit of 0.25. The later of the two stays,
  // although the mode is sourcing current.
  EXPECT_EQ(client.source_limit.value.get(), 0.25);
  // The level of 1.5e-06 ends the reply and is therefore not read, so the value is still zero.
  EXPECT_EQ(client.source_value.value.get(), 0.0);
  // A reading split across chunks is read whole; two equal ones are two values.
  feed("-1.23");
  EXPECT_TRUE(readbacks.empty());
  // This chunk completes the first reading, "-1.23" and "45e-06" giving -1.2345e-06, and brings a
  // second whole one.
  feed("45e-06\n-1.2345e-06\n");
  EXPECT_EQ(readbacks, (std::vector<double>{-1.2345e-06, -1.2345e-06}));
  // A line without a decimal point stops the loop; later readings are not taken.
  feed("ERROR -230\n");
  EXPECT_EQ(readbacks.size(), 2u);
}

TEST_F(Keithley2450Test, FindSettingNeverReadsTheLastSetting) {
  std::string setting;
  // A setting is found when another one follows it: "b" is followed by "c", while "c" and the lone
  // "only" end their texts. The found text includes the name, and settingValue() takes the number
  // from it.
  EXPECT_TRUE(Keithley2450::findSetting("a = 1, b = 2, c = 3", "b", setting));
  EXPECT_EQ(setting, "b = 2");
  EXPECT_EQ(Keithley2450::settingValue(setting), 2.0);
  EXPECT_FALSE(Keithley2450::findSetting("a = 1, b = 2, c = 3", "c", setting));
  EXPECT_FALSE(Keithley2450::findSetting("only = 1", "only", setting));
  // Leading blanks, a plus sign and a unit behind the number are accepted. Text without a number
  // gives zero, so the result alone doesn't tell it from a real zero.
  EXPECT_EQ(Keithley2450::leadingNumber("  +2.5e-3 V"), 2.5e-3);
  EXPECT_EQ(Keithley2450::leadingNumber("volts"), 0.0);
}

TEST_F(Keithley2450Test, AnEndlessLineIsDroppedWithAnError) {
  root.init();
  // Ends the wait for the greeting, so that what follows is handled line by line.
  feed("greeting");
  test::CapturedOutput out;
  // One byte more than the limit, the smallest excess: the message below names 65537 bytes for a
  // limit of 65536.
  feed(std::string(Keithley2450::kReplyLimit + 1, 'x'));
  feed("smu.measure.func = smu.FUNC_DC_VOLTAGE, smu.measure.autorange = smu.ON, x = 1\n");
  // The next reply must be parsed as if the dropped bytes had never come. Had they stayed in front
  // of it, or had the state been lost, the client would not be waiting for the source settings
  // now.
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_source_config);
  EXPECT_TRUE(out.contains("Error: Keithley reply of 65537 bytes without a line feed dropped"));
}

TEST_F(Keithley2450Test, ReadingsSplitAcrossChunksAreReadWhole) {
  sim::SourceMeter::State state = meter.state();
  // Set before the connection is made, so the configuration replies arrive in pieces as well.
  meter.splitAnswers(3, 30ms);
  readingMeter();
  // Measuring voltage with the output on makes the meter report its own level, here 1.0. The
  // change is made on the meter's side and sends nothing from the client.
  state.measure_function = sim::SourceMeter::Function::voltage;
  state.level = 1.0;
  state.output = true;
  meter.setState(state);
  const std::size_t reads = readRequests();
  // Readings from before the change may still be under way. After more than ten further requests
  // the last value surely stems from the new state.
  ASSERT_TRUE(wait_until([&] { return readRequests() > reads + 10; }, 10s));
  EXPECT_NEAR(client.measure_readback.value.get(), 1.0, 1e-4);
}

TEST_F(Keithley2450Test, LinesWrittenBeforeTheFirstChunkAreFollowedByTheReset) {
  meter.setNoGreeting(true);
  root.init();
  client.enabled.value.set(true);
  ASSERT_TRUE(wait_until([&] { return client.socket.connected.isTrue(); }, 5s));
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_first_reply);
  // Settings are sent as soon as there is a connection, even though no reply has come yet.
  client.source_value.value.set(0.5);
  // The answer to this request is the first chunk the client sees.
  client.requestReading();
  ASSERT_TRUE(wait_until([&] { return client.replyState() == Keithley2450::reading; }, 5s));
  const Lines lines = meter.lines();
  ASSERT_GE(lines.size(), 3u);
  // The answer to the reading counts as the first chunk, so it starts the read-back, and that
  // begins with the reset. The reset must follow the two earlier lines and not overtake them.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"smu.source.level = 0.5000000000000000", kRead, "reset()"}));
}

TEST_F(Keithley2450Test, ASilentMeterIsReconnectedAfterSixSeconds) {
  meter.setNoGreeting(true);
  root.init();
  // Capturing begins before the client is enabled, so that a message from any of its connections
  // is counted.
  test::CapturedOutput out;
  client.enabled.value.set(true);
  ASSERT_TRUE(wait_until([&] { return client.socket.connected.isTrue(); }, 5s));
  EXPECT_EQ(client.replyState(), Keithley2450::awaiting_first_reply);
  // The meter counts a connection on its own thread, after the client saw it.
  EXPECT_TRUE(wait_until([&] { return meter.connections() == 1; }, 5s)) << meter.connections();
  // The limit leaves room for the six seconds of silence and for the new connection after them.
  ASSERT_TRUE(wait_until([&] { return meter.connections() >= 2; }, 10s));
  // The meter counts the new connection before the client has taken it up.
  EXPECT_TRUE(wait_until([&] { return client.replyState() == Keithley2450::awaiting_first_reply; }, 5s));
  const std::vector<std::string> messages = out.messages();
  // One silence gives one message, even if the second connection is by now waiting in silence too.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Error: Keithley connection timeout, reconnecting..."), 1);
}

TEST_F(Keithley2450Test, ErrorLinesStopTheReadingLoopUntilTheWatchReconnects) {
  readingMeter();
  test::CapturedOutput out;
  const std::size_t before = readRequests();
  // One reading is answered with an error line. It has no decimal point, so the client takes no
  // value from it and sends no further request, and the connection falls silent.
  meter.failReadings(1);
  // After the silence the watch reconnects, and the loop runs again.
  ASSERT_TRUE(wait_until([&] { return meter.connections() >= 2; }, 10s));
  const Lines lines = meter.lines();
  // The place in the log where the second connection's lines begin. It splits the requests into
  // those before and after the reconnection.
  const std::size_t second = meter.connectionStarts().at(1);
  // The error line ended the requests of the first connection: only the
  // request that got the error (perhaps already sent at the switch) came
  // after the switch.
  const auto first_reads = static_cast<std::size_t>(std::count(lines.begin(), lines.begin() + second, kRead));
  EXPECT_LE(first_reads, before + 1);
  // The count covers both connections, so exceeding the first one's by more than two takes at
  // least three requests on the second: the loop runs again.
  ASSERT_TRUE(wait_until([&] { return readRequests() > first_reads + 2; }, 5s));
  EXPECT_TRUE(out.contains("Error: Keithley connection timeout, reconnecting..."));
}

TEST_F(Keithley2450Test, EvaluationShowsTheConnection) {
  root.init();
  // Called directly, so the shown state can be checked without waiting for the poll.
  client.onEvaluate();
  EXPECT_EQ(client.state.value.get(), "disabled");
  EXPECT_EQ(client.state.color.get(), "gray");
  meter.setSilent(true);
  client.enabled.value.set(true);
  ASSERT_TRUE(wait_until([&] { return client.socket.connected.isTrue(); }, 5s));
  client.onEvaluate();
  EXPECT_EQ(client.state.value.get(), "connected");
  EXPECT_EQ(client.state.color.get(), "green");
  // The flag is cleared by hand to show a lost connection while the client stays enabled. Once it
  // is disabled, below, the same missing connection must show as "disabled" in gray and no longer
  // in red.
  client.socket.connected.value.set(false);
  client.onEvaluate();
  EXPECT_EQ(client.state.value.get(), "disconnected");
  EXPECT_EQ(client.state.color.get(), "red");
  client.enabled.value.set(false);
  client.onEvaluate();
  EXPECT_EQ(client.state.value.get(), "disabled");
  EXPECT_EQ(client.state.color.get(), "gray");
}

TEST_F(Keithley2450Test, WaitsRunOutAndAZeroLevelNeverSettles) {
  root.init();
  // The client is disabled here, so the wait can end only by running out.
  EXPECT_FALSE(client.waitConnected(30));
  client.source_value.value.set(0.0);
  // The tolerance is relative to the level, and no deviation can be related to a level of zero.
  // Even a wide tolerance must run out.
  EXPECT_FALSE(client.waitSourceTolerance(30, 1.0));
  client.source_value.value.set(2.0);
  client.measure_readback.value.set(2.001);
  // The tolerance is in percent of the level: 2.001 against 2.0 is off by 0.001 / 2.0, or 0.05 %.
  // That lies within 0.1 % but not within 0.01 %.
  EXPECT_TRUE(client.waitSourceTolerance(30, 0.1));
  EXPECT_FALSE(client.waitSourceTolerance(30, 0.01));
}

TEST_F(Keithley2450Test, Renderings) {
  root.init();
  HTML page;
  client.renderContentHTML(page);
  std::string out;
  // The second argument is the quotation mark put around attribute values, which the fragments
  // below rely on.
  page.write(out, "\"");
  for (const char* part : {"container-inline justify-end", "flex-wrap: nowrap", "<figure", "right-axis-format=\".4~g\"",
                           "right-axis-padding=\"80\"", "min-height: 60vh; width: 55vw;", "width: 24rem;",
                           "Connection Settings", "Source Settings", "Measure Settings"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
  // Only the source section is open.
  HTML settings;
  client.renderSettingsHTML(settings);
  int open = 0;
  // Children that are not collapsible sections are skipped, and sections count when they carry the
  // "open" attribute.
  for (std::size_t i = 0; i < settings.childCount(); ++i)
    if (settings.child(i).tag() == "details" && settings.child(i).attribute("open")) ++open;
  EXPECT_EQ(open, 1);
  HTML details;
  client.renderDetailsHTML(details);
  ASSERT_EQ(details.childCount(), 1u);
  EXPECT_EQ(details.child(0).tag(), "details");
}

}  // namespace
