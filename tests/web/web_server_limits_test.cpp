// The web server of the real program on 127.0.0.1 against clients that do
// not play along: silent ones, ones that leave, oversized messages, slow
// uploads; and what it serves where (paths, compression).

#include <zlib.h>

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FieldBuffered.h"
#include "core/subs/SubscriptionSession.h"
#include "support/ChildProcess.h"
#include "std/filesystem.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

// A named namespace: the test sources of a folder share translation units.
namespace web_server_limits {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using test::HttpConnection;
using test::HttpReply;
using test::http::field;
using test::http::verb;

unsigned short free_port() {
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// A WebSocket client that completes its handshake and then speaks raw bytes
// on the socket, so that it can go silent, send half a frame or leave in the
// middle of a closing handshake. Every wait is bounded.
class RawWebsocket {
 public:
  explicit RawWebsocket(unsigned short port, const std::string& protocol = "") : ws_(io_) {
    auto& lowest = beast::get_lowest_layer(ws_);
    beast::error_code ec;
    lowest.expires_after(20s);
    lowest.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                         [&ec](beast::error_code e) { ec = e; });
    run();
    if (ec) return;
    if (!protocol.empty())
      ws_.set_option(websocket::stream_base::decorator([protocol](websocket::request_type& request) {
        request.set(beast::http::field::sec_websocket_protocol, protocol);
      }));
    lowest.expires_after(20s);
    ws_.async_handshake("127.0.0.1", "/", [&ec](beast::error_code e) { ec = e; });
    run();
    open_ = !ec;
    lowest.expires_never();
  }

  bool isOpen() const { return open_; }

  // One whole message through the WebSocket layer.
  bool send(const std::string& bytes, bool binary = false) {
    beast::error_code ec = net::error::timed_out;
    beast::get_lowest_layer(ws_).expires_after(20s);
    ws_.binary(binary);
    ws_.async_write(net::buffer(bytes), [&ec](beast::error_code e, std::size_t) { ec = e; });
    run();
    return !ec;
  }
  // The next message, or nothing when none came within the limit or the
  // connection ended (then `error` says why).
  std::optional<std::string> receive(std::chrono::seconds limit = 20s) {
    beast::flat_buffer buffer;
    error = net::error::timed_out;
    beast::get_lowest_layer(ws_).expires_after(limit);
    ws_.async_read(buffer, [this](beast::error_code e, std::size_t) { error = e; });
    run();
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Raw bytes on the socket, outside the WebSocket layer.
  bool sendRaw(const std::string& bytes) {
    beast::error_code ec = net::error::timed_out;
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.expires_after(20s);
    net::async_write(lowest, net::buffer(bytes), [&ec](beast::error_code e, std::size_t) { ec = e; });
    run();
    return !ec;
  }
  // A masked frame header (client frames are masked) announcing `length`
  // payload bytes, with the mask of zeros so that the payload goes as it is.
  static std::string frameHeader(unsigned char opcode, std::uint64_t length) {
    std::string header;
    header.push_back(static_cast<char>(0x80 | opcode));
    if (length < 126) {
      header.push_back(static_cast<char>(0x80 | length));
    } else if (length < 65536) {
      header.push_back(static_cast<char>(0x80 | 126));
      for (int shift = 8; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xff));
    } else {
      header.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xff));
    }
    header.append(4, '\0');
    return header;
  }
  // A close frame (code 1000), then the socket closes without waiting for
  // the server's answer.
  void closeAndLeave() {
    sendRaw(frameHeader(0x8, 2) + std::string("\x03\xe8", 2));
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }
  // Reads (and drops) whatever the server sends, answering nothing, until
  // the server ends the connection; false when it is still open after the
  // limit.
  bool waitForEnd(std::chrono::seconds limit) {
    auto& lowest = beast::get_lowest_layer(ws_);
    lowest.expires_after(limit);
    std::array<char, 4096> scratch;
    beast::error_code ec;
    while (!ec) {
      lowest.async_read_some(net::buffer(scratch), [&ec](beast::error_code e, std::size_t) { ec = e; });
      run();
    }
    return ec != beast::error::timeout;
  }

  beast::error_code error;

 private:
  void run() {
    io_.restart();
    io_.run();
  }

  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  bool open_ = false;
};

// An upload that sends its header and part of its body, then pauses. Every
// wait is bounded; a wait that runs out cancels its operation and leaves the
// connection open.
class SlowUpload {
 public:
  SlowUpload(unsigned short port, const std::string& target, std::size_t announced, const std::string& part)
      : socket_(io_), timer_(io_) {
    const beast::error_code ec = perform(
        [&](auto done) { socket_.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), done); },
        20s);
    if (ec) return;
    const std::string header = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               std::to_string(announced) + "\r\n\r\n";
    const std::string bytes = header + part;
    sent_ = !perform([&](auto done) { net::async_write(socket_, net::buffer(bytes), done); }, 20s);
  }

  bool sent() const { return sent_; }
  // Everything the server sends until it ends the connection; nothing when
  // the connection is still open after the limit.
  std::optional<std::string> untilClosed(std::chrono::seconds limit) {
    std::string received;
    std::array<char, 4096> scratch;
    while (true) {
      std::size_t got = 0;
      const beast::error_code ec = perform(
          [&](auto done) {
            socket_.async_read_some(net::buffer(scratch), [&got, done](beast::error_code e, std::size_t n) mutable {
              got = n;
              done(e);
            });
          },
          limit);
      received.append(scratch.data(), got);
      if (ec == net::error::operation_aborted) return std::nullopt;
      if (ec) return received;
    }
  }

 private:
  template <class Start>
  beast::error_code perform(Start start, std::chrono::seconds limit) {
    std::optional<beast::error_code> result;
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      timer_.cancel();
    });
    timer_.expires_after(limit);
    timer_.async_wait([&](beast::error_code ec) {
      if (!ec) socket_.cancel();
    });
    io_.restart();
    io_.run();
    return result.value_or(net::error::operation_aborted);
  }

  net::io_context io_;
  tcp::socket socket_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  bool sent_ = false;
};

class WebServerLimits : public ::testing::Test {
 protected:
  // Starts the program with a board and the web server on a free port;
  // `settings` goes inside the web server's element.
  void start(const std::string& settings = "", const std::string& more = "") {
    port = free_port();
    device.write("/root/config/system.xml", "<root name=\"root\"><am335x name=\"board\"/><web_server><port value=\"" +
                                                std::to_string(port) + "\"/>" + settings + "</web_server>" + more +
                                                "</root>");
    qva = std::make_unique<test::ChildProcess>(
        test::program_path(), std::vector<std::string>{"--dir", device.path("/root/config"), "system.xml"},
        device.dir());
    ASSERT_TRUE(qva->waitForOutput("System Initialized")) << qva->out();
    ASSERT_TRUE(test::wait_until([this] { return get("/io/index.html").status == 200; }, 20s));
    ASSERT_TRUE(test::wait_until([this] { return sessions() == 0; }, 20s)) << sessions();
  }

  HttpReply put(const std::string& target, const std::string& body) {
    return HttpConnection(port).request(verb::put, target, body, false);
  }

  HttpReply get(const std::string& target, const std::string& accept_encoding = "") {
    HttpConnection connection(port);
    test::http::request<test::http::string_body> request(verb::get, target, 11);
    request.set(field::host, "127.0.0.1");
    request.keep_alive(false);
    if (!accept_encoding.empty()) request.set(field::accept_encoding, accept_encoding);
    return connection.send(request);
  }

  // The server's "session_count" less the connection that reads it; -1
  // when it cannot be read.
  int sessions() {
    const HttpReply reply = get("/io/web_server/session_count/value.json");
    if (reply.status != 200) return -1;
    return std::stoi(reply.body) - 1;
  }

  test::DeviceRoot device;
  unsigned short port = 0;
  std::unique_ptr<test::ChildProcess> qva;
};

std::string gunzip(const std::string& in) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  std::string out;
  std::array<char, 65536> chunk;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : std::string();
}

TEST_F(WebServerLimits, SilentClientsAreDroppedWithinABound) {
  start("<websocket_timeout value=\"1\"/>");
  std::vector<std::unique_ptr<RawWebsocket>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<RawWebsocket>(port));
    ASSERT_TRUE(clients.back()->isOpen());
  }
  // One of them stops in the middle of a message.
  ASSERT_TRUE(clients.back()->sendRaw(RawWebsocket::frameHeader(0x2, 100000) + std::string(1000, 'x')));
  // None answers the server's close: each connection still ends, its idle
  // time-out and the bound of the closing handshake later.
  for (auto& client : clients) EXPECT_TRUE(client->waitForEnd(30s));
  EXPECT_TRUE(test::wait_until([this] { return sessions() == 0; }, 10s)) << sessions();
}

TEST_F(WebServerLimits, ClientsThatCloseAndLeaveLeaveTheCount) {
  // Far longer than the wait below: only the end of the connection can
  // remove the sessions in time.
  start("<websocket_timeout value=\"120\"/>");
  std::vector<std::unique_ptr<RawWebsocket>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<RawWebsocket>(port));
    ASSERT_TRUE(clients.back()->isOpen());
  }
  ASSERT_TRUE(test::wait_until([this] { return sessions() == 5; }, 20s)) << sessions();
  for (auto& client : clients) client->closeAndLeave();
  EXPECT_TRUE(test::wait_until([this] { return sessions() == 0; }, 20s)) << sessions();

  // The same when the client just drops the connection.
  auto dropped = std::make_unique<RawWebsocket>(port);
  ASSERT_TRUE(dropped->isOpen());
  ASSERT_TRUE(test::wait_until([this] { return sessions() == 1; }, 20s)) << sessions();
  dropped.reset();
  EXPECT_TRUE(test::wait_until([this] { return sessions() == 0; }, 20s)) << sessions();
}

TEST_F(WebServerLimits, TheIOTreeIsAFolderNotAPrefix) {
  start();
  EXPECT_EQ(get("/io/board.html").status, 200);
  EXPECT_EQ(get("/io/board").status, 200);
  for (const char* target : {"/ioboard.html", "/ioboard", "/ioboard/index.html", "/io_server.html"})
    EXPECT_EQ(get(target).status, 404) << target;
}

TEST_F(WebServerLimits, PagesAreCompressedWhenTheClientAcceptsIt) {
  start();
  const HttpReply plain = get("/io/index.html");
  ASSERT_EQ(plain.status, 200);
  EXPECT_NE(plain.header(field::content_encoding), "gzip");
  ASSERT_GT(plain.body.size(), 1000u);

  const HttpReply packed = get("/io/index.html", "deflate, gzip;q=0.8, br");
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(packed.header(field::content_encoding), "gzip");
  EXPECT_EQ(packed.header(field::content_type), "text/html");
  EXPECT_EQ(packed.header(field::vary), "Accept-Encoding");
  EXPECT_LT(packed.body.size(), plain.body.size() / 3);
  const std::string page = gunzip(packed.body);
  // The same page (values in it may have moved on meanwhile).
  ASSERT_GT(page.size(), 1000u);
  EXPECT_EQ(page.substr(0, 500), plain.body.substr(0, 500));
  EXPECT_EQ(page.substr(page.size() - 100), plain.body.substr(plain.body.size() - 100));

  for (const char* refused : {"gzip;q=0", "identity", "deflate", "x-gzip-not"}) {
    const HttpReply reply = get("/io/index.html", refused);
    EXPECT_NE(reply.header(field::content_encoding), "gzip") << refused;
    EXPECT_EQ(reply.body.substr(0, 500), plain.body.substr(0, 500)) << refused;
  }
}

// Starts the program's peak resident memory afresh from its present size.
bool reset_peak(int pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The program's peak resident memory in kB.
long peak_kb(int pid) {
  const std::string status = filesystem::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

TEST_F(WebServerLimits, MessagesBeyondTheLimitEndTheirConnection) {
  start();
  // A real message is served.
  RawWebsocket json(port);
  ASSERT_TRUE(json.isOpen());
  ASSERT_TRUE(json.send(R"({"event":"subscribe","data":{"/web_server/port/value":false}})"));
  ASSERT_TRUE(json.send(R"({"event":"get_id","data":""})"));
  const auto ids = json.receive();
  ASSERT_TRUE(ids);
  EXPECT_NE(ids->find("/web_server/port/value"), std::string::npos);

  // A subscription message of 8 MiB is far beyond any page's.
  json.send(R"({"event":"subscribe","data":{")" + std::string(8u << 20, 'a') + R"(":false}})");
  EXPECT_FALSE(json.receive());
  EXPECT_TRUE(test::wait_until([this] { return sessions() == 0; }, 20s)) << sessions();

  // The same in MessagePack: 8 MiB of nils.
  RawWebsocket mpack(port, "mpack");
  ASSERT_TRUE(mpack.isOpen());
  const std::uint32_t nils = 8u << 20;
  std::string array = "\xdd";
  for (int shift = 24; shift >= 0; shift -= 8) array.push_back(static_cast<char>((nils >> shift) & 0xff));
  mpack.send(array + std::string(nils, '\xc0'), true);
  EXPECT_FALSE(mpack.receive());
  EXPECT_TRUE(test::wait_until([this] { return sessions() == 0; }, 20s)) << sessions();
  // The server refused both as too big, rather than reading them.
  EXPECT_EQ(test::count_of(qva->out(), "Error: On websocket read ("), 2) << qva->out();
}

TEST_F(WebServerLimits, MessagePackMemoryStaysNearTheMessageSize) {
  start();
  RawWebsocket mpack(port, "mpack");
  ASSERT_TRUE(mpack.isOpen());
  // "get_id" as a map of two strings: its reply shows the session goes on.
  const std::string get_id = "\x82\xa5" "event" "\xa6" "get_id" "\xa4" "data" "\xa0";
  ASSERT_TRUE(mpack.send(get_id, true));
  ASSERT_TRUE(mpack.receive());
  ASSERT_TRUE(reset_peak(qva->pid()));
  const long before = peak_kb(qva->pid());
  ASSERT_GT(before, 0);

  // An array of 3 MiB nils, each one byte on the wire.
  const std::uint32_t nils = 3u << 20;
  std::string array = "\xdd";
  for (int shift = 24; shift >= 0; shift -= 8) array.push_back(static_cast<char>((nils >> shift) & 0xff));
  ASSERT_TRUE(mpack.send(array + std::string(nils, '\xc0'), true));
  // Counts that the remaining bytes cannot hold.
  ASSERT_TRUE(mpack.send("\xdd\xff\xff\xff\xff\xc0", true));
  ASSERT_TRUE(mpack.send("\xdf\x00\x10\x00\x00\xc0\xc0\xc0\xc0", true));
  ASSERT_TRUE(mpack.send(get_id, true));
  const auto reply = mpack.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "\xa9update_id");
  // The message in the read buffer and its JSON text (five bytes per nil,
  // grown by doubling): some times 3 MiB, not the 24 bytes per element of a
  // generic unpacked object and its text besides.
  EXPECT_LT(peak_kb(qva->pid()) - before, 64 * 1024);
  EXPECT_EQ(test::count_of(qva->out(), "Unpack error"), 2) << qva->out();
}

TEST_F(WebServerLimits, BufferedRingsAreBoundedPerSessionAndForAll) {
  std::string ios;
  for (int i = 0; i < 600; ++i) ios += "<analog_io name=\"a" + std::to_string(i) + "\"/>";
  start("", ios);
  std::string request = R"({"event":"subscribe","data":{)";
  for (int i = 0; i < 600; ++i) request += (i ? ",\"/a" : "\"/a") + std::to_string(i) + "/value\":true";
  request += "}}";
  // The subscriptions a session holds, by its "get_id" reply.
  const auto held = [](RawWebsocket& client) {
    if (!client.send(R"({"event":"get_id","data":""})")) return -1;
    const auto ids = client.receive();
    return ids ? test::count_of(*ids, "/value\"") : -1;
  };
  // Number fields record 16-byte samples.
  const int per_session = static_cast<int>(SubscriptionSession::kSessionRingLimit /
                                           (SubscriptionSession::kBufferedLength * sizeof(FieldHistory<double>::Sample)));
  const int sessions_in_all = static_cast<int>(SubscriptionSession::kAllRingLimit / SubscriptionSession::kSessionRingLimit);
  ASSERT_LT(per_session, 600);

  std::vector<std::unique_ptr<RawWebsocket>> clients;
  for (int i = 0; i <= sessions_in_all; ++i) {
    SCOPED_TRACE(i);
    clients.push_back(std::make_unique<RawWebsocket>(port));
    ASSERT_TRUE(clients.back()->isOpen());
    ASSERT_TRUE(clients.back()->send(request));
    // The sessions before fill the bound of all.
    EXPECT_EQ(held(*clients.back()), i < sessions_in_all ? per_session : 0);
  }
  EXPECT_TRUE(test::wait_until([this] { return test::count_of(qva->out(), "Error: Buffered subscriptions beyond") ==
                                                 sessions_in_all + 1; }, 10s))
      << qva->out();

  // A session that ends gives its share back.
  clients.front().reset();
  ASSERT_TRUE(test::wait_until([&] { return sessions() == sessions_in_all; }, 20s)) << sessions();
  ASSERT_TRUE(clients.back()->send(request));
  EXPECT_EQ(held(*clients.back()), per_session);
}

TEST_F(WebServerLimits, SlowUploadsCannotHoldTheServer) {
  start("<websocket_timeout value=\"2\"/>",
        "<upload_io name=\"up\"><target value=\"/root/config/up.bin\"/></upload_io>");
  const HttpReply first = put("/root/config/up.bin", "first");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(device.read("/root/config/up.bin"), "first");

  // Ten uploads announce 8 MiB each, send 3 MiB and pause.
  ASSERT_TRUE(reset_peak(qva->pid()));
  const long before = peak_kb(qva->pid());
  const std::string part(3u << 20, 'x');
  std::vector<std::unique_ptr<SlowUpload>> uploads;
  for (int i = 0; i < 10; ++i) {
    uploads.push_back(std::make_unique<SlowUpload>(port, "/root/config/up.bin", 8u << 20, part));
    ASSERT_TRUE(uploads.back()->sent());
  }
  // Other clients are answered meanwhile.
  EXPECT_EQ(get("/io/index.html").status, 200);
  // The bodies went to files, not to memory.
  EXPECT_LT(peak_kb(qva->pid()) - before, 8 * 1024);
  // Only a few run at once: the others are refused at once; the paused ones
  // end at the pause's bound, long before the HTTP time-out.
  int refused = 0;
  for (auto& upload : uploads) {
    const auto received = upload->untilClosed(30s);
    EXPECT_TRUE(received);
    if (received && received->rfind("HTTP/1.1 500", 0) == 0) ++refused;
  }
  EXPECT_GE(refused, 6);
  EXPECT_EQ(device.read("/root/config/up.bin"), "first");
  // The uploads' own partial files; the program's stores write theirs beside
  // them at any moment.
  for (const std::string& name : filesystem::read_dir(device.path("/root/config")))
    EXPECT_EQ(name.find("up.bin.tmp."), std::string::npos) << name;

  // A whole upload of the largest size still goes through.
  const std::string whole(8u << 20, 'y');
  EXPECT_EQ(put("/root/config/up.bin", whole).status, 200);
  EXPECT_EQ(device.read("/root/config/up.bin"), whole);
}

}  // namespace web_server_limits
