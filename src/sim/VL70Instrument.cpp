#include "sim/VL70Instrument.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace sim {

namespace {

void vl70_sim_float(std::vector<std::uint8_t>& bytes, std::size_t offset, float value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

float vl70_sim_read_float(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  float value = 0;
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The connect reply's firmware identity of the simulated instrument.
constexpr std::uint8_t kVL70BoardId = 70;

struct VL70InstrumentRegistration {
  VL70InstrumentRegistration() {
    FiberInstrumentRegistry::add("vl70", [](Machine& machine, const nlohmann::json& settings) {
      const int address = settings.value("address", 0);
      if (address < 0 || address > 15) return std::shared_ptr<FiberInstrument>();
      auto instrument = std::make_shared<VL70Instrument>(&machine, static_cast<std::uint8_t>(address));
      if (settings.contains("inputs") && settings["inputs"].is_array()) {
        unsigned k = 0;
        for (const auto& name : settings["inputs"])
          if (k < 8 && name.is_string()) instrument->setInputSource(k++, name.get<std::string>());
      }
      return std::shared_ptr<FiberInstrument>(instrument);
    });
  }
} VL70Instrument_registration;

}  // namespace

VL70Instrument::VL70Instrument(Machine* machine, std::uint8_t address) : machine_(machine), address_(address) {}

void VL70Instrument::frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>& answer) {
  if (frame.size() < 4) return;
  const std::uint8_t header = frame.front().byte;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) data.push_back(frame[i].byte);
  std::lock_guard<std::mutex> lock(mutex_);
  if ((header & 0x1F) != address_) {
    ++dropped_;
    return;
  }
  if ((header & 0x20) || data.size() < 3) {
    ++dropped_;
    return;
  }
  const std::size_t n = data.size() - 2;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
  const std::uint16_t stored = static_cast<std::uint16_t>(data[n] | (data[n + 1] << 8));
  if (static_cast<std::uint16_t>(0u - sum) != stored) {
    ++dropped_;
    return;
  }
  data.resize(n);
  bool fast = false;
  std::vector<std::uint8_t> reply = answerTo(data, fast);
  if (silent_ || reply.empty()) return;
  auto bytes = fiber_frame(address_, true, fast, reply.data(), reply.size());
  if (wrong_checksum_) bytes[bytes.size() - 2].byte ^= 0x01;
  answer.insert(answer.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> VL70Instrument::answerTo(const std::vector<std::uint8_t>& request, bool& fast) {
  const std::uint8_t status = 0;
  const std::uint8_t command = request[0];
  if (command == 15) {
    fast = true;
    std::vector<std::uint8_t> reply(short_fast_ ? 46 : 47, 0);
    reply[0] = status;
    reply[2] = digital_inputs_;
    const std::uint16_t count = zero_count_ ? 0 : samples_;
    reply[3] = count & 0xFF;
    reply[4] = count >> 8;
    for (std::size_t k = 0; k < 8 && 15 + 4 * k + 4 <= reply.size(); ++k)
      vl70_sim_float(reply, 15 + 4 * k, static_cast<float>(sums_[k]));
    sums_.fill(0);
    samples_ = 0;
    return reply;
  }
  switch (command) {
    case 242:
      return {status, 11, 0, kVL70BoardId, 3, 2, 'b', 1, 4, 1, 47, 36, 9};
    case 194:
      return {status, static_cast<std::uint8_t>(short_identify_ ? 4 : 5), 0, kVL70BoardId, 1, 3, 2};
    case 249: {
      std::vector<std::uint8_t> reply(71, 0);
      reply[0] = status;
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
      }
      break;
    case 10:
      if (request.size() >= 7 && request[2] < 8) analog_outputs_[request[2]] = vl70_sim_read_float(request, 3);
      break;
    default:
      break;
  }
  return {status, 0};
}

void VL70Instrument::tick(std::uint64_t dt_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ns_ += dt_ns;
  since_sample_ns_ += dt_ns;
  // One sample of every input a millisecond; the count saturates.
  while (since_sample_ns_ >= 1000000) {
    since_sample_ns_ -= 1000000;
    if (samples_ == 0xFFFF) continue;
    ++samples_;
    for (std::size_t k = 0; k < 8; ++k)
      sums_[k] += machine_ && !inputs_[k].empty() ? machine_->analog().sample(inputs_[k], now_ns_) : 0.0;
  }
}

void VL70Instrument::setInputSource(unsigned channel, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel < 8) inputs_[channel] = std::move(name);
}

void VL70Instrument::setDigitalInputs(std::uint8_t bits) {
  std::lock_guard<std::mutex> lock(mutex_);
  digital_inputs_ = bits;
}

void VL70Instrument::setSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
}

void VL70Instrument::setWrongChecksum(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  wrong_checksum_ = on;
}

void VL70Instrument::setShortFastReply(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_fast_ = on;
}

void VL70Instrument::setZeroCount(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  zero_count_ = on;
}

void VL70Instrument::setShortIdentify(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_identify_ = on;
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

std::uint64_t VL70Instrument::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace sim
