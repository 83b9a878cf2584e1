/*
 * Models a round Gaussian beam that circles over a detector of four quadrants and feeds each
 * quadrant's amplified current to an analog input. fromDocument reads the beam from the machine
 * document, and install registers one source per quadrant. A sample then goes from the beam's
 * centre at the given time to the quadrant's share of the current and through the amplifier.
 */
#include "sim/QuadrantChamber.h"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "sim/AnalogWorld.h"
#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

// Feedback resistance of the electrometer's ranges 0 to 7, in ohms.
const std::vector<double> kChamberFeedbackOhms = {100e6, 100e6, 10e6, 10e6, 1e6, 100e3, 10e3, 1e3};

// The share of a unit Gaussian below z.
double chamber_below(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

// Shares ownership of the chamber with the other quadrants' sources but holds the memory by
// reference, so the memory must outlive it.
class QuadrantOutput : public SignalSource {
 public:
  QuadrantOutput(std::shared_ptr<const QuadrantChamber> chamber, PhysicalMemory& memory, unsigned quadrant)
      : chamber_(std::move(chamber)), memory_(memory), quadrant_(quadrant) {}
  double sample(std::uint64_t now_ns) const override {
    return chamber_->amplifier().output(chamber_->quadrantCurrent(quadrant_, now_ns), memory_);
  }

 private:
  std::shared_ptr<const QuadrantChamber> chamber_;
  PhysicalMemory& memory_;
  unsigned quadrant_;
};

// A missing key and a value of another type both give the fallback, without a message.
double number_or(const nlohmann::json& json, const char* key, double fallback) {
  auto it = json.find(key);
  return it != json.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

QuadrantChamber::QuadrantChamber(const Beam& beam, double reference_volts)
    : beam_(beam),
      amplifier_(kChamberFeedbackOhms, reference_volts, {{"gpio0", 10}, {"gpio1", 12}, {"gpio1", 13}}) {}

std::array<double, 2> QuadrantChamber::centre(std::uint64_t at_ns) const {
  if (beam_.period_s <= 0) return {beam_.radius_mm, 0.0};
  const double turns = static_cast<double>(at_ns) * 1e-9 / beam_.period_s;
  // Whole turns are dropped: with a period of 2 s, 2.5 s is 1.25 turns, so the angle is a quarter
  // turn and the beam is at (0, radius).
  const double angle = 2 * std::numbers::pi * (turns - std::floor(turns));
  return {beam_.radius_mm * std::cos(angle), beam_.radius_mm * std::sin(angle)};
}

double QuadrantChamber::quadrantCurrent(unsigned q, std::uint64_t at_ns) const {
  const auto [x, y] = centre(at_ns);
  const double sigma = beam_.sigma_mm > 0 ? beam_.sigma_mm : 1.0;
  // The Gaussian splits into independent x and y parts, so a quadrant's share is a product and the
  // four add up to 1. With x = sigma and y = 0, right is 0.841 and top 0.5, giving 0.079, 0.421,
  // 0.421 and 0.079.
  const double right = chamber_below(x / sigma), left = 1.0 - right;
  const double top = chamber_below(y / sigma), bottom = 1.0 - top;
  const double shares[4] = {left * top, right * top, right * bottom, left * bottom};
  return q < 4 ? beam_.current * shares[q] : 0.0;
}

void QuadrantChamber::install(const std::shared_ptr<const QuadrantChamber>& chamber, AnalogWorld& world,
                              PhysicalMemory& memory, const std::array<std::string, 4>& inputs) {
  for (unsigned q = 0; q < 4; ++q) world.setSource(inputs[q], std::make_shared<QuadrantOutput>(chamber, memory, q));
}

void QuadrantChamber::fromDocument(const std::string& document, AnalogWorld& world, PhysicalMemory& memory) {
  auto section = machine_section(document, "quadrant chamber");
  if (!section) return;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json quadrant chamber not taken: not an object");
    return;
  }
  Beam beam;
  beam.current = number_or(*section, "current", beam.current);
  beam.sigma_mm = number_or(*section, "sigma", beam.sigma_mm);
  beam.radius_mm = number_or(*section, "radius", beam.radius_mm);
  beam.period_s = number_or(*section, "period", beam.period_s);
  std::array<std::string, 4> inputs = {"zek5/in1", "zek5/in2", "zek5/in3", "zek5/in4"};
  if (auto it = section->find("inputs"); it != section->end()) {
    if (!it->is_array() || it->size() != 4) {
      LOG("Error: sim/machine.json quadrant chamber not taken: inputs must name four inputs");
      return;
    }
    // install runs only after every name has been checked, so a bad list changes none of the
    // inputs.
    for (unsigned q = 0; q < 4; ++q) {
      if (!(*it)[q].is_string()) {
        LOG("Error: sim/machine.json quadrant chamber not taken: inputs must name four inputs");
        return;
      }
      inputs[q] = (*it)[q].get<std::string>();
    }
  }
  install(std::make_shared<const QuadrantChamber>(beam, number_or(*section, "reference", 10.0)), world, memory,
          inputs);
}

}  // namespace sim
