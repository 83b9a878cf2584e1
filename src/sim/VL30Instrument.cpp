/*
 * Simulates the instrument end of a fiber link: answerTo turns a request into reply bytes, either
 * a fixed 13-byte measurement reply for a fast request or one chosen by the command byte. Commands
 * 4, 8 and 10 change the stored averaging period and outputs, and command 249 reports that stored
 * state back. The setters and getters reach the same fields under mutex_. The factory registered
 * at static initialization builds an instrument from settings and configures it before handing it
 * out.
 */
#include "sim/VL30Instrument.h"

#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "std/x2x.h"

namespace sim {

namespace {

constexpr std::uint8_t kVL30BoardId = 30;

struct VL30InstrumentRegistration {
  VL30InstrumentRegistration() {
    FiberInstrumentRegistry::add("vl30", [](Machine& machine, const nlohmann::json& settings) {
      const int address = settings.value("address", 0);
      // Checked before the cast to one byte, which would turn 256 into a valid-looking 0. A
      // refused address yields a null pointer.
      if (address < 0 || address > 15) return std::shared_ptr<FiberInstrument>();
      auto instrument = std::make_shared<VL30Instrument>(&machine, static_cast<std::uint8_t>(address));
      instrument->configure(settings);
      return std::shared_ptr<FiberInstrument>(instrument);
    });
  }
} VL30Instrument_registration;

// Copies bytes because offsets such as 1 are unaligned for T. There is no bounds check: the caller
// sizes the buffer first.
template <typename T>
void vl30_sim_put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A field that would run past the end reads as zero.
template <typename T>
T vl30_sim_get(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

VL30Instrument::VL30Instrument(Machine* machine, std::uint8_t address)
    : FiberSlaveInstrument(machine, address, {kVL30BoardId, 14, 5}, 2) {}

std::vector<std::uint8_t> VL30Instrument::answerTo(const std::vector<std::uint8_t>& request, bool& fast) {
  if (fast) {
    // Status, count, two sums, the digital inputs active low, and a spare byte.
    std::vector<std::uint8_t> reply(13, 0);
    reply[0] = status_;
    std::vector<double> sums;
    // Both branches call takeSums, because it fills the sums used below; zero-count mode replaces
    // only the reported count.
    const std::uint16_t count = zero_count_ ? (takeSums(sums), 0) : takeSums(sums);
    vl30_sim_put<std::uint16_t>(reply, 1, count);
    for (std::size_t k = 0; k < 2; ++k)
      vl30_sim_put<std::int32_t>(reply, 3 + 4 * k, x2x::saturate<std::int32_t>(std::round(sums[k] * kCountsPerVolt)));
    // The inputs are masked to four bits, so the upper four go out as ones: 0x05 is sent as 0xFA.
    reply[11] = static_cast<std::uint8_t>(~digital_inputs_);
    return reply;
  }
  switch (request[0]) {
    case 249: {
      std::vector<std::uint8_t> reply(47, 0);
      reply[0] = status_;
      // The bytes that follow this two-byte head: 47 - 2.
      reply[1] = 45;
      reply[2] = digital_outputs_;
      for (std::size_t k = 0; k < 2; ++k) vl30_sim_put<float>(reply, 3 + 4 * k, analog_outputs_[k]);
      vl30_sim_put<float>(reply, 11, averaging_period_);
      vl30_sim_put<std::uint32_t>(reply, 15, trigger_points_);
      return reply;
    }
    case 4:
      averaging_period_ = vl30_sim_get<float>(request, 2);
      break;
    case 8:
      if (request.size() >= 4 && request[2] < 4) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << request[2]);
        digital_outputs_ = request[3] ? (digital_outputs_ | bit) : (digital_outputs_ & ~bit);
        driveDigital(request[2], request[3] != 0);
      }
      break;
    case 10:
      if (request.size() >= 5 && request[2] < 2) {
        // Offset binary over about ±10 V: code 0 gives -10 V, 32768 gives 0 V and 49152 gives 5 V.
        analog_outputs_[request[2]] = static_cast<float>((vl30_sim_get<std::uint16_t>(request, 3) - 32768.0) / 3276.8);
        driveAnalog(request[2], analog_outputs_[request[2]]);
      }
      break;
    default:
      return baseAnswer(request[0]);
  }
  return {status_, 0};
}

void VL30Instrument::setDigitalInputs(std::uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  digital_inputs_ = bits & 0x0F;
}

void VL30Instrument::setZeroCount(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  zero_count_ = on;
}

float VL30Instrument::analogOut(unsigned channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < 2 ? analog_outputs_[channel] : 0.0f;
}

bool VL30Instrument::digitalOut(unsigned channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < 4 && ((digital_outputs_ >> channel) & 1) != 0;
}

float VL30Instrument::averagingPeriod() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return averaging_period_;
}

}  // namespace sim
