#include "std/device.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "std/filesystem.h"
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

}  // namespace
