#include "devices/HardDigitalIO.h"

#include <algorithm>
#include <mutex>

#include "core/member.h"
#include "devices/PinConfig.h"
#include "formats/HTML.h"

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
constexpr std::size_t kPruInputMode = 10, kPruOutputMode = 11;

constexpr PinMode kPullModes[] = {
    {"disable", "Disable", "cross", false}, {"down", "Pull Down", "arrow-down", false}, {"up", "Pull Up", "arrow-up", false}};
constexpr std::size_t kPullDisable = 0, kPullUp = 2;

std::mutex process_pins_mutex;
std::vector<HardDigitalIO*>& process_pin_list() {
  static std::vector<HardDigitalIO*> pins;
  return pins;
}

// A setting whose listener is attached through its tree. Its default value
// comes from the pin's tree (hard_digital_defaults), which the start pass
// applies after the setting has attached the listener, so the listener also
// runs for the default.
template <typename F>
VTree pin_setting(Vertex* owner, const char* name, const char* label, const char* detail, F&& listener) {
  VTree tree = member::tree(owner, name, label, detail)
                   .set("store", "config")
                   .set("permissions", "protected");
  tree.events().get(EVENT_VALUE_CHANGED).connect(std::forward<F>(listener));
  return tree;
}

VTree hard_digital_defaults(const VTree& tree) {
  return VTree().set("mode/value", "input").set("pull_mode/value", "down").set("slew_control/value", "false").merge(
      tree);
}

VTree pin_in_defaults(const VTree& tree) {
  return VTree().set("readonly", "true").set("mode/output/hidden", "true").set("mode/pru_output/hidden", "true").merge(
      tree);
}

VTree pin_out_defaults(const VTree& tree) {
  return VTree()
      .set("mode/value", "output")
      .set("mode/input/hidden", "true")
      .set("mode/pru_input/hidden", "true")
      .set("pull_mode/value", "disable")
      .merge(tree);
}

}  // namespace

HardDigitalIO::HardDigitalIO(const VTree& tree, GPIOModule::Channel& channel)
    : DigitalIO(hard_digital_defaults(tree)),
      mode(pin_setting(this, "mode", "I/O Mode", "Select the operating mode for the digital I/O.",
                       [this] { updateMode(); })
               .set("dropdown/value", "true")),
      process_signal(member::tree(this, "process_signal", "Process Signal")
                         .set("store", "config")
                         .set("permissions", "protected")),
      pull_mode(pin_setting(this, "pull_mode", "Pull Mode", "Select whether to disable, pull up, or pull down the pin.",
                            [this] { updatePull(); })
                    .set("dropdown/value", "true")),
      slew_control(pin_setting(this, "slew_control", "Output Slew Control",
                               "When enabled the rise time of the outputs are slowed down.",
                               [this] { updateSlew(); })),
      pru_gpio_index(member::tree(this, "pru_gpio_index", "PRU GPIO Index", "The PRU GPIO index used for the digital.")
                         .set("readonly", "true")
                         .set("hidden", "true")),
      channel_(channel) {
  auto add_options = [](SelectIO& select, const auto& table, std::vector<std::unique_ptr<ButtonIO>>& out) {
    for (const PinMode& option : table) {
      VTree option_tree(&select);
      option_tree.set("name", option.name).set("label", option.label).set("icon", option.icon);
      if (option.hidden) option_tree.set("hidden", "true");
      out.push_back(std::make_unique<ButtonIO>(option_tree));
    }
  };
  add_options(mode, kPinModes, modes_);
  add_options(pull_mode, kPullModes, pulls_);
  get(EVENT_NODE_INITIALIZED).connect([this] {
    updateMode();
    setupGPIOHooks();
  });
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

void HardDigitalIO::updateMode() {
  const std::string text = mode.value.get();
  if (auto* option = dynamic_cast<const ButtonIO*>(mode.getSelectedOption())) {
    if (option->icon.hasText()) icon.set(option->icon.get());
  }
  channel_.output_enable.value.set(text == "output");
  if (!channel_.output_enable.value.get()) channel_.command.value.set(false);
  // The products' pad rules own the mux mode and listen here.
  forEachChild<PinConfig>([](PinConfig* pad) { pad->emit(Events(20)); });
}

void HardDigitalIO::updatePull() {
  const bool enabled = !pull_mode.isSelected(*pulls_[kPullDisable]);
  const bool up = pull_mode.isSelected(*pulls_[kPullUp]);
  forEachChild<PinConfig>([enabled, up](PinConfig* pad) {
    pad->pull_enabled.value.set(enabled);
    pad->pull_direction.value.set(up);
  });
}

void HardDigitalIO::updateSlew() {
  const bool slow = slew_control.value.get();
  forEachChild<PinConfig>([slow](PinConfig* pad) { pad->slew_control.value.set(slow); });
}

void HardDigitalIO::mirrorCommandReadonly() {
  channel_.command.readonly.get(EVENT_VALUE_CHANGED).connect([this] {
    readonly.set(channel_.command.readonly.get());
  });
  readonly.set(channel_.command.readonly.get());
}

void HardDigitalIO::setupGPIOHooks() {
  channel_.readback.get(EVENT_VALUE_CHANGED).connect([this] {
    if (readonly.get()) value.set(channel_.readback.value.get());
  });
  channel_.command.get(EVENT_VALUE_CHANGED).connect([this] {
    if (!readonly.get()) value.set(channel_.command.value.get());
  });
  mirrorCommandReadonly();
  get(EVENT_VALUE_CHANGED).connect([this] {
    if (!readonly.get()) channel_.command.value.set(value.get());
  });
}

bool HardDigitalIO::hasProcessModes() const {
  return !(modes_[kPruInputMode]->hidden.get() && modes_[kPruOutputMode]->hidden.get());
}

bool HardDigitalIO::isProcessSignal(StringView name) const {
  if (process_signal.value.get() != name.str()) return false;
  return mode.isSelected(*modes_[kPruInputMode]) || mode.isSelected(*modes_[kPruOutputMode]);
}

std::vector<Disconnector> HardDigitalIO::subscribeProcessChanges(const std::function<void()>& callback) {
  return {mode.value.get(EVENT_VALUE_CHANGED).connect(callback),
          process_signal.value.get(EVENT_VALUE_CHANGED).connect(callback)};
}

std::vector<HardDigitalIO*> HardDigitalIO::processPins() {
  std::lock_guard<std::mutex> lock(process_pins_mutex);
  return process_pin_list();
}

HTML& HardDigitalIO::renderContentHTML(HTML& element) const {
  mode.renderPreviewHTML(element);
  if (hasProcessModes()) process_signal.renderPreviewHTML(element);
  pull_mode.renderPreviewHTML(element).addClass("bp5-inline");
  channel_.debounce_enable.renderPreviewHTML(element).addClass("bp5-inline");
  slew_control.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& HardDigitalIO::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  renderInputHTML(summary);
  return summary;
}

HTML& HardDigitalIO::renderInputHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  row.addClass("align-center margin-y-child-0");
  channel_.readback.renderInputHTML(row);
  DigitalIO::renderInputHTML(row);
  return row;
}

// --- HardDigitalInIO -------------------------------------------------------------

HardDigitalInIO::HardDigitalInIO(const VTree& tree, GPIOModule::Channel& channel)
    : HardDigitalIO(pin_in_defaults(tree), channel) {}

HardDigitalInIO::~HardDigitalInIO() = default;

void HardDigitalInIO::setupGPIOHooks() {
  channel().readback.value.pipe(*this);
}

HTML& HardDigitalInIO::renderContentHTML(HTML& element) const {
  mode.renderPreviewHTML(element);
  if (hasProcessModes()) process_signal.renderPreviewHTML(element);
  channel().debounce_enable.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& HardDigitalInIO::renderInputHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  row.addClass("align-center margin-y-child-0");
  DigitalIO::renderInputHTML(row);
  return row;
}

// --- HardDigitalOutIO ------------------------------------------------------------

HardDigitalOutIO::HardDigitalOutIO(const VTree& tree, GPIOModule::Channel& channel)
    : HardDigitalIO(pin_out_defaults(tree), channel) {}

HardDigitalOutIO::~HardDigitalOutIO() = default;

void HardDigitalOutIO::setupGPIOHooks() {
  mirrorCommandReadonly();
  get(EVENT_VALUE_CHANGED).connect([this] { channel().command.value.set(value.get()); });
}

HTML& HardDigitalOutIO::renderContentHTML(HTML& element) const {
  mode.renderPreviewHTML(element);
  if (hasProcessModes()) process_signal.renderPreviewHTML(element);
  slew_control.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& HardDigitalOutIO::renderInputHTML(HTML& element) const { return DigitalIO::renderInputHTML(element); }
