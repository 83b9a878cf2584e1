// Store policies and the store manager: the store file's text, binding by the
// store attribute, the ticks, restoring at start (also across two runs of the
// program), the disk usage, the maintenance actions and their guards, and
// store files that survive a kill at any moment.

#include "core/StoreManager.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Application.h"
#include "core/Root.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/WaitUntil.h"
#include "web/HttpClient.h"

namespace {

using namespace std::chrono_literals;

const char* const kPolicies[] = {"config",  "network", "prescription", "interlocks", "admin",
                                 "calibration", "session", "hourmeter", "accumulation"};

// The real root built from a configuration, through its first two start
// passes: IOs bound and stored values loaded, no thread started. Ticks are
// run by the tests.
std::unique_ptr<Root> make_root(const std::string& children, bool start = true) {
  FormatXML format("<root name=\"root\">" + children + "</root>");
  std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
  if (root && start) {
    root->init0();
    root->init1();
  }
  return root;
}

void drop_commands() {
  std::string command;
  while (Application::takeCommand(command)) {
  }
}

std::string policy_file(const char* name) {
  return std::string(name) == "session" ? "/root/reports/session/session.json"
                                        : std::string("/root/config/") + name + ".json";
}

class StoreTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    drop_commands();
  }
  void TearDown() override {
    dropRoot();
    drop_commands();
    ClockedTest::TearDown();
  }
  // The configured nodes go with the root, and their aliases with them.
  void dropRoot() {
    if (root) root->deleteDynamicChildren();
    root.reset();
  }

  StoreManager& storage() { return root->admin.storage; }
  StorePolicy& policy(const char* name) { return *dynamic_cast<StorePolicy*>(storage().findChild(name)); }
  std::vector<std::string> boundPaths(const char* name) {
    std::vector<std::string> out;
    for (IOBase* io : policy(name).storeIOs()) out.push_back(io->getPath());
    return out;
  }

  test::DeviceRoot device;
  std::unique_ptr<Root> root;
};

TEST_F(StoreTest, TheStandardPoliciesAndTheirSettings) {
  root = make_root("");
  ASSERT_TRUE(root);
  EXPECT_EQ(storage().getPath(), "/admin/storage");
  EXPECT_TRUE(storage().hidden.get());
  std::vector<std::string> names;
  for (StorePolicy* p : storage().policies()) names.push_back(p->getName());
  EXPECT_EQ(names, std::vector<std::string>(std::begin(kPolicies), std::end(kPolicies)));
  EXPECT_EQ(policy("session").filePath(), "/root/reports/session/session.json");
  EXPECT_FALSE(policy("session").initial_load_enabled.value.get());
  EXPECT_EQ(policy("admin").retention_policy.value.get(), "factory_lifetime");
  EXPECT_EQ(policy("hourmeter").periodic_save_enabled.value.get(), true);
  EXPECT_EQ(policy("config").change_event_save_enabled.value.get(), true);
  EXPECT_EQ(policy("config").retention_policy.store.get(), "admin");
  EXPECT_EQ(policy("config").icon.get(), "clipboard-file");
  // The mode of the device is itself stored, by the admin policy.
  const std::vector<std::string> admin = boundPaths("admin");

  EXPECT_NE(std::find(admin.begin(), admin.end(), "/admin/mode"), admin.end());
}

TEST_F(StoreTest, TheFileHoldsEveryBoundValueOnItsOwnLine) {
  root = make_root(
      R"(<component name="a"><analog_io name="b" value="1.5" store="prescription"/></component>)"
      R"(<analog_io name="never_set" store="prescription"/>)"
      R"(<digital_io name="fast" alias="speed" value="true" store="prescription"/>)"
      R"(<analog_io name="unset_only" store="calibration"/>)");
  ASSERT_TRUE(root);
  EXPECT_EQ(policy("prescription").toJSON(false), "{\n \"/a/b\": 1.5,\n \"speed\": true\n}");
  EXPECT_EQ(policy("calibration").toJSON(false), "{\n}");
  storage().routine();
  EXPECT_EQ(device.read("/root/config/prescription.json"), "{\n \"/a/b\": 1.5,\n \"speed\": true\n}");
  EXPECT_EQ(device.read("/root/config/calibration.json"), "{\n}");
}

TEST_F(StoreTest, TheStoreAttributeNamesPoliciesSplitAtCommasOnly) {
  root = make_root(
      R"(<analog_io name="both" value="1" store="config,admin"/>)"
      R"(<analog_io name="blank" value="2" store="config, admin"/>)"
      R"(<analog_io name="twice" value="3" store="network,network"/>)"
      R"(<analog_io name="empty" value="4" store=""/>)"
      R"(<analog_io name="none" value="5"/>)");
  ASSERT_TRUE(root);
  // The root's own IOs are bound too: count only the test's.
  const auto count = [this](const char* policy_name, const char* path) {
    const std::vector<std::string> paths = boundPaths(policy_name);
    return std::count(paths.begin(), paths.end(), path);
  };
  EXPECT_EQ(count("config", "/both"), 1);
  EXPECT_EQ(count("admin", "/both"), 1);
  EXPECT_EQ(count("config", "/blank"), 1);
  EXPECT_EQ(count("admin", "/blank"), 0);
  EXPECT_EQ(count("network", "/twice"), 2);
  for (const char* name : kPolicies)
    for (const char* path : {"/empty", "/none"}) EXPECT_EQ(count(name, path), 0) << name << path;
  storage().routine();
  EXPECT_NE(device.read("/root/config/network.json").find(" \"/twice\": 3,\n \"/twice\": 3\n}"), std::string::npos);
  EXPECT_NE(device.read("/root/config/admin.json").find("\"/both\": 1"), std::string::npos);
}

TEST_F(StoreTest, FirstTickWritesEveryBoundPolicyThenOnlyDueOnes) {
  root = make_root(
      R"(<analog_io name="c" value="1" store="config"/>)"
      R"(<analog_io name="s" value="2" store="session"/>)"
      R"(<analog_io name="h" value="3" store="hourmeter"/>)");
  ASSERT_TRUE(root);
  storage().routine();
  for (const char* name : {"config", "session", "hourmeter"})
    EXPECT_TRUE(filesystem::exists(device.path(policy_file(name)))) << name;
  // Nothing bound: never a file, even when saving every second.
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/accumulation.json")));

  // Marked files show which were written again.
  for (const char* name : {"config", "session", "hourmeter"}) device.write(policy_file(name), "mark");
  storage().routine();
  // The admin node's start counter shares the policy.
  EXPECT_EQ(device.read("/root/config/hourmeter.json"), "{\n \"/admin/reset_count\": 0,\n \"/h\": 3\n}");
  EXPECT_EQ(device.read("/root/config/config.json"), "mark");
  EXPECT_EQ(device.read("/root/reports/session/session.json"), "mark");

  dynamic_cast<AnalogIO*>(root->findPath("/c"))->value.set(7.0);
  dynamic_cast<AnalogIO*>(root->findPath("/s"))->value.set(8.0);
  EXPECT_TRUE(policy("config").isDirty());
  storage().routine();
  EXPECT_NE(device.read("/root/config/config.json").find("\"/c\": 7\n}"), std::string::npos);
  EXPECT_EQ(device.read("/root/reports/session/session.json"), "mark");  // no change saving
  EXPECT_FALSE(policy("config").isDirty());
}

TEST_F(StoreTest, StoredValuesAreRestoredByAliasOrPathAlsoIntoReadOnlyIOs) {
  device.write("/root/config/config.json",
               "{\n \"/a/b\": 2.5,\n \"speed\": true,\n \"/no/such/io\": 4,\n \"say \\\"hi\\\"\": \"restored\"\n}");
  device.write("/root/config/hourmeter.json", "{\n \"reset_count\": 41\n}");
  root = make_root(
      R"(<component name="a"><analog_io name="b" value="1" store="config"/></component>)"
      R"(<digital_io name="fast" alias="speed" value="false" store="config"/>)"
      R"(<string_io name="quoted" alias='say "hi"' value="x" store="config"/>)"
      R"(<analog_io name="resets" alias="reset_count" value="0" readonly="true" store="hourmeter"/>)");
  ASSERT_TRUE(root);
  EXPECT_EQ(dynamic_cast<IO<double>*>(root->findPath("/a/b"))->value.get(), 2.5);
  EXPECT_EQ(dynamic_cast<IO<bool>*>(root->findPath("/fast"))->value.get(), true);
  EXPECT_EQ(dynamic_cast<IO<std::string>*>(root->findPath("/quoted"))->value.get(), "restored");
  EXPECT_EQ(dynamic_cast<AnalogIO*>(root->findPath("/resets"))->value.get(), 41.0);
  // The key with a quote is written back escaped, so that the file stays JSON.
  storage().routine();
  EXPECT_NE(device.read("/root/config/config.json").find("\"say \\\"hi\\\"\": \"restored\""), std::string::npos)
      << device.read("/root/config/config.json");
}

TEST_F(StoreTest, TheAdminPolicyLoadsFifthSoItsSettingsCountForTheLaterPolicies) {
  device.write("/root/config/admin.json",
               "{\n \"/admin/storage/config/initial_load_enabled\": false,\n"
               " \"/admin/storage/calibration/initial_load_enabled\": false\n}");
  device.write("/root/config/config.json", "{\n \"/c\": 5\n}");
  device.write("/root/config/calibration.json", "{\n \"/k\": 6\n}");
  root = make_root(R"(<analog_io name="c" value="1" store="config"/><analog_io name="k" value="1" store="calibration"/>)");
  ASSERT_TRUE(root);
  EXPECT_EQ(dynamic_cast<AnalogIO*>(root->findPath("/c"))->value.get(), 5.0);  // loaded before admin
  EXPECT_EQ(dynamic_cast<AnalogIO*>(root->findPath("/k"))->value.get(), 1.0);  // after: not loaded
  EXPECT_FALSE(policy("calibration").initial_load_enabled.value.get());
}

TEST_F(StoreTest, DiskUsageFromTheFileSystemCounts) {
  root = make_root("");
  ASSERT_TRUE(root);
  storage().updateDiskUsage("/");
  EXPECT_GT(storage().total_disk_space.value.get(), 0.0);
  EXPECT_EQ(storage().used_disk_space.value.get(),
            storage().total_disk_space.value.get() - storage().free_disk_space.value.get());

  struct Case {
    std::uint64_t blocks, available, size;
    double total, free, progress;
  };
  const Case cases[] = {
      {1024, 256, 4096, 4, 1, 0.75},       // 4 MiB, 1 MiB free
      {1000, 0, 4096, 3, 0, 1},            // whole units: 3.9 MiB counts 3; no free blocks
      {0, 0, 4096, 0, 0, 1},               // no blocks at all
      {3, 1, 1 << 20, 3, 1, 2.0 / 3.0},
  };
  for (const Case& c : cases) {
    storage().showDiskUsage(c.blocks, c.available, c.size);
    EXPECT_EQ(storage().total_disk_space.value.get(), c.total);
    EXPECT_EQ(storage().free_disk_space.value.get(), c.free);
    EXPECT_EQ(storage().used_disk_space.value.get(), c.total - c.free);
    EXPECT_DOUBLE_EQ(storage().progress_bar.value.get(), c.progress);
  }

  // Unchanged: no change event. A failure: logged, nothing changed.
  int changes = 0;
  for (IOBase* io : std::vector<IOBase*>{&storage().total_disk_space, &storage().progress_bar})
    io->get(EVENT_VALUE_CHANGED).connect([&changes] { ++changes; });
  storage().showDiskUsage(3, 1, 1 << 20);
  EXPECT_EQ(changes, 0);
  test::CapturedOutput out;
  storage().updateDiskUsage("/no/such/folder");
  EXPECT_TRUE(out.contains("Error: No such file or directory (2) statvfs64 failed")) << out.text();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(storage().total_disk_space.value.get(), 3.0);
}

class StoreResetTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* name : kPolicies) device.write(policy_file(name), "{\n}");
    for (const char* folder : {"workspaces", "control", "template"}) {
      device.write(std::string("/root/config/") + folder + "/a.json", "x");
      device.write(std::string("/root/config/") + folder + "/sub/b.json", "y");
    }
    device.write("/root/reports/report.csv", "r");
    device.write("/root/reports/sub/old.pdf", "p");
    device.write("/sd/startup.sh", "previous content\n");
  }

  // Presses the button and waits for the action's thread to end.
  void press(ButtonIO& button) {
    button.value.set(true);
    storage().stop3();
  }

  test::CapturedOutput out;
};

TEST_F(StoreResetTest, FactoryResetKeepsFactoryFilesAndReboots) {
  root = make_root(R"(<analog_io name="h" value="1" store="hourmeter"/>)");
  ASSERT_TRUE(root);
  // A policy whose retention was never set: built after the settings were applied.
  StorePolicy extra(VTree(&storage()).set("name", "extra"));
  extra.directory.value.set("/root/config");
  device.write("/root/config/extra.json", "{\n}");
  storage().init1();
  root->admin.mode.value.set("product");

  press(storage().factory_reset_button);
  const std::string text = out.text();
  ASSERT_NE(text.find("Factory reset complete, rebooting."), std::string::npos) << text;
  EXPECT_LT(text.find("Factory reset initiated ..."), text.find("Factory reset complete, rebooting."));
  for (const char* name : kPolicies) {
    const bool kept = std::string(name) == "admin" || std::string(name) == "calibration";
    EXPECT_EQ(filesystem::exists(device.path(policy_file(name))), kept) << name;
  }
  EXPECT_TRUE(filesystem::exists(device.path("/root/config/extra.json")));
  for (const char* folder : {"workspaces", "control", "template"}) {
    EXPECT_TRUE(filesystem::is_directory(device.path(std::string("/root/config/") + folder)));
    EXPECT_TRUE(filesystem::read_dir(device.path(std::string("/root/config/") + folder)).empty()) << folder;
  }
  EXPECT_EQ(device.read("/sd/startup.sh"), "/root/qva");
  EXPECT_EQ(Application::pendingCommands(), std::vector<std::string>{"reboot"});
  EXPECT_TRUE(filesystem::exists(device.path("/root/reports/report.csv")));

  // Saving stays off: the periodic hourmeter does not bring its file back.
  EXPECT_TRUE(storage().isSavingStopped());
  for (int i = 0; i < 3; ++i) storage().routine();
  EXPECT_FALSE(filesystem::exists(device.path("/root/config/hourmeter.json")));
}

TEST_F(StoreResetTest, FullResetDeletesEveryPolicyFile) {
  root = make_root("");
  ASSERT_TRUE(root);
  press(storage().full_reset_button);
  const std::string text = out.text();
  ASSERT_NE(text.find("Full device reset complete, rebooting."), std::string::npos) << text;
  EXPECT_LT(text.find("Full device reset initiated ..."), text.find("Full device reset complete, rebooting."));
  for (const char* name : kPolicies) EXPECT_FALSE(filesystem::exists(device.path(policy_file(name)))) << name;
  EXPECT_TRUE(filesystem::read_dir(device.path("/root/config/control")).empty());
  EXPECT_EQ(device.read("/sd/startup.sh"), "/root/qva");
  EXPECT_EQ(Application::pendingCommands(), std::vector<std::string>{"reboot"});
}

TEST_F(StoreResetTest, DeletingReportFilesEmptiesTheReportsFolder) {
  root = make_root("");
  ASSERT_TRUE(root);
  press(storage().delete_report_files_button);
  const std::string text = out.text();
  ASSERT_NE(text.find("Report files deleted."), std::string::npos) << text;
  EXPECT_LT(text.find("Deleting report files ..."), text.find("Report files deleted."));
  EXPECT_TRUE(filesystem::is_directory(device.path("/root/reports")));
  EXPECT_TRUE(filesystem::read_dir(device.path("/root/reports")).empty());
  EXPECT_TRUE(filesystem::exists(device.path("/root/config/config.json")));
  EXPECT_TRUE(Application::pendingCommands().empty());
}

TEST_F(StoreResetTest, InMedicalModeOrWithoutAModeTheButtonsDeleteNothing) {
  root = make_root("");
  ASSERT_TRUE(root);
  root->admin.mode.value.set("medical");
  for (ButtonIO* button : {&storage().delete_report_files_button, &storage().factory_reset_button,
                           &storage().full_reset_button})
    button->value.set(true);
  storage().stop3();
  EXPECT_TRUE(filesystem::exists(device.path("/root/reports/report.csv")));
  for (const char* name : kPolicies) EXPECT_TRUE(filesystem::exists(device.path(policy_file(name)))) << name;
  EXPECT_EQ(device.read("/sd/startup.sh"), "previous content\n");
  EXPECT_FALSE(storage().isSavingStopped());
  EXPECT_TRUE(Application::pendingCommands().empty());
  dropRoot();

  // A store manager under a root whose mode was never set.
  struct ModelessRoot : test::TestRoot {
    bool operationMode(std::string&) const override { return false; }
  };
  ModelessRoot bare;
  StoreManager alone(VTree(&bare).set("name", "storage"));
  bare.init();
  alone.factory_reset_button.value.set(true);
  alone.delete_report_files_button.value.set(true);
  alone.stop3();
  EXPECT_TRUE(filesystem::exists(device.path("/root/config/config.json")));
  EXPECT_TRUE(filesystem::exists(device.path("/root/reports/report.csv")));
}

TEST_F(StoreTest, ThePageShowsTheFullResetOnlyInDevelopModeAndAnUploadResets) {
  root = make_root("");
  ASSERT_TRUE(root);
  auto buttons = [&] {
    HTML page;
    storage().renderContentHTML(page);
    std::vector<std::string> paths;
    for (const HTML* button : test::all(page, "x-button")) paths.push_back(test::attr(*button, "path"));
    return paths;
  };
  const std::string full = "/admin/storage/full_reset_button";
  std::vector<std::string> develop = buttons();
  EXPECT_NE(std::find(develop.begin(), develop.end(), full), develop.end());
  root->admin.mode.value.set("product");
  std::vector<std::string> product = buttons();
  EXPECT_EQ(std::find(product.begin(), product.end(), full), product.end());
  EXPECT_NE(std::find(product.begin(), product.end(), "/admin/storage/factory_reset_button"), product.end());

  storage().system_configuration_upload.value.set(true);
  EXPECT_EQ(Application::pendingCommands(), std::vector<std::string>{"reset"});
}

// A save killed at any moment leaves the old file or the new one, never a
// torn one: a child process saves two value sets in turn until it is killed.
TEST_F(StoreTest, AKilledSaveLeavesTheOldOrTheNewFile) {
  root = make_root(R"(<analog_io name="h" value="1" store="hourmeter"/><string_io name="t" value="x" store="hourmeter"/>)");
  ASSERT_TRUE(root);
  auto& h = *dynamic_cast<AnalogIO*>(root->findPath("/h"));
  auto& t = *dynamic_cast<IO<std::string>*>(root->findPath("/t"));
  const std::string padding(4000, 'p');
  // The admin node's start counter shares the policy.
  const std::string first = "{\n \"/admin/reset_count\": 0,\n \"/h\": 1,\n \"/t\": \"" + padding + "a\"\n}";
  const std::string second = "{\n \"/admin/reset_count\": 0,\n \"/h\": 2,\n \"/t\": \"" + padding + "b\"\n}";
  std::mt19937 random(12345);
  const std::string file = device.path("/root/config/hourmeter.json");
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        h.value.set(i % 2 ? 2.0 : 1.0);
        t.value.set(padding + (i % 2 ? "b" : "a"));
        policy("hourmeter").saveFile(false);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const std::string text = device.read("/root/config/hourmeter.json");
    if (!filesystem::exists(file)) continue;  // killed before the first rename
    EXPECT_TRUE(text == first || text == second) << "round " << round << ": " << text.size() << " bytes";
  }
}

// Two runs of the program on one device root: a value stored under "config"
// in the first is back in the second.
TEST(StoreProgramTest, AStoredValueIsBackAfterARestart) {
  test::DeviceRoot device;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short port = probe.local_endpoint().port();
  probe.close();
  const std::string web =
      "<am335x name=\"board\"/><web_server><port value=\"" + std::to_string(port) + "\"/></web_server>";
  device.write("/root/config/first.xml", "<root name=\"root\">" + web + R"(<analog_io name="x" value="2.5" store="config"/></root>)");
  device.write("/root/config/second.xml", "<root name=\"root\">" + web + R"(<analog_io name="x" value="1" store="config"/></root>)");
  {
    test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "first.xml"}, device.dir());
    ASSERT_TRUE(test::wait_until([&] { return device.read("/root/config/config.json").find("\"/x\": 2.5") != std::string::npos; }, 30s))
        << qva.out();
    ASSERT_TRUE(qva.signal(SIGTERM));
    EXPECT_EQ(qva.wait(), 0) << qva.out();
  }
  test::ChildProcess qva(test::program_path(), {"--dir", device.path("/root/config"), "second.xml"}, device.dir());
  ASSERT_TRUE(qva.waitForOutput("Listening on port " + std::to_string(port))) << qva.out();
  test::HttpReply reply;
  EXPECT_TRUE(test::wait_until([&] {
    test::HttpConnection client(port);
    reply = client.request(test::http::verb::get, "/io/x/value.json");
    return reply.status == 200;
  }, 20s));
  EXPECT_EQ(reply.body, "2.5");
  qva.signal(SIGTERM);
  EXPECT_EQ(qva.wait(), 0) << qva.out();
}

}  // namespace
