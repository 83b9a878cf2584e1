/*
 * Shows a 16 x 16 pixel chamber as an image and works out the beam position from it. Each process
 * cycle runs the base cycle first, then picks present values, accumulated charge or remaining dose
 * for the image, while the position is computed from the present values in every case. Two
 * switches choose the image, and their handlers keep remaining dose from being shown without
 * accumulated charge. Changing the accumulated switch also clears the totals.
 */
#include "products/GY730.h"

#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<GY730> GY730_registration("gy730");

VTree gy730_defaults(const VTree& tree) {
  return VTree()
      .set("label", "GY730")
      .set("detail", "GY730 Demonstration")
      .set("gaussian_enabled/value", "false")
      .merge(tree);
}

VTree gy730_position(Vertex* owner, const char* name, const char* label, const char* color, const char* detail) {
  return member::tree(owner, name, label, detail)
      .set("color", color)
      .set("units", "pixels")
      .set("format", ".3f")
      .set("readonly", "true");
}

}  // namespace

// Entries count from 1. The table is built on the first call and lives until the program ends, so
// the returned reference can be kept.
const std::array<std::int32_t, GY730::kPixels>& GY730::pixelMapOneBased() {
  static const std::array<std::int32_t, kPixels> table = {
      69,  65,  71,  90,  126, 110, 77,  99,  105, 25,  10,  15,  56,  7,   47,  57,   //
      189, 185, 81,  94,  97,  103, 122, 74,  115, 125, 26,  13,  33,  20,  5,   61,   //
      173, 186, 70,  68,  89,  95,  113, 82,  86,  96,  120, 30,  38,  52,  2,   41,   //
      130, 187, 190, 169, 84,  91,  102, 121, 85,  73,  119, 9,   34,  51,  21,  62,   //
      129, 176, 174, 170, 72,  78,  101, 116, 66,  93,  118, 29,  37,  40,  1,   58,   //
      180, 149, 188, 191, 171, 192, 79,  104, 111, 88,  114, 108, 12,  36,  6,   45,   //
      181, 184, 131, 133, 175, 172, 92,  100, 124, 83,  117, 112, 16,  55,  18,  42,   //
      165, 178, 151, 135, 145, 150, 146, 134, 127, 87,  98,  107, 11,  35,  22,  46,   //
      155, 166, 179, 148, 152, 147, 136, 132, 123, 67,  76,  128, 31,  39,  17,  59,   //
      157, 142, 161, 182, 177, 167, 163, 183, 164, 168, 80,  106, 28,  49,  3,   64,   //
      233, 138, 160, 156, 159, 139, 144, 140, 143, 162, 75,  109, 32,  54,  23,  43,   //
      208, 237, 234, 256, 235, 240, 236, 153, 137, 158, 154, 141, 27,  50,  4,   63,   //
      239, 203, 204, 226, 245, 242, 246, 227, 247, 243, 248, 253, 14,  53,  8,   60,   //
      252, 194, 213, 210, 214, 195, 215, 211, 216, 221, 201, 205, 202, 224, 19,  48,   //
      229, 225, 230, 241, 231, 228, 232, 244, 249, 254, 250, 238, 251, 255, 24,  44,   //
      197, 193, 198, 209, 199, 196, 200, 212, 217, 222, 218, 206, 219, 223, 220, 207};
  return table;
}

// Weighs each pixel by its value and returns the mean column and row, measured from the middle of
// the image. X grows to the right and Y grows upwards, so row 0 lies at +7.5. One lit pixel at row
// 0, column 15 gives (7.5, 7.5); two equal ones at row 7, columns 7 and 8 give (0, 0.5). A pixel
// below the threshold has no weight, and one that reaches it counts with its full value, not just
// the excess.
std::pair<float, float> GY730::centroid(const std::array<double, kPixels>& values, double threshold) {
  float row[kRows] = {};
  float column[kColumns] = {};
  for (std::size_t r = 0; r < kRows; ++r) {
    for (std::size_t c = 0; c < kColumns; ++c) {
      // Pixels are stored row by row, so row 2, column 3 is entry 35.
      const double v = values[kColumns * r + c];
      // A NaN on either side fails the comparison and counts as 0.
      const double w = v >= threshold ? v : 0.0;
      row[r] = static_cast<float>(static_cast<double>(row[r]) + w);
      column[c] = static_cast<float>(static_cast<double>(column[c]) + w);
    }
  }
  float sx = 0, mx = 0, sy = 0, my = 0;
  for (std::size_t c = 0; c < kColumns; ++c) {
    sx += column[c];
    mx += column[c] * (static_cast<float>(c) - 7.5f);
  }
  for (std::size_t r = 0; r < kRows; ++r) {
    sy += row[r];
    my += row[r] * (7.5f - static_cast<float>(r));
  }
  // With no pixel at the threshold the sums are 0, and the result is 0 instead of a division by
  // zero. A caller cannot tell that from a beam exactly in the centre.
  return {sx != 0 ? mx / sx : 0.0f, sy != 0 ? my / sy : 0.0f};
}

// The Vigilo controller takes a reference through admin, so the base constructor must already have
// set that pointer. The handler that changes units is left for onInitialized to connect.
GY730::GY730(const VTree& tree)
    : EY730(gy730_defaults(tree)),
      pixelated(member::tree(this, "pixelated", "Pixelated Image", "The pixelated image from mutiple samples.")
                    .set("width/value", "16")
                    .set("height/value", "16")
                    .set("x_domain_min/value", "-8")
                    .set("x_domain_max/value", "8")
                    .set("y_domain_min/value", "-8")
                    .set("y_domain_max/value", "8")
                    .set("z_domain_min/value", "0")
                    .set("z_domain_max/value", "1e-6")),
      position_x(gy730_position(this, "position_x", "Position X", "blue",
                                "The beam position in the X axis centered on zero.")),
      position_y(gy730_position(this, "position_y", "Position Y", "green",
                                "The beam position in the Y axis centered on zero.")),
      accumulated_charge_enabled(member::tree(this, "accumulated_charge_enabled", "Plot Accumulated Charge")),
      reset_charge_button(member::tree(this, "reset_charge_button", "Zero", "Resets the current accumulated values.")
                              .set("icon", "refresh")
                              .set("permissions", "prescription")),
      threshold_position(member::tree(this, "threshold_position", "Threshold", "Threshold position")
                             .set("value", "0.1")
                             .set("format", ".4f")
                             .set("units", "nA")
                             .set("store", "config")),
      figure_tooltip(member::tree(this, "figure_tooltip").set("x_axis_lines_disabled/value", "false")),
      pixelated_map(member::tree(&adc.pin_mapping_mode, "pixelated_map", "Pixelated Map")),
      mapping_reset(member::tree(this, "mapping_reset", "Mapping Reset")),
      workspace(member::hooked(member::tree(this, "workspace"), EVENT_NODE_INITIALIZED,
                             [this] { workspace.setDefaultLayout(); })),
      target_dose_enabled(member::tree(this, "target_dose_enabled", "Plot Remaining Dose").set("value", "false")),
      vigilo_controller(member::tree(this, "vigilo_controller", "Vigilo Controller").set("icon", "shield"), *admin,
                        control_point_table) {
  accumulated_charge_enabled.get(EVENT_VALUE_CHANGED).connect([this] { onAccumulatedSwitch(); });
  reset_charge_button.get(EVENT_IO_PRESSED).connect([this] { zeroAccumulated(); });
  mapping_reset.get(EVENT_IO_PRESSED).connect([this] { selectPixelatedMap(); });
  target_dose_enabled.get(EVENT_VALUE_CHANGED).connect([this] { onRemainingDoseSwitch(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // The mapping takes a vector, so the shared table is copied and stays unchanged.
  const auto& map = pixelMapOneBased();
  pixelated_map.setMapping(std::vector<std::int32_t>(map.begin(), map.end()));
}

GY730::~GY730() = default;

// ------------------------------------------------------------------ start

void GY730::init0() {
  // This class has a workspace member of its own that hides the inherited one, so the inherited
  // one is reached by its qualified name. In every start and stop stage it goes before the base
  // class itself.
  EY730::workspace.init0();
  EY730::init0();
}

void GY730::init1() {
  EY730::workspace.init1();
  EY730::init1();
  // Comes after the base stage, and before the initialized handler fills the image.
  keepImageSize();
}

void GY730::init2() {
  EY730::workspace.init2();
  EY730::init2();
}

void GY730::init3() {
  EY730::workspace.init3();
  EY730::init3();
}

void GY730::stop0() {
  EY730::workspace.stop0();
  EY730::stop0();
}

void GY730::stop1() {
  EY730::workspace.stop1();
  EY730::stop1();
}

void GY730::stop2() {
  EY730::workspace.stop2();
  EY730::stop2();
}

void GY730::stop3() {
  EY730::workspace.stop3();
  EY730::stop3();
}

void GY730::keepImageSize() {
  // Taken as long long so that the product of two large entries does not overflow an int.
  const long long width = pixelated.width.value.get();
  const long long height = pixelated.height.value.get();
  // The product alone is not enough: 8 x 32 also makes 256 pixels but would break the rows at the
  // wrong places, so the width must be 16 as well.
  if (width * height == static_cast<long long>(kPixels) && width == kColumns) return;
  LOG("Error: ", pixelated.getPath(), " refused width ", width, " and height ", height,
      ": the image holds the 16 x 16 pixels of the chamber");
  pixelated.width.value.set(static_cast<int>(kColumns));
  pixelated.height.value.set(static_cast<int>(kRows));
}

void GY730::onInitialized() {
  // The unit is written directly because onAccumulatedUnit would also clear the totals. That
  // handler is connected just after, for later changes.
  figure_tooltip.value_unit.value.set(std::string(accumulated_charge_enabled.isTrue() ? "pC" : "nA"));
  accumulated_charge_enabled.get(EVENT_VALUE_CHANGED).connect([this] { onAccumulatedUnit(); });
  pixelated.fill(0.0);
  workspace.setDefaultLayout();
}

// ------------------------------------------------------------------ switches

void GY730::readAccumulated(std::array<float, kPixels>& into) const {
  // A clear that the board has not honoured yet: nothing accumulated.
  if (adc.clearPending()) {
    // Until the clear is done the old totals could still be read, so zeros are given and the image
    // empties at once.
    into.fill(0.0f);
    return;
  }
  ZEK6ADC::Totals totals;
  // Works on a local copy of the totals, so the loop reads from one snapshot.
  adc.snapshotTotals(totals);
  for (std::size_t k = 0; k < kPixels; ++k) into[k] = totals.runningTotals[k];
}

void GY730::zeroAccumulated() { adc.clearTotals(); }

void GY730::onAccumulatedSwitch() {
  // Remaining doses are only meaningful over accumulated charge.
  if (accumulated_charge_enabled.isFalse() && target_dose_enabled.isTrue()) target_dose_enabled.value.set(false);
  // Totals are cleared on switching either way, so each run of accumulation starts from zero.
  zeroAccumulated();
}

void GY730::onAccumulatedUnit() {
  const bool accumulated = accumulated_charge_enabled.isTrue();
  figure_tooltip.value_unit.value.set(std::string(accumulated ? "pC" : "nA"));
  // Zeroing is offered only while accumulated charge is plotted.
  reset_charge_button.readonly.set(!accumulated);
  zeroAccumulated();
}

void GY730::onRemainingDoseSwitch() {
  // The counterpart of onAccumulatedSwitch: turning remaining dose on brings accumulated charge
  // on, and turning accumulated charge off takes remaining dose off. The two do not chase each
  // other, because this handler does nothing when its own switch goes off.
  if (target_dose_enabled.isTrue() && !accumulated_charge_enabled.isTrue())
    accumulated_charge_enabled.value.set(true);
}

// The mapping mode is chosen by the option's name, so it is read from the node and not repeated as
// text.
void GY730::selectPixelatedMap() { adc.pin_mapping_mode.value.set(std::string(pixelated_map.getName())); }

// ------------------------------------------------------------------ cycle

void GY730::processCycle() {
  ZEK6::processCycle();
  // Must follow the base cycle, so that the image and position use the averages as that cycle
  // leaves them.
  updateImage();
}

void GY730::updateImage() {
  std::array<double, kPixels> present;
  // Filled in every mode, since the centroid needs present values even when the image shows charge
  // or dose.
  for (std::size_t k = 0; k < kPixels; ++k) present[k] = static_cast<double>(adc.averageValues[k]);
  std::vector<double> image;
  // Tested first because accumulated charge is on as well whenever remaining dose is, and the
  // other order would never show the doses.
  if (target_dose_enabled.isTrue()) {
    const std::array<double, kPixels> remaining = vigilo_controller.remainingDoses();
    image.assign(remaining.begin(), remaining.end());
  } else if (accumulated_charge_enabled.isTrue()) {
    std::array<float, kPixels> accumulated;
    readAccumulated(accumulated);
    image.assign(accumulated.begin(), accumulated.end());
  } else {
    image.assign(present.begin(), present.end());
  }
  pixelated.value.setAlways(std::move(image));
  // The threshold is in nA, like the present values, so picocoulomb totals or doses must not be
  // passed here.
  const auto [x, y] = centroid(present, threshold_position.value.get());
  position_x.value.setAlways(static_cast<double>(x));
  position_y.value.setAlways(static_cast<double>(y));
}
