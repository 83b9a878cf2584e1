/*
 * Defines an analog input whose reading is a linear function of the converter count. The terms of
 * that function are settings; once the node is initialized, a change to one of those watched here
 * marks the lookup table stale.
 */
#include "devices/DDC112AnalogInIO.h"

#include "core/member.h"

namespace {

VTree ddc112_input_defaults(const VTree& tree) {
  return VTree()
      .set("label", "ADDC112")
      .set("detail", "20-Bit, 2-Channel, Analog-To-Digital Converter.")
      .set("resolution/value", "20")
      .merge(tree);
}

}  // namespace

DDC112AnalogInIO::DDC112AnalogInIO(const VTree& tree)
    : AnalogInIO(ddc112_input_defaults(tree)),
      gain(member::tree(this, "gain").set("value", "1.0").set("permissions", "protected")),
      background_offset(member::tree(this, "background_offset").set("value", "0").set("permissions", "protected")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

DDC112AnalogInIO::~DDC112AnalogInIO() = default;

AnalogInIO::Transfer DDC112AnalogInIO::getTransferFunction() const {
  // The settings are read once and captured by value, so a function already handed out keeps the
  // old numbers after a change. With offset 100, factor 0.5, zero 2 and zero period 4, an x of 300
  // gives 200 * 0.5 - 0.5 = 99.5.
  const double offset = background_offset.value.get();
  const double factor = gain.value.get() * scalar.value.get();
  const double zero = zero_offset.value.get();
  const double zero_period = zero_offset.sample_period.value.get();
  return [offset, factor, zero, zero_period](double x) { return (x - offset) * factor - zero / zero_period; };
}

void DDC112AnalogInIO::onInitialized() {
  gain.value.get(EVENT_VALUE_CHANGED).connect([this] { lut_stale.value.set(true); });
  background_offset.value.get(EVENT_VALUE_CHANGED).connect([this] { lut_stale.value.set(true); });
  // The function divides the zero by its period too: a board that changes
  // only the period (its integration frequency, in pC) needs a new table.
  zero_offset.sample_period.value.get(EVENT_VALUE_CHANGED).connect([this] { lut_stale.value.set(true); });
}
