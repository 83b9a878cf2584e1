#include "web/WebsocketSession.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <msgpack.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/IO.h"
#include "core/StringIO.h"
#include "support/ClockedTest.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "std/logging.h"
#include "web/SessionManager.h"

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using test::named;

// A server on 127.0.0.1 that does what the HTTP session does with an upgrade:
// reads the request and hands the socket to a WebSocket session. One thread,
// one loop, every accepted socket on a strand of it.
class Server {
 public:
  explicit Server(std::shared_ptr<SessionManager> manager) : manager_(std::move(manager)), acceptor_(io_) {
    // Port 0 lets the system pick a free port, so runs side by side do not collide. The number
    // exists only after bind(), which is why it is read back from the acceptor.
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // The first accept is pending before the thread starts: run() on a loop without work would
    // return at once and the server would never answer.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    // Posted, not called, because the acceptor and the sessions are worked on by the loop's
    // thread. Closing the acceptor completes the pending accept with an error, and that ends the
    // accept chain.
    net::post(io_, [this] {
      acceptor_.close();
      manager_->closeAll();
    });
    // Closing handshakes end within the bound or are abandoned with the loop.
    test::wait_until([this] { return manager_->size() == 0; }, 2000ms);
    // stop() makes run() return even with handlers still pending. The join has to come before the
    // members go, since the handlers use them through `this`.
    io_.stop();
    thread_.join();
  }

  unsigned short port() const { return port_; }
  // The server side of every accepted upgrade, in order.
  std::vector<std::weak_ptr<WebsocketSession>> sessions() {
    // The loop's thread appends while the test's thread reads, so the caller gets a copy made
    // under the lock. The pointers are weak so that this list does not keep an ended session
    // alive.
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_;
  }
  net::io_context& io() { return io_; }

 private:
  // Everything the asynchronous read works on. The completion handler holds it by shared_ptr, so
  // socket, buffer and request stay at one address until the read is done.
  struct Upgrade {
    tcp::socket socket;
    beast::flat_buffer buffer;
    WebsocketSession::Request request;
  };

  void accept() {
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket socket) {
      // Also the way out: the error from closing the acceptor in the destructor arrives here, and
      // returning before the accept() below leaves no new accept pending.
      if (ec) return;
      auto upgrade = std::make_shared<Upgrade>(Upgrade{std::move(socket), {}, {}});
      http::async_read(upgrade->socket, upgrade->buffer, upgrade->request,
                       [this, upgrade](beast::error_code read_error, std::size_t) {
                         if (read_error) return;
                         auto session = std::make_shared<WebsocketSession>(std::move(upgrade->socket), manager_);
                         {
                           // Listed before run(), so before the upgrade can be answered: a client
                           // whose handshake has succeeded finds its session in sessions().
                           std::lock_guard<std::mutex> lock(mutex_);
                           sessions_.push_back(session);
                         }
                         session->run(upgrade->request);
                       });
      accept();
    });
  }

  net::io_context io_;
  std::shared_ptr<SessionManager> manager_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::vector<std::weak_ptr<WebsocketSession>> sessions_;
  std::thread thread_;
};

// A WebSocket client whose every wait is bounded: each operation runs the
// client's own loop for at most its limit.
class Client {
 public:
  explicit Client(unsigned short port) : port_(port), ws_(io_) {}

  // Connects the TCP socket, then does the WebSocket handshake, and returns the first error.
  // `response` is filled by the handshake, so after a refusal it still shows the server's HTTP
  // answer.
  beast::error_code connect(const std::map<http::field, std::string>& headers = {}) {
    beast::error_code ec = perform([&](auto handler) {
      beast::get_lowest_layer(ws_).async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), handler);
    });
    if (ec) return ec;
    // The decorator runs while the handshake request is being built, so it must be set before
    // async_handshake. It holds its own copy of the headers.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [field, value] : headers) request.set(field, value);
    }));
    return perform([&](auto handler) {
      ws_.async_handshake(response, "127.0.0.1:" + std::to_string(port_), "/", handler);
    });
  }

  void send(const std::string& bytes, bool binary) {
    ws_.binary(binary);
    const beast::error_code ec = perform([&](auto handler) { ws_.async_write(net::buffer(bytes), handler); });
    EXPECT_FALSE(ec) << ec.message();
  }

  // The next message; nothing when the wait ran out or the connection ended
  // (then `error` tells why).
  std::optional<std::string> receive(std::chrono::milliseconds limit = 5000ms) {
    beast::flat_buffer buffer;
    error = perform([&](auto handler) { ws_.async_read(buffer, handler); }, limit);
    if (error) return std::nullopt;
    // Describes the message just read, so it is taken only after a successful read; after a
    // failure `binary` keeps its former value.
    binary = ws_.got_binary();
    return beast::buffers_to_string(buffer.data());
  }

  websocket::stream<beast::tcp_stream>& stream() { return ws_; }
  tcp::socket& socket() { return beast::get_lowest_layer(ws_).socket(); }

  websocket::response_type response;
  beast::error_code error;
  bool binary = false;

 private:
  template <class Start>
  beast::error_code perform(Start start, std::chrono::milliseconds limit = 5000ms) {
    // Starts one operation and runs the loop until its handler has stored a result or the limit is
    // over. The handler ignores arguments after the error code, so connect, handshake, read and
    // write can share it.
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // A loop that ran out of work stays stopped, and without restart() the next run_for() would
    // return at once. run_for() also returns as soon as the operation is done, so the limit is
    // only spent when nothing happens.
    io_.restart();
    io_.run_for(limit);
    if (!result) {
      // The handler refers to `result` here and the operation to the caller's buffer. Cancelling
      // and running the loop again lets it complete while both still exist; the caller is told
      // timed_out either way.
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run_for(1000ms);
      return net::error::timed_out;
    }
    return *result;
  }

  net::io_context io_;
  unsigned short port_;
  websocket::stream<beast::tcp_stream> ws_;
};

// The log's records, collected from any thread while it lives.
class LogLines {
 public:
  // The target captures `this`, so the destructor must take it out again. Records may come from
  // the server's thread while the test counts, hence the lock.
  LogLines() {
    logging::set_record_target([this](const std::string& record) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    });
  }
  ~LogLines() { logging::set_record_target({}); }
  // Records that hold `part`.
  int count(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(records_.begin(), records_.end(), [&part](const std::string& record) {
      return record.find(part) != std::string::npos;
    }));
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& record : records_) out += record + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> records_;
};

// Packs {"event": event}, or {"event": event, "data": data} when data is given. The map header
// states the number of pairs, 1 or 2, and must match what is packed after it.
std::string mpack_message(const std::string& event, const std::map<std::string, bool>* data = nullptr) {
  msgpack::sbuffer buffer;
  msgpack::packer<msgpack::sbuffer> packer(buffer);
  packer.pack_map(data ? 2 : 1);
  packer.pack(std::string("event"));
  packer.pack(event);
  if (data) {
    packer.pack(std::string("data"));
    packer.pack(*data);
  }
  return std::string(buffer.data(), buffer.size());
}

const std::string kGet = R"({"event":"get"})";
const std::string kEmptyUpdate = R"({"event": "update", "data":{}})";
// A bare MessagePack string: 0xa9 is the short string header 0xa0 plus the length 9, then the nine
// characters. With nothing behind it, the reply names no changed value.
const std::string kEmptyIds = "\xa9update_id";

class WebsocketSessionTest : public test::ClockedTest {
 protected:
  // The tree is running and x has its value before the server takes the first connection, so no
  // session meets a half-started tree.
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    x.value.set(1.5);
    server.emplace(manager);
  }
  void TearDown() override {
    // The server's destructor closes the sessions and waits for them, so this has to come before
    // the base class's clean-up.
    server.reset();
    ClockedTest::TearDown();
  }
  unsigned short port() const { return server->port(); }

  test::TestRoot root;
  IO<double> x{named(&root, "x")};
  StringIO big{named(&root, "big")};
  std::mutex counts_mutex;
  std::vector<std::size_t> counts;
  // The callback can run on the server's thread, hence the mutex. `counts` and its mutex are
  // declared before the manager and so outlive it.
  std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>([this](std::size_t count) {
    std::lock_guard<std::mutex> lock(counts_mutex);
    counts.push_back(count);
  });
  // Made after the tree and gone before it: sessions follow its fields.
  std::optional<Server> server;
};

// "json" wins wherever it stands in the list: "mpack, json" is still answered "json". An unknown
// name alone gets the JSON form and no protocol header, just like a request that offers nothing.
TEST_F(WebsocketSessionTest, SubprotocolChoosesTheFormAndTheAnswer) {
  struct Case {
    const char* offered;  // null: no header
    const char* answered;  // null: no header
    bool mpack;
  } cases[] = {
      {nullptr, nullptr, false},
      {"mpack", "mpack", true},
      {"json, mpack", "json", false},
      {"json", "json", false},
      {"mpack, json", "json", false},
      {"other", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered ? c.offered : "none");
    Client client(port());
    std::map<http::field, std::string> headers;
    if (c.offered) headers[http::field::sec_websocket_protocol] = c.offered;
    ASSERT_FALSE(client.connect(headers));
    EXPECT_EQ(client.response[http::field::server], "QVA");
    const auto answered = client.response.find(http::field::sec_websocket_protocol);
    if (c.answered) {
      ASSERT_NE(answered, client.response.end());
      EXPECT_EQ(answered->value(), c.answered);
    } else {
      EXPECT_EQ(answered, client.response.end());
    }
    // A JSON session answers the text "get"; a MessagePack one only the
    // binary "get_id" that follows.
    client.send(kGet, false);
    client.send(mpack_message("get_id"), true);
    EXPECT_EQ(client.receive(), c.mpack ? kEmptyIds : kEmptyUpdate);
  }
}

TEST_F(WebsocketSessionTest, RepliesTakeTheFrameTypeOfTheRequest) {
  Client json(port());
  ASSERT_FALSE(json.connect());
  Client mpack(port());
  ASSERT_FALSE(mpack.connect({{http::field::sec_websocket_protocol, "mpack"}}));
  // Changing the type in both directions on one connection shows that each reply follows its own
  // request and not the first one.
  for (bool binary : {true, false, true}) {
    json.send(kGet, binary);
    EXPECT_EQ(json.receive(), kEmptyUpdate);
    EXPECT_EQ(json.binary, binary);
  }
  // MessagePack is no UTF-8 text, which text frames must carry: its
  // messages come in binary frames, and a text frame between them is no
  // reason to answer in text.
  mpack.send(mpack_message("get_id"), true);
  EXPECT_EQ(mpack.receive(), kEmptyIds);
  EXPECT_TRUE(mpack.binary);
  // This text message draws no reply, so the next message read belongs to the "get_id" after it.
  mpack.send(kGet, false);
  mpack.send(mpack_message("get_id"), true);
  EXPECT_EQ(mpack.receive(), kEmptyIds);
  EXPECT_TRUE(mpack.binary);
}

TEST_F(WebsocketSessionTest, MessagePackSessionOverTheWire) {
  Client client(port());
  ASSERT_FALSE(client.connect({{http::field::sec_websocket_protocol, "mpack"}}));
  const std::map<std::string, bool> data{{"/x/value", false}};
  client.send(mpack_message("subscribe", &data), true);
  client.send(mpack_message("get"), true);
  {
    LogLines log;
    // An empty message cannot be unpacked. It costs one log record, not the session, which still
    // answers the next request. The log is captured before the send, and the reply comes after the
    // error, so the count is complete by then.
    client.send(std::string(), true);
    client.send(mpack_message("get_id"), true);
    const auto reply = client.receive();
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The expected tail is the value's serial followed by its path. With a serial of 5 that would
    // be the byte 0x05, then 0xa8 and the eight characters of "/x/value".
    packer.pack_uint32(x.value.getSerial());
    packer.pack(std::string("/x/value"));
    EXPECT_EQ(reply, kEmptyIds + std::string(buffer.data(), buffer.size()));
    EXPECT_EQ(log.count("Error: Unpack error"), 1) << log.all();
  }
}

TEST_F(WebsocketSessionTest, FullManagerClosesTheNewConnectionAtOnce) {
  struct Idle : ISession {
    void close() override {}
  };
  auto idle = std::make_shared<Idle>();
  // One object registered again and again fills the range, as each registration counts: size() is
  // 300 afterwards. The real connection then finds no room, so its handshake fails without any
  // answer carrying the server header.
  for (int i = 0; i < SessionManager::kIdRange; ++i) manager->registerSession(idle);
  ASSERT_EQ(manager->nextId(), 1);
  Client client(port());
  EXPECT_TRUE(client.connect());
  EXPECT_EQ(manager->size(), 300u);
  EXPECT_TRUE(client.response.find(http::field::server) == client.response.end());
  // The idle entries never leave by themselves, and the server's destructor waits up to 2000 ms
  // for the manager to be empty.
  manager->closeAll();
}

// With a timeout of 1 s, the polling client is never quiet for much longer than 100 ms, while the
// silent one has been quiet for 1.5 s when the check is made.
TEST_F(WebsocketSessionTest, IdleSessionsAreClosedPollingOnesStay) {
  manager->setWebsocketTimeout(1);
  Client silent(port());
  ASSERT_FALSE(silent.connect());
  Client polling(port());
  ASSERT_FALSE(polling.connect());
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < end) {
    polling.send(kGet, false);
    EXPECT_EQ(polling.receive(), kEmptyUpdate);
    std::this_thread::sleep_for(100ms);
  }
  manager->expireSessions();  // the web server's 3 s check
  EXPECT_FALSE(silent.receive());
  EXPECT_EQ(silent.error, websocket::error::closed) << silent.error.message();
  EXPECT_EQ(silent.stream().reason().code, websocket::close_code::normal);
  polling.send(kGet, false);
  EXPECT_EQ(polling.receive(), kEmptyUpdate);
  EXPECT_TRUE(test::wait_until([&] { return manager->size() == 1; }));
}

TEST_F(WebsocketSessionTest, StopTwiceClosesAndRemovesOnce) {
  Client client(port());
  ASSERT_FALSE(client.connect());
  ASSERT_TRUE(test::wait_until([&] { return server->sessions().size() == 1; }));
  auto session = server->sessions().front().lock();
  ASSERT_TRUE(session);
  // Both calls run in one handler on the server's loop, so nothing of the session can run between
  // them.
  net::post(server->io(), [session] {
    session->stop();  // expiry
    session->stop();  // and a read error
  });
  // Reading is what makes the client answer the close frame; without it the closing handshake
  // could not finish.
  EXPECT_FALSE(client.receive());
  EXPECT_EQ(client.error, websocket::error::closed) << client.error.message();
  EXPECT_EQ(client.stream().reason().code, websocket::close_code::normal);
  EXPECT_TRUE(test::wait_until([&] { return manager->size() == 0; }));
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(counts_mutex);
  // One registration and one removal. The pause above gives a second removal time to show up as an
  // extra entry.
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 0}));
}

TEST_F(WebsocketSessionTest, ReadErrorsAreLoggedAndEndTheSession) {
  Client client(port());
  ASSERT_FALSE(client.connect());
  LogLines log;
  // A client frame without a mask breaks the protocol.
  const char unmasked[] = {'\x81', '\x01', 'a'};
  // Written to the raw socket, because the stream would mask the frame. 0x81 starts a final text
  // frame, and 0x01 is a length of 1 with the mask bit clear.
  net::write(client.socket(), net::buffer(unmasked, sizeof unmasked));
  // The server fails the connection; the read ends once the client answered.
  EXPECT_FALSE(client.receive());
  EXPECT_EQ(client.stream().reason().code, websocket::close_code::protocol_error);
  EXPECT_TRUE(test::wait_until([&] { return log.count("Error: On websocket read (") == 1; })) << log.all();
  // The failed connection is gone, and with it the session: it does not
  // wait for its expiry.
  EXPECT_TRUE(test::wait_until([&] { return manager->size() == 0; }));
}

TEST_F(WebsocketSessionTest, AClientThatStopsReadingHoldsUpNobodyElse) {
  big.value.set(std::string(1 << 20, 'b'));
  Client stuck(port());
  ASSERT_FALSE(stuck.connect());
  Client polling(port());
  ASSERT_FALSE(polling.connect());
  stuck.send(R"({"event":"subscribe","data":{"/big/value":false}})", false);
  stuck.send(R"({"event":"config","data":{"always_update":true}})", false);
  // Each "get" asks for a 1 MiB reply that the client never reads.
  const std::size_t gets = 2 * WebsocketSession::kQueueLimit / (1 << 20);
  // Twice the limit is asked for, as socket buffers take up some replies before the queue grows: a
  // limit of 16 MiB would give 32 rounds. The polling client must be answered in every round, and
  // it shares the server's only thread with the stuck one.
  for (std::size_t i = 0; i < gets; ++i) {
    stuck.send(kGet, false);
    polling.send(kGet, false);
    ASSERT_EQ(polling.receive(), kEmptyUpdate) << i;
  }
  // From two sessions to one: the stuck one is dropped, and the replies below show that the
  // polling one is left.
  EXPECT_TRUE(test::wait_until([&] { return manager->size() == 1; }, 10000ms));
  polling.send(kGet, false);
  EXPECT_EQ(polling.receive(), kEmptyUpdate);
}

// An Origin has to match the address the client connected to, port included, while the case of the
// scheme does not matter. A request without the header is accepted; the literal "null" is not.
TEST_F(WebsocketSessionTest, UpgradesFromOtherSitesAreRefused) {
  const std::string here = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    std::optional<std::string> origin;
    bool accepted;
  } cases[] = {
      {std::nullopt, true},
      {here, true},
      {"HTTP://127.0.0.1:" + std::to_string(port()), true},
      {"http://elsewhere.example", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:1", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.value_or("none"));
    // The previous case's client has gone.
    ASSERT_TRUE(test::wait_until([&] { return manager->size() == 0; }));
    LogLines log;
    Client client(port());
    std::map<http::field, std::string> headers;
    if (c.origin) headers[http::field::origin] = *c.origin;
    const beast::error_code ec = client.connect(headers);
    if (c.accepted) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(test::wait_until([&] { return manager->size() == 1; }));
    } else {
      EXPECT_TRUE(ec);
      // The refusal is a plain HTTP answer in place of the upgrade, so the handshake fails and no
      // session is registered.
      EXPECT_EQ(client.response.result(), http::status::forbidden);
      EXPECT_EQ(manager->size(), 0u);
      EXPECT_TRUE(test::wait_until([&] { return log.count("Error: ") == 1; })) << log.all();
      EXPECT_EQ(log.count(*c.origin), 1) << log.all();
    }
  }
}

}  // namespace
