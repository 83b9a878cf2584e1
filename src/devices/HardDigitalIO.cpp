#include "devices/HardDigitalIO.h"

#include <algorithm>
#include <mutex>

#include "core/member.h"

namespace {

struct PinMode {
  const char* name;
  const char* label;
  const char* icon;
  bool hidden;
};

constexpr PinMode kPinModes[] = {
    {"input", "GP Input", "log-in", false},          {"output", "GP Output", "log-out", false},
    {"pwm", "PWM Output", "stopwatch", true},        {"timer", "Timer I/O", "time", true},
    {"encoder", "Encoder Input", "layout-circle", true}, {"capture", "Capture Input", "clip", true},
    {"uart_rx", "UART Receiver", "console", true},   {"uart_tx", "UART Transmitter", "console", true},
    {"can_rx", "CAN Receiver", "chat", true},        {"can_tx", "CAN Transmitter", "chat", true},
    {"pru_input", "Process Input", "code-block", false}, {"pru_output", "Process Output", "code-block", false},
};

std::mutex process_pins_mutex;
std::vector<HardDigitalIO*>& process_pin_list() {
  static std::vector<HardDigitalIO*> pins;
  return pins;
}

}  // namespace

HardDigitalIO::HardDigitalIO(const VTree& tree)
    : DigitalIO(tree),
      mode(member::tree(this, "mode", "I/O Mode", "Select the operating mode for the digital I/O.")
               .set("value", "input")
               .set("dropdown/value", "true")
               .set("store", "config")
               .set("permissions", "protected")),
      process_signal(member::tree(this, "process_signal", "Process Signal")
                         .set("store", "config")
                         .set("permissions", "protected")),
      pru_gpio_index(member::tree(this, "pru_gpio_index", "PRU GPIO Index", "The PRU GPIO index used for the digital.")
                         .set("readonly", "true")
                         .set("hidden", "true")) {
  for (const PinMode& option : kPinModes) {
    VTree option_tree(&mode);
    option_tree.set("name", option.name).set("label", option.label).set("icon", option.icon);
    if (option.hidden) option_tree.set("hidden", "true");
    modes_.push_back(std::make_unique<ButtonIO>(option_tree));
  }
}

HardDigitalIO::~HardDigitalIO() {
  std::lock_guard<std::mutex> lock(process_pins_mutex);
  auto& pins = process_pin_list();
  pins.erase(std::remove(pins.begin(), pins.end(), this), pins.end());
}

void HardDigitalIO::init1() {
  DigitalIO::init1();
  if (!hasProcessModes()) return;
  std::lock_guard<std::mutex> lock(process_pins_mutex);
  auto& pins = process_pin_list();
  if (std::find(pins.begin(), pins.end(), this) == pins.end()) pins.push_back(this);
}

bool HardDigitalIO::hasProcessModes() const {
  const ButtonIO& pru_input = *modes_[10];
  const ButtonIO& pru_output = *modes_[11];
  return !(pru_input.hidden.get() && pru_output.hidden.get());
}

bool HardDigitalIO::isProcessSignal(StringView name) const {
  if (process_signal.value.get() != name.str()) return false;
  return mode.isSelected(*modes_[10]) || mode.isSelected(*modes_[11]);
}

std::vector<Disconnector> HardDigitalIO::subscribeProcessChanges(const std::function<void()>& callback) {
  return {mode.value.get(EVENT_VALUE_CHANGED).connect(callback),
          process_signal.value.get(EVENT_VALUE_CHANGED).connect(callback)};
}

std::vector<HardDigitalIO*> HardDigitalIO::processPins() {
  std::lock_guard<std::mutex> lock(process_pins_mutex);
  return process_pin_list();
}
