/*
 * Gives a legacy instrument the data record of an EV9100: a time followed by 32 analog inputs,
 * computed on request from named values of the analog world.
 */
#include "sim/legacy/LegacyEV9100.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"

namespace sim {

namespace {

struct LegacyEV9100Registration {
  LegacyEV9100Registration() {
    LegacyBench::addModel("EV9100", [](LegacyInstrument& instrument, const nlohmann::json& entry) {
      std::vector<std::string> inputs;
      if (auto it = entry.find("inputs"); it != entry.end()) {
        // A longer list is refused, because simulate() captures the names and reads just the first
        // kInputs.
        if (!it->is_array() || it->size() > LegacyEV9100::kInputs)
          throw std::invalid_argument("inputs is not a list of at most 32 names");
        for (const auto& name : *it) inputs.push_back(name.get<std::string>());
      }
      LegacyEV9100::simulate(instrument, std::move(inputs));
    });
  }
} LegacyEV9100_registration;

}  // namespace

void LegacyEV9100::simulate(LegacyInstrument& instrument, std::vector<std::string> inputs) {
  // Names are filled up to kInputs, so the maker can index them without a check; an empty list
  // gives "/in1" to "/in32" under the device name.
  for (std::size_t i = inputs.size(); i < kInputs; ++i)
    inputs.push_back(instrument.deviceName() + "/in" + std::to_string(i + 1));
  const auto start = instrument.acquisitionEnd(0);
  // The maker lives in the instrument, which asks it only from its own
  // methods.
  instrument.setRecordMaker(kDataUpdate, [names = std::move(inputs), start, &instrument](std::uint64_t acquisition) {
    std::vector<std::uint8_t> bytes(kRecordSize, 0);
    // Seconds since the end of acquisition 0 at the time of simulate(), narrowed to a float.
    const std::chrono::duration<double> since = instrument.acquisitionEnd(acquisition) - start;
    const float time = static_cast<float>(since.count());
    // Copied bytewise, since a byte buffer promises no alignment for a float at this offset.
    std::memcpy(bytes.data() + kTimeOffset, &time, sizeof time);
    const auto machine = Machine::current();
    const AnalogWorld& world = machine->analog();
    for (std::size_t i = 0; i < kInputs; ++i) {
      const float value = static_cast<float>(world.input(names[i]));
      std::memcpy(bytes.data() + kInputsOffset + 4 * i, &value, sizeof value);
    }
    return bytes;
  });
}

}  // namespace sim
