/*
 * Simulates a gated high voltage module as a gain followed by a first-order lag. Two sources put
 * into the analog world, the output and its divided monitor, share one module, and its voltage is
 * brought forward only when one of them is sampled. Each sample reads the enable line and the
 * control input, picks the target and moves the stored voltage towards it. Without a usable
 * "high_voltage" object in the configuration nothing is installed.
 */
#include "sim/TorvaHighVoltage.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "sim/AnalogWorld.h"
#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "sim/TorvaDacs.h"
#include "std/logging.h"

namespace sim {

namespace {

// The module's output, or its monitor (the output divided down).
class TorvaHighVoltageSource : public SignalSource {
 public:
  TorvaHighVoltageSource(std::shared_ptr<TorvaHighVoltage> module, double divider)
      : module_(std::move(module)), divider_(divider) {}
  double sample(std::uint64_t now_ns) const override { return module_->output(now_ns) / divider_; }

 private:
  std::shared_ptr<TorvaHighVoltage> module_;
  double divider_;
};

// A missing or rejected value leaves the target as it was, so the default stands. Refusing zero
// also keeps the lag usable as a divisor in output().
void torva_hv_number(const nlohmann::json& section, const char* key, double& target) {
  if (!section.contains(key)) return;
  const nlohmann::json& value = section.at(key);
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() <= 0) {
    LOG("Error: sim/machine.json torva high_voltage ", key, " not taken: not a positive number");
    return;
  }
  target = value.get<double>();
}

}  // namespace

std::optional<TorvaHighVoltage::Settings> TorvaHighVoltage::settings(const std::string& document) {
  if (document.empty()) return std::nullopt;
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // line tests.
  const nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto torva = json.find("torva");
  if (torva == json.end() || !torva->is_object()) return std::nullopt;
  const auto section = torva->find("high_voltage");
  if (section == torva->end()) return std::nullopt;
  Settings settings;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json torva high_voltage not taken: not an object");
    return std::nullopt;
  }
  torva_hv_number(*section, "gain", settings.gain);
  torva_hv_number(*section, "lag", settings.lag_s);
  return settings;
}

TorvaHighVoltage::TorvaHighVoltage(AnalogWorld& world, GpioBank* enable_bank, Settings settings)
    : world_(world), enable_bank_(enable_bank), settings_(settings) {}

// The sources own the module jointly, so it lives as long as the world holds either of them.
void TorvaHighVoltage::attach(const std::shared_ptr<TorvaHighVoltage>& module) {
  module->world_.setSource(torva::kHighVoltageModuleOutput, std::make_shared<TorvaHighVoltageSource>(module, 1.0));
  module->world_.setSource(torva::kHighVoltageMonitor,
                           std::make_shared<TorvaHighVoltageSource>(module, torva::kMonitorDivider));
}

double TorvaHighVoltage::output(std::uint64_t now_ns) {
  // Enabled while the line is low; a board without the bank never enables it.
  const bool enabled = enable_bank_ && !enable_bank_->level(torva::kHighVoltageEnableLine);
  // The world is sampled before the mutex is taken, so no other source runs under this lock.
  const double target = enabled ? world_.inputAt(torva::kHighVoltageOutput, now_ns) * settings_.gain : 0.0;
  std::lock_guard<std::mutex> lock(mutex_);
  // The first sample only sets the starting time; no lag is applied for the time before it.
  if (!started_) {
    started_ = true;
    at_ns_ = now_ns;
  }
  // A repeated or earlier time returns the stored voltage, which also keeps the unsigned
  // subtraction from wrapping.
  if (now_ns > at_ns_) {
    const double dt = static_cast<double>(now_ns - at_ns_) * 1e-9;
    // This is the exact solution for a target held constant over dt, so the result does not depend
    // on how finely the time is cut. With dt equal to the lag, a step from 0 to 1000 reaches about
    // 632.
    volts_ += (target - volts_) * (1.0 - std::exp(-dt / settings_.lag_s));
    at_ns_ = now_ns;
  }
  return volts_;
}

void configure_torva_high_voltage(Machine& machine, const std::string& document) {
  const std::optional<TorvaHighVoltage::Settings> settings = TorvaHighVoltage::settings(document);
  if (!settings) return;
  TorvaHighVoltage::attach(
      std::make_shared<TorvaHighVoltage>(machine.analog(), machine.memory().model<GpioBank>("gpio1"), *settings));
}

}  // namespace sim
