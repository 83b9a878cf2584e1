#include "sim/GpioBank.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/Machine.h"
#include "sim/MachineSection.h"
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

void GpioBank::driveDataOut(unsigned line, bool level) {
  if (line > 31) return;
  std::uint32_t changed = 0, levels = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ = level ? out_ | (1u << line) : out_ & ~(1u << line);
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

GpioLine gpio_line(Machine& machine, const std::string& name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string::npos) throw std::invalid_argument("not <bank>/<line>: " + name);
  const std::string bank_name = name.substr(0, slash);
  std::size_t used = 0;
  unsigned long line = 32;
  try {
    line = std::stoul(name.substr(slash + 1), &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != name.size() - slash - 1 || line > 31) throw std::invalid_argument("no such line: " + name);
  GpioBank* bank = machine.memory().model<GpioBank>(bank_name);
  if (!bank) throw std::invalid_argument("no such bank: " + name);
  return {bank, static_cast<unsigned>(line)};
}

void configure_gpio_inputs(Machine& machine, const std::string& document, const char* file) {
  auto inputs = machine_section(document, "gpio inputs");
  if (!inputs) return;
  if (!inputs->is_object()) {
    LOG("Error: ", file, " gpio inputs not taken: not an object");
    return;
  }
  for (const auto& [key, entry] : inputs->items()) {
    try {
      const GpioLine line = gpio_line(machine, key);
      const std::string input = entry.get<std::string>();
      if (input.empty()) throw std::invalid_argument("empty input");
      const AnalogWorld& world = machine.analog();
      line.bank->setInputSource(line.line, [&world, input] { return world.input(input) > kGpioInputThresholdVolts; });
    } catch (const std::exception& e) {
      LOG("Error: ", file, " gpio input ", key, " not taken: ", e.what());
    }
  }
}

void configure_gpio_wiring(Machine& machine, const std::string& document) {
  auto wiring = machine_section(document, "gpio wiring");
  if (!wiring) return;
  if (!wiring->is_array()) {
    LOG("Error: sim/machine.json gpio wiring not taken: not a list");
    return;
  }
  for (const auto& entry : *wiring) {
    try {
      const GpioLine from = gpio_line(machine, entry.at("from").get<std::string>());
      const GpioLine to = gpio_line(machine, entry.at("to").get<std::string>());
      if (from.bank == to.bank && from.line == to.line) throw std::invalid_argument("a line wired to itself");
      // The banks live as long as the machine's memory, and so do their listeners.
      from.bank->addListener([from, to](unsigned line, bool level) {
        if (line == from.line) to.bank->setInput(to.line, level);
      });
      to.bank->setInput(to.line, from.bank->level(from.line));
    } catch (const std::exception& e) {
      LOG("Error: sim/machine.json gpio wire ", entry.dump(), " not taken: ", e.what());
    }
  }
}

}  // namespace sim
