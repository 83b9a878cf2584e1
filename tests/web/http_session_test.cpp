// HTTP sessions on a loopback listener of the test's own, serving a small
// tree in a device root of its own.

#include "web/HttpSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IOServer.h"
#include "core/SessionAccess.h"
#include "core/UploadIO.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/ChildProcess.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "web/FileCache.h"
#include "web/HttpClient.h"
#include "web/SessionManager.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using test::HttpConnection;
using test::HttpReply;
using test::http::field;
using test::http::verb;

// A node whose page cannot be rendered.
class BrokenPage : public Node {
 public:
  using Node::Node;
  // The exception has to be caught on the server's side and become a 500 reply that leaves the
  // connection usable.
  HTML& renderHTML(HTML&) const override { throw std::runtime_error("no page"); }
};

// A node that counts the renderings of its page.
class CountedPage : public Node {
 public:
  using Node::Node;
  HTML& renderHTML(HTML& element) const override {
    // Counted before the normal rendering, so a page answered from the cache leaves the number as
    // it was.
    ++renderings;
    return Node::renderHTML(element);
  }
  // Mutable because renderHTML() is const, atomic because the test's thread reads it while another
  // thread renders.
  mutable std::atomic<int> renderings{0};
};

// A node whose page says whose access it was rendered under.
class WhoAsks : public Node {
 public:
  using Node::Node;
  HTML& renderHTML(HTML& element) const override {
    // The access is looked up at the moment of rendering; null means that the page is rendered on
    // behalf of no connection.
    const std::shared_ptr<SessionAccess> access = SessionAccess::current();
    return element.addChild("p").setText(access ? "asked by " + access->token() : "asked by nobody");
  }
};

// A node whose page shows a value that is no field: nothing counts its changes.
class Unwatched : public Node {
 public:
  using Node::Node;
  HTML& renderHTML(HTML& element) const override {
    return element.addChild("p").setText("reading " + std::to_string(reading.load()));
  }
  // Static and outside the node's fields, so the test can change it without the tree noticing.
  // Atomic, as the rendering reads it on another thread.
  static inline std::atomic<int> reading{0};
};

// The listener's part: accepts on 127.0.0.1 into strand sockets and hands
// each connection to a session, on one loop thread.
class TestServer {
 public:
  // Port 0 lets the system pick a free port, which port() reads back, so tests do not collide on a
  // fixed one.
  explicit TestServer(std::shared_ptr<SessionManager> manager)
      : manager_(std::move(manager)), acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    // The first accept is queued before the thread starts; with nothing pending, run() would
    // return at once and no connection would be taken.
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TestServer() {
    net::post(io_, [this] {
      acceptor_.close();
      manager_->closeAll();
    });
    io_.stop();
    // The join has to precede the members' destruction, because the loop thread uses io_ and
    // acceptor_, and destroying a thread that is still joinable ends the program.
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    // Each connection gets a strand of its own, which keeps the handlers of one session from
    // running at the same time.
    acceptor_.async_accept(net::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
      // An error, such as the acceptor being closed, ends the chain: accept() is not called again.
      if (ec) return;
      // This shared pointer is gone at the end of the statement, so the session lives on only
      // through the references its own pending operations hold.
      std::make_shared<HttpSession>(std::move(socket), manager_)->run();
      accept();
    });
  }

  std::shared_ptr<SessionManager> manager_;
  // Declared before the acceptor, which is constructed from it, and so destroyed after it.
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Fixture with a node tree, an IO server that exposes it under /io, a session manager and a
// listener. The server is the last member, so it is destroyed first and its thread has ended
// before the manager and the nodes go. The nodes follow the root for the same reason: each is
// destroyed before its parent.
class HttpSessionTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root.init();
    io_server.init();
    // Requests under /io need the tree attached, which init() does not guarantee on return.
    // Without the wait the first request of a test could find nothing.
    ASSERT_TRUE(test::wait_until([this] { return io_server.isAttached(); }));
    // The two time-outs are far apart, in seconds, so the idle test can tell by the waiting time
    // which of them closed a connection.
    manager->setWebsocketTimeout(10);
    manager->setHttpTimeout(180);
  }

  // Every call opens a connection of its own and closes it after the reply. Tests about one
  // connection that goes on build an HttpConnection themselves.
  HttpReply get(const std::string& target) { return HttpConnection(server.port()).request(verb::get, target); }
  HttpReply put(const std::string& target, const std::string& body) {
    return HttpConnection(server.port()).request(verb::put, target, body);
  }

  test::DeviceRoot device;
  test::TestRoot root{VTree().set("name", "root").set("label", "Beam Monitor")};
  Component box{VTree(&root).set("name", "device").set("label", "Detector")};
  AnalogIO level{VTree(&box).set("name", "level")};
  AnalogIO fixed{VTree(&box).set("name", "fixed").set("readonly", "true")};
  // An upload is accepted by its target path: a PUT to /root/config/up.bin reaches this node
  // because the path equals its target.
  UploadIO upload{VTree(&root).set("name", "upload").set("target/value", "/root/config/up.bin")};
  // Has a target like the node above but is read-only, which separates a refused write (403) from
  // an unknown target (404).
  UploadIO locked{
      VTree(&root).set("name", "locked").set("target/value", "/root/config/locked.bin").set("readonly", "true")};
  BrokenPage broken{VTree(&root).set("name", "broken")};
  CountedPage counted{VTree(&root).set("name", "counted")};
  WhoAsks who{VTree(&root).set("name", "who")};
  Unwatched unwatched{VTree(&root).set("name", "unwatched")};
  IOServer io_server{VTree().set("name", "io_server")};
  // Declared before the manager, whose callback stores the session count here. Atomic, since the
  // callback runs on the server's thread as well while the tests read it.
  std::atomic<std::size_t> sessions{0};
  std::shared_ptr<SessionManager> manager =
      std::make_shared<SessionManager>([this](std::size_t count) { sessions.store(count); });
  TestServer server{manager};
};

TEST_F(HttpSessionTest, NodePagesAndIOFiles) {
  level.value.set(2.5);
  const HttpReply top = get("/");
  ASSERT_EQ(top.status, 200);
  EXPECT_EQ(top.header(field::content_type), "text/html");
  EXPECT_EQ(top.header(field::server), "QVA");
  EXPECT_EQ(top.header(field::access_control_allow_origin), "*");
  // Searching backwards from position 0 can only match at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(top.body.rfind("<!DOCTYPE html>\n", 0), 0u) << top.body;
  EXPECT_NE(top.body.find("QVA - Beam Monitor"), std::string::npos) << top.body.substr(0, 600);
  // The root page has three names, "/", "/io" and "/io/index.html", and they must give the same
  // bytes.
  EXPECT_EQ(get("/io/index.html").body, top.body);
  EXPECT_EQ(get("/io").body, top.body);

  const HttpReply page = get("/io/device.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header(field::content_type), "text/html");
  EXPECT_NE(page.body.find("Detector"), std::string::npos);
  EXPECT_NE(page.body, top.body);
  EXPECT_EQ(get("/io/device/index.html").body, page.body);
  // A directory of the IO tree: its index page.
  const HttpReply folder = get("/io/device");
  EXPECT_EQ(folder.header(field::content_type), "text/html");
  EXPECT_EQ(folder.body, page.body);

  const HttpReply value = get("/io/device/level/value.json");
  ASSERT_EQ(value.status, 200);
  EXPECT_EQ(value.header(field::content_type), "application/json");
  // A field's file is the bare JSON value, while the node's own file below is an object that
  // contains it.
  EXPECT_EQ(value.body, "2.5");
  EXPECT_EQ(get("/io/device/level.json").body, get("/io/device/level/index.json").body);
  EXPECT_NE(get("/io/device/level.json").body.find("\"value\":2.5"), std::string::npos) << get("/io/device/level.json").body;
}

TEST_F(HttpSessionTest, BadPathsAndMethods) {
  // Paths with "..", paths without a leading slash, names that do not exist and paths with a query
  // all get the same reply. A query is not split off: "/io/device.html?x=1" is looked up as it
  // stands and not found.
  for (const char* target : {"/io/../etc/passwd", "/root/web/../config/up.bin", "io/device.html", "device.html",
                             "/io/nosuch.html", "/io/device/nosuch", "/io/device.html?x=1", "/?x",
                             "/io/device/nosuch/value.json", "/root/web/missing.js"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = get(target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "File not found, or can not be opened.\r\n");
    EXPECT_EQ(reply.header(field::content_type), "text/plain");
  }
  // resolvePath() takes a string it can change, hence the copy in the loop; false means the path
  // is rejected.
  for (std::string path : {"", "relative", "/a/../b", "/.."}) EXPECT_FALSE(HttpSession::resolvePath(path)) << path;
  std::string top = "/";
  EXPECT_TRUE(HttpSession::resolvePath(top));
  // On success the string itself is rewritten, here from "/" to the file that stands for it.
  EXPECT_EQ(top, "/io/index.html");

  for (verb method : {verb::delete_, verb::head, verb::options, verb::post}) {
    SCOPED_TRACE(std::string(test::http::to_string(method)));
    HttpConnection connection(server.port());
    // Built by hand, because request() has no way to add the Origin header.
    test::http::request<test::http::string_body> request(method, "/io/index.html", 11);
    request.set(field::origin, "http://elsewhere.example");
    const HttpReply reply = connection.send(request);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "Invalid request-method. Only GET and PUT supported.\r\n");
    EXPECT_EQ(reply.header(field::content_type), "text/plain");
  }
}

TEST_F(HttpSessionTest, FilesOfTheServedFolders) {
  device.write("/root/web/index.html", "<html>app</html>");
  device.write("/root/web/main.js.gz", "bundle");
  device.write("/root/reports/day.csv", "a,b\r\n");
  device.write("/root/config/workspaces/w.json", "{}");
  // The one file of the configuration folder that pages offer for download.
  device.write("/root/config/calibration.json", "{\n \"/k\": 6\n}");

  // A folder on disk answers with its index.html, just as a folder of the IO tree does.
  const HttpReply app = get("/root/web");
  ASSERT_EQ(app.status, 200);
  EXPECT_EQ(app.body, "<html>app</html>");
  EXPECT_EQ(app.header(field::content_type), "text/html");
  // Files of the web folder may be kept by the browser for a day, 86400 seconds. Reports, checked
  // below, carry no such header, so a browser is not told to reuse an old one.
  EXPECT_EQ(app.header(field::cache_control), "public, max-age=86400");
  const HttpReply bundle = get("/root/web/main.js.gz");
  // The type is that of the packed script; the separate encoding header tells the client to unpack
  // it.
  EXPECT_EQ(bundle.header(field::content_type), "text/javascript");
  EXPECT_EQ(bundle.header(field::content_encoding), "gzip");
  const HttpReply report = get("/root/reports/day.csv");
  EXPECT_EQ(report.body, "a,b\r\n");
  EXPECT_EQ(report.header(field::content_type), "text/csv");
  EXPECT_FALSE(report.has(field::cache_control));
  EXPECT_EQ(get("/root/config/workspaces/w.json").body, "{}");
  const HttpReply calibration = get("/root/config/calibration.json");
  EXPECT_EQ(calibration.status, 200);
  EXPECT_EQ(calibration.body, "{\n \"/k\": 6\n}");
  EXPECT_EQ(calibration.header(field::content_type), "application/json");
}

TEST_F(HttpSessionTest, AServedFileThatChangesIsServedAsItIsNow) {
  // A file unchanged for a while is kept after its first request; each
  // change, even one that keeps its size and puts its modification time
  // back, shows up in the next reply.
  const std::string file = device.path("/root/web/app.js");
  // One hour back, the same moment for every file in this test, so that modification times cannot
  // tell the versions apart.
  const struct timespec long_ago{::time(nullptr) - 3600, 0};
  // Sets access and modification time. The inode's change time cannot be set this way: the system
  // moves it to now on each such call.
  const auto put_time_back = [&] {
    const struct timespec times[2] = {long_ago, long_ago};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  // Only a file whose last change has settled is kept.
  const auto settle = [] { std::this_thread::sleep_for(FileCache::kSettled + std::chrono::milliseconds(200)); };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* now;
  };
  const std::vector<Case> cases{
      {"rewritten in place, same size, its time put back",
       [&] {
         // The same inode, as a copy onto the file writes it.
         const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
         // O_TRUNC on the existing file keeps its inode, and "two();" has the 6 bytes of "one();".
         // Inode, size and modification time are therefore the same as before.
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "two();", 6), 6);
         ::close(fd);
         put_time_back();
       },
       "two();"},
      {"replaced by another file of its size and time",
       [&] {
         // The other way round: a new file with its own inode, but with the old size and
         // modification time, is renamed over the served one.
         device.write("/root/web/next.js", "ten();");
         const struct timespec times[2] = {long_ago, long_ago};
         ASSERT_EQ(::utimensat(AT_FDCWD, device.path("/root/web/next.js").c_str(), times, 0), 0);
         ASSERT_TRUE(filesystem::rename(device.path("/root/web/next.js"), file));
       },
       "ten();"},
  };
  device.write("/root/web/app.js", "one();");
  put_time_back();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Needed before every case, not only once, because the change made by the previous case has to
    // settle before the file is kept again.
    settle();
    // Twice: the second reply comes from what was kept.
    const std::string before = get("/root/web/app.js").body;
    // Also shows that the kept copy equals what was read from the disk.
    EXPECT_EQ(get("/root/web/app.js").body, before);
    c.change();
    EXPECT_EQ(get("/root/web/app.js").body, c.now);
  }
}

TEST_F(HttpSessionTest, NothingOutsideTheServedFolders) {
  // These files are really there, so a 404 for them is a refusal and not a missing file.
  device.write("/root/.ssh/id_rsa", "KEY");
  device.write("/root/config/users_auth.json", "{\"users\":[]}");
  device.write("/etc/passwd", "root:x:0:0");
  device.write("/root/config/secret.txt", "secret");
  device.write("/root/web/index.html", "app");
  // A link inside a served folder that leads to a folder that is not served: the path looks
  // allowed as text, and only its real location tells otherwise. The next link does the same for a
  // single file.
  ASSERT_EQ(::symlink(device.path("/root/config").c_str(), device.path("/root/web/config").c_str()), 0);
  ASSERT_EQ(::symlink(device.path("/root/config/secret.txt").c_str(), device.path("/root/web/secret.txt").c_str()),
            0);
  ASSERT_TRUE(filesystem::create_dir(device.path("/root/reports")));
  // The link's target is outside the device root altogether.
  ASSERT_EQ(::symlink("/etc/hostname", device.path("/root/reports/host").c_str()), 0);
  // The calibration file is served, but not as a link to its folder's other files.
  ASSERT_EQ(::symlink(device.path("/root/config/users_auth.json").c_str(),
                      device.path("/root/config/calibration.json").c_str()),
            0);

  // Besides the links, the list has near misses of allowed names: "/root/webx" begins like
  // "/root/web", and "calibration.json.bak" like the one file served from the configuration
  // folder. A comparison by prefix alone would let both through.
  for (const char* target : {"/root/.ssh/id_rsa", "/root/config/users_auth.json", "/etc/passwd",
                             "/root/web/config/secret.txt", "/root/web/config/users_auth.json",
                             "/root/web/secret.txt", "/root/reports/host", "/root/config/secret.txt", "/tmp",
                             "/root/webx/index.html", "/root/config/calibration.json",
                             "/root/config/../config/calibration.json", "/root/config/calibration.json.bak"}) {
    SCOPED_TRACE(target);
    const HttpReply reply = get(target);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "File not found, or can not be opened.\r\n");
  }
  // The host's own files stay out of reach through the device root's host path as well.
  EXPECT_EQ(get(device.path("/root/config/secret.txt")).status, 404);
}

TEST_F(HttpSessionTest, UploadsReachOnlyWritableUploadTargets) {
  const std::string success = "{\"status\":\"success\"}\r\n";
  const std::string failure = "{\"status\":\"failure\"}\r\n";
  // Both files exist with known content, so a write that slipped past the refusal would show in
  // the checks after the loop.
  device.write("/root/config/locked.bin", "old");
  device.write("/root/config/other.bin", "old");

  const HttpReply stored = put("/root/config/up.bin", "new content");
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.body, success);
  EXPECT_EQ(stored.header(field::content_type), "application/json");
  EXPECT_EQ(device.read("/root/config/up.bin"), "new content");

  // A refusal of the write gate answers 403 and a target that does not
  // exist 404, each with the path and the reason; other failures 500.
  struct Refused {
    const char* target;
    const char* body;
    int status;
    const char* path;    // of the reply; none for a plain failure
    const char* reason;
  };
  // The path in a reply depends on who refuses. A node's refusal names the node or field, as
  // /locked for /root/config/locked.bin; where no node or field is reached, the request's own path
  // comes back. The empty body for other.bin and none.bin still gives 404: the target is looked up
  // before the content matters.
  for (const Refused& c : std::vector<Refused>{
           {"/root/config/locked.bin", "new", 403, "/locked", "read-only"},
           {"/root/config/other.bin", "new", 404, "/root/config/other.bin", "no such target"},
           {"/root/config/other.bin", "", 404, "/root/config/other.bin", "no such target"},
           {"/root/config/none.bin", "", 404, "/root/config/none.bin", "no such target"},
           {"/root/config/../config/up.bin", "new", 404, "/root/config/../config/up.bin", "no such target"},
           {"relative.bin", "new", 404, "relative.bin", "no such target"},
           {"/io/device/fixed/value.json", "3.5", 403, "/device/fixed/value", "read-only"},
           {"/io/device/fixed/readonly.json", "false", 403, "/device/fixed/readonly",
            "the field \"readonly\" is not writable"},
           {"/io/device/level/value.json", "", 500, nullptr, nullptr},
           {"/io/device/level/nosuch.json", "1", 404, "/io/device/level/nosuch.json", "no such target"},
           {"/io/device/level/value.html", "1", 403, "/io/device/level/value.html", "not a writable file"}}) {
    SCOPED_TRACE(std::string(c.target) + " <- \"" + c.body + "\"");
    const HttpReply reply = put(c.target, c.body);
    EXPECT_EQ(reply.status, c.status);
    // Parsing without exceptions turns a malformed body into a value that equals no object, so the
    // check fails with the body printed instead of throwing out of the test.
    if (c.path)
      EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false),
                (nlohmann::json{{"status", "failure"}, {"path", c.path}, {"reason", c.reason}}))
          << reply.body;
    else
      EXPECT_EQ(reply.body, failure);
    EXPECT_EQ(reply.header(field::content_type), "application/json");
  }
  EXPECT_EQ(device.read("/root/config/locked.bin"), "old");
  EXPECT_EQ(device.read("/root/config/other.bin"), "old");
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/none.bin")));
  EXPECT_EQ(device.read("/root/config/up.bin"), "new content");
  // The refused 3.5 never reached the field, which still has its initial 0.
  EXPECT_EQ(fixed.value.get(), 0.0);

  // The upload leaves no temporary file beside the target.
  std::vector<std::string> names = filesystem::read_dir(device.path("/root/config"));
  // The order of a directory listing is not defined, so it is sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"locked.bin", "other.bin", "up.bin"}));

  // An IO's value: the same check as a live-data "set".
  const HttpReply set = put("/io/device/level/value.json", "3.5");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, success);
  EXPECT_EQ(level.value.get(), 3.5);
}

TEST_F(HttpSessionTest, AnIOThatANodeOwnsIsNotAClientsToSet) {
  level.value.set(2.5);
  // From here on the value belongs to the node /device. The IO is not read-only, so the 403 below
  // comes from the ownership, as its reason says.
  level.claimFor(box);
  const HttpReply reply = put("/io/device/level/value.json", "3.5");
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false),
            (nlohmann::json{{"status", "failure"}, {"path", "/device/level/value"}, {"reason", "owned by /device"}}));
  EXPECT_EQ(level.value.get(), 2.5);
}

TEST_F(HttpSessionTest, OversizedUploadLeavesTheOldFileWhole) {
  device.write("/root/config/up.bin", "old content");
  // Must stay above HttpSession::kUploadLimit: if that limit is raised to 9 MiB or more, this
  // upload is accepted and the test fails.
  const std::string nine_mib(9u * 1024 * 1024, 'x');
  HttpConnection connection(server.port(), std::chrono::seconds(60));
  const HttpReply reply = connection.request(verb::put, "/root/config/up.bin", nine_mib);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "{\"status\":\"failure\"}\r\n");
  // The old content is intact, so the target is not truncated or partly written before the size is
  // known to be acceptable.
  EXPECT_EQ(device.read("/root/config/up.bin"), "old content");
  // Exactly the limit is stored.
  const std::string limit(HttpSession::kUploadLimit, 'y');
  EXPECT_EQ(HttpConnection(server.port(), std::chrono::seconds(60)).request(verb::put, "/root/config/up.bin", limit)
                .status,
            200);
  // Together with the refusal above this fixes the boundary: a body of exactly the limit is stored
  // in full, none of it cut off.
  EXPECT_EQ(filesystem::file_size(device.path("/root/config/up.bin")), HttpSession::kUploadLimit);
}

TEST_F(HttpSessionTest, APageIsRenderedAtMostOncePerRequest) {
  // Learning whether a path is a folder of the IO tree renders nothing.
  for (const char* target : {"/io/counted.html", "/io/counted", "/io/counted/index.html"}) {
    const int before = counted.renderings.load();
    EXPECT_EQ(get(target).status, 200) << target;
    // At most one and not exactly one: the three paths show the same page, so the later requests
    // may be answered from the copy kept for the first and render nothing.
    EXPECT_LE(counted.renderings.load() - before, 1) << target;
  }
}

TEST_F(HttpSessionTest, AnUnchangedPageIsServedWithoutRenderingIt) {
  // Other threads of the process may change a field between two requests
  // (and a kept page is dropped then): of a few tries, one pair of requests
  // finds nothing changed.
  bool served_kept = false;
  for (int attempt = 0; attempt < 20 && !served_kept; ++attempt) {
    const std::string first = get("/io/counted.html").body;
    // Read between the two requests, so only a rendering caused by the second one can move the
    // counter.
    const int before = counted.renderings.load();
    const std::string second = get("/io/counted.html").body;
    // Must hold in every attempt, whether the second page was kept or rendered again.
    EXPECT_EQ(second, first);
    served_kept = counted.renderings.load() == before;
  }
  EXPECT_TRUE(served_kept);
}

TEST_F(HttpSessionTest, EveryChangeOfThePageShowsInTheNextOne) {
  // Each case changes what the page of /device shows, right after the page
  // was served (and kept); the next request must show the change.
  std::unique_ptr<AnalogIO> added;
  // "change" alters the tree and "shown" looks for the effect in a page; the loop calls "shown"
  // before and after the change.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<bool(const std::string&)> shown;
  };
  const auto has = [](const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; };
  // The opening tag of the element of the path.
  const auto tag_of = [](const std::string& page, const std::string& path) {
    // Finds the path attribute, goes back to the nearest "<" and forward to the next ">". The
    // closing quote is part of the search, so /device/level does not match a longer path. No match
    // gives an empty string, which the case of the hidden IO takes as success.
    const std::size_t at = page.find("path='" + path + "'");
    if (at == std::string::npos) return std::string();
    const std::size_t open = page.rfind('<', at);
    return page.substr(open, page.find('>', at) - open);
  };
  // The cases run in this order on the same nodes and do not undo their changes. "A node that
  // leaves" needs the node that the case before it added, so the two must stay in sequence.
  const std::vector<Case> cases{
      {"an IO's value", [&] { level.value.set(7.25); },
       [&](const std::string& page) { return has(tag_of(page, "/device/level"), "value='7.25'"); }},
      {"a node's label", [&] { box.label.set("Counting Room"); },
       [&](const std::string& page) { return has(page, "Counting Room"); }},
      {"an IO's detail", [&] { level.detail.set("Level of the tank"); },
       [&](const std::string& page) { return has(tag_of(page, "/device/level"), "Level of the tank"); }},
      {"an IO's writability", [&] { level.readonly.set(true); },
       [&](const std::string& page) { return has(tag_of(page, "/device/level"), "readonly='true'"); }},
      {"a node that joins", [&] { added = std::make_unique<AnalogIO>(VTree(&box).set("name", "added")); },
       [&](const std::string& page) { return has(page, "/device/added"); }},
      {"a node that leaves", [&] { added.reset(); },
       [&](const std::string& page) { return !has(page, "/device/added"); }},
      {"an IO that is hidden", [&] { fixed.hidden.set(true); },
       [&](const std::string& page) { return tag_of(page, "/device/fixed").empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply before = get("/io/device.html");
    ASSERT_EQ(before.status, 200);
    // If the page already showed the change, finding it afterwards would prove nothing.
    ASSERT_FALSE(c.shown(before.body));
    c.change();
    const HttpReply after = get("/io/device.html");
    ASSERT_EQ(after.status, 200);
    EXPECT_TRUE(c.shown(after.body)) << after.body;
  }
}

TEST_F(HttpSessionTest, PagesAreTheSameForEveryClient) {
  // A page is rendered outside the access of the connection that asked for
  // it, so that a kept page can go to any client: whatever cookie the
  // request carries, the page was asked by nobody.
  const auto ask = [this](const char* cookie) {
    HttpConnection connection(server.port());
    test::http::request<test::http::string_body> request(verb::get, "/io/who.html", 11);
    request.set(field::host, "127.0.0.1");
    if (cookie) request.set(field::cookie, cookie);
    return connection.send(request).body;
  };
  const std::string with_token = ask("qva_token=first.user.token");
  EXPECT_NE(with_token.find("asked by nobody"), std::string::npos) << with_token;
  // The later replies may come from the page kept for the first request, so the bodies must be
  // identical whatever the cookie.
  EXPECT_EQ(ask("qva_token=second.user.token"), with_token);
  EXPECT_EQ(ask(nullptr), with_token);
}

TEST_F(HttpSessionTest, APageShowsWhatNoFieldHoldsSoonAfterItChanges) {
  // What a rendering reads besides the tree is not counted: a kept page
  // shows it once the page is older than the cache keeps any page.
  Unwatched::reading.store(1);
  EXPECT_NE(get("/io/unwatched.html").body.find("reading 1"), std::string::npos);
  Unwatched::reading.store(2);
  // Asks again until the new number appears. The first replies may still say 1, because nothing
  // tells the cache that the reading changed; only the age of the kept page ends its use.
  EXPECT_TRUE(test::wait_until([&] { return get("/io/unwatched.html").body.find("reading 2") != std::string::npos; }));
}

TEST_F(HttpSessionTest, BrokenPageAnswers500AndTheConnectionGoesOn) {
  test::CapturedOutput output;
  // Both requests go over this one connection, so the 200 below shows that the failed rendering
  // did not end the session.
  HttpConnection connection(server.port());
  const HttpReply reply = connection.request(verb::get, "/io/broken.html");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.header(field::content_type), "text/plain");
  EXPECT_EQ(connection.request(verb::get, "/io/device.html").status, 200);
  EXPECT_TRUE(output.contains("Error: Page of /broken failed: ")) << output.text();
}

TEST_F(HttpSessionTest, IdleConnectionClosesAfterTheWebsocketTimeout) {
  // Lowered before the connection is opened, so the session works with 1 second from its
  // beginning.
  manager->setWebsocketTimeout(1);
  // The client's own limit is far above the server's time-out, so that the server is the one to
  // end the connection.
  HttpConnection connection(server.port(), std::chrono::seconds(60));
  ASSERT_EQ(connection.request(verb::get, "/io/index.html").status, 200);
  // The session must have been counted once; otherwise the wait for 0 at the end would succeed
  // without anything having left.
  ASSERT_TRUE(test::wait_until([&] { return sessions.load() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(connection.waitClosed(std::chrono::seconds(60)));
  const auto waited = std::chrono::steady_clock::now() - start;
  // Half of the 1 second allows for timing differences and still shows that the connection was not
  // closed right after its reply.
  EXPECT_GE(waited, std::chrono::milliseconds(500));
  // Far from the HTTP time-out of 180 s.
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_TRUE(test::wait_until([&] { return sessions.load() == 0; }));
}

TEST_F(HttpSessionTest, UpgradeHandsTheConnectionToAWebsocketSession) {
  test::WebsocketConnection websocket(server.port());
  ASSERT_TRUE(websocket.isOpen());
  // The server's name is also in the reply to the upgrade, not only in those to plain requests.
  EXPECT_EQ(websocket.handshakeResponse()[field::server], "QVA");
  // The HTTP session has left; the WebSocket session stays registered.
  EXPECT_TRUE(test::wait_until([&] { return sessions.load() == 1; }));
  // The count may be 1 for a moment while one session replaces the other. Looking again after 100
  // ms shows that it stays there.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sessions.load(), 1u);
  // Plain requests still work beside it.
  EXPECT_EQ(get("/io/device.html").status, 200);
}

TEST_F(HttpSessionTest, ReplyWithoutKeepAliveEndsTheConnection) {
  test::CapturedOutput output;
  HttpReply reply;
  bool closed = false;
  {
    // The inner scope ends the client's side before the sessions are counted and the log is read.
    HttpConnection connection(server.port());
    // The last argument turns keep-alive off, which asks the server to close after this reply.
    reply = connection.request(verb::get, "/io/index.html", "", false);
    closed = connection.waitClosed(std::chrono::seconds(20));
  }
  // Waits for the session to leave before the log is copied, so the lines written on its way out
  // are included.
  const bool removed = test::wait_until([&] { return sessions.load() == 0; });
  const std::string log = output.text();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header(field::connection), "close");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(removed);
  // Exactly one such line is expected for the ended connection, although the reply itself arrived
  // with status 200.
  EXPECT_EQ(test::count_of(log, "Error: HTTP write error: "), 1) << log;
}

}  // namespace
