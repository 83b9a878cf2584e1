/*
 * Fills the analog world with the constant and sine sources that the machine document names. Each
 * entry stands alone: a bad one is logged and skipped while the others are still taken.
 */
#include "sim/SignalSources.h"

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>

#include "std/logging.h"

namespace sim {

// The frequency is in Hz and the phase in radians. With offset 1, amplitude 2, 50 Hz and phase 0,
// the angle at 5 ms is a quarter turn and the sample is 3.
double SineSource::sample(std::uint64_t now_ns) const {
  const double t = double(now_ns) * 1e-9;
  return offset_ + amplitude_ * std::sin(2.0 * std::numbers::pi * frequency_ * t + phase_);
}

void configure_sources(AnalogWorld& world, const std::string& document) {
  if (document.empty()) return;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(document);
  } catch (const std::exception&) {
    return;  // the machine's configuration said so already
  }
  if (!json.is_object()) return;
  auto section = json.find("signal sources");
  // A document without the section is normal and is not logged.
  if (section == json.end()) return;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json signal sources not taken: not an object");
    return;
  }
  for (const auto& [name, entry] : section->items()) {
    try {
      // A bare number is the short form of a constant source.
      if (entry.is_number()) {
        world.setSource(name, std::make_shared<ConstantSource>(entry.get<double>()));
        continue;
      }
      if (!entry.is_object() || !entry.contains("sine")) throw std::invalid_argument("neither a number nor a sine");
      const auto& sine = entry.at("sine");
      if (!sine.is_object()) throw std::invalid_argument("sine is not an object");
      const double offset = sine.value("offset", 0.0);
      const double amplitude = sine.value("amplitude", 0.0);
      // The amplitude defaults to 0, so a sine that names only its frequency stays flat at its
      // offset.
      const double frequency = sine.value("frequency", 1.0);
      const double phase = sine.value("phase", 0.0);
      // Checked here, since one such value would turn samples into NaN or infinity long after
      // loading.
      if (!std::isfinite(offset) || !std::isfinite(amplitude) || !std::isfinite(frequency) || !std::isfinite(phase))
        throw std::invalid_argument("values not finite");
      world.setSource(name, std::make_shared<SineSource>(offset, amplitude, frequency, phase));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json signal source ", name, " not taken: ", e.what());
    }
  }
}

}  // namespace sim
