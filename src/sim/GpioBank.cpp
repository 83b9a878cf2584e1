#include "sim/GpioBank.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/Machine.h"
#include "std/logging.h"

namespace sim {

void GpioBank::reset(RegisterBlock& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  block_ = &block;
  oe_ = 0xFFFFFFFFu;
  out_ = 0;
  update();
}

std::uint32_t GpioBank::update() {
  std::uint32_t before = in_;
  in_ = (out_ & ~oe_) | (external_ & oe_);
  if (block_) {
    block_->write(OE, oe_);
    block_->write(DATAOUT, out_);
    block_->write(DATAIN, in_);
    // Both read back as DATAOUT, as on the chip.
    block_->write(SETDATAOUT, out_);
    block_->write(CLEARDATAOUT, out_);
  }
  return before ^ in_;
}

void GpioBank::stored(RegisterBlock&, const RegisterStore& store) {
  std::uint32_t word = store.offset & ~3u;
  std::uint32_t changed = 0, levels = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (word) {
      case OE:
        oe_ = store.new_word;
        break;
      case DATAOUT:
        out_ = store.new_word;
        break;
      case SETDATAOUT:
        out_ |= store.value << (8 * (store.offset & 3));  // a narrower store sets only its bytes
        break;
      case CLEARDATAOUT:
        out_ &= ~(store.value << (8 * (store.offset & 3)));
        break;
      case DATAIN:
        break;  // read-only: the levels are put back below
      default:
        return;
    }
    changed = update();
    levels = in_;
  }
  notify(changed, levels);
}

void GpioBank::setInput(unsigned line, bool level) {
  if (line > 31) return;
  std::uint32_t changed = 0, levels = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    external_ = level ? external_ | (1u << line) : external_ & ~(1u << line);
    changed = update();
    levels = in_;
  }
  notify(changed, levels);
}

void GpioBank::notify(std::uint32_t changed, std::uint32_t levels) {
  if (changed == 0) return;
  std::vector<Listener> listeners;
  {
    std::lock_guard<std::mutex> lock(listeners_mutex_);
    for (const auto& entry : listeners_) listeners.push_back(entry.second);
  }
  for (unsigned line = 0; line < 32; ++line) {
    if ((changed & (1u << line)) == 0) continue;
    for (const auto& listener : listeners) listener(line, (levels >> line) & 1u);
  }
}

void GpioBank::setInputSource(unsigned line, std::function<bool()> source) {
  if (line > 31) return;
  std::lock_guard<std::mutex> lock(sources_mutex_);
  sources_.erase(std::remove_if(sources_.begin(), sources_.end(), [line](const auto& s) { return s.first == line; }),
                 sources_.end());
  if (source) sources_.emplace_back(line, std::move(source));
}

void GpioBank::read(RegisterBlock&, std::uint32_t offset, unsigned) {
  if ((offset & ~3u) != DATAIN) return;
  std::vector<std::pair<unsigned, bool>> levels;
  {
    std::lock_guard<std::mutex> lock(sources_mutex_);
    for (const auto& [line, source] : sources_) levels.emplace_back(line, source());
  }
  for (const auto& [line, level] : levels) setInput(line, level);
}

bool GpioBank::input(unsigned line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line < 32 && (external_ >> line) & 1u;
}

bool GpioBank::level(unsigned line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line < 32 && (in_ >> line) & 1u;
}

bool GpioBank::outputEnabled(unsigned line) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return line < 32 && ((oe_ >> line) & 1u) == 0;
}

std::uint32_t GpioBank::outputEnableWord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return oe_;
}

std::uint32_t GpioBank::dataOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::uint32_t GpioBank::dataIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return in_;
}

int GpioBank::addListener(Listener listener) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  int id = next_listener_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void GpioBank::removeListener(int id) {
  std::lock_guard<std::mutex> lock(listeners_mutex_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(), [id](const auto& e) { return e.first == id; }),
                   listeners_.end());
}

void configure_gpio_inputs(Machine& machine, const std::string& document) {
  if (document.empty()) return;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(document);
  } catch (const std::exception&) {
    return;  // the machine's configuration said so already
  }
  if (!json.is_object()) return;
  auto inputs = json.find("gpio inputs");
  if (inputs == json.end()) return;
  if (!inputs->is_object()) {
    LOG("Error: sim/machine.json gpio inputs not taken: not an object");
    return;
  }
  for (const auto& [key, entry] : inputs->items()) {
    try {
      const std::size_t slash = key.find('/');
      if (slash == std::string::npos) throw std::invalid_argument("not <bank>/<line>");
      const std::string bank_name = key.substr(0, slash);
      std::size_t used = 0;
      const unsigned long line = std::stoul(key.substr(slash + 1), &used);
      if (used != key.size() - slash - 1 || line > 31) throw std::invalid_argument("no such line");
      GpioBank* bank = machine.memory().model<GpioBank>(bank_name);
      if (!bank) throw std::invalid_argument("no such bank");
      const std::string input = entry.get<std::string>();
      if (input.empty()) throw std::invalid_argument("empty input");
      const AnalogWorld& world = machine.analog();
      bank->setInputSource(static_cast<unsigned>(line),
                           [&world, input] { return world.input(input) > kGpioInputThresholdVolts; });
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json gpio input ", key, " not taken: ", e.what());
    }
  }
}

}  // namespace sim
