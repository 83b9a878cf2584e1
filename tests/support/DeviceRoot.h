#pragma once
// A temporary device root for one test: makes a fresh folder, points the
// device root (std/device.h, and QVA_ROOT for programs the test starts) at it,
// and on destruction restores the previous root and removes the folder with
// everything in it. Every test that touches device files uses one, so no test
// writes outside its own root:
//
//   TEST(Store, SavesUnderRoot) {
//     test::DeviceRoot root;
//     filesystem::write_file(device::path("/root/config/x.json"), "{}");
//     EXPECT_TRUE(filesystem::exists(root.dir() + "/root/config/x.json"));
//   }
//
// It also works as a fixture member. The folders "/root", "/tmp" and "/etc"
// of the device layout are made inside it.

#include <string>
#include <vector>

#include "std/StringView.h"

namespace test {

class DeviceRoot {
 public:
  DeviceRoot();
  ~DeviceRoot();
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;

  // The root folder on the host.
  const std::string& dir() const { return dir_; }
  // The host path of a device path (the same as device::path).
  std::string path(StringView device_path) const;
  // Writes a file at a device path, making its folders; returns its host path.
  std::string write(StringView device_path, const std::string& content) const;
  // The content of the file at a device path ("" when missing).
  std::string read(StringView device_path) const;

  // A folder beside the root, outside it, made with the root and removed with
  // it; it holds "victim.txt". Tests of confinement aim paths at it.
  const std::string& outside() const { return outside_; }
  // Every file below the outside folder with its content, one "name=content"
  // line each in name order, to compare before and after.
  std::string listOutside() const;
  // Untrusted device paths that all lead out of the root to the name in the
  // outside folder: through "/..", "/root/../.." and a link in the root to the
  // outside folder (made as "/root/config/link_out"). The outside's host path
  // itself is no escape: as a device path it names a place under the root.
  std::vector<std::string> escapes(const std::string& name) const;

 private:
  std::string dir_;
  std::string outside_;
  std::string previous_;
};

}  // namespace test
