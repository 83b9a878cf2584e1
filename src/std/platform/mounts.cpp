#include "std/platform/mounts.h"

#include <map>
#include <memory>
#include <mutex>

#include "std/device.h"
#include "std/filesystem.h"

namespace mounts {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Handlers>, std::less<>> mounts;
};

Registry& registry() {
  static Registry r;
  return r;
}

struct Found {
  std::shared_ptr<const Handlers> handlers;
  StringView below;
};

// The mount the path lies under (the prefix itself, or "/" after it), with
// the path below it.
Found find(StringView path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [prefix, handlers] : r.mounts) {
    if (path.size() < prefix.size() || path.substr(0, prefix.size()) != StringView(prefix)) continue;
    if (path.size() == prefix.size() || path[prefix.size()] == '/') return {handlers, path.substr(prefix.size())};
  }
  return {};
}

}  // namespace

bool attach(StringView prefix, Handlers handlers) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.mounts.emplace(prefix.str(), std::make_shared<const Handlers>(std::move(handlers))).second;
}

void detach(StringView prefix) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (auto it = r.mounts.find(prefix); it != r.mounts.end()) r.mounts.erase(it);
}

bool is_attached(StringView prefix) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.mounts.find(prefix) != r.mounts.end();
}

bool is_directory(StringView device_path) {
  if (Found found = find(device_path); found.handlers)
    return found.handlers->is_directory && found.handlers->is_directory(found.below);
  return filesystem::is_directory(device::path(device_path));
}

bool exists(StringView device_path) {
  if (Found found = find(device_path); found.handlers) {
    std::string ignored;
    return is_directory(device_path) || (found.handlers->read && found.handlers->read(found.below, ignored));
  }
  return filesystem::exists(device::path(device_path));
}

bool read_file(StringView device_path, std::string& out) {
  if (Found found = find(device_path); found.handlers)
    return found.handlers->read && found.handlers->read(found.below, out);
  return filesystem::read_file(device::path(device_path), out);
}

bool write_file(StringView device_path, StringView text) {
  if (Found found = find(device_path); found.handlers)
    return found.handlers->write && found.handlers->write(found.below, text);
  return filesystem::write_file_atomic(device::path(device_path), text);
}

}  // namespace mounts
