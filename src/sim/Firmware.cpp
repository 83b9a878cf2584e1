#include "sim/Firmware.h"

#include <map>
#include <mutex>

namespace sim {

namespace {

struct FirmwareTable {
  std::mutex mutex;
  std::map<std::string, FirmwareRegistry::Factory> factories;
};

FirmwareTable& firmware_table() {
  static FirmwareTable table;
  return table;
}

}  // namespace

void FirmwareRegistry::add(const std::string& name, Factory factory) {
  auto& table = firmware_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.factories[name] = std::move(factory);
}

std::shared_ptr<FirmwareModel> FirmwareRegistry::make(const std::string& name) {
  Factory factory;
  {
    auto& table = firmware_table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.factories.find(name);
    if (it == table.factories.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

std::vector<std::string> FirmwareRegistry::names() {
  auto& table = firmware_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::vector<std::string> out;
  for (const auto& entry : table.factories) out.push_back(entry.first);
  return out;
}

}  // namespace sim
