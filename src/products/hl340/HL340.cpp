/*
 * Runs a treatment monitor console on an AM335x board: it ties key switch, buttons, relays,
 * emergency contacts, PRU cores and dose counter together and derives one state text from them.
 * The control loop calls onEvaluate, which refreshes the inputs, looks for errors and, when none
 * stands in the way, lets updateState pick the next state. A separate output step then sets lamps,
 * error line, relays and beam label from that state. The state text also steers the numeric codes
 * in func_state and op_state, so a new state has to be considered in all of these places.
 */
#include "products/hl340/HL340.h"

#include <atomic>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/pin.h"

namespace {

// Built during static initialization; it registers HL340 with the node factory under the element
// name "hl340".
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
  // The merge puts the reader's "hl340" over the default, so the name has to be set again after
  // it. A name chosen in the configuration, say "Room2", is kept.
  if (unnamed) defaults.set("name", "HL340");
  return defaults;
}

// Pad-control words: GPIO (mode 7), receiver on, pull disabled / down / up.
constexpr std::uint32_t kGpioNoPull = 0x2F;
// The three words differ in their pull bits: 0x27 is mode 7 plus the receiver bit 0x20, 0x2F adds
// 0x08 to switch the pull off, and 0x37 adds 0x10 to make it a pull-up.
constexpr std::uint32_t kGpioPullDown = 0x27;
constexpr std::uint32_t kGpioPullUp = 0x37;

// The offset counts from kControlModule. The value is the whole pad word, so an entry has to state
// mode, receiver and pull together.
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
  // Pin names count from 1 but the channels array counts from 0: pin "4", the amplifier enable, is
  // channels[3], and the key LEDs on pins 5 to 7 are channels[4] to channels[6]. Moving a pin here
  // means changing the indexes in the constructor and in updateKeySwitch too.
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
    // A null value leaves the entry out, so such a pin gets no preset level from here.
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

// The flags start false, so power, link and cable count as absent until a reading says otherwise.
VTree hl340_flag(Vertex* owner, const char* name, const char* label, bool readonly) {
  VTree tree = member::tree(owner, name, label).set("value", "false");
  if (readonly) tree.set("readonly", "true");
  return tree;
}

// Red is the starting colour; onInitialized then calls hl340_show_readiness, which sets text and
// colour together.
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
  // A contact that has not been read matches neither level, so it cannot raise a fault through a
  // default value.
  return !contact.value.isUnset() && contact.value.get() == level;
}

// The console's state texts.
constexpr const char* kOff = "OFF";
constexpr const char* kStandby = "STANDBY";
constexpr const char* kPrepared = "PREPARED";
constexpr const char* kIrradiationRequested = "IRRADIATION_REQUESTED";
constexpr const char* kIrradiating = "IRRADIATING";
constexpr const char* kReady = "READY";
constexpr const char* kPauseRequested = "PAUSE_REQUESTED";
constexpr const char* kComplete = "COMPLETE";
constexpr const char* kGoToPrep = "GO_TO_PREP";
constexpr const char* kError = "ERROR";

// Key positions as "key_position_int" holds them.
constexpr unsigned int kKeyOff = 0, kKeyPrep = 1, kKeyTreat = 2, kKeyFault = 3;

bool hl340_state_is(const StateIO<std::string>& state, const char* text) { return state.value.equals(text); }

// Taking the array by reference lets a caller pass a braced list, from which N is deduced, so no
// count has to be kept in step with the texts.
template <std::size_t N>
bool hl340_state_in(const StateIO<std::string>& state, const char* const (&texts)[N]) {
  for (const char* text : texts)
    if (state.value.equals(text)) return true;
  return false;
}

}  // namespace

const std::array<const char*, 10> HL340::stateTexts = {
    kOff, kStandby, kPrepared, kIrradiationRequested, kIrradiating, kReady, kPauseRequested, kComplete, kGoToPrep, kError,
};

// setError accepts the codes listed here and no others. A new code in checkErrors needs an entry,
// otherwise it is logged, false is returned and the state machine goes on as if there were no
// error.
const std::unordered_map<std::int32_t, std::string> HL340::errorTexts = {
    {301, "EMO button pressed"},
    {302, "PRU ACK is NOT active"},
    {303, "PRU heartbeat not active"},
    {304, "Counter hardware failure"},
    {305, "Corrupt MU threshold"},
    {306, "Pulse cable disconnected"},
    {307, "TCS communication failure"},
    {308, "Keyswitch moved during BeamOn state"},
    {309, "Timeout enabling PRU threshold check"},
    {310, "Timeout in fiber spot number"},
    {311, "Disconnected from power"},
    {500, "Keyswitch not in prep state when required"},
    {501, "Control system paused, waiting for resume"},
    {502, "Waiting on control system ready permit"},
    {601, "Checksum was not met"},
    {312, "EMO Button failure"},
    {300, "MU threshold violation"},
};

// The line members name channels of the board, and buttons, relays and interlocks are built on
// their readbacks and commands. C++ initializes members in the order of their declaration and not
// of this list, so the lines have to be declared before the parts that use them. The key starts as
// "fault", number 3, until updateKeySwitch has looked at the contacts.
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
  // The dose model is started by this event and not by the constructor, so it begins on shared RAM
  // that has been cleared.
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { dose.start(); });
  // Adds the console to the list of active PRU sessions while the beam may be on or a dose is
  // counted. The entry is the node path followed by the reason.
  pru_sessions_ = pruss.sessions.connect([this](std::vector<std::string>& active) {
    std::string why;
    if (isSessionActive(&why)) active.push_back(getPath() + ": " + why);
  });
  // func_state and op_state follow the changes of the state text, so code that sets the state need
  // not write them.
  state.get(EVENT_VALUE_CHANGED).connect([this] { updateFunctionalState(); });
  get(EVENT_COMPONENT_UPDATE_OUTPUTS).connect([this] { updateOutputStep(); });
  // The presses are read by the evaluation on the control loop; a closing
  // start contact is the operator's START for a held error.
  start_contact_ = start_line.readback.get(EVENT_VALUE_CHANGED).connect([this] {
    if (start_line.readback.isTrue()) acknowledgeError();
  });
  clear_error_button.get(EVENT_IO_PRESSED).connect([this] { clearError(); });
}

HL340::~HL340() {
  // The subsystem and the lines are the board's, which outlives this part.
  pru_sessions_();
  start_contact_();
}

// The base class runs first. The pads are then switched to their functions before configureGPIO
// sets directions and levels on the lines behind them.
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
  // true makes a line an output. A contact, sense, lamp or drive line added to the constructor
  // needs an entry here as well.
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
  // The first reading is written even when it is false; later ones are written on a difference, so
  // power_state changes just when the sense does.
  if (power_state.value.isUnset() || power_state.value.get() != level) power_state.value.set(level);
}

// Each readiness text is shown once before its handler is connected; otherwise a flag that does
// not change would leave the starting text in place. The key switch is read once for the same
// reason.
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
  for (GPIOModule::Channel* key : {&key_off_line, &key_prep_line, &key_treat_line})
    key->readback.get(EVENT_VALUE_CHANGED).connect([this] { updateKeySwitch(); });
  updateKeySwitch();
  sense_24v_line.readback.get(EVENT_VALUE_CHANGED).connect([this] { copyPowerSense(); });
  // A reset while the beam may be on is refused by the dose model; the IO
  // springs back either way, so that the next request is a change again.
  count_reset.get(EVENT_VALUE_CHANGED).connect([this] {
    // A change to false is the request for a reset. Writing true at the end can run this handler
    // again, and that pass leaves here.
    if (!count_reset.isFalse()) return;
    dose.userReset();
    count_reset.value.set(true);
  });
}

// The order matters: key, heartbeat and cable are refreshed first so that checkErrors judges the
// inputs of this cycle, and updateState is reached when neither a present nor a held error stops
// it.
void HL340::onEvaluate() {
  updateKeySwitch();
  checkControlSystemHeartbeat();
  // The pointer can be null, and cable_state then keeps its last value. The byte is read through
  // atomic_ref because it lies in memory shared with the PRU cores.
  if (std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire))
    cable_state.value.set(std::atomic_ref<std::uint8_t>(shared[HL340Dose::kCableConnected]).load() != 0);
  // An acknowledgement given while a condition holds counts for nothing.
  const bool acknowledged = error_acknowledged_.exchange(false);
  if (checkErrors()) return;
  // An error that began with the beam requested or on outlasts its cause until START acknowledges
  // it, and so does an error while the control system still reports the beam. Others clear by
  // themselves: a cable pulled at STANDBY gives 306, and the first evaluation that finds it
  // connected again goes on to updateState.
  if (hl340_state_is(state, kError) && (error_held_.load() || treatment_controller.isBeamOn()) && !acknowledged)
    return;
  error_held_.store(false);
  updateState();
}

// PAUSE_REQUESTED counts as well, so an error that strikes during a pause is held like one during
// irradiation.
bool HL340::isBeamRequestedOrOn() const {
  return hl340_state_in(state, {kIrradiationRequested, kIrradiating, kPauseRequested}) ||
         treatment_controller.isBeamOn();
}

// Goes further than isBeamRequestedOrOn by adding the ERROR state without a control system link,
// where a beam report that reads off may be out of date. If why is given, it receives the reason
// of the first test that applies; it is left alone when the answer is false.
bool HL340::beamMayBeOn(std::string* why) const {
  // An unset state is read as an empty text, which matches none of the tests below.
  const std::string now = state.value.isUnset() ? std::string() : state.value.get();
  const auto because = [why](std::string text) {
    if (why) *why = std::move(text);
    return true;
  };
  if (now == kIrradiationRequested || now == kIrradiating || now == kPauseRequested)
    return because("the console is " + now);
  if (treatment_controller.isBeamOn()) return because("the control system reports the beam on");
  if (now == kError && !tcs_state.isTrue()) return because("the console is ERROR without a link to the control system");
  return false;
}

// Adds one case to beamMayBeOn: a counted dose keeps the session active after the beam is off,
// until the dose is reset.
bool HL340::isSessionActive(std::string* why) const {
  if (beamMayBeOn(why)) return true;
  if (!dose.hasCounted()) return false;
  if (why) *why = "a dose is counted since the console's last reset";
  return true;
}

void HL340::checkControlSystemHeartbeat() {
  const unsigned int heartbeat = control_system_heartbeat.value.get();
  // The first call just stores the value, as there is nothing to compare it with. After that a
  // difference in either direction counts as a beat, so the wrap from 4294967295 to 0 does too.
  // For readings 7, 7, 8 the second consults the timer and the third restarts it.
  const bool seen = heartbeat_seen_.exchange(true);
  const unsigned int last = last_heartbeat_.exchange(heartbeat);
  if (seen && heartbeat != last) {
    tcs_state_timer.start();
    return;
  }
  // Reached when no new beat was seen: the link reads true until kControlSystemTimeout has passed
  // on the timer, then turns false, and checkErrors can raise 307.
  tcs_state.value.set(!tcs_state_timer.hasElapsed(kControlSystemTimeout));
}

void HL340::updateOutputStep() {
  updateErrorOutputs();
  updateButtonLamps();
  updateBeamStatus();
  updateHeartbeats();
}

void HL340::updateHeartbeats() {
  // Unsigned: the counter wraps from 4294967295 to 0.
  arm_heartbeat.value.setAlways(arm_heartbeat.value.get() + 1u);
  // A PRU counter advances while its core is reported running, so a value that stands still points
  // to a stopped core.
  if (pruss.pru0.isRunning()) pru0_heartbeat.value.set(pru0_heartbeat.value.get() + 1u);
  if (pruss.pru1.isRunning()) pru1_heartbeat.value.set(pru1_heartbeat.value.get() + 1u);
}

// Judges by level: B and the auxiliary contact are expected to read the opposite of A. A high with
// both others low is no fault, while A high with B high is one. If A has not been read, no fault
// is reported.
bool HL340::isEMOSenseFault() const {
  const DigitalIO& a = emo_a_line.readback;
  if (a.value.isUnset()) return false;
  const bool level = a.value.get();
  return hl340_contact_at(emo_b_line.readback, level) || hl340_contact_at(emo_aux_line.readback, level);
}

// ------------------------------------------------------------ state machine

void HL340::updateKeySwitch() {
  struct Position {
    const char* text;
    const char* colour;
    unsigned int number;
    int lamp;  // index of the lit key lamp on the port expander, -1 for none
  };
  // Starts from the fault case, which remains when no contact reads true. If several do, the first
  // test wins: off before prep before treat.
  Position position{"fault", "red", kKeyFault, -1};
  if (key_off_line.readback.isTrue())
    position = {"off", "gray", kKeyOff, 6};
  else if (key_prep_line.readback.isTrue())
    position = {"prep", "blue", kKeyPrep, 5};
  else if (key_treat_line.readback.isTrue())
    position = {"treat", "green", kKeyTreat, 4};
  // All three key lamps are written, so the one of the previous position goes dark. For prep,
  // channel 5 is lit and 4 and 6 are off; for fault none is lit.
  for (int lamp = 4; lamp <= 6; ++lamp) port_expander.channels[lamp].value.set(lamp == position.lamp);
  key_position_state.value.set(position.text);
  key_position_state.color.set(position.colour);
  key_position_int.value.set(position.number);
}

// The first condition that holds decides the code, so the order of the tests is their priority: a
// threshold violation, 300, hides a disconnected cable, 306.
bool HL340::checkErrors() {
  if (dose.hasThresholdViolation()) return setError(300);
  if (isEMOSenseFault()) return setError(312);
  // A low contact counts as a pressed button while the 24 V sense reads true; without that supply
  // this test is passed over.
  if (emo_a_line.readback.isFalse() && sense_24v_line.readback.isTrue()) return setError(301);
  if (!pruss.pru0.isRunning() || !pruss.pru1.isRunning()) return setError(303);
  if (cable_state.isFalse()) return setError(306);
  if (tcs_state.isFalse()) return setError(307);
  if (dose.hasCounterFailure()) return setError(304);
  // The threshold and the key only matter while the beam is on.
  if (!treatment_controller.isBeamOn()) return false;
  // With the beam on, a threshold that is not positive is an error. With the beam off, the same
  // value merely keeps updateState from treating the console as authorised.
  if (!(dose.threshold() > 0)) return setError(305);
  if (key_position_int.value.get() != kKeyTreat) return setError(308);
  return false;
}

bool HL340::setError(std::int32_t code) {
  const auto text = errorTexts.find(code);
  if (text == errorTexts.end()) {
    // Not kept as the current error either: nothing would show it, and the
    // state update still runs this cycle.
    logging::log(0, "src/products/hl340/hl340.cpp", 303, "Error: ", "Error [", code, "]  invalid!");
    return false;
  }
  error_code = code;
  // This has to come before showState: once the state reads ERROR, the test could no longer see
  // that a beam had been requested. An error at IRRADIATION_REQUESTED is held; one at STANDBY is
  // held if the control system reports the beam on.
  if (isBeamRequestedOrOn()) error_held_.store(true);
  error_message.value.set(text->second);
  showState(kError, "red", text->second);
  state_message.value.set(text->second);
  return true;
}

void HL340::showState(const std::string& value, const std::string& colour, const std::string& detail) {
  state.value.set(value);
  state.color.set(colour);
  state.detail.set(detail);
}

// Picks the state from the treatment data, the key and the contacts, with the branches in order of
// priority. COMPLETE comes first whatever the key says, then an authorised treatment with the key
// at PREP or TREAT, then the states that follow from the key alone.
void HL340::updateState() {
  const auto show = [this](const char* value, const char* colour, const char* detail, const char* prompt) {
    showState(value, colour, detail);
    state_message.value.set(prompt);
  };
  if (treatment_controller.isComplete()) {
    show(kComplete, "blue", "Treatment complete", "Treatment is complete");
    return;
  }
  // An authorised treatment without a positive threshold is handled as not authorised, so START
  // cannot request a beam for it.
  const bool authorised = treatment_controller.isTreatmentAuthorized() && dose.threshold() > 0;
  const unsigned int key = key_position_int.value.get();
  if (authorised && key == kKeyPrep) {
    show(kPrepared, "dim", "After log-in stage, turn key switch to TREAT", "Turn key switch to TREAT");
    return;
  }
  if (authorised && key == kKeyTreat) {
    const bool start = start_line.readback.isTrue();
    const bool pause = pause_line.readback.isTrue();
    const bool beam = treatment_controller.isBeamOn();
    // A run with one pause goes READY, START, IRRADIATION_REQUESTED, beam reported, IRRADIATING,
    // pause, PAUSE_REQUESTED, START, IRRADIATION_REQUESTED. The paused state is tested first, so a
    // beam that is still reported does not move the console out of it.
    if (hl340_state_is(state, kPauseRequested)) {
      if (start)
        state.value.set(kIrradiationRequested);
      else
        show(kPauseRequested, "dim", "Pause an on going Treatment", "Press START when ready");
    } else if (hl340_state_is(state, kIrradiationRequested) && !beam) {
      show(kIrradiationRequested, "orange", "Ready for Beam On state", "Ready for Beam On state");
    } else if (beam && pause) {
      // Just the state text changes in this cycle; colour, detail and prompt follow at the next
      // evaluation, through the branch of the new state. The two assignments of
      // IRRADIATION_REQUESTED work the same way.
      state.value.set(kPauseRequested);
    } else if (beam) {
      show(kIrradiating, "orange", "Get to the irradiating state if beam is detected", "Treatment in Progress");
    } else if (!start) {
      show(kReady, "green", "User turns key, device ready to press START button", "Press START when ready");
    } else {
      // The elapsed time starts with the START that first requests the beam. A START after a pause
      // takes the earlier branch and does not start it again.
      dose.time_elapsed.start();
      state.value.set(kIrradiationRequested);
    }
    return;
  }
  // Key OFF arrives here with or without an authorisation, PREP and TREAT just without one. A key
  // in the fault position matches no branch, and the shown state stays.
  if (key == kKeyOff) {
    show(kOff, "gray",
         "The system boots up in the Off state, waiting for action from the therapist and the client system",
         "System in OFF state");
  } else if (key == kKeyPrep) {
    show(kStandby, "dim", "Waiting for authorization", "Waiting for Authorization");
  } else if (key == kKeyTreat) {
    show(kGoToPrep, "dim", "After treatment complete, go back to PREP state and retain information",
         "Please turn key switch back to PREP");
  }
}

void HL340::updateFunctionalState() {
  if (hl340_state_is(state, kError)) {
    // func_state keeps its last value during an error, so op_state 2 is what marks the error.
    op_state.value.set(2u);
    return;
  }
  op_state.value.set(0u);
  if (hl340_state_is(state, kOff)) {
    func_state.value.set(0u);
  } else if (hl340_state_in(state, {kStandby, kGoToPrep})) {
    // STANDBY and GO_TO_PREP report 1 while the treatment is unauthorised and 2 otherwise, so the
    // code can differ under the same state text.
    func_state.value.set(treatment_controller.isUnauthorized() ? 1u : 2u);
  } else if (hl340_state_in(state, {kReady, kPauseRequested})) {
    func_state.value.set(3u);
  } else if (hl340_state_in(state, {kIrradiating, kIrradiationRequested})) {
    func_state.value.set(4u);
  }
  // "PREPARED" and "COMPLETE" keep the functional state.
}

// Clears the code and the prompt but not the state: ERROR goes when an evaluation finds no cause
// for it, and a held error still waits for START.
void HL340::clearError() {
  error_code = 0;
  state_message.value.set("");
}

void HL340::updateErrorOutputs() {
  const bool error = hl340_state_is(state, kError);
  // The line is written in every state, so it drops again once the error is over. The relays are
  // opened on an error, and leaving ERROR does not close them in this step.
  error_line.command.value.set(error);
  if (!error) return;
  relay_a.open();
  relay_b.open();
}

void HL340::updateButtonLamps() {
  // START blinks in READY and PAUSE_REQUESTED, the states in which a press moves the treatment on.
  // The pause lamp is lit while the beam is requested or irradiating.
  if (hl340_state_in(state, {kReady, kPauseRequested}))
    start_button.startBlinking();
  else
    start_button.stopBlinking(false);
  pause_lamp_line.command.value.set(hl340_state_in(state, {kIrradiating, kIrradiationRequested}));
}

void HL340::updateBeamStatus() {
  struct Status {
    const char* label;
    const char* colour;
  };
  // A null pointer stands for the states without a label of their own, such as OFF, STANDBY and
  // COMPLETE; they show "BEAM OFF" and keep the last colour. The entries are static, so pointing
  // at them is valid throughout.
  const Status* shown = nullptr;
  static constexpr Status kBeamError{"BEAM ERROR", "red"}, kBeamActive{"BEAM ACTIVE", "yellow"},
      kBeamArmed{"BEAM ARMED", "green"}, kBeamPaused{"BEAM PAUSED", "green"};
  if (hl340_state_is(state, kError))
    shown = &kBeamError;
  else if (hl340_state_in(state, {kIrradiationRequested, kIrradiating}))
    shown = &kBeamActive;
  else if (hl340_state_in(state, {kPrepared, kReady}))
    shown = &kBeamArmed;
  else if (hl340_state_is(state, kPauseRequested))
    shown = &kBeamPaused;
  if (!shown) {
    beam_status.value.set(false);
    beam_status.label.set("BEAM OFF");
    return;
  }
  beam_status.value.set(true);
  beam_status.label.set(shown->label);
  beam_status.color.set(shown->colour);
}

// ------------------------------------------------------------------ pages

HTML& HL340::renderValueHTML(HTML& element) const {
  HTML& row = element.addRow("gaps align-center justify-between");
  // The members have different types, so the list type is spelled out to convert them all to Node
  // pointers.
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
  // net and admin may be null, and their panels are then left out of the tabs.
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
  // The base class adds its links to the same element after the dose plot, so the plot comes
  // before them.
  return AM335X::renderLinksHTML(element);
}
