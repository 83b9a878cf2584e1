/*
 * Keeps the simulated legacy instruments by device name, along with a bounded log of calls. Models
 * register a setup function under a name; fromDocument() then builds instruments from a
 * configuration section, running the model's setup before the entry's own values are applied. An
 * entry that fails is logged and left out while the others go on. The model table is shared by the
 * whole process and has its own mutex, separate from the one guarding a bench's instruments and
 * calls.
 */
#include "sim/legacy/LegacyBench.h"

#include <cctype>
#include <stdexcept>

#include "sim/MachineSection.h"
#include "std/logging.h"

namespace sim {

namespace {

// Whitespace is skipped, even inside a pair, so "0A f f" gives 10 and 255. A high of -1 means no
// digit is pending; one left at the end is an error.
std::vector<std::uint8_t> bytes_of_hex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("a record holds a non-hex character");
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("a record has an odd number of hex digits");
  return bytes;
}

// A function-local static is built on first use, so registrations that run during static
// initialization in other files find it ready.
std::mutex& legacy_models_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Callers must hold legacy_models_mutex() while they use the returned map.
std::map<std::string, LegacyBench::ModelSetup>& legacy_models() {
  static std::map<std::string, LegacyBench::ModelSetup> models;
  return models;
}

// The model comes first so that the keys after it can override what its setup stored. Errors are
// thrown, and fromDocument() then drops the instrument.
void configure_instrument(LegacyInstrument& instrument, const nlohmann::json& entry) {
  if (!entry.is_object()) throw std::invalid_argument("not an object");
  if (auto it = entry.find("model"); it != entry.end()) {
    const std::string model = it->get<std::string>();
    LegacyBench::ModelSetup setup;
    {
      std::lock_guard<std::mutex> lock(legacy_models_mutex());
      auto found = legacy_models().find(model);
      if (found == legacy_models().end()) throw std::invalid_argument("no simulated model " + model);
      // Copied out so that the setup runs without the lock; a setup that itself added a model
      // would otherwise deadlock.
      setup = found->second;
    }
    setup(instrument, entry);
  }
  if (auto it = entry.find("link"); it != entry.end()) instrument.setLinkUp(it->get<bool>());
  if (auto it = entry.find("identity"); it != entry.end()) instrument.setIdentity(it->get<std::string>());
  if (auto it = entry.find("acquisition period"); it != entry.end()) {
    const int ms = it->get<int>();
    if (ms < 1) throw std::invalid_argument("the acquisition period must be 1 ms or more");
    instrument.setAcquisitionPeriodMs(ms);
  }
  if (auto it = entry.find("status"); it != entry.end()) {
    if (!it->is_object()) throw std::invalid_argument("status is not an object");
    // Keys that are absent take the defaults of a new Status, not the instrument's present values.
    LegacyInstrument::Status status;
    status.loopFlags = it->value("loop flags", status.loopFlags);
    status.state = it->value("state", status.state);
    status.errorCode = it->value("error code", status.errorCode);
    status.description = it->value("description", status.description);
    instrument.setStatus(status);
  }
  if (auto it = entry.find("records"); it != entry.end()) {
    if (!it->is_object()) throw std::invalid_argument("records is not an object");
    for (const auto& [id, hex] : it->items()) {
      std::size_t used = 0;
      const int update_id = std::stoi(id, &used);
      // stoi stops at the first character that is no digit, so "12x" would pass as 12 without this
      // check.
      if (used != id.size()) throw std::invalid_argument("a record's update id is not a number");
      instrument.setRecord(update_id, bytes_of_hex(hex.get<std::string>()));
    }
  }
  if (auto it = entry.find("settings"); it != entry.end()) {
    if (!it->is_object()) throw std::invalid_argument("settings is not an object");
    for (const auto& [name, value] : it->items()) instrument.setSetting(name, value.get<int>());
  }
}

}  // namespace

std::shared_ptr<LegacyBench> LegacyBench::fromDocument(const std::string& document) {
  auto bench = std::make_shared<LegacyBench>();
  auto section = machine_section(document, "legacy instruments");
  if (!section) return bench;
  if (!section->is_object()) {
    LOG("Error: sim/machine.json legacy instruments not taken: not an object");
    return bench;
  }
  for (const auto& [name, entry] : section->items()) {
    auto instrument = std::make_shared<LegacyInstrument>(name);
    try {
      configure_instrument(*instrument, entry);
    } catch (const std::exception& error) {
      LOG("Error: sim/machine.json legacy instrument ", name, " not taken: ", error.what());
      continue;
    }
    // Added only once fully configured. Moving the pointer leaves the instrument at its address,
    // so references to it held by record makers stay valid.
    bench->instruments_[name] = std::move(instrument);
  }
  return bench;
}

// Adding a name again replaces the earlier setup; instruments already built keep theirs.
void LegacyBench::addModel(const std::string& model, ModelSetup setup) {
  std::lock_guard<std::mutex> lock(legacy_models_mutex());
  legacy_models()[model] = std::move(setup);
}

// An unknown name gets a plain instrument on first request, and later requests return that same
// one.
std::shared_ptr<LegacyInstrument> LegacyBench::instrument(const std::string& deviceName) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& instrument = instruments_[deviceName];
  if (!instrument) instrument = std::make_shared<LegacyInstrument>(deviceName);
  return instrument;
}

void LegacyBench::logCall(std::string call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
  // One line goes in and at most one comes out, so the log holds the latest kCallLogLines calls.
  if (calls_.size() > kCallLogLines) calls_.pop_front();
}

// Returns a copy, oldest first, which stays valid after the lock is released.
std::vector<std::string> LegacyBench::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {calls_.begin(), calls_.end()};
}

void LegacyBench::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace sim
