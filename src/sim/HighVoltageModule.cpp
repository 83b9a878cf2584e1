/*
 * Simulates high voltage supplies driven by a converter's pins. A module reads its enable, command
 * and optional current limit pins, and its output follows the resulting target with a first-order
 * lag. attach() registers signal sources for the monitor pins and the output, and these call
 * output() when sampled. Time advances only through such reads, so the module keeps a short
 * history of segments, guarded by mutex_, to answer readers that ask for an earlier time.
 */
#include "sim/HighVoltageModule.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/AnalogWorld.h"
#include "std/logging.h"

namespace sim {

namespace {

// A monitor pin of the module (what the converter's input reads), or its output.
class HighVoltageMonitor : public SignalSource {
 public:
  enum class Kind { voltage, current, output };
  // `gain`: volts of output per monitor volt, or µA per monitor volt.
  HighVoltageMonitor(std::shared_ptr<HighVoltageModule> module, Kind kind, double load_megaohm, double gain)
      : module_(std::move(module)), kind_(kind), load_megaohm_(load_megaohm), gain_(gain) {}
  double sample(std::uint64_t now_ns) const override {
    const double volts = module_->output(now_ns);
    if (kind_ == Kind::output) return volts;
    // The current is never negative, whatever the output's sign: 500 V or -500 V over 10 MΩ is 50
    // µA, then divided by the gain.
    if (kind_ == Kind::current) return std::abs(volts) / load_megaohm_ / gain_;  // V / MΩ = µA
    // A broken monitor reads 0 on both voltage pins, while the current monitor and the real output
    // carry on.
    return module_->brokenMonitor() ? 0.0 : volts / gain_;
  }

 private:
  // Shared ownership keeps the module alive for as long as the world holds one of its sources.
  std::shared_ptr<HighVoltageModule> module_;
  Kind kind_;
  double load_megaohm_;
  double gain_;
};

std::string pin_name(const std::string& das, const char* direction, unsigned pin) {
  return das + direction + std::to_string(pin);
}

// A gain of 0 or of no number would make the monitors divide by it.
double gain_or(const nlohmann::json& entry, const char* key, double fallback) {
  // A missing key gives the fallback, which goes through the same test. Negative gains are
  // accepted.
  const double gain = entry.value(key, fallback);
  if (gain == 0 || !std::isfinite(gain)) throw std::invalid_argument(std::string("\"") + key + "\" must not be 0");
  return gain;
}

HighVoltageModule::Wiring wiring_of(const nlohmann::json& entry) {
  HighVoltageModule::Wiring wiring;
  if (entry.contains("pins")) {
    const nlohmann::json& pins = entry.at("pins");
    const auto take = [&pins](const char* role, unsigned& to) {
      if (!pins.contains(role)) return;
      to = pins.at(role).get<unsigned>();
      // This catches negative numbers as well, since -1 converts to a huge unsigned value. The
      // throw drops the whole module, not just the pin.
      if (to > 7) throw std::out_of_range(std::string("pin \"") + role + "\" is not one of the converter's 0 to 7");
    };
    take("enable", wiring.enable);
    take("command", wiring.command);
    take("external monitor", wiring.external_monitor);
    take("internal monitor", wiring.internal_monitor);
    take("current monitor", wiring.current_monitor);
    if (pins.contains("current limit")) {
      // current_limit is signed because a negative value means that no limit pin is wired, so the
      // pin is read into an unsigned local first.
      unsigned limit = 0;
      take("current limit", limit);
      wiring.current_limit = static_cast<int>(limit);
    }
  }
  wiring.gain = gain_or(entry, "gain", wiring.gain);
  wiring.internal_monitor_gain = gain_or(entry, "internal monitor gain", wiring.internal_monitor_gain);
  wiring.external_monitor_gain = gain_or(entry, "external monitor gain", wiring.external_monitor_gain);
  wiring.current_gain = gain_or(entry, "current gain", wiring.current_gain);
  wiring.current_limit_gain = gain_or(entry, "current limit gain", wiring.current_limit_gain);
  return wiring;
}

}  // namespace

HighVoltageModule::HighVoltageModule(AnalogWorld& world, std::string das, double lag_s, double load_megaohm,
                                     Wiring wiring)
    : world_(world),
      das_(std::move(das)),
      lag_s_(lag_s > 0 ? lag_s : 0.2),
      load_megaohm_(load_megaohm > 0 ? load_megaohm : 10.0),
      wiring_(wiring) {}

// Static, with the shared pointer passed in, because the sources need a share in the module's
// ownership.
void HighVoltageModule::attach(const std::shared_ptr<HighVoltageModule>& module) {
  using Kind = HighVoltageMonitor::Kind;
  const std::string& das = module->das_;
  const double load = module->load_megaohm_;
  const Wiring& w = module->wiring_;
  AnalogWorld& world = module->world_;
  world.setSource(pin_name(das, "/in", w.external_monitor),
                  std::make_shared<HighVoltageMonitor>(module, Kind::voltage, load, w.external_monitor_gain));
  world.setSource(pin_name(das, "/in", w.internal_monitor),
                  std::make_shared<HighVoltageMonitor>(module, Kind::voltage, load, w.internal_monitor_gain));
  world.setSource(pin_name(das, "/in", w.current_monitor),
                  std::make_shared<HighVoltageMonitor>(module, Kind::current, load, w.current_gain));
  world.setSource(outputName(das), std::make_shared<HighVoltageMonitor>(module, Kind::output, load, 1.0));
}

double HighVoltageModule::output() { return output(world_.now()); }

double HighVoltageModule::output(std::uint64_t now_ns) {
  // The enable pin is a 3.3 V GPO: high above half of it.
  const bool enabled = world_.input(pin_name(das_, "/out", wiring_.enable)) > 1.65;
  // A command of 2 V at a gain of 500 aims for 1000 V. Disabling sets the target to 0, and the
  // output decays to it.
  double target = enabled ? world_.input(pin_name(das_, "/out", wiring_.command)) * wiring_.gain : 0.0;
  if (wiring_.current_limit >= 0) {
    // µA × MΩ = V: the most the load takes at the limit.
    const std::string limit_pin = pin_name(das_, "/out", static_cast<unsigned>(wiring_.current_limit));
    // The magnitude is taken so that the bounds below stay in order, as std::clamp requires. 20 µA
    // into 10 MΩ limits the output to 200 V of either sign.
    const double limit_uA = std::abs(world_.input(limit_pin) * wiring_.current_limit_gain);
    const double most = limit_uA * load_megaohm_;
    target = std::clamp(target, -most, most);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (segments_.empty()) {
    // The first read starts the history at 0 V, so the output begins to rise only from then on.
    segments_.push_back({now_ns, 0.0, target});
    at_ns_ = now_ns;
  }
  // A reader behind the newest one reads the output of its own time.
  if (now_ns < at_ns_) return valueAt(now_ns);
  // The target read now holds since the last time the output was advanced to.
  if (target != segments_.back().target) {
    // Starting from the old curve's value keeps the output continuous. With a lag of 0.2 s, 1000 V
    // commanded at 0 s has reached 632 V at 0.2 s; if the next read, at 0.3 s, finds the module
    // disabled, it decays from that 632 V and gives 383 V.
    segments_.push_back({at_ns_, valueAt(at_ns_), target});
    // The front goes once its successor is itself older than kHistoryNs, as no time within the
    // history needs it then. kMaxSegments bounds the list when the target changes often, and one
    // segment is always left.
    while (segments_.size() > 1 && (segments_[1].start_ns + kHistoryNs < now_ns || segments_.size() > kMaxSegments))
      segments_.pop_front();
  }
  at_ns_ = now_ns;
  return valueAt(now_ns);
}

// Needs mutex_ held and at least one segment. When two segments start at the same time, the later
// one counts.
double HighVoltageModule::valueAt(std::uint64_t ns) const {
  // The latest segment that started at or before ns; before the oldest kept,
  // its start.
  auto after = std::upper_bound(segments_.begin(), segments_.end(), ns,
                                [](std::uint64_t t, const Segment& segment) { return t < segment.start_ns; });
  if (after == segments_.begin()) return segments_.front().start_volts;
  const Segment& segment = *std::prev(after);
  const double dt = static_cast<double>(ns - segment.start_ns) * 1e-9;
  return segment.target + (segment.start_volts - segment.target) * std::exp(-dt / lag_s_);
}

std::vector<std::shared_ptr<HighVoltageModule>> configure_high_voltage_modules(AnalogWorld& world,
                                                                              const std::string& document) {
  std::vector<std::shared_ptr<HighVoltageModule>> modules;
  if (document.empty()) return modules;
  // Without exceptions, text that does not parse comes back as discarded and gives an empty list,
  // with no log line.
  const nlohmann::json root = nlohmann::json::parse(document, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("high voltage modules")) return modules;
  for (const auto& entry : root["high voltage modules"]) {
    try {
      // "das" is required and the other keys have defaults. Construction and wiring come before
      // attach(), so an entry refused there leaves no source in the world, and the loop goes on to
      // the next one.
      auto module = std::make_shared<HighVoltageModule>(world, entry.at("das").get<std::string>(),
                                                        entry.value("lag", 0.2), entry.value("load", 10.0),
                                                        wiring_of(entry));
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
