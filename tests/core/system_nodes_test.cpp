// The root's system nodes that the runtime builds on: the browser page, the
// vector table, the administration node's mode and command buttons, the files
// watcher, and the file servers' places.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AdminManager.h"
#include "core/Application.h"
#include "core/Browser.h"
#include "core/FilesWatcher.h"
#include "core/IOServer.h"
#include "core/NodeFactory.h"
#include "core/TemplateAPIServer.h"
#include "core/VectorIOTable.h"
#include "core/net/NetworkManager.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"

namespace {

class SystemNodesTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    drain();
  }
  void TearDown() override {
    drain();
    ClockedTest::TearDown();
  }
  static std::vector<std::string> drain() {
    std::vector<std::string> commands;
    std::string command;
    while (Application::takeCommand(command)) commands.push_back(command);
    return commands;
  }
};

using test::attr;
using test::named;

TEST_F(SystemNodesTest, BrowserKeepsItsOwnDescriptionAndRendersOneElement) {
  Node root(named(nullptr, "root"));
  Browser browser(named(&root, "browser").set("label", "Mine").set("hidden", "false").set("color", "red"));
  root.init();
  EXPECT_EQ(browser.getLabel(), "Browser");
  EXPECT_EQ(browser.detail.get(), "Browse all the available controls in the system.");
  EXPECT_EQ(browser.icon.get(), "cog");
  EXPECT_TRUE(browser.hidden.get());
  EXPECT_EQ(browser.color.get(), "red");  // anything else passes

  HTML body("body");
  browser.renderHTML(body);
  ASSERT_EQ(body.childCount(), 1u);
  EXPECT_EQ(body.child(0).tag(), "x-browser");
  EXPECT_EQ(attr(body.child(0), "table"), "true");
  EXPECT_EQ(attr(body.child(0), "style"), "height: 100vh; width: 100vw;");
  HTML window;
  const HTML& content = browser.renderContentHTML(window);
  EXPECT_EQ(content.tag(), "x-browser");
  EXPECT_EQ(attr(content, "style"), "height: 80vh; width: 90vw;");
  EXPECT_EQ(attr(content, "table"), "<absent>");
}

// A table with two list columns of its own.
class TwoColumnTable : public VectorIOTable {
 public:
  explicit TwoColumnTable(const VTree& tree)
      : VectorIOTable(VTree().set("columns/value", "times,missing,texts,/root").merge(tree)),
        times(named(this, "times")),
        texts(named(this, "texts")) {}
  IO<std::vector<double>> times;
  IO<std::vector<std::string>> texts;
};

TEST_F(SystemNodesTest, VectorTableRendersTheColumnsThatResolve) {
  Node root(named(nullptr, "root"));
  TwoColumnTable table(named(&root, "table"));
  root.init();
  EXPECT_EQ(table.empty_title.value.get(), "No Data");
  EXPECT_EQ(table.empty_description.value.get(), "Nothing to see here");
  EXPECT_EQ(table.cell_editable.getLabel(), "Cell Editable");
  EXPECT_TRUE(table.columns.readonly.get());
  const auto resolved = table.columns.resolved();
  ASSERT_EQ(resolved.size(), 4u);
  EXPECT_EQ(resolved[0], &table.times);
  EXPECT_EQ(resolved[1], nullptr);  // no such child
  EXPECT_EQ(resolved[2], &table.texts);
  EXPECT_EQ(resolved[3], nullptr);  // a node, not an IO

  HTML page;
  const HTML& element = table.renderContentHTML(page);
  EXPECT_EQ(element.tag(), "x-vector-table");
  EXPECT_EQ(attr(element, "rows"), "0");
  EXPECT_EQ(attr(element, "rows-path"), "/table/rows");
  EXPECT_EQ(attr(element, "cell-editable"), "false");
  EXPECT_EQ(attr(element, "cell-editable-path"), "/table/cell_editable");
  EXPECT_EQ(attr(element, "id"), "/table");
  EXPECT_EQ(attr(element, "name"), "table");
  ASSERT_EQ(element.childCount(), 2u);
  EXPECT_EQ(element.child(0).tag(), "x-data-source");
  EXPECT_EQ(attr(element.child(0), "path"), "/table/times");
  EXPECT_EQ(attr(element.child(0), "buffered"), "false");
  EXPECT_EQ(attr(element.child(1), "path"), "/table/texts");

  // The list follows its value.
  table.columns.value.set(std::vector<std::string>{"texts"});
  ASSERT_EQ(table.columns.resolved().size(), 1u);
  EXPECT_EQ(table.columns.resolved()[0], &table.texts);

  // An empty table: the attributes, no child.
  VectorIOTable empty(named(&root, "empty"));
  empty.init();
  HTML other;
  EXPECT_EQ(empty.renderContentHTML(other).childCount(), 0u);
}

TEST_F(SystemNodesTest, AdminModeAndCommandButtons) {
  AdminManager admin(named(nullptr, "admin"));
  admin.init();
  EXPECT_EQ(admin.mode.value.get(), "develop");
  EXPECT_EQ(admin.mode.alias.get(), "admin_operation_mode");
  EXPECT_EQ(admin.mode.store.get(), "admin");
  ASSERT_EQ(admin.mode.options().size(), 3u);
  EXPECT_EQ(admin.mode.options()[0], &admin.develop);
  EXPECT_TRUE(admin.develop.confirm.value.get());
  EXPECT_EQ(admin.getLabel(), "Admin");
  EXPECT_TRUE(admin.reset_button.confirm.value.get());
  EXPECT_EQ(admin.reboot_button.color.get(), "red");
  EXPECT_TRUE(drain().empty());  // building posts nothing

  admin.reset_button.value.set(true);
  admin.reboot_button.value.set(true);
  admin.install_button.value.set(true);
  admin.auto_update_button.value.set(true);
  EXPECT_EQ(drain(), (std::vector<std::string>{"reset", "reboot", "install_update", "auto_update"}));
}

TEST_F(SystemNodesTest, FileServersHoldTheirPlaces) {
  std::unique_ptr<Node> io(NodeFactory::create("io_server", named(nullptr, "io_server")));
  ASSERT_NE(dynamic_cast<IOServer*>(io.get()), nullptr);
  io->init();
  EXPECT_EQ(io->getLabel(), "IO Server");
  EXPECT_TRUE(io->hidden.get());
  std::unique_ptr<Node> api(NodeFactory::create("TemplateAPIServer", named(nullptr, "template_api_server")));
  ASSERT_NE(dynamic_cast<TemplateAPIServer*>(api.get()), nullptr);
  api->init();
  EXPECT_EQ(api->getLabel(), "Template API Server");
  EXPECT_EQ(api->detail.get(), "The file Template API driver for the system.");
}

class FilesWatcherTest : public SystemNodesTest {
 protected:
  void SetUp() override {
    SystemNodesTest::SetUp();
    // Inside the device root: the watcher resolves every path under it.
    std::string dir_template = device::path("/tmp") + "/qva_watch_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
    dir = dir_template;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    SystemNodesTest::TearDown();
  }

  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::uint32_t>> calls;
    void add(const char* who, std::uint32_t mask) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(who, mask);
    }
    std::size_t size() {
      std::lock_guard<std::mutex> lock(mutex);
      return calls.size();
    }
  };

  static bool wait_for(Seen& seen, std::size_t count) {
    for (int i = 0; i < 300 && seen.size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return seen.size() >= count;
  }

  std::string dir;
};

TEST_F(FilesWatcherTest, CallsTheFirstMatchingRegistrationOfTheFile) {
  test::CapturedOutput output;
  Seen seen;
  {
    FilesWatcher watcher(named(nullptr, "files_watcher"));
    watcher.init();
    EXPECT_TRUE(watcher.hidden.get());
    watcher.watchFile(dir + "/qva", IN_CREATE | IN_MOVED_TO, [&](std::uint32_t m) { seen.add("qva", m); });
    watcher.watchFile(dir + "/qva", IN_CREATE, [&](std::uint32_t m) { seen.add("qva-second", m); });
    watcher.watchFile(dir + "/app.bin", IN_CLOSE_WRITE, [&](std::uint32_t m) { seen.add("app", m); });
    watcher.watchFile(dir + "/missing/x", IN_CREATE, [&](std::uint32_t m) { seen.add("missing", m); });
    watcher.startService();
    // The thread takes the registrations before it waits.
    for (int i = 0; i < 300 && !watcher.pendingRegistrations().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    watcher.watchFile(dir + "/late", IN_CREATE, [&](std::uint32_t m) { seen.add("late", m); });

    std::ofstream(dir + "/other") << "x";                // no registration
    std::ofstream(dir + "/late") << "x";                 // registered too late
    { std::ofstream create(dir + "/qva"); }              // IN_CREATE (and a close-write qva does not ask for)
    ASSERT_TRUE(wait_for(seen, 1));
    std::ofstream(dir + "/staged") << "y";
    ASSERT_EQ(std::rename((dir + "/staged").c_str(), (dir + "/app.bin").c_str()), 0);  // moved: not a close-write
    std::ofstream(dir + "/app.bin") << "z";              // IN_CLOSE_WRITE
    ASSERT_TRUE(wait_for(seen, 2));
    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
  }
  ASSERT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(seen.calls[0], (std::pair<std::string, std::uint32_t>{"qva", IN_CREATE}));
  EXPECT_EQ(seen.calls[1], (std::pair<std::string, std::uint32_t>{"app", IN_CLOSE_WRITE}));
  EXPECT_TRUE(output.contains("inotify_add_watch: " + dir + "/missing"));
  EXPECT_TRUE(output.contains("Files Watcher: exit"));
}

TEST_F(FilesWatcherTest, StopWithoutEventsEndsTheThread) {
  FilesWatcher watcher(named(nullptr, "files_watcher"));
  watcher.init();
  watcher.watchFile(dir + "/qva", IN_CREATE, [](std::uint32_t) {});
  watcher.startService();
  const auto begin = std::chrono::steady_clock::now();
  watcher.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  EXPECT_FALSE(watcher.isRunning());
}

TEST_F(FilesWatcherTest, DevicePathsAreWatchedUnderTheDeviceRoot) {
  test::DeviceRoot device;
  Seen seen;
  FilesWatcher watcher(named(nullptr, "files_watcher"));
  watcher.init();
  // The start-up's mask for the program file.
  watcher.watchFile("/root/qva", 0x9c8, [&](std::uint32_t m) { seen.add("qva", m); });
  watcher.startService();
  { std::ofstream create(device.path("/root/qva")); }
  ASSERT_TRUE(wait_for(seen, 1));
  device.write("/root/qva.new", "program");
  const std::size_t before_move = seen.size();
  ASSERT_EQ(std::rename(device.path("/root/qva.new").c_str(), device.path("/root/qva").c_str()), 0);
  ASSERT_TRUE(wait_for(seen, before_move + 1));
  watcher.stop();
  EXPECT_EQ(seen.calls.front(), (std::pair<std::string, std::uint32_t>{"qva", IN_CREATE}));
  EXPECT_EQ(seen.calls.back(), (std::pair<std::string, std::uint32_t>{"qva", IN_MOVED_TO}));
}

TEST_F(FilesWatcherTest, AnEventOfTheDirectoryItselfCallsNothing) {
  Seen seen;
  FilesWatcher watcher(named(nullptr, "files_watcher"));
  watcher.init();
  std::filesystem::create_directory(dir + "/watched");
  watcher.watchFile(dir + "/watched/x", IN_MOVE_SELF | IN_CREATE, [&](std::uint32_t m) { seen.add("x", m); });
  watcher.startService();
  // The folder itself moves (an event without a name), then a file appears in it.
  ASSERT_EQ(std::rename((dir + "/watched").c_str(), (dir + "/moved").c_str()), 0);
  { std::ofstream create(dir + "/moved/x"); }
  ASSERT_TRUE(wait_for(seen, 1));
  watcher.stop();
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(seen.calls[0], (std::pair<std::string, std::uint32_t>{"x", IN_CREATE}));
}

// Waiting takes any descriptor: a process with many files open gets an
// inotify descriptor above the 1024 that a select set can hold.
TEST_F(FilesWatcherTest, WorksWithADescriptorBeyondASelectSet) {
  std::vector<int> held;
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    held.push_back(fd);
  }
  if (held.empty() || held.back() < 1024) {
    for (int fd : held) ::close(fd);
    GTEST_SKIP() << "the descriptor limit is too low here";
  }
  Seen seen;
  {
    FilesWatcher watcher(named(nullptr, "files_watcher"));
    watcher.init();
    watcher.watchFile(dir + "/qva", IN_CREATE, [&](std::uint32_t m) { seen.add("qva", m); });
    watcher.startService();
    { std::ofstream create(dir + "/qva"); }
    EXPECT_TRUE(wait_for(seen, 1));
    watcher.stop();
  }
  for (int fd : held) ::close(fd);
}

}  // namespace
