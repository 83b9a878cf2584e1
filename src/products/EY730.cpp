/*
 * Extends the ZEK6 product with a mezzanine whose channels measure dose, a control point table and
 * a dose controller, plus high voltage interlocks and tests. The constructor builds the parts and
 * connects events; the rest follows from those. The dose registers are attached once the shared
 * RAM has been cleared, and the table's points are loaded once its map has finished loading. Most
 * overrides call the ZEK6 version and add the mezzanine's or the controller's share.
 */
#include "products/EY730.h"

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "pru/PRUICSS.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<EY730> EY730_registration("ey730");

// The spot table's columns for chamber 1, the controller's default "ic_number":
// the table loads its shipped map and points when it is initialised, before
// the controller that names the columns is.
std::string ey730_spot_columns() {
  // A comma goes in front of each name except the first, so the list has no leading or trailing
  // separator.
  std::string names;
  for (const std::string& name : DistributionDoseController::columnNames(1)) names += (names.empty() ? "" : ",") + name;
  return names;
}

VTree ey730_defaults(const VTree& tree) {
  return VTree()
      .set("label", "EY730")
      .set("detail", "EY730")
      .set("pruss/packet_inbox/buffer_size/value", std::to_string(5220u))
      .set("pruss/pru0/install/value", "ey730_pru0")
      .set("pruss/pru1/install/value", "zek6_pru1")
      .set("adc/data_acquisition/label", "256 Channels Acquisition")
      .set("control_point_table/ordered_column_names/value", ey730_spot_columns())
      .merge(tree);
}

// Dose is delivered only while the high voltage is on: a chamber without its
// field collects no charge, and the spot checks would read no beam.
VTree ey730_hv_interlock(Vertex* permit) {
  // Called once for the stopping permit and once for the pausing permit, so each has its own node
  // and settings. Both begin with enabled at false and no condition time.
  return member::tree(permit, "hv_state_interlock", "High Voltage State",
                      "The high voltage must be in the safe state to deliver dose.")
      .set("enabled/value", "false")
      .set("safe_state/value", "enabled")
      .set("unsafe_state/value", "")
      .set("condition_time/value", "0");
}

// Pad offsets from the control module, values in the pad layout of the
// board (bits 2-0 mux mode, 3 pull disabled, 4 pull-up, 5 receiver, 6 slow
// slew): the mezzanine's converter and range lines.
struct Ey730Pad {
  std::uint32_t offset;
  std::uint32_t value;
};
// For example, 0x2E is binary 101110: mode 6, pull disabled, receiver on. 0x15 is 010101: mode 5
// with the pull-up active and the receiver off. 0x4D is mode 5 with pull disabled and slow slew.
constexpr Ey730Pad kEy730Pads[] = {{0x998, 0x2E}, {0x99C, 0x15}, {0x9A0, 0x2E}, {0x9A4, 0x15},
                                   {0x9AC, 0x4D}, {0x88C, 0x2F}, {0x834, 0x2F}, {0x9B4, 0x0C},
                                   {0x830, 0x17}, {0x828, 0x17}, {0x82C, 0x17}, {0x844, 0x17}};

}  // namespace

// Members are built in the order the class declares them, so the mezzanine must precede what uses
// its channels, the dose controller its two interlocks, and hv_transient_test its two children.
// The primary channel is passed to the controller twice: it both scales the charge and is the one
// shown on the page.
EY730::EY730(const VTree& tree)
    : ZEK6(ey730_defaults(tree)),
      mezzanine(member::tree(this, "mezzanine").set("data_acquisition/label", "NW6 Data Acquisition"), *this),
      primary_dose(mezzanine.channels[0]),
      secondary_dose(mezzanine.channels[1]),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")),
      dose_controller(member::tree(this, "dose_controller", "Dose Controller"), *admin, control_point_table,
                      primary_dose, primary_dose, *this),
      hv_state_stopping_interlock(ey730_hv_interlock(&dose_controller.stopping_permit), high_voltage.state),
      hv_state_pausing_interlock(ey730_hv_interlock(&dose_controller.pausing_permit), high_voltage.state),
      hv_transient_test(member::tree(this, "hv_transient_test", "HV Transient Test"), high_voltage, nullptr),
      hv_transient_primary_channel_test(
          member::tree(&hv_transient_test, "hv_transient_primary_channel_test", "Primary Channel"),
          &primary_dose.integrator),
      hv_transient_256_channels_test(
          member::tree(&hv_transient_test, "hv_transient_256_channels_test", "256 Channels"), adc.channels),
      workspace(member::hooked(member::tree(this, "workspace"), EVENT_NODE_INITIALIZED,
                             [this] { applyDefaultLayouts(); })) {
  get(EVENT_NODE_INITIALIZED).connect([this] { applyDefaultLayouts(); });
  // Attaching waits for this event so that a target written into the block is not wiped by the
  // clearing.
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { attachDoseRegisters(); });
  // The connection is kept because loadStartPoints() ends it from inside its own handler.
  start_points_ = control_point_table.configuration_load_state.get(EVENT_VALUE_CHANGED).connect(
      [this] { loadStartPoints(); });
}

EY730::~EY730() = default;

void EY730::applyDefaultLayouts() { workspace.setDefaultLayouts(); }

// Does nothing while the shared RAM is not mapped, since the block's address is computed from the
// mapping's base.
void EY730::attachDoseRegisters() {
  if (!pruss.isSharedRAMMapped()) return;
  dose_controller.attachDistributionRegisters(pruss.shared_ram.load(std::memory_order_acquire) + kDoseControllerBlock);
}

void EY730::loadStartPoints() {
  const StateIO<int>& map = control_point_table.configuration_load_state;
  // 0 while the map loads; the first load that ends decides, once.
  if (map.value.isUnset() || map.value.get() == 0) return;
  // Disconnected before the points are loaded, so that a state change during that load cannot
  // start another one. A first result other than 2 also ends the watch, without loading points: 0
  // then 2 loads them, 0 then 1 does not.
  start_points_();
  if (map.value.get() == 2) control_point_table.loadPoints();
}

// ------------------------------------------------------------------ start

void EY730::init1() {
  ZEK6::init1();
  // Set after the base class's step, so this period stands over one set there. The product may
  // have no root, hence the test.
  if (root) root->evaluate_period.value.set(kEvaluatePeriod);
}

void EY730::muxGroupA() {
  ZEK6::muxGroupA();
  // Runs after the ZEK6 pads, so for a pad set in both places the value from this table stands.
  for (const Ey730Pad& pad : kEy730Pads) pin::mux(AM335X::kControlModule + pad.offset, pad.value);
}

void EY730::resetOutputs() {
  ZEK6::resetOutputs();
  struct Direction {
    GPIOModule* bank;
    unsigned line;
    bool output;
  };
  const Direction directions[] = {{&gpio_0, 26, true}, {&gpio_0, 27, true},  {&gpio_1, 12, true},
                                  {&gpio_1, 17, true}, {&gpio_1, 13, false}, {&gpio_2, 1, true}};
  for (const Direction& d : directions) (*d.bank)[d.line].output_enable.value.set(d.output);
}

void EY730::resetChildOutputs() { ZEK6::resetChildOutputs(); }

// Reports no acquisition while the dose controller is active or a pause is commanded, even if the
// converter is running, so a dose session is not taken for a plain acquisition.
bool EY730::isAcquiring() const {
  return ZEK6::isAcquiring() && !dose_controller.isActive() && !dose_controller.isPauseCommanded();
}

// ------------------------------------------------------------------ the sample

std::array<float, 8> EY730::partialStripSums() const {
  // The first four results are the x lanes and the last four the y lanes, so index 5 is y[1].
  // Callers depend on this order.
  const ZEK6ADC::Lanes x = adc.sumX;
  const ZEK6ADC::Lanes y = adc.sumY;
  return {x[0], x[1], x[2], x[3], y[0], y[1], y[2], y[3]};
}

std::int64_t EY730::pointRawCharge() const {
  // The charge arrives as two status words. Both are widened to 64 bits first, because shifting a
  // 32-bit value by 32 is undefined. The sign sits in the high word: 0xFFFFFFFF with a low word of
  // 0xFFFFFFFE gives -2.
  const std::uint64_t low = adc.statusWords[kStatusPointChargeLow];
  const std::uint64_t high = adc.statusWords[kStatusPointChargeHigh];
  return static_cast<std::int64_t>((high << 32) | low);
}

std::uint16_t EY730::overrunCount() const {
  const IO<unsigned short>& overrun = pruss.packet_inbox.overrun;
  // Before the first value arrives the counter is unset, and that is reported as 0 overruns.
  return overrun.value.isUnset() ? 0 : overrun.value.get();
}

// ------------------------------------------------------------------ pages

HTML& EY730::renderValueHTML(HTML& element) const {
  mezzanine.renderValueHTML(element);
  return ZEK6::renderValueHTML(element);
}

HTML& EY730::renderConfigurationHTML(HTML& element) const {
  mezzanine.renderContentHTML(element);
  element.addHr();
  return ZEK6::renderConfigurationHTML(element);
}

// Puts the mezzanine's plot above the ZEK6 chart in one column. It returns the element passed in,
// not the column, so that callers go on adding beside the column.
HTML& EY730::renderCurrentInputChartHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  mezzanine.renderPlot(column.addChild("figure"));
  ZEK6::renderCurrentInputChartHTML(column);
  return element;
}

HTML& EY730::renderChartsHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps grow-1");
  mezzanine.renderPlot(column.addChild("figure"));
  ZEK6::renderChartsHTML(column);
  return element;
}

HTML& EY730::renderChildHTML(HTML& element) const { return ZEK6::renderChildHTML(element); }
