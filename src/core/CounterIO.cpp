#include "core/CounterIO.h"

#include "core/IntegralIO.h"
#include "core/member.h"

CounterIO::CounterIO(const VTree& tree)
    : IO<unsigned long long>(tree),
      reset_button(member::tree(this, "reset_button", "Reset", "Resets the counter back to zero.")
                       .set("icon", "refresh")
                       .set("confirm/value", "true")),
      rate(VTree(this).set("name", "rate").set("units", "Hz").set("readonly", "true")) {
  reset_button.get(EVENT_IO_PRESSED).connect([this] { reset(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { initialise(); });
}

CounterIO::~CounterIO() = default;

void CounterIO::initialise() {
  if (label.timestamp() != 0 && rate.label.timestamp() == 0) rate.label.set(label.get() + " Rate");
  if (units.timestamp() != 0) rate.units.set(units.get() + "/s");
  get(EVENT_VALUE_CHANGED).connect([this] { updateRate(); });
}

void CounterIO::add(std::uint64_t amount) {
  if (amount == 0 && !value.isUnset()) return;
  // Unsigned arithmetic wraps modulo 2^64, as a hardware counter does.
  value.setAlways(static_cast<unsigned long long>(value.get() + amount));
}

void CounterIO::reset() { value.set(0ULL); }

void CounterIO::updateRate() {
  std::uint64_t count = 0;
  const std::uint64_t stamp = value.readPair([&](const unsigned long long& v, std::uint64_t) { count = v; });
  previous_count_ = last_count_;
  previous_time_ = last_time_;
  last_count_ = count;
  last_time_ = stamp;
  if (previous_time_ == 0) return;
  const double dt = static_cast<double>(last_time_ - previous_time_) * 1e-9;
  double increase = static_cast<double>(last_count_ - previous_count_);
  // A count that went down (a reset) has no meaningful rate for that step:
  // the wrapped difference would show an absurd figure.
  if (last_count_ < previous_count_ && previous_count_ - last_count_ < (1ULL << 63)) increase = 0.0;
  rate.value.setAlways(dt > 0 && last_time_ > previous_time_ ? increase / dt : 0.0);
}

HTML& CounterIO::renderInlineHTML(HTML& element) const {
  return integral::render_with_reset(*this, reset_button, element);
}
