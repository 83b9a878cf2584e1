#include "sim/legacy/LegacyInterface.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"
#include "sim/legacy/RecordBytes.h"

namespace sim {

const LegacyInterfaceShape LegacyInterface::kVL30{2, 4, 31, 27, 29, 28, 30, 28, 17, 20, 45, 52, 2, 80, 24};
const LegacyInterfaceShape LegacyInterface::kVL70{8, 8, 160, 156, 158, 157, 159, 52, 18, 20, 69, 29, 0, 128, 24};

namespace {

LegacyInterface::Loopback loopback_of(const nlohmann::json& entry, const char* key, std::size_t inputs) {
  LegacyInterface::Loopback loopback;
  auto it = entry.find(key);
  if (it == entry.end()) return loopback;
  if (!it->is_object()) throw std::invalid_argument(std::string(key) + " is not an object");
  for (const auto& [input, output] : it->items()) {
    const std::size_t in = std::stoul(input);
    const std::size_t out = output.get<std::size_t>();
    if (in < 1 || in > inputs || out < 1 || out > inputs)
      throw std::invalid_argument(std::string(key) + " names a channel the instrument does not have");
    loopback[in] = out;
  }
  return loopback;
}

void register_interface(const char* model, const LegacyInterfaceShape& shape) {
  LegacyBench::addModel(model, [&shape](LegacyInstrument& instrument, const nlohmann::json& entry) {
    LegacyInterface::simulate(instrument, shape, loopback_of(entry, "analog loopback", shape.analogs),
                              loopback_of(entry, "digital loopback", shape.digitals));
  });
}

struct LegacyInterfaceRegistration {
  LegacyInterfaceRegistration() {
    register_interface("VL30", LegacyInterface::kVL30);
    register_interface("VL70", LegacyInterface::kVL70);
  }
} LegacyInterface_registration;

}  // namespace

void LegacyInterface::simulate(LegacyInstrument& instrument, const LegacyInterfaceShape& shape, Loopback analog,
                               Loopback digital) {
  using record_bytes::get;
  using record_bytes::put;
  instrument.setRecord(shape.outputUpdate, std::vector<std::uint8_t>(shape.outputSize, 0));
  instrument.setRecord(shape.configurationUpdate, std::vector<std::uint8_t>(shape.configurationSize, 0));
  instrument.setRecord(shape.calibrationUpdate, std::vector<std::uint8_t>(shape.calibrationSize, 0));
  instrument.setRecord(shape.valueUpdate, std::vector<std::uint8_t>(shape.valueSize, 0));

  const std::string name = instrument.deviceName();
  // The maker lives in the instrument, which asks it only from its own
  // methods.
  instrument.setRecordMaker(shape.dataUpdate, [name, shape, analog = std::move(analog), digital = std::move(digital),
                                               &instrument](std::uint64_t) {
    const auto machine = Machine::current();
    const AnalogWorld& world = machine->analog();
    const auto output = instrument.record(shape.outputUpdate);
    const std::vector<std::uint8_t> outputs = output ? output->bytes : std::vector<std::uint8_t>();
    const auto configuration = instrument.record(shape.configurationUpdate);
    const std::uint8_t polarity =
        configuration ? get<std::uint8_t>(configuration->bytes, shape.polarityOffset) : std::uint8_t(0);

    std::vector<std::uint8_t> bytes(shape.dataSize, 0);
    for (std::size_t k = 1; k <= shape.analogs; ++k) {
      auto loop = analog.find(k);
      const double volts = loop != analog.end() ? get<float>(outputs, 1 + 4 * (loop->second - 1))
                                                : world.input(name + "/in" + std::to_string(k));
      put<float>(bytes, shape.dataAnalogOffset + 4 * (k - 1), static_cast<float>(volts));
    }
    std::uint8_t states = 0;
    for (std::size_t k = 1; k <= shape.digitals; ++k) {
      auto loop = digital.find(k);
      bool on = loop != digital.end() ? ((get<std::uint8_t>(outputs, 0) >> (loop->second - 1)) & 1) != 0
                                      : world.input(name + "/din" + std::to_string(k)) > 0.5;
      if ((polarity >> (k - 1)) & 1) on = !on;
      if (on) states = static_cast<std::uint8_t>(states | (1u << (k - 1)));
    }
    put<std::uint8_t>(bytes, shape.dataDigitalOffset, states);
    return bytes;
  });
}

}  // namespace sim
