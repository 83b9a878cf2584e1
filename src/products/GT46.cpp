/*
 * Runs a board with twelve switched ports, each made of one GPIO output, a jack input on one I2C
 * expander and a button input on the other. The constructor builds the nodes, init1 sets up the
 * pads and binds each port to its channels, and the initialized events then subscribe the
 * handlers, so binding has to come before them. After that a page press or a button toggles a
 * port's output command, and each component evaluation switches off ports that have been on too
 * long with no jack present. The rest keeps pad modes in step with the expansion pins and renders
 * the pages.
 */
#include "products/GT46.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/TimerIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<GT46> GT46_registration("gt46");

VTree gt46_defaults(const VTree& tree) {
  return VTree()
      .set("label", "GT46")
      .set("detail", "GT46")
      .set("timer_4/hidden", "false")
      .set("timer_7/hidden", "false")
      .set("pwm_0/hidden", "false")
      .set("pwm_1/hidden", "false")
      .set("qep_0/hidden", "false")
      .merge(tree);
}

// Where each port is wired: its output line (bank, channel) and its jack and
// button channels ("1" to "16") of the two expanders.
struct Gt46Wiring {
  unsigned bank, channel, jack, button;
};
// Row i belongs to port i + 1. The first row gives port 1 the output gpio_1[13], jack channel 14
// and button channel 2, which init1 turns into control_1.channels[13] and control_2.channels[1].
// No output, jack or button appears twice; a repeated entry would tie two ports to one line.
constexpr Gt46Wiring kGt46Wiring[GT46::kPorts] = {
    {1, 13, 14, 2}, {0, 22, 15, 3}, {1, 14, 16, 4}, {0, 26, 8, 5}, {0, 23, 7, 6},  {1, 15, 6, 7},
    {0, 27, 1, 8},  {2, 1, 2, 16},  {1, 12, 3, 15}, {1, 16, 4, 14}, {1, 17, 5, 13}, {3, 16, 13, 1}};

// The i2c2 pads, then the port lines, the enable line and the sense line.
constexpr std::uint32_t kGt46BusPads[] = {0x44E1097C, 0x44E10978};
constexpr std::uint32_t kGt46BusPadValue = 0x73;
constexpr std::uint32_t kGt46LinePads[] = {0x44E10818, 0x44E10834, 0x44E10820, 0x44E10838, 0x44E10828,
                                           0x44E10824, 0x44E1083C, 0x44E1082C, 0x44E1088C, 0x44E10830,
                                           0x44E10840, 0x44E10844, 0x44E10998, 0x44E1099C};
constexpr std::uint32_t kGt46LinePadValue = 0x2F;

// The order of the ports on the pages.
constexpr std::size_t kGt46PageOrder[GT46::kPorts] = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

VTree gt46_expander(I2CBus& bus, const char* name, int address) {
  return member::tree(&bus, name).set("address/value", std::to_string(address));
}

VTree gt46_expansion(Vertex* product) {
  VTree tree = member::tree(product, "digital_expansion");
  struct Shown {
    const char* pin;
    const char* option;
    const char* label;
  };
  const Shown shown[] = {{"d1", "pwm", "PWM 0 A Output"},       {"d1", "encoder", "Encoder 0 A Input"},
                         {"d1", "timer", "Timer 4 I/O"},        {"d1", "uart_rx", nullptr},
                         {"d2", "pwm", "PWM 0 B Output"},       {"d2", "encoder", "Encoder 0 B Input"},
                         {"d2", "uart_tx", nullptr},            {"d3", "pwm", "PWM 1 A Output"},
                         {"d3", "encoder", "Encoder 0 Index Input"}, {"d3", "timer", "Timer 7 I/O"},
                         {"d4", "pwm", "PWM 1 B Output"},       {"d4", "uart_tx", nullptr}};
  for (const Shown& option : shown) {
    const std::string path = std::string(option.pin) + "/mode/" + option.option;
    tree.set(path + "/hidden", "false");
    // A null label leaves the option's own label in place and only unhides it.
    if (option.label) tree.set(path + "/label", option.label);
  }
  for (const char* pin : {"d1", "d2", "d3", "d4"}) {
    tree.set(std::string(pin) + "/mode/pru_input/hidden", "true");
    tree.set(std::string(pin) + "/mode/pru_output/hidden", "true");
    tree.set(std::string(pin) + "/process_signal/hidden", "true");
  }
  return tree;
}

// The address is stored as decimal text, so 0x44E10990 becomes "1155598736".
VTree gt46_pad(Vertex* owner, const char* name, std::uint32_t address) {
  return member::tree(owner, name).set("register_offset/value", std::to_string(address));
}

// Nodes are named port_node_1 to port_node_12 while the array counts from 0. They are held by
// pointer, so returning the array moves only the pointers; the nodes stay where they are, which
// matters because their handlers capture this.
std::array<std::unique_ptr<GT46::GT46PortNode>, GT46::kPorts> gt46_ports(Vertex* product) {
  std::array<std::unique_ptr<GT46::GT46PortNode>, GT46::kPorts> ports;
  for (std::size_t i = 0; i < GT46::kPorts; ++i)
    ports[i] = std::make_unique<GT46::GT46PortNode>(
        member::tree(product, ("port_node_" + std::to_string(i + 1)).c_str(), "Port Node"));
  return ports;
}

// Port timers are started and compared with this one clock, in nanoseconds. The clock function is
// loaded at each call, so a replaced clock takes effect on the next reading.
std::int64_t gt46_now() { return TimerIO::clock.load()(); }

}  // namespace

// ------------------------------------------------------------------ port

GT46::GT46PortNode::GT46PortNode(const VTree& tree)
    : Node(tree),
      timer_start(gt46_now()),
      switch_port(member::tree(this, "switch_port", "Port", "Turn on/off power").set("icon", "power")),
      port_name(member::tree(this, "port_name", "Port", "Rename port").set("store", "config")),
      overcurrent(member::tree(this, "overcurrent", "Overcurrent", "True if overcurrent")
                      .set("value", "false")
                      .set("readonly", "true")
                      .set("hidden", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

GT46::GT46PortNode::~GT46PortNode() = default;

// Keeps pointers to channels that belong to the product's modules; the port does not own them. The
// three are set together, so a test of output_channel alone also covers the jack and the button.
// It must run before the node's initialized event, since onInitialized returns without subscribing
// when the port is unbound.
void GT46::GT46PortNode::bind(GPIOModule::Channel& output, DigitalIO& jack, DigitalIO& button) {
  output_channel = &output;
  jack_channel = &jack;
  button_channel = &button;
}

// A command that was never set counts as off. The port must be bound, as output_channel is used
// without a check.
bool GT46::GT46PortNode::isOn() const {
  const DigitalIO& command = output_channel->command;
  return !command.value.isUnset() && command.value.get();
}

void GT46::GT46PortNode::toggle() {
  if (!output_channel) return;
  // The mutex is recursive because setting the command can run onCommandChanged on this same
  // thread, which locks it again. Holding it across the read and the write keeps two presses from
  // both acting on the same old state.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  output_channel->command.value.set(!isOn());
}

// Switches the port off once it has been on for more than kSwitchOffSeconds with no jack present.
// The time counts from the first evaluation after switch-on, not from the press: on at 10.0 s and
// first evaluated at 10.2 s, the port is not switched off here before 40.2 s has passed.
void GT46::GT46PortNode::evaluateSwitchOff(std::int64_t now_ns) {
  if (!output_channel) return;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!isOn()) return;
  if (timer_restart) {
    timer_start = now_ns;
    timer_restart = false;
  }
  // Divided, not multiplied by 1e-9: exactly 30 s must compare as 30.0.
  if (static_cast<double>(now_ns - timer_start) / 1e9 <= kSwitchOffSeconds) return;
  // A present jack keeps the port on but does not restart the timer, so pulling it after the time
  // is up switches the port off at the next evaluation. An unset jack reading counts as no jack.
  if (!jack_channel->value.isUnset() && jack_channel->value.get()) return;
  output_channel->command.value.set(false);
  timer_start = now_ns;
}

void GT46::GT46PortNode::onInitialized() {
  if (!output_channel) return;
  button_channel->readonly.set(true);
  jack_channel->readonly.set(true);
  jack_channel->label.set("Jack");
  output_channel->output_enable.value.set(true);

  switch_port.get(EVENT_IO_PRESSED).connect([this] { toggle(); });
  button_channel->value.get(EVENT_VALUE_CHANGED).connect([this] {
    // The event comes for press and release alike; acting only on true gives one toggle per press.
    if (button_channel->value.get()) toggle();
  });
  output_channel->command.value.get(EVENT_VALUE_CHANGED).connect([this] { onCommandChanged(); });
  port_name.value.get(EVENT_VALUE_CHANGED).connect([this] { updateLabel(); });
  // The subscriptions above act on later changes only, so the first colour and label are set by
  // hand.
  updateColor();
  updateLabel();
}

void GT46::GT46PortNode::onCommandChanged() {
  updateColor();
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Covers a switch-on by page, button or other write to the command, as they all change the same
  // value. Switching off clears a restart still waiting, and the timer itself is moved later in
  // evaluateSwitchOff.
  timer_restart = isOn();
}

void GT46::GT46PortNode::updateColor() { switch_port.color.set(std::string(isOn() ? "green" : "red")); }

void GT46::GT46PortNode::updateLabel() {
  const std::string name = port_name.value.isUnset() ? std::string() : port_name.value.get();
  // An empty or unset name falls back to the label that init1 gave, so an unnamed port 3 shows
  // "Port 3".
  switch_port.label.set(name.empty() ? port_name.label.get() : name);
}

HTML& GT46::GT46PortNode::renderContentHTML(HTML& element) const {
  HTML& cell = element.addDiv("gaps grow-1");
  cell.setAttribute("style", "width: 100%;");
  HTML& details = cell.addChild("details");
  details.setAttribute("open", true);
  HTML& summary = details.addChild("summary");
  summary.setAttribute("class", "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  summary.addIcon("power");
  summary.addLabel("bp5-label grow-1", switch_port.getLabel());
  // Stays hidden unless the product unhides it, which onInitialized does for the last port alone.
  if (!overcurrent.hidden.get()) overcurrent.renderPreviewHTML(summary).addClass("x-compact bp5-inline");
  if (jack_channel) jack_channel->renderPreviewHTML(details);
  switch_port.renderInputHTML(details).addClass("bp5-large bp5-fill");
  return element;
}

// ------------------------------------------------------------------ product

GT46::GT46(const VTree& tree)
    : AM335X(gt46_defaults(tree)),
      control_1(gt46_expander(i2c2, "control_1", 32)),
      control_2(gt46_expander(i2c2, "control_2", 33)),
      ports_(gt46_ports(this)),
      digital_expansion(gt46_expansion(this), gpio_2[2], gpio_2[5], gpio_2[3], gpio_2[4], i2c2),
      d1_gpio(gt46_pad(&digital_expansion.d1, "d1_gpio", 0x44E10990)),
      d1_aux1(gt46_pad(&digital_expansion.d1, "d1_aux1", 0x44E10890)),
      d1_aux2(gt46_pad(&digital_expansion.d1, "d1_aux2", 0x44E109A0)),
      d1_aux3(gt46_pad(&digital_expansion.d1, "d1_aux3", 0x44E10980)),
      d2_gpio(gt46_pad(&digital_expansion.d2, "d2_gpio", 0x44E10994)),
      d2_aux1(gt46_pad(&digital_expansion.d2, "d2_aux1", 0x44E10984)),
      d2_aux2(gt46_pad(&digital_expansion.d2, "d2_aux2", 0x44E109A4)),
      d3_gpio(gt46_pad(&digital_expansion.d3, "d3_gpio", 0x44E10848)),
      d3_aux1(gt46_pad(&digital_expansion.d3, "d3_aux1", 0x44E109B4)),
      d3_aux2(gt46_pad(&digital_expansion.d3, "d3_aux2", 0x44E109A8)),
      d4_gpio(gt46_pad(&digital_expansion.d4, "d4_gpio", 0x44E1084C)),
      d4_aux1(gt46_pad(&digital_expansion.d4, "d4_aux1", 0x44E1095C)),
      xdisplay(member::tree(this, "xdisplay").set("hidden", "true"), *this),
      enable_line(gpio_1[6]),
      overcurrent_line(gpio_3[17]) {
  // The rules capture references to the pads and expansion pins, so they are subscribed in the
  // body, once those members exist.
  subscribePadRules();
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

GT46::~GT46() = default;

void GT46::init1() {
  AM335X::init1();
  // Pads are muxed before the enable line is driven and the ports are bound, so the lines already
  // have their function when they are first used.
  for (std::uint32_t pad : kGt46BusPads) pin::mux(pad, kGt46BusPadValue);
  for (std::uint32_t pad : kGt46LinePads) pin::mux(pad, kGt46LinePadValue);
  for (std::size_t i = 0; i < kPorts; ++i) ports_[i]->port_name.label.set("Port " + std::to_string(i + 1));
  enable_line.output_enable.value.set(true);
  enable_line.command.value.set(true);
  GPIOModule* banks[] = {&gpio_0, &gpio_1, &gpio_2, &gpio_3};
  for (std::size_t i = 0; i < kPorts; ++i) {
    const Gt46Wiring& wiring = kGt46Wiring[i];
    // The bank number indexes the four GPIO modules directly, while jack and button numbers count
    // from 1 and need the subtraction.
    ports_[i]->bind((*banks[wiring.bank])[wiring.channel], control_1.channels[wiring.jack - 1],
                    control_2.channels[wiring.button - 1]);
  }
}

void GT46::onInitialized() {
  port(kPorts).overcurrent.hidden.set(false);
  overcurrent_line.readback.value.get(EVENT_VALUE_CHANGED).connect([this] { updateOvercurrent(); });
  // Takes in a level that was already present before the subscription.
  updateOvercurrent();
  get(EVENT_COMPONENT_EVALUATE).connect([this] { evaluateSwitchOff(); });
}

void GT46::updateOvercurrent() {
  const DigitalIO& readback = overcurrent_line.readback;
  if (readback.value.isUnset()) return;
  // The sense line is active low: a reading of false reports overcurrent. With no reading yet, the
  // early return keeps the former value.
  port(kPorts).overcurrent.value.set(!readback.value.get());
}

void GT46::evaluateSwitchOff() {
  for (const auto& port : ports_) port->evaluateSwitchOff(gt46_now());
}

void GT46::subscribePadRules() {
  using U8 = unsigned char;
  // A pad's mux mode follows its pin's function each time the pin applies one.
  auto rule = [](PinConfig& pad, HardDigitalIO& owner, const char* option, U8 mode) {
    pad.get(Events(20)).connect([&pad, &owner, option, mode] {
      // Of the pads tied to one pin, only the one whose option matches gets its own mode, and the
      // others get 7. With d1 on "timer", d1_aux1 gets 2 while d1_gpio, d1_aux2 and d1_aux3 get 7
      // as their rules run.
      pad.mux_mode.value.set(owner.mode.value.get() == option ? mode : U8(7));
    });
  };
  DigitalExpansion& port = digital_expansion;
  rule(d1_gpio, port.d1, "pwm", 1);
  rule(d1_aux1, port.d1, "timer", 2);
  rule(d1_aux2, port.d1, "encoder", 1);
  rule(d1_aux3, port.d1, "uart_rx", 5);
  rule(d2_gpio, port.d2, "pwm", 1);
  rule(d2_aux1, port.d2, "uart_tx", 5);
  rule(d2_aux2, port.d2, "encoder", 1);
  rule(d3_gpio, port.d3, "pwm", 6);
  rule(d3_aux1, port.d3, "timer", 4);
  rule(d3_aux2, port.d3, "encoder", 1);
  rule(d4_gpio, port.d4, "pwm", 6);
  rule(d4_aux1, port.d4, "uart_tx", 4);
}

// ------------------------------------------------------------------ pages

HTML& GT46::renderPortsHTML(HTML& element) const {
  for (std::size_t row = 0; row < 3; ++row) {
    if (row > 0) {
      element.addBr();
      element.addHr();
      element.addBr();
    }
    HTML& line = element.addRow("gaps");
    line.setAttribute("style", "width: 100%;");
    for (std::size_t cell = 0; cell < 4; ++cell) {
      HTML& box = line.addDiv("gaps grow-1");
      box.setAttribute("style", "width: 25%;");
      // Three rows of four use up the twelve entries: row 2, cell 1 reads entry 9, which is port
      // 9.
      port(kGt46PageOrder[row * 4 + cell]).renderContentHTML(box);
    }
  }
  return element;
}

HTML& GT46::renderLinksHTML(HTML& element) const {
  HTML& control = element.addChild("div");
  control.setAttribute("path", getPath() + "/Control");
  control.setAttribute("icon", "power");
  control.setAttribute("label", "Control");
  control.setAttribute("large", true);
  // The Control panel is filled before the base class adds its own links, so it comes first.
  renderPortsHTML(control);
  return AM335X::renderLinksHTML(element);
}

HTML& GT46::renderContentHTML(HTML& element) const {
  HTML& tabs = element.addChild("x-tabs");
  tabs.setAttribute("class", "grow-1");
  tabs.setAttribute("large", true);
  HTML& configuration = tabs.addChild("div");
  configuration.setAttribute("path", getPath() + "/config")
      .setAttribute("icon", "cog")
      .setAttribute("label", "Configuration")
      .setAttribute("style", "margin-right: 40px;");
  renderConfigurationHTML(configuration.addColumn("gaps"));
  // The network and administration panels are optional and are left out when their pointers are
  // null.
  if (net) net->renderPanelHTML(tabs).setAttribute("style", "margin-right: 40px;");
  if (admin) admin->renderPanelHTML(tabs).setAttribute("style", "margin-right: 40px;");
  return element;
}

HTML& GT46::renderConfigurationHTML(HTML& element) const {
  HTML& names = element.addSection("", "Port Name", "annotation");
  for (std::size_t number : kGt46PageOrder) port(number).port_name.renderPreviewHTML(names).addClass("bp5-inline");
  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  digital_expansion.renderContentHTML(digital);
  renderDigitalModulesHTML(digital);
  return element;
}
