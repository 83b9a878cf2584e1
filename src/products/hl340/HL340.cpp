#include "products/hl340/HL340.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<HL340> hl340_registration("hl340");

// The configuration reader names a node after its element when the element
// has no "name": the element "hl340" alone still makes the node "HL340",
// the name the treatment control system's map and the pages use.
VTree hl340_defaults(const VTree& tree) {
  const std::string* name = tree.find("name");
  const bool unnamed = !name || *name == "hl340";
  VTree defaults = VTree()
      .set("name", "HL340")
      .set("label", "Treatment Monitor Console")
      .set("pruss/pru0/install/value", "hl340_counter_app")
      .set("pruss/pru1/install/value", "hl340_pru1")
      .set("pll_clock_select_module/timer7_clock_source/value", "0")
      .set("i2c2/update_period/value", "5")
      .merge(tree);
  if (unnamed) defaults.set("name", "HL340");
  return defaults;
}

// Pad-control words: GPIO (mode 7), receiver on, pull disabled / down / up.
constexpr std::uint32_t kGpioNoPull = 0x2F;
constexpr std::uint32_t kGpioPullDown = 0x27;
constexpr std::uint32_t kGpioPullUp = 0x37;

struct Hl340Pad {
  std::uint32_t offset;
  std::uint32_t value;
};

// In the order the console writes them. Mode 1 on mcasp0_aclkr is the eQEP0
// A input (the unfiltered pulses), mode 2 on xdma_event_intr1 the timer
// clock input (TCLKIN), mode 6 on the other McASP pads PRU core 0 inputs;
// the button contacts pull down and the 24 V sense pulls up.
constexpr Hl340Pad kHl340Pads[] = {
    {0x890, kGpioNoPull},   // gpmc_advn_ale
    {0x964, kGpioNoPull},   // ecap0_in_pwm0_out
    {0x9A0, 0x31},          // mcasp0_aclkr
    {0x9AC, 0x36},          // mcasp0_ahclkx
    {0x9A4, 0x36},          // mcasp0_fsr
    {0x9B4, 0x32},          // xdma_event_intr1
    {0x9A8, 0x36},          // mcasp0_axr1
    {0x818, kGpioNoPull},   // gpmc_ad6
    {0x81C, kGpioNoPull},   // gpmc_ad7
    {0x898, kGpioNoPull},   // gpmc_wen
    {0x88C, kGpioNoPull},   // gpmc_clk
    {0x894, kGpioNoPull},   // gpmc_oen_ren
    {0x810, kGpioNoPull},   // gpmc_ad4
    {0x804, kGpioNoPull},   // gpmc_ad1
    {0x800, kGpioNoPull},   // gpmc_ad0
    {0x87C, kGpioNoPull},   // gpmc_csn0
    {0x870, kGpioNoPull},   // gpmc_wait0
    {0x878, kGpioNoPull},   // gpmc_be1n
    {0x874, kGpioNoPull},   // gpmc_wpn
    {0x884, kGpioNoPull},   // gpmc_csn2
    {0x880, kGpioNoPull},   // gpmc_csn1
    {0x814, kGpioNoPull},   // gpmc_ad5
    {0x808, kGpioPullDown}, // gpmc_ad2 (start contact)
    {0x80C, kGpioPullDown}, // gpmc_ad3 (pause contact)
    {0x848, kGpioNoPull},   // gpmc_a2
    {0x84C, kGpioNoPull},   // gpmc_a3
    {0x89C, kGpioPullUp},   // gpmc_be0n_cle (24 V sense)
};

VTree hl340_port_expander(I2CBus* bus) {
  struct Pin {
    const char* name;
    const char* label;
    bool readonly;
    const char* value;
  };
  static constexpr Pin kPins[] = {
      {"1", "Switch 1 Reset", false, nullptr},      {"2", "Switch 2 Reset", false, nullptr},
      {"3", "Fan Control (Unused)", false, "false"}, {"4", "Amplifier Enable", false, "true"},
      {"5", "Treat Key LED", false, nullptr},       {"6", "Prep Key LED", false, nullptr},
      {"7", "Off Key LED", false, nullptr},         {"8", "Headphone Detected", true, nullptr},
  };
  VTree tree = member::tree(bus, "port_expander", "Port Expander").set("address/value", "32");
  for (const Pin& pin : kPins) {
    const std::string name = pin.name;
    tree.set(name + "/readonly", pin.readonly ? "true" : "false").set(name + "/label", pin.label);
    if (pin.value) tree.set(name + "/value", pin.value);
  }
  return tree;
}

VTree hl340_button(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("software_button/hidden", "true");
}

VTree hl340_relay(Vertex* owner, const char* name, const char* label, const char* detail) {
  // The sense contacts read low while the contacts are closed.
  return member::tree(owner, name, label, detail).set("permit/sense_agreement_interlock/inverted/value", "true");
}

VTree hl340_link_output(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("readonly", "true").set("value", "0");
}

VTree hl340_flag(Vertex* owner, const char* name, const char* label, bool readonly) {
  VTree tree = member::tree(owner, name, label).set("value", "false");
  if (readonly) tree.set("readonly", "true");
  return tree;
}

VTree hl340_readiness(Vertex* owner, const char* name, const char* label, const char* value) {
  return member::tree(owner, name, label).set("color", "red").set("value", value);
}

// "ready" in green for a true flag, "fault" in red otherwise.
void hl340_show_readiness(StateIO<std::string>& shown, const DigitalIO& flag) {
  const bool ready = flag.isTrue();
  shown.value.set(ready ? "ready" : "fault");
  shown.color.set(ready ? "green" : "red");
}

// The level an EMO contact shows, when it was ever read.
bool hl340_contact_at(const DigitalIO& contact, bool level) {
  return !contact.value.isUnset() && contact.value.get() == level;
}

}  // namespace

HL340::HL340(const VTree& tree)
    : AM335X(hl340_defaults(tree)),
      key_off_line(gpio_0[30]),
      key_prep_line(gpio_1[28]),
      key_treat_line(gpio_0[31]),
      start_line(gpio_1[2]),
      start_lamp_line(gpio_1[18]),
      pause_line(gpio_1[3]),
      pause_lamp_line(gpio_1[19]),
      relay_a_drive_line(gpio_1[6]),
      relay_a_sense_line(gpio_1[4]),
      relay_b_drive_line(gpio_1[7]),
      relay_b_sense_line(gpio_1[1]),
      emo_a_line(gpio_1[31]),
      emo_b_line(gpio_1[30]),
      emo_aux_line(gpio_1[5]),
      sense_24v_line(gpio_2[5]),
      error_line(gpio_2[3]),
      display_gui(member::tree(this, "display_gui").set("hidden", "true"), i2c2),
      port_expander(hl340_port_expander(&i2c2)),
      audio_buffer(member::tree(&i2c2, "audio_buffer", "Audio Buffer").set("address/value", "24"),
                   &port_expander.channels[3]),
      battery(member::tree(&i2c2, "battery", "Battery Monitor").set("address/value", "8")),
      start_button(hl340_button(this, "start_button", "Start Button", "The HL340 start button signal."),
                   start_line.readback, start_lamp_line.command),
      pause_button(hl340_button(this, "pause_button", "Pause Button", "The HL340 pause button signal."),
                   pause_line.readback, pause_lamp_line.command),
      relay_a(hl340_relay(this, "relay_a", "Pause Relay", "Relay control and sense for the pause button."),
              relay_a_drive_line.command, relay_a_sense_line.readback),
      relay_b(hl340_relay(this, "relay_b", "Overflow Relay", "Relay control and sense for overflow."),
              relay_b_drive_line.command, relay_b_sense_line.readback),
      sense_24V_interlock(member::tree(this, "sense_24V_interlock", "24V Sense Interlock",
                                       "This sense signal should change when the power is disconnected and the HL340 "
                                       "starts to use the battery backup.")
                              .set("condition_time/value", "0.5")
                              .set("fault_polarity/value", "false"),
                          sense_24v_line.readback),
      emo_state_interlock(member::tree(this, "emo_state_interlock", "EMO State Interlock",
                                       "The signal should change with the EMO button being pressed and the interlock "
                                       "should be in error when the button is depressed.")
                              .set("fault_polarity/value", "false"),
                          emo_a_line.readback),
      emo_sense_interlock(member::tree(this, "emo_sense_interlock", "EMO Sense Interlock",
                                       "Sense A and B should always be the same level within 1ms of each other. They "
                                       "should be high when the EMO is not pressed, and low when it is depressed.")
                              .set("condition_time/value", "0.1"),
                          [this] { return isEMOSenseFault(); },
                          InterlockIO::Observed{emo_b_line.readback, emo_a_line.readback, emo_aux_line.readback}),
      error_message(member::tree(this, "error_message", "Error Message", "Error message for the HL340.")),
      clear_error_button(member::tree(this, "clear_error_button", "Clear").set("icon", "clean").set("color", "gray")),
      key_position_int(member::tree(this, "key_position_int", "Key Position",
                                    "The current position of the keyswitch, represented as an integer. 0 = OFF, 1 = "
                                    "PREP, 2 = TREAT, 3 = FAULT")
                           .set("value", "3")
                           .set("color", "red")),
      key_position_state(member::tree(this, "key_position_state", "Key State",
                                      "The current position of the keyswitch, represented as a string. 'off', "
                                      "'prep', 'treat', or 'fault'")
                             .set("value", "fault")
                             .set("color", "red")),
      dose(member::tree(this, "dose", "Dose", "Dose controller for the HL340.").set("hidden", "true"), qep_0, timer_7),
      treatment_controller(member::tree(this, "treatment_controller").set("hidden", "true")),
      plan(member::tree(this, "plan", "Treatment Plan", "Treatment plan for the HL340.")),
      tcs_state_timer(member::tree(this, "tcs_state_timer").set("hidden", "true")),
      arm_heartbeat(hl340_link_output(this, "arm_heartbeat", "Arm Heartbeat",
                                      "Heartbeat counter incremented by master HL340 service process running on ARM. "
                                      "This value should increment at a high rate and will overflow. To be read-only "
                                      "for all clients.")
                        .set("hidden", "true")),
      func_state(hl340_link_output(this, "func_state", "Functional State",
                                   "Functional state of HL340. OFF = 0, STANDBY = 1, PREP = 2, READY = 3, BEAM ON = 4")
                     .set("hidden", "true")),
      op_state(hl340_link_output(this, "op_state", "Operation State",
                                 "Operation state of HL340. RUNNING = 0, SERVICE = 1, ERROR = 2")
                   .set("hidden", "true")),
      control_system_heartbeat(
          hl340_link_output(this, "control_system_heartbeat", "Control System Heartbeat",
                            "Heartbeat counter incremented by master TCS service process to monitor connection between "
                            "DCS and HL340. This value should increment at a high rate and will overflow. To be "
                            "written by TCS.")
              .set("hidden", "true")),
      pru0_heartbeat(hl340_link_output(this, "pru0_heartbeat", "PRU0 Heartbeat")),
      pru1_heartbeat(hl340_link_output(this, "pru1_heartbeat", "PRU1 Heartbeat")),
      power_state(hl340_flag(this, "power_state", "Power", true)),
      tcs_state(hl340_flag(this, "tcs_state", "TCS", true)),
      cable_state(hl340_flag(this, "cable_state", "Q-Pulse", true)),
      count_reset(member::tree(this, "count_reset", "Reset").set("value", "true")),
      state_power(hl340_readiness(this, "state_power", "Power", "fault")),
      state_cms(hl340_readiness(this, "state_cms", "TCS", "")),
      state_cable(hl340_readiness(this, "state_cable", "Q-Pulse", "")),
      beam_status(member::tree(this, "beam_status", "Beam Status").set("value", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { dose.start(); });
  get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([this] { updateOutputStep(); });
  // A press is acted on at once, not at the next cycle.
  start_button.get(LEDPushButton::EVENT_PUSH).connect([this] { onEvaluate(); });
  pause_button.get(LEDPushButton::EVENT_PUSH).connect([this] { onEvaluate(); });
}

HL340::~HL340() = default;

void HL340::init1() {
  AM335X::init1();
  pinMuxLCD();
  pinMuxAudio();
  pinMux();
  configureGPIO();
}

void HL340::pinMux() {
  for (const Hl340Pad& pad : kHl340Pads) pin::mux(kControlModule + pad.offset, pad.value);
}

void HL340::configureGPIO() {
  const std::pair<GPIOModule::Channel*, bool> directions[] = {
      {&key_off_line, false},       {&key_treat_line, false},     {&gpio_1[0], false},
      {&relay_b_sense_line, false}, {&relay_a_sense_line, false}, {&relay_a_drive_line, true},
      {&relay_b_drive_line, true},  {&key_prep_line, false},      {&gpio_1[29], false},
      {&emo_a_line, false},         {&emo_b_line, false},         {&emo_aux_line, false},
      {&start_line, false},         {&pause_line, false},         {&start_lamp_line, true},
      {&pause_lamp_line, true},     {&gpio_2[1], true},           {&error_line, true},
      {&gpio_2[4], true},           {&sense_24v_line, false},
  };
  for (const auto& [line, output] : directions) line->output_enable.value.set(output);
  // The error output stays high until the first output step of a state
  // other than "ERROR".
  for (GPIOModule::Channel* line : {&gpio_2[4], &gpio_2[1], &error_line}) line->command.value.set(true);
}

void HL340::copyPowerSense() {
  const bool level = sense_24v_line.readback.value.get();
  if (power_state.value.isUnset() || power_state.value.get() != level) power_state.value.set(level);
}

void HL340::onInitialized() {
  copyPowerSense();
  hl340_show_readiness(state_power, power_state);
  power_state.get(EVENT_VALUE_CHANGED).connect([this] { hl340_show_readiness(state_power, power_state); });
  hl340_show_readiness(state_cms, tcs_state);
  tcs_state.get(EVENT_VALUE_CHANGED).connect([this] { hl340_show_readiness(state_cms, tcs_state); });
  hl340_show_readiness(state_cable, cable_state);
  cable_state.get(EVENT_VALUE_CHANGED).connect([this] { hl340_show_readiness(state_cable, cable_state); });
  relay_a_sense_line.readback.label.set("Pause Relay");
  relay_b_sense_line.readback.label.set("Overflow Relay");
  sense_24v_line.readback.get(EVENT_VALUE_CHANGED).connect([this] { copyPowerSense(); });
  // A reset while the beam may be on is refused by the dose model; the IO
  // springs back either way, so that the next request is a change again.
  count_reset.get(EVENT_VALUE_CHANGED).connect([this] {
    if (!count_reset.isFalse()) return;
    dose.userReset();
    count_reset.value.set(true);
  });
}

void HL340::onEvaluate() {
  checkControlSystemHeartbeat();
  if (std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire))
    cable_state.value.set(std::atomic_ref<std::uint8_t>(shared[HL340Dose::kCableConnected]).load() != 0);
}

void HL340::checkControlSystemHeartbeat() {
  const unsigned int heartbeat = control_system_heartbeat.value.get();
  const bool seen = heartbeat_seen_.exchange(true);
  const unsigned int last = last_heartbeat_.exchange(heartbeat);
  if (seen && heartbeat != last) {
    tcs_state_timer.start();
    return;
  }
  tcs_state.value.set(!tcs_state_timer.hasElapsed(kControlSystemTimeout));
}

void HL340::updateOutputStep() { updateHeartbeats(); }

void HL340::updateHeartbeats() {
  // Unsigned: the counter wraps from 4294967295 to 0.
  arm_heartbeat.value.setAlways(arm_heartbeat.value.get() + 1u);
  if (pruss.pru0.isRunning()) pru0_heartbeat.value.set(pru0_heartbeat.value.get() + 1u);
  if (pruss.pru1.isRunning()) pru1_heartbeat.value.set(pru1_heartbeat.value.get() + 1u);
}

bool HL340::isEMOSenseFault() const {
  const DigitalIO& a = emo_a_line.readback;
  if (a.value.isUnset()) return false;
  const bool level = a.value.get();
  return hl340_contact_at(emo_b_line.readback, level) || hl340_contact_at(emo_aux_line.readback, level);
}

// ------------------------------------------------------------------ pages

HTML& HL340::renderValueHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  for (const Node* node : std::initializer_list<const Node*>{&state_power, &state_cms, &state_cable, &relay_a,
                                                             &relay_b, &key_position_state})
    node->renderPreviewHTML(row).addClass("center");
  state_message.renderInputHTML(element).addClass("bp5-font-sans-serif");
  return dose.renderValueHTML(element);
}

HTML& HL340::renderContentHTML(HTML& element) const {
  HTML& tabs = element.addChild("x-tabs");
  tabs.setAttribute("class", "grow-1");
  HTML& configuration = tabs.addChild("div");
  configuration.setAttribute("path", getPath() + "/config")
      .setAttribute("icon", "cog")
      .setAttribute("label", "Configuration")
      .setAttribute("class", "scroll gaps");
  renderConfigurationHTML(configuration);
  if (net) net->renderPanelHTML(tabs);
  if (admin) admin->renderPanelHTML(tabs);
  return element;
}

HTML& HL340::renderConfigurationHTML(HTML& element) const {
  dose.renderModelingHTML(element);
  treatment_controller.renderDetailsHTML(element);
  plan.renderDetailsHTML(element);
  HTML& sound = element.addSection("", "Audio Settings", "volume-up");
  for (const IOBase* io : std::initializer_list<const IOBase*>{&dose.audio_threshold_dose, &audio.system_volume,
                                                               &audio.play_audio_file, &audio.play_audio_volume})
    io->renderPreviewHTML(sound).addClass("bp5-inline");
  audio.play_button.renderInputHTML(sound);
  relay_a.renderDetailsHTML(element);
  relay_b.renderDetailsHTML(element);
  return element;
}

HTML& HL340::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addChild("div");
  plot.setAttribute("path", getPath() + "/plot")
      .setAttribute("icon", "timeline-bar-chart")
      .setAttribute("label", "Dose Monitor");
  dose.renderDoseRateChartHTML(plot.addColumn("gaps grow-1"));
  return AM335X::renderLinksHTML(element);
}
