/*
 * Simulates an eight-channel fiber instrument that answers command 15 with a measurement reply and
 * other commands with a state report, a short acknowledgement or the base class's answer. Output
 * commands update the stored values and drive them outward, so a later command 249 returns what
 * was last set. Digital inputs come from a fixed bit mask, overridden per input by a named source
 * when one is configured. Test switches can shorten the fast reply or zero its count.
 */
#include "sim/VL70Instrument.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace sim {

namespace {

// Writes without a bounds check, so the caller must have sized the buffer for offset + 4 bytes.
void vl70_sim_float(std::vector<std::uint8_t>& bytes, std::size_t offset, float value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

float vl70_sim_read_float(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float value = 0;
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The level above which a sourced digital input is on.
constexpr double kVL70DigitalThresholdVolts = 1.5;

// The connect reply's firmware identity of the simulated instrument.
constexpr std::uint8_t kVL70BoardId = 70;

struct VL70InstrumentRegistration {
  VL70InstrumentRegistration() {
    FiberInstrumentRegistry::add("vl70", [](Machine& machine, const nlohmann::json& settings) {
      const int address = settings.value("address", 0);
      if (address < 0 || address > 15) return std::shared_ptr<FiberInstrument>();
      auto instrument = std::make_shared<VL70Instrument>(&machine, static_cast<std::uint8_t>(address));
      instrument->configure(settings);
      // Needed besides configure, since this call is what reads the source names of the digital
      // inputs.
      instrument->configureDigitalInputs(settings);
      return std::shared_ptr<FiberInstrument>(instrument);
    });
  }
} VL70Instrument_registration;

}  // namespace

VL70Instrument::VL70Instrument(Machine* machine, std::uint8_t address)
    : FiberSlaveInstrument(machine, address, {kVL70BoardId, 47, 36}, 8) {}

std::vector<std::uint8_t> VL70Instrument::answerTo(const std::vector<std::uint8_t>& request, bool& fast) {
  const std::uint8_t status = status_;
  const std::uint8_t command = request[0];
  // The command alone decides here: the incoming value of fast is overwritten, and the caller gets
  // the result back through the reference.
  fast = command == 15;
  if (fast) {
    // The short form lacks the last byte of the eighth float, which occupies bytes 43 to 46.
    std::vector<std::uint8_t> reply(short_fast_ ? 46 : 47, 0);
    reply[0] = status;
    reply[2] = digitalInputBits();
    std::vector<double> sums;
    // The sums are taken even when the reported count is forced to zero, because the loop below
    // reads them.
    const std::uint16_t count = zero_count_ ? (takeSums(sums), 0) : takeSums(sums);
    // Low byte first: a count of 300 is sent as 44, 1.
    reply[3] = count & 0xFF;
    reply[4] = count >> 8;
    // The size test drops a value that would not fit whole. With 46 bytes, k = 7 would end at 47,
    // so seven values are written and the rest stays zero.
    for (std::size_t k = 0; k < 8 && 15 + 4 * k + 4 <= reply.size(); ++k)
      vl70_sim_float(reply, 15 + 4 * k, static_cast<float>(sums[k]));
    return reply;
  }
  switch (command) {
    case 249: {
      std::vector<std::uint8_t> reply(71, 0);
      reply[0] = status;
      // The length of what follows the first two bytes: 71 - 2.
      reply[1] = 69;
      reply[2] = digital_outputs_;
      for (std::size_t k = 0; k < 8; ++k) vl70_sim_float(reply, 3 + 4 * k, analog_outputs_[k]);
      vl70_sim_float(reply, 35, averaging_period_);
      std::memcpy(reply.data() + 39, &trigger_points_, 4);
      return reply;
    }
    case 4:
      averaging_period_ = vl70_sim_read_float(request, 2);
      break;
    case 8:
      if (request.size() >= 4 && request[2] < 8) {
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << request[2]);
        digital_outputs_ = request[3] ? (digital_outputs_ | bit) : (digital_outputs_ & ~bit);
        driveDigital(request[2], request[3] != 0);
      }
      break;
    case 10:
      // Seven bytes are command, length, channel and a four-byte float in volts. A shorter request
      // or a channel above 7 changes nothing but is still acknowledged.
      if (request.size() >= 7 && request[2] < 8) {
        analog_outputs_[request[2]] = vl70_sim_read_float(request, 3);
        driveAnalog(request[2], analog_outputs_[request[2]]);
      }
      break;
    default:
      return baseAnswer(command);
  }
  return {status, 0};
}

void VL70Instrument::setDigitalInputs(std::uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  digital_inputs_ = bits;
}

void VL70Instrument::configureDigitalInputs(const nlohmann::json& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!settings.contains("digital_inputs") || !settings["digital_inputs"].is_array()) return;
  std::size_t k = 0;
  // Only strings take a slot, so a non-string entry moves the later names down by one. Names
  // beyond the last slot are ignored.
  for (const auto& name : settings["digital_inputs"])
    if (k < digital_sources_.size() && name.is_string()) digital_sources_[k++] = name.get<std::string>();
}

// Starts from the fixed mask and replaces just the bits that have a source, sampled at the moment
// of the call. The comparison is strict, so exactly 1.5 V reads as off. Takes no lock itself.
std::uint8_t VL70Instrument::digitalInputBits() const {
  std::uint8_t bits = digital_inputs_;
  for (unsigned k = 0; k < digital_sources_.size(); ++k) {
    if (digital_sources_[k].empty()) continue;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << k);
    bits = static_cast<std::uint8_t>(sampleSource(digital_sources_[k]) > kVL70DigitalThresholdVolts ? (bits | bit)
                                                                                                   : (bits & ~bit));
  }
  return bits;
}

void VL70Instrument::setShortFastReply(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_fast_ = on;
}

void VL70Instrument::setZeroCount(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  zero_count_ = on;
}

float VL70Instrument::analogOut(unsigned channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < 8 ? analog_outputs_[channel] : 0.0f;
}

bool VL70Instrument::digitalOut(unsigned channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel < 8 && ((digital_outputs_ >> channel) & 1) != 0;
}

float VL70Instrument::averagingPeriod() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return averaging_period_;
}

}  // namespace sim
