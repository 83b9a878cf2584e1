/*
 * Plays the master end of a fiber loop for one instrument address. tick paces the work: at most
 * once per cycle nextRequest queues a frame, transmit hands the bytes to the line, and the answer
 * returns through frame, which verifies it and passes it to accept. A single request is
 * outstanding at a time, with awaiting_ holding its command or -1 for none. Four start-up requests
 * must be answered in order; then queued output commands go out first, and fast messages fill the
 * other cycles. Public methods lock mutex_, and the helpers they call rely on it being held.
 */
#include "sim/VL70LoopMaster.h"

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/GpioBank.h"
#include "sim/Machine.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace sim {

namespace {

// The connection sequence: clear state, connect, device output, initiate.
const std::vector<std::uint8_t> kVL70MasterSequence[] = {
    {224, 2, 0, 0}, {242, 2, 0, 0}, {249, 2, 0, 0}, {214, 2, 1, 1}};
// The value of step_ once every start-up request is answered. It must equal the number of entries
// in the sequence above, which step_ indexes.
constexpr unsigned kVL70MasterRunning = 4;
// These sizes count the data bytes alone, without the header, checksum and closing byte of the
// frame.
constexpr std::size_t kVL70MasterFastReply = 47;
constexpr std::size_t kVL70MasterConnectReply = 13;
constexpr std::size_t kVL70MasterDeviceOutputReply = 71;
constexpr std::uint64_t kVL70MasterRecordNs = 1'000'000'000;

// Returns zero for a field that does not fit in the data.
template <typename T>
T vl70_master_field(const std::vector<std::uint8_t>& data, std::size_t offset) {
  T value{};
  if (offset + sizeof value <= data.size()) std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

// The caller must have sized the buffer, as nothing is checked here.
template <typename T>
void vl70_master_put(std::vector<std::uint8_t>& data, std::size_t offset, T value) {
  std::memcpy(data.data() + offset, &value, sizeof value);
}

struct VL70LoopMasterRegistration {
  VL70LoopMasterRegistration() {
    FiberInstrumentRegistry::add("vl70_master", [](Machine& machine, const nlohmann::json& settings) {
      const int address = settings.value("address", 0);
      // Tested while still an int, since the narrowing cast could wrap a bad address into range.
      if (address < 0 || address > 15) return std::shared_ptr<FiberInstrument>();
      auto master = std::make_shared<VL70LoopMaster>(&machine, static_cast<std::uint8_t>(address));
      master->configure(settings);
      return std::shared_ptr<FiberInstrument>(master);
    });
  }
} VL70LoopMaster_registration;

}  // namespace

VL70LoopMaster::VL70LoopMaster(Machine* machine, std::uint8_t address) : machine_(machine), address_(address) {}

void VL70LoopMaster::configure(const nlohmann::json& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double cycle_ms = settings.value("cycle_ms", 10.0);
  // Milliseconds to nanoseconds: 10 ms becomes 10,000,000. A zero or negative setting leaves the
  // present period in place.
  if (cycle_ms > 0) cycle_ns_ = static_cast<std::uint64_t>(cycle_ms * 1e6);
  const double output_ms = settings.value("output_period_ms", 100.0);
  if (output_ms > 0) output_period_ns_ = static_cast<std::uint64_t>(output_ms * 1e6);
  // The file's name comes from the settings file: confined to "/sim".
  if (settings.contains("record") && settings["record"].is_string())
    record_path_ = device::confined(settings["record"].get<std::string>(), "/sim");
  // Settings number the channels from 1, the maps from 0: key "3" is stored under 2. atoi gives 0
  // for text that is no number, and the range test then drops the entry.
  const auto take_sources = [&settings](const char* key, std::map<unsigned, std::string>& sources) {
    if (!settings.contains(key) || !settings[key].is_object()) return;
    for (const auto& [number, source] : settings[key].items()) {
      const int channel = std::atoi(number.c_str());
      if (channel >= 1 && channel <= 8 && source.is_string()) sources[channel - 1] = source.get<std::string>();
    }
  };
  take_sources("analog_outputs", output_sources_);
  take_sources("digital_outputs", digital_sources_);
}

// Queues the frame and remembers the payload for a repeat. The payload is taken by value, so
// nextRequest can pass in_flight_ itself: the copy is framed and then moved back. It must not be
// empty, as its first byte is the command.
void VL70LoopMaster::send(std::vector<std::uint8_t> payload, bool fast) {
  const auto bytes = fiber_frame(address_, false, fast, payload.data(), payload.size());
  outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  // Repeats are logged too, so one request may appear here several times.
  sent_.push_back(payload[0]);
  awaiting_ = payload[0];
  in_flight_ = std::move(payload);
  in_flight_fast_ = fast;
  waited_cycles_ = 0;
}

void VL70LoopMaster::nextRequest() {
  if (awaiting_ >= 0) {
    // An unanswered request is repeated on the cycle where the count reaches kRetryCycles. send
    // sets the count back to zero, so repeats continue at that interval until an answer is
    // accepted.
    if (++waited_cycles_ < kRetryCycles) return;
    send(in_flight_, in_flight_fast_);
    return;
  }
  // step_ moves on in accept, not here, so a start-up request cannot be skipped. Output commands
  // queued meanwhile wait until the sequence is done.
  if (step_ < kVL70MasterRunning) {
    send(kVL70MasterSequence[step_], false);
    return;
  }
  if (!commands_.empty()) {
    std::vector<std::uint8_t> command = std::move(commands_.front());
    commands_.pop_front();
    // The outputs the fast message carries follow the commands.
    if (command[0] == 10) analog_outputs_[command[2]] = vl70_master_field<float>(command, 3);
    if (command[0] == 8) {
      // Switching channel 3 off with outputs 0x0F gives bit 0x08 and leaves 0x07.
      const auto bit = static_cast<std::uint8_t>(1u << command[2]);
      digital_outputs_ = command[3] ? (digital_outputs_ | bit) : (digital_outputs_ & ~bit);
    }
    send(std::move(command), false);
    return;
  }
  // Four head bytes and eight floats: 4 + 8 * 4 = 36. Each fast message repeats all outputs, so
  // the stored copies must be current before it is built.
  std::vector<std::uint8_t> fast(36, 0);
  fast[0] = 15;
  fast[1] = 15;
  fast[2] = digital_outputs_;
  fast[3] = 8;
  for (std::size_t k = 0; k < 8; ++k) vl70_master_put(fast, 4 + 4 * k, analog_outputs_[k]);
  send(std::move(fast), true);
}

// The least number of data bytes that can answer the outstanding request. The two start-up
// commands with long answers are tested first, because the running test does not cover them; the
// other start-up answers need just two bytes.
std::size_t VL70LoopMaster::answerSize() const {
  if (awaiting_ == 242) return kVL70MasterConnectReply;
  if (awaiting_ == 249) return kVL70MasterDeviceOutputReply;
  if (step_ >= kVL70MasterRunning) return kVL70MasterFastReply;
  return 2;
}

// Relies on frame having compared the size with answerSize, so the fixed indexes below stay inside
// the data.
void VL70LoopMaster::accept(const std::vector<std::uint8_t>& data) {
  switch (awaiting_) {
    case 242:
      connect_reply_ = data;
      break;
    case 249: {
      DeviceOutput output;
      output.status = data[0];
      output.digital_outputs = vl70_master_field<std::uint8_t>(data, 2);
      for (std::size_t k = 0; k < 8; ++k) output.analog_outputs[k] = vl70_master_field<float>(data, 3 + 4 * k);
      output.averaging_period = vl70_master_field<float>(data, 35);
      output.trigger_points = vl70_master_field<std::uint32_t>(data, 39);
      device_output_ = output;
      has_device_output_ = true;
      // Adopts the outputs the instrument already holds, so that the first fast message repeats
      // them instead of changing them.
      digital_outputs_ = output.digital_outputs;
      analog_outputs_ = output.analog_outputs;
      break;
    }
    default:
      break;
  }
  // Every request past the sequence is answered with the fast reply.
  if (step_ >= kVL70MasterRunning && data.size() == kVL70MasterFastReply) {
    FastReply reply;
    reply.status = data[0];
    reply.digital_inputs = data[2];
    reply.count = vl70_master_field<std::uint16_t>(data, 3);
    // The reply carries sums, and the division makes them means: a sum of 12 with count 4 gives 3.
    // A zero count gives 0 rather than a division by zero.
    for (std::size_t k = 0; k < 8; ++k)
      reply.values[k] = reply.count ? vl70_master_field<float>(data, 15 + 4 * k) / double(reply.count) : 0.0;
    fast_reply_ = reply;
    ++fast_replies_;
  }
  // Advances in start-up only, so step_ stops at 4. Clearing awaiting_ lets the next cycle send a
  // new request.
  if (step_ < kVL70MasterRunning) ++step_;
  awaiting_ = -1;
}

// Requests leave through transmit, so the second parameter is not used to reply here.
void VL70LoopMaster::frame(const std::vector<FiberLineByte>& frame, std::vector<FiberLineByte>&) {
  if (frame.size() < 4) return;
  const std::uint8_t header = frame.front().byte;
  // The low five bits carry the address, and bit 0x20 must be set. Other frames on the loop are
  // ignored without counting as invalid.
  if ((header & 0x1F) != address_ || !(header & 0x20)) return;
  std::vector<std::uint8_t> data;
  // Leaves out the header and the closing byte; what remains is data followed by two checksum
  // bytes.
  for (std::size_t i = 1; i + 1 < frame.size(); ++i) data.push_back(frame[i].byte);
  std::lock_guard<std::mutex> lock(mutex_);
  if (data.size() < 4) {
    ++invalid_;
    return;
  }
  // The checksum is the negated 16-bit sum of the data bytes, low byte first. Data 1 and 2 sum to
  // 3, so the stored value is 0xFFFD, sent as FD FF. The header is not part of the sum.
  const std::size_t n = data.size() - 2;
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum = static_cast<std::uint16_t>(sum + data[i]);
  const auto stored = static_cast<std::uint16_t>(data[n] | (data[n + 1] << 8));
  if (static_cast<std::uint16_t>(0u - sum) != stored) {
    ++invalid_;
    return;
  }
  data.resize(n);
  if (awaiting_ < 0) return;  // an answer nobody waits for
  // A request sent again may be answered twice: the late answer to the
  // earlier request then arrives while the next one is in flight. Too short
  // for what is awaited, it is that stale answer, and the wait goes on.
  if (data.size() < answerSize()) return;
  accept(data);
}

// Queues a command for each source whose value differs from the last one queued. The first sample
// has nothing to compare with and is therefore queued. Voltages are compared exactly, so even a
// tiny change sends a command.
void VL70LoopMaster::sampleOutputs() {
  if (!machine_) return;
  for (const auto& [channel, source] : output_sources_) {
    const double volts = machine_->analog().input(source);
    auto last = last_commanded_.find(channel);
    if (last != last_commanded_.end() && last->second == volts) continue;
    last_commanded_[channel] = volts;
    std::vector<std::uint8_t> command(7, 0);
    command[0] = 10;
    command[1] = 5;
    command[2] = static_cast<std::uint8_t>(channel);
    vl70_master_put(command, 3, static_cast<float>(volts));
    commands_.push_back(std::move(command));
  }
  for (const auto& [channel, source] : digital_sources_) {
    const bool on = machine_->analog().input(source) > kGpioInputThresholdVolts;
    auto last = last_switched_.find(channel);
    if (last != last_switched_.end() && last->second == on) continue;
    last_switched_[channel] = on;
    commands_.push_back({8, 2, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(on ? 1 : 0)});
  }
}

// Sampling comes before nextRequest, so a changed output can leave in the same tick.
void VL70LoopMaster::tick(std::uint64_t dt_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The timer advances only when a record path is set. The locked variant is called because mutex_
  // is already held.
  if (!record_path_.empty() && (since_record_ns_ += dt_ns) >= kVL70MasterRecordNs) {
    since_record_ns_ = 0;
    filesystem::write_file_atomic(record_path_, recordJsonLocked(), false);
  }
  since_output_ns_ += dt_ns;
  // The timer also runs during start-up, so the first sample may be due as soon as the sequence
  // completes.
  if (step_ >= kVL70MasterRunning && since_output_ns_ >= output_period_ns_) {
    since_output_ns_ = 0;
    sampleOutputs();
  }
  since_cycle_ns_ += dt_ns;
  if (since_cycle_ns_ < cycle_ns_) return;
  // A long pause of the line runs one cycle, not the missed ones.
  since_cycle_ns_ = 0;
  nextRequest();
}

// Clearing after the copy makes sure each queued byte goes out once.
void VL70LoopMaster::transmit(std::vector<FiberLineByte>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.insert(out.end(), outgoing_.begin(), outgoing_.end());
  outgoing_.clear();
}

// Only queues the command; the stored output changes when nextRequest sends it. Channels count
// from 0, and one above 7 is ignored.
void VL70LoopMaster::setAnalogOut(unsigned channel, float volts) {
  if (channel >= 8) return;
  std::vector<std::uint8_t> command(7, 0);
  command[0] = 10;
  command[1] = 5;
  command[2] = static_cast<std::uint8_t>(channel);
  vl70_master_put(command, 3, volts);
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back(std::move(command));
}

void VL70LoopMaster::setDigitalOut(unsigned channel, bool on) {
  if (channel >= 8) return;
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.push_back({8, 2, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(on ? 1 : 0)});
}

bool VL70LoopMaster::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return step_ >= kVL70MasterRunning;
}

std::vector<std::uint8_t> VL70LoopMaster::connectReply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connect_reply_;
}

bool VL70LoopMaster::hasDeviceOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return has_device_output_;
}

VL70LoopMaster::DeviceOutput VL70LoopMaster::deviceOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_output_;
}

VL70LoopMaster::FastReply VL70LoopMaster::lastFastReply() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fast_reply_;
}

std::uint64_t VL70LoopMaster::fastReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fast_replies_;
}

std::uint64_t VL70LoopMaster::invalidReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalid_;
}

std::vector<std::uint8_t> VL70LoopMaster::sentCommands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

std::string VL70LoopMaster::recordJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recordJsonLocked();
}

// Requires mutex_ to be held: tick calls it under the lock, and std::mutex must not be locked
// twice by one thread. device_output stays null until the instrument has reported its outputs.
std::string VL70LoopMaster::recordJsonLocked() const {
  nlohmann::json record = {{"running", step_ >= kVL70MasterRunning},
                           {"connect_reply", connect_reply_},
                           {"device_output", nullptr},
                           {"fast_replies", fast_replies_},
                           {"invalid_replies", invalid_},
                           {"digital_inputs", fast_reply_.digital_inputs},
                           {"values", fast_reply_.values}};
  if (has_device_output_)
    record["device_output"] = {{"status", device_output_.status},
                               {"digital_outputs", device_output_.digital_outputs},
                               {"analog_outputs", device_output_.analog_outputs},
                               {"averaging_period", device_output_.averaging_period},
                               {"trigger_points", device_output_.trigger_points}};
  return record.dump();
}

}  // namespace sim
