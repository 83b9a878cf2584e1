#include "sim/HighVoltageModule.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "sim/AnalogWorld.h"
#include "std/logging.h"

namespace sim {

namespace {

// A monitor pin of the module (what the converter's input reads), or its output.
class HighVoltageMonitor : public SignalSource {
 public:
  enum class Kind { voltage, current, output };
  HighVoltageMonitor(std::shared_ptr<HighVoltageModule> module, Kind kind, double load_megaohm)
      : module_(std::move(module)), kind_(kind), load_megaohm_(load_megaohm) {}
  double sample(std::uint64_t now_ns) const override {
    const double volts = module_->output(now_ns);
    if (kind_ == Kind::output) return volts;
    if (kind_ == Kind::current) return volts / load_megaohm_ / HighVoltageModule::kCurrentGain;  // V / MΩ = µA
    return module_->brokenMonitor() ? 0.0 : volts / HighVoltageModule::kGain;
  }

 private:
  std::shared_ptr<HighVoltageModule> module_;
  Kind kind_;
  double load_megaohm_;
};

}  // namespace

HighVoltageModule::HighVoltageModule(AnalogWorld& world, std::string das, double lag_s, double load_megaohm)
    : world_(world), das_(std::move(das)), lag_s_(lag_s > 0 ? lag_s : 0.2), load_megaohm_(load_megaohm > 0 ? load_megaohm : 10.0) {}

void HighVoltageModule::attach(const std::shared_ptr<HighVoltageModule>& module) {
  using Kind = HighVoltageMonitor::Kind;
  const std::string& das = module->das_;
  const double load = module->load_megaohm_;
  module->world_.setSource(das + "/in0", std::make_shared<HighVoltageMonitor>(module, Kind::voltage, load));
  module->world_.setSource(das + "/in7", std::make_shared<HighVoltageMonitor>(module, Kind::voltage, load));
  module->world_.setSource(das + "/in3", std::make_shared<HighVoltageMonitor>(module, Kind::current, load));
  module->world_.setSource(outputName(das), std::make_shared<HighVoltageMonitor>(module, Kind::output, load));
}

double HighVoltageModule::output() { return output(world_.now()); }

double HighVoltageModule::output(std::uint64_t now_ns) {
  // The enable pin is a 3.3 V GPO: high above half of it.
  const bool enabled = world_.input(das_ + "/out5") > 1.65;
  const double target = enabled ? world_.input(das_ + "/out2") * kGain : 0.0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!started_) {
    started_ = true;
    at_ns_ = now_ns;
  }
  if (now_ns > at_ns_) {
    const double dt = static_cast<double>(now_ns - at_ns_) * 1e-9;
    volts_ += (target - volts_) * (1.0 - std::exp(-dt / lag_s_));
    at_ns_ = now_ns;
  }
  return volts_;
}

std::vector<std::shared_ptr<HighVoltageModule>> configure_high_voltage_modules(AnalogWorld& world,
                                                                              const std::string& document) {
  std::vector<std::shared_ptr<HighVoltageModule>> modules;
  if (document.empty()) return modules;
  const nlohmann::json root = nlohmann::json::parse(document, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("high voltage modules")) return modules;
  for (const auto& entry : root["high voltage modules"]) {
    try {
      auto module = std::make_shared<HighVoltageModule>(world, entry.at("das").get<std::string>(),
                                                        entry.value("lag", 0.2), entry.value("load", 10.0));
      module->setBrokenMonitor(entry.value("broken monitor", false));
      HighVoltageModule::attach(module);
      modules.push_back(module);
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json high voltage module not taken: ", e.what());
    }
  }
  return modules;
}

}  // namespace sim
