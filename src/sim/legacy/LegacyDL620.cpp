/*
 * Gives a legacy instrument the records of a DL620, a counter with four channels fed by named
 * rates of the analog world. simulate() stores default configuration records and installs makers
 * that compute the data and auxiliary records on request. The makers read the instrument's current
 * configuration at each request, so a changed integration time, accumulation or bias shows in the
 * next record. Count totals live in a shared object that the data maker keeps, guarded by its own
 * mutex.
 */
#include "sim/legacy/LegacyDL620.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"
#include "sim/legacy/RecordBytes.h"

namespace sim {

namespace {

using record_bytes::get;
using record_bytes::put;

// Offsets of the records' fields.
constexpr std::size_t kDataSize = 56;
constexpr std::size_t kConfigurationSize = 156;
constexpr std::size_t kTestPulseSize = 24;
constexpr std::size_t kHardwareSize = 32;
constexpr std::size_t kAuxiliarySize = 36;
constexpr std::size_t kEncoderSize = 16;
constexpr std::size_t kCalibrationSize = 64;

constexpr std::size_t kConfigIntegrationTime = 4;
// Four floats, one per channel, at 8, 12, 16 and 20; the upper limits follow at 24.
constexpr std::size_t kConfigLower = 8;
constexpr std::size_t kConfigUpper = 24;
constexpr std::size_t kConfigBufferSize = 64;
constexpr std::size_t kConfigBurstCount = 68;
// Four 32-bit flags from here to 107, directly followed by the bias values as floats.
constexpr std::size_t kConfigBiasEnable = 92;
constexpr std::size_t kConfigBias = 108;
constexpr std::size_t kConfigAccumulation = 140;

// Turns a bias into the current read back: 100 V gives 1e-5 A.
constexpr double kBiasLoadOhm = 1e7;

// The static object below adds the model during static initialization, before any configuration
// can name it from main().
struct LegacyDL620Registration {
  LegacyDL620Registration() {
    LegacyBench::addModel("DL620", [](LegacyInstrument& instrument, const nlohmann::json& entry) {
      std::vector<std::string> rates;
      if (auto it = entry.find("rates"); it != entry.end()) {
        if (!it->is_array() || it->size() > LegacyDL620::kChannels)
          throw std::invalid_argument("rates is not a list of at most 4 names");
        for (const auto& name : *it) rates.push_back(name.get<std::string>());
      }
      LegacyDL620::simulate(instrument, std::move(rates));
    });
  }
} LegacyDL620_registration;

// The counts of the channels, kept between acquisitions.
struct Counting {
  std::mutex mutex;
  std::uint64_t acquisition = 0;
  std::array<std::uint64_t, LegacyDL620::kChannels> totals{};  // accumulated, not wrapped
  std::array<double, LegacyDL620::kChannels> fractions{};      // counts below one, carried on
  std::uint8_t overrange = 0;
};

}  // namespace

// An integration time of 1'000'000 ns is 1 ms. Accumulation and bias stay off because the rest is
// zero. The makers also fall back on this when the configuration record is absent.
std::vector<std::uint8_t> LegacyDL620::defaultConfiguration() {
  std::vector<std::uint8_t> bytes(kConfigurationSize, 0);
  put<std::int32_t>(bytes, kConfigIntegrationTime, 1'000'000);
  for (std::size_t k = 0; k < kChannels; ++k) {
    put<float>(bytes, kConfigLower + 4 * k, 0.1f);
    put<float>(bytes, kConfigUpper + 4 * k, 4.5f);
  }
  put<std::uint32_t>(bytes, kConfigBufferSize, 1024);
  put<std::uint32_t>(bytes, kConfigBurstCount, 1);
  return bytes;
}

std::vector<std::uint8_t> LegacyDL620::defaultTestPulse() {
  std::vector<std::uint8_t> bytes(kTestPulseSize, 0);
  put<std::int32_t>(bytes, 16, 1'000'000);
  put<std::int32_t>(bytes, 20, 100);
  return bytes;
}

// Rates given by the caller keep their places and the rest get default names: with two given,
// channels 3 and 4 read "/rate3" and "/rate4" under the device name.
void LegacyDL620::simulate(LegacyInstrument& instrument, std::vector<std::string> rates) {
  for (std::size_t k = rates.size(); k < kChannels; ++k)
    rates.push_back(instrument.deviceName() + "/rate" + std::to_string(k + 1));

  instrument.setRecord(kVariableConfigurationUpdate, defaultConfiguration());
  instrument.setRecord(kTestPulseConfigurationUpdate, defaultTestPulse());
  std::vector<std::uint8_t> hardware(kHardwareSize, 0);
  const std::int32_t supplies[kChannels] = {1, 1, 0, 0};
  const std::int32_t max_bias[kChannels] = {1000, 1000, 500, 500};
  for (std::size_t k = 0; k < kChannels; ++k) {
    // The supply flags fill bytes 0 to 15 and the bias limits 16 to 31, which is the whole record.
    put<std::int32_t>(hardware, 4 * k, supplies[k]);
    put<std::int32_t>(hardware, 16 + 4 * k, max_bias[k]);
  }
  instrument.setRecord(kHardwareConfigurationUpdate, std::move(hardware));
  instrument.setRecord(kEncoderConfigurationUpdate, std::vector<std::uint8_t>(kEncoderSize, 0));
  instrument.setRecord(kCalibrationUpdate, std::vector<std::uint8_t>(kCalibrationSize, 0));

  // Timestamps in the data record count from this moment, the end of acquisition 0.
  const auto start = instrument.acquisitionEnd(0);
  auto counting = std::make_shared<Counting>();
  // The makers live in the instrument, which asks them only from its own
  // methods.
  instrument.setRecordMaker(kDataUpdate, [names = std::move(rates), start, counting,
                                          &instrument](std::uint64_t acquisition) {
    const auto configuration = instrument.record(kVariableConfigurationUpdate);
    const std::vector<std::uint8_t> config = configuration ? configuration->bytes : defaultConfiguration();
    const std::int32_t integration_ns = get<std::int32_t>(config, kConfigIntegrationTime);
    const bool accumulate = get<std::int32_t>(config, kConfigAccumulation) != 0;

    std::vector<std::uint8_t> bytes(kDataSize, 0);
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(instrument.acquisitionEnd(acquisition) - start);
    // The time is split into whole seconds and the nanoseconds left: 2.5 s is stored as 2 and
    // 500000000.
    put<std::int32_t>(bytes, 0, static_cast<std::int32_t>(since.count() / 1'000'000'000));
    put<std::int32_t>(bytes, 4, static_cast<std::int32_t>(since.count() % 1'000'000'000));
    // The counter field is one byte, so acquisition 300 shows as 44.
    put<std::uint8_t>(bytes, 8, static_cast<std::uint8_t>(acquisition & 0xff));
    put<std::int32_t>(bytes, 16, integration_ns);

    const auto machine = Machine::current();
    const AnalogWorld& world = machine->analog();
    std::lock_guard<std::mutex> lock(counting->mutex);
    // Acquisitions nobody asked for were counted all the same.
    const std::uint64_t passed = acquisition > counting->acquisition ? acquisition - counting->acquisition : 0;
    counting->acquisition = std::max(counting->acquisition, acquisition);
    for (std::size_t k = 0; k < kChannels; ++k) {
      const double rate = std::max(0.0, world.input(names[k]));
      // The part below one count is carried on: 1500 per second over 1 ms gives 1.5, so 1 is
      // reported and 0.5 kept, and the next reading yields 2.
      const double expected = rate * std::max(0, integration_ns) * 1e-9 + counting->fractions[k];
      const double whole = std::floor(expected);
      counting->fractions[k] = expected - whole;
      const auto counts = static_cast<std::uint64_t>(whole);
      if (accumulate) {
        // The counts of this reading stand for the acquisitions passed since the last one: 2
        // counts over 5 acquisitions add 10.
        counting->totals[k] += counts * std::max<std::uint64_t>(passed, 1);
        // The 64-bit total shows that the 32-bit field has wrapped: 0x100000005 is written as 5
        // with the channel's bit set. The bit stays until a reading without accumulation.
        if (counting->totals[k] > 0xffffffffull) counting->overrange |= static_cast<std::uint8_t>(1u << k);
        put<std::uint32_t>(bytes, 40 + 4 * k, static_cast<std::uint32_t>(counting->totals[k]));
      } else {
        // Clearing the total makes a later switch to accumulation start from zero.
        counting->totals[k] = 0;
        put<std::uint32_t>(bytes, 40 + 4 * k, static_cast<std::uint32_t>(std::min<std::uint64_t>(counts, 0xffffffffull)));
      }
    }
    if (!accumulate) counting->overrange = 0;
    put<std::uint8_t>(bytes, 10, counting->overrange);
    return bytes;
  });

  instrument.setRecordMaker(kAuxiliaryReadbacksUpdate, [&instrument](std::uint64_t) {
    const auto configuration = instrument.record(kVariableConfigurationUpdate);
    const std::vector<std::uint8_t> config = configuration ? configuration->bytes : defaultConfiguration();
    std::vector<std::uint8_t> bytes(kAuxiliarySize, 0);
    for (std::size_t k = 0; k < kChannels; ++k) {
      const bool enabled = get<std::int32_t>(config, kConfigBiasEnable + 4 * k) != 0;
      // A channel that is not enabled reads back 0, whatever bias is configured, and so does its
      // current.
      const float bias = enabled ? get<float>(config, kConfigBias + 4 * k) : 0.0f;
      put<float>(bytes, 4 * k, bias);
      put<float>(bytes, 16 + 4 * k, static_cast<float>(bias / kBiasLoadOhm));
    }
    return bytes;
  });
}

}  // namespace sim
