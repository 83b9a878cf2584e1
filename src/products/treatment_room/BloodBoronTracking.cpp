/*
 * Holds the record of a boron infusion as fields preset with example values, and draws a preview
 * of it. The constructor merges the caller's tree onto a default label and icon, then builds each
 * field with this object as owner. The preview hands the page the path of bbc instead of its
 * numbers. BoronInfusionStep looks this component up and shows its start and end times.
 */
#include "products/treatment_room/BloodBoronTracking.h"

#include "core/member.h"
#include "formats/HTML.h"

namespace {

// Milliseconds since 1970: the example infusion's start and end alike.
constexpr const char* kInfusionTime = "1571686473699";

VTree blood_boron_defaults(const VTree& tree) {
  return VTree().set("label", "Blood Boron").set("icon", "timeline").merge(tree);
}

// The value is passed as text; a series is one string with commas between its numbers.
VTree record(Vertex* owner, const char* name, const char* label, const char* icon, const char* units,
             const char* value) {
  return member::tree(owner, name, label).set("icon", icon).set("units", units).set("value", value);
}

}  // namespace

// The example bbc and duration both hold 14 entries, so change their lengths together.
BloodBoronTracking::BloodBoronTracking(const VTree& tree)
    : Component(blood_boron_defaults(tree)),
      start_time(member::tree(this, "start_time").set("value", kInfusionTime)),
      end_time(member::tree(this, "end_time").set("value", kInfusionTime)),
      bpa(record(this, "bpa", "BPA", "opacity", "mg/kg", "290")),
      boron_mass(record(this, "boron_mass", "Boron Mass", "opacity", "g", "1.223059")),
      bbc(record(this, "bbc", "BBC", "opacity", "ppm",
                 "7.7,11.5,15.6,20.0,20.3,21.9,23.6,24.7,16.5,13.8,12.9,11.5,11.0,9.6")),
      duration(record(this, "duration", "Duration", "schedule", "s", "0,0,0,0,0,0,0,0,0,0,0,0,0,0")) {}

BloodBoronTracking::~BloodBoronTracking() = default;

HTML& BloodBoronTracking::renderPreviewHTML(HTML& element) const {
  HTML& column = element.addDiv("column gaps center");
  renderLinkHTML(column);
  HTML& curve_link = renderLinkHTML(column);
  // The second link is emptied so that it holds the figure alone.
  curve_link.setText("");
  // No "data-buffered": the curve shows the latest series only.
  curve_link.addChild("figure")
      .setAttribute("class", "spark curve")
      .setAttribute("style", "width: 16rem; height: 6rem;")
      .setAttribute("data-path", bbc.value.getPath())
      .setAttribute("data-attr", "data-series");
  return column;
}
