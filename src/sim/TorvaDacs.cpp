/*
 * Models DAC chips that are commanded through shared RAM and drives their outputs into the analog
 * world. serve() takes waiting command words into the data and offset registers, while play() sets
 * the leading data registers directly; both publish all outputs, but only after a change or a new
 * configuration. Registers, mode and settings are shared under one mutex, and the methods ending
 * in Locked expect the caller to hold it.
 */
#include "sim/TorvaDacs.h"

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

#include "sim/AnalogWorld.h"
#include "std/logging.h"

namespace sim {

namespace torva {

// Output names count from 1 while slots count from 0, so publishLocked() passes s + 1.
std::string strip_output(unsigned n) { return "torva/strip" + std::to_string(n); }

}  // namespace torva

namespace {

// A resistance must be a positive number: it divides the output voltage.
void torva_resistance(const nlohmann::json& section, const char* key, double& target) {
  auto it = section.find(key);
  if (it == section.end()) return;
  // Written as a negated comparison so that NaN is refused too. A refused value leaves the default
  // in target.
  if (!it->is_number() || !(it->get<double>() > 0.0) || !std::isfinite(it->get<double>())) {
    LOG("Error: sim/machine.json torva ", key, " not taken: not a positive number");
    return;
  }
  target = it->get<double>();
}

}  // namespace

// Each part falls back on its own: a bad resistance or offset entry is logged and the others still
// apply.
TorvaDacs::Settings TorvaDacs::settings(const std::string& document) {
  Settings settings;
  if (document.empty()) return settings;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(document);
  } catch (const std::exception&) {
    // The machine's configuration reported it already; the defaults hold.
    return settings;
  }
  auto section = json.find("torva");
  if (section == json.end() || !section->is_object()) return settings;
  torva_resistance(*section, "strip_resistance", settings.strip_resistance);
  torva_resistance(*section, "hcc_resistance", settings.hcc_resistance);
  auto errors = section->find("offset_errors");
  if (errors == section->end()) return settings;
  if (!errors->is_object()) {
    LOG("Error: sim/machine.json torva offset_errors not taken: not an object");
    return settings;
  }
  for (const auto& [key, value] : errors->items()) {
    try {
      const unsigned long slot = std::stoul(key);
      // A key without a leading number makes stoul throw, and this throw joins it in the same
      // handler. A key of -1 wraps to a huge number and fails the range test.
      if (slot >= torva::kSlots || !value.is_number()) throw std::invalid_argument("no slot and number");
      settings.offset_errors[slot] = value.get<double>();
    } catch (const std::exception&) {
      LOG("Error: sim/machine.json torva offset error ", key, " not taken: a slot from 0 to 159 and a number");
    }
  }
  return settings;
}

// 32768 is the offset that adds nothing in voltsLocked().
TorvaDacs::TorvaDacs() { offset_.fill(32768); }

void TorvaDacs::configure(const Settings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  // Makes the next serve() or play() publish even if no register changes, so the new resistances
  // and errors reach the outputs.
  published_ = false;
}

bool TorvaDacs::take(std::uint8_t* shared_ram, std::uint32_t words, unsigned count, std::uint32_t update) {
  std::atomic_ref<std::uint8_t> flag(shared_ram[update]);
  // A flag of 1 hands the words to this side. It is cleared after the last word is read, so a
  // writer that waits for 0 does not overwrite words still being taken.
  if (flag.load(std::memory_order_acquire) != 1) return false;
  for (unsigned s = 0; s < count; ++s) {
    const std::uint32_t word =
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared_ram + words + 4 * s))
            .load(std::memory_order_relaxed);
    // Bits 22 and 23 choose the register, bits 16 to 21 the address and the low 16 bits carry the
    // value. 0x00CA8000 sets the data register (3) at address 10, channel 2, to 0x8000.
    const std::uint32_t address = (word >> 16) & 0x3F;
    if (address < 8 || address >= 8 + torva::kChannelsPerChip) continue;
    // The position of the word selects only the chip; the channel comes from the address, so words
    // for one chip may stand in any order.
    const unsigned slot = (s / torva::kChannelsPerChip) * torva::kChannelsPerChip + (address - 8);
    const auto value = static_cast<std::uint16_t>(word & 0xFFFF);
    switch ((word >> 22) & 3) {
      case 3:
        data_[slot] = value;
        break;
      case 2:
        offset_[slot] = value;
        break;
      default:
        break;
    }
  }
  flag.store(0, std::memory_order_release);
  return true;
}

void TorvaDacs::serve(std::uint8_t* shared_ram, AnalogWorld& world) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool changed = !published_;
  // The |= evaluates its right side even when changed is already true; a short-circuit || would
  // leave waiting commands untaken.
  changed |= take(shared_ram, torva::kDataCommands, torva::kSlots, torva::kDataUpdate);
  changed |= take(shared_ram, torva::kOffsetCommands, torva::kOffsetSlots, torva::kOffsetUpdate);
  const std::uint8_t mode =
      std::atomic_ref<std::uint8_t>(shared_ram[torva::kOffsetCodeMode]).load(std::memory_order_acquire);
  changed |= mode != mode_;
  mode_ = mode;
  if (!changed) return;
  publishLocked(world);
  published_ = true;
}

void TorvaDacs::play(const std::array<std::uint16_t, torva::kStrips + 1>& codes, AnalogWorld& world) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool changed = !published_;
  for (unsigned s = 0; s <= torva::kStrips; ++s) {
    changed |= data_[s] != codes[s];
    data_[s] = codes[s];
  }
  if (!changed) return;
  publishLocked(world);
  published_ = true;
}

double TorvaDacs::voltsLocked(unsigned slot) const {
  // In mode 0 the code kZeroVoltCode stands for 0 V; in the other modes code 0 does. Offset and
  // error are both in codes, so an offset of 32778 raises the output by ten codes.
  const double z = mode_ == 0 ? torva::kZeroVoltCode : 0.0;
  return (double(data_[slot]) + (double(offset_[slot]) - 32768.0) + settings_.offset_errors[slot] - z) /
         torva::kCodesPerVolt;
}

void TorvaDacs::publishLocked(AnalogWorld& world) const {
  // Strips and the high-current output are driven as volts divided by resistance, the high-voltage
  // output as plain volts.
  for (unsigned s = 0; s < torva::kStrips; ++s)
    world.drive(torva::strip_output(s + 1), voltsLocked(s) / settings_.strip_resistance);
  world.drive(torva::kHighCurrentOutput, voltsLocked(torva::kHighCurrentSlot) / settings_.hcc_resistance);
  world.drive(torva::kHighVoltageOutput, voltsLocked(torva::kHighVoltageSlot));
}

std::uint16_t TorvaDacs::dataRegister(unsigned slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot < torva::kSlots ? data_[slot] : 0;
}

std::uint16_t TorvaDacs::offsetRegister(unsigned slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot < torva::kSlots ? offset_[slot] : 0;
}

double TorvaDacs::volts(unsigned slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot < torva::kSlots ? voltsLocked(slot) : 0.0;
}

}  // namespace sim
