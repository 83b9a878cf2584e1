/*
 * Defines configurable tolerance values with their units and defaults, shows four of them in a
 * settings section and lists the same four in an alert. Handlers attached in the constructor
 * correct writes that are out of range, so the check also covers values that do not come from the
 * page. The alert text is put together when the info button is pressed and therefore shows the
 * values of that moment.
 */
#include "products/gql/data-structure/UserTolerances.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/fmx.h"

namespace {

// Gives a limit its units and default along with the "config" store and the "protected"
// permission. A null format leaves the format entry out, as for the zeroing times and the
// discriminator.
VTree tolerance(Vertex* owner, const char* name, const char* label, const char* units, const char* value,
                const char* format) {
  VTree tree = member::tree(owner, name, label);
  tree.set("units", units).set("value", value).set("store", "config").set("permissions", "protected");
  if (format) tree.set("format", format);
  return tree;
}

// "Label: **1.00** unit", the value with two decimals.
std::string tolerance_line(const AnalogIO& io) {
  std::string number;
  fmx::format(number, "{0:.2f}", io.value.get());
  return io.label.get() + ": **" + number + "** " + io.units.get();
}

// The deviation limits cannot be negative: the write is replaced by 0.
void keep_non_negative(AnalogIO& io) {
  // The handler keeps a reference to io, so io has to live as long as the connection. Writing 0.0
  // may run it again, but 0.0 is not below 0.0 and the second pass ends there.
  io.value.get(EVENT_VALUE_CHANGED).connect([&io] {
    if (io.value.get() < 0.0) io.value.set(0.0);
  });
}

}  // namespace

UserTolerances::UserTolerances(const VTree& tree)
    : Component(tree),
      mean_energy(tolerance(this, "mean_energy", "Mean Energy", "MeV", "3.0", ".2f")),
      d80(tolerance(this, "d80", "Water Equivalent (D80)", "cm", "1.0", ".2f")),
      energy_spread(tolerance(this, "energy_spread", "Energy Spread", "MeV", "2.0", ".2f")),
      peak_percentage(tolerance(this, "peak_percentage", "Peak Percentage", "%", "2.0", ".2f")),
      peak_fraction(tolerance(this, "peak_fraction", "Peak Fraction", "%", "2.0", ".2f")),
      total_charge(tolerance(this, "total_charge", "Total Charge", "%", "1.0", ".2f")),
      zeroing_refresh(tolerance(this, "zeroing_refresh", "Zeroing Refresh", "hours", "12.0", nullptr)),
      zeroing_period(tolerance(this, "zeroing_period", "Zeroing Period", "seconds", "10.0", nullptr)),
      discriminator(tolerance(this, "discriminator", "Discriminator", "amps", "0.0", nullptr)),
      info_user_tolerances(member::tree(this, "info_user_tolerances")
                               .set("icon", "info-sign")
                               .set("color", "gold")
                               .set("header_alert/value", "User Tolerances")),
      show_info_user_tolerances(
          member::tree(this, "show_info_user_tolerances").set("icon", "info-sign").set("color", "gold")) {
  keep_non_negative(mean_energy);
  keep_non_negative(d80);
  keep_non_negative(energy_spread);
  // Writes are held within 0 to 100: 150 becomes 100 and -5 becomes 0. NaN needs its own test,
  // because std::min(v, 100.0) and the std::max around it would both pass it through.
  peak_percentage.value.get(EVENT_VALUE_CHANGED).connect([this] {
    const double v = peak_percentage.value.get();
    // NaN compares false both ways: it ends at the upper bound.
    const double kept = std::isnan(v) ? 100.0 : std::max(std::min(v, 100.0), 0.0);
    peak_percentage.value.set(kept);
  });
  show_info_user_tolerances.get(EVENT_IO_PRESSED).connect(
      [this] { info_user_tolerances.postAlert(alertText()); });
}

UserTolerances::~UserTolerances() = default;

// The lines form a Markdown list; with the default limit the first one reads "- Mean Energy:
// **3.00** MeV".
std::string UserTolerances::alertText() const {
  return "- " + tolerance_line(mean_energy) + "\n - " + tolerance_line(d80) + "\n - " +
         tolerance_line(energy_spread) + "\n - " + tolerance_line(peak_percentage) + "\n";
}

HTML& UserTolerances::renderContentHTML(HTML& element) const {
  HTML& section = element.addSection("", getLabel() + " Configuration", "comparison");
  section.setAttribute("open", true);
  section.addPreviews(HTML::NodeClasses{{&mean_energy, "bp5-inline compact"},
                                        {&d80, "bp5-inline compact"},
                                        {&energy_spread, "bp5-inline compact"},
                                        {&peak_percentage, "bp5-inline compact"}});
  return element;
}
