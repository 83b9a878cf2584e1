/*
 * Runs the room selection and supervision of an accelerator interface. GPIO lines and I2C expander
 * pins come in as raw levels; after initialization their change events call the update methods,
 * which turn them into room numbers and named states, and interlocks trip on those. The commanded
 * room goes the other way: buttons set room_internal_command, and applyRoomCommand() clamps it,
 * mirrors it in the select and drives two lines. A fault expander that does not answer counts as a
 * fault. The render methods show the states and one panel per room.
 */
#include "products/TKU.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<TKU> TKU_registration("tku");

// The configuration wins over these.
VTree tku_tree(const VTree& tree) {
  // The lines' details reach them with the board's configuration, over
  // their own defaults.
  return VTree()
      .set("label", "TKU")
      .set("detail", "Accelerator Control Interface")
      .set("gpio_2/9/detail", "Used by the accelerator to indicate that it is ready to extracting beam.")
      .set("gpio_2/8/detail", "Ideally the accelerator sends this signal to indicate it is extracting beam.")
      .merge(tree);
}

// One expander pin the product uses: its number, its label and either its
// default level (outputs) or the read-only flag (inputs); neither for the
// pins that are only labelled.
struct TkuPin {
  // Counts from 1, as the expander's child nodes are named.
  int number;
  const char* label;
  enum Kind { input, output_low, output_high, label_only } kind;
};

// Builds an expander's configuration from its pin list. The address is stored as decimal text, so
// 0x25 becomes 37. Pins missing from the list, such as pin 3 of faults, get no settings here.
VTree tku_expander_tree(Vertex* bus, const char* name, const char* label, int address,
                        std::initializer_list<TkuPin> pins) {
  VTree tree = member::tree(bus, name, label).set("address/value", std::to_string(address));
  for (const TkuPin& p : pins) {
    const std::string key = std::to_string(p.number);
    tree.set(key + "/label", p.label);
    if (p.kind == TkuPin::input) tree.set(key + "/readonly", "true");
    if (p.kind == TkuPin::output_low) tree.set(key + "/value", "false");
    if (p.kind == TkuPin::output_high) tree.set(key + "/value", "true");
  }
  return tree;
}

VTree tku_state_tree(Vertex* owner, const char* name, const char* label) {
  return member::tree(owner, name, label).set("readonly", "true");
}

// The button's name is the room number as text, the same text applyRoomCommand() writes to the
// select. A press does not touch the select: it sets room_internal_command, and the select follows
// from there. The product is used only at the press, so it may be passed while its members are
// still being built.
VTree tku_button_tree(SelectIO* select, const char* name, TKU* product, int room) {
  VTree tree = member::tree(select, name, name);
  tree.events().get(EVENT_IO_PRESSED).connect([product, room] { product->room_internal_command.value.set(room); });
  return tree;
}

// An input never read counts as false.
bool tku_true(const DigitalIO& io) { return io.isTrue(); }

// A supervision input, high on a fault: one whose expander does not answer
// reads as a fault, since its kept level says nothing about the hardware.
bool tku_fault(const DigitalIO& pin) { return I2CSlave::driverNotAnswering(pin) || tku_true(pin); }
// A supervision input high while healthy ("K8 relay ok"): not healthy while
// its expander does not answer.
bool tku_healthy(const DigitalIO& pin) { return !I2CSlave::driverNotAnswering(pin) && tku_true(pin); }

// A state never set trips nothing.
bool tku_state_not(const StateIO<std::string>& state, const char* healthy) {
  // The healthy text must be spelt exactly as the update method writes it, as the texts are
  // compared: a state of ready tested against ok would trip.
  return !state.value.isUnset() && state.value.get() != healthy;
}

// Keeps text and colour in step; setting the text alone would leave the old colour.
void tku_set_state(StateIO<std::string>& state, const char* text, const char* colour) {
  state.value.set(text);
  state.color.set(colour);
}

constexpr std::uint32_t kTkuPadGpio = 0x2F;
constexpr std::uint32_t kTkuPadInput = 0x27;
// Offsets in the control module, in the order they are written.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 16> kTkuPads = {{
    {0x8E0, kTkuPadGpio},  {0x8E8, kTkuPadGpio},  {0x838, kTkuPadInput}, {0x82C, kTkuPadInput},
    {0x88C, kTkuPadInput}, {0x820, kTkuPadInput}, {0x8AC, kTkuPadInput}, {0x8A8, kTkuPadInput},
    {0x898, kTkuPadInput}, {0x824, kTkuPadInput}, {0x828, kTkuPadInput}, {0x83C, kTkuPadInput},
    {0x830, kTkuPadInput}, {0x8A0, kTkuPadInput}, {0x8C0, kTkuPadGpio},  {0x890, 0x37},
}};

}  // namespace

// Each room has one command pin and two position pins: room r takes pin r + 1 of beam_stop and
// pins 2r + 1 (in) and 2r + 2 (out) of beam_stop_pos, so room 2 uses pin 3 and pins 5 and 6. The
// interlocks are built from a test and the nodes it reads; a test that comes to read another node
// needs that node in its Observed list too, or a change of it may go unnoticed.
TKU::TKU(const VTree& tree)
    : AM335X(tku_tree(tree)),
      board_enable_line(gpio_2[2]),
      room_select_command_0_line(gpio_2[22]),
      room_select_command_1_line(gpio_2[24]),
      room_selected_command_0_line(gpio_1[14]),
      room_selected_command_1_line(gpio_0[27]),
      room_select_readback_0_line(gpio_2[1]),
      room_select_readback_1_line(gpio_0[22]),
      beam_ready_line(gpio_2[9]),
      beam_enabled_line(gpio_2[8]),
      beam_enable_room_0_line(gpio_2[10]),
      beam_enable_room_1_line(gpio_0[23]),
      beam_enable_room_2_line(gpio_0[26]),
      beam_enable_room_3_line(gpio_1[15]),
      beam_energy_input_line(gpio_1[13]),
      // The reserved lines are the users': no logic of the product binds them.
      reserved_input_line(gpio_2.channels[6]),
      reserved_output_line(gpio_2.channels[14]),
      oled(member::tree(&i2c1, "oled", "OLED").set("address/value", "61").set("lines/value", "2")),
      room_select_mode(member::tree(this, "room_select_mode", "Room Select Mode",
                                    "Shows the origin of the room select command.")
                           .set("readonly", "true")),
      room_internal_select(member::tree(this, "room_internal_select", "Room Select").set("value", "0")),
      room_0_button(tku_button_tree(&room_internal_select, "0", this, 0)),
      room_1_button(tku_button_tree(&room_internal_select, "1", this, 1)),
      room_2_button(tku_button_tree(&room_internal_select, "2", this, 2)),
      room_3_button(tku_button_tree(&room_internal_select, "3", this, 3)),
      room_internal_command(
          member::tree(this, "room_internal_command", "Internal Command").set("value", "0").set("store", "config")),
      room_select_command(
          member::tree(this, "room_select_command", "Room Command").set("value", "0").set("readonly", "true")),
      room_select_readback(
          member::tree(this, "room_select_readback", "Room Readback").set("value", "0").set("readonly", "true")),
      transceiver_commands([this] {
        // Pins 4 and 6, the transmit pins of the room command and the reserved output, start high;
        // the other six start low.
        VTree expander = tku_expander_tree(&i2c2, "transceiver_commands", "Transceiver Commands", 0x25,
                                           {{1, "Beam Status Float", TkuPin::output_low},
                                            {2, "Beam Status Transmit", TkuPin::output_low},
                                            {3, "Room Command Float", TkuPin::output_low},
                                            {4, "Room Command Transmit", TkuPin::output_high},
                                            {5, "Reserved Output Float", TkuPin::output_low},
                                            {6, "Reserved Output Transmit", TkuPin::output_high},
                                            {7, "Enable Status Float", TkuPin::output_low},
                                            {8, "Enable Status Transmit", TkuPin::output_low}});
        return expander.set("detail", "Controls the output enable and directions of various transceivers.");
      }()),
      beam_stop_pos(tku_expander_tree(&i2c2, "beam_stop_pos", "Beam Stop Positions", 0x21,
                                      {{1, "Beam Stop In 0", TkuPin::input},
                                       {2, "Beam Stop Out 0", TkuPin::input},
                                       {3, "Beam Stop In 1", TkuPin::input},
                                       {4, "Beam Stop Out 1", TkuPin::input},
                                       {5, "Beam Stop In 2", TkuPin::input},
                                       {6, "Beam Stop Out 2", TkuPin::input},
                                       {7, "Beam Stop In 3", TkuPin::input},
                                       {8, "Beam Stop Out 3", TkuPin::input}})),
      beam_stop(tku_expander_tree(&i2c2, "beam_stop", "Beam Stops", 0x22,
                                  {{1, "Beam Stop Command 0", TkuPin::input},
                                   {2, "Beam Stop Command 1", TkuPin::input},
                                   {3, "Beam Stop Command 2", TkuPin::input},
                                   {4, "Beam Stop Command 3", TkuPin::input}})),
      faults(tku_expander_tree(&i2c2, "faults", nullptr, 0x24,
                               {{1, "24V relay fault", TkuPin::input},
                                {2, "24V beamstop fault", TkuPin::input},
                                {4, "Top connect fault", TkuPin::input},
                                {5, "Bottom connect fault", TkuPin::input},
                                {6, "K8 relay ok", TkuPin::input},
                                {7, "Hard interlock fault", TkuPin::input},
                                {8, "Soft interlock fault", TkuPin::input}})),
      oled_ctl(tku_expander_tree(&i2c2, "oled_ctl", "OLED Control", 0x26,
                                 {{1, "OLED SA0", TkuPin::label_only}, {2, "OLED reset", TkuPin::label_only}})),
      switches(tku_expander_tree(&i2c2, "switches", nullptr, 0x27,
                                 {{1, "Q Monitor 0-20mA (SW6)", TkuPin::input},
                                  {2, "I Monitor 0-20mA (SW7)", TkuPin::input},
                                  {3, "Beam Ready Bypass (SW2)", TkuPin::input},
                                  {4, "Internal Room Select (SW3)", TkuPin::input}})),
      beam_stop_room_0(member::tree(this, "beam_stop_room_0", "Beam Stop 0").set("hidden", "true"), pin(beam_stop, 1),
                       pin(beam_stop_pos, 1), pin(beam_stop_pos, 2)),
      beam_stop_room_1(member::tree(this, "beam_stop_room_1", "Beam Stop 1").set("hidden", "true"), pin(beam_stop, 2),
                       pin(beam_stop_pos, 3), pin(beam_stop_pos, 4)),
      beam_stop_room_2(member::tree(this, "beam_stop_room_2", "Beam Stop 2").set("hidden", "true"), pin(beam_stop, 3),
                       pin(beam_stop_pos, 5), pin(beam_stop_pos, 6)),
      beam_stop_room_3(member::tree(this, "beam_stop_room_3", "Beam Stop 3").set("hidden", "true"), pin(beam_stop, 4),
                       pin(beam_stop_pos, 7), pin(beam_stop_pos, 8)),
      beam_ready_state(tku_state_tree(this, "beam_ready_state", "Beam Ready State")),
      power_24v_relay_state(tku_state_tree(this, "power_24v_relay_state", "+24V Relay")),
      power_24v_beam_stop_state(tku_state_tree(this, "power_24v_beam_stop_state", "+24V Beam Stop")),
      connector_state(tku_state_tree(this, "connector_state", "EKU Connector")),
      beam_stop_relay_state(tku_state_tree(this, "beam_stop_relay_state", "Beam Stop Relay State")),
      hard_interlock_state(tku_state_tree(this, "hard_interlock_state", "Hard Interlock")),
      soft_interlock_state(tku_state_tree(this, "soft_interlock_state", "Soft Interlock")),
      monitor_q_state(tku_state_tree(this, "monitor_q_state", "Monitor Q Mode")),
      monitor_i_state(tku_state_tree(this, "monitor_i_state", "Monitor I Mode")),
      power_relay_24v_interlock(member::tree(this, "power_relay_24v_interlock", "24V Relay Power"),
                                [this] { return tku_state_not(power_24v_relay_state, "ready"); },
                                InterlockIO::Observed{std::ref<Vertex>(power_24v_relay_state)}),
      power_beam_stop_24v_interlock(member::tree(this, "power_beam_stop_24v_interlock", "24V Beam Stop Power"),
                                    [this] { return tku_state_not(power_24v_beam_stop_state, "ready"); },
                                    InterlockIO::Observed{std::ref<Vertex>(power_24v_beam_stop_state)}),
      signal_connection_interlock(member::tree(this, "signal_connection_interlock", "Signal Cable Disconnect"),
                                  [this] { return tku_state_not(connector_state, "connected"); },
                                  InterlockIO::Observed{std::ref<Vertex>(connector_state)}),
      beam_stop_relay_state_interlock(
          member::tree(this, "beam_stop_relay_state_interlock", "Beam Stop Relay Welded"),
          [this] {
            // Only the two weld states trip; open, though shown in red, does not.
            if (beam_stop_relay_state.value.isUnset()) return false;
            const std::string state = beam_stop_relay_state.value.get();
            return state == "weld_closed" || state == "weld_open";
          },
          InterlockIO::Observed{std::ref<Vertex>(beam_stop_relay_state)}),
      hard_interlock_interlock(member::tree(this, "hard_interlock_interlock", "Hard Interlock"),
                               [this] { return tku_state_not(hard_interlock_state, "ok"); },
                               InterlockIO::Observed{std::ref<Vertex>(hard_interlock_state)}),
      soft_interlock_interlock(member::tree(this, "soft_interlock_interlock", "Soft Interlock"),
                               [this] { return tku_state_not(soft_interlock_state, "ok"); },
                               InterlockIO::Observed{std::ref<Vertex>(soft_interlock_state)}),
      room_select_interlock(
          member::tree(this, "room_select_interlock", "Room Select Mismatch",
                       "The room the accelerator reads back is not the room commanded.")
              .set("condition_time/value", "1"),
          [this] {
            // True only when both rooms are known: an expected room of -1 or a readback never set
            // gives no mismatch. With room 2 expected and 3 read back the test is true.
            const int expected = expectedRoom();
            return expected >= 0 && !room_select_readback.value.isUnset() &&
                   room_select_readback.value.get() != expected;
          },
          InterlockIO::Observed{std::ref<Vertex>(room_select_readback), std::ref<Vertex>(room_select_command),
                                std::ref<Vertex>(room_internal_command), std::ref<Vertex>(room_select_mode)}) {
  const std::pair<GPIOModule::Channel*, const char*> labels[] = {
      {&room_select_command_0_line, "Room Select Command 0"},
      {&room_select_command_1_line, "Room Select Command 1"},
      {&room_selected_command_0_line, "Room Selected Command 0"},
      {&room_selected_command_1_line, "Room Selected Command 1"},
      {&room_select_readback_0_line, "Room Select Readback 0"},
      {&room_select_readback_1_line, "Room Select Readback 1"},
      {&beam_ready_line, "Beam Ready"},
      {&beam_enabled_line, "Beam Enabled"},
      {&beam_enable_room_0_line, "Beam Enable Room 0"},
      {&beam_enable_room_1_line, "Beam Enable Room 1"},
      {&beam_enable_room_2_line, "Beam Enable Room 2"},
      {&beam_enable_room_3_line, "Beam Enable Room 3"},
      {&beam_energy_input_line, "Beam Energy Input"},
      {&reserved_input_line, "Reserved Input"},
      {&reserved_output_line, "Reserved Output"}};
  for (const auto& [channel, label] : labels) channel->label.set(label);

  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });

  pinMuxI2C1();
  pinMuxI2C2();
  for (const auto& [offset, value] : kTkuPads) pin::mux(kControlModule + offset, value);
  // Comes last, once the pads above have their functions, so the board is enabled only after its
  // lines are set up.
  board_enable_line.setOutput(true);
}

TKU::~TKU() = default;

// Ties each input to the methods that depend on it. An update method that comes to read another
// input needs that input in its list here, or its state goes stale until one of the listed inputs
// changes.
void TKU::onInitialized() {
  const auto wire = [](std::initializer_list<IOBase*> inputs, const std::function<void()>& update) {
    for (IOBase* input : inputs) input->get(EVENT_VALUE_CHANGED).connect(update);
    // Run once straight away, so the state is right even if no input ever changes. Connecting
    // first means that a change during this run is not lost.
    update();
  };
  wire({&pin(switches, 4)}, [this] { updateRoomSelectMode(); });
  // The first run also gives the command a value if it had none, and drives both lines.
  wire({&room_internal_command}, [this] { applyRoomCommand(); });
  wire({&room_selected_command_0_line.readback, &room_selected_command_1_line.readback},
       [this] { updateRoomSelectCommand(); });
  wire({&room_select_readback_0_line.readback, &room_select_readback_1_line.readback},
       [this] { updateRoomSelectReadback(); });
  wire({&pin(switches, 3), &beam_ready_line.readback}, [this] { updateBeamReadyState(); });
  // The connected node is listed because tku_fault() depends on it: losing the expander changes
  // the state though the pin's kept level stays the same.
  wire({&pin(faults, 1), &faults.connected}, [this] { updateRelayPowerState(); });
  wire({&pin(faults, 2), &faults.connected}, [this] { updateBeamStopPowerState(); });
  wire({&pin(faults, 4), &pin(faults, 5), &faults.connected}, [this] { updateConnectorState(); });
  wire({&pin(faults, 7), &pin(faults, 6), &faults.connected}, [this] { updateBeamStopRelayState(); });
  wire({&pin(faults, 7), &faults.connected}, [this] { updateHardInterlockState(); });
  wire({&pin(faults, 8), &faults.connected}, [this] { updateSoftInterlockState(); });
  wire({&pin(switches, 1)}, [this] { updateMonitorQState(); });
  wire({&pin(switches, 2)}, [this] { updateMonitorIState(); });
  reserved_output_line.output_enable.value.set(true);
}

// A switch never read counts as false, so the mode is external until the switch has been read as
// high.
void TKU::updateRoomSelectMode() {
  room_select_mode.value.set(tku_true(pin(switches, 4)) ? "internal" : "external");
}

// Brings the internal command into 0 to 3, mirrors it in the select and drives it as two bits. A
// request for 7 gives c = 3; storing 3 fires the change event, which runs this method again on the
// same thread, and that inner run drives both lines high before the outer one repeats the same
// values. The mode is not consulted: the lines follow the internal command even while the mode is
// external.
void TKU::applyRoomCommand() {
  // Requests and the room buttons set the command on their own threads: the
  // value applied is read, and the lines driven, under one lock, so that the
  // last run drives the command that stands. Recursive: the clamp re-enters.
  std::lock_guard<std::recursive_mutex> lock(room_command_mutex_);
  // A command never set is taken as 0 without being read, and the 0 is then stored, so later
  // readers find a value.
  const bool never_set = room_internal_command.value.isUnset();
  const int v = never_set ? 0 : room_internal_command.value.get();
  const int c = v < 0 ? 0 : v > 3 ? 3 : v;
  // The store re-enters with c; what follows repeats only equal values.
  if (c != v || never_set) room_internal_command.value.set(c);
  const std::string text = std::to_string(c);
  if (room_internal_select.value.isUnset() || room_internal_select.value.get() != text)
    room_internal_select.value.set(text);
  // Both bits in one register write: the lines never name a third room.
  GPIOModule::Channel::setOutputs(
      {{&room_select_command_0_line, (c & 1) != 0}, {&room_select_command_1_line, (c & 2) != 0}});
}

namespace {

// b0 + 2 x b1; a readback never set counts as 0.
int tku_room(const GPIOModule::Channel& bit_0, const GPIOModule::Channel& bit_1) {
  return int(tku_true(bit_0.readback)) + 2 * int(tku_true(bit_1.readback));
}

}  // namespace

// In external mode this is the room expectedRoom() returns; in internal mode the mismatch test
// does not use it.
void TKU::updateRoomSelectCommand() {
  room_select_command.value.set(tku_room(room_selected_command_0_line, room_selected_command_1_line));
}

// Runs for each line on its own, so a move from room 1 to 2, which flips both bits, can pass
// through 0 or 3. The room interlock compares this value with expectedRoom().
void TKU::updateRoomSelectReadback() {
  room_select_readback.value.set(tku_room(room_select_readback_0_line, room_select_readback_1_line));
}

// Gives the room the readback should show, or -1 while that is unknown. The mode decides the
// source: internal takes the internal command, anything else the room read from the
// selected-command lines. The mismatch interlock treats -1 as no mismatch, so a start without
// values does not trip it.
int TKU::expectedRoom() const {
  if (room_select_mode.value.isUnset()) return -1;
  if (room_select_mode.value.get() != "internal")
    return room_select_command.value.isUnset() ? -1 : room_select_command.value.get();
  if (room_internal_command.value.isUnset()) return -1;
  const int v = room_internal_command.value.get();
  // The same clamp as in applyRoomCommand(), since a reader may see the raw request before that
  // method has stored the clamped one: 7 already counts as 3 here.
  return v < 0 ? 0 : v > 3 ? 3 : v;
}

// The bypass switch is tested first, so it decides whatever the line says; ready_bypassed has its
// own text and colour, which keeps it apart from a real beam_ready. With neither input high the
// state is not_ready.
void TKU::updateBeamReadyState() {
  if (tku_true(pin(switches, 3)))
    tku_set_state(beam_ready_state, "ready_bypassed", "blue");
  else if (tku_true(beam_ready_line.readback))
    tku_set_state(beam_ready_state, "beam_ready", "green");
  else
    tku_set_state(beam_ready_state, "not_ready", "red");
}

namespace {

// The text ready is what the two 24V interlocks compare with; a new wording must be changed in
// both places.
void tku_power_state(StateIO<std::string>& state, const DigitalIO& fault) {
  if (tku_fault(fault))
    tku_set_state(state, "fault", "red");
  else
    tku_set_state(state, "ready", "green");
}

// Differs from tku_power_state() only in the healthy text, which the hard and soft interlocks
// expect to be ok.
void tku_interlock_state(StateIO<std::string>& state, const DigitalIO& fault) {
  if (tku_fault(fault))
    tku_set_state(state, "fault", "red");
  else
    tku_set_state(state, "ok", "green");
}

// A high switch means voltage. An expander that does not answer is not treated as a fault here: a
// switch never read shows current.
void tku_monitor_state(StateIO<std::string>& state, const DigitalIO& voltage) {
  if (tku_true(voltage))
    tku_set_state(state, "voltage", "blue");
  else
    tku_set_state(state, "current", "green");
}

}  // namespace

void TKU::updateRelayPowerState() { tku_power_state(power_24v_relay_state, pin(faults, 1)); }

void TKU::updateBeamStopPowerState() { tku_power_state(power_24v_beam_stop_state, pin(faults, 2)); }

// Both connector faults together give a state of their own. A silent expander makes both read as
// faults, so it shows disconnect, and signal_connection_interlock trips on every set state but
// connected.
void TKU::updateConnectorState() {
  const bool top = tku_fault(pin(faults, 4));
  const bool bottom = tku_fault(pin(faults, 5));
  if (top && bottom)
    tku_set_state(connector_state, "disconnect", "red");
  else if (top)
    tku_set_state(connector_state, "top_disconnect", "red");
  else if (bottom)
    tku_set_state(connector_state, "bottom_disconnect", "red");
  else
    tku_set_state(connector_state, "connected", "green");
}

// Compares the hard interlock with the K8 input. Hard fault and K8 ok: open. Hard fault without K8
// ok: weld_closed. No hard fault but K8 ok: weld_open. Neither: closed, the one green state. An
// interlock trips on the two weld states.
void TKU::updateBeamStopRelayState() {
  const bool hard = tku_fault(pin(faults, 7));
  // Not the opposite of tku_fault(): with a silent expander hard is true and ok is false, which
  // gives weld_closed and so trips the interlock.
  const bool ok = tku_healthy(pin(faults, 6));
  if (hard && ok)
    tku_set_state(beam_stop_relay_state, "open", "red");
  else if (hard)
    tku_set_state(beam_stop_relay_state, "weld_closed", "red");
  else if (ok)
    tku_set_state(beam_stop_relay_state, "weld_open", "red");
  else
    tku_set_state(beam_stop_relay_state, "closed", "green");
}

// Shares pin 7 with updateBeamStopRelayState(), so a hard fault changes both states.
void TKU::updateHardInterlockState() { tku_interlock_state(hard_interlock_state, pin(faults, 7)); }

void TKU::updateSoftInterlockState() { tku_interlock_state(soft_interlock_state, pin(faults, 8)); }

void TKU::updateMonitorQState() { tku_monitor_state(monitor_q_state, pin(switches, 1)); }

void TKU::updateMonitorIState() { tku_monitor_state(monitor_i_state, pin(switches, 2)); }

// The room must be below kRooms, as nothing here checks it. The position in the list is what ties
// a room number to its stop.
const TKU::BeamStop& TKU::beamStop(std::size_t room) const {
  const BeamStop* stops[kRooms] = {&beam_stop_room_0, &beam_stop_room_1, &beam_stop_room_2, &beam_stop_room_3};
  return *stops[room];
}

// Follows the same rule as beamStop(). The two lists must keep the same room order, or a room's
// panel would show its own stop beside another room's line.
const GPIOModule::Channel& TKU::beamEnableLine(std::size_t room) const {
  const GPIOModule::Channel* lines[kRooms] = {&beam_enable_room_0_line, &beam_enable_room_1_line,
                                              &beam_enable_room_2_line, &beam_enable_room_3_line};
  return *lines[room];
}

HTML& TKU::renderValueHTML(HTML& element) const {
  element.addPreviews(HTML::NodeClasses{{&room_select_mode, "bp5-inline"},
                                        {&room_internal_select, "bp5-inline"},
                                        {&room_select_command, "bp5-inline compact"},
                                        {&room_select_readback, "bp5-inline compact"},
                                        {&beam_ready_state, "bp5-inline"},
                                        {&beam_ready_line.readback, "bp5-inline"},
                                        {&beam_enabled_line.readback, "bp5-inline"},
                                        {&hard_interlock_state, "bp5-inline"},
                                        {&soft_interlock_state, "bp5-inline"}});
  return element;
}

// Draws the AM335X part first, then three groups parted by rules: the power, relay and connector
// states, the monitor modes, and the reserved lines. The reserved input is shown by its readback,
// the reserved output by its command.
HTML& TKU::renderConfigurationHTML(HTML& element) const {
  AM335X::renderConfigurationHTML(element);
  for (const IOBase* io : {static_cast<const IOBase*>(&power_24v_relay_state),
                           static_cast<const IOBase*>(&power_24v_beam_stop_state),
                           static_cast<const IOBase*>(&beam_stop_relay_state), static_cast<const IOBase*>(&connector_state)})
    io->renderPreviewHTML(element).addClass("bp5-inline");
  element.addChild("hr");
  monitor_q_state.renderPreviewHTML(element).addClass("bp5-inline");
  monitor_i_state.renderPreviewHTML(element).addClass("bp5-inline");
  element.addChild("hr");
  reserved_input_line.readback.renderPreviewHTML(element).addClass("bp5-inline");
  reserved_output_line.command.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

// Adds the room page under this product's own path, then lets AM335X add its links to the same
// element.
HTML& TKU::renderLinksHTML(HTML& element) const {
  HTML& rooms = element.addChild("div");
  rooms.setAttribute("path", getPath() + "/rooms").setAttribute("icon", "home").setAttribute("label", "Room Control");
  HTML& row = rooms.addColumn("gaps padding-1 height-100").addRow("gaps wrap justify-center");
  for (std::size_t room = 0; room < kRooms; ++room) {
    HTML& fieldset = row.addChild("fieldset");
    fieldset.setAttribute("style", "max-width: 15rem;");
    fieldset.addChild("legend").setText("Treatment Room " + std::to_string(room));
    // The beam stops are hidden nodes, so the panel draws their content explicitly.
    beamStop(room).renderContentHTML(fieldset);
    fieldset.addChild("hr");
    // The readback is drawn, so the panel shows the line's level and not a request.
    beamEnableLine(room).readback.renderPreviewHTML(fieldset).addClass("bp5-inline");
  }
  return AM335X::renderLinksHTML(element);
}
