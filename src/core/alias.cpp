#include "core/alias.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "std/logging.h"

namespace alias {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::unordered_map<std::string, Vertex*, NameHash, std::equal_to<>> entries;
  // The texts of each aliased vertex, so that removal does not scan the table.
  std::unordered_map<const Vertex*, std::vector<std::string>> texts;
  // Lets the destructor of every vertex skip the lock while no alias exists.
  std::atomic<std::size_t> count{0};
};

// Never destroyed: vertices with static storage may be destroyed after any
// other static object, and their destructors still reach the registry.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

}  // namespace

bool add(StringView text, Vertex* vertex) {
  if (text.empty() || !vertex) return false;
  Registry& r = registry();
  {
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    auto [it, inserted] = r.entries.try_emplace(text.str(), vertex);
    if (inserted) {
      r.texts[vertex].push_back(it->first);
      r.count.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (it->second == vertex) return true;
  }
  LOG("Error: ", "ALIAS COLLISION ", text);
  return false;
}

Vertex* find(StringView text) {
  Registry& r = registry();
  if (r.count.load(std::memory_order_relaxed) == 0) return nullptr;
  std::shared_lock<std::shared_mutex> lock(r.mutex);
  auto it = r.entries.find(text);
  return it == r.entries.end() ? nullptr : it->second;
}

void remove(const Vertex* vertex) {
  Registry& r = registry();
  if (r.count.load(std::memory_order_relaxed) == 0) return;
  std::unique_lock<std::shared_mutex> lock(r.mutex);
  auto found = r.texts.find(vertex);
  if (found == r.texts.end()) return;
  for (const std::string& text : found->second) {
    r.entries.erase(text);
    r.count.fetch_sub(1, std::memory_order_relaxed);
  }
  r.texts.erase(found);
}

}  // namespace alias
