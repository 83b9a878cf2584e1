/*
 * Runs a gas-purged chamber controller: it drives four valves, two flow controllers and a safety
 * relay from sensor readings and an operator command. The command (vent, purge, maintain or sleep)
 * is the shared state: buttons and permit listeners change it through setCommand(), and a listener
 * on its value moves the vent valves to match. onEvaluate() is the periodic step; it advances the
 * command, derives the displayed state, updates lamps and flow setpoints, then integrates flow
 * into the totals. Interlocks built in the constructor guard the permits that valves, purge and
 * relay depend on. Methods that change control state take a ControlLock, often nested.
 */
#include "products/JA52.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/AdminManager.h"
#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/TimerIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"
#include "std/x2x.h"

namespace {

// Being a namespace-scope object, this registers the type name "ja52" during static
// initialisation, before any tree that names the type is likely to be built.
NodeFactory::Registration<JA52> JA52_registration("ja52");

// These strings are the values held in command_state. They are compared as text and also
// configured into interlocks as safe or unsafe states, so a changed spelling must come from these
// constants everywhere. The state strings built in onEvaluate() are a separate set: the command
// "purge" shows up there as "purging".
constexpr const char* kJa52Vent = "vent";
constexpr const char* kJa52Purge = "purge";
constexpr const char* kJa52Maintain = "maintain";
constexpr const char* kJa52Sleep = "sleep";

// The oxygen sensor's serial port: its receive and transmit pads.
constexpr std::uint32_t kJa52ReceivePad = 0x44E108C4;
constexpr std::uint32_t kJa52ReceiveMode = 0x3C;
constexpr std::uint32_t kJa52TransmitPad = 0x44E108C0;
constexpr std::uint32_t kJa52TransmitMode = 4;

// The defaults go in first and the caller's tree is merged in last.
VTree ja52_defaults(const VTree& tree) {
  return VTree().set("label", "JA52").set("icon", "dashboard").set("detail", "Helium Chamber Controller").merge(tree);
}

GPIO& ja52_line(VL90& board, std::size_t number) { return *board.connector_lines[number - 1]; }

// Shared settings for the running totals. The field is read-only with its reset button hidden, so
// resets come from code such as operate() and resetLeakTest(). Callers that want the total stored
// add a "store" entry to the returned tree.
VTree ja52_integral(Vertex* owner, const char* name, const char* label, const char* detail, const char* units,
                    const char* format) {
  return member::tree(owner, name, label, detail)
      .set("units", units)
      .set("format", format)
      .set("reset_button/hidden", "true")
      .set("readonly", "true");
}

// The polarity is written below the valve's own permit. The constructor passes true for the large
// vent and false for the supply, feed and small vent valves, so the large vent is the one whose
// safe level is high.
VTree ja52_valve(Vertex* owner, const char* name, const char* label, const char* detail, bool safe_polarity) {
  return member::tree(owner, name, label, detail).set("permit/safe_polarity/value", safe_polarity ? "true" : "false");
}

// The controller output and the integral share the same upper bound, so the integral cannot wind
// up beyond what the output can deliver. The output stops at 0, yet the integral may go negative:
// for the large controller the output range is 0 to 5000 and the integral range is -500 to 5000.
VTree ja52_flow(Vertex* owner, const char* name, const char* label, double maximum, double kp, double ki,
                double integral_min) {
  return member::tree(owner, name, label)
      .set("maximum_flow_rate/value", fmt::format("{}", maximum))
      .set("pid/kp/value", fmt::format("{}", kp))
      .set("pid/ki/value", fmt::format("{}", ki))
      .set("pid/output_min/value", "0")
      .set("pid/output_max/value", fmt::format("{}", maximum))
      .set("pid/integral_min/value", fmt::format("{}", integral_min))
      .set("pid/integral_max/value", fmt::format("{}", maximum));
}

VTree ja52_button(Vertex* owner, const char* name, const char* label, const char* icon, const char* color) {
  return member::tree(owner, name)
      .set("software_button/label", label)
      .set("software_button/icon", icon)
      .set("software_button/color", color);
}

// The parent passed in is a permit, which places the interlock under the thing it guards.
// fault_polarity is the line level that counts as a fault: with false, a low supply line is the
// fault, as in the purge interlocks.
VTree ja52_digital_interlock(Vertex* permit, const char* name, const char* label, const char* detail,
                             bool fault_polarity) {
  return member::tree(permit, name, label, detail).set("fault_polarity/value", fault_polarity ? "true" : "false");
}

// Builds setting paths from the limit's name: "upper_limit" with "60" and "min" fills
// upper_limit/value, upper_limit/label and upper_limit/units. The tree is taken by value, so the
// caller's copy stays as it was.
VTree ja52_limit(VTree tree, const char* limit, const char* value, const char* label, const char* units) {
  return tree.set(std::string(limit) + "/value", value)
      .set(std::string(limit) + "/label", label)
      .set(std::string(limit) + "/units", units);
}

// This and ja52_not_ok() ask the interlock two different questions, isNone() and isTripped(), and
// isFault() is a third one used further down. Do not swap one for the negation of another without
// checking InterlockIO.
bool ja52_ok(const InterlockIO& interlock) { return interlock.isNone(); }
bool ja52_not_ok(const InterlockIO& interlock) { return interlock.isTripped(); }

}  // namespace

// Later initialisers use earlier members: the flow controllers take remote_sensor and the valve
// lines, and interlocks take permits, lines and totals. C++ initialises in class declaration
// order, so that order must keep dependencies first. The relay permit collects the conditions for
// ready: supply, feed and small vent lines high, large vent line low, sensor ready, command
// maintain and oxygen within its limit. With the default purge limits time runs out before volume:
// 60 min at the large controller's 5000 CCM maximum is 300 L, well under 1000 L.
JA52::JA52(const VTree& tree)
    : VL90(ja52_defaults(tree)),
      relay_watchdog_line(ja52_line(*this, 1)),
      relay_command_line(ja52_line(*this, 2)),
      small_vent_line(ja52_line(*this, 3)),
      large_vent_line(ja52_line(*this, 4)),
      feed_line(ja52_line(*this, 5)),
      supply_line(ja52_line(*this, 6)),
      previous_evaluation_ns_(TimerIO::clock.load()()),
      alive_(std::make_shared<Alive>()),
      command_state(member::tree(this, "command_state", nullptr, "The state of the last operator command.")
                        .set("value", kJa52Vent)
                        .set("color", "red")
                        .set("readonly", "false")),
      purge_time(ja52_integral(this, "purge_time", "Purge Time", "The time that the system has been purging for.",
                               "min", "0.1f")),
      purge_volume(
          ja52_integral(this, "purge_volume", "Purge Volume", "The total volume of gas used to purge.", "L", "0.1f")),
      purge_permit(member::tree(this, "purge_permit", "Purge Permit", "The permit that will grant purging of the chamber.")),
      target_pressure(member::tree(this, "target_pressure", "Target Pressure",
                                   "The chamber pressure the JA52 will try to maintain during normal operation.")
                          .set("value", "0.02")
                          .set("units", "psi")
                          .set("store", "config")),
      automatic_operate_delay(member::tree(this, "automatic_operate_delay", "Automatic Operate Delay",
                                           "The time to wait after booting to try operating the JA52.")
                                  .set("value", "2.0")
                                  .set("units", "s")
                                  .set("store", "config")),
      remote_sensor(member::tree(this, "remote_sensor"), adc.channels[2], adc.channels[3], adc.channels[4]),
      valve_supply(ja52_valve(this, "valve_supply", "Supply Valve",
                              "Controls the supply valve going into the JA52 from the tank.", false),
                   supply_line),
      valve_feed(ja52_valve(this, "valve_feed", "Feed Valve",
                            "Controls the feed valve going from the JA52 to the chamber.", false),
                 feed_line),
      valve_vent_large(ja52_valve(this, "valve_vent_large", "Large Vent Valve",
                                  "Controls the large vent valve from the chamber to the atmosphere.", true),
                       large_vent_line),
      valve_vent_small(ja52_valve(this, "valve_vent_small", "Small Vent Valve",
                                  "Controls the small vent valve from the chamber to the atmosphere.", false),
                       small_vent_line),
      relay(member::tree(this, "relay", "Safety Relay", "Controls the safety relay on the back of the device.")
                .set("automatically_close/value", "true"),
            relay_command_line, din2.channels[0]),
      mfc_large(ja52_flow(this, "mfc_large", "Large Flow Controller", 5000, 1000, 1000, -500), dac.outputs[4],
                adc.channels[7], remote_sensor, feed_line, supply_line),
      mfc_small(ja52_flow(this, "mfc_small", "Small Flow Controller", 30, 50, 5, -1), dac.outputs[0], adc.channels[6],
                remote_sensor, feed_line, supply_line),
      led_blink_clock(member::tree(this, "led_blink_clock", "LED Blink Clock", "Clock used to blink the LEDs.")
                          .set("value", "false")
                          .set("readonly", "true")
                          .set("hidden", "true")),
      vent_button(ja52_button(this, "vent_button", "Vent", "stop", "red"), din1.channels[3], &dout1.channels[4],
                  dout1.channels[7]),
      sleep_button(ja52_button(this, "sleep_button", "Sleep", "moon", "blue"), din1.channels[4], &dout1.channels[3],
                   dout1.channels[6]),
      operate_button(ja52_button(this, "operate_button", "Operate", "play", "green"), din1.channels[5],
                     &dout1.channels[2], dout1.channels[5]),
      total_flow_volume(
          ja52_integral(this, "total_flow_volume", "Flow Volume", "The total gas volume fed to the chamber.", "L", "0.1f")
              .set("store", "hourmeter")),
      sleep_under_pressure_interlock(
          ja52_limit(member::tree(this, "sleep_under_pressure_interlock", "Sleep Under Pressure Limit",
                                  "When sleeping, the JA52 must stay above an acceptable pressure."),
                     "lower_limit", "0.0", "Pressure Limit", "psi"),
          remote_sensor.pressure, {remote_sensor.pressure}),
      sleep_filled_pressure_interlock(
          ja52_limit(member::tree(this, "sleep_filled_pressure_interlock", "Sleep Filled Pressure Limit",
                                  "When sleeping, the JA52 must stay below an acceptable pressure."),
                     "upper_limit", "0.01", "Pressure Limit", "psi"),
          remote_sensor.pressure, {remote_sensor.pressure}),
      sleep_filling(member::tree(this, "sleep_filling", "Sleep Filling", "If true the JA52 is filling the chamber for sleep.")
                        .set("value", "false")
                        .set("readonly", "true")),
      sleep_fill_flow_rate(member::tree(this, "sleep_fill_flow_rate", "Sleep Fill Flow Rate",
                                        "The flow rate used to fill the chamber for sleep.")
                               .set("value", "2.0")
                               .set("units", "CCM")
                               .set("store", "config")),
      sleep_volume(ja52_integral(this, "sleep_volume", "Sleep Volume",
                                 "The total gas volume fed to the chamber before sleeping.", "CC", "0.3f")
                       .set("store", "hourmeter")),
      sleep_time(ja52_integral(this, "sleep_time", "Sleep Time",
                               "The time that the system is holding the sleep volume for.", "min", "0.1f")
                     .set("store", "hourmeter")),
      leak_rate(member::tree(this, "leak_rate", "Leak Rate", "The approximate leak rate of the system.")
                    .set("units", "CCM")
                    .set("format", "0.3f")
                    .set("readonly", "true")
                    .set("store", "hourmeter")),
      reset_leak_button(member::tree(this, "reset_leak_button", "Reset Leak Test", "Resets the leak rate variables to zero.")
                            .set("confirm", "true")
                            .set("icon", "refresh")),
      purge_supply_vale_interlock(ja52_digital_interlock(&purge_permit, "purge_supply_vale_interlock",
                                                         "Supply Valve Interlock",
                                                         "The JA52 must not purge if the supply valve is closed.", false),
                                  supply_line),
      purge_feed_vale_interlock(ja52_digital_interlock(&purge_permit, "purge_feed_vale_interlock",
                                                       "Feed Valve Interlock",
                                                       "The JA52 must not purge if the feed valve is closed.", false),
                                feed_line),
      purge_timeout_interlock(
          ja52_limit(member::tree(&purge_permit, "purge_timeout_interlock", "Purge Timeout Interlock",
                                  "The JA52 must not purge longer than the specified limit.")
                         .set("notifications_enabled/value", "true"),
                     "upper_limit", "60", "Time Limit", "min"),
          purge_time, {purge_time}),
      purge_volume_interlock(
          ja52_limit(member::tree(&purge_permit, "purge_volume_interlock", "Purge Volume Interlock",
                                  "The JA52 must not exceed the specified gas volume limit during a purge.")
                         .set("notifications_enabled/value", "true"),
                     "upper_limit", "1000", "Volume Limit", "L"),
          purge_volume, {purge_volume}),
      supply_under_pressure_interlock(
          ja52_digital_interlock(&valve_supply.permit, "supply_under_pressure_interlock", "Supply Under Pressure",
                                 "The supply pressure is below operational minimum.", true)
              .set("notifications_enabled/value", "true"),
          din1.channels[2]),
      supply_over_pressure_interlock(
          ja52_digital_interlock(&valve_supply.permit, "supply_over_pressure_interlock", "Supply Over Pressure",
                                 "The supply pressure is above operational maximum.", false)
              .set("notifications_enabled/value", "true"),
          din1.channels[0]),
      supply_valve_sensor_interlock(
          member::tree(&valve_supply.permit, "supply_valve_sensor_interlock", "Supply Valve Sensor Interlock",
                       "The remote remote sensor must be ready in order to open the supply valve.")
              .set("safe_state/value", "ready"),
          remote_sensor.state),
      supply_feed_valve_interlock(
          ja52_digital_interlock(&valve_feed.permit, "supply_feed_valve_interlock", "Supply Feed Valve Interlock",
                                 "The feed valve can only open when the supply valve is also open.", false),
          supply_line),
      vent_sensor_interlock(member::tree(&valve_vent_large.permit, "vent_sensor_interlock", "Vent Sensor Interlock",
                                         "The remote remote sensor must be ready in order to close the vent valve.")
                                .set("safe_state/value", "ready"),
                            remote_sensor.state),
      vent_flow_rate_interlock(
          ja52_limit(member::tree(&valve_vent_large.permit, "vent_flow_rate_interlock", "Vent Pressure Limit",
                                  "The large vent valve must open when the large flow controller is flowing gas."),
                     "upper_limit", "15", "Flow Limit", "CCM"),
          mfc_large.flow_rate, {mfc_large.flow_rate}),
      vent_sleep_interlock(member::tree(&valve_vent_small.permit, "vent_sleep_interlock", "Vent Sleep Interlock",
                                        "The small vent valve must be closed when the JA52 is in sleep mode.")
                               .set("unsafe_state/value", kJa52Sleep),
                           command_state),
      supply_valve_interlock(ja52_digital_interlock(&relay.permit, "supply_valve_interlock", "Supply Valve Interlock",
                                                    "The relay must not close if the supply valve is closed.", false),
                             supply_line),
      feed_valve_interlock(ja52_digital_interlock(&relay.permit, "feed_valve_interlock", "Feed Valve Interlock",
                                                  "The relay must not close if the feed valve is closed.", false),
                           feed_line),
      large_vent_valve_interlock(
          ja52_digital_interlock(&relay.permit, "large_vent_valve_interlock", "Chamber Vented Interlock",
                                 "The relay must not close if the chamber has been vented.", true),
          large_vent_line),
      small_vent_valve_interlock(
          ja52_digital_interlock(&relay.permit, "small_vent_valve_interlock", "Chamber Small Vent Interlock",
                                 "The relay must not close if the chamber has the small vent valve closed.", false),
          small_vent_line),
      relay_sensor_interlock(member::tree(&relay.permit, "relay_sensor_interlock", "Vent Sensor Interlock",
                                          "The remote remote sensor must be ready in order to close the relay.")
                                 .set("safe_state/value", "ready"),
                             remote_sensor.state),
      relay_command_state_interlock(
          member::tree(&relay.permit, "relay_command_state_interlock", "Command State Interlock",
                       "The JA52 must be in the correct command state to close the relay.")
              .set("safe_state/value", kJa52Maintain),
          command_state),
      oxygen_interlock(ja52_limit(member::tree(&relay.permit, "oxygen_interlock", "Chamber Oxygen Interlock",
                                               "Chamber chamber oxygen levels must remain within acceptable limits."),
                                  "upper_limit", "0.5", "Oxygen Limit", "%")
                           .set("upper_limit/store", "config"),
                       remote_sensor.luminox.oxygen_percent, {remote_sensor.luminox.oxygen_percent}) {
  // Gives the startup timer its way back to this node; the destructor clears the pointer again.
  alive_->node = this;
  // The oxygen sensor's UART takes the pads; the board's line "21" gives
  // its pad up to it.
  pin::mux(kJa52ReceivePad, kJa52ReceiveMode);
  pin::mux(kJa52TransmitPad, kJa52TransmitMode);
  relay_watchdog_line.label.set("Relay Watchdog");
  relay_command_line.label.set("Relay Command");
  small_vent_line.label.set("Small Vent Valve");
  large_vent_line.label.set("Large Vent Valve");
  feed_line.label.set("Feed Valve");
  supply_line.label.set("Supply Valve");
  // The two pressure inputs have opposite senses, set by their interlocks: a low channel 0 is the
  // over-pressure fault, while a high channel 2 is the under-pressure fault.
  din1.channels[0].label.set("Supply Over");
  din1.channels[2].label.set("Supply Under");
  din2.channels[0].label.set("Relay Sense");

  vent_button.get(LEDPushButton::EVENT_PUSH).connect([this] { vent(); });
  sleep_button.get(LEDPushButton::EVENT_PUSH).connect([this] { sleep(); });
  // operate() does not clear the reset latch itself, unlike vent() and sleep(). Clearing it here
  // limits that to a button press, so the timed start after booting leaves a latched reset
  // interlock alone. The lock spans both calls so that no other locked control action comes
  // between them.
  operate_button.get(LEDPushButton::EVENT_PUSH).connect([this] {
    ControlLock lock(*this);
    clearResetLatch();
    operate();
  });
  reset_leak_button.get(EVENT_IO_PRESSED).connect([this] { resetLeakTest(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

JA52::~JA52() {
  // Taking the mutex waits for a startup callback that is already inside operate(). Clearing the
  // pointer then turns a later callback into a no-op. This happens in the destructor body, before
  // the members that operate() uses are destroyed.
  std::lock_guard<std::mutex> lock(alive_->mutex);
  alive_->node = nullptr;
}

// ------------------------------------------------------------------ start

std::uint64_t JA52::operateDelayMs() const {
  // Converts seconds to milliseconds, then clamps: the default 2.0 s gives 2000, a negative
  // setting gives 0, and a very large one stops at kMaximumOperateDelayMs. Saturating first keeps
  // the conversion to an integer defined for values outside the 64-bit range, and the lower clamp
  // makes the unsigned cast valid.
  const auto ms = x2x::saturate<std::int64_t>(automatic_operate_delay.value.get() * 1000.0);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(ms, 0, kMaximumOperateDelayMs));
}

void JA52::onInitialized() {
  for (GPIO* line : {&relay_watchdog_line, &relay_command_line, &small_vent_line, &large_vent_line, &feed_line,
                     &supply_line})
    driveLine(*line);
  // Toggles the shared blink flag that updateIndicators() samples, so the blinking lamps stay in
  // phase with each other.
  addRoutine(kBlinkPeriodMs, [this] { led_blink_clock.toggle(); }, kBlinkPriority);
  transceiver.channels[5].value.set(false);
  transceiver.channels[7].value.set(true);
  // The listeners are connected before the vents are first opened and before the timed start is
  // scheduled, so changes caused by either already reach them.
  state.value.get(EVENT_VALUE_CHANGED).connect([this] { announceState(); });
  purge_permit.get(PermitIO::EVENT_REVOKED).connect([this] { purgePermitRevoked(); });
  command_state.value.get(EVENT_VALUE_CHANGED).connect([this] { followCommandState(); });
  valve_vent_large.permit.get(EVENT_VALUE_CHANGED).connect([this] { largeVentPermitChanged(); });
  // Losing the supply permit, through either pressure input or a sensor that is not ready, drops
  // the whole system to vent, whatever the command was.
  valve_supply.permit.get(PermitIO::EVENT_REVOKED).connect([this] { vent(); });
  {
    // Starts with both vents open, which matches the initial command value of vent.
    ControlLock lock(*this);
    valve_vent_large.open();
    valve_vent_small.open();
  }
  // The callback holds a shared copy of the Alive block instead of a bare this, so the mutex and
  // pointer still exist if the node is destroyed before the delay ends. The mutex stays held while
  // operate() runs, which keeps the destructor waiting until it returns.
  setTimeout(operateDelayMs(), [alive = alive_] {
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (alive->node) alive->node->operate();
  });
}

// ------------------------------------------------------------------ actions

InterlockIO* JA52::resetInterlock() const {
  // Finds the admin node by name below the root at each call. The result is null when there is no
  // root, no child called "admin", or a child of another type, so callers have to test it. The
  // const_cast lets this const lookup serve both clearResetLatch(), which modifies the interlock,
  // and updateIndicators(), which reads it.
  const Vertex* top = getRoot();
  const auto* admin = dynamic_cast<const AdminManager*>(top ? top->findChild("admin") : nullptr);
  return admin ? const_cast<InterlockIO*>(static_cast<const InterlockIO*>(&admin->reset_interlock)) : nullptr;
}

void JA52::clearResetLatch() {
  if (InterlockIO* interlock = resetInterlock()) interlock->clearLatch();
}

// An unset value matches no command. The test for unset comes first so that get() is not called on
// an empty value.
bool JA52::commandIs(const char* command) const {
  return !command_state.value.isUnset() && command_state.value.get() == command;
}

// The central place for changing the command from code. Changing the value triggers
// followCommandState(), so a call here can also move the vent valves. Callers often hold
// ControlLock already, so it has to allow nesting on one thread.
void JA52::setCommand(const char* command) {
  ControlLock lock(*this);
  // Copying into a std::string makes the comparisons below compare text; comparing the raw
  // pointers would compare addresses.
  const std::string text = command;
  const char* color = text == kJa52Purge ? "orange" : text == kJa52Maintain ? "green" : text == kJa52Sleep ? "blue" : "red";
  // The colour is set before the value, so listeners woken by the value change find the matching
  // colour in place.
  command_state.color.set(color);
  command_state.value.set(text);
}

// Brings the system to its vented state from any command and without asking for a permit. It is
// reached from the button, from a lost supply permit and from largeVentPermitChanged().
void JA52::vent() {
  ControlLock lock(*this);
  clearResetLatch();
  // The command changes before the valves close. Closing supply or feed trips purge interlocks,
  // and if the command were still purge, purgePermitRevoked() would switch it to maintain, which
  // asks the large vent to close.
  setCommand(kJa52Vent);
  valve_supply.close();
  valve_feed.close();
  // The vents are opened explicitly as well as through followCommandState(), so a repeated vent()
  // still asks for them when the command was already vent and its value does not change.
  valve_vent_large.open();
  valve_vent_small.open();
}

// Feeds the chamber with both vents closed so that its leak can be measured. Without the supply
// permit it returns with command and valves unchanged, although the reset latch has been cleared
// by then. Once the command is sleep, vent_sleep_interlock also acts on the small vent's permit.
void JA52::sleep() {
  ControlLock lock(*this);
  clearResetLatch();
  if (!valve_supply.permit.isGranted()) return;
  setCommand(kJa52Sleep);
  valve_supply.open();
  valve_feed.open();
  valve_vent_large.close();
  valve_vent_small.close();
}

// Starts a purge cycle. The purge totals are cleared first because the purge permit's time and
// volume limits watch them, so a cycle that ran into 60 min would otherwise keep blocking the next
// one. This happens even when the missing supply permit then ends the call.
void JA52::operate() {
  ControlLock lock(*this);
  purge_time.reset();
  purge_volume.reset();
  if (!valve_supply.permit.isGranted()) return;
  // Supply and feed must be opened before purge_permit is tested, since two of its interlocks
  // fault while those lines are low. If the permit is still not granted, the command keeps its
  // earlier value and the valves stay as set here.
  valve_supply.open();
  valve_feed.open();
  valve_vent_large.open();
  valve_vent_small.open();
  if (purge_permit.isGranted()) setCommand(kJa52Purge);
}

// Volume, time and rate are cleared together because the rate is the quotient of the other two;
// clearing one alone would skew the next result.
void JA52::resetLeakTest() {
  ControlLock lock(*this);
  sleep_volume.reset();
  sleep_time.reset();
  leak_rate.value.set(0.0);
}

// ------------------------------------------------------------------ listeners

void JA52::purgePermitRevoked() {
  // A purge that reaches a limit falls back to maintain even if oxygen is still too high. The
  // relay stays blocked then by oxygen_interlock, and onEvaluate() does not restart the purge
  // while the permit is missing. Under any other command the revocation needs no action.
  ControlLock lock(*this);
  if (commandIs(kJa52Purge)) setCommand(kJa52Maintain);
}

// Sets the vents for the new command, whoever changed it. Maintain keeps just the small vent open,
// sleep closes both, and purge, vent or an unrecognised value opens both. Supply and feed are left
// to vent(), sleep() and operate().
void JA52::followCommandState() {
  ControlLock lock(*this);
  if (commandIs(kJa52Maintain)) {
    valve_vent_large.close();
    valve_vent_small.open();
  } else if (commandIs(kJa52Sleep)) {
    valve_vent_large.close();
    valve_vent_small.close();
  } else {
    valve_vent_large.open();
    valve_vent_small.open();
  }
}

// Handles both directions of a permit change. When purge turns into maintain, large flow may still
// be above the 15 CCM limit and withhold the permit; once it returns, the vent is closed here.
// Losing the permit in maintain or sleep leads to vent(). In purge the loss is expected, because
// large flow itself causes it, so nothing is done.
void JA52::largeVentPermitChanged() {
  ControlLock lock(*this);
  if (valve_vent_large.permit.isGranted()) {
    if (valve_vent_large.isOpened() && commandIs(kJa52Maintain)) valve_vent_large.close();
  } else if (commandIs(kJa52Maintain) || commandIs(kJa52Sleep)) {
    vent();
  }
}

void JA52::announceState() {
  // Guards the get() below. Only vented, purging, ready and sleep_vent are logged; not_ready,
  // sleep_fill and sleep_hold pass without an entry.
  if (state.value.isUnset()) return;
  const std::string now = state.value.get();
  if (now == "vented") {
    logEvent("System venting", "info");
  } else if (now == "purging") {
    logEvent("System purging", "info");
  } else if (now == "ready") {
    logEvent(fmt::format("System ready ({:.2f} O2)", remote_sensor.luminox.oxygen_percent.value.get()), "info");
  } else if (now == "sleep_vent") {
    logEvent(fmt::format("System over pressure venting while in sleeping ({:.3f}psi)",
                         remote_sensor.average_pressure.value.get()),
             "info");
  }
}

// ------------------------------------------------------------------ control step

void JA52::onEvaluate() {
  // The order of the step matters: the command is settled first, the state is derived from it,
  // lamps and flow setpoints follow, and the totals come last.
  ControlLock lock(*this);
  command_state.state_time.update();
  state.state_time.update();
  // The line changes level once per step, so it keeps pulsing just as long as this method keeps
  // being called.
  relay_watchdog_line.toggle();

  // Oxygen moves the command between purge and maintain. With the default limit of 0.5 %, a
  // faulting reading of 0.6 % during maintain starts a purge if the permit allows it; the way back
  // needs the interlock to report isNone(), which is not the same test as the absence of a fault.
  // Vent and sleep are not left here.
  if (commandIs(kJa52Purge)) {
    if (ja52_ok(oxygen_interlock)) setCommand(kJa52Maintain);
  } else if (commandIs(kJa52Maintain)) {
    if (oxygen_interlock.isFault() && purge_permit.isGranted()) setCommand(kJa52Purge);
  } else if (!commandIs(kJa52Sleep)) {
    // An unset or unknown command is turned into vent, and a vent command gets its colour written
    // again.
    setCommand(kJa52Vent);
  }

  // The checks run in priority order. A closed relay means ready whatever else holds, then an open
  // large vent is named after the command, then sleep is split into filling and holding. What is
  // left is not_ready, for example maintain with the large vent closed while the relay is still
  // open.
  const char* node_state = "not_ready";
  const char* color = "red";
  if (relay.isClosed()) {
    node_state = "ready";
    color = "green";
  } else if (valve_vent_large.isOpened()) {
    if (commandIs(kJa52Purge)) {
      node_state = "purging";
      color = "orange";
    } else if (commandIs(kJa52Sleep)) {
      node_state = "sleep_vent";
      color = "orange";
    } else {
      node_state = "vented";
    }
  } else if (commandIs(kJa52Sleep)) {
    // sleep_filling is updated later in this step by controlFlowControllers(), so a switch between
    // filling and holding appears in the state on the next evaluation.
    node_state = sleep_filling.isTrue() ? "sleep_fill" : "sleep_hold";
    color = "blue";
  }
  // Colour goes before value for the same reason as in setCommand(): announceState() and other
  // listeners run on the value change.
  state.color.set(color);
  state.value.set(node_state);

  updateIndicators();
  controlFlowControllers();

  // clock holds a callable, so it is loaded first and then called. The difference to the previous
  // step is turned into minutes, because flow is per minute. The first step measures from the time
  // taken in the constructor.
  const std::int64_t now = TimerIO::clock.load()();
  const double dt = static_cast<double>(now - previous_evaluation_ns_) * kMinutesPerNs;
  previous_evaluation_ns_ = now;
  // Readings at or below kFlowFloor count as zero, so a small sensor offset does not creep into
  // the stored totals over long runs. A NaN reading fails the comparison and also counts as zero.
  const auto counted = [](const FlowController& mfc) {
    const double flow = mfc.flow_rate.value.get();
    return flow > kFlowFloor ? flow : 0.0;
  };
  const double large = counted(mfc_large);
  const double small = counted(mfc_small);
  // Flow in CCM times minutes gives cubic centimetres: 4000 CCM over 0.5 min is 2000 cc, or 2 L.
  // The clamp at zero keeps a negative product from lowering the volume totals.
  const double cc = std::max((large + small) * dt, 0.0);
  const double liters = cc * 0.001;
  total_flow_volume.add(liters);
  // Purge totals follow the measured large flow, not the command, so gas still flowing just after
  // a purge ends is counted too. The added volume includes the small controller's share. They also
  // carry on across repeated purges until operate() clears them, so the purge limits apply to the
  // sum.
  if (large > kPurgeFlow) {
    purge_time.add(dt);
    purge_volume.add(liters);
  }
  // The leak rate is the average inflow over the whole sleep time: 30 cc fed over 60 min gives 0.5
  // CCM. Time and volume continue from earlier sleeps until resetLeakTest(). The check on time
  // avoids dividing by zero.
  if (commandIs(kJa52Sleep)) {
    sleep_time.add(dt);
    sleep_volume.add(cc);
    const double time = sleep_time.value.get();
    leak_rate.value.set(time > 0 ? sleep_volume.value.get() / time : 0.0);
  }
}

// Reads the state value that onEvaluate() has just written, so it must run after that assignment.
void JA52::updateIndicators() {
  const std::string node_state = state.value.isUnset() ? std::string() : state.value.get();
  const bool blink = led_blink_clock.isTrue();
  dout1.channels[7].value.set(node_state == "vented");
  // The sleep lamp follows the command and not the state, so it also stays lit during sleep_vent;
  // it blinks just while filling.
  dout1.channels[6].value.set(commandIs(kJa52Sleep) ? (node_state == "sleep_fill" ? blink : true) : false);
  // Blinks while purging and is steady in both ready and not_ready, so a steady operate lamp alone
  // does not mean that the relay is closed.
  dout1.channels[5].value.set(node_state == "purging" ? blink : node_state == "ready" || node_state == "not_ready");
  const bool ready = node_state == "ready";
  dout2.channels[0].value.set(ready);
  dout2.channels[1].value.set(!ready);
  const InterlockIO* reset = resetInterlock();
  // Without an admin node there is no reset interlock to report and the lamp stays off.
  dout2.channels[2].value.set(reset != nullptr && ja52_not_ok(*reset));
  dout2.channels[3].value.set(ja52_not_ok(oxygen_interlock));
  const auto& sensor_state = remote_sensor.state.value;
  dout2.channels[5].value.set(!sensor_state.isUnset() && sensor_state.get() != "ready");
  // One lamp serves two faults: blinking for under-pressure, steady for over-pressure. If both are
  // present, the steady signal wins.
  dout2.channels[7].value.set((ja52_not_ok(supply_under_pressure_interlock) && blink) ||
                              ja52_not_ok(supply_over_pressure_interlock));
  dout2.channels[4].value.set(valve_vent_large.isOpened());
  dout2.channels[6].value.set(ja52_not_ok(remote_sensor.pressure_interlock));
}

void JA52::controlFlowControllers() {
  ControlLock lock(*this);
  // Two limits form a hysteresis band for sleep filling. With the defaults, a pressure above 0.01
  // psi stops it and one below 0.0 psi starts it; a reading of 0.004 psi keeps the previous
  // decision. The upper limit is tested first, so stopping wins if both are in fault.
  if (sleep_filled_pressure_interlock.isFault())
    sleep_filling.value.set(false);
  else if (sleep_under_pressure_interlock.isFault())
    sleep_filling.value.set(true);
  // With the feed valve closed both setpoints go to zero, and the early return keeps the command
  // logic below from setting a flow into a closed line.
  if (!valve_feed.isOpened()) {
    mfc_large.setManual(0);
    mfc_small.setManual(0);
    return;
  }
  const double target = target_pressure.value.get();
  // At most one controller is given a flow request at a time: the large one regulates pressure
  // during purge and the small one during maintain. In each step the other is explicitly set to
  // zero, which ends whatever mode it was in before. Sleep uses a fixed flow instead of pressure
  // control, so that the fed volume can be measured against time.
  if (commandIs(kJa52Purge) && purge_permit.isGranted())
    mfc_large.setPID(target);
  else
    mfc_large.setManual(0);
  if (commandIs(kJa52Maintain))
    mfc_small.setPID(target);
  else if (commandIs(kJa52Sleep) && sleep_filling.isTrue() && ja52_ok(sleep_filled_pressure_interlock))
    mfc_small.setManual(sleep_fill_flow_rate.value.get());
  else
    mfc_small.setManual(0);
}

// ------------------------------------------------------------------ page

HTML& JA52::renderContentHTML(HTML& element) const {
  // The page has two parts: the plots take the free width, and a 27rem column that scrolls on its
  // own holds commands, readings and device details.
  HTML& row = element.addRow("gaps align-start");
  row.setAttribute("style", "height: 100%; width: 100%;");

  HTML& plots = row.addColumn("gaps grow-1");
  plots.setAttribute("style", "height: 100%;");
  // Both plots share the group "ja52" and the same 0 to 30 bottom axis; label, upper limit and
  // number format differ. The lambda returns a reference to the new child, so the caller can
  // attach a data source to it.
  const auto figure = [&plots](const char* label, const char* maximum, const char* format) -> HTML& {
    HTML& f = plots.addChild("figure");
    f.setAttribute("class", "column grow-1")
        .setAttribute("group", "ja52")
        .setAttribute("bottom-axis-label-visible", true)
        .setAttribute("bottom-axis-domain-mode", "fixed")
        .setAttribute("bottom-axis-domain-min", "0")
        .setAttribute("bottom-axis-domain-max", "30.0")
        .setAttribute("right-axis-label-visible", true)
        .setAttribute("right-axis-label-text", label)
        .setAttribute("right-axis-domain-mode", "fixed_soft")
        .setAttribute("right-axis-domain-min", "0")
        .setAttribute("right-axis-domain-max", maximum)
        .setAttribute("right-axis-format", format);
    return f;
  };
  remote_sensor.luminox.oxygen_percent.renderDataSourceHTML(figure("Chamber Oxygen (%)", "1.0", ".2f"), true);
  remote_sensor.average_pressure.renderDataSourceHTML(figure("Chamber Pressure (psi)", "0.002", ".3f"), true)
      .setAttribute("color", "green");

  HTML& side = row.addColumn("gaps scroll");
  side.setAttribute("style", "width: 27rem; max-width: 27rem; height: 100%;");
  HTML& states = side.addRow("gaps align-center justify-between");
  command_state.renderInputHTML(states).addClass("grow-1");
  state.renderInputHTML(states).addClass("grow-1");
  HTML& buttons = side.addRow("gaps align-center justify-between");
  for (const LEDPushButton* button : {&operate_button, &sleep_button, &vent_button})
    button->software_button.renderInputHTML(buttons).addClass("grow-1");

  HTML& controller = side.addSection("", "JA52 Controller", "dashboard");
  controller.setAttribute("open", true);
  // The list type is spelled out because the elements are pointers to different classes. A plain
  // braced list could not deduce one type, whereas the three buttons above share theirs.
  for (const Node* io : std::initializer_list<const Node*>{
           &state.state_time.string_formatted, &remote_sensor.luminox.oxygen_percent, &oxygen_interlock.upper_limit,
           &remote_sensor.pressure, &target_pressure, &remote_sensor.average_temperature, &total_flow_volume})
    io->renderPreviewHTML(controller).addClass("bp5-inline compact");
  for (const Node* node : std::initializer_list<const Node*>{&remote_sensor, &mfc_large, &mfc_small, &valve_supply,
                                                             &valve_feed, &valve_vent_small, &valve_vent_large, &relay})
    node->renderDetailsHTML(side);

  // leak refers to the column inside the section, not to the section itself, so the previews below
  // are stacked in that column.
  HTML& leak = side.addSection("", "Chamber Leak Sleep Test", "tint").addColumn("gaps");
  for (const Node* io : std::initializer_list<const Node*>{&leak_rate, &sleep_volume, &sleep_time, &sleep_fill_flow_rate})
    io->renderPreviewHTML(leak).addClass("bp5-inline");
  reset_leak_button.renderPreviewHTML(leak).addClass("bp5-inline compact");
  // Returns the element passed in, not the row added to it, so a caller can keep chaining on its
  // own element.
  return element;
}
