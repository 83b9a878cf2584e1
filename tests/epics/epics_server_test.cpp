// The Channel Access server node in a tree of its own, in this process: name
// resolution, the process-variable map, the attributes and monitors of its
// process variables, against the packaged C and Python clients on 127.0.0.1.

#include "epics/EpicsServer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/net/NetworkInterface.h"
#include "epics/EpicsChannel.h"
#include "epics/EpicsPV.h"
#include "EpicsTestServer.h"
#include "formats/FormatXML.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/Scratch.h"
#include "ClientLine.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

const char* const kTree = R"(<root name="root">
  <device name="dev"/>
  <component name="beam" label="Beam">
    <analog_io name="dose" units="Gy" value="1.5"/>
    <analog_io name="fixed" readonly="true" value="3"/>
    <string_io name="operator" value="ann"/>
    <password_io name="secret"/>
  </component>
  <component name="HL340">
    <component name="dose">
      <analog_io name="delivered_dose" units="MU" value="7"/>
    </component>
  </component>
  <epics_server name="epics"/>
</root>)";

std::string temp_dir() {
  std::string pattern = test::scratch_dir() + "/qva-epics-node-XXXXXX";
  const char* dir = mkdtemp(pattern.data());
  return dir ? dir : test::scratch_dir();
}

class EpicsServerNode : public ::testing::Test {
 protected:
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    port = test::free_port();
    ASSERT_NE(port, 0);
    setenv("EPICS_CAS_SERVER_PORT", std::to_string(port).c_str(), 1);
    setenv("EPICS_CAS_BEACON_PORT", std::to_string(test::free_port()).c_str(), 1);
    dir = temp_dir();
  }
  void TearDown() override {
    shutdown();
    unsetenv("EPICS_CAS_SERVER_PORT");
    unsetenv("EPICS_CAS_BEACON_PORT");
  }

  // Builds the tree with the device's four names, then starts the server
  // (which reads the map file now) and the IOs.
  void start(const std::string& serial = "SN42") {
    FormatXML format(kTree);
    root.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    ASSERT_NE(root, nullptr);
    interface = std::make_unique<NetworkInterface>(
        VTree(&root->net).set("name", "eth_test").set("primary_interface/value", "true"), root->net);
    root->init0();
    root->net.init2();
    root->net.hostname.value.set("qva-lab");
    interface->ip_address_v4.value.set("192.0.2.17");
    interface->mac_address.value.set("00:1a:2b:3c:4d:5e");
    root->admin.serial.value.set(serial);
    server = dynamic_cast<EpicsServer*>(root->findChild("epics"));
    ASSERT_NE(server, nullptr);
    dose = dynamic_cast<AnalogIO*>(root->findPath("beam/dose"));
    ASSERT_NE(dose, nullptr);
    for (const char* path : {"beam", "HL340", "epics"}) {
      Node* node = root->findPath(path)->asNode();
      node->init1();
      node->init2();
      node->init3();
    }
    ASSERT_NE(server->tcpPort(), 0);
  }
  // The server goes before the tree it serves.
  void shutdown() {
    if (server) server->stop0();
    server = nullptr;
    interface.reset();
    root.reset();
  }

  bool found(const std::string& name, const std::string& client = "127.0.0.1:40000") {
    return server->pvExistTest(casCtx{client, "", ""}, name.c_str()) == pverExistsHere;
  }

  struct Run {
    int status = -1;
    std::string out;
    std::string err;
  };
  Run client(const std::vector<std::string>& arguments, int timeout_ms = 60000) {
    test::ChildProcess child(std::string(QVA_BINARY_DIR) + "/epics_ca_client", arguments, dir, "",
                             test::client_environment(port));
    Run run;
    run.status = child.wait(timeout_ms).value_or(-1);
    run.out = child.out();
    run.err = child.err();
    return run;
  }
  Run python(const std::vector<std::string>& arguments, int timeout_ms = 60000) {
    std::vector<std::string> argv{std::string(QVA_SOURCE_DIR) + "/tests/epics/ca_node_client.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::ChildProcess child("/usr/bin/python3", argv, dir, "", test::client_environment(port));
    Run run;
    run.status = child.wait(timeout_ms).value_or(-1);
    run.out = child.out();
    run.err = child.err();
    return run;
  }
  std::unique_ptr<test::ChildProcess> monitor(const std::string& name, int events) {
    return std::make_unique<test::ChildProcess>(std::string(QVA_BINARY_DIR) + "/epics_ca_client",
                                                std::vector<std::string>{"monitor", name, "6", std::to_string(events)},
                                                dir, "", test::client_environment(port));
  }
  std::size_t valueSubscribers() { return dose->get(EVENT_VALUE_CHANGED).size(); }

  test::DeviceRoot device_root;
  std::uint16_t port = 0;
  std::string dir;
  std::unique_ptr<Root> root;
  std::unique_ptr<NetworkInterface> interface;
  EpicsServer* server = nullptr;
  AnalogIO* dose = nullptr;
};

TEST_F(EpicsServerNode, IsAHiddenNodeWithItsPollServiceAndItsReadFunctions) {
  start();
  EXPECT_TRUE(server->hidden.get());
  EXPECT_EQ(server->poll.rate.value.get(), 20.0);
  EXPECT_EQ(server->poll.getParent(), server);
  EXPECT_TRUE(server->processVariableMap().empty());
  // The class name is a registration too.
  EXPECT_TRUE(NodeFactory::has("EpicsServer"));
  EXPECT_TRUE(NodeFactory::has("epics_server"));
  // Each of the four read functions fills its member of a prototype.
  EpicsPV pv(*server, *dose);
  gdd prototype = gdd::container(0);
  for (unsigned type : {gdd_app::units, gdd_app::maxElements, gdd_app::precision, gdd_app::value})
    prototype.add(gdd(type));
  ASSERT_EQ(pv.read(casCtx{}, prototype), S_casApp_success);
  std::string units;
  std::int32_t count = 0;
  std::uint32_t precision = 0;
  double value = 0;
  EXPECT_TRUE(prototype.member(gdd_app::units)->get(units));
  EXPECT_TRUE(prototype.member(gdd_app::maxElements)->get(count));
  EXPECT_TRUE(prototype.member(gdd_app::precision)->get(precision));
  EXPECT_TRUE(prototype.member(gdd_app::value)->get(value));
  EXPECT_EQ(units, "Gy");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(precision, 4u);
  EXPECT_EQ(value, 1.5);
  // An application type without a read function fails the read.
  gdd other = gdd::container(0);
  other.add(gdd(gdd_app::type("graphicHigh")));
  EXPECT_EQ(pv.read(casCtx{}, other), S_gddAppFuncTable_badType);
}

TEST_F(EpicsServerNode, NamesResolveAsPathsOrBehindADeviceName) {
  start();
  Vertex* dose_units = root->findPath("beam/dose/units");
  Vertex* beam = root->findPath("beam");
  struct Case {
    std::string name;
    Vertex* vertex;
  };
  const std::vector<Case> cases{
      {"beam/dose", dose},
      {"/beam/dose", dose},
      {"beam.dose", dose},
      {"qva-lab:beam/dose", dose},
      {"192.0.2.17:beam/dose", dose},
      {"00:1a:2b:3c:4d:5e:beam/dose", dose},
      {"SN42:beam/dose", dose},
      {"SN42:/beam.dose", dose},
      // A node, an IO's value field and another attribute field.
      {"beam", beam},
      {"SN42:beam", beam},
      {"beam/dose/value", &dose->value},
      {"beam/dose/units", dose_units},
      // Behind a prefix that names no device the path is not found.
      {"other:beam/dose", nullptr},
      {"QVA-LAB:beam/dose", nullptr},
      {"beam:dose", nullptr},
      {"beam/nothing", nullptr},
      {"", nullptr},
      {":", nullptr},
      {"SN42:", nullptr},
      {"qva-lab:", nullptr},
      // Secrets: a password, its fields, and the login token.
      {"beam/secret", nullptr},
      {"beam/secret/value", nullptr},
      {"SN42:beam/secret/units", nullptr},
      {"admin/authorization/password", nullptr},
      {"admin/authorization/token", nullptr},
      {"admin.authorization.token.value", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server->getEPICSVertex(c.name.c_str()), c.vertex);
    EXPECT_EQ(found(c.name), c.vertex != nullptr);
    // The client's address does not change the answer.
    EXPECT_EQ(server->pvExistTest(casCtx{}, caNetAddr{0x0A000001, 5064}, c.name.c_str()),
              c.vertex ? pverExistsHere : pverDoesNotExistHere);
    pvAttachReturn attached = server->pvAttach(casCtx{}, c.name.c_str());
    EXPECT_EQ(attached.pv != nullptr, c.vertex != nullptr);
    if (attached.pv) {
      EXPECT_EQ(std::string(attached.pv->getName()), c.vertex->getPath());
      attached.pv->destroy();
    } else {
      EXPECT_EQ(attached.status, S_casApp_pvNotFound);
    }
  }
  EXPECT_EQ(EpicsPV::instances(), 0);
}

TEST_F(EpicsServerNode, MapNamesCarryTheSerialNumberAtLoadingTime) {
  device_root.write(EpicsServer::kMapFile, R"(<HL340><MAP>
    <entry pv_name=":DOSE" io="HL340/dose/delivered_dose"/>
    <anything pv_name=":OPERATOR" io="beam/dose"/>
    <entry pv_name=":OPERATOR" io="beam/operator"/>
    <entry pv_name="" io="beam/dose"/>
    <entry pv_name=":EMPTY" io=""/>
    <entry pv_name=":PREFIXED" io="qva-lab:beam/dose"/>
    <entry pv_name=":SECRET" io="beam/secret"/>
    <entry pv_name=":TOKEN" io="admin/authorization/token"/>
  </MAP></HL340>)");
  start("SN42");
  const auto& map = server->processVariableMap();
  EXPECT_EQ(map.size(), 5u);
  ASSERT_TRUE(map.count("SN42:OPERATOR"));
  EXPECT_EQ(map.at("SN42:OPERATOR").io, "beam/operator");
  EXPECT_FALSE(map.count("SN42"));
  EXPECT_FALSE(map.count("SN42:EMPTY"));

  EXPECT_TRUE(found("SN42:DOSE"));
  // The pv_name alone is no key, and its empty device name names no device.
  EXPECT_FALSE(found(":DOSE"));
  EXPECT_FALSE(found("DOSE"));
  EXPECT_TRUE(found("SN42:PREFIXED"));
  EXPECT_FALSE(found("SN42:SECRET"));
  EXPECT_FALSE(found("SN42:TOKEN"));
  pvAttachReturn attached = server->pvAttach(casCtx{}, "SN42:OPERATOR");
  ASSERT_NE(attached.pv, nullptr);
  EXPECT_EQ(std::string(attached.pv->getName()), "/beam/operator");
  attached.pv->destroy();

  // A changed serial or file takes effect only at the next start.
  root->admin.serial.value.set("SN43");
  device_root.write(EpicsServer::kMapFile,
                    R"(<HL340><MAP><entry pv_name=":OTHER" io="beam/dose"/></MAP></HL340>)");
  EXPECT_TRUE(found("SN42:DOSE"));
  EXPECT_FALSE(found("SN43:DOSE"));
  EXPECT_FALSE(found("SN43:OTHER"));
  shutdown();
  start("SN43");
  EXPECT_TRUE(found("SN43:OTHER"));
  EXPECT_FALSE(found("SN42:DOSE"));
}

TEST_F(EpicsServerNode, AMapWithABrokenEntryKeepsTheEntriesBeforeIt) {
  device_root.write(EpicsServer::kMapFile, R"(<HL340><MAP>
    <entry pv_name=":DOSE" io="HL340/dose/delivered_dose"/>
    <entry pv_name=":OPERATOR" io="beam/operator"/>
    <entry pv_name=":BROKEN"/>
    <entry pv_name=":LATE" io="beam/dose"/>
  </MAP></HL340>)");
  test::CapturedOutput output;
  start();
  // One line about the map, with the reader's message.
  int errors = 0;
  for (const std::string& message : output.messages()) {
    if (message.rfind("Error: ", 0) != 0 || message.find(EpicsServer::kMapFile) == std::string::npos) continue;
    ++errors;
    EXPECT_NE(message.find("No such node (<xmlattr>.io)"), std::string::npos) << message;
  }
  EXPECT_EQ(errors, 1) << output.text();
  EXPECT_EQ(server->processVariableMap().size(), 2u);
  EXPECT_FALSE(found("SN42:LATE"));
  // And the server answers searches.
  const Run run = client({"get", "SN42:DOSE", "6"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(test::client_line(run.out, "get")["values"], "7");
}

TEST_F(EpicsServerNode, MapFilesThatAreNoMapAreLoggedAndLeaveTheMapEmpty) {
  for (const char* text : {"<HL340><MAP>", "<OTHER><MAP/></OTHER>", "<HL340><MAP><!-- a note --></MAP></HL340>",
                           R"(<HL340><MAP version="2"><e pv_name=":A" io="beam/dose"/></MAP></HL340>)"}) {
    SCOPED_TRACE(text);
    device_root.write(EpicsServer::kMapFile, text);
    test::CapturedOutput output;
    start();
    std::vector<std::string> errors;
    for (const std::string& message : output.messages())
      if (message.rfind("Error: ", 0) == 0 && message.find(EpicsServer::kMapFile) != std::string::npos)
        errors.push_back(message);
    EXPECT_EQ(errors.size(), 1u) << output.text();
    EXPECT_TRUE(server->processVariableMap().empty());
    EXPECT_TRUE(found("beam/dose"));
    shutdown();
  }
}

TEST_F(EpicsServerNode, AttributesOfNodesIOsAndFieldsThroughTheClients) {
  start();
  // A plain node: a string of one element without dimension, units "",
  // precision 4; its value cannot be read or monitored.
  {
    EpicsPV pv(*server, *root->findPath("beam"));
    EXPECT_EQ(pv.bestExternalType(), aitEnumString);
    EXPECT_EQ(pv.maxBound(0), 1u);
    EXPECT_EQ(pv.maxDimension(), 0u);
    EXPECT_EQ(pv.getUnits(), "");
    EXPECT_TRUE(pv.isUnset());
    EXPECT_TRUE(pv.isReadOnly());
    gdd value(gdd_app::value);
    EXPECT_EQ(pv.readValue(value), S_cas_badPVName);
    EXPECT_EQ(pv.readMaxElements(value), S_cas_badPVName);
    EXPECT_EQ(pv.write(casCtx{"127.0.0.1:1", "", ""}, value), S_cas_badPVName);
    EXPECT_EQ(pv.interestRegister(), S_casApp_pvNotFound);
    pv.interestDelete();
  }
  Run run = client({"get", "beam", "0"});
  EXPECT_NE(run.out.find("get failed"), std::string::npos) << run.out << run.err;
  // A monitor is refused and leaves no subscription behind.
  run = client({"monitor", "beam", "0", "1"});
  EXPECT_EQ(run.out.find("event 1 type="), std::string::npos) << run.out << run.err;
  EXPECT_TRUE(test::wait_until([&] { return server->counts().subscriptions == 0; }, 10s));
  run = python({"get", "beam", "beam/dose", "beam/dose/value", "beam/dose/units", "beam/operator",
                "SN42:epics/poll/period_ms"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("get beam None"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("get beam/dose 1.5"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("get beam/dose/value 1.5"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("get beam/dose/units 'Gy'"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("get beam/operator 'ann'"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("get SN42:epics/poll/period_ms 49"), std::string::npos) << run.out;

  // The IO and its value field alike, with the IO's units; another
  // attribute field carries its own value with the IO's units; precision 4
  // for every value type.
  struct Case {
    const char* name;
    const char* units;
  };
  for (const Case& c : std::vector<Case>{{"beam/dose", "Gy"},
                                         {"beam/dose/value", "Gy"},
                                         {"beam/dose/units", "Gy"},
                                         {"beam/operator", ""},
                                         {"epics/poll/period_ms", "ms"}}) {
    SCOPED_TRACE(c.name);
    EpicsPV pv(*server, *server->getEPICSVertex(c.name));
    EXPECT_EQ(pv.getUnits(), c.units);
    gdd precision(gdd_app::precision);
    ASSERT_EQ(pv.readPrecision(precision), S_casApp_success);
    std::uint32_t digits = 0;
    EXPECT_TRUE(precision.get(digits));
    EXPECT_EQ(digits, 4u);
    gdd count(gdd_app::maxElements);
    ASSERT_EQ(pv.readMaxElements(count), S_casApp_success);
    std::int32_t elements = 0;
    EXPECT_TRUE(count.get(elements));
    EXPECT_EQ(elements, 1);
  }
  // Over the wire: units and precision travel with the number forms.
  for (const char* name : {"beam/dose", "beam/dose/value"}) {
    SCOPED_TRACE(name);
    run = python({"ctrl", name});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ctrl type=time_float count=1 units='Gy' precision=4"), std::string::npos) << run.out;
    run = client({"get", name, "34"});
    EXPECT_EQ(test::client_line(run.out, "get")["units"], "Gy") << run.out;
    EXPECT_EQ(test::client_line(run.out, "get")["precision"], "4") << run.out;
  }
  run = client({"get", "epics/poll/period_ms", "34"});
  EXPECT_EQ(test::client_line(run.out, "get")["precision"], "4") << run.out;
  EXPECT_EQ(test::client_line(run.out, "get")["values"], "49") << run.out;
  run = client({"info", "beam/dose/units"});
  EXPECT_EQ(test::client_line(run.out, "info")["type"], "0") << run.out;
  run = client({"get", "beam/dose/units", "28"});
  EXPECT_EQ(test::client_line(run.out, "get")["values"], "Gy") << run.out;
  EXPECT_TRUE(test::wait_until([] { return EpicsPV::instances() == 0 && EpicsChannel::instances() == 0; }, 10s));
}

TEST_F(EpicsServerNode, WritesAskTheWritabilityAndAGrantPassesOnlyReadonly) {
  start();
  auto* fixed = dynamic_cast<AnalogIO*>(root->findPath("beam/fixed"));
  ASSERT_NE(fixed, nullptr);
  const casCtx local{"127.0.0.1:5000", "", ""};
  const casCtx other{"127.0.0.2:5000", "", ""};
  gdd nine(gdd_app::value);
  nine.put(9.0);

  // Without a grant a read-only IO takes nothing, whoever asks.
  EpicsPV plain(*server, *fixed);
  EXPECT_TRUE(plain.isReadOnly());
  EXPECT_EQ(plain.write(local, nine), S_cas_noWrite);
  EXPECT_EQ(fixed->value.get(), 3.0);

  // A grant for 127.0.0.1 lets that peer write the value, and only it.
  EpicsPV granted(*server, *fixed, {0x7F000001});
  EXPECT_TRUE(granted.isReadOnly());
  EXPECT_FALSE(granted.isReadOnlyFor(0x7F000001));
  EXPECT_TRUE(granted.isReadOnlyFor(0x7F000002));
  EXPECT_EQ(granted.write(other, nine), S_cas_noWrite);
  EXPECT_EQ(fixed->value.get(), 3.0);
  EXPECT_EQ(granted.write(local, nine), S_casApp_success);
  EXPECT_EQ(fixed->value.get(), 9.0);
  // Not the IO's other fields, and not an IO that names a missing policy.
  EpicsPV label(*server, fixed->label, {0x7F000001});
  EXPECT_TRUE(label.isReadOnlyFor(0x7F000001));
  fixed->permissions.set(std::string("nosuch"));
  EXPECT_TRUE(granted.isReadOnlyFor(0x7F000001));
  EXPECT_EQ(granted.write(local, nine), S_cas_noWrite);

  // A writable IO: a text that is a number is taken, one that is not changes
  // nothing.
  EpicsPV pv(*server, *dose);
  EXPECT_FALSE(pv.isReadOnly());
  gdd text(gdd_app::value);
  text.put("2.25");
  EXPECT_EQ(pv.write(local, text), S_casApp_success);
  EXPECT_EQ(dose->value.get(), 2.25);
  text.put("not a number");
  EXPECT_EQ(pv.write(local, text), S_cas_noConvert);
  EXPECT_EQ(dose->value.get(), 2.25);
  // Its "readonly" field cannot be written, whatever the grant.
  EpicsPV readonly(*server, dose->readonly, {0x7F000001});
  EXPECT_TRUE(readonly.isReadOnlyFor(0x7F000001));
  gdd one(gdd_app::value);
  one.put(std::uint32_t(1));
  EXPECT_EQ(readonly.write(local, one), S_cas_noWrite);
  EXPECT_TRUE(dose->isWritable());
  // An IO that a node owns takes nothing, whatever the grant.
  EpicsPV owned(*server, *dose, {0x7F000001});
  dose->claimFor(*fixed);
  EXPECT_EQ(owned.writeRefusal(0x7F000001), "owned by /beam/fixed");
  EXPECT_EQ(owned.write(local, nine), S_cas_noWrite);
  EXPECT_EQ(dose->value.get(), 2.25);
}

TEST_F(EpicsServerNode, MonitorsFollowTheValueOnePerChangePerName) {
  start();
  const std::size_t before = valueSubscribers();
  auto first = monitor("beam/dose", 3);
  auto second = monitor("SN42:beam.dose.value", 3);
  ASSERT_TRUE(first->waitForOutput("event 1 ")) << first->out();
  ASSERT_TRUE(second->waitForOutput("event 1 ")) << second->out();
  // One subscription of its own per PV name.
  EXPECT_TRUE(test::wait_until([&] { return valueSubscribers() == before + 2; }, 10s)) << valueSubscribers();
  EXPECT_EQ(server->counts().subscriptions, 2);

  // The current value again: no event. New values: one event each, per PV.
  dose->value.set(1.5);
  dose->value.set(2.5);
  dose->value.set(3.5);
  for (auto* m : {first.get(), second.get()}) {
    ASSERT_EQ(m->wait(30000).value_or(-1), 0) << m->out() << m->err();
    const std::string out = m->out();
    EXPECT_NE(out.find("event 1 type=6 status=0 severity=0 stamp=0.000000000 units= precision=0 count=1 values=1.5"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("event 2 type=6 status=0 severity=0 stamp=0.000000000 units= precision=0 count=1 values=2.5"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("event 3 type=6 status=0 severity=0 stamp=0.000000000 units= precision=0 count=1 values=3.5"),
              std::string::npos)
        << out;
  }
  // The last cancel (or the client's going) takes the subscriber away.
  EXPECT_TRUE(test::wait_until([&] { return valueSubscribers() == before; }, 10s)) << valueSubscribers();
  EXPECT_TRUE(test::wait_until([] { return EpicsPV::instances() == 0 && EpicsChannel::instances() == 0; }, 10s));

  // A client that goes away with its monitor open.
  Run cycles = client({"cycles", "beam/dose", "3"});
  ASSERT_EQ(cycles.status, 0) << cycles.out << cycles.err;
  EXPECT_TRUE(test::wait_until([&] { return valueSubscribers() == before; }, 10s)) << valueSubscribers();
}

TEST_F(EpicsServerNode, EventsArePostedOnTheSettingThread) {
  start();
  auto watcher = monitor("beam/dose", 3);
  ASSERT_TRUE(watcher->waitForOutput("event 1 ")) << watcher->out();
  ASSERT_TRUE(test::wait_until([&] { return server->counts().subscriptions == 1; }, 10s));
  // No poll thread from here on: whatever reaches the client was queued by
  // the thread that set the value, one event per change, each with its own
  // value (not read again when sent).
  server->poll.Context::stop();
  server->poll.join();
  std::thread setter([&] {
    dose->value.set(2.5);
    dose->value.set(3.5);
  });
  setter.join();
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (watcher->running() && std::chrono::steady_clock::now() < end) server->process(0.05);
  ASSERT_EQ(watcher->wait(1000).value_or(-1), 0) << watcher->out() << watcher->err();
  EXPECT_NE(watcher->out().find("event 2 type=6 status=0 severity=0 stamp=0.000000000 units= precision=0 count=1 "
                                "values=2.5"),
            std::string::npos)
      << watcher->out();
  EXPECT_NE(watcher->out().find("values=3.5"), std::string::npos) << watcher->out();
}

// A thousand channels take from under a minute to a few on a loaded machine:
// each waits for a search and a creation on the server's poll thread.
class EpicsServerNodeSlow : public EpicsServerNode {};

TEST_F(EpicsServerNodeSlow, ThousandChannelsLeaveNoChannelOrPVBehind) {
  start();
  const Run run = client({"churn", "beam/dose", "1000"}, 1500000);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("churn done=1000"), std::string::npos);
  // And clients that go away with their channel and monitor open.
  const Run cycles = client({"cycles", "beam/dose", "20"}, 120000);
  ASSERT_EQ(cycles.status, 0) << cycles.out << cycles.err;
  EXPECT_TRUE(test::wait_until(
      [&] {
        const auto c = server->counts();
        return c.channels == 0 && c.pvs == 0 && EpicsPV::instances() == 0 && EpicsChannel::instances() == 0;
      },
      10s));
}

}  // namespace
