/*
 * Controls a two-channel charge integrator and converts between its codes and charge. Choosing a
 * range drives three pins, and the conversions read the range back from those pins, so they follow
 * the actual levels and not the text of the select. Each channel has two sides, and when a side
 * finishes collecting its average, the result is filed as the offset for the present range and
 * integration frequency.
 */
#include "devices/DDC112.h"

#include <cmath>
#include <exception>
#include <string>

#include "core/PeriodGuard.h"
#include "core/member.h"
#include "devices/ADDC112.h"
#include "formats/HTML.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

// Option name (the range code) and label (the capacitance in pF), in the
// order the select offers them.
struct DDC112ChipOption {
  const char* name;
  const char* label;
};
constexpr DDC112ChipOption kDDC112ChipOptions[] = {{"1", "12"}, {"2", "25"}, {"3", "37"}, {"4", "50"},
                                                   {"5", "62"}, {"6", "75"}, {"7", "87"}, {"0", "1000"}};

// A signed 20-bit code as a fraction of full scale.
constexpr double kDDC112CodeWeight = 1.0 / 1048576.0;

VTree ddc112_chip_setting(Vertex* owner, const char* name, const char* label, const char* detail) {
  return member::tree(owner, name, label, detail).set("store", "config");
}

VTree ddc112_chip_channel(Vertex* owner, const char* name, const char* current, const char* charge) {
  return member::tree(owner, name).set("current/label", current).set("charge/label", charge);
}

}  // namespace

// The pins belong to the caller and are kept as pointers, so they have to outlive this object. The
// first three carry the range code; the fourth is only displayed here.
DDC112::DDC112(const VTree& tree, DigitalIO& pin0, DigitalIO& pin1, DigitalIO& pin2, DigitalIO& pin3)
    : Component(VTree().set("label", "DDC112").set("detail", "Integrates and measures collected charge.").merge(tree)),
      pins_{&pin0, &pin1, &pin2, &pin3},
      clock_frequency(ddc112_chip_setting(this, "clock_frequency", "Clock Frequency",
                                          "The frequency of the system integrator clock.")
                          .set("units", "Hz")
                          .set("value", "12000000")),
      integration_frequency(ddc112_chip_setting(this, "integration_frequency", "Integration Frequency",
                                                "The rate of integration cycles and analog to digital conversions. "
                                                "Sets the integration period and ultimately the full-scale range of "
                                                "input current.")
                                .set("units", "Hz")
                                .set("value", "3000")),
      range(ddc112_chip_setting(this, "range", "Range", "The input range selection")
                .set("units", "pF")
                .set("value", "1")),
      channel_1(ddc112_chip_channel(this, "channel_1", "Current 1", "Charge 1")),
      channel_2(ddc112_chip_channel(this, "channel_2", "Current 2", "Charge 2")) {
  for (const DDC112ChipOption& option : kDDC112ChipOptions)
    options_.push_back(std::make_unique<ButtonIO>(VTree(&range).set("name", option.name).set("label", option.label)));
  range.value.get(EVENT_VALUE_CHANGED).connect([this] { applyRange(); });
  // The period, the charge of a code and the frequency offsets are filed
  // under all divide by it or count it in whole hertz.
  period_guard::keep(integration_frequency, 3000.0, period_guard::good_rate,
                     "an integration frequency must be finite, at most 1 MHz and at least one cycle a day");
  // Each of the four sides gets its own handler, so an average that finishes is filed for the side
  // it came from.
  for (DualIntegratorChannel* channel : {&channel_1, &channel_2})
    for (DualIntegratorChannel::IntegratorSide* side : {&channel->side_a, &channel->side_b})
      side->average_binary.get(AverageIO<int>::EVENT_COLLECT).connect([this, side] { storeOffsetCode(*side); });
}

DDC112::~DDC112() = default;

// Pin 0 is the lowest bit: pins 0 and 2 high with pin 1 low give code 5.
int DDC112::rangeCode() const {
  int code = 0;
  for (int bit = 0; bit < 3; ++bit)
    if (pins_[bit]->value.get()) code |= 1 << bit;
  return code;
}

double DDC112::fullScaleCharge() const { return ddc112::full_scale_charge(static_cast<unsigned>(rangeCode())); }

// The code is taken as a fraction of 1048576 and scaled by the full-scale charge, so 524288 is
// half of full scale. A range change alters the result for the same code.
double DDC112::codeToCharge(int code) const { return code * kDDC112CodeWeight * fullScaleCharge(); }

// The inverse of codeToCharge, valid only for the range that the pins select at the time of the
// call.
int DDC112::chargeToCode(double charge) const {
  return x2x::saturate<int>(charge / (fullScaleCharge() * kDDC112CodeWeight));
}

// The result is in seconds: 3000 Hz gives about 0.000333. The guard set in the constructor keeps
// the frequency from being zero.
double DDC112::integrationPeriod() const { return 1.0 / integration_frequency.value.get(); }

// Both channels receive the same period and time, so their results belong to the same integration.
void DDC112::updateCharge(double period, std::uint64_t time) {
  channel_1.updateCharge(period, time);
  channel_2.updateCharge(period, time);
}

void DDC112::updateCurrentRaw() {
  channel_1.updateCurrentRaw();
  channel_2.updateCurrentRaw();
}

void DDC112::applyRange() {
  int code = 0;
  try {
    // The text of the select is the code itself: "5" sets pins 0 and 2 and clears pin 1, and "0"
    // clears all three.
    code = std::stoi(range.value.get());
  } catch (const std::exception&) {
    // A stray text that the select replaces by its first option right after:
    // the pins follow that option, not an exception into the setter.
    LOG("Error: ", getPath(), " range \"", range.value.get(), "\" is not a range code; the pins keep their levels");
    return;
  }
  // The pins change one after another, so going from code 1 to 2 passes briefly through 0, and a
  // rangeCode call in between would see that.
  for (int bit = 0; bit < 3; ++bit) pins_[bit]->value.set(((code >> bit) & 1) != 0);
}

// The offset is filed under the range and the frequency in force when the average completes, so
// changing either one during a collection files it under the new setting.
void DDC112::storeOffsetCode(DualIntegratorChannel::IntegratorSide& side) {
  const int frequency = x2x::saturate<int>(integration_frequency.value.get());
  side.setOffsetCode(static_cast<unsigned>(rangeCode()), frequency,
                     x2x::saturate<int>(side.average_binary.value.get()));
}

HTML& DDC112::renderContentHTML(HTML& element) const {
  HTML::NodeClasses previews;
  // The casts give the list a common element type, since settings and pins are different classes.
  for (const Node* node : {static_cast<const Node*>(&clock_frequency), static_cast<const Node*>(&integration_frequency),
                           static_cast<const Node*>(pins_[0]), static_cast<const Node*>(pins_[1]),
                           static_cast<const Node*>(pins_[2]), static_cast<const Node*>(pins_[3])})
    previews.emplace_back(node, "bp5-inline");
  const DualIntegratorChannel::IntegratorSide* sides[] = {&channel_1.side_a, &channel_1.side_b, &channel_2.side_a,
                                                          &channel_2.side_b};
  // Two loops group the previews by kind: first the charges of all four sides, then their binary
  // codes.
  for (const auto* side : sides) previews.emplace_back(&side->charge_raw, "bp5-inline");
  for (const auto* side : sides) previews.emplace_back(&side->charge_raw_binary, "bp5-inline");
  element.addPreviews(previews);
  return element;
}
