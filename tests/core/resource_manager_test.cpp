// Resource managers: a server attaches its path on its own dispatch thread and
// serves it one request at a time until it stops; the path calls send every
// device path to the mount it lies under or to the file under the device
// root; the template API server names its APIs from the paths below "/api".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/IOServer.h"
#include "core/QNXChannel.h"
#include "core/ResourceManager.h"
#include "core/TemplateAPIServer.h"
#include "std/filesystem.h"
#include "std/platform/mounts.h"
#include "std/platform/neutrino.h"
#include "std/platform/threads.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using test::named;

// Returns int so that the count compares with plain literals without sign warnings.
int rm_count_of(const std::vector<std::string>& messages, const std::string& message) {
  return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

// Returns 0 when the open succeeds, and the errno of the failure otherwise. errno is cleared
// first, so an old value cannot be taken for the result, and a descriptor that did open is closed
// again. The client defaults to the credentials of this process; tests pass others to act as
// another user.
int rm_open_errno(const char* path, int flags, resmgr::client_info client = resmgr::process_credentials()) {
  errno = 0;
  const int fd = mounts::open(path, flags, client);
  if (fd >= 0) {
    mounts::close(fd);
    return 0;
  }
  return errno;
}

class ResourceManagerTest : public test::ClockedTest {};

// The inner block destroys the server before the captured messages are read, so the lines from its
// end are included.
TEST_F(ResourceManagerTest, PlainServerMountsRmAndRefusesEverything) {
  test::CapturedOutput output;
  {
    ResourceManager rm(named("rm"));
    rm.init();
    EXPECT_EQ(rm.label.get(), "Resource Manager");
    EXPECT_EQ(rm.detail.get(), "The Driver for system");
    EXPECT_TRUE(rm.hidden.get());
    // init returns before the path is attached, since that happens on the server's own thread.
    // Opening a path without this wait could fail for the wrong reason.
    ASSERT_TRUE(test::wait_until([&] { return rm.isAttached(); }));
    for (const char* path : {"/rm", "/rm/", "/rm/x", "/rm/a/b.json"}) EXPECT_EQ(rm_open_errno(path, O_RDONLY), EACCES) << path;
    // The thread's priority is polled too, as it need not be set yet when the path is attached.
    EXPECT_TRUE(test::wait_until([&] { return threads::priority(rm.threadId()) == 20; }));
    rm.stop();
    // Only after the join has the dispatch thread ended, so the checks below cannot race with a
    // request still being served.
    rm.join();
    EXPECT_FALSE(rm.isAttached());
    errno = 0;
    EXPECT_EQ(mounts::open("/rm/x", O_RDONLY), -1) << "nothing serves /rm any more";
  }
  const std::vector<std::string> messages = output.messages();
  EXPECT_EQ(rm_count_of(messages, "rm exited"), 1);
  // At most one such line is accepted, and none is fine too. The rfind call with position 0 tests
  // for a prefix.
  const auto blocks = std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("Error: ", 0) == 0 && m.find("Dispatch Block") != std::string::npos;
  });
  EXPECT_LE(blocks, 1);
  const auto settings = nto::mallopt_settings();
  // The list can hold more than three entries, so only the last three are compared, in order. This
  // size check keeps the iterator arithmetic below within the vector.
  ASSERT_GE(settings.size(), 3u);
  const std::vector<std::pair<int, int>> last(settings.end() - 3, settings.end());
  EXPECT_EQ(last, (std::vector<std::pair<int, int>>{{3, 0}, {0, 0}, {1, 0}}));
}

TEST_F(ResourceManagerTest, SecondServerOnATakenPathOnlyLogsTheAttach) {
  ResourceManager first(named("first"));
  first.init();
  ASSERT_TRUE(test::wait_until([&] { return first.isAttached(); }));
  // Capturing starts once the first server is attached, so the messages counted below come from
  // the second one.
  test::CapturedOutput output;
  {
    ResourceManager second(named("second"));
    second.init();
    // The dispatch job has ended once a job queued behind it runs.
    std::atomic<bool> after{false};
    // This job goes to the same context as the dispatch job, so it cannot run before that one has
    // given up. A plain check of isAttached would prove nothing, as it is also false before the
    // attempt.
    boost::asio::post(second.ioContext(), [&after] { after = true; });
    ASSERT_TRUE(test::wait_until([&] { return after.load(); }));
    EXPECT_FALSE(second.isAttached());
    EXPECT_TRUE(second.isRunning()) << "the node stays, its thread idle";
    second.stop();
    second.join();
  }
  const std::vector<std::string> messages = output.messages();
  // One line is all: stopping and joining the second server logs nothing further, not even an exit
  // line.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Error: Device or resource busy (16) Unable to attach name");
  EXPECT_EQ(rm_open_errno("/rm/x", O_RDONLY), EACCES) << "the first still serves";
}

// The channel's id is a file descriptor here, so fcntl with F_GETFD tells whether it is open: it
// returns -1 once the descriptor is closed.
TEST_F(ResourceManagerTest, QnxChannelIsSharedByCopiesAndClosedOnce) {
  int id = -1;
  {
    QNXChannel channel;
    id = channel.id();
    ASSERT_GE(id, 0);
    {
      QNXChannel copy = channel;
      QNXChannel assigned;
      const int other = assigned.id();
      // The assignment drops the only holder of the other channel, which must close it at once,
      // not at the end of the block.
      assigned = copy;
      EXPECT_EQ(assigned.id(), id);
      EXPECT_EQ(::fcntl(other, F_GETFD), -1) << "the replaced channel is closed";
    }
    EXPECT_NE(::fcntl(id, F_GETFD), -1) << "copies gone, the channel stays";
  }
  EXPECT_EQ(::fcntl(id, F_GETFD), -1);
}

// A test root with the two servers and an IO, started.
class ServedTreeTest : public test::ClockedTest {
 protected:
  // The servers and IOs are created before init, so one start covers them all. The wait is needed
  // because a path call made before the attach would find no mount and go to the device root
  // instead.
  void SetUp() override {
    ClockedTest::SetUp();
    root = std::make_unique<test::TestRoot>();
    io_server = std::make_unique<IOServer>(named(root.get(), "io_server"));
    api_server = std::make_unique<TemplateAPIServer>(named(root.get(), "template_api_server"));
    level = std::make_unique<AnalogIO>(named(root.get(), "level"));
    mirror = std::make_unique<AnalogIO>(named(root.get(), "mirror"));
    root->init();
    ASSERT_TRUE(test::wait_until([&] { return io_server->isAttached() && api_server->isAttached(); }));
  }
  // The root is stopped first, so no server still handles a request while the IOs go. The children
  // are then destroyed before the root they were created under.
  void TearDown() override {
    root->stop();
    mirror.reset();
    level.reset();
    api_server.reset();
    io_server.reset();
    root.reset();
    ClockedTest::TearDown();
  }

  // A failed read is reported with its path, and the test goes on with whatever text was read.
  std::string read(const std::string& path) {
    std::string out;
    EXPECT_TRUE(mounts::read_file(path, out)) << path;
    return out;
  }

  // Declared first and so destroyed last: the files under it outlive the servers that use them.
  test::DeviceRoot device_root;
  std::unique_ptr<test::TestRoot> root;
  std::unique_ptr<IOServer> io_server;
  std::unique_ptr<TemplateAPIServer> api_server;
  std::unique_ptr<AnalogIO> level, mirror;
};

// A node is a directory under its bare name, but not with ".json" added. "/iox" merely begins with
// the same letters as the mount "/io" and does not belong to it.
TEST_F(ServedTreeTest, PathCallsReachMountsAndOtherwiseTheDeviceRoot) {
  EXPECT_TRUE(mounts::is_directory("/io"));
  EXPECT_TRUE(mounts::is_directory("/io/level"));
  EXPECT_FALSE(mounts::is_directory("/io/level.json"));
  EXPECT_TRUE(mounts::exists("/io/level/value.json"));
  EXPECT_FALSE(mounts::exists("/io/nosuch.json"));
  EXPECT_FALSE(mounts::is_directory("/iox"));

  level->value.set(2.5);
  EXPECT_EQ(read("/io/level/value.json"), "2.5");
  // Dots in the path are resolved before the node is looked up.
  EXPECT_EQ(read("/io/./level/../level/value.json"), "2.5");
  std::vector<std::string> names;
  ASSERT_TRUE(mounts::read_dir("/io/level", names));
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "index.json");
  EXPECT_NE(std::find(names.begin(), names.end(), "value.json"), names.end());

  // Outside every mount: the file under the device root, confined to it.
  EXPECT_TRUE(mounts::write_file("/root/config/x.txt", "hello"));
  EXPECT_EQ(device_root.read("/root/config/x.txt"), "hello");
  EXPECT_EQ(read("/root/config/x.txt"), "hello");
  EXPECT_TRUE(mounts::is_directory("/root/config"));
  // The listing taken before the attempts is compared with the one after them, so a write that
  // reports failure but still leaves a file outside is noticed.
  const std::string before = device_root.listOutside();
  for (const std::string& escape : device_root.escapes("victim.txt")) {
    std::string out;
    EXPECT_FALSE(mounts::read_file(escape, out)) << escape;
    EXPECT_FALSE(mounts::write_file(escape, "x")) << escape;
  }
  EXPECT_EQ(device_root.listOutside(), before);

  // Descriptors: seek and stat on both kinds.
  const int fd = mounts::open("/io/level/value.json", O_RDONLY);
  ASSERT_GE(fd, 0);
  mounts::Stat s;
  ASSERT_EQ(mounts::fstat(fd, s), 0);
  // The text is "2.5", three characters. The first read takes two of them, and after the seek to
  // the start a read with room for eight returns the whole three.
  EXPECT_EQ(s.size, 3);
  EXPECT_TRUE(S_ISREG(s.mode));
  char buffer[8] = {};
  EXPECT_EQ(mounts::read(fd, buffer, 2), 2);
  EXPECT_EQ(mounts::seek(fd, 0, SEEK_SET), 0);
  EXPECT_EQ(mounts::read(fd, buffer, sizeof(buffer)), 3);
  EXPECT_EQ(mounts::close(fd), 0);
  // A closed descriptor is no longer known, so closing it again fails with EBADF.
  EXPECT_EQ(mounts::close(fd), -1);
  EXPECT_EQ(errno, EBADF);
}

// The extension and a trailing "index.json" do not matter: all five paths lead to the template
// x.json. Subfolders are kept, so "/api/a/b.json" uses a/b.json. The placeholder {v} is replaced
// by the text of the level, and 4.0 reads as "4".
TEST_F(ServedTreeTest, TemplateApisAreNamedFromTheirPaths) {
  device_root.write("/root/config/template/x.json", R"({"variables":{"v":"/level"},"structure":{"x":"{v}"}})");
  device_root.write("/root/config/template/a/b.json", R"({"variables":{"v":"/level"},"structure":{"ab":"{v}"}})");
  level->value.set(4.0);
  for (const char* path : {"/api/x.html", "/api/x.txt", "/api/x.json", "/api/x", "/api/x/index.json"})
    EXPECT_EQ(read(path), R"({"x":"4"})") << path;
  EXPECT_EQ(read("/api/a/b.json"), R"({"ab":"4"})");

  const std::string next = R"({"variables":{"v":"/level"},"structure":{"y":"{v}"}})";
  // Writing to an API path replaces the template file itself, character for character, and the
  // next read uses the new structure.
  EXPECT_TRUE(mounts::write_file("/api/x.json", next));
  EXPECT_EQ(device_root.read("/root/config/template/x.json"), next);
  EXPECT_EQ(read("/api/x"), R"({"y":"4"})");
}

// A client with other credentials may read but not open for writing. The name in the log is
// escaped with an ampersand: a"b&c.json is logged as a&"b&&c.json.
TEST_F(ServedTreeTest, RefusedTemplateOpenLogsThreeLinesAndReturnsTheStatus) {
  test::CapturedOutput output;
  const resmgr::client_info user{1000, 1000};
  EXPECT_EQ(rm_open_errno("/api/x.json", O_WRONLY, user), EACCES);
  EXPECT_EQ(rm_open_errno("/api/a\"b&c.json", O_RDWR, user), EACCES);
  EXPECT_EQ(rm_open_errno("/api/x.json", O_RDONLY, user), 0) << "reading is open to all";
  const std::vector<std::string> messages = output.messages();
  EXPECT_TRUE(test::in_order(messages, {"Error: Failed to open \"/x.json\"", "Error: Subtype:2 File-Type:0",
                                        "Error: Permission denied (13) "}));
  EXPECT_EQ(rm_count_of(messages, "Error: Failed to open \"/a&\"b&&c.json\""), 1);
}

// The write to the level is served on the server's thread, and its subscriber writes to the same
// mount from there. If that inner request were queued for the same thread, the thread would wait
// for itself for ever. Both values are in place when the outer write returns, so the checks need
// no waiting.
TEST_F(ServedTreeTest, ChangeSubscribersRunOnTheServersThreadAndMayUseTheSameMount) {
  std::atomic<std::uint64_t> subscriber_thread{0};
  auto keep = level->get(EVENT_VALUE_CHANGED).connect([&] {
    subscriber_thread = threads::current_id();
    // A request of the server's own thread is served there at once.
    mounts::write_file("/io/mirror/value.json", "7");
  });
  ASSERT_TRUE(mounts::write_file("/io/level/value.json", "3.5"));
  EXPECT_EQ(level->value.get(), 3.5);
  EXPECT_EQ(mirror->value.get(), 7.0);
  EXPECT_EQ(subscriber_thread.load(), io_server->threadId());
}

// Two threads read from one mount and a third from the other, 200 times each. Failures are counted
// in an atomic, as all three threads add to it, and checked once they have been joined.
TEST_F(ServedTreeTest, TwoServersServeAtTheSameTime) {
  device_root.write("/root/config/template/t.json", R"({"variables":{"v":"/level"},"structure":{"t":"{v}"}})");
  level->value.set(1.0);
  std::atomic<int> failures{0};
  auto reader = [&failures](const char* path, const char* expected) {
    for (int i = 0; i < 200; ++i) {
      std::string out;
      if (!mounts::read_file(path, out) || out != expected) ++failures;
    }
  };
  std::thread a(reader, "/io/level/value.json", "1");
  std::thread b(reader, "/api/t.json", R"({"t":"1"})");
  std::thread c(reader, "/io/level/value.json", "1");
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_NE(io_server->threadId(), api_server->threadId());
}

// A descriptor opened before the stop must fail and not hang, as no thread is left to answer. A
// new read fails as well, since the path now falls to the device root, where the test has put no
// such file.
TEST_F(ServedTreeTest, DescriptorsLeftOpenAtStopAreRefusedAfterwards) {
  const int fd = mounts::open("/io/level/value.json", O_RDONLY);
  ASSERT_GE(fd, 0);
  io_server->stop();
  io_server->join();
  EXPECT_FALSE(io_server->isAttached());
  char buffer[8];
  EXPECT_EQ(mounts::read(fd, buffer, sizeof(buffer)), -1);
  std::string out;
  EXPECT_FALSE(mounts::read_file("/io/level/value.json", out));
  // The descriptor is still released by its owner, although nothing serves it any more.
  mounts::close(fd);
}

}  // namespace
