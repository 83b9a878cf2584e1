/*
 * Holds an accumulated value that can be reset to zero and derives its rate of change from the
 * last two samples. Each change after init3 runs updateRate.
 */
#include "core/IntegralIO.h"

#include "core/member.h"
#include "formats/HTML.h"

IntegralIO::IntegralIO(const VTree& tree)
    : AnalogIO(tree),
      reset_button(member::tree(this, "reset_button", "Reset", "Resets the accumulated value back to zero.")
                       .set("icon", "refresh")
                       .set("confirm/value", "true")),
      rate(VTree(this).set("name", "rate").set("readonly", "true")) {
  reset_button.get(EVENT_IO_PRESSED).connect([this] { reset(); });
}

IntegralIO::~IntegralIO() = default;

void IntegralIO::reset() { value.set(0.0); }

void IntegralIO::init3() {
  AnalogIO::init3();
  // The rate gets a unit only if the value's own unit has been set: "m" becomes "m/s".
  if (units.timestamp() != 0) rate.units.set(units.get() + "/s");
  get(EVENT_VALUE_CHANGED).connect([this] { updateRate(); });
}

void IntegralIO::updateRate() {
  Sample current;
  // Value and time are read as a pair, so that they belong to the same change.
  value.readPair([&](const double& v, std::uint64_t time) { current = Sample{v, time}; });
  Sample before;
  {
    std::lock_guard<std::mutex> lock(samples_mutex_);
    previous_ = last_;
    last_ = current;
    before = previous_;
  }
  // The first sample has no predecessor and gives no rate.
  if (before.time == 0) return;
  // Signed: a clock set back gives a negative span, and so a rate of 0.
  const double dt = static_cast<double>(static_cast<std::int64_t>(current.time - before.time)) * 1e-9;
  // Times are in nanoseconds: 10 at 2 s and 16 at 5 s give 6 / 3 = 2 per second.
  rate.value.set(dt > 0 ? (current.value - before.value) / dt : 0.0);
}

HTML& integral::render_with_reset(const IOBase& io, const ButtonIO& reset_button, HTML& element) {
  HTML& group = element.addDiv("bp5-control-group");
  // The qualified call avoids endless recursion, since IntegralIO's own renderInputHTML calls this
  // function.
  io.IOBase::renderInputHTML(group, io.readonly.get());
  if (!reset_button.hidden.get()) reset_button.renderInlineHTML(group);
  return group;
}

HTML& IntegralIO::renderInputHTML(HTML& element) const {
  return integral::render_with_reset(*this, reset_button, element);
}
