/*
 * Builds a temporary folder tree that stands in for the device's file system, and a second folder
 * beside it as a target for paths that try to leave the root. The constructor makes both before it
 * switches the global device root, and the destructor switches back before it removes them, so the
 * setting does not point at a deleted folder. File access by device path goes through that global
 * root.
 */
#include "support/DeviceRoot.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <boost/filesystem.hpp>
#include <stdexcept>

#include "std/device.h"
#include "std/filesystem.h"
#include "support/Scratch.h"

namespace test {

DeviceRoot::DeviceRoot() : previous_(device::root()) {
  std::string pattern = scratch_dir() + "/qva-root-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern then holds the folder's real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary device root");
  dir_ = pattern;
  // The name begins with the root's own path, so a confinement check that only compares string
  // prefixes would accept it.
  outside_ = dir_ + "-outside";
  for (const char* folder : {"/root", "/tmp", "/etc"}) filesystem::create_dir(dir_ + folder);
  filesystem::create_dir(outside_);
  filesystem::write_file(outside_ + "/victim.txt", "untouched", false);
  device::set_root(dir_);
}

DeviceRoot::~DeviceRoot() {
  device::set_root(previous_);
  // A program the test killed leaves its file views mounted in the root.
  remove_tree(dir_);
  remove_tree(outside_);
}

std::string DeviceRoot::listOutside() const {
  std::vector<std::string> names = filesystem::read_dir_recursive(outside_ + "/");
  // Sorted so that two listings of the same files compare equal.
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names) listing += name + "=" + filesystem::read_file(outside_ + "/" + name) + "\n";
  return listing;
}

std::vector<std::string> DeviceRoot::escapes(const std::string& name) const {
  const std::string link = path("/root/config/link_out");
  filesystem::create_dir(filesystem::parent_path(link));
  // Made on the first call and reused by later ones.
  if (!filesystem::exists(link)) ::symlink(outside_.c_str(), link.c_str());
  const std::string outside_name = filesystem::filename(outside_);
  // The second path climbs back to the root and then above it. The third has no "..", so only
  // following the link shows where it leads.
  return {"/../" + outside_name + "/" + name, "/root/../../" + outside_name + "/" + name,
          "/root/config/link_out/" + name};
}

std::string DeviceRoot::path(StringView device_path) const { return device::path(device_path); }

std::string DeviceRoot::write(StringView device_path, const std::string& content) const {
  std::string host = path(device_path);
  filesystem::create_dir(filesystem::parent_path(host));
  filesystem::write_file(host, content, false);
  return host;
}

std::string DeviceRoot::read(StringView device_path) const { return filesystem::read_file(path(device_path)); }

}  // namespace test
