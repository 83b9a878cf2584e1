// The Channel Access client component in a test tree against the real
// program's Channel Access server on 127.0.0.1: the context, connections and
// value events, renames through template variables, a server that goes and
// comes back, the stop, and the failure lines of the library's answers.

#include "epics/EpicsClient.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RawClient.h"
#include "core/StringIO.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "std/logging.h"
#include "std/xtime.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using test::wait_until;
using Lines = std::vector<std::string>;

constexpr auto kWait = 30s;
constexpr int kStartWaitMs = 120000;
constexpr Events kUp = static_cast<Events>(1);
constexpr Events kDown = static_cast<Events>(2);
constexpr long kDbrFloat = 2;  // an analog IO is announced as a float
constexpr long kDbrString = 0;

// The record lines of the log while it lives.
class LogLines {
 public:
  LogLines() {
    logging::set_record_target([this](const std::string& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(record);
    });
  }
  ~LogLines() { logging::set_record_target({}); }
  Lines lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The lines that end with the message.
  Lines ending(const std::string& message) {
    Lines out;
    for (const std::string& line : lines())
      if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
        out.push_back(line);
    return out;
  }
  Lines containing(const std::string& part) {
    Lines out;
    for (const std::string& line : lines())
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  std::mutex mutex_;
  Lines lines_;
};

// What a channel fired: connection ups and downs, and the values of its
// value events with whether the current event was set during each.
struct Recorder {
  explicit Recorder(EpicsClient::Channel& c) : channel(c) {
    channel.get(kUp).connect([this] { ++ups; });
    channel.get(kDown).connect([this] { ++downs; });
    channel.get(EVENT_VALUE_CHANGED).connect([this] {
      const event_handler_args* args = channel.currentEvent();
      std::lock_guard<std::mutex> lock(mutex);
      if (args) last_type = args->type;
      if (!args || args->type != kDbrFloat) {
        ++odd;
        return;
      }
      values.push_back(*static_cast<const float*>(args->dbr));
    });
  }
  std::vector<double> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
  bool saw(double value) {
    const std::vector<double> v = seen();
    return std::find(v.begin(), v.end(), value) != v.end();
  }
  long count(double value) {
    const std::vector<double> v = seen();
    return std::count(v.begin(), v.end(), value);
  }

  EpicsClient::Channel& channel;
  std::atomic<int> ups{0};
  std::atomic<int> downs{0};
  std::atomic<int> odd{0};
  std::atomic<long> last_type{-1};
  std::mutex mutex;
  std::vector<double> values;
};

class EpicsClientTest : public ::testing::Test {
 protected:
  // One program for the suite: the library reads its environment once per
  // process, so the server keeps its port across the tests. Its device root
  // is the suite's, named to it outright: each test runs under a root of its
  // own (the current one while the program is started), which holds no
  // configuration.
  static void SetUpTestSuite() {
    device = new test::DeviceRoot();
    ca_port = test::free_port();
    web_port = test::free_port();
    device->write("/root/config/system.xml", R"(<root name="root">
  <web_server><port value=")" + std::to_string(web_port) + R"("/></web_server>
  <am335x name="board"/>
  <component name="beam" label="Beam">
    <analog_io name="level" value="1"/>
  </component>
  <component name="other" label="Other">
    <analog_io name="level" value="2"/>
    <string_io name="note" value="beam on"/>
  </component>
  <epics_server name="epics"/>
</root>)");
    ::setenv("EPICS_CA_AUTO_ADDR_LIST", "NO", 1);
    ::setenv("EPICS_CA_SERVER_PORT", std::to_string(ca_port).c_str(), 1);
    ::setenv("EPICS_CA_REPEATER_PORT", std::to_string(test::free_port()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    stopServer();
    delete device;
    device = nullptr;
  }

  static void startServer() {
    if (qva) return;
    qva = new test::ChildProcess(test::program_path(), {"--dir", device->dir() + "/root/config", "system.xml"},
                                 device->dir(), "",
                                 {"QVA_ROOT=" + device->dir(), "EPICS_CAS_SERVER_PORT=" + std::to_string(ca_port),
                                  "EPICS_CAS_BEACON_PORT=" + std::to_string(test::free_port())});
    // The program's start takes seconds on a loaded machine, tens of them
    // on two busy cores.
    ASSERT_TRUE(qva->waitForOutput("System Initialized", kStartWaitMs)) << qva->out();
  }
  static void stopServer() {
    if (!qva) return;
    qva->signal(SIGTERM);
    EXPECT_EQ(qva->wait(), 0) << qva->out();
    delete qva;
    qva = nullptr;
  }

  // Fields count as set once stamped by a running clock.
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    startServer();
  }
  void TearDown() override { client.stop(); }

  // A channel of the client, made before the client starts.
  EpicsClient::Channel& channel(const std::string& name, const std::string& name_template) {
    channels.push_back(std::make_unique<EpicsClient::Channel>(
        VTree(&client).set("name", name).set("pv_name_template/value", name_template)));
    return *channels.back();
  }

  // A recorder of the channel's events. The library's threads fire them until
  // the client stops, after the test's body: the fixture keeps the recorders
  // until the client is gone.
  Recorder& record(EpicsClient::Channel& c) {
    recorders.push_back(std::make_unique<Recorder>(c));
    return *recorders.back();
  }

  // Runs the task on the client's context thread and waits for it.
  template <typename F>
  auto onContext(F task) {
    std::packaged_task<decltype(task())()> job(std::move(task));
    auto result = job.get_future();
    boost::asio::post(client.context.ioContext(), [&job] { job(); });
    EXPECT_EQ(result.wait_for(kWait), std::future_status::ready);
    return result.get();
  }

  // A write from a second client, the packaged library's own.
  static void put(const std::string& pv, const std::string& value) {
    test::ChildProcess child(std::string(QVA_BINARY_DIR) + "/epics_ca_client", {"put", pv, "double", value},
                             device->dir(), "", test::client_environment(ca_port));
    EXPECT_EQ(child.wait(60000).value_or(-1), 0) << child.out() << child.err();
  }

  static test::DeviceRoot* device;
  static test::ChildProcess* qva;
  static std::uint16_t ca_port;
  static std::uint16_t web_port;

  LogLines log;
  std::vector<std::unique_ptr<Recorder>> recorders;
  test::TestRoot root;
  EpicsClient client{VTree(&root).set("name", "ca").set("address_list/value", "127.0.0.1")};
  StringIO area{VTree(&client.template_variables).set("name", "area").set("value", "beam")};
  std::vector<std::unique_ptr<EpicsClient::Channel>> channels;
};

test::DeviceRoot* EpicsClientTest::device = nullptr;
test::ChildProcess* EpicsClientTest::qva = nullptr;
std::uint16_t EpicsClientTest::ca_port = 0;
std::uint16_t EpicsClientTest::web_port = 0;

TEST_F(EpicsClientTest, ChildrenOfTheClientAndTheChannel) {
  EpicsClient::Channel& level = channel("level", "{area}/level");
  client.init();
  EXPECT_EQ(client.ca_context_created.getLabel(), "Context Created");
  EXPECT_EQ(client.ca_context_created.detail.get(), "True if the CA context has been successfully created.");
  EXPECT_TRUE(client.ca_context_created.readonly.get());
  EXPECT_EQ(client.enable_preemptive_callback.getLabel(), "Enable Preemptive Callback");
  EXPECT_TRUE(client.enable_preemptive_callback.value.get());
  EXPECT_EQ(client.address_list.getLabel(), "Address List");
  EXPECT_EQ(client.address_list.store.get(), "network");
  EXPECT_EQ(client.address_list.detail.get(),
            "List of server addresses for this client to search for PVs on. Must be used for WANs");
  EXPECT_EQ(client.template_variables.getLabel(), "Template Variables");
  EXPECT_EQ(client.template_variables.detail.get(),
            "IO within this node will be available as variables within PV name templates.");
  EXPECT_EQ(level.connected.getLabel(), "Connected");
  EXPECT_EQ(level.connected.detail.get(), "True if the PV is currently connected to a server.");
  EXPECT_TRUE(level.connected.readonly.get());
  EXPECT_EQ(level.pv_name_template.getLabel(), "PV Name Template");
  EXPECT_EQ(level.pv_name.getLabel(), "PV Name");
  EXPECT_EQ(level.pv_name.detail.get(), "The name of the EPICS process variable.");
  EXPECT_EQ(level.fieldType(), -1);
}

TEST_F(EpicsClientTest, TheContextConnectsAChannelAndDeliversTheValueEvents) {
  EpicsClient::Channel& level = channel("level", "{area}/level");
  Recorder& events = record(level);
  std::atomic<std::uint64_t> creating_thread{0};
  client.contextCreator = [&](bool preemptive) {
    creating_thread = client.context.threadId();
    EXPECT_TRUE(preemptive);
    return ca_context_create(ca_enable_preemptive_callback);
  };
  client.init();
  ASSERT_TRUE(wait_until([&] { return client.ca_context_created.isTrue(); }, kWait));
  EXPECT_NE(creating_thread.load(), 0u);
  EXPECT_EQ(creating_thread.load(), client.context.threadId());
  EXPECT_EQ(::getenv("EPICS_CA_ADDR_LIST"), std::string("127.0.0.1"));
  EXPECT_EQ(level.pv_name.value.get(), "beam/level");
  // "connected" turns true just before event 1 fires.
  ASSERT_TRUE(wait_until([&] { return level.connected.isTrue() && events.ups.load() == 1; }, kWait));
  // The subscription step runs at that event, after the test's subscriber.
  ASSERT_TRUE(wait_until([&] { return level.hasSubscription() && level.fieldType() == kDbrFloat; }, kWait));
  // The first event carries the value at the subscription, the next ones the
  // IO's changes.
  put("beam/level", "1");
  ASSERT_TRUE(wait_until([&] { return events.saw(1.0); }, kWait));
  put("beam/level", "4.5");
  ASSERT_TRUE(wait_until([&] { return events.saw(4.5); }, kWait));
  put("beam/level", "-3");
  ASSERT_TRUE(wait_until([&] { return events.saw(-3.0); }, kWait));
  EXPECT_EQ(events.odd.load(), 0);
  EXPECT_EQ(level.currentEvent(), nullptr);
  EXPECT_EQ(events.downs.load(), 0);
  EXPECT_TRUE(log.containing("Error").empty()) << log.lines().size();
}

TEST_F(EpicsClientTest, ChannelsWithoutAServedNameStayUnconnectedAndARefusedCreationIsLogged) {
  EpicsClient::Channel& level = channel("level", "{area}/level");
  // A precision of 0 truncates the variable to nothing.
  EpicsClient::Channel& empty = channel("empty", "{area:.0}");
  EpicsClient::Channel& unknown = channel("unknown", "{area}/nosuch");
  const std::string too_long(2000, 'x');
  EpicsClient::Channel& refused = channel("refused", too_long);
  client.init();
  ASSERT_TRUE(wait_until([&] { return level.connected.isTrue(); }, kWait));
  EXPECT_EQ(empty.pv_name.value.get(), "");
  EXPECT_FALSE(empty.hasChannel());
  EXPECT_FALSE(empty.connected.value.get());
  EXPECT_TRUE(unknown.hasChannel());
  EXPECT_FALSE(unknown.connected.value.get());
  EXPECT_FALSE(refused.hasChannel());
  const Lines failed = log.containing("CA create channel failed");
  ASSERT_EQ(failed.size(), 1u) << log.lines().size();
  EXPECT_NE(failed[0].find(" epics_client.cpp:"), std::string::npos) << failed[0];
  EXPECT_EQ(log.ending("Error: CA create channel failed, Unknown error, " + too_long + " refused").size(), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(EpicsClientTest, ATemplateVariableRenamesAndReconnectsTheChannelsThatUseIt) {
  EpicsClient::Channel& level = channel("level", "{area}/level");
  EpicsClient::Channel& fixed = channel("fixed", "beam/level");
  Recorder& level_events = record(level);
  Recorder& fixed_events = record(fixed);
  client.init();
  ASSERT_TRUE(wait_until([&] { return level_events.ups.load() == 1 && fixed_events.ups.load() == 1; }, kWait));
  ASSERT_TRUE(wait_until([&] { return !level_events.seen().empty(); }, kWait));
  const std::uint64_t fixed_stamp = fixed.pv_name.value.timestamp();

  area.value.set("other");
  ASSERT_TRUE(wait_until([&] { return level.pv_name.value.get() == "other/level"; }, kWait));
  // Disconnected, then connected to the other IO: its value arrives.
  ASSERT_TRUE(wait_until([&] { return level_events.ups.load() == 2 && level.connected.isTrue(); }, kWait));
  ASSERT_TRUE(wait_until([&] { return level_events.saw(2.0); }, kWait));
  EXPECT_EQ(fixed.pv_name.value.timestamp(), fixed_stamp);
  EXPECT_EQ(fixed_events.ups.load(), 1);

  // A change that gives the same name does nothing.
  const std::uint64_t level_stamp = level.pv_name.value.timestamp();
  client.template_variables.updateVariables();
  onContext([] { return 0; });  // any reconnect would have been queued before
  EXPECT_EQ(level.pv_name.value.timestamp(), level_stamp);
  EXPECT_EQ(level_events.ups.load(), 2);
  EXPECT_TRUE(level.connected.isTrue());

  // The template itself renames too.
  level.pv_name_template.value.set("beam/level");
  ASSERT_TRUE(wait_until([&] { return level_events.ups.load() == 3 && level.connected.isTrue(); }, kWait));
  EXPECT_EQ(level.pv_name.value.get(), "beam/level");
}

// A channel renamed from a number to a text subscribes with the new
// field's type: values of the text arrive.
TEST_F(EpicsClientTest, ARenameToAnotherFieldTypeSubscribesWithTheNewType) {
  EpicsClient::Channel& c = channel("c", "beam/level");
  Recorder& events = record(c);
  client.init();
  // Another test of the suite may have written the level: any number will do.
  ASSERT_TRUE(wait_until([&] { return !events.seen().empty(); }, kWait));
  c.pv_name_template.value.set("other/note");
  ASSERT_TRUE(wait_until([&] { return events.ups.load() == 2 && c.connected.isTrue(); }, kWait));
  EXPECT_TRUE(wait_until([&] { return events.last_type.load() == kDbrString; }, kWait)) << events.last_type.load();
}

TEST_F(EpicsClientTest, ConnectionsFollowTheServerAndTheSubscriptionOutlivesThem) {
  EpicsClient::Channel& level = channel("level", "{area}/level");
  Recorder& events = record(level);
  client.init();
  ASSERT_TRUE(wait_until([&] { return level.connected.isTrue() && !events.seen().empty(); }, kWait));
  ASSERT_TRUE(level.hasSubscription());

  stopServer();
  ASSERT_TRUE(wait_until([&] { return events.downs.load() == 1; }, kWait));
  EXPECT_FALSE(level.connected.value.get());
  EXPECT_EQ(level.fieldType(), -1);

  startServer();
  ASSERT_TRUE(wait_until([&] { return events.ups.load() == 2; }, 60s));
  EXPECT_TRUE(level.connected.value.get());
  EXPECT_EQ(events.downs.load(), 1);
  // The library carried the subscription over the reconnection: nothing
  // subscribed anew, so nothing read the field type.
  EXPECT_TRUE(level.hasSubscription());
  put("beam/level", "9");
  ASSERT_TRUE(wait_until([&] { return events.saw(9.0); }, kWait));
  put("beam/level", "10");
  ASSERT_TRUE(wait_until([&] { return events.saw(10.0); }, kWait));
  // One subscription: every change came once.
  EXPECT_EQ(events.count(9.0), 1);
  EXPECT_EQ(events.count(10.0), 1);
  EXPECT_EQ(level.fieldType(), -1);

  // The next subscription (the channel's PV renamed) reads it again.
  area.value.set("other");
  ASSERT_TRUE(wait_until([&] { return events.ups.load() == 3 && level.hasSubscription(); }, kWait));
  ASSERT_TRUE(wait_until([&] { return level.fieldType() == kDbrFloat; }, kWait));
  ASSERT_TRUE(wait_until([&] { return events.saw(2.0); }, kWait));
  EXPECT_EQ(events.odd.load(), 0);
}

TEST_F(EpicsClientTest, ASecondStartCreatesNothingAndTheStopClearsEverything) {
  EpicsClient::Channel& level = channel("level", "{area}/level");
  EpicsClient::Channel& other = channel("other", "other/level");
  std::atomic<int> creations{0};
  client.contextCreator = [&](bool) {
    ++creations;
    return ca_context_create(ca_enable_preemptive_callback);
  };
  client.init();
  ASSERT_TRUE(wait_until([&] { return level.connected.isTrue() && other.connected.isTrue(); }, kWait));
  ASSERT_TRUE(wait_until([&] { return level.hasSubscription() && other.hasSubscription(); }, kWait));
  client.createContext();
  onContext([] { return 0; });
  EXPECT_EQ(creations.load(), 1);

  client.stop();
  EXPECT_FALSE(client.ca_context_created.value.get());
  for (EpicsClient::Channel* c : {&level, &other}) {
    EXPECT_FALSE(c->connected.value.get());
    EXPECT_FALSE(c->hasChannel());
    EXPECT_FALSE(c->hasSubscription());
  }
  EXPECT_TRUE(log.containing("Error").empty());
}

TEST_F(EpicsClientTest, AnExceptionOfTheLibraryIsLoggedFromTheClientsUnit) {
  EpicsClient::Channel& level = channel("level", "beam/level");
  client.init();
  ASSERT_TRUE(wait_until([&] { return level.connected.isTrue(); }, kWait));
  // A text the server cannot turn into the IO's number.
  const int status = onContext([&] {
    const int put = ca_array_put(ca_client::kString, 1, level.channelId(), "not a number");
    ca_flush_io();
    return put;
  });
  ASSERT_EQ(status, ca_client::kNormal);
  ASSERT_TRUE(wait_until([&] { return !log.containing("CA Exception").empty(); }, kWait));
  const Lines lines = log.containing("CA Exception");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" epics_client.cpp:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Error: CA Exception, "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("  PV=beam/level OP="), std::string::npos) << lines[0];
}

TEST(EpicsClientStatus, TextOfEachStatus) {
  const std::vector<std::pair<int, std::string>> table{
      {1, "Normal"},
      {410, "Bad channel ID"},
      {114, "Bad type"},
      {176, "Bad count"},
      {96, "String too big"},
      {376, "No write access"},
      {48, "Unable to allocate memory"},
      {192, "Channel is disconnected"},
      {168, "A local database add failed"},
      {0, "Unknown error"},
      {458, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& [status, text] : table) EXPECT_EQ(EpicsClient::statusText(status), text) << status;
}

TEST(EpicsClientContext, EachRefusalOfTheContextIsLoggedAndNothingConnects) {
  const std::vector<std::pair<int, std::string>> cases{
      {48, "Error: Unable to create EPICS context, no free memory."},
      {458, "Error: Unable to create EPICS context, current thread already a member of a non-preemptive context."},
      {7, "Error: Unable to create EPICS context, unknown error occurred."},
  };
  for (const auto& [status, message] : cases) {
    SCOPED_TRACE(status);
    xtime::now(xtime::cached_ns);
    LogLines log;
    test::TestRoot root;
    EpicsClient client(VTree(&root).set("name", "ca").set("enable_preemptive_callback/value", "false"));
    EpicsClient::Channel level(VTree(&client).set("name", "level").set("pv_name_template/value", "beam/level"));
    std::atomic<bool> asked_preemptive{false};
    std::atomic<int> calls{0};
    client.contextCreator = [&](bool preemptive) {
      asked_preemptive = preemptive;
      ++calls;
      return status;
    };
    client.init();
    ASSERT_TRUE(wait_until([&] { return !log.lines().empty(); }, kWait));
    const Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" epics_client.cpp:"), std::string::npos) << lines[0];
    EXPECT_EQ(log.ending(message).size(), 1u) << lines[0];
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(asked_preemptive.load());
    EXPECT_FALSE(client.ca_context_created.value.get());
    EXPECT_FALSE(level.hasChannel());
    client.stop();
  }
}

}  // namespace
