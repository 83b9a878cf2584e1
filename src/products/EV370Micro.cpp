/*
 * Builds the board node of a 128-channel charge integrator on top of AM335X and fits a Gaussian
 * curve across its channels. The constructor combines product values with the configuration and
 * connects the handlers; init1 sets pads and output lines, and onInitialized starts the GPIO
 * polling and brings the fit cadence up to date. After that, each ADC update runs processCycle,
 * which counts cycles against fit_divider and calls runGaussianFit when the count is reached. The
 * result goes to gaussian_fit_vector, whose path the histogram page hands to its figure.
 */
#include "products/EV370Micro.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/table/Table.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<EV370Micro> EV370Micro_registration("ev370_micro");

constexpr std::uint32_t kEv370MicroPads = AM335X::kControlModule;

// Pairs of tree path and value, shared by both overlay functions below, so an added default
// reaches the plain product and derived ones alike.
constexpr const char* kEv370MicroDefaults[][2] = {{"label", "EV370-MICRO"},
                                                   {"detail", "128 Channel Charge Integrator"},
                                                   {"pruss/pru0/install/value", "ev370_micro_pru0"}};

// The configuration with the product's label, detail and PRU0 firmware over it.
VTree ev370_micro_tree(const VTree& tree) {
  VTree copy(tree);
  for (const auto& entry : kEv370MicroDefaults) copy.set(entry[0], entry[1]);
  return copy;
}

// A derived product's tree with the product's own only where it gives none.
VTree ev370_micro_under(const VTree& tree) {
  VTree copy(tree);
  for (const auto& entry : kEv370MicroDefaults)
    if (!copy.has(entry[0])) copy.set(entry[0], entry[1]);
  return copy;
}

// Truncated toward zero and saturated into 32 bits; NaN or negative gives 0.
std::uint32_t ev370_divider(double quotient) {
  // NaN is tested by itself because an ordered comparison with it is false and it would otherwise
  // reach the cast.
  if (std::isnan(quotient) || quotient <= 0) return 0;
  // The bound is tested before the cast because converting a double outside the target's range is
  // undefined in C++. For example 20.9 gives 20, 0.5 gives 0 and 5e9 gives 4294967295.
  if (quotient >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(quotient);
}

// Walks the tree depth first, a node before its children; the children of a Table are searched
// too.
void ev370_collect_tables(const Node& node, HTML& sources) {
  if (const auto* table = dynamic_cast<const Table*>(&node)) table->renderDataSourceHTML(sources);
  for (const Node* child : node.childrenByIndex<Node>()) ev370_collect_tables(*child, sources);
}

}  // namespace

// Writes the product's values first, so the gap-filling pass in the constructor it delegates to
// finds these paths set and changes nothing. A derived product calls the second constructor
// directly and so keeps its own label, detail and firmware.
EV370Micro::EV370Micro(const VTree& tree) : EV370Micro(ev370_micro_tree(tree), Derived{}) {}

EV370Micro::EV370Micro(const VTree& tree, Derived)
    : AM335X(ev370_micro_under(tree)),
      output_pin_a(gpio_2[kOutputLineA]),
      output_pin_b(gpio_1[kResetLine]),
      adc(member::tree(this, "adc", "ADC")),
      calibration(member::tree(this, "calibration", "Calibration").set("icon", "clean"), *this),
      gaussian_fit(member::tree(this, "gaussian_fit", "Gaussian Fit"), EV370ADC::kChannels),
      gaussian_fit_vector(member::tree(this, "gaussian_fit_vector").set("hidden", "true")),
      adc_routine_period(member::tree(this, "adc_routine_period", "ADC Routine", "Polling period of adc threads")
                             .set("value", "2")
                             .set("units", "ms")
                             .set("store", "config")),
      gaussian_fit_frequency(member::tree(this, "gaussian_fit_frequency", "Gaussian Fit Frequency",
                                          "Frequency of calculating gaussian fit, same rate with adc_routine")
                                 .set("value", "500")
                                 .set("units", "Hz")),
      gaussian_enabled(member::tree(this, "gaussian_enabled", "Gaussian Fit Enabled")
                           .set("store", "config")
                           .set("value", "true")) {
  adc_routine_period.get(EVENT_NODE_INITIALIZED).connect([this] {
    unsigned int period = adc_routine_period.value.get();
    // The board divides by it as its polling period: 0 would stop nothing
    // and divide by zero here.
    if (period == 0) {
      LOG("Error: ", adc_routine_period.getPath(), ": an ADC routine period of 0 ms is taken as 1 ms");
      // The node and the local copy are both corrected, since the division below uses the copy.
      adc_routine_period.value.set(1u);
      period = 1;
    }
    // Unsigned division drops the fraction: 2 ms gives 500, 3 ms gives 333 and a period above 1000
    // ms gives 0. updateGaussianCadence replaces such a result with the unrounded or limited rate.
    gaussian_fit_frequency.value.set(static_cast<double>(1000u / period));
  });
  adc_routine_period.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (adc_routine_period.value.get() == 0) {
      LOG("Error: ", adc_routine_period.getPath(), ": an ADC routine period of 0 ms is taken as 1 ms");
      adc_routine_period.value.set(1u);
      return;
    }
    // The configured value arrives in the start passes and is no change.
    if (isInitialized()) LOG("Please reboot to have effect");
  });
  gaussian_fit_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updateGaussianCadence(); });
  adc.sample_units.value.get(EVENT_VALUE_CHANGED).connect([this] { mirrorTexts(); });
  // A new list re-arms the message in runGaussianFit, so a bad list is reported once and not at
  // each fit.
  adc.suppressed_channels.value.get(EVENT_VALUE_CHANGED).connect([this] { suppressed_logged_.store(false); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  adc.get(EV370ADC::EVENT_UPDATE).connect([this] { processCycle(); });
}

EV370Micro::~EV370Micro() = default;

// ------------------------------------------------------------------ start

void EV370Micro::init1() {
  // The base class runs first, so the pad settings below are written after its own and stand.
  AM335X::init1();
  static constexpr std::uint32_t kEv370Pads[][2] = {
      {0x898, 0x2F}, {0x890, 0x4A}, {0x89C, 0x42}, {0x9A4, 0x4D}, {0x834, 0x4E}, {0x830, 0x16},
      {0x9AC, 0x2E}, {0x814, 0x17}, {0x810, 0x2F}, {0x804, 0x2F}, {0x800, 0x2F}, {0x87C, 0x2F},
      {0x990, 0x2E}, {0x994, 0x2E}, {0x998, 0x2E}, {0x99C, 0x2E}};
  for (const auto& pad : kEv370Pads) pin::mux(kEv370MicroPads + pad[0], pad[1]);
  output_pin_b.output_enable.value.set(true);
  output_pin_a.output_enable.value.set(true);
  output_pin_a.command.value.set(true);
  output_pin_b.command.value.set(true);
}

void EV370Micro::onInitialized() {
  addRoutine(
      kGpioReadPeriodMs,
      [this] {
        gpio_0.readChannels();
        gpio_1.readChannels();
        gpio_2.readChannels();
        gpio_3.readChannels();
      },
      5);
  mirrorTexts();
  // Emitting by hand runs updateGaussianCadence even if the frequency has not changed, so
  // fit_divider is derived from the sample frequency at least once.
  gaussian_fit_frequency.value.get(EVENT_VALUE_CHANGED).emit();
}

// ------------------------------------------------------------------ cycle

void EV370Micro::updateGaussianCadence() {
  // The cadence comes from the polling period and the sample frequency; a frequency entered by
  // hand only triggers this method and is replaced. At 2 ms the rate is 500 Hz.
  const double rate = 1000.0 / static_cast<double>(adc_routine_period.value.get());
  const double sample_frequency = adc.sample_frequency.value.get();
  // A rate below 1 Hz is raised to 1 Hz, so 2000 ms gives 1 and not 0.5. A rate above the sample
  // frequency is lowered to it, as there cannot be more fits than cycles.
  double cadence = rate;
  if (rate < 1.0)
    cadence = 1.0;
  else if (rate > sample_frequency)
    cadence = sample_frequency;
  // Setting the value raises the event that calls this method again; the comparison ends that
  // loop, because the second pass finds the cadence already stored.
  if (gaussian_fit_frequency.value.isUnset() || gaussian_fit_frequency.value.get() != cadence)
    gaussian_fit_frequency.value.set(cadence);
  // Cycles per fit: a sample frequency of 10000 Hz and a cadence of 500 Hz give 20. Relaxed order
  // is enough, as no other data is published along with the number.
  fit_divider.store(ev370_divider(sample_frequency / cadence), std::memory_order_relaxed);
}

void EV370Micro::mirrorTexts() {
  const std::string unit = adc.sample_units.getSelectedLabel();
  StringIO& shown = gaussian_fit.figure_tooltip.value_unit;
  if (shown.value.isUnset() || shown.value.get() != unit) shown.value.set(unit);
}

void EV370Micro::processCycle() {
  if (gaussian_enabled.isTrue()) {
    // A divider of 20 lets 19 cycles store their count and fits on the 20th; dividers 0 and 1 both
    // fit on each cycle. The load and the later store are separate steps, so the count holds only
    // while one thread at a time runs the cycles.
    const std::uint32_t count = fit_cycle_count.load(std::memory_order_relaxed) + 1;
    if (count >= fit_divider.load(std::memory_order_relaxed)) {
      fit_cycle_count.store(0, std::memory_order_relaxed);
      runGaussianFit();
    } else {
      fit_cycle_count.store(count, std::memory_order_relaxed);
    }
  }
  // Colours follow the readings even when the fit is switched off; channels without a value are
  // passed over.
  for (AnalogInIO& channel : adc.channels)
    if (!channel.value.isUnset()) channel.updateColor();
}

// Works on a local copy, so suppressing a channel changes the fit's input and leaves the channel's
// own value alone.
void EV370Micro::runGaussianFit() {
  float values[EV370ADC::kChannels];
  for (std::size_t c = 0; c < EV370ADC::kChannels; ++c) values[c] = adc.channels[c].value.get();
  for (int n : adc.suppressed_channels.value.get()) {
    // The list counts channels from 1 and the array from 0, so entry 5 clears values[4]. The cast
    // keeps the comparison signed.
    if (n >= 1 && n <= static_cast<int>(EV370ADC::kChannels)) {
      values[n - 1] = 0.0f;
    } else if (!suppressed_logged_.exchange(true)) {
      LOG("Error: ", adc.suppressed_channels.getPath(), ": suppressed channel ", n, " is outside 1 to ",
          EV370ADC::kChannels, " and ignored");
    }
  }
  // The peak is searched after suppression, so a suppressed channel counts as 0. Starting from the
  // first value and not from 0 lets all-negative readings give a negative peak.
  float peak = values[0];
  for (std::size_t c = 1; c < EV370ADC::kChannels; ++c)
    if (values[c] > peak) peak = values[c];
  gaussian_fit.compute(values, peak);
  const double mean = gaussian_fit.mean.value.get();
  const double deviation = gaussian_fit.standard_deviation.value.get();
  const double amplitude = gaussian_fit.amplitude.value.get();
  // Cleared before the error test, so a failed fit leaves an empty vector and not the previous
  // curve.
  gaussian_fit_vector.clear();
  if (gaussian_fit.error_code.value.get() != 0) return;
  gaussian_fit_vector.append(mean);
  gaussian_fit_vector.append(deviation);
  gaussian_fit_vector.append(amplitude);
  gaussian_fit_vector.append(0.0);
}

// ------------------------------------------------------------------ pages

HTML& EV370Micro::renderValueHTML(HTML& element) const {
  adc.renderValueHTML(element);
  return AM335X::renderValueHTML(element);
}

HTML& EV370Micro::renderLinksHTML(HTML& element) const {
  const std::string path = getPath();
  // Returns the new link element so that the caller can render the page's content straight into
  // it.
  auto link = [&element, &path](const char* leaf, const char* icon, const char* label) -> HTML& {
    HTML& div = element.addDiv("");
    div.setAttribute("path", path + leaf).setAttribute("icon", icon).setAttribute("label", label);
    return div;
  };
  renderHistogramHTML(link("/bar-chart", "timeline-bar-chart", "Histogram"));
  renderChildHTML(link("/line-chart", "timeline-line-chart", "Time Series"));
  return AM335X::renderLinksHTML(element);
}

HTML& EV370Micro::renderConfigurationHTML(HTML& element) const {
  adc.renderChannelGrid(element.addSection("", "128 Input Array", "heat-grid"));
  adc.renderSettings(element);
  gaussian_fit.renderDetailsHTML(element);
  return element;
}

HTML& EV370Micro::renderHistogramHTML(HTML& element) const {
  HTML& figure = adc.renderBarPlot(element);
  figure.setAttribute("tooltip-data-path", gaussian_fit.figure_tooltip.getPath());
  figure.setAttribute("gaussian-fit-vector-path", gaussian_fit_vector.getPath());
  return element;
}

HTML& EV370Micro::renderChildHTML(HTML& element) const {
  adc.renderPlot(element);
  return element;
}

HTML& EV370Micro::renderTimeSeriesHTML(HTML& element) const {
  HTML& figure = adc.data_acquisition.renderFigureHTML(element);
  figure.setAttribute("tooltip-data-path", gaussian_fit.figure_tooltip.getPath());
  return element;
}

HTML& EV370Micro::renderTableHTML(HTML& element) const {
  HTML& sources = element.addChild("x-table");
  // The search starts at the root, so tables outside this board are included; if the root is not a
  // Node, it starts at this board.
  const Vertex* top = getRoot();
  const auto* root = dynamic_cast<const Node*>(top);
  ev370_collect_tables(root ? *root : static_cast<const Node&>(*this), sources);
  return element;
}

HTML& EV370Micro::renderLayoutHTML(HTML& element) const {
  HTML& block = element.addDiv("gaps grow-1");
  block.setAttribute("style", "height: 100%;");
  HTML& upper = block.addDiv("gaps");
  upper.setAttribute("style", "height: 50%;");
  renderTimeSeriesHTML(upper);
  HTML& lower = block.addDiv("gaps");
  lower.setAttribute("style", "height: 50%;");
  renderTableHTML(lower);
  return element;
}
