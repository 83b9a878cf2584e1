/*
 * Models the current that a changing supply voltage pushes through a detector's capacitance into
 * its inputs. addCurrents() takes the supply's slope over a period from the analog world and adds
 * capacitance times slope for the connected inputs. Capacitances and connection flags are atomics
 * that can change while currents are computed; the mutex guards the slope and the time of the last
 * call. configure_detectors() builds the detectors from a JSON document.
 */
#include "sim/Detector.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/AnalogWorld.h"
#include "sim/HighVoltageModule.h"
#include "std/logging.h"

namespace sim {

Detector::Detector(const AnalogWorld& world, std::string supply, std::uint32_t inputs, double capacitance_pf)
    : world_(world),
      supply_(std::move(supply)),
      output_(HighVoltageModule::outputName(supply_)),
      capacitance_(inputs),
      connected_(inputs) {
  for (auto& c : capacitance_) c.store(capacitance_pf);
  for (auto& c : connected_) c.store(true);
}

void Detector::setCapacitance(double pf) {
  for (auto& c : capacitance_) c.store(pf);
}

void Detector::setCapacitance(std::uint32_t input, double pf) {
  if (input < capacitance_.size()) capacitance_[input].store(pf);
}

double Detector::capacitance(std::uint32_t input) const {
  return input < capacitance_.size() ? capacitance_[input].load() : 0.0;
}

void Detector::setConnected(std::uint32_t input, bool connected) {
  if (input < connected_.size()) connected_[input].store(connected);
}

bool Detector::connected(std::uint32_t input) const { return input < connected_.size() && connected_[input].load(); }

double Detector::slope() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slope_;
}

void Detector::addCurrents(std::uint64_t at_ns, double period_s, double* out, std::uint32_t count) {
  double seconds = period_s;
  double slope = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A period that is not above 0, NaN included, falls back to the time since the previous call.
    // The first call has no previous time, so its slope is 0.
    if (!(seconds > 0)) seconds = started_ && at_ns > last_ns_ ? double(at_ns - last_ns_) * 1e-9 : 0.0;
    started_ = true;
    last_ns_ = at_ns;
  }
  if (seconds > 0) {
    const auto span = static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    const std::uint64_t from = at_ns > span ? at_ns - span : 0;
    // The world is read with the mutex released; the lock is taken again just to store the slope.
    const double volts = world_.inputAt(output_, at_ns);
    slope = (volts - world_.inputAt(output_, from)) / seconds;
    // Keeps an infinity or NaN out of the caller's sums and out of slope().
    if (!std::isfinite(slope)) slope = 0;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slope_ = slope;
  }
  const std::uint32_t n = std::min(count, inputs());
  // Adds to what out already holds. The factor 1e-12 turns pF into F: 100 pF at 1000 V/s gives
  // 1e-7 A.
  for (std::uint32_t i = 0; i < n; ++i)
    if (connected_[i].load(std::memory_order_relaxed))
      out[i] += capacitance_[i].load(std::memory_order_relaxed) * 1e-12 * slope;
}

std::map<std::string, std::shared_ptr<Detector>, std::less<>> configure_detectors(const AnalogWorld& world,
                                                                                  const std::string& document) {
  std::map<std::string, std::shared_ptr<Detector>, std::less<>> detectors;
  if (document.empty()) return detectors;
  // Parsing with exceptions off yields a discarded value for malformed text, which ends in an
  // empty map.
  const nlohmann::json root = nlohmann::json::parse(document, nullptr, false);
  if (root.is_discarded() || !root.is_object() || !root.contains("detectors")) return detectors;
  const nlohmann::json& section = root["detectors"];
  if (!section.is_object()) {
    LOG("Error: sim/machine.json detectors not taken: not an object");
    return detectors;
  }
  for (const auto& [stand_in, entry] : section.items()) {
    // Caught per entry, so one bad detector is logged and the others are still built. value()
    // throws as well when a key holds the wrong type.
    try {
      if (!entry.is_object()) throw std::invalid_argument("not an object");
      const double capacitance = entry.value("capacitance", Detector::kDefaultCapacitance);
      const std::uint32_t inputs = entry.value("inputs", std::uint32_t{256});
      if (!std::isfinite(capacitance) || capacitance < 0) throw std::invalid_argument("capacitance below 0");
      if (inputs == 0 || inputs > 4096) throw std::invalid_argument("inputs outside 1 to 4096");
      detectors[stand_in] =
          std::make_shared<Detector>(world, entry.value("supply", std::string("hv_das")), inputs, capacitance);
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json detector ", stand_in, " not taken: ", e.what());
    }
  }
  return detectors;
}

}  // namespace sim
