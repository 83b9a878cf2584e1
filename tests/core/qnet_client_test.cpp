// The Qnet client against this controller's own IO server (reached as
// "/net/<own host>/io"), against other controllers' folders under "/net"
// (plain folders and links to another device root), and against a second
// qva process whose IO server is a real file system.

#include "core/QNetClient.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/IOServer.h"
#include "core/StringIO.h"
#include "std/filesystem.h"
#include "std/network.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;
using namespace std::chrono_literals;

int count_lines(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// A controller with its IO server, and a client of it under its own host
// name.
class QNetClientTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    host = network::get_hostname();
    root = std::make_unique<test::TestRoot>();
    io_server = std::make_unique<IOServer>(named(root.get(), "io_server"));
    a = std::make_unique<Component>(named(root.get(), "a"));
    c = std::make_unique<AnalogIO>(named(a.get(), "c"));
    fixed = std::make_unique<AnalogIO>(named(a.get(), "fixed").set("readonly", "true"));
    text = std::make_unique<StringIO>(named(a.get(), "text"));
    client = std::make_unique<QNetClient>(named(root.get(), "qnet_client").set("hostname/value", host));
    root->init();
    ASSERT_TRUE(test::wait_until([&] { return io_server->isAttached(); }));
    c->value.set(1.25);
    fixed->value.set(2.0);
  }
  void TearDown() override {
    root->stop();
    client.reset();
    text.reset();
    fixed.reset();
    c.reset();
    a.reset();
    io_server.reset();
    root.reset();
    ClockedTest::TearDown();
  }

  test::DeviceRoot device;
  std::string host;
  std::unique_ptr<test::TestRoot> root;
  std::unique_ptr<IOServer> io_server;
  std::unique_ptr<Component> a;
  std::unique_ptr<AnalogIO> c, fixed;
  std::unique_ptr<StringIO> text;
  std::unique_ptr<QNetClient> client;
};

TEST_F(QNetClientTest, ReadsReuseTheDescriptorAndSeeTheCurrentValue) {
  ASSERT_TRUE(network::is_valid_host_name(host)) << host;
  std::string out;
  ASSERT_TRUE(client->readValueJSON("/a/c", out));
  EXPECT_EQ(out, "1.25");
  const int fd = client->openValueFile("/a/c");
  ASSERT_GE(fd, 0);
  c->value.set(7.5);
  ASSERT_TRUE(client->readValueJSON("/a/c", out));
  EXPECT_EQ(out, "7.5");
  EXPECT_EQ(client->openValueFile("/a/c"), fd) << "the cached descriptor";

  // Only the first 200 bytes are handed on, and a long value still reads
  // fresh the next time.
  text->value.set(std::string(250, 'x'));
  ASSERT_TRUE(client->readValueJSON("/a/text", out));
  EXPECT_EQ(out, "\"" + std::string(199, 'x'));
  text->value.set(std::string(250, 'y'));
  ASSERT_TRUE(client->readValueJSON("/a/text", out));
  EXPECT_EQ(out, "\"" + std::string(199, 'y'));

  // Closed, the next read opens again.
  client->closeFiles();
  c->value.set(8.0);
  ASSERT_TRUE(client->readValueJSON("/a/c", out));
  EXPECT_EQ(out, "8");
}

TEST_F(QNetClientTest, WritesSetWritableIOsOnly) {
  EXPECT_TRUE(client->writeValueJSON("/a/c", "3.5"));
  EXPECT_EQ(c->value.get(), 3.5);
  {
    // The other controller's writes pass this one's write gate, which says
    // why it refuses one.
    test::CapturedOutput output;
    client->writeValueJSON("/a/fixed", "9");
    EXPECT_EQ(fixed->value.get(), 2.0) << "a read-only IO keeps its value";
    AnalogIO owned(named(a.get(), "owned"));
    owned.init();
    owned.value.set(4.0);
    owned.claimFor(*a);
    client->writeValueJSON("/a/owned", "9");
    EXPECT_EQ(owned.value.get(), 4.0) << "an IO that a node owns keeps its value";
    EXPECT_TRUE(output.contains("Error: /a/fixed/value refused: read-only (an IO file)")) << output.text();
    EXPECT_TRUE(output.contains("Error: /a/owned/value refused: owned by /a (an IO file)")) << output.text();
  }
  std::string out;
  ASSERT_TRUE(client->readValueJSON("/a/c", out));
  EXPECT_EQ(out, "3.5");
}

TEST_F(QNetClientTest, FailuresAreLoggedWithTheDevicePathAndStopEndsAllAccess) {
  {
    test::CapturedOutput output;
    std::string out = "kept";
    EXPECT_FALSE(client->readValueJSON("/a/nosuch", out));
    EXPECT_EQ(out, "kept");
    const auto lines = output.messages();
    const std::string file = "/net/" + host + "/io/a/nosuch/value.json";
    EXPECT_EQ(count_lines(lines, "Failed to open file. '" + file + "'"), 2) << output.text();
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("Error: ", 0), 0u) << line;
  }
  // Host names that would change the path or a command line.
  for (const char* name : {"..", "a/b", "peer one", "peer;ls", ""}) {
    SCOPED_TRACE(name);
    QNetClient other(named(root.get(), "other").set("hostname/value", name));
    other.init();
    test::CapturedOutput output;
    EXPECT_FALSE(other.writeValueJSON("/a/c", "4"));
    EXPECT_TRUE(output.contains("Error: ")) << output.text();
    EXPECT_EQ(c->value.get(), 1.25);
  }
  client->stop0();
  test::CapturedOutput output;
  EXPECT_FALSE(client->writeValueJSON("/a/c", "4"));
  std::string out;
  EXPECT_FALSE(client->readValueJSON("/a/c", out));
  EXPECT_EQ(output.text(), "");
  EXPECT_EQ(c->value.get(), 1.25);
}

TEST_F(QNetClientTest, ARestartedServerFailsOnceAndTheRetrySucceeds) {
  std::string out;
  ASSERT_TRUE(client->readValueJSON("/a/c", out));
  // The peer's server goes and comes back: the cached descriptor is stale.
  io_server->stop();
  io_server.reset();
  io_server = std::make_unique<IOServer>(named(root.get(), "io_server"));
  io_server->init();
  ASSERT_TRUE(test::wait_until([&] { return io_server->isAttached(); }));
  c->value.set(6.0);
  test::CapturedOutput output;
  ASSERT_TRUE(client->readValueJSON("/a/c", out));
  EXPECT_EQ(out, "6");
  const auto lines = output.messages();
  ASSERT_EQ(lines.size(), 1u) << output.text();
  EXPECT_EQ(count_lines(lines, "Failed to read to file. '/net/" + host + "/io/a/c/value.json'"), 1);
}

// Other controllers: a plain folder and a link to another device root.
TEST_F(QNetClientTest, FilesAreWrittenAndCopiedOntoTheOtherController) {
  const std::string peer_root = device.outside() + "/peer_root";
  ASSERT_TRUE(filesystem::create_dir(peer_root + "/root/config"));
  ASSERT_TRUE(filesystem::create_dir(device.path("/net")));
  ASSERT_EQ(::symlink(peer_root.c_str(), device.path("/net/peer").c_str()), 0);
  ASSERT_TRUE(filesystem::create_dir(device.path("/net/" + host)));
  ASSERT_TRUE(filesystem::create_dir(device.path("/net/bench-2")));

  client->hostname.value.set("peer");
  device.write("/root/a.txt", "first");
  device.write("/root/it's a file.txt", "quoted");
  device.write("/root/tree/sub/leaf.txt", "leaf");
  client->copyToHost("/root/a.txt", "/root/config/b.txt");
  client->copyToHost("/root/it's a file.txt", "/root/config/it's a file.txt");
  client->copyDirToHost("/root/tree", "/root/config/tree");
  client->writeFile("/root/config/c.txt", "written");
  EXPECT_EQ(filesystem::read_file(peer_root + "/root/config/b.txt"), "first");
  EXPECT_EQ(filesystem::read_file(peer_root + "/root/config/it's a file.txt"), "quoted");
  EXPECT_EQ(filesystem::read_file(peer_root + "/root/config/tree/sub/leaf.txt"), "leaf");
  EXPECT_EQ(filesystem::read_file(peer_root + "/root/config/c.txt"), "written");

  // Nothing leaves the other controller's root.
  const std::string outside_before = device.listOutside();
  client->writeFile("/../../escaped.txt", "no");
  client->copyToHost("/root/a.txt", "/../escaped.txt");
  EXPECT_EQ(device.listOutside(), outside_before);

  std::vector<std::string> others;
  qnet::for_each_other_host([&](const std::string& name) { others.push_back(name); });
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"bench-2", "peer"}));
  std::string value;
  ASSERT_TRUE(qnet::read_file(host, "a/c/value.json", value)) << "this controller's own IO server";
  EXPECT_EQ(value, "1.25");
}

// A second controller as its own qva process, whose IO server is mounted as
// a real file system in its device root; that root is this one's
// "/net/peer".
TEST_F(QNetClientTest, ReachesTheIOsOfAnotherQvaProcess) {
  const std::string peer_root = device.outside() + "/peer_qva";
  ASSERT_TRUE(filesystem::create_dir(peer_root + "/root"));
  ASSERT_EQ(::symlink(test::program_path().c_str(), (peer_root + "/root/qva").c_str()), 0);
  test::ChildProcess peer(peer_root + "/root/qva", {}, peer_root, "", {"QVA_ROOT=" + peer_root});
  ASSERT_TRUE(peer.waitForOutput("System Initialized")) << peer.out() << peer.err();
  if (peer.out().find("The file view of /io is not mounted") != std::string::npos) {
    peer.signal(SIGTERM);
    peer.wait();
    GTEST_SKIP() << "/dev/fuse cannot be used here: no process reaches another's IO server";
  }
  ASSERT_TRUE(filesystem::create_dir(device.path("/net")));
  ASSERT_EQ(::symlink(peer_root.c_str(), device.path("/net/peer").c_str()), 0);
  client->hostname.value.set("peer");

  std::string out;
  ASSERT_TRUE(client->readValueJSON("/admin/device_type", out)) << peer.out();
  EXPECT_EQ(out, "\"QVA\"");
  EXPECT_TRUE(client->writeValueJSON("/admin/serial", "\"1042\""));
  ASSERT_TRUE(client->readValueJSON("/admin/serial", out));
  EXPECT_EQ(out, "\"1042\"");
  client->closeFiles();
  peer.signal(SIGTERM);
  EXPECT_EQ(peer.wait(), 0) << peer.out();
}

}  // namespace
