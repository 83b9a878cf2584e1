#include "std/device.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "std/device_file_name.h"
#include "std/filesystem.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"

namespace {

TEST(DeviceRoot, FixedPathsResolveUnderTheRoot) {
  test::DeviceRoot root;
  const std::string& r = root.dir();
  struct Case {
    const char* device_path;
    std::string host_path;
  } cases[] = {
      {"/root/config/system.xml", r + "/root/config/system.xml"},
      {"/root/qva", r + "/root/qva"},
      {"/tmp/qva.pid", r + "/tmp/qva.pid"},
      {"/etc/upnp.xml", r + "/etc/upnp.xml"},
      {"/sd", r + "/sd"},
      {"/net/ctl2/root/reports", r + "/net/ctl2/root/reports"},
      {"/dev/i2c1", r + "/dev/i2c1"},
      {"/", r + "/"},
      // Relative paths are not device paths; resolved paths stay as they are.
      {"config/system.xml", "config/system.xml"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(device::path(c.device_path), c.host_path) << c.device_path;
  EXPECT_EQ(device::path(device::path("/root/web")), r + "/root/web");
  EXPECT_EQ(device::path(r), r);
  // A folder whose name merely starts like the root is outside it.
  EXPECT_EQ(device::path(r + "x/a"), r + r + "x/a");
  EXPECT_EQ(device::root(), r);
  EXPECT_STREQ(std::getenv("QVA_ROOT"), r.c_str());
}

TEST(DeviceRoot, DevicePathIsTheInverse) {
  test::DeviceRoot root;
  EXPECT_EQ(device::device_path(device::path("/root/reports/a.csv")), "/root/reports/a.csv");
  EXPECT_EQ(device::device_path(root.dir()), "/");
  EXPECT_EQ(device::device_path("/elsewhere/file"), "/elsewhere/file");
}

TEST(DeviceRoot, SlashRootIsTheDeviceLayout) {
  std::string before = device::root();
  device::set_root("");
  EXPECT_EQ(device::root(), "/");
  EXPECT_EQ(device::path("/root/qva"), "/root/qva");
  EXPECT_EQ(device::device_path("/root/qva"), "/root/qva");
  device::set_root("/some/root///");
  EXPECT_EQ(device::root(), "/some/root");
  EXPECT_EQ(device::path("/tmp/qva.pid"), "/some/root/tmp/qva.pid");
  device::set_root(before);
}

TEST(DeviceRoot, HelperMakesAndRemovesItsFolder) {
  std::string before = device::root();
  std::string dir;
  {
    test::DeviceRoot root;
    dir = root.dir();
    EXPECT_TRUE(filesystem::is_directory(dir + "/root"));
    EXPECT_TRUE(filesystem::is_directory(dir + "/tmp"));
    std::string host = root.write("/root/config/a.txt", "abc");
    EXPECT_EQ(host, dir + "/root/config/a.txt");
    EXPECT_EQ(root.read("/root/config/a.txt"), "abc");
    EXPECT_EQ(filesystem::read_file(device::path("/root/config/a.txt")), "abc");
    EXPECT_EQ(filesystem::install_path(), dir + "/root/qva");
    EXPECT_EQ(filesystem::install_dir(), dir + "/root");
    EXPECT_EQ(filesystem::install_name(), "qva");
  }
  EXPECT_FALSE(filesystem::exists(dir));
  EXPECT_EQ(device::root(), before);
}

// Untrusted paths: ".." and links are resolved before the place is judged.
TEST(DeviceRoot, ConfinedPathsStayBelowTheRootOrTheirFolder) {
  test::DeviceRoot root;
  const std::string& r = root.dir();
  root.write("/root/config/a.csv", "a");
  root.write("/root/reports/session/old.csv", "old");
  std::vector<std::string> escapes = root.escapes("victim.txt");
  ASSERT_EQ(symlink(root.path("/root/config").c_str(), root.path("/root/reports/to_config").c_str()), 0);
  ASSERT_EQ(symlink(root.path("/root/reports/session").c_str(), root.path("/root/reports_link").c_str()), 0);
  ASSERT_EQ(symlink((root.outside() + "/new.txt").c_str(), root.path("/root/config/dangling").c_str()), 0);
  struct Case {
    std::string device_path;
    const char* folder;
    std::string host_path;  // "" when refused
  };
  const std::vector<Case> cases = {
      {"/root/config/notifications.csv", "/", r + "/root/config/notifications.csv"},
      {"/root/config/./x/../a.csv", "/", r + "/root/config/a.csv"},
      {"/root/new/../../root/config/b.csv", "/", r + "/root/config/b.csv"},
      {r + "/root/config/a.csv", "/", r + "/root/config/a.csv"},  // already a host path under the root
      {root.outside() + "/victim.txt", "/", r + root.outside() + "/victim.txt"},
      {escapes[0], "/", ""},
      {escapes[1], "/", ""},
      {escapes[2], "/", ""},
      {"/root/new/../../../x", "/", ""},
      {"/root/config/dangling", "/", ""},  // writing through it would create its target outside
      {"relative.csv", "/", ""},
      {"", "/", ""},
      {"/", "/", ""},
      {"/root/reports/session/log.csv", "/root/reports", r + "/root/reports/session/log.csv"},
      {"/root/reports_link/log.csv", "/root/reports", r + "/root/reports/session/log.csv"},
      {"/root/reports", "/root/reports", ""},
      {"/root/reports/", "/root/reports", ""},
      {"/root/reportsx/log.csv", "/root/reports", ""},
      {"/root/reports/../config/x.csv", "/root/reports", ""},
      {"/root/reports/to_config/x.csv", "/root/reports", ""},
      {"/root/config/archive/", "/root/config", r + "/root/config/archive"},
      {"/root/config/", "/root/config", ""},
      {"/root/config/link_out/x", "/root/config", ""},
  };
  for (const Case& c : cases) {
    test::CapturedOutput out;
    EXPECT_EQ(device::confined(c.device_path, c.folder), c.host_path) << c.device_path << " in " << c.folder;
    const auto messages = out.messages();
    if (c.host_path.empty()) {
      ASSERT_EQ(messages.size(), 1u) << c.device_path;
      EXPECT_EQ(messages[0].rfind("Error: Path refused, ", 0), 0u) << messages[0];
      EXPECT_NE(messages[0].find("'" + c.device_path + "'"), std::string::npos) << messages[0];
    } else {
      EXPECT_TRUE(messages.empty()) << c.device_path;
    }
  }
  test::CapturedOutput quiet;
  EXPECT_EQ(device::confined(escapes[0], "/", false), "");
  EXPECT_TRUE(quiet.messages().empty());
  EXPECT_EQ(root.listOutside(), "victim.txt=untouched\n");
}

// A root reached through a link is spelled as given, so results map back.
TEST(DeviceRoot, ConfinedPathsKeepTheRootsSpelling) {
  test::DeviceRoot root;
  const std::string link = root.outside() + "/root_link";
  ASSERT_EQ(symlink(root.dir().c_str(), link.c_str()), 0);
  const std::string before = device::root();
  device::set_root(link);
  EXPECT_EQ(device::confined("/root/config/a.csv"), link + "/root/config/a.csv");
  EXPECT_EQ(device::device_path(device::confined("/root/config/a.csv")), "/root/config/a.csv");
  EXPECT_EQ(device::confined("/root/../../x", "/", false), "");
  device::set_root(before);
}

}  // namespace

namespace {

struct PlainNameCase {
  const char* text;
  std::string name;
};

}  // namespace

TEST(DeviceRoot, PlainFileNamesStayOneNameInTheirFolder) {
  const PlainNameCase cases[] = {
      {"Alpha", "Alpha"},
      {"Ion's lab 2", "Ion's lab 2"},
      {"../config/x", "_._config_x"},
      {"a\\b/c", "a_b_c"},
      {".hidden", "_hidden"},
      {"..", "_."},
      {"", "_"},
      {"tab\there\nline\x7f", "tab_here_line_"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const PlainNameCase& c : cases) EXPECT_EQ(device::plain_file_name(c.text), c.name) << c.text;
  EXPECT_EQ(device::plain_file_name(std::string("a\0b", 3)), "a_b");
}
