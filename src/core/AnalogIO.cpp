/*
 * Adds arithmetic, random values, smoothing, unit conversion and rendering to a double. The
 * operations read the current value, compute and write back through the value field, so its
 * listeners learn of the result. Random values and smoothing write with setAlways, the sums with
 * set.
 */
#include "core/AnalogIO.h"

#include <cmath>
#include <limits>
#include <random>

#include "core/NodeFactory.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<AnalogIO> analog_io_registration("analog_io");

VTree analog_defaults(const VTree& tree) { return VTree().set("icon", "numerical").merge(tree); }

// 0 to 32767 like the C library's rand, without its shared state: writers on
// several threads each draw from their own generator.
int random_15_bits() {
  // Seeded once per thread, on that thread's first draw.
  thread_local std::minstd_rand generator(std::random_device{}());
  return static_cast<int>(generator() & 0x7fff);
}

double clamp_result(double sum, double min, double max) {
  // Limits are inclusive: with 0 and 10, -3 gives 0 and 12 gives 10. NaN fails both tests and
  // passes through.
  if (sum < min) return min;
  if (sum >= max) return max;
  return sum;
}

}  // namespace

AnalogIO::AnalogIO(const VTree& tree) : IO<double>(analog_defaults(tree)) {}

AnalogIO::~AnalogIO() = default;

int AnalogIO::randomDraw() { return random_15_bits(); }

void AnalogIO::randomize(const double& nominal, const double& fraction) {
  const double d = std::fabs(nominal) * fraction;
  const double low = nominal - d;
  const double high = nominal + d;
  // Dividing by 32768, one more than the largest draw, keeps the factor below 1.
  value.setAlways(low + (high - low) * (static_cast<double>(random_15_bits()) / 32768.0));
}

void AnalogIO::smooth(const double& sample, const double& alpha) {
  const double current = value.get();
  // Alpha 0 keeps the current value and 1 takes the sample; from 10, sample 20 with alpha 0.25
  // gives 12.5.
  value.setAlways(current + (sample - current) * alpha);
}

void AnalogIO::add(const double& amount) { value.set(value.get() + amount); }

void AnalogIO::subtract(const double& amount) { value.set(value.get() - amount); }

void AnalogIO::addClamped(const double& amount, const double& min, const double& max) {
  value.set(clamp_result(value.get() + amount, min, max));
}

void AnalogIO::subtractClamped(const double& amount, const double& min, const double& max) {
  value.set(clamp_result(value.get() - amount, min, max));
}

bool AnalogIO::equals(double x) const {
  // The tolerance is absolute, about 2.2e-16, so two values of 1 or more match only when
  // identical. NaN matches nothing.
  return std::fabs(value.get() - x) < std::numeric_limits<double>::epsilon();
}

double AnalogIO::valueIn(const AnalogIO& io, StringView unit) { return io.units.converterTo(unit)(io.value.get()); }

HTML& AnalogIO::renderValueWithColor(HTML& element, const std::string& color) const {
  HTML& fieldset = element.addFieldset("");
  HTML& legend = fieldset.addLegend("row gaps", "");
  // Without a colour the link stands directly in the legend, with no tag around it.
  if (!color.empty()) {
    HTML& tag = legend.addDiv("bp5-tag io-background-color");
    tag.setAttribute("color", color);
    renderLinkHTML(tag);
  } else {
    renderLinkHTML(legend);
  }
  renderInlineHTML(fieldset.addDiv("column gaps"));
  return fieldset;
}

HTML& AnalogIO::renderValue(HTML& element) const { return renderValueWithColor(element, color.get()); }
