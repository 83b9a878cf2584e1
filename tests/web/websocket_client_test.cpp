// The live-data client against a scripted peer on 127.0.0.1: the exact
// texts it writes, the order of queued writes, polling, closing and
// reconnecting.

#include "web/QVAWebsocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Context.h"
#include "support/WaitUntil.h"
#include "web/WebsocketPeer.h"

namespace {

using namespace std::chrono_literals;

const std::string kClientGet = R"({"event": "get", "data":""})";
const std::string kClientEmptyUpdate = R"({"event": "update", "data":{}})";

// What the handlers saw, in order, from the loop's thread.
class ClientHandlerLog {
 public:
  QVAWebsocketClient::Handlers handlers() {
    QVAWebsocketClient::Handlers handlers;
    handlers.message = [this](QVAWebsocketClient&, StringView text) { add("message:" + text.str()); };
    handlers.connected = [this] { add("connected"); };
    handlers.closed = [this] { add("closed"); };
    handlers.status = [this](StringView text) { add("status:" + text.str()); };
    handlers.written = [this](std::size_t) { written.fetch_add(1); };
    return handlers;
  }
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  std::size_t count(const std::string& entry) {
    const auto all = entries();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), entry));
  }

  std::atomic<int> written{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class WebsocketClientTest : public ::testing::Test {
 protected:
  WebsocketClientTest() {
    context.runContext();
    client = std::make_shared<QVAWebsocketClient>(context);
    client->setHandlers(recorder.handlers());
  }
  ~WebsocketClientTest() override {
    client->close();
    client.reset();
    context.stop();
    context.join();
  }

  std::string port() const { return std::to_string(peer.port()); }

  // Connects and reads the two subscription messages and the first get.
  void connectAndTakeHandshake() {
    client->connect("127.0.0.1", port());
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.receive());
    ASSERT_TRUE(peer.receive());
    ASSERT_EQ(peer.receive(), kClientGet);
    ASSERT_TRUE(test::wait_until([&] { return client->isConnected(); }));
  }

  test::WebsocketPeer peer;
  Context context;
  ClientHandlerLog recorder;
  std::shared_ptr<QVAWebsocketClient> client;
};

TEST_F(WebsocketClientTest, HandshakeSendsTheSubscriptionsThenTheFirstGet) {
  client->addSubscriptions({{"a", true}, {"b", false}});
  client->addTableSubscriptions({{"/t", true}});
  client->connect("127.0.0.1", port());
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(peer.host, "127.0.0.1");
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe", "data":{"a": true,"b": false}})");
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe_table", "data":{"/t": true}})");
  EXPECT_EQ(peer.receive(), kClientGet);
  EXPECT_TRUE(test::wait_until([&] { return recorder.count("connected") == 1; }));
  EXPECT_TRUE(client->isConnected());
  // The get is not a queued event of the owner's: no written notification.
  EXPECT_EQ(recorder.written.load(), 0);
}

TEST_F(WebsocketClientTest, EmptyListsStillSendBothSubscriptionEvents) {
  client->connect("127.0.0.1", port());
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe", "data":{}})");
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe_table", "data":{}})");
  EXPECT_EQ(peer.receive(), kClientGet);
}

TEST_F(WebsocketClientTest, EventTextsAreBuiltByteForByte) {
  EXPECT_EQ(QVAWebsocketClient::eventText("set", R"({"/x":1})"), R"({"event":"set", "data":{"/x":1}})");
  EXPECT_EQ(QVAWebsocketClient::subscriptionObject({}), "{}");
  EXPECT_EQ(QVAWebsocketClient::subscriptionObject({{"/p", false}}), R"({"/p": false})");
}

TEST_F(WebsocketClientTest, EachUpdateIsHandedOverAndFollowedByTheNextGet) {
  client->setPollDelay(0);
  connectAndTakeHandshake();
  for (int round = 0; round < 3; ++round) {
    const std::string update = R"({"event": "update", "data":{"/v":[[)" + std::to_string(round) + ",5]]}}";
    ASSERT_TRUE(peer.send(update));
    EXPECT_EQ(peer.receive(), kClientGet) << round;
    EXPECT_TRUE(test::wait_until([&] { return recorder.count("message:" + update) == 1; }));
  }
  // A second message of one answer is handed over without asking for more.
  ASSERT_TRUE(peer.send(kClientEmptyUpdate));
  ASSERT_TRUE(peer.send(R"({"event": "update_table", "data":{}})"));
  EXPECT_EQ(peer.receive(), kClientGet);
  EXPECT_TRUE(test::wait_until([&] { return recorder.count(R"(message:{"event": "update_table", "data":{}})") == 1; }));
  EXPECT_FALSE(peer.receive(300ms)) << "one get per update, none for update_table";
}

TEST_F(WebsocketClientTest, QueuedEventsAreWrittenInOrderOneAtATime) {
  connectAndTakeHandshake();
  client->writeSetData("/x", "1", true);
  client->sendSet(R"({"/y":"text"})", true);
  client->sendEvent("config", R"({"buffer":true})", true);
  EXPECT_EQ(peer.receive(), R"({"event":"set", "data":{"/x":1}})");
  EXPECT_EQ(peer.receive(), R"({"event":"set", "data":{"/y":"text"}})");
  EXPECT_EQ(peer.receive(), R"({"event":"config", "data":{"buffer":true}})");
  EXPECT_TRUE(test::wait_until([&] { return recorder.written.load() == 3; }));

  // Two threads queueing at once, with polls in between: every frame arrives
  // whole, each thread's in its order.
  client->setPollDelay(0);
  ASSERT_TRUE(peer.send(kClientEmptyUpdate));
  constexpr int kEach = 200;
  const auto writer = [this](const std::string& name) {
    for (int i = 0; i < kEach; ++i) client->writeSetData("/" + name, std::to_string(i), true);
  };
  std::thread first(writer, "p");
  std::thread second(writer, "q");
  first.join();
  second.join();
  int next_p = 0;
  int next_q = 0;
  int gets = 0;
  while (next_p < kEach || next_q < kEach) {
    const auto message = peer.receive();
    ASSERT_TRUE(message) << peer.error.message();
    if (*message == kClientGet) {
      ++gets;
      // Answering keeps the polls going between the owner's writes.
      if (gets < 20) {
        ASSERT_TRUE(peer.send(kClientEmptyUpdate));
      }
      continue;
    }
    if (*message == R"({"event":"set", "data":{"/p":)" + std::to_string(next_p) + "}}") {
      ++next_p;
    } else {
      ASSERT_EQ(*message, R"({"event":"set", "data":{"/q":)" + std::to_string(next_q) + "}}");
      ++next_q;
    }
  }
  // The polls go on beside the writes; when the writer threads were quick
  // enough to queue every set before the first answer was read, the poll
  // comes after them.
  while (gets == 0) {
    const auto message = peer.receive();
    ASSERT_TRUE(message) << peer.error.message();
    if (*message == kClientGet) ++gets;
  }
  EXPECT_TRUE(test::wait_until([&] { return recorder.written.load() == 3 + 2 * kEach; }));
}

TEST_F(WebsocketClientTest, SetSubscriptionsWhileConnectedSendsTheNewList) {
  connectAndTakeHandshake();
  client->setSubscriptions({{"/n", false}});
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe", "data":{"/n": false}})");
  EXPECT_EQ(client->subscriptions(), (QVAWebsocketClient::Subscriptions{{"/n", false}}));
}

TEST_F(WebsocketClientTest, ReconnectReportsBeforeConnectingAgain) {
  connectAndTakeHandshake();
  client->reconnect("127.0.0.1", port());
  EXPECT_EQ(recorder.entries().back(), "status:Reconnecting...");
  // A new connection, subscribed again; the old one is closed normally.
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(peer.connectionCount(), 2u);
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe", "data":{}})");
  EXPECT_TRUE(test::wait_until([&] { return recorder.count("connected") == 2; }));
  const auto entries = recorder.entries();
  const auto status = std::find(entries.begin(), entries.end(), "status:Reconnecting...");
  ASSERT_NE(status, entries.end());
  EXPECT_EQ(std::count(status, entries.end(), "connected"), 1);
  EXPECT_TRUE(client->isConnected());
}

TEST_F(WebsocketClientTest, CloseBeforeTheHandshakeLeavesTheClientClosed) {
  client->close();
  EXPECT_FALSE(client->isConnected());
  EXPECT_TRUE(client->isClosed());

  client->connect("127.0.0.1", port());
  client->close();
  // The sequence under way stops: nothing is sent, nothing reported.
  peer.accept(2000ms);
  EXPECT_FALSE(peer.receive(500ms));
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(recorder.count("connected"), 0u);
}

// The client's message hook, as its read completion calls it.
struct ClientHooks : QVAWebsocketClient {
  static constexpr auto kOnMessage = &ClientHooks::onMessage;
};

TEST_F(WebsocketClientTest, AMessageAfterCloseIsHandedOverButNoGetFollows) {
  client->setPollDelay(0);
  connectAndTakeHandshake();
  client->close();
  EXPECT_FALSE(client->isConnected());
  // A message read before the close completes still reaches the owner.
  const std::string late = R"({"event": "update", "data":{"/late":[[1,2]]}})";
  std::atomic<bool> delivered{false};
  boost::asio::post(context.ioContext(), [&] {
    (client.get()->*ClientHooks::kOnMessage)(late.data(), late.size());
    delivered = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return delivered.load(); }));
  EXPECT_EQ(recorder.count("message:" + late), 1u);
  // The next thing the peer hears is the closing handshake, not a get.
  EXPECT_FALSE(peer.receive());
  EXPECT_EQ(peer.error, boost::beast::websocket::error::closed);
}

}  // namespace
