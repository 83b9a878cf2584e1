#include "web/WorkspaceManager.h"

#include <algorithm>

WorkspaceManager::WorkspaceManager(const VTree& tree) : Node(tree) {}

WorkspaceManager::~WorkspaceManager() = default;

void WorkspaceManager::addWindow(WorkWindow& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.push_back(&window);
}

void WorkspaceManager::removeWindow(WorkWindow& window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(std::remove(windows_.begin(), windows_.end(), &window), windows_.end());
}

std::vector<WorkWindow*> WorkspaceManager::windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_;
}
