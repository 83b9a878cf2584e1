#include "support/DeviceRoot.h"

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <stdexcept>

#include "std/device.h"
#include "std/filesystem.h"

namespace test {

DeviceRoot::DeviceRoot() : previous_(device::root()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qva-root-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary device root");
  dir_ = pattern;
  for (const char* folder : {"/root", "/tmp", "/etc"}) filesystem::create_dir(dir_ + folder);
  device::set_root(dir_);
}

DeviceRoot::~DeviceRoot() {
  device::set_root(previous_);
  boost::system::error_code ec;
  boost::filesystem::remove_all(dir_, ec);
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
