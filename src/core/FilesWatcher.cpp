#include "core/FilesWatcher.h"

#include <boost/filesystem/path.hpp>

namespace {

VTree defaults(const VTree& tree) {
  VTree merged;
  merged.set("hidden", true);
  return merged.merge(tree);
}

}  // namespace

FilesWatcher::FilesWatcher(const VTree& tree) : Node(defaults(tree)) {}

void FilesWatcher::watchFile(const std::string& path, int mask, Callback callback) {
  const boost::filesystem::path split(path);
  std::lock_guard<std::mutex> lock(mutex_);
  pending_[split.parent_path().string()].push_back(Registration{std::move(callback), mask, split.filename().string()});
}

std::map<std::string, std::vector<FilesWatcher::Registration>> FilesWatcher::pendingRegistrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}
