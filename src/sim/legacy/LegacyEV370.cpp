/*
 * Gives a legacy instrument the records of an EV370, which sees a Gaussian beam profile over 128
 * channels. simulate() stores a configuration and empty records, then installs a maker that reads
 * current, position and width from the analog world at each request. The maker also integrates the
 * summed current into a charge, kept between requests under a mutex, and reports it with the dose
 * still to go.
 */
#include "sim/legacy/LegacyEV370.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"
#include "sim/legacy/RecordBytes.h"

namespace sim {

namespace {

struct LegacyEV370Registration {
  LegacyEV370Registration() {
    LegacyBench::addModel("EV370", [](LegacyInstrument& instrument, const nlohmann::json& entry) {
      const double goal = entry.value("dose goal", LegacyEV370::kDefaultDoseGoal);
      // Negating the comparison also refuses NaN.
      if (!(goal >= 0)) throw std::invalid_argument("the dose goal must be 0 or more");
      LegacyEV370::simulate(instrument, goal);
    });
  }
} LegacyEV370_registration;

constexpr std::size_t kEV370DataSize = 608;
constexpr std::size_t kEV370ConfigurationSize = 176;
constexpr std::size_t kEV370Channels = 128;

// The charge collected, kept between acquisitions.
struct EV370Charge {
  std::mutex mutex;
  std::uint64_t acquisition = 0;
  double coulombs = 0;
};

}  // namespace

void LegacyEV370::simulate(LegacyInstrument& instrument, double doseGoal) {
  using record_bytes::put;
  std::vector<std::uint8_t> configuration(kEV370ConfigurationSize, 0);
  // The period goes into the record in nanoseconds: 100 ms becomes 100000000.
  put<std::int32_t>(configuration, 8, instrument.acquisitionPeriodMs() * 1'000'000);
  instrument.setRecord(kVariableConfigurationUpdate, std::move(configuration));
  for (int id = 138; id <= 143; ++id) instrument.setRecord(id, std::vector<std::uint8_t>(64, 0));

  const std::string name = instrument.deviceName();
  auto charge = std::make_shared<EV370Charge>();
  // The maker lives in the instrument, which asks it only from its own
  // methods.
  instrument.setRecordMaker(kDataUpdate, [name, charge, doseGoal, &instrument](std::uint64_t acquisition) {
    const auto machine = Machine::current();
    const AnalogWorld& world = machine->analog();
    const double current = world.input(name + "/current");
    const double position = world.input(name + "/position");
    double width = world.input(name + "/width");
    // A zero or negative width falls back to 8, since the exponent below divides by its square.
    if (width <= 0) width = 8;

    std::vector<std::uint8_t> bytes(kEV370DataSize, 0);
    double total = 0;
    for (std::size_t i = 0; i < kEV370Channels; ++i) {
      // Positions count channels from 1, so a position of 1 peaks at the first. At width 8, a
      // channel 8 away gets about 0.61 of the peak.
      const double d = static_cast<double>(i + 1) - position;
      const double amps = current * std::exp(-d * d / (2 * width * width));
      total += amps;
      put<float>(bytes, 28 + 4 * i, static_cast<float>(amps));
    }
    const double period_s = instrument.acquisitionPeriodMs() * 1e-3;
    double collected = 0;
    {
      std::lock_guard<std::mutex> lock(charge->mutex);
      // Skipped acquisitions are charged at the present current: three of 100 ms at 1 uA add 3e-7
      // C. Asking again for the same acquisition adds nothing.
      if (acquisition > charge->acquisition)
        charge->coulombs += total * period_s * static_cast<double>(acquisition - charge->acquisition);
      charge->acquisition = std::max(charge->acquisition, acquisition);
      collected = charge->coulombs;
    }
    put<float>(bytes, 580, static_cast<float>(collected));
    // The dose to go stops at 0 once the goal is passed.
    put<float>(bytes, 584, static_cast<float>(std::max(0.0, doseGoal - collected)));
    for (std::size_t k = 0; k < 2; ++k)
      put<float>(bytes, 588 + 4 * k, static_cast<float>(world.input(name + "/analog_in" + std::to_string(k + 1))));
    std::int32_t digital = 0;
    // Input k + 1 sets bit k: inputs 1 and 3 high give 5.
    for (int k = 0; k < 4; ++k)
      if (world.input(name + "/digital_in" + std::to_string(k + 1)) > 0.5) digital |= 1 << k;
    put<std::int32_t>(bytes, 604, digital);
    return bytes;
  });
}

}  // namespace sim
