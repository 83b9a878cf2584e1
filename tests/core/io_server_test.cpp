// The node tree as files under "/io", reached through the path calls: names
// to nodes and file kinds, refusals, writes that go through each IO's
// writability, the content of an open, no secrets, and the value-conversion
// self-test that the server carries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Browser.h"
#include "core/Component.h"
#include "core/IOServer.h"
#include "core/JSONSelfTest.h"
#include "core/PasswordIO.h"
#include "core/api/HTMLAPI.h"
#include "std/filesystem.h"
#include "std/platform/mounts.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;

// The fixture puts a small tree behind an IOServer: a/b/c is a writable value, a/fixed a read-only
// one and a/secret a password. Tests reach it through the mounts calls under "/io" and compare
// with the nodes directly. The values are set only once the server is attached, and teardown stops
// the root before any node goes.
class IOServerTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    root = std::make_unique<test::TestRoot>();
    io_server = std::make_unique<IOServer>(named(root.get(), "io_server"));
    a = std::make_unique<Component>(named(root.get(), "a"));
    b = std::make_unique<Component>(named(a.get(), "b"));
    c = std::make_unique<AnalogIO>(named(b.get(), "c"));
    fixed = std::make_unique<AnalogIO>(named(a.get(), "fixed").set("readonly", "true"));
    secret = std::make_unique<PasswordIO>(named(a.get(), "secret"));
    // The nodes must all hang in the tree by now, because one init() on the root reaches them
    // together.
    root->init();
    // The server attaches in its own time, and a path opened before that would not lead to it.
    ASSERT_TRUE(test::wait_until([&] { return io_server->isAttached(); }));
    c->value.set(1.25);
    // Setting the field from code works although the IO is read-only; the refusals tested below
    // concern writes that arrive through the files.
    fixed->value.set(2.0);
  }
  void TearDown() override {
    // The root stops first so that nothing is served while the nodes are taken down; then children
    // go before their parents.
    root->stop();
    secret.reset();
    fixed.reset();
    c.reset();
    b.reset();
    a.reset();
    io_server.reset();
    root.reset();
    ClockedTest::TearDown();
  }

  // A failed read is reported with its path and gives an empty string, and the test carries on.
  std::string read(const std::string& path) {
    std::string out;
    EXPECT_TRUE(mounts::read_file(path, out)) << path;
    return out;
  }
  static int open_errno(const std::string& path, int flags, resmgr::client_info client) {
    // Cleared first, so that an error left by an earlier call cannot be taken for the result of
    // this one. A successful open is closed again and answers 0.
    errno = 0;
    const int fd = mounts::open(path, flags, client);
    if (fd < 0) return errno;
    mounts::close(fd);
    return 0;
  }

  // Declared first and therefore destroyed last, after everything that was built on top of it.
  test::DeviceRoot device_root;
  std::unique_ptr<test::TestRoot> root;
  std::unique_ptr<IOServer> io_server;
  std::unique_ptr<Component> a, b;
  std::unique_ptr<AnalogIO> c, fixed;
  std::unique_ptr<PasswordIO> secret;
  // The identity that goes with an open decides how the file mode applies: 0 is the superuser,
  // 1000 an ordinary user.
  const resmgr::client_info root_client{0, 0};
  const resmgr::client_info user{1000, 1000};
};

TEST_F(IOServerTest, NamesLeadToNodesAndFileKinds) {
  EXPECT_EQ(io_server->label.get(), "IO Server");
  EXPECT_EQ(io_server->json_test.label.get(), "JSON Test");
  const std::string document = read("/io/a/b.json");
  EXPECT_EQ(read("/io/a/b/index.json"), document);
  EXPECT_NE(document.find("\"c\":{"), std::string::npos) << document;
  EXPECT_EQ(read("/io/a/b.c.json"), read("/io/a/b/c.json")) << "a dot in the stem separates like a slash";
  // value.json holds the bare value, without the node's other fields around it.
  EXPECT_EQ(read("/io/a/b/c/value.json"), "1.25");

  // The whole tree, nested, made at open.
  const std::string tree = read("/io/index.json");
  EXPECT_EQ(tree.front(), '{');
  EXPECT_NE(tree.find("\"a\":{"), std::string::npos);
  EXPECT_NE(tree.find("\"b\":{"), std::string::npos);
  EXPECT_NE(tree.find("\"c\":{"), std::string::npos);
  EXPECT_NE(tree.find("\"value\":1.25"), std::string::npos);

  std::string page;
  // The page made directly from the node serves as the reference, so no markup has to be repeated
  // here.
  HTMLAPI().generate(b.get(), page);
  EXPECT_EQ(read("/io/a/b.html"), page);
  EXPECT_EQ(read("/io/a/b/index.html"), page);
}

TEST_F(IOServerTest, RefusalsAreAccessErrorsAndOnlyAnUnknownKindIsLogged) {
  test::CapturedOutput output;
  // A name that leads to no node gives EACCES, not ENOENT, and is refused without a message.
  EXPECT_EQ(open_errno("/io/a/nosuch.json", O_RDONLY, root_client), EACCES);
  EXPECT_TRUE(output.messages().empty()) << output.text();
  test::CapturedOutput kinds;
  // The node b exists here; only the ending is unknown, and that does leave a message.
  EXPECT_EQ(open_errno("/io/a/b.txt", O_RDONLY, root_client), EACCES);
  EXPECT_EQ(kinds.messages(), (std::vector<std::string>{"Error: File attribute failed to allocate."}));
}

TEST_F(IOServerTest, ModesHoldOutsideClientsToReadOnlyFiles) {
  test::CapturedOutput output;
  // The mode follows the IO: read-only gives 0444, so this client may not write. A page is 0444
  // for every node, even where the values below it can be written.
  EXPECT_EQ(open_errno("/io/a/fixed/value.json", O_WRONLY, user), EACCES);
  EXPECT_EQ(open_errno("/io/a/b.html", O_WRONLY, user), EACCES);
  EXPECT_EQ(open_errno("/io/a/b/c/value.json", O_WRONLY, user), 0);
  EXPECT_EQ(open_errno("/io/a/b.html", O_RDONLY, user), 0);
  EXPECT_TRUE(test::in_order(output.messages(), {"Error: Failed to open \"/a/fixed/value.json\"",
                                                 "Error: Subtype:2 File-Type:0", "Error: Permission denied (13) "}));
  mounts::Stat s;
  ASSERT_EQ(mounts::stat("/io/a/fixed/value.json", s), 0);
  EXPECT_EQ(s.mode, static_cast<std::uint32_t>(S_IFREG | 0444));
  ASSERT_EQ(mounts::stat("/io/a/b.html", s), 0);
  EXPECT_EQ(s.mode, static_cast<std::uint32_t>(S_IFREG | 0444));
  ASSERT_EQ(mounts::stat("/io/a/b", s), 0);
  EXPECT_EQ(s.mode, static_cast<std::uint32_t>(S_IFDIR | 0777));
}

TEST_F(IOServerTest, RootsWritesStillGoThroughEachIOsWritability) {
  // The mode lets the process's own user open it; the IO still refuses.
  EXPECT_TRUE(mounts::write_file("/io/a/fixed/value.json", "9", root_client));
  // Clearing the flag and setting the value in one document must not work either: both stay as
  // they were.
  EXPECT_TRUE(mounts::write_file("/io/a/fixed.json", R"({"readonly":false,"value":9})", root_client));
  EXPECT_EQ(fixed->value.get(), 2.0);
  EXPECT_TRUE(fixed->readonly.get());
  // One document can write a whole branch. The refused member does not hold up its neighbour, so c
  // becomes 4 while fixed stays at 2.
  EXPECT_TRUE(mounts::write_file("/io/a.json", R"({"fixed":{"value":9},"b":{"c":{"value":4}}})", root_client));
  EXPECT_EQ(fixed->value.get(), 2.0);
  EXPECT_EQ(c->value.get(), 4.0);
}

TEST_F(IOServerTest, WrittenValueIsReadByANewOpenWhileTheWriterKeepsItsContent) {
  const int fd = mounts::open("/io/a/b/c/value.json", O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(mounts::write(fd, "3.5", 3), 3);
  // The value changes with the write; the descriptor is still open.
  EXPECT_EQ(c->value.get(), 3.5);
  EXPECT_EQ(read("/io/a/b/c/value.json"), "3.5");
  char buffer[16] = {};
  long n = mounts::read(fd, buffer, sizeof(buffer));
  // The content was made when the file was opened, so it still reads "1.25", from its start. The
  // guard on n keeps a negative result from becoming a huge length.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "1.25") << "the content of its own open";
  ASSERT_EQ(mounts::seek(fd, 0, SEEK_SET), 0);
  n = mounts::read(fd, buffer, sizeof(buffer));
  // Once read to its end and rewound, the same descriptor gets fresh content.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "3.5") << "read to the end and rewound";
  mounts::close(fd);
}

TEST_F(IOServerTest, NoSecretInTheTree) {
  secret->value.set("hunter2-secret");
  const std::string tree = read("/io/index.json");
  EXPECT_EQ(tree.find("hunter2-secret"), std::string::npos);
  // The file exists and can be read, but the password reads as an empty JSON string.
  EXPECT_EQ(read("/io/a/secret/value.json"), "\"\"");
  EXPECT_EQ(read("/io/a/secret.json").find("hunter2-secret"), std::string::npos);
}

// --- the value-conversion self-test ------------------------------------------------

constexpr std::chrono::milliseconds kRunLimit{20000};

class JSONSelfTestRun : public IOServerTest {
 protected:
  void drain() {
    std::atomic<bool> done{false};
    // The marker queues behind the work already posted to the context, so when it runs, those
    // earlier handlers have had their turn.
    boost::asio::post(*root->generalContext(), [&done] { done = true; });
    test::wait_until([&done] { return done.load(); }, kRunLimit);
  }
  // The leading "::" is needed: inside a fixture, plain Test names the GoogleTest base class.
  void runToEnd(::Test& test) {
    test.start();
    ASSERT_TRUE(test::wait_until([&] { return !test.running(); }, kRunLimit));
    // running() can turn false while handlers are still queued; draining them lets the results
    // settle before they are checked.
    drain();
  }
  void TearDown() override {
    // The worker threads must be finished before the base class destroys the nodes they may be
    // using.
    root->async.stop();
    root->async.join();
    IOServerTest::TearDown();
  }
};

TEST_F(JSONSelfTestRun, AllCasesPass) {
  // The number is fixed on purpose: a case added or dropped has to be confirmed here.
  EXPECT_EQ(JSONSelfTest::cases().size(), 118u);
  runToEnd(io_server->json_test);
  EXPECT_EQ(io_server->json_test.state.value.get(), "pass") << io_server->json_test.message.value.get();
}

// Counts the conversions evaluated after the faulty one.
class FaultyFloatWriter : public JSONSelfTest::Conversions {
 public:
  void toJSON(const float& value, std::string& out) const override {
    // Comparing floats exactly is sound here, as both sides come from the same literal. Every
    // other value converts correctly, so just this one case fails.
    if (value == -2.55f)
      out += "-2.5499999523";
    else
      Conversions::toJSON(value, out);
  }
  void fromJSON(StringView text, float& value) const override {
    ++later;
    Conversions::fromJSON(text, value);
  }
  void toJSON(const double& value, std::string& out) const override {
    ++later;
    Conversions::toJSON(value, out);
  }
  void toJSON(const std::string& value, std::string& out) const override {
    ++later;
    Conversions::toJSON(value, out);
  }
  // Mutable, because the overrides that count are const.
  mutable int later = 0;
};

// Strips blanks and line feeds but keeps carriage returns; whatever is not
// "false" or a zero reads as true.
class CarriageKeepingBoolReader : public JSONSelfTest::Conversions {
 public:
  void fromJSON(StringView text, bool& value) const override {
    std::string t = text.str();
    while (!t.empty() && (t.back() == ' ' || t.back() == '\n')) t.pop_back();
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n')) t.erase(0, 1);
    // For "false\r" nothing is stripped, since the last character is the carriage return. The text
    // is then neither "false" nor does it begin with a zero, so it reads as true where false is
    // expected.
    value = !(t == "false" || (!t.empty() && t[0] == '0'));
  }
};

TEST_F(JSONSelfTestRun, FirstFailingCaseEndsTheRun) {
  struct Expected {
    const JSONSelfTest::Conversions* conversions;
    const char* message;
    const char* statement;
  };
  FaultyFloatWriter floats;
  CarriageKeepingBoolReader bools;
  const std::vector<Expected> cases{
      {&floats, "to_json float \"-2.5499999523\" != \"-2.55\"", "to_json(-2.55f) == string(\"-2.55\")"},
      {&bools, "from_json bool true != false", "from_json<bool>(\"false\\r\") == (bool)false"},
  };
  for (const Expected& e : cases) {
    ::Test check(named(root.get(), "check"));
    check.init();
    // The connection is held in keep for the length of the loop body and must be made before the
    // run starts, since the beginning of the sequence is what triggers the cases.
    auto keep = check.get(static_cast<Events>(EVENT_SEQUENCE_BEGIN)).connect([&] { JSONSelfTest::run(check, *e.conversions); });
    runToEnd(check);
    EXPECT_EQ(check.state.value.get(), "fail");
    EXPECT_EQ(check.message.value.get(), e.message);
    EXPECT_EQ(check.code_statement.value.get(), e.statement);
    EXPECT_EQ(check.code_file.value.get(), "io_server");
    // Only a line above zero is asked for, so edits to the source that holds the cases do not
    // break this test.
    EXPECT_GT(check.code_line.value.get(), 0u);
  }
  EXPECT_EQ(floats.later, 0) << "no case after the failing one was evaluated";
}

}  // namespace

// --- the real file view --------------------------------------------------------------

namespace {

class FileViewTest : public IOServerTest {
 protected:
  void SetUp() override {
    IOServerTest::SetUp();
    // Where the mount is not possible the test is skipped, not failed; the body does not run, but
    // TearDown still does.
    if (!io_server->isFileViewMounted())
      GTEST_SKIP() << "/dev/fuse cannot be used here: the servers are reached in process only";
    io = device_root.path("/io");
  }
  std::string io;
};

TEST_F(FileViewTest, ShellToolsReadAndWriteTheServedFiles) {
  // The same tree read through the file system and through the calls in process must match byte
  // for byte.
  EXPECT_EQ(filesystem::read_file(io + "/index.json"), read("/io/index.json"));
  EXPECT_EQ(filesystem::read_file(io + "/a/b/c/value.json"), "1.25");
  // The shell truncates the file on opening and echo adds a line feed; neither may disturb the
  // value.
  ASSERT_EQ(std::system(("echo 3.5 > " + io + "/a/b/c/value.json").c_str()), 0);
  EXPECT_EQ(c->value.get(), 3.5);
  EXPECT_EQ(filesystem::read_file(io + "/a/b/c/value.json"), "3.5");

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(io + "/a/b/c")) names.push_back(entry.path().filename());
  std::vector<std::string> expected;
  ASSERT_TRUE(mounts::read_dir("/io/a/b/c", expected));
  // Neither listing promises an order, so both are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_NE(std::find(names.begin(), names.end(), "value.json"), names.end());
  EXPECT_TRUE(std::filesystem::is_directory(io + "/a/b"));

  // The process's own user passes the mode; the IO still refuses.
  std::system(("echo 9 > " + io + "/a/fixed/value.json").c_str());
  EXPECT_EQ(fixed->value.get(), 2.0);
  EXPECT_EQ(filesystem::read_file(io + "/a/secret/value.json"), "\"\"");
}

TEST_F(FileViewTest, NoMountIsLeftAfterStop) {
  const std::string mine = device_root.dir();
  // The lines are matched by this test's own directory, so other mounts on the machine do not
  // count.
  auto mounted = [&mine] {
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line))
      if (line.find(mine) != std::string::npos) return true;
    return false;
  };
  // Checked first, because finding no mount after the stop proves nothing unless the search can
  // find one before it.
  EXPECT_TRUE(mounted());
  // TearDown calls stop() once more, so a second call has to be harmless.
  root->stop();
  EXPECT_FALSE(mounted());
}

}  // namespace

// --- the browser's page ---------------------------------------------------------

namespace {

TEST_F(IOServerTest, BrowserPageIsItsHtmlFile) {
  Browser browser(named(root.get(), "browser").set("label", "Mine"));
  // The root was initialised in SetUp, so a node added later needs its own init().
  browser.init();
  EXPECT_EQ(browser.label.get(), "Browser");
  const std::string page = read("/io/browser.html");
  std::string generated;
  HTMLAPI().generate(&browser, generated);
  EXPECT_EQ(page, generated);
  // The standard head, and a body that holds the one browsing element.
  EXPECT_NE(page.find("<head>"), std::string::npos) << page;
  const std::string element = "<x-browser style='height: 100vh; width: 100vw;' table='true'></x-browser>";
  const std::size_t at = page.find(element);
  ASSERT_NE(at, std::string::npos) << page;
  // The search goes on one character past the first hit, so a second element anywhere later would
  // be found.
  EXPECT_EQ(page.find("<x-browser", at + 1), std::string::npos) << page;
  EXPECT_GT(at, page.find("<body"));
}

TEST_F(IOServerTest, BrowserAttributesStayFixedUnderAMergedConfiguration) {
  // As the configuration reader does: the node is built, then its element's
  // attributes are merged into it.
  Browser browser(named(root.get(), "browser"));
  // The merge comes after construction, when it could still replace what the constructor set;
  // label, detail, icon and hidden must hold out against it.
  browser.configure(
      VTree().set("label", "Mine").set("detail", "Other").set("icon", "star").set("hidden", "false").set("color", "red"));
  browser.init();
  EXPECT_EQ(browser.label.get(), "Browser");
  EXPECT_EQ(browser.detail.get(), "Browse all the available controls in the system.");
  EXPECT_EQ(browser.icon.get(), "cog");
  EXPECT_TRUE(browser.hidden.get());
  EXPECT_EQ(browser.color.get(), "red");  // every other attribute is the configuration's
}

}  // namespace
