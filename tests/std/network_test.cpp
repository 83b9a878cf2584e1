/*
 * Covers the network helpers from pure text and checksum functions, through interface queries and
 * configuration commands, to the link probe. Queries run in a network namespace that the test
 * fills with its own interfaces, so the host's setup does not influence them. Commands are
 * recorded by host_commands instead of being run, and the tests compare the exact shell lines; a
 * simulated board can also act on those lines, after which later queries see the new address,
 * route or name. That switch and the recorded list are shared by the whole process, so tests put
 * them back.
 */
#include "std/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "sim/PhyLink.h"
#include "std/platform/ethernet.h"
#include "std/platform/host_commands.h"
#include "support/CapturedOutput.h"
#include "support/NetworkNamespace.h"
#include "support/SimulatedBoard.h"

namespace {

using Lines = std::vector<std::string>;

// --- Address texts and conversions

TEST(NetworkAddress, ValidAddressesAreFourDottedNumbersOtherThanZero) {
  struct Case {
    const char* text;
    bool valid;
    const char* message;  // null: nothing logged
  };
  const Case cases[] = {
      {"", false, nullptr},
      {"0.0.0.0", false, nullptr},
      {"192.168.100.20", true, nullptr},
      {"255.255.255.255", true, nullptr},
      {"10.0.0", false, "Error: inet_pton failed to convert address 10.0.0"},
      {" 10.0.0.1", false, "Error: inet_pton failed to convert address  10.0.0.1"},
      {"10.0.0.1 ", false, "Error: inet_pton failed to convert address 10.0.0.1 "},
      {"256.1.1.1", false, "Error: inet_pton failed to convert address 256.1.1.1"},
      {"dm0", false, "Error: inet_pton failed to convert address dm0"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the message of one address out of the next comparison.
    test::CapturedOutput out;
    EXPECT_EQ(network::is_valid_ip(c.text), c.valid) << c.text;
    Lines expected = c.message ? Lines{c.message} : Lines{};
    EXPECT_EQ(out.messages(), expected) << c.text;
  }
}

TEST(NetworkAddress, ConversionsBetweenTextAndHostOrder) {
  std::uint8_t bytes[4] = {};
  // The bytes are in network order, with the first number of the text at index 0.
  ASSERT_TRUE(network::ip_from_string(AF_INET, "192.168.100.20", bytes));
  EXPECT_EQ(bytes[0], 192);
  EXPECT_EQ(bytes[3], 20);
  std::string text = "unchanged";
  // The number is in host order with the first part in the top byte: 0xC0 is 192, 0xA8 is 168,
  // 0x64 is 100 and 0x14 is 20.
  ASSERT_TRUE(network::ip_to_string(0xC0A86414u, text));
  EXPECT_EQ(text, "192.168.100.20");
  // Zero converts like any other address here, although is_valid_ip turns its text down.
  ASSERT_TRUE(network::ip_to_string(0, text));
  EXPECT_EQ(text, "0.0.0.0");

  test::CapturedOutput out;
  EXPECT_FALSE(network::ip_from_string(AF_INET, "1.2.3", bytes));
  // inet_pton tells the two failures apart: it returns 0 for bad text and leaves errno alone, but
  // -1 with errno set for an unknown family. That is why only the second message carries an error
  // text.
  EXPECT_FALSE(network::ip_from_string(12345, "1.2.3.4", bytes));
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Error: inet_pton failed to convert address 1.2.3");
  EXPECT_EQ(messages[1], "Error: Address family not supported by protocol (97) inet_pton");
}

TEST(NetworkAddress, ChecksumFollowsTheInternetRule) {
  // A captured IPv4 header whose checksum is B8 61.
  std::uint8_t header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                             0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  // The checksum field, bytes 10 and 11, must be zero while the sum is formed.
  std::uint16_t sum = network::checksum(header, sizeof header);
  std::memcpy(header + 10, &sum, 2);  // stored in memory order
  EXPECT_EQ(header[10], 0xb8);
  EXPECT_EQ(header[11], 0x61);
  // With the stored checksum included the words add up to 0xFFFF, and the complement of that is 0.
  EXPECT_EQ(network::checksum(header, sizeof header), 0) << "a header with its checksum verifies";

  // An odd last byte is the low byte of a final word: 0x0201 + 0x0003.
  const std::uint8_t odd[3] = {0x01, 0x02, 0x03};
  // The sum is 0x0204 and its complement 0xFDFB.
  EXPECT_EQ(network::checksum(odd, 3), static_cast<std::uint16_t>(~0x0204u));
  // No bytes give a sum of 0, whose complement is 0xFFFF; the pointer is not read from.
  EXPECT_EQ(network::checksum(odd, 0), 0xFFFF);
  // Carries fold back in.
  const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // 0xFFFF + 0xFFFF is 0x1FFFE; adding the carry to the low half gives 0xFFFF, and the complement
  // is 0.
  EXPECT_EQ(network::checksum(ones, 4), 0);
}

TEST(NetworkAddress, DescriptorCallsLogTheirFailures) {
  test::CapturedOutput out;
  EXPECT_EQ(network::socket(-1, SOCK_DGRAM, 0), -1);
  ifreq request{};
  // Descriptor -1 fails with EBADF. The successful calls below log nothing, so exactly two
  // messages are expected.
  EXPECT_FALSE(network::ioctl(-1, SIOCGIFFLAGS, &request));
  int fd = network::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  std::strcpy(request.ifr_name, "lo");
  EXPECT_TRUE(network::ioctl(fd, SIOCGIFFLAGS, &request));
  // The loopback flag shows that the request block was really filled in, not just that the call
  // reported success.
  EXPECT_NE(request.ifr_flags & IFF_LOOPBACK, 0);
  close(fd);
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Error: Address family not supported by protocol (97) socket");
  EXPECT_EQ(messages[1], "Error: Bad file descriptor (9) ioctl fd:-1 request:" + std::to_string(SIOCGIFFLAGS));
}

TEST(NetworkAddress, HostNameIsTheSystemsOwn) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected), 0);
  test::SimulatedBoard board;
  EXPECT_EQ(network::get_hostname(), expected) << "the simulated system starts with the host's name";
  host_commands::set_enabled(true);
  EXPECT_EQ(network::get_hostname(), expected);
  // The switch outlives the test, so it is turned off again for the tests that follow.
  host_commands::set_enabled(false);
}

// --- Interface queries, on interfaces of a namespace of the test's own

TEST(NetworkInterfaces, AddressesComeFromInterfacesThatAreUp) {
  test::NetworkNamespace ns;
  // Creating a namespace takes rights that the user running the tests may lack; the test is then
  // skipped, not failed.
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  // Fixed hardware addresses make the exact comparisons below possible; the kernel would otherwise
  // choose random ones.
  ASSERT_EQ(ns.run("ip link add va address 02:00:0a:1b:2c:3d type veth peer name vb address 02:00:00:00:00:02"), 0);
  ASSERT_EQ(ns.run("ip addr add 10.1.2.3/24 dev va && ip link set va up"), 0);
  ASSERT_EQ(ns.run("ip addr add 10.9.9.9/24 dev vb"), 0);  // down
  ASSERT_EQ(ns.run("ip link add vc type veth peer name vd && ip link set vc up"), 0);  // up, no address

  // The function runs inside the namespace, where getifaddrs and the like see va to vd instead of
  // the host's interfaces.
  ASSERT_TRUE(ns.within([] {
    test::CapturedOutput out;
    EXPECT_EQ(network::get_ip_address("va"), "10.1.2.3");
    EXPECT_EQ(network::get_ip_address("vb"), "") << "an interface that is down has no address";
    EXPECT_EQ(network::get_ip_address("vc"), "");
    EXPECT_EQ(network::get_ip_address("lo"), "") << "loopback never yields an address";
    EXPECT_EQ(network::get_ip_address("foo0"), "");

    EXPECT_EQ(network::get_mac_string("va"), "02:00:0a:1b:2c:3d");
    EXPECT_EQ(network::get_mac_string("vb"), "02:00:00:00:00:02") << "down interfaces keep their hardware address";
    // The text form reports an unknown interface as all zeros, so a caller who must tell it from a
    // real address needs get_mac_address and its result.
    EXPECT_EQ(network::get_mac_string("foo0"), "00:00:00:00:00:00");
    std::uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(network::get_mac_address("foo0", mac));
    EXPECT_EQ(mac[0], 9) << "untouched when not found";
    ASSERT_TRUE(network::get_mac_address("va", mac));
    EXPECT_EQ(mac[0], 0x02);
    EXPECT_EQ(mac[5], 0x3d);
    // A missing or unsuitable interface is an ordinary answer, not an error, so nothing is logged.
    EXPECT_TRUE(out.messages().empty());
  }));
}

TEST(NetworkInterfaces, EntriesDescribeThemselves) {
  test::NetworkNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_EQ(ns.run("ip link add va type veth peer name vb && ip addr add 10.1.2.3/24 dev va && ip link set va up"), 0);
  ASSERT_TRUE(ns.within([] {
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int ipv4 = 0, link = 0, loopback_ipv4 = 0;
    // getifaddrs gives an entry for each address, not for each interface, so va turns up once as a
    // link and once with its IPv4 address.
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      network::InterfaceAddress a(entry);
      if (a.isIPv4() && a.name() == "va") {
        ++ipv4;
        EXPECT_EQ(a.address(), "10.1.2.3");
        EXPECT_TRUE(a.isIP());
        EXPECT_FALSE(a.isLoopback());
      }
      if (a.isIPv4() && a.isLoopback()) {
        ++loopback_ipv4;
        EXPECT_EQ(a.address(), "127.0.0.1");
      }
      // Checked when present but not counted, since a system without IPv6 has no such entry.
      if (a.isIPv6() && a.isLoopback()) {
        EXPECT_EQ(a.address(), "::1");
      }
      if (a.isLink()) {
        ++link;
        EXPECT_FALSE(a.isIP());
        EXPECT_EQ(a.address(), "");
      }
    }
    // The whole list is released at once; no entry may be used after this.
    freeifaddrs(list);
    EXPECT_EQ(ipv4, 1);
    EXPECT_EQ(loopback_ipv4, 1);
    // Link entries exist for interfaces that are down as well, so vb counts although it was never
    // set up.
    EXPECT_EQ(link, 3);  // lo, va, vb

    // A zeroed entry has a null name and a null address. getifaddrs may really deliver a null
    // address, so the class must test the pointer before reading the family.
    ifaddrs nameless{};
    EXPECT_EQ(network::InterfaceAddress(&nameless).name(), "null");
    EXPECT_FALSE(network::InterfaceAddress(&nameless).isIP());
  }));
}

TEST(NetworkInterfaces, TheDevicesInterfaceIsASettingOfTheHost) {
  test::NetworkNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << ns.error();
  ASSERT_TRUE(ns.within([] { EXPECT_EQ(ethernet::interface(), "dm0") << "only a loopback: the device's name"; }));
  ASSERT_EQ(ns.run("ip link add va type veth peer name vb && ip link set vb up"), 0);
  // va stays down and must not be chosen.
  ASSERT_TRUE(ns.within([] { EXPECT_EQ(ethernet::interface(), "vb") << "the first one that is up"; }));
  setenv("QVA_INTERFACE", "eth7", 1);
  // The variable takes precedence over the search and is used as it stands: the namespace has no
  // eth7.
  ASSERT_TRUE(ns.within([] { EXPECT_EQ(ethernet::interface(), "eth7"); }));
  unsetenv("QVA_INTERFACE");
}

// --- Configuration commands

class NetworkCommands : public testing::Test {
 protected:
  void SetUp() override {
    // With commands disabled the lines are recorded and not executed, so no test changes the
    // host's network by accident.
    host_commands::set_enabled(false);
    // The device's ping is harmless, but the host may not have one: record it.
    host_commands::add_program("ping");
    // Drops lines left behind by earlier tests, which would otherwise appear at the front of the
    // first comparison.
    host_commands::clear_recorded();
  }
  void TearDown() override { host_commands::clear_recorded(); }
};

TEST_F(NetworkCommands, InterfaceCommandsAreTheToolsLines) {
  EXPECT_TRUE(network::ifconfig("dm0", "192.168.100.20", "255.255.255.0"));
  // take_recorded also empties the list, so each comparison sees just the lines of the call before
  // it. The address is set first and the interface brought up second.
  EXPECT_EQ(host_commands::take_recorded(),
            (Lines{"/sbin/ifconfig dm0 192.168.100.20 netmask 255.255.255.0", "/sbin/ifconfig dm0 up"}));

  EXPECT_TRUE(network::ifconfig("dm0", "10.0.0.5", "255.0.0.0", "10.255.255.255"));
  EXPECT_EQ(host_commands::take_recorded(),
            (Lines{"/sbin/ifconfig dm0 10.0.0.5 netmask 255.0.0.0 broadcast 10.255.255.255", "/sbin/ifconfig dm0 up"}));

  EXPECT_TRUE(network::ifconfig_alias("dm0", "192.168.100.21", "255.255.255.0"));
  // An alias is added with a single line; the interface is not brought up again.
  EXPECT_EQ(host_commands::take_recorded(), (Lines{"/sbin/ifconfig dm0 alias 192.168.100.21 netmask 255.255.255.0"}));
}

TEST_F(NetworkCommands, GuardsStopEverythingBeforeAnythingRuns) {
  struct Case {
    // Wrapped in a function so that the call happens inside the loop, while its own capture is
    // active.
    std::function<bool()> call;
    Lines messages;
  };
  // Checks on the arguments must all pass before the first command. The call with the broken
  // broadcast address shows it: address and netmask are fine, yet no line may be recorded, or the
  // interface would be left half configured.
  const Case cases[] = {
      {[] { return network::ifconfig("dm0", "192.168.100.20", "0.0.0.0"); }, {}},
      {[] { return network::ifconfig("dm0", "", "255.255.255.0"); }, {}},
      {[] { return network::ifconfig("dm0", "1.2.3.4", "255.0.0.0", "1.2.3"); },
       {"Error: inet_pton failed to convert address 1.2.3"}},
      {[] { return network::ifconfig_alias("dm0", "0.0.0.0", "255.255.255.0"); }, {}},
      {[] { return network::ifconfig_alias("dm0", "10.0.0.2", ""); }, {}},
      {[] { return network::has_route(""); }, {}},
      {[] { return network::has_route("0.0.0.0"); }, {}},
      {[] { return network::set_default_gateway("gateway"); }, {"Error: inet_pton failed to convert address gateway"}},
      // Interface and host names reach shell lines unquoted.
      {[] { return network::ifconfig("dm0;reboot", "10.0.0.2", "255.0.0.0"); },
       {"Error: invalid interface name 'dm0;reboot'"}},
      {[] { return network::ifconfig_alias("$(reboot)", "10.0.0.2", "255.0.0.0"); },
       {"Error: invalid interface name '$(reboot)'"}},
      {[] { return network::ping("dm0", "host`reboot`", 1); }, {"Error: invalid host name 'host`reboot`'"}},
      {[] { return network::ping("dm 0", "10.0.0.1", 1); }, {"Error: invalid interface name 'dm 0'"}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    test::CapturedOutput out;
    EXPECT_FALSE(cases[i].call()) << i;
    EXPECT_EQ(out.messages(), cases[i].messages) << i;
    EXPECT_TRUE(host_commands::take_recorded().empty()) << i;
  }
}

TEST_F(NetworkCommands, RoutesAndPingReportTheToolsStatus) {
  // The lines reach the simulated board's interface, which has no address yet.
  test::SimulatedBoard board;
  // Without an address on dm0 the simulated interface has no network to route through, so both
  // tools report failure.
  EXPECT_FALSE(network::has_route("192.168.100.1"));
  EXPECT_FALSE(network::set_default_gateway("192.168.100.1"));
  ASSERT_TRUE(network::ifconfig("dm0", "192.168.100.20", "255.255.255.0"));
  EXPECT_EQ(network::get_ip_address("dm0"), "192.168.100.20");
  EXPECT_EQ(network::get_ip_address("lo"), "") << "other names are the host's";
  // Removes the lines of the setup above; the comparison further down starts with the gateway.
  host_commands::clear_recorded();

  EXPECT_TRUE(network::set_default_gateway("192.168.100.1"));
  EXPECT_EQ(board->ethernet().defaultGateway(), "192.168.100.1");
  EXPECT_TRUE(network::has_route("10.1.0.7")) << "through the default route";
  EXPECT_TRUE(network::ping("dm0", "192.168.100.1", 1.5));
  EXPECT_TRUE(network::ping("dm0", "scope-3.lab", 2));
  // The tools' output is thrown away and only the exit status counts. The timeout is written with
  // six decimals, so 1.5 becomes 1.500000.
  EXPECT_EQ(host_commands::take_recorded(),
            (Lines{"route -fq add default 192.168.100.1 > /dev/null 2>&1", "route get 10.1.0.7 > /dev/null 2>&1",
                   "/usr/bin/ping -c 1 -o -q -w1.500000 -Idm0 192.168.100.1 > /dev/null 2>&1",
                   "/usr/bin/ping -c 1 -o -q -w2.000000 -Idm0 scope-3.lab > /dev/null 2>&1"}));

  // A tool that fails is reported (routes and ping look at the status).
  host_commands::set_enabled(true);
  EXPECT_FALSE(network::ping("lo", "255.255.255.254", 0.1)) << "no such program, or no answer";
  host_commands::set_enabled(false);
}

TEST_F(NetworkCommands, HostNameIsSetOnlyToAValidName) {
  test::SimulatedBoard board;
  char before[256] = {};
  ASSERT_EQ(gethostname(before, sizeof before), 0);
  // The command is recorded and the simulated system acts on it; the host's own name is compared
  // before and after to show that it was not touched.
  network::set_hostname("qva-7.lab");
  EXPECT_EQ(host_commands::take_recorded(), Lines{"hostname qva-7.lab"});
  EXPECT_EQ(network::get_hostname(), "qva-7.lab") << "the simulated system takes the name";
  char after[256] = {};
  ASSERT_EQ(gethostname(after, sizeof after), 0);
  EXPECT_STREQ(after, before) << "the host keeps its name";

  // A label may have at most 63 characters, so 64 is the shortest one that is too long.
  const std::string long_label(64, 'a');
  // The names reach a shell line, so metacharacters, blanks, a newline and a leading dash (which
  // would read as an option) are refused, along with empty labels and a trailing dot.
  for (const std::string bad : {"", "a b", "x;reboot", "-n", "host_name", "$(id)", "name\n", "a..b", "a.",
                                long_label.c_str()}) {
    test::CapturedOutput out;
    network::set_hostname(bad);
    EXPECT_EQ(out.messages(), Lines{"Error: invalid host name '" + bad + "'"}) << bad;
    EXPECT_TRUE(host_commands::take_recorded().empty()) << bad;
  }
  const std::string label(63, 'a');
  // Three labels of 63 with their dots make 192 characters, and 61 more reach the limit of 253.
  const std::string longest = label + "." + label + "." + label + "." + std::string(61, 'a');
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_TRUE(network::is_valid_host_name(longest));
  // The last label would have 62 characters and still be valid, so it is the total of 254 that is
  // refused here.
  EXPECT_FALSE(network::is_valid_host_name(longest + "a"));
  EXPECT_TRUE(network::is_valid_interface_name("eth0.100"));
  // This name has 16 characters, one more than Linux accepts, because IFNAMSIZ (16) includes the
  // closing zero.
  EXPECT_FALSE(network::is_valid_interface_name("sixteen-letters-"));
}

// --- Link probe

TEST(NetworkLink, ProbeReadsTheMdioLinkRegisterOfTheBoard) {
  struct Case {
    const char* machine;
    std::uint64_t address;
  };
  for (const Case& c : {Case{sim::Profile::kAm335xMachine, 0x4A10100C}, Case{sim::Profile::kAm572xMachine, 0x4848500C}}) {
    test::SimulatedBoard board(c.machine);
    sim::PhyLink* phys = board->phyLink();
    ASSERT_NE(phys, nullptr);
    EXPECT_EQ(phys->address(), c.address);
    EXPECT_TRUE(network::is_link_up()) << "the board comes up with a cable on PHY 0";
    // PHY 0 is the only one with a link at this point, so the register drops to zero and the link
    // counts as down.
    phys->setLink(0, false);
    EXPECT_FALSE(network::is_link_up());
    phys->setLink(5, true);
    EXPECT_TRUE(network::is_link_up()) << "any PHY counts";
    // The register holds one bit for each PHY: number 5 is bit 5, or 0x20. The probe therefore has
    // to test the whole word against zero and not just bit 0.
    EXPECT_EQ(board->memory().read32(c.address), 1u << 5);
    phys->setLink(5, false);
    EXPECT_FALSE(network::is_link_up());

    // The four probes above share one mapping. Mappings of other addresses are left out of the
    // count.
    int mappings = 0;
    for (const auto& m : board->memory().mappings()) {
      if (m.physical == c.address) ++mappings;
    }
    EXPECT_EQ(mappings, 1) << c.machine << ": mapped once";
  }
}

TEST(NetworkLink, WithoutARegisterTheLinkCountsAsUp) {
  {
    test::SimulatedBoard board("PC");
    EXPECT_EQ(board->phyLink(), nullptr);
    EXPECT_TRUE(network::is_link_up());
    EXPECT_TRUE(board->memory().mappings().empty()) << "nothing mapped on another board kind";
  }
  {
    test::SimulatedBoard board;
    // The link is taken down first, so the answer "up" below cannot have come from the register.
    board->phyLink()->setLink(0, false);
    board->memory().failMappingsOf(0x4A10100C, ENOMEM);
    test::CapturedOutput out;
    EXPECT_TRUE(network::is_link_up());
    EXPECT_TRUE(network::is_link_up());
    // The board lists failed attempts too. A failure is not remembered, so each of the two probes
    // maps anew and logs its own error.
    EXPECT_EQ(board->memory().mappings().size(), 2u) << "a failed mapping is tried again";
    EXPECT_EQ(out.messages().size(), 2u);
  }
}

}  // namespace
