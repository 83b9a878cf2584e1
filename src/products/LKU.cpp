/*
 * Ties an AM335x board's GPIO lines, its PRU firmware in shared RAM, a VL70 slave on a fiber loop
 * and an LKUController into one node tree. Setup comes in stages: init1 muxes the pads and sets
 * the line directions, the mapping of the PRU registers leads to attachSharedMemory, and the
 * node's initialised event starts two periodic routines. The fast routine reads the GPIO banks,
 * then lets the controller follow the control point and drive the gate output. The slow one
 * computes the current command, services the loop and refreshes the PRU1 period. The two meet in
 * the controller's limit fields, which the fast routine fills and the slow one reads. The const
 * render methods show this state on the pages.
 */
#include "products/LKU.h"

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/table/Table.h"
#include "formats/HTML.h"
#include "products/TableLineChartFigure.h"
#include "std/pin.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<LKU> LKU_registration("lku");

// The table reads its map file as soon as it is initialised, which can be
// before the controller is: it must know the controller's columns from the
// start, or it refuses the shipped map and never loads the points.
std::string lku_column_list() {
  // Called while the arguments of the AM335X base are still being built, when no controller exists
  // yet; that works because columnNames is static and needs no instance.
  std::string list;
  x2x::to_string(LKUController::columnNames(), list);
  return list;
}

VTree lku_product_defaults(const VTree& tree) {
  // The defaults are set first and the caller's tree is merged last. New product defaults belong
  // before the merge.
  return VTree()
      .set("label", "LKU")
      .set("detail", "LKU Read status devices")
      .set("pruss/pru0/install/value", "lku_pru0")
      .set("pruss/pru1/install/value", "lku_pru1")
      .set("control_point_table/ordered_column_names/value", lku_column_list())
      .merge(tree);
}

// The signal text has to match a node name of the controller: the constructor passes
// "in_point_start" and "in_gate", the names under which LKUController creates its two input
// signals.
VTree lku_pru_input(Vertex* board, const char* name, const char* label, const char* signal) {
  return member::tree(board, name, label)
      .set("pru_gpio_index/value", "0")
      .set("process_signal/value", signal)
      .set("mode/value", "pru_input");
}

VTree lku_pad(Vertex* pin, const char* name, std::uint32_t address) {
  // The field takes the full register address as decimal text, although it is called an offset:
  // 0x44E108A8 is stored as "1155598504".
  return member::tree(pin, name).set("register_offset/value", std::to_string(address));
}

VTree lku_window(Vertex* board, const char* name, const char* label, const char* icon) {
  return member::tree(board, name, label).set("icon", icon);
}

// The offset counts bytes, since shared is a byte pointer, and must be a multiple of 4 because
// atomic_ref needs an aligned word. The acquire load keeps later reads of shared memory from
// moving ahead of this one. The caller checks first that the RAM is mapped.
std::uint32_t lku_shared_word(std::uint8_t* shared, std::uint32_t offset) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared + offset))
      .load(std::memory_order_acquire);
}

// Each through its field: a value that was set and is equal stays untouched.
template <typename Field, typename T>
void lku_set(Field& field, const T& value) {
  // The unset test comes first so that a field without a value is written even if its get() would
  // happen to equal the new one. A NaN never equals itself, so such a value is written on each
  // call.
  if (field.isUnset() || !(field.get() == value)) field.set(value);
}

}  // namespace

// Members are built in the order the class declares them, whatever the order here. LKUController's
// constructor uses map_manager and tku_vl70.analog_out[0], and map_window takes map_manager, so
// those must be declared ahead of their users. The GPIO lines come from banks of the AM335X base,
// which is complete before the first member.
LKU::LKU(const VTree& tree)
    : AM335X(lku_product_defaults(tree)),
      move_input(gpio_2[10]),
      trigger_input(gpio_2[11]),
      run_input(gpio_2[9]),
      gate_input(gpio_2[12]),
      dose_enable_input_1(gpio_2[2]),
      dose_enable_input_2(gpio_0[28]),
      dose_enable_input_3(gpio_2[14]),
      dose_enable_input_4(gpio_1[29]),
      dose_enable_input_5(gpio_1[17]),
      dose_enable_input_6(gpio_2[26]),
      lku_output(gpio_2[8]),
      out_output(gpio_2[13]),
      spare_line_1(gpio_1[16]),
      spare_line_2(gpio_0[16]),
      spare_line_3(gpio_0[15]),
      map_manager(member::tree(this, "map_manager", "Controller Manager")),
      xdisplay(member::tree(this, "xdisplay").set("hidden", "true"), *this),
      loop(member::tree(this, "loop", "Fiber Loop")),
      tku_vl70(member::tree(&loop, "tku_vl70", "TKU VL70").set("address/value", "1")),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")),
      lku_controller(member::tree(this, "lku_controller", "LKU Controller"), *admin, control_point_table, *this),
      pru1_period(member::tree(this, "pru1_period", "PRU1 Period").set("units", "\u00b5s").set("readonly", "true")),
      run_digital_in(lku_pru_input(this, "run_digital_in", "Run Digital In", "in_point_start"), run_input),
      run_digital_in_pin(lku_pad(&run_digital_in, "run_digital_in_pin", 0x44E108A8)),
      // The trigger's pad is 0x44E108B0, the pad of the Trigger line (bank 2
      // channel 11) that the status panel shows.
      trigger_digital_in(lku_pru_input(this, "trigger_digital_in", "Trigger Digital In", "in_gate"), trigger_input),
      trigger_digital_in_pin(lku_pad(&trigger_digital_in, "trigger_digital_in_pin", 0x44E108B0)),
      table_window(lku_window(this, "table_window", "Table", "th"), *this),
      table_line_chart_window(lku_window(this, "table_line_chart_window", "Table Line Chart", "series-filtered"),
                              *this),
      map_window(member::tree(this, "map_window"), map_manager),
      workspace(member::tree(this, "workspace", "Workspace")) {
  // The shared RAM is attached from this event and not in the constructor, because its address is
  // known only once the PRU registers are mapped.
  pruss.get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { attachSharedMemory(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // Line 8 (bank 1 channel 29) is also a line of the hidden front-panel
  // display, whose start-up job makes it an output; it is the room's EY730 A
  // beam-enable input. The display queues that job on its own thread when
  // bank 1 is ready, and this subscription comes after the display's, so
  // the line is made an input again right after the job, whenever it runs.
  gpio_1.get(GPIOModule::EVENT_READY).connect([this] {
    xdisplay.queue([this] { lku_set(dose_enable_input_4.output_enable.value, false); });
  });
}

LKU::~LKU() = default;

// ------------------------------------------------------------------ start

void LKU::init1() {
  // The base runs first; the pads are then routed before the directions of their lines are set.
  AM335X::init1();
  configurePads();
  setLineDirections();
}

void LKU::configurePads() {
  static constexpr std::uint32_t kPads[][2] = {
      {0x8B0, 0x2F}, {0x8B4, 0x2F}, {0x8A8, 0x2F}, {0x8AC, 0x2F}, {0x88C, 0x27}, {0x82C, 0x2F}, {0x8BC, 0x2F},
      {0x878, 0x2F}, {0x840, 0x2F}, {0x8EC, 0x2F}, {0x8B8, 0x2F}, {0x8A4, 0x2F}, {0x83C, 0x2F}, {0x99C, 0x4D},
      {0x990, 0x4D}, {0x994, 0x36}, {0x998, 0x0D}, {0x984, 0x2F}, {0x980, 0x2F}};
  // Each pair holds an offset from kControlModule and the value to mux there. The entries 0x8A8
  // and 0x8B0 are the pads that run_digital_in_pin and trigger_digital_in_pin show, so a change
  // here concerns those nodes too.
  for (const auto& pad : kPads) pin::mux(kControlModule + pad[0], pad[1]);
}

void LKU::setLineDirections() {
  // Line 12 ("OUT") keeps the direction it has.
  const std::pair<GPIOModule::Channel*, bool> directions[] = {
      {&dose_enable_input_2, false}, {&spare_line_2, true},         {&spare_line_3, false},
      {&dose_enable_input_4, false}, {&dose_enable_input_5, false}, {&dose_enable_input_6, false},
      {&spare_line_1, false},        {&trigger_input, false},       {&gate_input, false},
      {&run_input, false},           {&move_input, false},          {&dose_enable_input_1, false},
      {&dose_enable_input_3, false}, {&lku_output, false}};
  // The bool is the wanted output_enable, so true makes the line an output. Lines that already
  // have the wanted direction are not written again. dose_enable_input_4 is set here and once more
  // after the display's start-up job.
  for (const auto& [line, output] : directions) lku_set(line->output_enable.value, output);
}

void LKU::attachSharedMemory() {
  // Without a mapping there is no base address to add the block offsets to, so nothing is
  // attached.
  if (!pruss.isSharedRAMMapped()) return;
  std::uint8_t* shared = pruss.shared_ram.load(std::memory_order_acquire);
  // The loop is assigned to PRU 0 before its rings are attached.
  lku_set(loop.pru_index.value, 0);
  // Either every ring with its addresses and then the length, or nothing and
  // one error line: the firmware never gets an address that was not allocated.
  FiberLoop* const loops[] = {&loop};
  FiberLoop::attachRings(shared + kRingBlock, loops);
  // The offset is in bytes from the start of the shared RAM. Until this call has been made, the
  // controller has no register block from this device to work with.
  lku_controller.attachRegisters(shared + kControllerBlock);
}

void LKU::onInitialized() {
  nameSlaveChannels();
  // The routines start only from the initialised event, after the channels have been named, so
  // they do not run on a tree that is still being built.
  addRoutine(kFastPeriodMs, [this] { fastRoutine(); }, kFastPriority);
  addRoutine(kSlowPeriodMs, [this] { slowRoutine(); }, kSlowPriority);
}

// Gives the VL70's channels their labels and hides the unused ones. The fixed indexes need at
// least eight channels of each kind. A null colour leaves the channel's colour as it is.
void LKU::nameSlaveChannels() {
  auto name = [](Node& channel, const char* label, const char* colour) {
    lku_set(channel.label, std::string(label));
    if (colour) lku_set(channel.color, std::string(colour));
  };
  auto hide = [](Node& channel) { lku_set(channel.hidden, true); };
  name(tku_vl70.analog_in[0], "Current Readback", "blue");
  name(tku_vl70.analog_in[1], "Charge Remaining", "red");
  hide(tku_vl70.analog_in[2]);
  name(tku_vl70.analog_in[3], "Current Compliance", "green");
  for (std::size_t k = 4; k < 8; ++k) hide(tku_vl70.analog_in[k]);
  name(tku_vl70.analog_out[0], "Current Command", nullptr);
  // Read-only on the pages because LKUController::updateCurrentCommand computes this output itself
  // on each slow run.
  lku_set(tku_vl70.analog_out[0].readonly, true);
  for (std::size_t k = 1; k < 8; ++k) hide(tku_vl70.analog_out[k]);
  static const char* const kDigitalInputs[] = {"Beam Enable",  "Beam OK",      "Beam Energy Frequency",
                                               "Beam Stop In", "Beam Stop Out", "Room Selected",
                                               "Soft Fault",   "Hard Fault"};
  // The position in kDigitalInputs is the channel number, so the order of the labels is part of
  // the wiring: index 6 is "Soft Fault".
  for (std::size_t k = 0; k < 8; ++k) name(tku_vl70.digital_in[k], kDigitalInputs[k], nullptr);
  name(tku_vl70.digital_out[0], "Beam Stop Command", nullptr);
  for (std::size_t k = 1; k < 8; ++k) hide(tku_vl70.digital_out[k]);
}

// ------------------------------------------------------------------ routines

void LKU::fastRoutine() {
  // The banks are read before the controller acts, so the line readbacks are refreshed on each run
  // even when the controller is idle.
  for (GPIOModule* bank : {&gpio_0, &gpio_1, &gpio_2, &gpio_3}) bank->readChannels();
  // Limits taken over here are used by the next updateCurrentCommand in slowRoutine, which has its
  // own period; a new point therefore changes the command with a short delay.
  lku_controller.followControlPoint();
  lku_controller.updateGateOutput();
}

void LKU::slowRoutine() {
  // The command is settled before the loop is serviced in the same run.
  lku_controller.updateCurrentCommand();
  loop.receive();
  loop.evaluateSlaves();
  updatePru1Period();
}

void LKU::updatePru1Period() {
  // While the RAM is not mapped, the last shown period stays.
  if (!pruss.isSharedRAMMapped()) return;
  const std::uint32_t counts = lku_shared_word(pruss.shared_ram.load(std::memory_order_acquire), kPru1PeriodWord);
  // The firmware's raw count is converted to double before it is scaled to microseconds, so a
  // fractional factor is not lost in integer arithmetic.
  lku_set(pru1_period.value, static_cast<double>(counts) * kPru1CountUs);
}

// ------------------------------------------------------------------ pages

HTML& LKU::renderValueHTML(HTML& element) const {
  using Indicator = std::pair<const char*, const GPIOModule::Channel*>;
  // Shows the line's readback field, so an output such as LKU or OUT appears with its readback and
  // not with the state last requested.
  auto indicator = [](HTML& row, const Indicator& line) {
    HTML& column = row.addColumn("center");
    column.setAttribute("style", "width: 3rem;");
    line.second->readback.renderInputHTML(column.addLabel("", line.first));
  };
  HTML& first = element.addRow("gaps align-center justify-between");
  for (const Indicator& line : {Indicator{"Move", &move_input}, Indicator{"Trigger", &trigger_input},
                                Indicator{"Run", &run_input}, Indicator{"Gate", &gate_input}})
    indicator(first, line);
  // The growing empty column takes up the free width and keeps the indicators to its left; in the
  // second row it also sets OUT apart at the right edge.
  first.addDiv("grow-1");
  HTML& second = element.addRow("gaps align-center justify-between");
  for (const Indicator& line :
       {Indicator{"NZ8", &dose_enable_input_1}, Indicator{"RZ6A", &dose_enable_input_2},
        Indicator{"RZ6B", &dose_enable_input_3}, Indicator{"EY730A", &dose_enable_input_4},
        Indicator{"EY730B", &dose_enable_input_5}, Indicator{"YZ3", &dose_enable_input_6},
        Indicator{"LKU", &lku_output}})
    indicator(second, line);
  second.addDiv("grow-1");
  indicator(second, Indicator{"OUT", &out_output});
  return element;
}

HTML& LKU::renderContentHTML(HTML& element) const { return AM335X::renderContentHTML(element); }

HTML& LKU::renderLinksHTML(HTML& element) const {
  HTML& control = element.addDiv("");
  control.setAttribute("path", getPath() + "/loop").setAttribute("icon", "reset").setAttribute("label", "Loop Control");
  loop.renderContentHTML(control);
  renderTablesHTML(element);
  // Names Device's version directly, so any override in AM335X is bypassed.
  return Device::renderLinksHTML(element);
}

// Adds just the PRU1 period and the two PRU inputs and does not call a base version; anything else
// wanted on this page has to be added here.
HTML& LKU::renderConfigurationHTML(HTML& element) const {
  pru1_period.renderPreviewHTML(element).addClass("bp5-inline");
  HTML& pins = element.addSection("", "Digital Pin");
  pins.setAttribute("open", true);
  run_digital_in.renderDetailsHTML(pins);
  trigger_digital_in.renderDetailsHTML(pins);
  return element;
}

HTML& LKU::renderPrimaryTableHTML(HTML& element) const {
  HTML& sources = element.addChild("x-table");
  // A lambda cannot call itself by name, hence the std::function captured by reference. The walk
  // goes depth first, each node before its children, and also descends into the tables themselves.
  std::function<void(const Node&)> walk = [&](const Node& node) {
    if (const auto* table = dynamic_cast<const Table*>(&node)) table->renderDataSourceHTML(sources);
    for (const Node* child : node.childrenByIndex<Node>()) walk(*child);
  };
  // The walk starts at the root of the tree and not at this device, so tables outside the LKU are
  // listed too. If the root is no Node, the list stays empty.
  if (const auto* top = dynamic_cast<const Node*>(getRoot())) walk(*top);
  return sources;
}

HTML& LKU::TableWindow::renderWindowHTML(HTML& element) const {
  node().renderTableSourcesHTML(element);
  return element;
}

HTML& LKU::TableLineChart::renderWindowHTML(HTML& element) const {
  return table_line_chart::render_figure(element, *this);
}
