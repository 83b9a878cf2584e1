#include "support/DeviceRoot.h"

#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "std/device.h"

namespace test {

DeviceRoot::DeviceRoot() : previous_(device::root()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qva-root-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary device root");
  dir_ = pattern;
  for (const char* folder : {"/root", "/tmp", "/etc"}) boost::filesystem::create_directories(dir_ + folder);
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
  boost::filesystem::create_directories(boost::filesystem::path(host).parent_path());
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << content;
  return host;
}

std::string DeviceRoot::read(StringView device_path) const {
  std::ifstream in(path(device_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test
