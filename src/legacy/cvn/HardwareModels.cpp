#include "legacy/cvn/HardwareModels.h"

#include <map>
#include <mutex>

namespace CVN_Controls32 {

namespace {

struct RegisteredModel {
  HardwareKind kind;
  HardwareMaker make;
};

std::mutex& models_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, RegisteredModel>& registered_models() {
  static std::map<std::string, RegisteredModel> models;
  return models;
}

}  // namespace

void addHardwareModel(const std::string& model, HardwareKind kind, HardwareMaker make) {
  std::lock_guard<std::mutex> lock(models_mutex());
  registered_models()[model] = RegisteredModel{kind, make};
}

std::unique_ptr<CVNHardware> makeHardware(const HardwareEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(models_mutex());
    auto it = registered_models().find(entry.model);
    if (it != registered_models().end()) {
      if (it->second.kind != entry.kind) return nullptr;
      return it->second.make(entry);
    }
  }
  switch (entry.kind) {
    case HardwareKind::loop_controller:
      return std::make_unique<CVNLoopController>(entry);
    case HardwareKind::board:
      return std::make_unique<CVNBoard>(entry);
    case HardwareKind::device:
      break;
  }
  return std::make_unique<CVNDeviceG2>(entry);
}

}  // namespace CVN_Controls32
