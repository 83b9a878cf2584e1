// The mirror of another controller: its settings, the parsing of received
// updates and table rows, the link watch, and the mirror against the
// program's own web server on 127.0.0.1.

#include "web/WebsocketClientNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/FieldBase.h"
#include "core/Root.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/WaitUntil.h"
#include "web/QVAWebsocketClient.h"
#include "web/WebsocketPeer.h"

namespace {

using namespace std::chrono_literals;
using Mirror = WebsocketClientNode;

// The client's message hook, as its read completion calls it.
struct MirrorClientHooks : QVAWebsocketClient {
  // Naming the hook through the derived class gives access even if it is protected in the base.
  // The result can still be called on a plain QVAWebsocketClient, as the dead-socket check does.
  static constexpr auto kOnMessage = &MirrorClientHooks::onMessage;
};

class WebsocketClientNodeTest : public test::ClockedTest {
 protected:
  // The loop runs before a test body starts, so a mirror made there can post work to it right
  // away.
  WebsocketClientNodeTest() : loop(test::named("mirror_loop")) { loop.init(); }
  // The qualified name calls Node's own stop without virtual dispatch. Mirrors held by a test body
  // are already destroyed by then.
  ~WebsocketClientNodeTest() override { loop.Node::stop(); }

  // A mirror of the peer's port on the test's loop, with a clock the test
  // moves; started, so that its settings are watched.
  std::unique_ptr<WebsocketClientNode> makeMirror(unsigned short port, const Mirror::Subscriptions& subscriptions = {}) {
    auto node = std::make_unique<WebsocketClientNode>(
        VTree().set("name", "websocket_client").set("server_ip_address/value", "127.0.0.1")
            .set("server_port/value", std::to_string(port)),
        loop, subscriptions);
    // Set before init, so the mirror starts with the test's time. That time stands still until a
    // test adds to fakeMs, and the atomic allows the loop's thread to read it meanwhile.
    node->clock = [this] { return Mirror::TimePoint(std::chrono::milliseconds(fakeMs.load())); };
    node->init();
    return node;
  }

  // Runs on the mirror's loop and waits for it.
  void onLoop(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    boost::asio::post(loop.ioContext(), [&] {
      work();
      // Set last, so a caller that sees the flag also sees everything the work has written.
      done = true;
    });
    ASSERT_TRUE(test::wait_until([&] { return done.load(); }));
  }

  ContextNode loop;
  // In milliseconds: the test's time begins 1000 s after the epoch of the clock.
  std::atomic<long long> fakeMs{1'000'000};
};

// --- settings -------------------------------------------------------------------

TEST_F(WebsocketClientNodeTest, SettingsHaveTheirDefaultsStoresAndRights) {
  WebsocketClientNode node(test::named("websocket_client"), loop, {{"/a/value", false}});
  node.init();
  // One row per field. The value is compared as JSON text, so that booleans, numbers and strings
  // share a column: an empty string is two quotes, a number stands bare.
  struct Expected {
    const IOBase* io;
    const char* label;
    const char* value;
    const char* store;
    const char* permissions;
    bool writable;
  };
  const Expected table[] = {
      {&node.server_ip_address, "Server IP Address", "\"\"", "config", "protected", true},
      {&node.connected, "Connected", "false", "", "", false},
      {&node.auto_reconnect, "Auto Reconnect", "true", "network", "protected", true},
      {&node.connection_timeout, "Connection Timeout", "5", "", "protected", true},
      {&node.receive_enabled, "Receive Enabled", "true", "", "", true},
      {&node.server_port, "Port Number", "80", "network", "protected", true},
      {&node.update_delay, "Update Delay", "200", "config", "protected", true},
      {&node.roundtrip_period, "Roundtrip Period", "0", "", "", false},
      {&node.info_message, "Info Message", "\"\"", "", "", false},
      {&node.pending_outgoing_messages, "Pending Outgoing Messages", "0", "", "", false},
      {&node.reconnect_count, "Reconnect Count", "0", "", "", false},
  };
  for (const Expected& expected : table) {
    SCOPED_TRACE(expected.io->getName());
    EXPECT_EQ(expected.io->getLabel(), expected.label);
    EXPECT_EQ(expected.io->findPath("value")->toJSON(), expected.value);
    EXPECT_EQ(expected.io->store.get(), expected.store);
    EXPECT_EQ(expected.io->permissions.get(), expected.permissions);
  }
  // This field is not in the table because it has no default: its value is unset until a message
  // has been received.
  EXPECT_TRUE(node.received_message_size.value.isUnset());
  EXPECT_EQ(node.connected.icon.get(), "tick-circle");
  EXPECT_EQ(node.connected.color.get(), "green");
  EXPECT_EQ(node.client->subscriptions(), (QVAWebsocketClient::Subscriptions{{"/a/value", false}}));
}

TEST_F(WebsocketClientNodeTest, OnlyUsableIPv4AddressesConnect) {
  WebsocketClientNode node(test::named("websocket_client"), loop, {});
  // Refused are the empty text, the all-zero address, a host name, an IPv6 address and an
  // incomplete IPv4 address. Only full dotted IPv4 addresses pass.
  const struct {
    const char* address;
    bool valid;
  } cases[] = {{"", false}, {"0.0.0.0", false}, {"example.org", false}, {"::1", false},
               {"1.2.3", false}, {"127.0.0.1", true}, {"10.0.0.7", true}};
  for (const auto& c : cases) {
    node.server_ip_address.value.set(c.address);
    EXPECT_EQ(node.hasValidAddress(), c.valid) << c.address;
  }
  node.server_ip_address.value.set("");
  // With an address that is refused, connect reports the reason in info_message at once, which is
  // why no wait is needed here.
  node.connect();
  EXPECT_EQ(node.info_message.value.get(), "Invalid IP");
}

TEST_F(WebsocketClientNodeTest, ContentShowsTheLinkAndTheSummaryItsState) {
  WebsocketClientNode node(test::named("websocket_client"), loop, {});
  HTML content("div");
  node.renderContentHTML(content);
  const std::string html = test::written(content);
  std::size_t previous = 0;
  // The list is in the order of the page. Each field must be found further on than the one before,
  // so a changed order fails as well as a missing field.
  for (const char* name : {"server_ip_address", "update_delay", "connected", "auto_reconnect", "received_message_size",
                           "receive_enabled", "roundtrip_period", "info_message", "reconnect_count",
                           "pending_outgoing_messages"}) {
    // The closing quote ends the path, so a longer name with the same beginning cannot match.
    const std::size_t at = html.find("=\"/" + std::string(name) + "\"");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, previous) << name;
    previous = at;
  }
  // The port and the connection timeout are fields of the node, but its content does not show
  // them.
  EXPECT_EQ(html.find("=\"/server_port\""), std::string::npos);
  EXPECT_EQ(html.find("=\"/connection_timeout\""), std::string::npos);

  HTML summary("div");
  const std::string line = test::written(node.renderSummaryHTML(summary, "Websocket Client"));
  EXPECT_NE(line.find("grow-1"), std::string::npos);
  EXPECT_NE(line.find("x-digital-icon"), std::string::npos);
}

// --- parsing --------------------------------------------------------------------

TEST_F(WebsocketClientNodeTest, UpdatesKeepTheLastSampleOfEachPath) {
  WebsocketClientNode node(test::named("websocket_client"), loop, {});
  node.init();
  std::vector<std::string> fired;
  // parseMessage calls the signal before it returns, on the calling thread, so the list needs no
  // lock and can be checked right after each call.
  node.fieldUpdated.connect([&](const Mirror::FieldData& field) { fired.push_back(field.path + "=" + field.value); });

  // Too short to carry anything: only its size is noted.
  node.parseMessage(R"({"event":"update:"})");
  EXPECT_EQ(node.received_message_size.value.get(), 19u);

  // A sample is a pair of value and time. For "/p" the pairs are 2 at 20 after 1 at 10, so only 2
  // is kept and announced, once per path and not per sample. A string keeps its JSON quotes.
  node.parseMessage(R"({"event": "update", "data":{"/p":[[1,10],[2,20]],"/e":[],"/s":[["on",7]]}})");
  EXPECT_EQ(fired, (std::vector<std::string>{"/p=2", "/s=\"on\""}));
  EXPECT_EQ(node.fieldValue("/p"), "2");
  ASSERT_NE(node.findField("/p"), nullptr);
  EXPECT_EQ(node.findField("/p")->time, 20u);
  // An empty sample list makes the entry without announcing it.
  ASSERT_NE(node.findField("/e"), nullptr);
  // A known path without a sample and an unknown path both read as empty text; only findField
  // tells them apart.
  EXPECT_EQ(node.fieldValue("/e"), "");
  EXPECT_EQ(node.fieldValue("/never"), "");

  // Other events, empty data and a disabled receiver change nothing.
  fired.clear();
  // The event name begins with "update" but is a different one, so the name must be compared as a
  // whole.
  node.parseMessage(R"({"event": "update_id", "data":{"/p":[[5,50]]}})");
  node.parseMessage(R"({"event": "update", "data":{}})");
  node.receive_enabled.value.set(false);
  const std::string ignored = R"({"event": "update", "data":{"/p":[[9,90]]}})";
  node.parseMessage(ignored);
  // The size is noted even while receiving is disabled; only the parsing is skipped.
  EXPECT_EQ(node.received_message_size.value.get(), ignored.size());
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(node.fieldValue("/p"), "2");
}

// Builds one table message. Key "/t", first row 5000 and count 1 give the rows
// [[5000,[-5000,1.5]]]: the row number, then an integer and a fractional cell. The config part is
// left out when empty, as in updates of a table already known.
std::string table_rows_message(const std::string& key, int first_row, int count, const std::string& config = "") {
  std::string text = R"({"event": "update_table", "data":{")" + key + "\":{";
  if (!config.empty()) text += "\"config\":" + config + ",";
  text += "\"rows\":[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    const int row = first_row + i;
    text += "[" + std::to_string(row) + ",[" + std::to_string(-row) + ",1.5]]";
  }
  // Closes the list of rows, then the table, the data and the message.
  return text + "]}}}";
}

TEST_F(WebsocketClientNodeTest, TableRowsFillTheRingAndReadersTakeOneRangeAtATime) {
  WebsocketClientNode node(test::named("websocket_client"), loop, {});
  node.init();
  int updates = 0;
  node.tableUpdated.connect([&](const Mirror::TableData&) { ++updates; });

  // 2046 rows leave two free slots at the end of the ring of 2048, so that the next message has to
  // wrap. The rowCount of 4000 comes from the config and not from the rows received.
  node.parseMessage(table_rows_message("/t", 0, 2046, R"({"rowCount":4000,"columnCount":2,"colTypes":[1,3]})"));
  const Mirror::TableData* table = node.findTable("/t");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount, 4000u);
  EXPECT_EQ(table->columnCount, 2u);
  EXPECT_EQ(table->colTypes, (std::vector<int>{1, 3}));
  EXPECT_EQ(table->writeIndex, 2046u);

  // Three rows from slot 2046 on fill 2046, 2047 and 0, so the write index becomes 2049 - 2048 =
  // 1. The wrap splits the message into two ranges, which brings the change count from 1 to 3,
  // while the signal fires once per message.
  node.parseMessage(table_rows_message("/t", 5000, 3));
  EXPECT_EQ(updates, 2);
  EXPECT_EQ(table->writeIndex, 1u);
  EXPECT_EQ(table->changeCount, 3u);
  EXPECT_EQ(table->changes[1], (RowRange{2046, 2047}));
  EXPECT_EQ(table->changes[2], (RowRange{0, 0}));
  EXPECT_EQ(table->rows[2047].row, 5001u);
  EXPECT_EQ(table->rows[0].row, 5002u);

  std::vector<std::uint32_t> rows;
  const auto take = [&] {
    rows.clear();
    // The node remembers how far the table has been read, so each call hands out the next range
    // and no more. The list is cleared first to show just that range.
    node.readTableRows("/t", [&](const Mirror::RowSlot& slot) { rows.push_back(slot.row); });
  };
  take();
  EXPECT_EQ(rows.size(), 2046u);
  take();
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{5000, 5001}));
  take();
  ASSERT_EQ(rows, (std::vector<std::uint32_t>{5002}));
  std::vector<std::uint32_t> cells;
  // The fourth read finds no new range and does not call back, so the cells stay empty.
  node.readTableRows("/t", [&](const Mirror::RowSlot& slot) { cells = slot.cells; });
  EXPECT_TRUE(cells.empty()) << "every range was handed out";
  EXPECT_EQ(table->rows[0].cells.size(), 2u);
  // A cell is kept as an unsigned 32-bit word, so a negative integer has to be cast back to its
  // signed type.
  EXPECT_EQ(static_cast<std::int32_t>(table->rows[0].cells[0]), -5002);
  float second = 0;
  // The second cell holds the bits of a float; copying the bytes reads them without converting the
  // integer's value.
  std::memcpy(&second, &table->rows[0].cells[1], sizeof second);
  EXPECT_EQ(second, 1.5f);

  // A reader more than a ring behind resumes at the oldest range kept.
  for (int i = 0; i < 2050; ++i) node.parseMessage(table_rows_message("/t", 10000 + i, 1));
  take();
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{10002}));
}

TEST_F(WebsocketClientNodeTest, APeerSendingEverNewPathsFillsABoundedMirror) {
  WebsocketClientNode node(test::named("websocket_client"), loop, {});
  node.init();
  std::string fields = R"({"event": "update", "data":{)";
  // All fields travel in one message, so the limit has to hold within a single parse and not only
  // between messages.
  for (std::size_t i = 0; i < Mirror::kMaxFields + 100; ++i)
    fields += (i ? ",\"/f" : "\"/f") + std::to_string(i) + "\":[[1,1]]";
  node.parseMessage(fields + "}}");
  for (std::size_t i = 0; i < Mirror::kMaxTables + 10; ++i)
    node.parseMessage(table_rows_message("/t" + std::to_string(i), 0, 1, R"({"rowCount":1,"columnCount":1,"colTypes":[1]})"));
  EXPECT_NE(node.findField("/f0"), nullptr);
  EXPECT_NE(node.findField("/f" + std::to_string(Mirror::kMaxFields - 1)), nullptr);
  // The indexes start at 0, so the last one kept is the limit minus one. A path beyond the limit
  // is dropped and does not push out an older one, as "/f0" shows.
  EXPECT_EQ(node.findField("/f" + std::to_string(Mirror::kMaxFields)), nullptr);
  EXPECT_NE(node.findTable("/t" + std::to_string(Mirror::kMaxTables - 1)), nullptr);
  EXPECT_EQ(node.findTable("/t" + std::to_string(Mirror::kMaxTables)), nullptr);
  // The paths kept go on being updated.
  node.parseMessage(R"({"event": "update", "data":{"/f0":[[7,2]]}})");
  EXPECT_EQ(node.fieldValue("/f0"), "7");
}

// --- against a scripted peer ----------------------------------------------------

TEST_F(WebsocketClientNodeTest, MessagesMeasureTheRoundtripAndOldClientsAreNoticed) {
  test::WebsocketPeer peer;
  auto node = makeMirror(peer.port(), {{"/v", false}});
  // Far above the 70 s by which the test moves the clock below; otherwise the link watch could
  // take the jump for silence and replace the client.
  node->connection_timeout.value.set(600);
  node->connect();
  ASSERT_TRUE(peer.accept());
  // The order matters to the peer: the subscription comes first, then one more message, then the
  // request for data.
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe", "data":{"/v": false}})");
  ASSERT_TRUE(peer.receive());
  ASSERT_EQ(peer.receive(), QVAWebsocketClient::kGetMessage);
  ASSERT_TRUE(test::wait_until([&] { return node->connected.value.get(); }));

  std::atomic<int> fired{0};
  std::string mirrored;
  node->fieldUpdated.connect([&](const Mirror::FieldData& field) {
    // The mirror is read from inside its own signal, so the new value must already be stored when
    // the signal fires. The counter is raised last, after the text has been written.
    mirrored = node->fieldValue(field.path).str();
    fired.fetch_add(1);
  });
  ASSERT_TRUE(peer.send(R"({"event": "update", "data":{"/v":[[3,1]]}})"));
  ASSERT_TRUE(test::wait_until([&] { return fired.load() == 1; }));
  // Read on the loop, where the handler writes the text, so that the two cannot overlap.
  onLoop([&] { EXPECT_EQ(mirrored, "3"); });

  // 70 s between two messages: the 16-bit period wraps.
  fakeMs.fetch_add(70'000);
  node->receive_enabled.value.set(false);
  const std::string second = R"({"event": "update", "data":{"/v":[[4,2]]}})";
  ASSERT_TRUE(peer.send(second));
  // The period is kept modulo 65536: 70000 ms - 65536 = 4464. It is measured although receiving is
  // disabled, and the mirrored value stays 3.
  ASSERT_TRUE(test::wait_until([&] { return node->roundtrip_period.value.get() == 4464; }));
  EXPECT_EQ(node->received_message_size.value.get(), second.size());
  EXPECT_EQ(fired.load(), 1);

  // While connected, a remote write is queued, sent and counted until written.
  node->receive_enabled.value.set(true);
  node->setRemoteValue("/v", "5");
  std::optional<std::string> sent;
  // The client's regular requests for data may arrive in between and are skipped. An empty result
  // differs from the request too, so the loop also ends when nothing is received.
  do {
    sent = peer.receive();
  } while (sent == QVAWebsocketClient::kGetMessage);
  // The text given to setRemoteValue goes into the message as JSON, so 5 arrives as a number
  // without quotes.
  EXPECT_EQ(sent, R"({"event":"set", "data":{"/v":5}})");
  EXPECT_TRUE(test::wait_until([&] { return node->pending_outgoing_messages.value.get() == 0; }));

  // Replaced by a new client, the old one still delivers a message it had
  // read: noted, not parsed.
  const auto old_client = node->client;
  onLoop([&] { node->reconnect(); });
  EXPECT_NE(node->client, old_client);
  EXPECT_EQ(node->reconnect_count.value.get(), 1u);
  const std::string late = R"({"event": "update", "data":{"/v":[[99,3]]}})";
  // Calls the hook directly with the old client as sender. The node has to notice that it is no
  // longer the current client, or 99 would overwrite the mirrored 3.
  onLoop([&] { (old_client.get()->*MirrorClientHooks::kOnMessage)(late.data(), late.size()); });
  EXPECT_EQ(node->info_message.value.get(), "Dead Socket Message");
  onLoop([&] { EXPECT_EQ(node->fieldValue("/v"), "3"); });
  ASSERT_TRUE(peer.accept());
  // The new client sends the subscription again, since the peer knows nothing of it on a new
  // connection.
  EXPECT_EQ(peer.receive(), R"({"event":"subscribe", "data":{"/v": false}})");
}

TEST_F(WebsocketClientNodeTest, NotConnectedRemoteWritesAreDropped) {
  test::WebsocketPeer peer;
  auto node = makeMirror(peer.port());
  // connect was never called, so the write is dropped at once and not kept for a later connection.
  node->setRemoteValue("/v", "1");
  EXPECT_EQ(node->pending_outgoing_messages.value.get(), 0u);
}

TEST_F(WebsocketClientNodeTest, ChangingThePortReconnectsTheSameClient) {
  test::WebsocketPeer first;
  test::WebsocketPeer second;
  auto node = makeMirror(first.port());
  node->connection_timeout.value.set(600);
  node->connect();
  ASSERT_TRUE(first.accept());
  ASSERT_TRUE(test::wait_until([&] { return node->connected.value.get(); }));
  const auto client = node->client;
  node->update_delay.value.set(1234);
  // Setting the port is enough to reconnect; the test does not call connect again.
  node->server_port.value.set(second.port());
  EXPECT_TRUE(test::wait_until([&] { return node->info_message.value.get() == "Reconnecting..."; }));
  ASSERT_TRUE(second.accept());
  // Without subscriptions the message is still sent, with an empty data object.
  EXPECT_EQ(second.receive(), R"({"event":"subscribe", "data":{}})");
  EXPECT_TRUE(test::wait_until([&] { return node->connected.value.get(); }));
  EXPECT_EQ(node->client, client);
  // The delay set on the node reaches the client already in use, and it survives the reconnection.
  EXPECT_EQ(client->pollDelay(), 1234u);
  // Only a replaced client counts as a reconnect; here the same client moved to another port.
  EXPECT_EQ(node->reconnect_count.value.get(), 0u);
}

// The watch starts 5 s after the first attempt, then looks once a second.
TEST_F(WebsocketClientNodeTest, TheWatchReplacesSilentClientsAndSkipsInvalidAddresses) {
  test::WebsocketPeer peer;
  // The test never accepts on the peer, so the connection is not completed and the client remains
  // silent.
  auto silent = makeMirror(peer.port());
  // Real time replaces the test's clock, which would stand still and never show any silence.
  silent->clock = [] { return std::chrono::steady_clock::now(); };
  silent->connection_timeout.value.set(0);
  auto invalid = makeMirror(peer.port());
  invalid->server_ip_address.value.set("");
  invalid->connection_timeout.value.set(0);

  const auto first_client = silent->client;
  silent->connect();
  invalid->connect();
  EXPECT_EQ(invalid->info_message.value.get(), "Invalid IP");
  // A timeout of 0 replaces the client at every look.
  ASSERT_TRUE(test::wait_until([&] { return silent->reconnect_count.value.get() >= 2; }, 15s));
  EXPECT_NE(silent->client, first_client);
  EXPECT_EQ(silent->pending_outgoing_messages.value.get(), 0u);
  EXPECT_FALSE(silent->connected.value.get());
  // No watch was armed for the invalid address.
  EXPECT_EQ(invalid->info_message.value.get(), "Invalid IP");
  // The wait above has lasted longer than an armed watch would need for its first look, so a count
  // of 0 means that none was running.
  EXPECT_EQ(invalid->reconnect_count.value.get(), 0u);
}

// --- against the program's own web server ---------------------------------------

unsigned short mirror_free_port() {
  // Port 0 lets the kernel choose. The acceptor closes on return, and the number then serves both
  // the first server and the one started after it.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// The real root with its web server on the port and an analog IO "dose".
class ServingRoot {
 public:
  explicit ServingRoot(unsigned short port) {
    // The board's Ethernet interface brings the network up, which starts the server.
    FormatXML format("<root name=\"root\"><am335x name=\"board\"/><web_server><port value=\"" +
                     std::to_string(port) +
                     "\"/></web_server><analog_io name=\"dose\"/></root>");
    // A top node that is not a Root gives null; then nothing is started and operator bool is
    // false.
    root_.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    if (root_) root_->init();
  }
  ~ServingRoot() {
    // Stops the root before the member destroys it, so destroying the object ends the server.
    if (root_) root_->stop();
  }
  explicit operator bool() const { return root_ != nullptr; }
  // Needs a root that was built. The field belongs to that root, so the pointer must not be used
  // after the server is reset; it is null if the path does not lead to a field.
  FieldBase* dose() const { return dynamic_cast<FieldBase*>(root_->findPath("/dose/value")); }

 private:
  std::unique_ptr<Root> root_;
};

TEST_F(WebsocketClientNodeTest, MirrorsTheProgramsServerAndComesBackWithIt) {
  test::DeviceRoot device;
  const unsigned short port = mirror_free_port();
  // Held by pointer, so that the test can end the server and start another one while the mirror
  // lives on.
  auto server = std::make_unique<ServingRoot>(port);
  ASSERT_TRUE(*server);
  ASSERT_NE(server->dose(), nullptr);

  auto node = makeMirror(port, {{"/dose/value", false}});
  // The silence after the server's end must be measured in real time, not with the test's standing
  // clock.
  node->clock = [] { return std::chrono::steady_clock::now(); };
  node->connection_timeout.value.set(1);
  node->update_delay.value.set(20);
  // The signal fires on the mirror's loop while the test's thread searches the list, so both take
  // this lock.
  std::mutex mutex;
  std::vector<std::string> values;
  node->fieldUpdated.connect([&](const Mirror::FieldData& field) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(field.path + "=" + node->fieldValue(field.path).str());
  });
  const auto mirrored = [&](const std::string& entry) {
    return test::wait_until([&] {
      std::lock_guard<std::mutex> lock(mutex);
      // Searches everything received so far and not just the last entry. The list is never
      // cleared, so each step of the test uses a value not seen before: 2.5, 4.25, then 7.
      return std::find(values.begin(), values.end(), entry) != values.end();
    }, 20s);
  };

  node->connect();
  ASSERT_TRUE(test::wait_until([&] { return node->connected.value.get(); }, 20s));
  server->dose()->fromJSON("2.5");
  EXPECT_TRUE(mirrored("/dose/value=2.5"));

  // A remote write reaches the server and comes back as an update (a later
  // change needs a later stamp of the test's clock).
  tick();
  node->setRemoteValue("/dose/value", "4.25");
  // The function after the arrows runs only when the check fails; it then lists what was received.
  EXPECT_TRUE(mirrored("/dose/value=4.25")) << [&] {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const auto& v : values) all += v + " ";
    return all;
  }();
  EXPECT_EQ(server->dose()->toJSON(), "4.25");
  EXPECT_TRUE(test::wait_until([&] { return node->pending_outgoing_messages.value.get() == 0; }));

  // The server ends: the silence is noticed and a new client tries again.
  // A slow first connection may have timed out once already: only a new
  // "Timeouted" tells that the silence after the end was noticed.
  node->info_message.value.set("");
  // Destroys the running root, which closes the connection from the server's side without any call
  // on the mirror.
  server.reset();
  EXPECT_TRUE(test::wait_until([&] { return node->info_message.value.get() == "Timeouted"; }, 20s));
  EXPECT_FALSE(node->connected.value.get());
  EXPECT_TRUE(test::wait_until([&] { return node->reconnect_count.value.get() >= 1; }, 20s));
  // Writes waiting for a lost connection are not carried over, so none is left to count.
  EXPECT_EQ(node->pending_outgoing_messages.value.get(), 0u);

  // Back on the same port, a new client connects and mirrors again.
  server = std::make_unique<ServingRoot>(port);
  ASSERT_TRUE(*server);
  ASSERT_TRUE(test::wait_until([&] { return node->connected.value.get(); }, 20s));
  tick();
  // The new root has a new field of its own, so the server's pointer to it is asked for again and
  // not kept from before.
  server->dose()->fromJSON("7");
  // The mirror had no call to connect after the restart: its link watch alone brought it back and
  // renewed the subscription.
  EXPECT_TRUE(mirrored("/dose/value=7"));
}

}  // namespace
