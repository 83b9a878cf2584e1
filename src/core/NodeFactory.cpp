#include "core/NodeFactory.h"

#include <cctype>
#include <mutex>

#include "core/Node.h"
#include "std/logging.h"

namespace {

// Plain globals: they are never destroyed, so the guard below still works
// while other static objects are torn down at exit.
std::mutex* map_mutex() {
  static std::mutex* mutex = new std::mutex();
  return mutex;
}
bool map_created = false;
bool map_released = false;

struct MapHolder {
  std::shared_ptr<NodeFactory::TypeMap> map;
  ~MapHolder() { map_released = true; }
};

}  // namespace

std::string NodeFactory::normalise(StringView name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    if (ch == ' ' || ch == '\t' || ch == '_') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  }
  return out;
}

std::shared_ptr<NodeFactory::TypeMap> NodeFactory::type_map() {
  std::lock_guard<std::mutex> lock(*map_mutex());
  if (map_created && map_released) {
    LOG("Error: ", "Factory type map somehow dealocated?!");
    return nullptr;
  }
  static MapHolder holder;
  if (!map_created) {
    holder.map = std::make_shared<TypeMap>();
    map_created = true;
  }
  if (!holder.map) {
    LOG("Error: ", "Factory type map somehow dealocated?!");
    return nullptr;
  }
  return holder.map;
}

bool NodeFactory::add(StringView name, Creator creator) {
  std::shared_ptr<TypeMap> map = type_map();
  if (!map) return false;
  std::lock_guard<std::mutex> lock(*map_mutex());
  return map->try_emplace(normalise(name), std::move(creator)).second;
}

bool NodeFactory::has(StringView name) {
  std::shared_ptr<TypeMap> map = type_map();
  if (!map) return false;
  std::lock_guard<std::mutex> lock(*map_mutex());
  return map->find(normalise(name)) != map->end();
}

Node* NodeFactory::create(StringView name, VTree tree) {
  std::shared_ptr<TypeMap> map = type_map();
  if (!map) return nullptr;
  Creator creator;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(*map_mutex());
    auto it = map->find(normalise(name));
    if (it != map->end()) {
      found = true;
      creator = it->second;
    }
  }
  if (!found) {
    LOG("Error: ", "No registered class for type name '", name, "'");
    return nullptr;
  }
  // Outside the lock: a constructor may create nodes by name itself. An empty
  // creator raises std::bad_function_call like any empty function object.
  Node* node = creator(std::move(tree));
  node->dynamic.set(true);
  return node;
}
