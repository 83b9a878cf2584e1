// The simulated Ethernet answers the configuration tools' lines as the
// device's tools would.

#include "sim/Ethernet.h"

#include <gtest/gtest.h>

#include "sim/Machine.h"

namespace {

struct Answer {
  bool taken;
  int status;
};

// Status starts at -1, which no expectation here uses, so a taken line whose status is never
// written fails its check instead of passing as 0.
Answer run(sim::Ethernet& ethernet, const char* line) {
  int status = -1;
  std::string output;
  bool taken = ethernet.answer(line, status, output);
  return {taken, status};
}

TEST(SimEthernet, ToolsChangeTheInterfaceAsTheRealOnesWould) {
  sim::Machine machine(sim::Profile::for_machine(sim::Profile::kAm335xMachine));
  sim::Ethernet& ethernet = machine.ethernet();
  struct Step {
    const char* line;
    bool taken;
    int status;
    const char* address;  // after the line
    const char* gateway;
  };
  const Step steps[] = {
      {"route get 10.0.0.1 > /dev/null 2>&1", true, 1, "", ""},
      {"/sbin/ifconfig dm0 192.168.100.20 netmask 255.255.255.0", true, 0, "", ""},  // not up yet
      {"/sbin/ifconfig dm0 up", true, 0, "192.168.100.20", ""},
      {"route get 192.168.100.77 > /dev/null 2>&1", true, 0, "192.168.100.20", ""},
      {"route get 10.0.0.1 > /dev/null 2>&1", true, 1, "192.168.100.20", ""},
      {"route -fq add default 10.0.0.1 > /dev/null 2>&1", true, 1, "192.168.100.20", ""},
      {"route -fq add default 192.168.100.1 > /dev/null 2>&1", true, 0, "192.168.100.20", "192.168.100.1"},
      {"route get 10.0.0.1 > /dev/null 2>&1", true, 0, "192.168.100.20", "192.168.100.1"},
      {"/usr/bin/route -fnq", true, 0, "192.168.100.20", ""},
      {"/sbin/dhclient -1 -pf /tmp/dhclient.pid dm0", true, 2, "192.168.100.20", ""},  // no lease on offer
      {"/sbin/ifconfig eth0 10.1.1.1 netmask 255.0.0.0", false, 0, "192.168.100.20", ""},
      {"/sbin/ifconfig dm0 down", true, 0, "", ""},
      {"ntpdate pool", false, 0, "", ""},
  };
  ethernet.failDhcp();
  for (const Step& step : steps) {
    Answer answer = run(ethernet, step.line);
    EXPECT_EQ(answer.taken, step.taken) << step.line;
    // A line that is not taken has no status to compare and its 0 is a filler, but it must still
    // leave address and gateway alone.
    if (step.taken) {
      EXPECT_EQ(answer.status, step.status) << step.line;
    }
    EXPECT_EQ(ethernet.address(), step.address) << step.line;
    EXPECT_EQ(ethernet.defaultGateway(), step.gateway) << step.line;
  }
}

TEST(SimEthernet, DhcpTakesTheLeaseOnlyWithALink) {
  sim::Machine machine(sim::Profile::for_machine(sim::Profile::kAm572xMachine));
  sim::Ethernet& ethernet = machine.ethernet();
  EXPECT_FALSE(ethernet.leaseDecided());
  ethernet.setLease({"10.9.8.7", "255.255.0.0", "10.9.0.1"});
  // The lease is already on offer here, so the 2 comes from the missing link alone.
  machine.phyLink()->setLink(0, false);
  EXPECT_EQ(run(ethernet, "/sbin/dhclient -1 -pf /tmp/dhclient.pid dm0").status, 2);
  EXPECT_EQ(ethernet.address(), "");
  machine.phyLink()->setLink(0, true);
  EXPECT_EQ(run(ethernet, "/sbin/dhclient -1 -pf /tmp/dhclient.pid dm0").status, 0);
  EXPECT_EQ(ethernet.address(), "10.9.8.7");
  EXPECT_EQ(ethernet.netmask(), "255.255.0.0");
  EXPECT_EQ(ethernet.defaultGateway(), "10.9.0.1");

  ethernet.failRouteAdditions(1);
  EXPECT_EQ(run(ethernet, "route -fq add default 10.9.0.2 > /dev/null 2>&1").status, 1);
  EXPECT_EQ(run(ethernet, "route -fq add default 10.9.0.2 > /dev/null 2>&1").status, 0);
  EXPECT_EQ(ethernet.defaultGateway(), "10.9.0.2");

  EXPECT_TRUE(run(ethernet, "hostname qva-2").taken);
  EXPECT_EQ(ethernet.hostname(), "qva-2");
}

}  // namespace
