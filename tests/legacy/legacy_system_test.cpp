// The legacy system node on the simulated board's network and the simulated
// instruments: the load once the network is up, its failures, binding by
// node path, stops and restarts, and the library's announce.

#include "legacy/LegacySystem.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include <future>
#include <thread>

#include "LegacyLog.h"
#include "TestModel.h"
#include "core/NodeFactory.h"
#include "core/net/NetworkInterface.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/BoardEthernet.h"
#include "legacy/BK790.h"
#include "legacy/cvn/CVNSystem.h"
#include "sim/Ethernet.h"
#include "sim/legacy/LegacyBench.h"
#include "std/device.h"
#include "std/logging.h"
#include "std/platform/host_commands.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using test::wait_until;

using legacy_test::LegacyLog;

constexpr const char* kLegacySystemPath = "/root/config/legacy_system.xml";

// Every way an entry can meet the tree: a BK790 and a test model that bind,
// a loop controller and a name without a node, a node that is no legacy
// device, and a skipped entry whose node stands.
constexpr const char* kLegacySystemFile = R"(<?xml version="1.0"?>
<cvn_system>
  <rpc_host/>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="bk790" model="BK790"/>
    <device name="group/alpha" model="TEST-MODEL"/>
    <device name="ghost" model="BK790"/>
    <device name="plain" model="BK790"/>
    <device name="spare" model="BK790" skip="1"/>
  </loop_controller>
  <loop_controller name="second" model="TEST-LOOP"/>
</cvn_system>
)";

class LegacySystemTest : public ::testing::Test {
 protected:
  LegacySystemTest() {
    host_commands::set_enabled(false);
    host_commands::clear_recorded();
    NetworkInterface::pause_percent = 1;
    LegacySystem::rpcbind_pause_ms = 20;
    board->ethernet().setLease({"10.20.30.40", "255.255.255.0", "10.20.30.1"});
    device.write(kLegacySystemPath, kLegacySystemFile);
  }
  ~LegacySystemTest() override {
    NetworkInterface::pause_percent = 100;
    LegacySystem::rpcbind_pause_ms = 1000;
    host_commands::clear_recorded();
  }
  void SetUp() override { xtime::now(xtime::cached_ns); }
  void TearDown() override {
    // The node is stopped before its devices go: the end of its thread
    // unbinds them.
    if (legacy && legacy->isInitialized()) legacy->stop();
    destroyNodes();
    legacy.reset();
    net.stop();
    LegacySystem::discardSystem();
  }

  // The legacy system node with the devices of the system file, started.
  void make(const std::string& path = kLegacySystemPath) {
    legacy = std::make_unique<LegacySystem>(VTree(&root).set("name", "legacy_system").set("config_path/value", path));
    bk790 = add<BK790>(legacy.get(), "bk790", "BK790");
    auto* group = add<Component>(legacy.get(), "group", "Group");
    alpha = add<legacy_test::TestModel>(group, "alpha", "Alpha");
    add<Component>(legacy.get(), "plain", "Plain");
    spare = add<BK790>(legacy.get(), "spare", "Spare");
    legacy->init();
  }
  // Children before their parents.
  void destroyNodes() {
    while (!nodes.empty()) nodes.pop_back();
  }
  template <typename T>
  T* add(Vertex* parent, const char* name, const char* label) {
    nodes.push_back(std::make_unique<T>(VTree(parent).set("name", name).set("label", label)));
    return static_cast<T*>(nodes.back().get());
  }
  // The network comes up once and stays up for the rest of the test.
  bool startNetwork() {
    if (!net.isInitialized()) net.init();
    return wait_until([&] { return net.isNetworkUp(); }, 20s);
  }
  // Everything posted to the node's context so far has run.
  void settle() {
    std::promise<void> done;
    auto future = done.get_future();
    boost_post([&] { done.set_value(); });
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  }
  void boost_post(std::function<void()> job);
  void press() {
    legacy->restart_system_button.value.set(true);
    legacy->restart_system_button.value.set(false);
  }
  std::size_t countCalls(const std::string& call) {
    auto calls = bench()->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }
  std::size_t countCallsStarting(const std::string& start) {
    auto calls = bench()->calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.rfind(start, 0) == 0; }));
  }
  // The port mapper's lines among the commands the layer kept from the host.
  static Lines rpcbindLines() {
    Lines lines;
    for (const std::string& line : host_commands::recorded())
      if (line.rfind("rpcbind", 0) == 0) lines.push_back(line);
    return lines;
  }
  std::shared_ptr<sim::LegacyBench> bench() { return board->legacyBench(); }
  static std::string address(const void* object) { return fmt::format("{}", object); }
  CVN_Controls32::CVNHardware* entry(const std::string& name) {
    for (auto* hardware : LegacySystem::system()->GetAllHardware())
      if (hardware->deviceName() == name) return hardware;
    return nullptr;
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
  test::TestRoot root;
  NetworkManager net{VTree(&root).set("name", "net")};
  NetworkInterface dm0{board_ethernet::dm0(net, AM335X::kLinkStatusRegister), net};
  LegacyLog log;
  std::unique_ptr<LegacySystem> legacy;
  std::vector<std::unique_ptr<Node>> nodes;
  BK790* bk790 = nullptr;
  legacy_test::TestModel* alpha = nullptr;
  BK790* spare = nullptr;
};

void LegacySystemTest::boost_post(std::function<void()> job) {
  boost::asio::post(legacy->context.ioContext(), std::move(job));
}

TEST_F(LegacySystemTest, ItsChildrenAndRegistrations) {
  LegacySystem plain(VTree().set("name", "legacy_system"));
  plain.init0();
  EXPECT_TRUE(plain.hidden.get());
  EXPECT_TRUE(plain.context.hidden.get());
  EXPECT_EQ(plain.context.getName(), std::string("context"));
  EXPECT_EQ(plain.config_path.getLabel(), "Config Path");
  EXPECT_EQ(plain.config_path.detail.get(), "The file path used to load the XML system configuration file.");
  EXPECT_EQ(plain.config_path.value.get(), "/root/config/legacy_system.xml");
  EXPECT_EQ(plain.restart_system_button.getLabel(), "Legacy Reset");
  EXPECT_EQ(plain.restart_system_button.detail.get(), "Restart the legacy system.");
  EXPECT_EQ(plain.restart_system_button.icon.get(), "reset");
  LegacySystem shown(VTree().set("name", "shown").set("hidden", "false"));
  shown.init0();
  EXPECT_FALSE(shown.hidden.get());
  for (const char* name : {"legacy_system", "LegacySystem"}) {
    std::unique_ptr<Node> node(NodeFactory::create(name, VTree().set("name", "made")));
    EXPECT_NE(dynamic_cast<LegacySystem*>(node.get()), nullptr) << name;
  }
}

TEST_F(LegacySystemTest, AGoodLoadRunsOnceTheNetworkIsUpAndBindsByNodePath) {
  make();
  settle();
  EXPECT_EQ(log.count("Starting rpcbind"), 0) << "nothing loads before the network is up";
  EXPECT_EQ(LegacySystem::system(), nullptr);

  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  auto* system = LegacySystem::system();
  ASSERT_NE(system, nullptr);
  const auto loops = system->GetLoops();
  ASSERT_EQ(loops.size(), 2u);
  EXPECT_TRUE(test::in_order(
      log.lines(),
      {"Starting rpcbind", "Calling loadSystem()", "Legacy System Constructed", "Legacy System Loaded",
       "Starting Loop Controller " + address(loops[0]), "Starting Loop Controller " + address(loops[1]),
       "Starting RPC host", "Legacy System Started", "Set Hardware for BK790 to " + address(entry("bk790")),
       "Opening Connection for BK790", "Set Hardware for Alpha to " + address(entry("group/alpha")),
       "Opening Connection for Alpha", "Legacy System Hardware Opened"}))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.countStarting("Set Hardware for "), 2);
  EXPECT_EQ(log.countStarting("Error: "), 0) << ::testing::PrintToString(log.lines());
  // The port mapper went through the command layer and ran nowhere.
  EXPECT_EQ(rpcbindLines(), (Lines{"rpcbind iL > /dev/null 2>&1"}));

  // The file was read from the device root.
  EXPECT_EQ(countCalls("CVNSystem.LoadSystem(" + device.path(kLegacySystemPath) + ")"), 1u);
  EXPECT_EQ(legacy->boundDevices(), (std::vector<LegacyDevice*>{bk790, alpha}));
  EXPECT_EQ(bk790->hardware(), entry("bk790"));
  EXPECT_EQ(alpha->hardware(), entry("group/alpha"));
  // The skipped entry is neither bound nor opened; the unbound names are not
  // announced.
  EXPECT_EQ(spare->hardware(), nullptr);
  for (const char* name : {"spare", "ghost", "plain"})
    EXPECT_EQ(countCalls(std::string(name) + ".Announce()"), 0u) << name;
  EXPECT_EQ(countCalls("bk790.Announce()"), 1u);
  EXPECT_EQ(countCalls("group/alpha.Announce()"), 1u);
  ASSERT_TRUE(wait_until([&] { return bk790->state.value.get() == "ready" && alpha->state.value.get() == "ready"; }));
}

TEST_F(LegacySystemTest, AFileThatCannotBeLoadedBindsNothing) {
  device.write("/tmp/legacy_system.xml", kLegacySystemFile);
  const struct {
    const char* what;
    const char* path;
    bool library_called;
  } cases[] = {
      {"a missing file", "/root/config/missing.xml", true},
      {"a file that is no system", "/root/config/broken.xml", true},
      {"a path out of the configuration folder", "/tmp/legacy_system.xml", false},
      {"a path that climbs out of it", "/root/config/../../tmp/legacy_system.xml", false},
  };
  device.write("/root/config/broken.xml", "<cvn_system><loop_controller/>");
  make(cases[0].path);
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Error: LoadSystem failed"));
  settle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    bench()->clearCalls();
    legacy->config_path.value.set(c.path);
    press();
    ASSERT_TRUE(log.waitFor("Error: LoadSystem failed"));
    settle();
    EXPECT_EQ(log.count("Legacy System Loaded"), 0);
    EXPECT_EQ(log.countStarting("Set Hardware for "), 0);
    EXPECT_EQ(countCallsStarting("CVNSystem.LoadSystem("), c.library_called ? 1u : 0u);
    EXPECT_TRUE(legacy->boundDevices().empty());
    EXPECT_EQ(bk790->hardware(), nullptr);
  }
}

TEST_F(LegacySystemTest, FailuresOfTheLoadAreLoggedAndOnlySomeEndIt) {
  make();
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::string logged;  // a prefix
    bool binds;
  } cases[] = {
      {"a loop controller that does not start", [&] { bench()->instrument("second")->faults().fail("Start", 1, "", 1); },
       "Failed to Start Loop Controller 0x", true},
      {"an RPC host that does not start", [&] { bench()->faults().fail("RPCHost.Start", 1, "", 1); },
       "Failed to start RPC host", true},
      {"no RPC host", [&] {
         std::string file = kLegacySystemFile;
         file.erase(file.find("<rpc_host/>"), 11);
         device.write(kLegacySystemPath, file);
       },
       "Error: No RPC Host Set", true},
      {"a system that does not start", [&] { bench()->faults().fail("StartSystem", 1, "", 1); },
       "Error: StartSystem failed", false},
  };
  std::size_t bound = legacy->boundDevices().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    log.clear();
    press();
    if (c.binds) {
      ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
      EXPECT_TRUE(test::in_order(log.lines(), {"Legacy System Started", "Set Hardware for BK790 to " +
                                                                             address(entry("bk790"))}));
      bound += 2;  // a restart's load appends
    } else {
      ASSERT_TRUE(log.waitFor(c.logged));
      settle();
      EXPECT_EQ(log.count("Legacy System Started"), 0);
      EXPECT_EQ(log.countStarting("Set Hardware for "), 0);
      EXPECT_EQ(log.count("Legacy System Hardware Opened"), 0);
    }
    EXPECT_EQ(log.countStarting(c.logged), 1) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(legacy->boundDevices().size(), bound);
  }
  // The failed loop controller's address is the one that was started.
  log.clear();
  bench()->instrument("second")->faults().fail("Start", 1, "", 1);
  press();
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  const auto loops = LegacySystem::system()->GetLoops();
  EXPECT_TRUE(test::in_order(log.lines(), {"Starting Loop Controller " + address(loops[1]),
                                           "Failed to Start Loop Controller " + address(loops[1])}));
}

TEST_F(LegacySystemTest, AStopDuringALoadEndsItAtTheNextCheck) {
  struct Case {
    const char* what;
    std::function<void(bool hold)> hold;
    std::function<int()> waiting;
    Lines absent;
  };
  const Case cases[] = {
      {"held in a loop controller's start",
       [&](bool on) {
         auto loop = bench()->instrument("second");
         on ? loop->faults().hold("Start") : loop->faults().release("Start");
       },
       [&] { return bench()->instrument("second")->faults().waiting("Start"); },
       {"Legacy System Started", "Legacy System Hardware Opened"}},
      {"held in StartSystem",
       [&](bool on) { on ? bench()->faults().hold("StartSystem") : bench()->faults().release("StartSystem"); },
       [&] { return bench()->faults().waiting("StartSystem"); },
       {"Legacy System Hardware Opened"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    bench()->clearCalls();
    make();
    c.hold(true);
    ASSERT_TRUE(startNetwork());
    ASSERT_TRUE(wait_until([&] { return c.waiting() == 1; }, 20s));
    // The stop passes wait for the context's thread, which waits in the
    // library until the node's context no longer runs.
    std::thread stopping([&] { legacy->stop(); });
    ASSERT_TRUE(wait_until([&] { return !legacy->context.isRunning(); }));
    c.hold(false);
    stopping.join();
    for (const auto& line : c.absent) EXPECT_EQ(log.count(line), 0) << line;
    EXPECT_EQ(log.countStarting("Set Hardware for "), 0);
    if (std::string(c.what) == "held in a loop controller's start")
      EXPECT_EQ(countCalls("CVNSystem.StartSystem()"), 0u);
    EXPECT_TRUE(test::in_order(log.lines(), {"Closing Legacy Device Connections", "Clearing Hardware Pointers"}));
    EXPECT_TRUE(legacy->boundDevices().empty());
    EXPECT_EQ(bk790->hardware(), nullptr);
    destroyNodes();
    legacy.reset();
    LegacySystem::discardSystem();
  }
}

TEST_F(LegacySystemTest, TwoPressesRunTwoRestartsOneAfterTheOther) {
  make();
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  const std::thread::id context_thread = [&] {
    std::promise<std::thread::id> id;
    boost_post([&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }();
  std::vector<std::thread::id> loading_threads;
  std::mutex threads_mutex;
  alpha->during_open = [&] {
    std::lock_guard<std::mutex> lock(threads_mutex);
    loading_threads.push_back(std::this_thread::get_id());
  };

  bench()->faults().hold("StartSystem");
  press();
  ASSERT_TRUE(wait_until([&] { return bench()->faults().waiting("StartSystem") == 1; }));
  press();
  std::this_thread::sleep_for(100ms);
  // The second restart waits behind the first, which is held in the library.
  EXPECT_EQ(log.count("Closing Legacy Device Connections"), 1);
  bench()->faults().release("StartSystem");
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened", 3));
  const Lines lines = log.lines();
  EXPECT_TRUE(test::in_order(lines, {"Legacy System Hardware Opened", "Closing Legacy Device Connections",
                                     "Stopping Legacy System", "Starting rpcbind", "Legacy System Hardware Opened",
                                     "Closing Legacy Device Connections", "Stopping Legacy System", "Starting rpcbind",
                                     "Legacy System Hardware Opened"}))
      << ::testing::PrintToString(lines);
  EXPECT_EQ(log.count("Legacy System Constructed"), 1) << "the system is kept";
  EXPECT_EQ(rpcbindLines().size(), 3u);
  {
    std::lock_guard<std::mutex> lock(threads_mutex);
    EXPECT_EQ(loading_threads, (std::vector<std::thread::id>{context_thread, context_thread}));
  }
  // Restarts append: each device is listed once per load.
  EXPECT_EQ(legacy->boundDevices(), (std::vector<LegacyDevice*>{bk790, alpha, bk790, alpha, bk790, alpha}));
  EXPECT_EQ(bk790->hardware(), entry("bk790"));
  alpha->during_open = nullptr;
}

TEST_F(LegacySystemTest, TheStopClosesTheConnectionsAndTheThreadsEndClearsTheHardware) {
  make();
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  log.clear();
  bench()->clearCalls();
  legacy->stop();
  EXPECT_TRUE(test::in_order(log.lines(), {"Closing Legacy Device Connections", "Stopping Legacy System",
                                           "Clearing Hardware Pointers", "Clearing System"}))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(log.countStarting("Error: "), 0);
  EXPECT_TRUE(test::in_order(bench()->calls(),
                             {"bk790.PrepareDisconnect()", "bk790.Disconnect()", "group/alpha.PrepareDisconnect()",
                              "group/alpha.Disconnect()", "CVNSystem.StopSystem()", "CVNSystem.ClearSystem()"}));
  EXPECT_EQ(bk790->hardware(), nullptr);
  EXPECT_EQ(alpha->hardware(), nullptr);
  EXPECT_TRUE(legacy->boundDevices().empty());
  EXPECT_EQ(CVN_Controls32::thisDevice_RPCHost, nullptr);
}

TEST_F(LegacySystemTest, AnExceptionOfTheLibraryWhileClosingIsLoggedAndTheNodeGoesOn) {
  make();
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  bench()->instrument("bk790")->faults().raise("Disconnect", "the loop driver gave up");
  log.clear();
  press();
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  const Lines lines = log.lines();
  const auto error = std::find_if(lines.begin(), lines.end(), [](const auto& line) {
    return line.rfind("Error: ", 0) == 0 && line.find("the loop driver gave up") != std::string::npos;
  });
  ASSERT_NE(error, lines.end()) << ::testing::PrintToString(lines);
  // The close ended at the exception; the restart's load went on.
  EXPECT_EQ(log.count("Stopping Legacy System"), 0);
  EXPECT_TRUE(test::in_order(lines, {"Closing Legacy Device Connections", *error, "Starting rpcbind",
                                     "Legacy System Hardware Opened"}));
  ASSERT_TRUE(wait_until([&] { return bk790->state.value.get() == "ready"; }));
}

TEST_F(LegacySystemTest, AnnounceAllLogsEachDevicesResult) {
  make();
  legacy->announceAll();  // no system yet: nothing
  ASSERT_TRUE(startNetwork());
  ASSERT_TRUE(log.waitFor("Legacy System Hardware Opened"));
  for (const char* name : {"bk790", "group/alpha", "ghost", "plain", "spare"})
    bench()->instrument(name)->setIdentity(std::string("identity of ") + name);
  bench()->instrument("ghost")->faults().fail("Announce", 4, "no answer", 1);
  log.clear();
  legacy->announceAll();
  ASSERT_TRUE(wait_until([&] { return log.lines().size() >= 5; }));
  std::this_thread::sleep_for(50ms);
  Lines lines = log.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (Lines{"[LegacySystem] Device failed to Announce", "identity of bk790", "identity of group/alpha",
                          "identity of plain", "identity of spare"}));
}

}  // namespace
