#include "std/aps.h"

#include <boost/functional/hash.hpp>
#include <mutex>
#include <unordered_map>

#include "std/logging.h"
#include "std/platform/neutrino.h"
#include "std/platform/threads.h"

namespace aps {

namespace {

// Written while the start-up thread makes the partitions; routine and
// context threads read it when they begin, and may add an id found later.
struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, int, boost::hash<std::string>> ids;
  Cache() { ids.max_load_factor(1.0f); }
};

Cache& cache() {
  static Cache c;
  return c;
}

void remember(const std::string& name, int id) {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().ids.emplace(name, id);
}

}  // namespace

int partition_id(StringView name) {
  // The kernel takes a NUL-terminated name; a view need not be one.
  const std::string text = name.str();
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto it = cache().ids.find(text);
    if (it != cache().ids.end()) return it->second;
  }
  nto::sched_aps_lookup_parms parms{};
  parms.name = text.c_str();
  if (nto::SchedCtl(nto::SCHED_APS_LOOKUP, &parms, sizeof parms) == -1) return -1;
  remember(text, parms.id);
  return parms.id;
}

void create_partition(StringView name, std::uint16_t budget_percent, std::int16_t critical_budget_ms,
                      std::uint16_t parameter) {
  if (partition_id(name) != -1) return;
  const std::string text = name.str();
  nto::sched_aps_create_parms parms{};
  parms.name = text.c_str();
  parms.budget_percent = budget_percent;
  parms.critical_budget_ms = critical_budget_ms;
  parms.parameter = parameter;
  if (nto::SchedCtl(nto::SCHED_APS_CREATE_PARTITION, &parms, sizeof parms) == -1) {
    LOG("Error: ", logging::errno_text(), " Couldn't create partition '", name, "'");
    return;
  }
  remember(text, parms.id);
}

void join_partition(StringView name) {
  int id = partition_id(name);
  if (id == -1) return;
  nto::sched_aps_join_parms parms{};
  parms.id = static_cast<std::int16_t>(id);
  if (nto::SchedCtl(nto::SCHED_APS_JOIN_PARTITION, &parms, sizeof parms) == -1)
    LOG("Error: ", logging::errno_text(), " ", thread_name(), " failed to join ", name, " partition");
}

std::string thread_name() { return threads::current_name(); }

void forget_ids() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().ids.clear();
}

}  // namespace aps
