// The workspaces of the browser: the layout tree and its files, the common
// index, the registration of workspaces and windows, the start write and the
// reset, and the page the browser's workspace view starts from.

#include "web/WorkspaceManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Root.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"
#include "web/WindowNode.h"
#include "web/WorkWindow.h"
#include "web/Workspace.h"

namespace {

using test::named;
using namespace workspace;

// A path as the device sees it; DeviceRoot's path(), read() and write() take such paths and lead
// to the test's own files.
const char* const kCommon = "/root/config/workspaces/workspace_common.json";

// A root with the workspace manager, as the system's root has. The children
// of "early" start before the manager, so they are registered when its start
// write runs.
class WorkspaceRoot : public test::TestRoot {
 public:
  WorkspaceManager* workspaceManager() override { return &manager; }
  // Declaration order matters: members are constructed in this order, and that puts "early" ahead
  // of the manager among the root's children.
  Node early{VTree(this).set("name", "early")};
  WorkspaceManager manager{VTree(this).set("name", "workspace").set("hidden", "true")};
};

// The window object as the writer prints it, with the keys in byte order. Nothing is escaped here,
// so the arguments must not hold quotes or backslashes.
std::string window_json(const std::string& url, const std::string& title, const std::string& icon) {
  return R"({"hidden":false,"icon":")" + icon + R"(","title":")" + title + R"(","url":")" + url + R"("})";
}

class WorkspaceTest : public test::ClockedTest {
 protected:
  // One test installs a record target that captures its local variables. Taking it out here, even
  // after a failed assertion, keeps it from reaching the next test.
  void TearDown() override {
    logging::set_record_target({});
    ClockedTest::TearDown();
  }

  // Settings for a workspace whose name is also its label and file name: "first" with order 1 gets
  // the label "first" and the file /root/config/workspaces/first.json. Without a parent it hangs
  // directly below the root.
  VTree workspaceTree(const char* name, int order, Vertex* parent = nullptr) {
    return named(parent ? parent : &root, name)
        .set("label", name)
        .set("order/value", std::to_string(order))
        .set("url/value", std::string("/root/config/workspaces/") + name + ".json");
  }

  // Declared before the root, so the device's files outlive the tree that writes them.
  test::DeviceRoot device;
  WorkspaceRoot root;
  // Constructed after the root's own members, so this branch comes behind the manager and starts
  // later than it.
  Node devices{named(&root, "device")};
  Node acquisition{named(&devices, "acquisition")};
  WorkWindow window{named(&acquisition, "window").set("label", "Acquisition")};
};

TEST_F(WorkspaceTest, DefaultDeviceLayoutIsWrittenWithKeysInByteOrderAndDecimalScales) {
  Node a{named(&root, "a")};
  WorkWindow plots{named(&a, "plots").set("icon", "chart").set("hidden", "false")};
  WorkWindow log{named(&a, "log").set("label", "Log")};
  WorkWindow inbox{named(&a, "inbox")};
  root.init();

  auto layout = std::make_shared<WindowNode>(
      "row", 75.0,
      std::make_shared<NodeFirst>("column", 50.0, std::make_shared<NodeFirst>(window),
                                  std::make_shared<NodeSecond>(plots)),
      std::make_shared<NodeSecond>("column", 50.0, std::make_shared<NodeFirst>(log),
                                   std::make_shared<NodeSecond>(inbox)));
  const std::string first = window_json("/io/device/acquisition/window", "Acquisition", "modal");
  // "plots" has no label, so its title is made from the name with a capital: "Plots". The windows
  // without an icon fall back to "modal".
  const std::string second = window_json("/io/a/plots", "Plots", "chart");
  const std::string third = window_json("/io/a/log", "Log", "modal");
  const std::string fourth = window_json("/io/a/inbox", "Inbox", "modal");
  // Each split prints direction, first, hidden, scale and second, in byte order. The scale keeps
  // its decimal, so 75 is written as 75.0.
  EXPECT_EQ(layout_file_text(layout.get()),
            R"({"nodes":{"direction":"row","first":{"direction":"column","first":)" + first +
                R"(,"hidden":false,"scale":50.0,"second":)" + second +
                R"(},"hidden":false,"scale":75.0,"second":{"direction":"column","first":)" + third +
                R"(,"hidden":false,"scale":50.0,"second":)" + fourth + "}}}");
  // No layout still gives a complete file; a workspace without a default layout gets this same
  // text.
  EXPECT_EQ(layout_file_text(nullptr), R"({"nodes":null})");
}

TEST_F(WorkspaceTest, LeavesWithDescriptorsAndTabs) {
  root.init();
  auto tabs = std::make_shared<Tabs>();
  tabs->vertical = true;
  tabs->center.push_back(std::make_shared<NodeFirst>(window));
  tabs->right.push_back(std::make_shared<NodeFirst>(Descriptor{"/io/x", "X", "cog"}));
  auto tabbed = std::make_shared<NodeFirst>(window);
  // A leaf's meta is printed inside the window object, between "icon" and "title" as byte order
  // asks. The tabs in it are plain window objects, whether made from a window or from a
  // descriptor.
  tabbed->meta = std::make_shared<Meta>(Meta{tabs});
  auto bare = std::make_shared<NodeSecond>(Descriptor{"/help.html", "Help \"me\"", "help"});
  // A meta without tabs is printed as "meta":null, whereas a leaf that has no meta at all, like
  // the tabs above, gets no such key.
  bare->meta = std::make_shared<Meta>();
  auto layout = std::make_shared<WindowNode>("column", 50.0, tabbed, bare);
  // A split never carries a meta, even when given one.
  layout->meta = std::make_shared<Meta>(Meta{tabs});

  const std::string w = window_json("/io/device/acquisition/window", "Acquisition", "modal");
  EXPECT_EQ(layout_file_text(layout.get()),
            R"({"nodes":{"direction":"column","first":{"hidden":false,"icon":"modal","meta":{"tabs":{"center":[)" + w +
                R"(],"right":[{"hidden":false,"icon":"cog","title":"X","url":"/io/x"}],"vertical":true}},)" +
                R"("title":"Acquisition","url":"/io/device/acquisition/window"},"hidden":false,"scale":50.0,)" +
                R"("second":{"hidden":false,"icon":"help","meta":null,"title":"Help \"me\"","url":"/help.html"}}})");
}

// The two workspaces of order 2 keep their registration order behind the one of order 1. "unused"
// has order 0 and would lead the list, but it is not enabled and is left out.
TEST_F(WorkspaceTest, CommonIndexListsWorkspacesByOrderThenRegistrationAndEveryWindow) {
  Workspace second_a{workspaceTree("second_a", 2).set("icon", "star")};
  Workspace first{workspaceTree("first", 1)};
  Workspace second_b{workspaceTree("second_b", 2)};
  Workspace unused{workspaceTree("unused", 0).set("enabled/value", "false")};
  Node other{named(&root, "other")};
  WorkWindow same_name{named(&other, "window")};
  root.init();

  // The write once the whole tree has started has already put them in order.
  EXPECT_EQ(root.manager.workspaces(), (std::vector<Workspace*>{&first, &second_a, &second_b}));
  // A further write must not change the order: entries with equal order values may not swap
  // places.
  root.manager.write(false);
  EXPECT_EQ(root.manager.workspaces(), (std::vector<Workspace*>{&first, &second_a, &second_b}));

  // One workspace entry of the index. "control" is the icon of a workspace that sets none.
  auto entry = [](const char* name, const char* icon) {
    return std::string(R"({"icon":")") + icon + R"(","id":")" + name + R"(","owner":"qva","title":")" + name +
           R"(","url":"/root/config/workspaces/)" + name + R"(.json"})";
  };
  // All four windows have the id "window", and only the url tells them apart. The first two belong
  // to the test root itself.
  EXPECT_EQ(device.read(kCommon),
            std::string(R"({"windows":[)") +
                R"({"hidden":false,"icon":"form","id":"window","title":"Unit Test Suite","url":"/io/admin/test/window"},)" +
                R"({"hidden":false,"icon":"badge","id":"window","title":"Admin","url":"/io/admin/window"},)" +
                R"({"hidden":false,"icon":"modal","id":"window","title":"Acquisition","url":"/io/device/acquisition/window"},)" +
                R"({"hidden":false,"icon":"modal","id":"window","title":"Window","url":"/io/other/window"}],)" +
                R"("workspaces":[)" + entry("first", "control") + "," + entry("second_a", "star") + "," +
                entry("second_b", "control") + "]}");
  // Each listed workspace got its file; the unused one did not...
  for (const char* name : {"first", "second_a", "second_b"})
    EXPECT_EQ(device.read(std::string("/root/config/workspaces/") + name + ".json"), R"({"nodes":null})") << name;
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/workspaces/unused.json")));
  // ...until its own default layout is set.
  unused.setDefaultLayout(std::make_shared<WindowNode>(window));
  // Setting a default layout writes the workspace's own file even though it is not enabled. A
  // layout of a single leaf puts the window object directly under "nodes", without a split around
  // it.
  EXPECT_EQ(device.read("/root/config/workspaces/unused.json"),
            R"({"nodes":)" + window_json("/io/device/acquisition/window", "Acquisition", "modal") + "}");

  // The manager holds plain pointers to nodes it does not own, so both lists have to be empty once
  // the tree has stopped.
  root.stop();
  EXPECT_TRUE(root.manager.workspaces().empty());
  EXPECT_TRUE(root.manager.windows().empty());
}

TEST_F(WorkspaceTest, WithoutWindowsOrWorkspacesTheIndexIsEmptyOrUnwritten) {
  EXPECT_EQ(common_index_text({}, {}), R"({"windows":[],"workspaces":[]})");
  root.init();
  // Even a write that may replace files leaves the index out when no workspace is registered; only
  // the folder is there.
  root.manager.write(true);  // no workspace: not even the index
  EXPECT_FALSE(filesystem::exists(device.path(kCommon)));
  EXPECT_TRUE(filesystem::is_directory(device.path(Workspace::kFolder)));
}

TEST_F(WorkspaceTest, StartKeepsExistingFilesAndTheResetRewritesThemAll) {
  // Both files exist before init(), with contents that no writer would produce, so any rewrite
  // shows at once.
  device.write(kCommon, "mine");
  device.write("/root/config/workspaces/first.json", "my layout");
  // Registered before the manager's initialised event: the start write sees them.
  Workspace first{workspaceTree("first", 1, &root.early)};
  Workspace missing{workspaceTree("missing", 2, &root.early)};
  test::CapturedOutput out;
  root.init();
  EXPECT_EQ(device.read(kCommon), "mine");
  EXPECT_EQ(device.read("/root/config/workspaces/first.json"), "my layout");
  EXPECT_EQ(device.read("/root/config/workspaces/missing.json"), R"({"nodes":null})");

  // The browser's reset: a live-data "set" of the button's value.
  JSONSubscriptionSession session;
  // The session hands its outgoing messages to this function; the test has no use for them and
  // drops them.
  session.writer_lambda = [](StringView, bool) {};
  // The write happens within this call, so the files can be checked right after it without
  // waiting.
  session.parseIncomingMessage(R"({"event":"set","data":{"/workspace/reset_button/value":true}})");
  EXPECT_NE(device.read(kCommon).find(R"("workspaces":[{"icon":"control","id":"first")"), std::string::npos)
      << device.read(kCommon);
  EXPECT_EQ(device.read("/root/config/workspaces/first.json"), R"({"nodes":null})");
  const std::vector<std::string> messages = out.messages();
  // Output is captured from before init(), so a count of one means that only the reset wrote the
  // index and the start write left it alone.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), std::string("Write WorkspaceManager: ") + kCommon), 1);
}

TEST_F(WorkspaceTest, WorkspacesOfNodesThatStartAfterTheManagerGetTheirIndexOnAFreshRoot) {
  // "device" follows the manager among the root's children: its workspace
  // registers and sets its default layout after the manager's own start.
  Workspace later{workspaceTree("later", 1, &devices)};
  // Connected before init(), so the layout is set while the tree is still starting. Without it the
  // file would hold "nodes":null and not the window's url.
  devices.get(EVENT_NODE_INITIALIZED).connect([this, &later] { later.setDefaultLayout(std::make_shared<WindowNode>(window)); });
  root.init();
  ASSERT_TRUE(filesystem::exists(device.path(kCommon)));
  EXPECT_NE(device.read(kCommon).find(R"("id":"later")"), std::string::npos) << device.read(kCommon);
  EXPECT_NE(device.read("/root/config/workspaces/later.json").find(R"("url":"/io/device/acquisition/window")"), std::string::npos)
      << device.read("/root/config/workspaces/later.json");
}

TEST_F(WorkspaceTest, AWriteRequestedWhileOneRunsIsDropped) {
  Workspace first{workspaceTree("first", 1)};
  root.init();
  int logged = 0;
  // The log line is written in the middle of a write: a second request made
  // from there finds the first one running.
  logging::set_record_target([&](const std::string& record) {
    if (record.find("Write WorkspaceManager: ") == std::string::npos) return;
    // Only the first record asks for another write. If that request were carried out, it would log
    // a second time and `logged` would be 2 after the first write.
    if (++logged == 1) root.manager.write(true);
  });
  root.manager.write(true);
  EXPECT_EQ(logged, 1);
  root.manager.write(true);  // and the flag is clear again afterwards
  EXPECT_EQ(logged, 2);
}

TEST_F(WorkspaceTest, FilePathsStayInTheWorkspacesFolder) {
  // This url names a file outside the workspaces folder, one that already exists with contents of
  // its own.
  Workspace escaping{workspaceTree("escaping", 1).set("url/value", "/root/config/admin.json")};
  device.write("/root/config/admin.json", "kept");
  root.init();
  // Starts with the right folder, but the ".." leads to /root/config/system.xml, so comparing the
  // beginning of the path is not enough.
  root.manager.common_url.value.set("/root/config/workspaces/../system.xml");
  // This write replaces existing files, so an unchanged admin.json shows that the path was refused
  // and not merely that the file was there already.
  root.manager.write(true);
  EXPECT_EQ(device.read("/root/config/admin.json"), "kept");
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/system.xml")));
}

TEST_F(WorkspaceTest, ThePageIsTheWorkspaceElement) {
  root.init();
  EXPECT_EQ(root.manager.reset_button.confirm.value.get(), true);
  HTML page;
  // Adds one element to the page and returns a reference to that same child, not a copy, so the
  // caller can go on working with it.
  HTML& view = root.manager.renderHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  EXPECT_EQ(&page.child(0), &view);
  EXPECT_EQ(view.tag(), "workspace");
  EXPECT_EQ(test::attr(view, "workspace-common-url"), kCommon);
  // The path the browser sends in its "set" event to start the reset, as the reset test above
  // does.
  EXPECT_EQ(test::attr(view, "reset-io-path"), "/workspace/reset_button/value");
}

// The system's root: its own windows register, and the web server serves
// the common index that a reset writes.
TEST(WorkspaceSystemTest, TheRootRegistersItsWindowsAndServesTheIndex) {
  test::DeviceRoot device;
  boost::asio::io_context io;
  // Binds to port 0 to learn a free port and gives it up again, because the web server takes its
  // port from the XML below and has to open it itself.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = probe.local_endpoint().port();
  probe.close();
  FormatXML format("<root name=\"root\"><am335x name=\"board\"/><web_server><port value=\"" + std::to_string(port) +
                   "\"/></web_server></root>");
  // The format returns a general vertex. The cast gives null if the XML produced another type, and
  // the assertion then ends the test.
  std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  ASSERT_TRUE(root);
  // Without a registered workspace the reset would write no index. Declared after the root, it is
  // also destroyed before it.
  Workspace main{VTree(root.get()).set("name", "main_workspace").set("label", "Main")};
  root->init();
  const std::vector<WorkWindow*> windows = root->workspace.windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), &root->log.window), windows.end());
  EXPECT_NE(std::find(windows.begin(), windows.end(), &root->notifications.window), windows.end());

  // Setting the value is enough to run the reset, and the index is on disk when set() returns.
  root->workspace.reset_button.value.set(true);
  const std::string index = device.read(kCommon);
  EXPECT_NE(index.find(R"("url":"/io/log/window")"), std::string::npos) << index;
  test::HttpReply reply;
  // The web server may not be listening yet, so each try opens a new connection until one is
  // answered with 200. `reply` then holds that last answer, which must equal the file byte for
  // byte.
  EXPECT_TRUE(test::wait_until([&] {
    test::HttpConnection client(port);
    reply = client.request(test::http::verb::get, kCommon);
    return reply.status == 200;
  }));
  EXPECT_EQ(reply.body, index);
  root->stop();
}

}  // namespace
