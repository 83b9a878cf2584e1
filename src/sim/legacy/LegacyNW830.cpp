#include "sim/legacy/LegacyNW830.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"
#include "sim/legacy/RecordBytes.h"

namespace sim {

namespace {

struct LegacyNW830Registration {
  LegacyNW830Registration() {
    LegacyBench::addModel("NW830", [](LegacyInstrument& instrument, const nlohmann::json&) {
      LegacyNW830::simulate(instrument);
    });
  }
} LegacyNW830_registration;

constexpr std::size_t kNW830DataSize = 88;
constexpr std::size_t kNW830OutputSize = 48;

}  // namespace

std::vector<std::uint8_t> LegacyNW830::defaultOutput() {
  std::vector<std::uint8_t> bytes(kNW830OutputSize, 0);
  record_bytes::put<float>(bytes, 8, 500.0f);
  record_bytes::put<float>(bytes, 12, -500.0f);
  return bytes;
}

void LegacyNW830::simulate(LegacyInstrument& instrument) {
  using record_bytes::get;
  using record_bytes::put;
  instrument.setRecord(kOutputUpdate, defaultOutput());
  instrument.setRecord(163, std::vector<std::uint8_t>(100, 0));
  for (int id = 165; id <= 169; ++id) instrument.setRecord(id, std::vector<std::uint8_t>(64, 0));

  const std::string name = instrument.deviceName();
  const auto start = instrument.acquisitionEnd(0);
  // The maker lives in the instrument, which asks it only from its own
  // methods.
  instrument.setRecordMaker(kDataUpdate, [name, start, &instrument](std::uint64_t acquisition) {
    const auto machine = Machine::current();
    const AnalogWorld& world = machine->analog();
    std::vector<std::uint8_t> bytes(kNW830DataSize, 0);
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(instrument.acquisitionEnd(acquisition) - start);
    put<std::int32_t>(bytes, 0, static_cast<std::int32_t>(since.count() / 1'000'000'000));
    put<std::int32_t>(bytes, 4, static_cast<std::int32_t>(since.count() % 1'000'000'000));

    const double beam = world.input(name + "/beam");
    const double x = std::clamp(world.input(name + "/x"), -1.0, 1.0);
    const double y = std::clamp(world.input(name + "/y"), -1.0, 1.0);
    const double quadrants[4] = {beam / 4 * (1 + x) * (1 + y), beam / 4 * (1 - x) * (1 + y),
                                 beam / 4 * (1 - x) * (1 - y), beam / 4 * (1 + x) * (1 - y)};
    double sum = 0;
    for (int k = 0; k < 4; ++k) {
      put<float>(bytes, 20 + 4 * k, static_cast<float>(quadrants[k]));
      put<float>(bytes, 36 + 4 * k, static_cast<float>(quadrants[k]));
      sum += quadrants[k];
    }
    const double x_back = sum != 0 ? (quadrants[0] + quadrants[3] - quadrants[1] - quadrants[2]) / sum : 0;
    const double y_back = sum != 0 ? (quadrants[0] + quadrants[1] - quadrants[2] - quadrants[3]) / sum : 0;
    put<float>(bytes, 52, static_cast<float>(x_back));
    put<float>(bytes, 56, static_cast<float>(y_back));
    for (int k = 0; k < 2; ++k)
      put<float>(bytes, 60 + 4 * k, static_cast<float>(world.input(name + "/analog_in" + std::to_string(k + 1))));

    const auto output = instrument.record(kOutputUpdate);
    const std::vector<std::uint8_t> sent = output ? output->bytes : defaultOutput();
    float bias = 0;
    if ((get<std::int32_t>(sent, 0) & 1) != 0) {
      const float high = get<float>(sent, 8);
      const float low = get<float>(sent, 12);
      bias = std::min(std::max(get<float>(sent, 4), std::min(low, high)), std::max(low, high));
    }
    put<float>(bytes, 84, bias);
    return bytes;
  });
}

}  // namespace sim
