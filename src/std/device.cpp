#include "std/device.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace device {

namespace {

std::string normalise(StringView text) {
  std::string root = text.str();
  if (root.empty()) return "/";
  if (root[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) root = std::string(cwd) + "/" + root;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

struct Root {
  std::mutex mutex;
  std::string value;
  bool read = false;
};

Root& state() {
  static Root r;
  return r;
}

// The root under its lock; the environment is read on first use only, so
// later changes go through `set_root` (getenv races with setenv).
std::string current() {
  Root& r = state();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.read) {
    const char* env = std::getenv("QVA_ROOT");
    r.value = normalise(env ? env : "");
    r.read = true;
  }
  return r.value;
}

bool inside(const std::string& root, StringView path) {
  return path.size() >= root.size() && path.compare(0, root.size(), StringView(root)) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

std::string root() { return current(); }

std::string path(StringView device_path) {
  if (device_path.empty() || device_path[0] != '/') return device_path.str();
  std::string root = current();
  if (root == "/" || inside(root, device_path)) return device_path.str();
  return root + device_path.str();
}

std::string device_path(StringView host_path) {
  std::string root = current();
  if (root == "/" || !inside(root, host_path)) return host_path.str();
  if (host_path.size() == root.size()) return "/";
  return host_path.substr(root.size()).str();
}

void set_root(StringView text) {
  std::string value = normalise(text);
  Root& r = state();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.value = value;
  r.read = true;
  setenv("QVA_ROOT", value.c_str(), 1);
}

}  // namespace device
