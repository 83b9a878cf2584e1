#include "sim/FiberSlaveInstrument.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace sim {

FiberSlaveInstrument::FiberSlaveInstrument(Machine* machine, std::uint8_t address, Identity identity,
                                           std::size_t inputs)
    : machine_(machine), address_(address), identity_(identity), inputs_(inputs), sums_(inputs, 0.0) {}

void FiberSlaveInstrument::tick(std::uint64_t dt_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ns_ += dt_ns;
  since_sample_ns_ += dt_ns;
  while (since_sample_ns_ >= 1000000) {
    since_sample_ns_ -= 1000000;
    if (samples_ == 0xFFFF) continue;
    ++samples_;
    for (std::size_t k = 0; k < inputs_.size(); ++k)
      sums_[k] += machine_ && !inputs_[k].empty() ? machine_->analog().inputAt(inputs_[k], now_ns_) : 0.0;
  }
}

double FiberSlaveInstrument::sampleSource(const std::string& name) const {
  return machine_ && !name.empty() ? machine_->analog().inputAt(name, now_ns_) : 0.0;
}

std::uint16_t FiberSlaveInstrument::takeSums(std::vector<double>& sums) {
  sums = sums_;
  std::fill(sums_.begin(), sums_.end(), 0.0);
  const std::uint16_t samples = samples_;
  samples_ = 0;
  return samples;
}

void FiberSlaveInstrument::setInputSource(unsigned channel, std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (channel < inputs_.size()) inputs_[channel] = std::move(name);
}

void FiberSlaveInstrument::setName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = std::move(name);
}

void FiberSlaveInstrument::driveOutput(const std::string& output, double value) {
  if (machine_ && !name_.empty()) machine_->analog().drive(name_ + "/" + output, value);
}

void FiberSlaveInstrument::driveDigital(unsigned channel, bool on) {
  driveOutput("digital_out_" + std::to_string(channel + 1), on ? 5.0 : 0.0);
}

void FiberSlaveInstrument::driveAnalog(unsigned channel, double volts) {
  driveOutput("analog_out_" + std::to_string(channel + 1), volts);
}

void FiberSlaveInstrument::configure(const nlohmann::json& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (settings.contains("name") && settings["name"].is_string()) name_ = settings["name"].get<std::string>();
  if (!settings.contains("inputs") || !settings["inputs"].is_array()) return;
  std::size_t k = 0;
  for (const auto& name : settings["inputs"])
    if (k < inputs_.size() && name.is_string()) inputs_[k++] = name.get<std::string>();
}

void FiberSlaveInstrument::frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>& answer) {
  if (frame.size() < 4) return;
  const std::uint8_t header = frame.front().byte;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) data.push_back(frame[i].byte);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before anything is answered or applied.
  if ((header & 0x1F) != address_ || (header & 0x20) || data.size() < 3) {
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
  bool fast = (header & 0x80) != 0;
  std::vector<std::uint8_t> reply = answerTo(data, fast);
  if (silent_ || reply.empty()) return;
  auto bytes = fiber_frame(address_, true, fast, reply.data(), reply.size());
  if (wrong_checksum_) bytes[bytes.size() - 2].byte ^= 0x01;
  answer.insert(answer.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> FiberSlaveInstrument::baseAnswer(std::uint8_t command) const {
  switch (command) {
    case 242:
      return {status_, 11, 0, identity_.board_id, 3, 2, 'b', 1, 4, 1, identity_.input_length, identity_.output_length, 9};
    case 194:
      return {status_, static_cast<std::uint8_t>(short_identify_ ? 4 : 5), 0, identity_.board_id, 1, 3, 2};
    default:
      return {status_, 0};
  }
}

void FiberSlaveInstrument::setSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
}

void FiberSlaveInstrument::setWrongChecksum(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  wrong_checksum_ = on;
}

void FiberSlaveInstrument::setShortIdentify(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  short_identify_ = on;
}

std::uint64_t FiberSlaveInstrument::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace sim
