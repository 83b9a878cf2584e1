// The web server node under the real root: its fields, its listener on a
// loopback port of the test's choosing, and the script-file manager with the
// root's files watcher.

#include "web/WebServer.h"

#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/NodeFactory.h"
#include "core/net/NetworkManager.h"
#include "core/Root.h"
#include "formats/FormatXML.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"
#include "web/SessionManager.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using test::HttpConnection;
using test::http::verb;

// A loopback port that nothing listens on now.
unsigned short free_port() {
  // Port 0 makes the kernel pick an unused port. The acceptor closes when the function returns,
  // which leaves the number free for the server to bind.
  net::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Gives two lowercase digits per byte, so always 40 characters. The bundle test builds the
// expected names of the checksum copies from it.
std::string sha1_hex(const std::string& data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  // Two digits and the terminating null that snprintf writes.
  char byte[3];
  for (unsigned char d : digest) {
    // The 02 keeps a leading zero: byte 10 becomes "0a", not "a", so the length of the text never
    // varies.
    std::snprintf(byte, sizeof byte, "%02x", d);
    hex += byte;
  }
  return hex;
}

// The files in /root/web whose names begin with the prefix.
std::vector<std::string> web_files(const test::DeviceRoot& device, const std::string& prefix) {
  std::vector<std::string> out;
  // rfind with start position 0 can match only at index 0, so this is a plain prefix test. The
  // names carry no directory part.
  for (const std::string& name : filesystem::read_dir(device.path("/root/web")))
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  return out;
}

// The real root built from a configuration and started, stopped at the end.
class RunningRoot {
 public:
  explicit RunningRoot(const std::string& xml) {
    FormatXML format(xml);
    // The cast gives null when the configuration's top node is not a Root. Then root_ stays empty,
    // init is not run, and operator bool reports it.
    root_.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    if (root_) root_->init();
  }
  // The body runs before the member is destroyed, so the root is stopped while its nodes still
  // exist.
  ~RunningRoot() {
    if (root_) root_->stop();
  }
  // Like web(), this needs a root that was built; operator bool is the only accessor that accepts
  // an empty one.
  Root* operator->() const { return root_.get(); }
  explicit operator bool() const { return root_ != nullptr; }
  WebServer& web() const { return root_->web_server; }

 private:
  std::unique_ptr<Root> root_;
};

// The extra text goes inside the web_server element, after its port. Port 8080 with no extra text
// gives <web_server><port value="8080"/></web_server>.
std::string config_with_port(unsigned short port, const std::string& more = "") {
  // The board's Ethernet interface brings the network up, which starts the server.
  return "<root name=\"root\"><am335x name=\"board\"/><web_server><port value=\"" + std::to_string(port) + "\"/>" +
         more + "</web_server></root>";
}

class WebServerTest : public test::ClockedTest {
 protected:
  // Each test gets a fresh fixture and so its own device tree. A RunningRoot is local to a test
  // body and is gone before this member, so the files outlast the root that watches them.
  test::DeviceRoot device;
};

// Runs after every job the web server's loop had been given: the listener is
// made (or has failed) by then.
void wait_for_loop(WebServer& web) {
  // The server starts once the board's interface has brought the network up.
  auto* net = dynamic_cast<NetworkManager*>(web.getRoot()->findChild("net"));
  // A failed ASSERT leaves only this helper, which is why it returns void; the calling test goes
  // on with its next line.
  ASSERT_NE(net, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return net->isNetworkUp(); }, 10s));
  // The flag is shared with the posted job, because the job may still run after a timed-out wait
  // has ended this function.
  auto done = std::make_shared<std::atomic<bool>>(false);
  net::post(web.ioContext(), [done] { done->store(true); });
  ASSERT_TRUE(test::wait_until([&] { return done->load(); }, 10s));
}

// Here the node is built alone, with no root and only init0, so the values are those of the
// constructor and not of a configuration.
TEST_F(WebServerTest, DefaultsWithoutConfiguration) {
  EXPECT_TRUE(NodeFactory::has("web_server"));
  EXPECT_TRUE(NodeFactory::has("WebServer"));
  WebServer web(VTree().set("name", "web_server"));
  web.init0();
  EXPECT_TRUE(web.hidden.get());
  EXPECT_EQ(web.getLabel(), "Web Server");
  EXPECT_TRUE(web.enabled.hidden.get());
  EXPECT_EQ(web.thread_priority.value.get(), 15);
  EXPECT_EQ(web.watchdog_timeout.value.get(), 20000);
  EXPECT_EQ(web.worker.getLabel(), "Worker");
  EXPECT_EQ(web.worker.watchdog_timeout.value.get(), 10000);

  EXPECT_EQ(web.port.value.get(), 80);
  EXPECT_EQ(web.endpointPort(), 80);
  // The fields have different value types, and a braced list needs a single one, hence the casts
  // to the common base.
  for (IOBase* io : {static_cast<IOBase*>(&web.port), static_cast<IOBase*>(&web.http_timeout),
                     static_cast<IOBase*>(&web.websocket_timeout)}) {
    SCOPED_TRACE(io->getName());
    EXPECT_EQ(io->store.get(), "network");
    EXPECT_EQ(io->permissions.get(), "protected");
  }
  EXPECT_EQ(web.http_timeout.value.get(), 180u);
  EXPECT_EQ(web.websocket_timeout.value.get(), 10u);
  EXPECT_EQ(web.http_timeout.units.get(), "s");
  EXPECT_EQ(web.websocket_timeout.units.get(), "s");
  for (IO<unsigned int>* counter :
       {&web.created_http_session_count, &web.created_websocket_session_count, &web.session_count}) {
    SCOPED_TRACE(counter->getName());
    EXPECT_EQ(counter->value.get(), 0u);
    EXPECT_FALSE(counter->isWritable());
  }

  JsFileManager& js = web.js_file_manager;
  EXPECT_EQ(js.getLabel(), "JS File Manager");
  // With no root running, the two paths name the plain bundles. Once the manager has made checksum
  // copies, the same fields name the copies.
  EXPECT_EQ(js.main_js.value.get(), "/root/web/main.js.gz");
  EXPECT_EQ(js.inline_js.value.get(), "/root/web/inline.js.gz");
  EXPECT_EQ(js.data_protocol.value.get(), "data_protocol_json");
  EXPECT_EQ(js.data_protocol.store.get(), "config");
  EXPECT_EQ(js.data_protocol_json.getLabel(), "json");
  EXPECT_EQ(js.data_protocol_mpack.getLabel(), "mpack");
}

TEST_F(WebServerTest, ListensServesAndCountsSessions) {
  const unsigned short port = free_port();
  // The capture must exist before the root starts, since the listening line is printed during the
  // start.
  test::CapturedOutput output;
  RunningRoot root(config_with_port(port));
  ASSERT_TRUE(root);
  WebServer& web = root.web();
  EXPECT_EQ(web.endpointPort(), port);
  wait_for_loop(web);
  EXPECT_TRUE(output.contains("Listening on port " + std::to_string(port)));

  {
    // Both connections stay open until the block ends; that is what lets the session count reach
    // 2.
    HttpConnection first(port);
    EXPECT_EQ(first.request(verb::get, "/io/index.html").status, 200);
    HttpConnection second(port);
    EXPECT_EQ(second.request(verb::get, "/io/web_server/port/value.json").body, std::to_string(port));
    // Sessions are counted on the server's side, not by this thread, so the value is waited for.
    // Once it is 2, the total of created sessions can be read directly.
    EXPECT_TRUE(test::wait_until([&] { return web.session_count.value.get() == 2; }));
    EXPECT_EQ(web.created_http_session_count.value.get(), 2u);
  }
  // Both clients closed: their sessions leave the manager.
  EXPECT_TRUE(test::wait_until([&] { return web.session_count.value.get() == 0; }, 10s));
  // The created counters are totals and do not fall when sessions end; only session_count goes
  // back to 0.
  EXPECT_EQ(web.created_http_session_count.value.get(), 2u);
  EXPECT_EQ(web.created_websocket_session_count.value.get(), 0u);

  // An upgraded connection counts as a WebSocket session only.
  {
    test::WebsocketConnection websocket(port);
    ASSERT_TRUE(websocket.isOpen());
    EXPECT_TRUE(test::wait_until([&] { return web.created_websocket_session_count.value.get() == 1; }));
    // The upgrade request itself arrives over HTTP, yet the HTTP total stays at the 2 from the
    // block above.
    EXPECT_EQ(web.created_http_session_count.value.get(), 2u);
    EXPECT_TRUE(test::wait_until([&] { return web.session_count.value.get() == 1; }));
  }
  EXPECT_TRUE(test::wait_until([&] { return web.session_count.value.get() == 0; }, 10s));
  EXPECT_EQ(web.created_websocket_session_count.value.get(), 1u);

  // A new port waits for the next start; the running listener stays.
  const unsigned short other = free_port();
  web.port.value.set(other);
  // endpointPort follows the field at once, although the listener does not move. It tells the
  // configured port, not necessarily the one in use.
  EXPECT_EQ(web.endpointPort(), other);
  EXPECT_EQ(HttpConnection(port).request(verb::get, "/io/index.html").status, 200);
  EXPECT_FALSE(HttpConnection(other).connected());
}

TEST_F(WebServerTest, TimeoutChangesActAtTheNextStage) {
  const unsigned short port = free_port();
  RunningRoot root(config_with_port(port));
  WebServer& web = root.web();
  wait_for_loop(web);
  // The two limits differ so that the elapsed time tells which one ended the connection: a close
  // before 7 s cannot come from the HTTP time-out.
  web.websocket_timeout.value.set(1);
  web.http_timeout.value.set(7);
  EXPECT_EQ(web.sessionManager()->websocketTimeout(), 1u);
  EXPECT_EQ(web.sessionManager()->httpTimeout(), 7u);
  HttpConnection connection(port, 60s);
  ASSERT_TRUE(connection.connected());
  ASSERT_EQ(connection.request(verb::get, "/io/index.html").status, 200);
  // Taken after the reply, so that only the idle time of the kept connection is measured.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(connection.waitClosed(60s));
  // Far below the default of 10 s and the HTTP time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 7s);
}

TEST_F(WebServerTest, TakenPortLogsTheBindErrorAndTheNodeKeepsWorking) {
  net::io_context io;
  // Opened, bound and set listening step by step, because the acceptor's constructor with an
  // endpoint would also set the reuse-address option by default.
  tcp::acceptor holder(io);
  holder.open(tcp::v4());
  // Bound to every IPv4 address, so the port collides with the server's whichever local IPv4
  // address the server binds.
  holder.bind(tcp::endpoint(tcp::v4(), 0));
  holder.listen();
  const unsigned short port = holder.local_endpoint().port();

  test::CapturedOutput output;
  RunningRoot root(config_with_port(port));
  WebServer& web = root.web();
  wait_for_loop(web);
  // One copy of the output serves both checks, so they judge the same log.
  const std::string log = output.text();
  EXPECT_NE(log.find("Error: bind Address already in use"), std::string::npos) << log;
  EXPECT_EQ(log.find("Listening on port"), std::string::npos);

  // A connection reaches the holder's socket only.
  tcp::socket client(io);
  // The connection succeeds although the holder never accepts: the kernel completes it in the
  // listen queue.
  client.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // The absence of a session cannot be waited for, so a fixed pause gives a wrong accept the time
  // to show up in the counter.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(web.created_http_session_count.value.get(), 0u);
  web.http_timeout.value.set(30);
  EXPECT_EQ(web.http_timeout.value.get(), 30u);
  // The session manager exists and follows its settings even though the listener could not be
  // made.
  EXPECT_EQ(web.sessionManager()->httpTimeout(), 30u);
}

TEST_F(WebServerTest, AcceptsAreSpacedOutAndAllArrive) {
  const unsigned short port = free_port();
  RunningRoot root(config_with_port(port));
  WebServer& web = root.web();
  wait_for_loop(web);
  // This first connection is counted before the clock starts. It is the 1 in the bound of 1 + 25
  // and in the final 101.
  ASSERT_TRUE(HttpConnection(port).connected());
  ASSERT_TRUE(test::wait_until([&] { return web.created_http_session_count.value.get() == 1; }));

  net::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> clients;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    // The sockets are kept in the vector so that they stay open while they wait for their accept.
    clients.push_back(std::make_unique<tcp::socket>(io));
    // A blocking connect returns once the kernel has queued the connection, so the loop does not
    // wait for the server's spaced accepts.
    clients.back()->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }
  std::this_thread::sleep_until(start + 1s);
  // One accept per 50 ms: about 20 in the first second, never all.
  EXPECT_LE(web.created_http_session_count.value.get(), 1u + 25u);
  // 100 accepts at 50 ms take about 5 s; the 60 s are only the limit of the wait.
  EXPECT_TRUE(test::wait_until([&] { return web.created_http_session_count.value.get() == 101; }, 60s));
}

TEST_F(WebServerTest, ScriptBundlesGetChecksumCopies) {
  const std::string main_bundle = "main bundle v1";
  const std::string inline_bundle = "inline bundle";
  // Both bundles are in place before the root starts, so the copies can be expected as soon as the
  // server's loop is ready.
  device.write("/root/web/main.js.gz", main_bundle);
  device.write("/root/web/inline.js.gz", inline_bundle);
  const unsigned short port = free_port();
  RunningRoot root(config_with_port(port));
  JsFileManager& js = root.web().js_file_manager;
  wait_for_loop(root.web());

  // The name carries the checksum of the content, so new content gets a new address. This is what
  // allows the copies to be cached for a day, the 86400 s checked below.
  const std::string main_copy = "/root/web/sym.main." + sha1_hex(main_bundle) + ".js.gz";
  const std::string inline_copy = "/root/web/sym.inline." + sha1_hex(inline_bundle) + ".js.gz";
  EXPECT_EQ(js.main_js.value.get(), main_copy);
  EXPECT_EQ(js.inline_js.value.get(), inline_copy);
  EXPECT_EQ(device.read(main_copy), main_bundle);
  EXPECT_EQ(device.read(inline_copy), inline_bundle);
  // The path file holds the path as the device sees it, without the directory of the test's device
  // tree.
  EXPECT_EQ(device.read("/root/web/sym.main.sha.txt"), main_copy);
  EXPECT_EQ(device.read("/root/web/sym.inline.sha.txt"), inline_copy);
  EXPECT_EQ(web_files(device, "sym.main.").size(), 2u);  // the copy and the path file
  EXPECT_EQ(web_files(device, "sym.inline.").size(), 2u);

  // The page of any node loads the copies.
  const test::HttpReply page = HttpConnection(port).request(verb::get, "/io/web_server.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("src='" + main_copy + "'"), std::string::npos);
  EXPECT_NE(page.body.find("src='" + inline_copy + "'"), std::string::npos);
  const test::HttpReply copy = HttpConnection(port).request(verb::get, main_copy);
  // The test's bundle is not real gzip data, so equal bytes show that the file is sent as stored
  // and only labelled as gzip.
  EXPECT_EQ(copy.body, main_bundle);
  EXPECT_EQ(copy.header(test::http::field::content_type), "text/javascript");
  EXPECT_EQ(copy.header(test::http::field::content_encoding), "gzip");
  EXPECT_EQ(copy.header(test::http::field::cache_control), "public, max-age=86400");

  // Atomic, because a change found by the files watcher is not signalled on the test's thread.
  std::atomic<int> changes{0};
  js.main_js.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  // An unchanged bundle: no change.
  js.refreshMainBundle();
  EXPECT_EQ(changes.load(), 0);
  EXPECT_EQ(js.main_js.value.get(), main_copy);

  // A rewritten bundle, seen by the files watcher.
  const std::string main_v2 = "main bundle v2";
  ASSERT_TRUE(filesystem::write_file(device.path("/root/web/main.js.gz"), main_v2));
  const std::string main_copy_v2 = "/root/web/sym.main." + sha1_hex(main_v2) + ".js.gz";
  EXPECT_TRUE(test::wait_until([&] { return js.main_js.value.get() == main_copy_v2; }, 10s));
  EXPECT_EQ(device.read(main_copy_v2), main_v2);
  // The copy of the old content is removed with the change, so the directory holds two matching
  // files again and does not grow with each new bundle.
  EXPECT_FALSE(filesystem::exists(device.path(main_copy)));
  EXPECT_EQ(web_files(device, "sym.main.").size(), 2u);
  EXPECT_GE(changes.load(), 1);

  // A deleted bundle is not watched for: the value and the copy stay.
  const int before = changes.load();
  filesystem::remove(device.path("/root/web/main.js.gz"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(js.main_js.value.get(), main_copy_v2);
  EXPECT_TRUE(filesystem::exists(device.path(main_copy_v2)));
  EXPECT_EQ(changes.load(), before);
}

TEST_F(WebServerTest, ProgramServesAndStopsInOrderWithClientsConnected) {
  const unsigned short port = free_port();
  device.write("/root/config/system.xml", config_with_port(port));
  // Unlike the other tests, this one runs the whole program as a child process, so that its
  // handling of the signal and its exit code can be checked.
  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "system.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port))) << qva.out();
  ASSERT_TRUE(qva.waitForOutput("System Initialized")) << qva.out();
  HttpConnection client(port);
  ASSERT_EQ(client.request(verb::get, "/").status, 200);
  // An HTTP and a WebSocket client are both still connected when the signal arrives, so the stop
  // has to end open sessions of both kinds.
  test::WebsocketConnection websocket(port);
  ASSERT_TRUE(websocket.isOpen());
  // The default action of SIGTERM would end the process at once. The exit line expected below
  // appears only if the program handles the signal and runs to its end.
  ASSERT_TRUE(qva.signal(SIGTERM));
  EXPECT_EQ(qva.wait(), 0) << qva.out();
  EXPECT_TRUE(qva.waitForOutput("Exit Normally", 1000)) << qva.out();
}

}  // namespace
