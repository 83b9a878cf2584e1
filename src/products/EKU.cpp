/*
 * Turns the pins of four I2C port expanders into interlock relay pairs, three fault states and a
 * room number. A pin's change handler updates the value derived from it, and a periodic service
 * recomputes the same values on its own thread. The fault states in turn feed three interlocks
 * that observe them. Pin meaning is set by position: the tables give each pin its label and
 * direction, and the constructor picks the same positions out of the expanders' channels. The
 * handlers are connected in init3, and the destructor ends the service before the members it reads
 * are gone.
 */
#include "products/EKU.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

// Registers the class with the node factory under this name during static initialisation, with no
// call from elsewhere in the code.
NodeFactory::Registration<EKU> EKU_registration("eku");

// Written over the configuration: these name the product.
VTree eku_tree(const VTree& tree) {
  VTree copy(tree);
  copy.set("label", "EKU").set("icon", "lock").set("detail", "Interlock Control Interface");
  return copy;
}

// One expander pin: its label, its detail (null for none), and whether it is
// an output (writable and hidden) rather than an input (read-only).
struct EkuPin {
  const char* label;
  const char* detail;
  bool output;
};
using EkuPins = std::array<EkuPin, 8>;

// Position is wiring here. Entry i describes channels[i] of the expander and is stored under the
// key i + 1, so moving a row also means changing the index used in the constructor. The A and B
// contacts of a pair are neighbours: entries 0 and 1 belong to hard_0, entries 6 and 7 to hard_3.
const EkuPins kEkuExpander1 = {{{"Hard Interlock 0 A", nullptr, false},
                          {"Hard Interlock 0 B", nullptr, false},
                          {"Hard Interlock 1 A", nullptr, false},
                          {"Hard Interlock 1 B", nullptr, false},
                          {"Hard Interlock 2 A", nullptr, false},
                          {"Hard Interlock 2 B", nullptr, false},
                          {"Hard Interlock 3 A", nullptr, false},
                          {"Hard Interlock 3 B", nullptr, false}}};
// The room bits stand in descending order: bit 1 is entry 2 and bit 0 is entry 3. Swapping them
// would exchange rooms 1 and 2 and leave rooms 0 and 3 as they are.
const EkuPins kEkuExpander2 = {{{"Hard Interlock 4 A", nullptr, false},
                          {"Hard Interlock 4 B", nullptr, false},
                          {"Room Select Bit 1", "The 1st bit of the room selection signal.", false},
                          {"Room Select Bit 0", "The 0th bit of the room selection signal.", false},
                          {"Soft Interlock 0 A", nullptr, false},
                          {"Soft Interlock 0 B", nullptr, false},
                          {"Soft Interlock 1 A", nullptr, false},
                          {"Soft Interlock 1 B", nullptr, false}}};
// The one table with outputs, the three LEDs at entries 5 to 7. Its first three inputs are high on
// a fault, so copyStatus can take their level over without inverting it.
const EkuPins kEkuExpander3 = {
    {{"'Signal In' Connect Fault", "Goes high if the 'Signal In' top connector is not plugged in.", false},
     {"'Signal Out' Connect Fault", "Goes high if the 'Signal Out' bottom connector is not plugged in.", false},
     {"24V fault", "Goes high if the 24V supplies drop below 18V. This would signify hardware failure.", false},
     {"Hard Interlock 5 A", nullptr, false},
     {"Hard Interlock 5 B", nullptr, false},
     {"Initiated LED", nullptr, true},
     {"Active LED", nullptr, true},
     {"Com. LED", nullptr, true}}};
// The pins labelled as outputs are inputs of this controller. They are read-only contacts from
// which hard_out and soft_out get their state, like any other pair.
const EkuPins kEkuExpander4 = {{{"Soft Interlock 2 A", nullptr, false},
                          {"Soft Interlock 2 B", nullptr, false},
                          {"Soft Interlock 3 A", nullptr, false},
                          {"Soft Interlock 3 B", nullptr, false},
                          {"Hard Interlock Output A", nullptr, false},
                          {"Hard Interlock Output B", nullptr, false},
                          {"Soft Interlock Output A", nullptr, false},
                          {"Soft Interlock Output B", nullptr, false}}};

VTree eku_expander_tree(Vertex* bus, const char* name, int address, const EkuPins& pins) {
  // The address is stored in decimal text, so 0x23 becomes "35".
  VTree tree = member::tree(bus, name).set("address/value", std::to_string(address));
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const std::string pin = std::to_string(i + 1);
    // Keys count from 1 while the table counts from 0. Entry 5 of kEkuExpander3 gives "6/label" =
    // "Initiated LED", "6/readonly" = "false" and, below, "6/hidden" = "true".
    tree.set(pin + "/label", pins[i].label).set(pin + "/readonly", pins[i].output ? "false" : "true");
    if (pins[i].output) tree.set(pin + "/hidden", "true");
    // A pin with no detail gets no detail key at all.
    if (pins[i].detail) tree.set(pin + "/detail", pins[i].detail);
  }
  return tree;
}

VTree eku_status_tree(Vertex* owner, const char* name, const char* label, const char* detail) {
  // Read-only for the user, as copyStatus writes these values from the pins.
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

VTree eku_pair_tree(Vertex* owner, const char* name, const char* label) { return member::tree(owner, name, label); }

// A status IO that was never set counts as no fault.
bool eku_status_fault(const DigitalIO& status) { return !status.value.isUnset() && status.value.get(); }

// A pin that was never read counts as low, so the room shows 0 until the first levels arrive.
bool eku_pin_level(const DigitalIO& pin) { return !pin.value.isUnset() && pin.value.get(); }

}  // namespace

// Members are built in the order the class declares them, not the order of this list. The
// expanders therefore have to be declared before the references and relay pairs that take their
// channels.
EKU::EKU(const VTree& tree)
    : AM335X(eku_tree(tree)),
      board_power(member::tree(&gpio, "board_power")
                      .set("value", "true")
                      .set("hidden", "true")
                      .set("offset/value", std::to_string(0x44E10890))
                      .set("index/value", "66")),
      oled(member::tree(&i2c1, "oled").set("address/value", "61").set("lines/value", "2")),
      evaluate_service([this] {
        // The handler is connected to the tree before the service is built from it. onEvaluate
        // uses members that are initialised after this one, such as the relay pairs, so processing
        // must not begin until construction is done.
        VTree service = member::tree(this, "evaluate").set("rate/value", "100").set("hidden", "true");
        service.events().get(Service::EVENT_PROCESS).connect([this] { onEvaluate(); });
        return service;
      }()),
      port_expander_1(eku_expander_tree(&i2c1, "port_expander_1", 0x20, kEkuExpander1)),
      port_expander_2(eku_expander_tree(&i2c1, "port_expander_2", 0x23, kEkuExpander2)),
      port_expander_3(eku_expander_tree(&i2c1, "port_expander_3", 0x21, kEkuExpander3)),
      port_expander_4(eku_expander_tree(&i2c1, "port_expander_4", 0x22, kEkuExpander4)),
      room_select_bit_1(port_expander_2.channels[2]),
      room_select_bit_0(port_expander_2.channels[3]),
      signal_in_connect_fault(port_expander_3.channels[0]),
      signal_out_connect_fault(port_expander_3.channels[1]),
      fault_24v(port_expander_3.channels[2]),
      initiated_led(port_expander_3.channels[5]),
      active_led(port_expander_3.channels[6]),
      com_led(port_expander_3.channels[7]),
      room_selected(member::tree(this, "room_selected", "Room Selected",
                                 "The selected room. Only valid if the 'Signal In' and 'Signal Out' connectors are "
                                 "plugged in.")
                        .set("value", "0")
                        .set("readonly", "true")),
      signal_in_disconnected(eku_status_tree(this, "signal_in_disconnected", "Signal In Disconnected",
                                         "The signal in cable is disconnected or marginal.")),
      signal_out_disconnected(eku_status_tree(this, "signal_out_disconnected", "Signal Out Disconnected",
                                          "The signal out cable is disconnected or marginal.")),
      power_fault_24v(eku_status_tree(this, "power_fault_24v", "24V Power Fault",
                                  "The 24V power input is marginal, relays may not operate correctly.")),
      hard_0(eku_pair_tree(this, "hard_0", "Hard Interlock 0"), port_expander_1.channels[0], port_expander_1.channels[1]),
      hard_1(eku_pair_tree(this, "hard_1", "Hard Interlock 1"), port_expander_1.channels[2], port_expander_1.channels[3]),
      hard_2(eku_pair_tree(this, "hard_2", "Hard Interlock 2"), port_expander_1.channels[4], port_expander_1.channels[5]),
      hard_3(eku_pair_tree(this, "hard_3", "Hard Interlock 3"), port_expander_1.channels[6], port_expander_1.channels[7]),
      hard_4(eku_pair_tree(this, "hard_4", "Hard Interlock 4"), port_expander_2.channels[0], port_expander_2.channels[1]),
      hard_5(eku_pair_tree(this, "hard_5", "Hard Interlock 5"), port_expander_3.channels[3], port_expander_3.channels[4]),
      hard_out(eku_pair_tree(this, "hard_out", "Hard Interlock Output"), port_expander_4.channels[4],
               port_expander_4.channels[5]),
      soft_0(eku_pair_tree(this, "soft_0", "Soft Interlock 0"), port_expander_2.channels[4], port_expander_2.channels[5]),
      soft_1(eku_pair_tree(this, "soft_1", "Soft Interlock 1"), port_expander_2.channels[6], port_expander_2.channels[7]),
      soft_2(eku_pair_tree(this, "soft_2", "Soft Interlock 2"), port_expander_4.channels[0], port_expander_4.channels[1]),
      soft_3(eku_pair_tree(this, "soft_3", "Soft Interlock 3"), port_expander_4.channels[2], port_expander_4.channels[3]),
      soft_out(eku_pair_tree(this, "soft_out", "Soft Interlock Output"), port_expander_4.channels[6],
               port_expander_4.channels[7]),
      signal_in_disconnect_interlock(
          member::tree(this, "signal_in_disconnect_interlock", "Signal In Disconnect",
                       "The signal in cable is disconnected or marginal."),
          [this] { return eku_status_fault(signal_in_disconnected); },
          InterlockIO::Observed{std::ref<Vertex>(signal_in_disconnected)}),
      signal_out_disconnect_interlock(
          member::tree(this, "signal_out_disconnect_interlock", "Signal Out Disconnect",
                       "The signal out cable is disconnected or marginal."),
          [this] { return eku_status_fault(signal_out_disconnected); },
          InterlockIO::Observed{std::ref<Vertex>(signal_out_disconnected)}),
      power_fault_24v_interlock(
          member::tree(this, "power_fault_24v_interlock", "24V Fault",
                       "The 24V power input is marginal, relays may not operate correctly."),
          [this] { return eku_status_fault(power_fault_24v); }, InterlockIO::Observed{std::ref<Vertex>(power_fault_24v)}),
      relay_pairs{&hard_0, &hard_1, &hard_2, &hard_3, &hard_4, &hard_5,
                  &hard_out, &soft_0, &soft_1, &soft_2, &soft_3, &soft_out} {}

EKU::~EKU() {
  // The service's thread evaluates members that go before it.
  evaluate_service.Context::stop();
  // Waits for the thread, so that a run of onEvaluate already under way finishes while the pairs
  // and expanders still exist.
  evaluate_service.join();
}

void EKU::init3() {
  AM335X::init3();
  // The room depends on both bits, so either one's change recomputes it from the two pins.
  room_select_bit_0.get(EVENT_VALUE_CHANGED).connect([this] { updateRoom(); });
  room_select_bit_1.get(EVENT_VALUE_CHANGED).connect([this] { updateRoom(); });
  signal_in_connect_fault.get(EVENT_VALUE_CHANGED).connect(
      [this] { copyStatus(signal_in_connect_fault, signal_in_disconnected); });
  signal_out_connect_fault.get(EVENT_VALUE_CHANGED).connect(
      [this] { copyStatus(signal_out_connect_fault, signal_out_disconnected); });
  fault_24v.get(EVENT_VALUE_CHANGED).connect([this] { copyStatus(fault_24v, power_fault_24v); });
  // When the expander stops answering, its pins keep their last values and raise no event. This
  // handler is what turns the loss of the expander into faults without waiting for the service.
  // One handler covers the three status pins, as they all sit on expander 3.
  port_expander_3.connected.get(EVENT_VALUE_CHANGED).connect([this] { updateStatus(); });
  initiated_led.value.set(false);
  active_led.value.set(false);
  com_led.value.set(false);
  signal_in_disconnect_interlock.evaluate();
}

void EKU::updateRoom() {
  // Gives 0 to 3: bit 1 high and bit 0 low make 0 + 2 * 1 = 2. The bits arrive as separate events,
  // so a step from room 1 to room 2 can pass through 0 or 3 for a moment.
  room_selected.value.set(int(eku_pin_level(room_select_bit_0)) + 2 * int(eku_pin_level(room_select_bit_1)));
}

void EKU::copyStatus(const DigitalIO& pin, DigitalIO& status) {
  // An expander that does not answer leaves the cable and the supply
  // unsupervised: a fault. A pin never read says nothing about them.
  if (I2CSlave::driverNotAnswering(pin))
    status.value.set(true);
  else if (!pin.value.isUnset())
    status.value.set(pin.value.get());
}

void EKU::updateStatus() {
  copyStatus(signal_in_connect_fault, signal_in_disconnected);
  copyStatus(signal_out_connect_fault, signal_out_disconnected);
  copyStatus(fault_24v, power_fault_24v);
}

void EKU::onEvaluate() {
  // Repeats the work of the change handlers at the service's rate, so a derived value does not
  // depend on an event alone. This runs on the service's thread while the handlers may run on
  // others. Each pair's onEvaluate takes the pair's own lock for that reason.
  updateRoom();
  updateStatus();
  for (EKURelayPair* pair : relay_pairs) pair->onEvaluate();
}

HTML& EKU::renderContentHTML(HTML& element) const {
  element.addRow("gaps align-center justify-between").addPreviews(HTML::NodeClasses{{&room_selected, "bp5-inline"}});
  HTML& sections = element.addRow("gaps align-start");
  struct Line {
    const char* text;
    const EKURelayPair* pair;
  };
  const auto section = [&sections](const char* title, std::initializer_list<Line> lines) {
    // Open: the pairs are what the page is for.
    HTML& details = sections.addSection("", title);
    details.setAttribute("open", true);
    HTML& column = details.addColumn("gaps");
    for (const Line& line : lines) {
      HTML& span = column.addChild("span");
      // The four grid columns are the line's text, the state and the two senses, so a field added
      // to the loop below needs a column here.
      span.setAttribute("style", "grid-template-columns: 4em 6em 3em 3em; display: inline-grid;").setText(line.text);
      // The casts give the list a single element type, since state and the senses are of different
      // classes and are rendered through their common base.
      for (const IOBase* io : {static_cast<const IOBase*>(&line.pair->state), static_cast<const IOBase*>(&line.pair->sense_a),
                               static_cast<const IOBase*>(&line.pair->sense_b)})
        io->renderInputHTML(span).setAttribute("style", "margin: 0");
    }
  };
  section("Hard Interlocks", {{"0", &hard_0},
                              {"1", &hard_1},
                              {"2", &hard_2},
                              {"3", &hard_3},
                              {"4", &hard_4},
                              {"5", &hard_5},
                              {"Out", &hard_out}});
  section("Soft Interlocks", {{"0", &soft_0}, {"1", &soft_1}, {"2", &soft_2}, {"3", &soft_3}, {"Out", &soft_out}});
  return element;
}
