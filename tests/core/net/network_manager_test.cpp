// The network manager and its interfaces on the simulated board: the
// configuration paths and their command lines and files, the link, LAN access
// and the network-up contract, the gateway and host name jobs, and the
// address message.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/NetworkInterface.h"
#include "core/net/NetworkManager.h"
#include "devices/AM335X.h"
#include "devices/BoardEthernet.h"
#include "formats/HTML.h"
#include "sim/Ethernet.h"
#include "std/network.h"
#include "std/platform/host_commands.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr const char* kLeaseAddress = "10.20.30.40";
constexpr const char* kRouter = "10.20.30.1";

// Keeps the notifications that nodes record.
class NetTestRoot : public test::TestRoot {
 public:
  // Runs on whatever thread records the notification, usually the manager's context thread, while
  // the test reads on its own, hence the lock. The views are turned into strings so that the
  // entries outlive the call.
  void postMessage(StringView message, StringView category) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(message.str(), category.str());
  }
  // The messages ending with the text, in order, with their categories.
  std::vector<std::pair<std::string, std::string>> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so callers can walk the list without holding it while
    // further notifications come in.
    return messages_;
  }
  // Takes no lock itself: messages() does, and the mutex is not recursive.
  Lines texts() {
    Lines out;
    for (const auto& m : messages()) {
      // The message follows the node link and a blank.
      const std::size_t blank = m.first.find(") ");
      // Cuts behind the first ") ", so "(link) Applied." becomes "Applied."; a later ") " in the
      // text stays. Without a match the whole message is kept.
      out.push_back(blank == std::string::npos ? m.first : m.first.substr(blank + 2));
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// One manager with the board's interface (and optionally more), under a
// root of its own, on a fresh simulated board whose DHCP server offers a
// known lease.
class NetRig {
 public:
  // The two functions edit the trees before the nodes are built from them, so their values are
  // there from construction on. The manager must come first, because the interface's tree hangs
  // below it and the interface takes a reference to it. An empty function is skipped.
  explicit NetRig(std::function<void(VTree&)> edit = {}, std::function<void(VTree&)> manager_edit = {}) {
    VTree manager_tree = VTree(&root).set("name", "net");
    if (manager_edit) manager_edit(manager_tree);
    net = std::make_unique<NetworkManager>(manager_tree);
    VTree tree = board_ethernet::dm0(*net, AM335X::kLinkStatusRegister);
    if (edit) edit(tree);
    dm0 = std::make_unique<NetworkInterface>(tree, *net);
  }
  // The order matters: the context thread ends before the nodes it works on go away, and the
  // interface goes before the manager it refers to. The root, declared first, is destroyed last.
  ~NetRig() {
    stop();
    dm0.reset();
    net.reset();
  }
  // Ends the context's thread, once.
  void stop() {
    // A test may stop the rig itself before the destructor does; the flag turns the second call
    // into a no-op.
    if (!stopped_) net->stop();
    stopped_ = true;
  }

  // Kept apart from the constructor so that a test can connect events and add network-up functions
  // before the first configuration runs.
  void start() { net->init(); }
  // Waits until every job posted so far has run on the context thread.
  bool settle() {
    // The flag is shared with the job, so the job may still run after a wait that timed out has
    // returned and left its frame.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The marker job stands behind everything posted before it. Work that those jobs post in turn
    // lands behind the marker, which is why some tests settle twice.
    net->postJob([done] { done->store(true); });
    return test::wait_until([&] { return done->load(); }, 30s);
  }

  // Declared before the nodes below it, since the manager's tree points at it and must not outlive
  // it.
  NetTestRoot root;
  std::unique_ptr<NetworkManager> net;
  std::unique_ptr<NetworkInterface> dm0;

 private:
  bool stopped_ = false;
};

class NetworkManagerTest : public test::ClockedTest {
 protected:
  // Host commands are switched off, so the tests compare recorded lines and the machine's own
  // network stays as it is. The pause percentage is static, thus shared by all tests of the
  // process, and the destructor puts it back to 100.
  NetworkManagerTest() {
    host_commands::set_enabled(false);
    host_commands::clear_recorded();
    NetworkInterface::pause_percent = 1;
    board->ethernet().setLease({kLeaseAddress, "255.255.255.0", kRouter});
  }
  ~NetworkManagerTest() override {
    NetworkInterface::pause_percent = 100;
    host_commands::clear_recorded();
  }

  // The recorded lines, without the host name job's.
  static Lines configurationLines() {
    Lines out;
    // Taking the lines also empties the record: a second call returns only what was recorded since
    // the first.
    for (const std::string& line : host_commands::take_recorded())
      if (line.rfind("hostname", 0) != 0) out.push_back(line);
    return out;
  }

  test::DeviceRoot device;
  test::SimulatedBoard board;
};

// The command lines the cases below expect, compared as whole strings. kStatic holds the address
// that is used when a test sets no static address of its own, as the test that starts without a
// link does.
const char* const kRouteFlush = "/usr/bin/route -fnq";
const char* const kDhclient = "/sbin/dhclient -1 -pf /tmp/dhclient.pid dm0";
const char* const kStatic = "/sbin/ifconfig dm0 192.168.100.20 netmask 255.255.255.0";
const char* const kUp = "/sbin/ifconfig dm0 up";

// Follows the DHCP path with default settings from the files it writes to the addresses the
// interface and the manager report.
TEST_F(NetworkManagerTest, DhcpConfigurationWritesTheClientFilesAndRunsTheClient) {
  // Gives the configuration an old lease to clear; without it the check for an empty file would
  // prove nothing.
  device.write("/var/db/dhclient.leases", "lease { old; }\n");
  NetRig rig;
  rig.start();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(configurationLines(), (Lines{kRouteFlush, kDhclient}));
  EXPECT_EQ(device.read("/etc/resolv.conf"), "nameserver 8.8.8.8\nnameserver 1.1.1.1\n");
  EXPECT_EQ(device.read("/etc/dhclient.conf"),
            "timeout 30;\nretry 30;\ninitial-interval 1;\nbackoff-cutoff 30;\nselect-timeout 0;\n"
            "also request domain-search, dhcp6.domain-search;\nsend host-name = gethostname();\n"
            "append domain-name-servers 8.8.8.8;\nappend domain-name-servers 1.1.1.1;\n");
  // Existence and content are checked separately, so a removed lease file cannot pass for an
  // emptied one.
  EXPECT_TRUE(filesystem::exists(device.path("/var/db/dhclient.leases")));
  EXPECT_EQ(device.read("/var/db/dhclient.leases"), "") << "no old lease is taken again";

  NetworkInterface& dm0 = *rig.dm0;
  EXPECT_EQ(dm0.ip_address_v4.value.get(), kLeaseAddress);
  EXPECT_TRUE(dm0.lan_access.isTrue());
  EXPECT_TRUE(dm0.internet_access.isFalse());
  EXPECT_TRUE(dm0.configuring.isFalse());
  EXPECT_TRUE(dm0.link_status.isTrue()) << "the cable on PHY 0, read through the interface's own mapping";
  EXPECT_EQ(dm0.mac_address.value.get(), network::get_mac_string("dm0"));
  // The manager answers with the values of its primary interface, here the only one, so both sides
  // must agree.
  EXPECT_EQ(rig.net->primaryIpAddress(), kLeaseAddress);
  EXPECT_EQ(rig.net->primaryMacAddress(), dm0.mac_address.value.get());
  EXPECT_EQ(rig.net->primary_address_message.value.get(), kLeaseAddress);
  EXPECT_EQ(rig.net->primary_address_message.color.get(), "green");
  EXPECT_TRUE(rig.net->isNetworkUp());
}

// Each case differs in the DHCP setting, the lease, the link or the static settings, and expects
// the exact command lines, the final address and the DHCP files.
TEST_F(NetworkManagerTest, AddressPathsFallBackFromDhcpToStaticToRecovery) {
  struct Case {
    const char* name;
    bool dhcp;
    bool lease;
    bool link;
    const char* static_address;
    const char* static_broadcast;
    Lines lines;
    const char* address;
  };
  // Every case sets this recovery address, but it shows up only where both DHCP and the static
  // address fail.
  const char* recovery = "/sbin/ifconfig dm0 192.168.100.9 netmask 255.255.255.0";
  const Case cases[] = {
      {"dhcp", true, true, true, "192.168.100.20", "", {kRouteFlush, kDhclient}, kLeaseAddress},
      {"dhcp off", false, true, true, "192.168.100.20", "", {kStatic, kUp}, "192.168.100.20"},
      {"no lease", true, false, true, "192.168.100.20", "", {kRouteFlush, kDhclient, kStatic, kUp}, "192.168.100.20"},
      {"no lease, invalid static", true, false, true, "192.168.100.300", "",
       {kRouteFlush, kDhclient, recovery, kUp}, "192.168.100.9"},
      {"broadcast", false, true, true, "192.168.100.20", "192.168.100.255",
       {"/sbin/ifconfig dm0 192.168.100.20 netmask 255.255.255.0 broadcast 192.168.100.255", kUp}, "192.168.100.20"},
      {"link down", true, true, false, "192.168.100.20", "", {kStatic, kUp}, "192.168.100.20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New files and a new board for each case, in place of the fixture's. Otherwise the DHCP files
    // of one case would still exist in the next and break the existence checks below.
    test::DeviceRoot files;
    test::SimulatedBoard fresh;
    if (c.lease) fresh->ethernet().setLease({kLeaseAddress, "255.255.255.0", kRouter});
    else fresh->ethernet().failDhcp();
    // Set before the rig is built, so the first configuration already sees this link state.
    fresh->phyLink()->setLink(0, c.link);
    host_commands::clear_recorded();
    NetRig rig([&](VTree& tree) {
      tree.set("dhcp_enabled/value", c.dhcp ? "true" : "false")
          .set("static_address/value", c.static_address)
          .set("static_broadcast/value", c.static_broadcast)
          .set("recovery_address/value", "192.168.100.9");
    });
    rig.start();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(configurationLines(), c.lines);
    EXPECT_EQ(rig.dm0->ip_address_v4.value.get(), c.address);
    EXPECT_EQ(fresh->ethernet().address(), c.address);
    // The files depend on the client being run, not on its success: "no lease" gives true && true,
    // so they exist, while "link down" gives true && false and they do not.
    const bool dhcp_ran = c.dhcp && c.link;
    EXPECT_EQ(filesystem::exists(files.path("/etc/dhclient.conf")), dhcp_ran);
    EXPECT_EQ(filesystem::exists(files.path("/etc/resolv.conf")), dhcp_ran);
    EXPECT_EQ(filesystem::exists(files.path("/var/db/dhclient.leases")), dhcp_ran);
  }
}

// Starts without a cable, lets the static path finish, then plugs the cable in and expects a
// complete DHCP configuration.
TEST_F(NetworkManagerTest, TheLinkComingUpWhileIdleRerunsTheWholeConfiguration) {
  board->phyLink()->setLink(0, false);
  NetRig rig;
  std::vector<int> events;
  std::mutex mutex;
  for (int id : {1, 2}) {
    // The id is captured by value, because the loop variable is gone when the event fires; the
    // mutex and the list outlive the loop and are captured by reference.
    rig.net->get(static_cast<Events>(id)).connect([&, id] {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(id);
    });
  }
  rig.start();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(configurationLines(), (Lines{kStatic, kUp})) << "no link: the static path, DHCP on or not";
  EXPECT_EQ(rig.dm0->address_message.value.get(), "No Ethernet");
  EXPECT_EQ(rig.dm0->address_message.color.get(), "red");

  board->phyLink()->setLink(0, true);
  // The new link state is noticed by a poll, which the test asks for itself instead of waiting for
  // one.
  rig.net->poll();
  // The first settle covers the poll's work, which queues the configuration behind the marker; the
  // second waits for that configuration.
  ASSERT_TRUE(rig.settle());
  ASSERT_TRUE(rig.settle()) << "the configuration the link queued";
  EXPECT_EQ(configurationLines(), (Lines{kRouteFlush, kDhclient}));
  EXPECT_EQ(rig.dm0->ip_address_v4.value.get(), kLeaseAddress);
  std::lock_guard<std::mutex> lock(mutex);
  // The 2 stands between two 1s because the second configuration drops LAN access before it gains
  // it again.
  EXPECT_EQ(events, (std::vector<int>{1, 2, 1})) << "LAN access is lost during every configuration";
}

// Checks order, thread and number of runs of the network-up functions, both for those added before
// the network is up and for one added afterwards.
TEST_F(NetworkManagerTest, NetworkUpFunctionsRunOnceInOrderOnTheContextBeforeTheGateway) {
  // A gateway is set so that there is a gateway job whose place in the order can be observed.
  NetRig rig([](VTree&) {}, [](VTree& tree) { tree.set("default_gateway/value", kRouter); });
  NetworkManager& net = *rig.net;
  std::mutex mutex;
  Lines ran;
  std::vector<std::thread::id> threads;
  auto record = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    ran.push_back(what);
    threads.push_back(std::this_thread::get_id());
  };
  net.onNetworkUp([&] {
    record("first");
    // The gateway job comes after the network-up functions.
    const Lines lines = host_commands::recorded();
    const bool gateway = std::any_of(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.find("add default") != std::string::npos; });
    record(gateway ? "gateway before" : "no gateway yet");
    // Added while the functions are being run. It is called on the spot: "nested" is expected
    // before "second", which had been added earlier.
    net.onNetworkUp([&] { record("nested"); });
  });
  net.onNetworkUp([&] { record("second"); });
  EXPECT_FALSE(net.isNetworkUp());
  rig.start();
  ASSERT_TRUE(rig.settle());
  std::thread::id context_thread;
  // A job is the way to learn the context thread's id. The settle that follows ensures it has been
  // written before it is read.
  net.postJob([&] { context_thread = std::this_thread::get_id(); });
  ASSERT_TRUE(rig.settle());
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran, (Lines{"first", "no gateway yet", "nested", "second"}));
    for (auto id : threads) EXPECT_EQ(id, context_thread);
  }
  EXPECT_EQ(board->ethernet().defaultGateway(), kRouter);

  // The network is up by now, so the call returns only after the function has run; the checks
  // below need no settle.
  net.onNetworkUp([&] { record("later"); });
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(ran.back(), "later");
    EXPECT_EQ(threads.back(), std::this_thread::get_id()) << "at once, on the caller's thread";
  }

  // Unplug and re-plug: the interface re-configures, no function runs again.
  std::vector<int> events;
  // Connected only now, so the events of the first configuration are missing from the list and
  // only the unplugging and re-plugging count.
  for (int id : {1, 2})
    net.get(static_cast<Events>(id)).connect([&, id] {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back(id);
    });
  board->phyLink()->setLink(0, false);
  net.poll();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.dm0->address_message.value.get(), "No Ethernet");
  board->phyLink()->setLink(0, true);
  net.poll();
  ASSERT_TRUE(rig.settle());
  // As after any re-plugging, one settle for the poll and one for the configuration it queued.
  ASSERT_TRUE(rig.settle());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(events, (std::vector<int>{2, 1}));
  // Five entries: "first", "no gateway yet", "nested", "second" and "later". A function run again
  // by the re-configuration would make it more.
  EXPECT_EQ(ran.size(), 5u) << "nothing ran twice";
}

// The same configuration runs twice, once from the start and once from the apply value; only the
// second may leave notifications.
TEST_F(NetworkManagerTest, OnlyALaterApplyRecordsTheApplyEvents) {
  NetRig rig;
  rig.start();
  ASSERT_TRUE(rig.settle());
  EXPECT_TRUE(rig.root.texts().empty()) << "the first configuration is silent";
  // Drops the command lines of the start, so the comparison below sees those of the apply alone.
  host_commands::clear_recorded();
  rig.net->apply.value.set(true);
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.root.texts(), (Lines{"Applying new network settings ...", "New network settings applied."}));
  for (const auto& m : rig.root.messages()) EXPECT_EQ(m.second, "info");
  EXPECT_EQ(configurationLines(), (Lines{kRouteFlush, kDhclient}));
}

// Four rigs one after the other on the same board: an invalid gateway, an unreachable one, one
// whose route is refused at first, and none at all. Each rig has its own root, so the
// notifications do not mix.
TEST_F(NetworkManagerTest, GatewayFailuresAreRecordedAndAFailedAdditionIsRetriedEverySecond) {
  {
    NetRig rig([](VTree&) {}, [](VTree& tree) { tree.set("default_gateway/value", "0.0.0.0"); });
    rig.start();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.root.texts(), Lines{"Failed to set the default gateway because it is unreachable or invalid."});
    EXPECT_EQ(rig.root.messages().at(0).second, "fault");
  }
  // From here the server names no gateway: routes reach the leased network only.
  board->ethernet().setLease({kLeaseAddress, "255.255.255.0", ""});
  {
    NetRig rig([](VTree&) {}, [](VTree& tree) { tree.set("default_gateway/value", "172.16.0.1"); });
    rig.start();
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.root.texts(), Lines{"Failed to set the default gateway because it is unreachable or invalid."})
        << "no route reaches it";
  }
  {
    // Two additions are refused and the third goes through, so exactly two retry messages are
    // expected.
    board->ethernet().failRouteAdditions(2);
    NetRig rig([](VTree&) {}, [](VTree& tree) { tree.set("default_gateway/value", kRouter); });
    rig.start();
    ASSERT_TRUE(rig.settle());
    // Read right after the settle, while the retry is still about a second away.
    EXPECT_EQ(board->ethernet().defaultGateway(), "") << "the first addition failed";
    ASSERT_TRUE(test::wait_until([&] { return board->ethernet().defaultGateway() == kRouter; }, 20s));
    const Lines retry(2, "Failed to set the default gateway, trying again in 1 second.");
    EXPECT_EQ(rig.root.texts(), retry);
  }
  // The rigs above recorded "add default" lines; they must go before the last rig is searched for
  // such lines.
  host_commands::clear_recorded();
  {
    NetRig rig;
    rig.start();
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(rig.root.texts().empty()) << "an empty gateway is no failure";
    for (const std::string& line : host_commands::take_recorded())
      EXPECT_EQ(line.find("add default"), std::string::npos) << line;
  }
}

// First the choice of the message as a plain function of four inputs, then its way from a live
// interface to the manager.
TEST_F(NetworkManagerTest, AddressMessageFollowsTheInterfaceState) {
  struct Case {
    bool running;
    const char* address;
    bool configuring;
    bool link;
    NetworkInterface::Message expected;
  };
  // The cases fix the precedence, since several conditions hold at once: not running wins although
  // an address and a link are there, a missing address wins over a missing link, and configuring
  // wins over a missing link as well. The address itself is shown only when nothing else applies.
  const Case cases[] = {
      {false, "10.0.0.1", false, true, {"Restarting", "orange"}},
      {true, "", false, false, {"Unassigned", "orange"}},
      {true, "10.0.0.1", true, false, {"Configuring", "orange"}},
      {true, "10.0.0.1", false, false, {"No Ethernet", "red"}},
      {true, "10.0.0.1", false, true, {"10.0.0.1", "green"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkInterface::messageFor(c.running, c.address, c.configuring, c.link), c.expected) << c.address;
  }

  // On a live interface: the manager copies text and colour of the primary.
  board->ethernet().failDhcp();
  // "1.2.3" has three parts and is no IPv4 address. With DHCP failing too, all three ways to an
  // address are closed while the link stays up.
  NetRig rig([](VTree& tree) { tree.set("static_address/value", "1.2.3").set("recovery_address/value", "1.2.3"); });
  rig.start();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.dm0->address_message.value.get(), "Unassigned") << "no address was ever found";
  EXPECT_EQ(rig.net->primary_address_message.value.get(), "Unassigned");
  EXPECT_EQ(rig.net->primary_address_message.color.get(), "orange");
}

// Polling repeats all the time, so it must not fire events or run commands when nothing has
// changed.
TEST_F(NetworkManagerTest, PollsOfAnUnchangedInterfaceChangeNothing) {
  NetRig rig;
  rig.start();
  ASSERT_TRUE(rig.settle());
  // The host name job that takes the system's name posts itself once more,
  // behind the first settle: the lines it records belong to the start.
  ASSERT_TRUE(rig.settle());
  host_commands::clear_recorded();
  std::atomic<int> changes{0};
  // The list's type is spelled out to bring the different members to one base pointer. The
  // handlers are connected after the start has settled, so its changes are not counted.
  for (Vertex* io : std::initializer_list<Vertex*>{&rig.dm0->ip_address_v4, &rig.dm0->lan_access,
                                                   &rig.dm0->link_status, &rig.dm0->address_message})
    io->get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  rig.dm0->get(NetworkInterface::kStateChangedEvent).connect([&] { ++changes; });
  // Two polls, so that a value which flips on one and flips back on the next would be noticed too.
  rig.net->poll();
  rig.net->poll();
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(changes.load(), 0);
  EXPECT_EQ(host_commands::recorded(), Lines{});
}

// Covers the three ways of a host name: empty and filled from the system, valid and applied,
// invalid and refused.
TEST_F(NetworkManagerTest, EmptyHostNameBecomesTheSystemsAndInvalidNamesAreNeverApplied) {
  // Read before the rig exists, so it is the name from before any host name job ran.
  const std::string system_name = board->ethernet().hostname();
  NetRig rig;
  rig.start();
  ASSERT_TRUE(rig.settle());
  // The host name job posts itself once more after taking the system's name, behind the first
  // settle's marker.
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(rig.net->hostname.value.get(), system_name);

  std::atomic<int> state_events{0};
  rig.net->get(NetworkManager::kStateChangedEvent).connect([&] { ++state_events; });
  host_commands::clear_recorded();
  rig.net->hostname.value.set("qva-7");
  ASSERT_TRUE(rig.settle());
  EXPECT_EQ(host_commands::take_recorded(), Lines{"hostname qva-7"});
  EXPECT_EQ(network::get_hostname(), "qva-7");
  EXPECT_EQ(state_events.load(), 1);

  // An underscore, a shell separator and a label of 64 characters, where 63 is the limit. The
  // semicolon matters most, as the name becomes part of a command line.
  for (const char* bad : {"bad_name", "a;reboot", "label-of-sixty-four-characters-is-one-too-long-for-a-host-name-x"}) {
    // A new capture for each name, so the error of one cannot satisfy the check for the next.
    test::CapturedOutput out;
    rig.net->hostname.value.set(bad);
    ASSERT_TRUE(rig.settle());
    EXPECT_TRUE(host_commands::take_recorded().empty()) << bad;
    EXPECT_TRUE(out.contains("Error: invalid host name '" + std::string(bad) + "'")) << bad;
    // The last valid name stays in force after a refused one.
    EXPECT_EQ(network::get_hostname(), "qva-7") << bad;
  }
}

TEST_F(NetworkManagerTest, ThePrimaryInterfaceIsTheFirstMarkedOne) {
  NetRig rig;
  // A second interface before the board's, not primary, that never gets an
  // address.
  NetworkInterface other(VTree(rig.net.get()).set("name", "aaa").set("interface_name/value", "dm9"), *rig.net);
  rig.start();
  ASSERT_TRUE(rig.settle());
  ASSERT_EQ(rig.net->interfaces().size(), 2u);
  EXPECT_EQ(rig.net->primaryInterface(), rig.dm0.get());
  EXPECT_EQ(rig.net->primaryIpAddress(), kLeaseAddress);
  EXPECT_EQ(other.address_message.value.get(), "Unassigned");
  // The second interface is declared after the rig and so destroyed before it. The context thread
  // has to end here, or it could still work on an interface that is gone.
  rig.stop();
}

// Only looks for texts and class names in the page, so the markup around them may change freely.
TEST_F(NetworkManagerTest, PageShowsTheSettingsAndEveryInterface) {
  NetRig rig;
  rig.start();
  ASSERT_TRUE(rig.settle());
  HTML page("div");
  rig.net->renderContentHTML(page);
  std::string html;
  page.write(html, "'");
  EXPECT_NE(html.find("System Network Settings"), std::string::npos);
  EXPECT_NE(html.find("globe-network"), std::string::npos);
  EXPECT_NE(html.find("Ethernet"), std::string::npos);
  EXPECT_NE(html.find("bp5-intent-primary"), std::string::npos);
  EXPECT_NE(html.find("small"), std::string::npos);
}

// Builds the nodes without a rig and calls only init0(), so this test starts no configuration; it
// looks at the values the board's tree brings along.
TEST_F(NetworkManagerTest, BoardsBuildTheirInterfaceUnderTheNetworkManager) {
  test::TestRoot root;
  NetworkManager net(VTree(&root).set("name", "net"));
  NetworkInterface dm0(board_ethernet::dm0(net, AM335X::kLinkStatusRegister), net);
  net.init0();
  EXPECT_EQ(dm0.getParent(), &net);
  EXPECT_EQ(dm0.interface_name.value.get(), "dm0");
  EXPECT_TRUE(dm0.primary_interface.isTrue());
  // Written out as a number instead of the constant passed above, so a changed constant is noticed
  // here.
  EXPECT_EQ(dm0.link_status_register.value.get(), 0x4A10100Cull);
  // The aliases are compared literally, as other settings may refer to the values by these names.
  EXPECT_EQ(dm0.dhcp_enabled.alias.get(), "net_ethernet_1_dhcp");
  EXPECT_EQ(dm0.static_address.alias.get(), "net_ethernet_1_static_address");
  EXPECT_EQ(dm0.static_netmask.alias.get(), "net_ethernet_1_static_netmask");
  EXPECT_EQ(dm0.getLabel(), "Ethernet");
}

}  // namespace
