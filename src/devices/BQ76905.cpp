/*
 * Builds the readings and switches of an I2C battery monitor, then, once the node is initialized,
 * resets the device and starts a polling routine. Register reads go through readWord, which
 * reports failure so that the refresh methods leave the last good value in place. Voltages arrive
 * in millivolts and pass through storeMillivolts, which converts them to the units of the target.
 * The switches are wired to device calls during initialization, before the first reset goes out.
 * The page and the plot are drawn from the stored values, not from new register reads.
 */
#include "devices/BQ76905.h"

#include <algorithm>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/FigureSettings.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/unit_table.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<BQ76905> BQ76905_registration("bq76905");

// Each cell voltage takes two bytes, so cell i is read at kBq76905Cell1 + 2 * i: the fifth cell (i
// = 4) sits at 0x1C.
constexpr std::uint8_t kBq76905Cell1 = 0x14, kBq76905Reg18 = 0x22, kBq76905Vss = 0x24, kBq76905Temp = 0x28,
                       kBq76905Current = 0x3C, kBq76905Status = 0x12;

VTree bq76905_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "offline")
      .set("detail", "2 to 5 series multi-chemistry battery monitor and protector.")
      .merge(tree);
}

// Readings share the readonly flag and a start value of 0, which is what they show until a first
// successful read.
VTree bq76905_reading(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("readonly", "true").set("value", 0);
}

VTree bq76905_switch(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("value", "false").set("hidden", "true");
}

}  // namespace

BQ76905::BQ76905(const VTree& tree)
    : I2CSlave(bq76905_defaults(tree)),
      number_cells(member::tree(this, "number_cells", "Number Cells", "The Number Cells used for the BQ76905")
                       .set("value", 5)
                       .set("hidden", "true")),
      cells(member::tree(this, "charge_cell_").set("units", "V").set("readonly", "true").set("value", 0)),
      total_voltage(bq76905_reading(this, "total_voltage", "Total Voltage", "Sum of 4 cell")
                        .set("color", "white")
                        .set("units", "V")),
      charging_current(bq76905_reading(this, "charging_current", "Charging Current", "CC1 current measurement.")
                           .set("color", "violet")
                           .set("units", "mA")),
      int_temp(bq76905_reading(this, "int_temp", "Int Temp", "The most recently measured internal die temperature.")),
      reg_18_voltage(member::tree(this, "reg_18_voltage", "Reg 1.8 Voltage",
                                  "Internal 1.8V regulator voltage measured using bandgap ref")
                         .set("units", "V")
                         .set("value", 0)),
      vss_voltage(bq76905_reading(this, "vss_voltage", "VSS Voltage",
                                  " Measurement of VSS using ADC, used for diagnostic of ADC input mux.")
                      .set("units", "V")),
      battery_status(member::tree(this, "battery_status", "Battery Status").set("value", 0).set("hidden", "true")),
      deep_sleep_mode(bq76905_switch(this, "deep_sleep_mode", "Deep Sleep Mode", "the device to enter DEEPSLEEP mode")),
      sleep_mode(bq76905_switch(this, "sleep_mode", "Sleep Mode", "the device to enter SLEEP mode")),
      config_update_mode(bq76905_switch(this, "config_update_mode", "Config Update Mode",
                                        "the device to enter CONFIG_UPDATE mode")),
      reset_pass_q(bq76905_switch(this, "reset_pass_q", "Reset Pass Q", "The resets the accumulated charge and timer")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

BQ76905::~BQ76905() = default;

void BQ76905::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

void BQ76905::onInitialized() {
  // The third cell is hidden here and has null entries in both tables below. The page skips hidden
  // cells and renderPlot leaves out index 2, so these places have to change together.
  cells[2].hidden.set(true);
  const char* colours[] = {"blue", "red", nullptr, "green", "orange"};
  const char* labels[] = {"Cell 1", "Cell 2", nullptr, "Cell 4", "Cell 5"};
  // Both tables are indexed up to kCells, so a larger kCells needs more entries in each of them.
  for (std::size_t i = 0; i < kCells; ++i) {
    if (!colours[i]) continue;
    cells[i].color.set(colours[i]);
    cells[i].label.set(labels[i]);
  }
  // The switches answer changes from here on, not the configured start values.
  deep_sleep_mode.get(EVENT_VALUE_CHANGED).connect([this] {
    if (deep_sleep_mode.value.get()) {
      deepSleep();
      LOG("deep_sleep_mode");
    } else {
      exitDeepSleep();
      LOG("exitDeepSleep");
    }
  });
  sleep_mode.get(EVENT_VALUE_CHANGED).connect([this] { sleep_mode.value.get() ? sleepEnable() : sleepDisable(); });
  config_update_mode.get(EVENT_VALUE_CHANGED).connect(
      [this] { config_update_mode.value.get() ? setConfigUpdate() : exitConfigUpdate(); });
  // This acts as a trigger: only a change to true reaches the device, and going back to false
  // sends nothing.
  reset_pass_q.get(EVENT_VALUE_CHANGED).connect([this] {
    if (reset_pass_q.value.get()) resetPassQ();
  });
  // The reset sleeps for 100 ms between its two subcommands, so the thread that runs this handler
  // is held up before polling is registered.
  reset();
  addRoutine(500, [this] { refresh(); }, 5);
}

// Selects the register by writing its command byte, then reads two bytes, low byte first: 0x10
// followed by 0x0E gives 0x0E10, or 3600. On failure it returns false and leaves value as the
// caller set it.
bool BQ76905::readWord(std::uint8_t command, std::uint16_t& value) {
  std::uint8_t bytes[2] = {};
  if (!writeByte(command, true) || !read(bytes, 2, true)) return false;
  value = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  return true;
}

bool BQ76905::writeBuffer(const std::uint8_t* data, std::size_t length) { return write(data, length, true); }

// The code goes out low byte first, in two register writes: 0x0083 puts 0x83 into 0x3E and then
// 0x00 into 0x3F.
void BQ76905::subcommand(std::uint16_t code) {
  writeRegister(0x3E, static_cast<std::uint8_t>(code & 0xFF));
  writeRegister(0x3F, static_cast<std::uint8_t>(code >> 8));
}

void BQ76905::reset(bool only_reset) {
  subcommand(0x0012);
  // The pause separates the two subcommands; with only_reset the method still waits here but sends
  // nothing afterwards.
  pause(100);
  if (!only_reset) subcommand(0x0083);
}

// A target without units receives the plain millivolts. Otherwise the number is converted, so 3600
// becomes 3.6 for a target in V.
void BQ76905::storeMillivolts(AnalogIO& io, double millivolts) {
  const std::string units = io.units.get();
  io.value.set(units.empty() ? millivolts : unit_table::convert("mV", units, millivolts));
}

void BQ76905::refreshVoltages() {
  // The configured count is capped at kCells to keep the index inside the cells array.
  const std::size_t count = std::min<std::size_t>(number_cells.value.get(), kCells);
  double sum = 0;
  bool whole = true;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t millivolts = 0;
    if (!readWord(static_cast<std::uint8_t>(kBq76905Cell1 + 2 * i), millivolts)) {
      // A cell that fails to read keeps its previous value, and the loop goes on so that the
      // others are still refreshed.
      whole = false;
      continue;
    }
    sum += millivolts;
    storeMillivolts(cells[i], millivolts);
  }
  // The total is stored only when each counted cell was read; a partial sum would look like a
  // sudden voltage drop.
  if (whole) storeMillivolts(total_voltage, sum);
  std::uint16_t counts = 0;
  // The raw counts are scaled to millivolts first: 17873 counts give about 1800 mV, stored as 1.8
  // when the units are V.
  if (readWord(kBq76905Reg18, counts)) storeMillivolts(reg_18_voltage, counts * 3300.0 / 32767.0);
  if (readWord(kBq76905Vss, counts)) storeMillivolts(vss_voltage, counts * 4009.5 / 32767.0);
}

void BQ76905::refreshCurrent() {
  std::uint16_t current = 0;
  if (readWord(kBq76905Current, current)) charging_current.value.set(current);
}

void BQ76905::refreshTemperature() {
  std::uint16_t temperature = 0;
  if (readWord(kBq76905Temp, temperature)) int_temp.value.set(temperature);
}

void BQ76905::refreshBatteryStatus() {
  std::uint16_t status = 0;
  if (readWord(kBq76905Status, status)) battery_status.value.set(status);
}

void BQ76905::refresh() {
  refreshVoltages();
  refreshCurrent();
  refreshTemperature();
}

// Draws the cells within the configured count that are not hidden, so a count of 2 shows the first
// two, followed by the pack-wide readings.
HTML& BQ76905::renderContentHTML(HTML& element) const {
  const std::size_t count = std::min<std::size_t>(number_cells.value.get(), kCells);
  for (std::size_t i = 0; i < count; ++i)
    if (!cells[i].hidden.get()) cells[i].renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  for (const AnalogIO* io : {&total_voltage, &charging_current, &vss_voltage, &int_temp})
    io->renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

// The plot entry is added ahead of the links of the base class, and the plot itself is rendered
// inside that entry.
HTML& BQ76905::renderLinksHTML(HTML& element) const {
  HTML& link = element.addDiv("");
  link.setAttribute("path", getPath() + "/plot");
  link.setAttribute("icon", "timeline-line-chart");
  link.setAttribute("label", "Cell Voltage Plot");
  renderPlot(link);
  return I2CSlave::renderLinksHTML(element);
}

// Returns the new figure rather than element, so a caller that chains calls continues on the
// figure.
HTML& BQ76905::renderPlot(HTML& element) const {
  HTML& figure = element.addChild("figure");
  figure.setAttribute("class", "column grow-1");
  FigureSettings{.bottom_max = 1, .right_label = "Cell Voltage", .right_mode = "fit"}.apply(figure);
  for (std::size_t i : {0, 1, 3, 4}) cells[i].renderDataSourceHTML(figure, true);
  return figure;
}
