#include "core/ProgressIO.h"

#include <algorithm>
#include <cmath>

#include "core/member.h"
#include "formats/HTML.h"
#include "graphics/LVO.h"
#include "std/fmx.h"

namespace {

VTree progress_defaults(const VTree& tree) { return VTree().set("readonly", "true").merge(tree); }

}  // namespace

ProgressIO::ProgressIO(const VTree& tree)
    : IntegralIO(progress_defaults(tree)),
      percent_float(VTree(this)
                        .set("name", "percent_float")
                        .set("readonly", "true")
                        .set("value", "0")
                        .set("format", "0.2f")
                        .set("units", "%")),
      percent_int(VTree(this).set("name", "percent_int").set("readonly", "true").set("value", "0").set("units", "%")),
      progress_rate(VTree(this)
                        .set("name", "progress_rate")
                        .set("readonly", "true")
                        .set("value", "0")
                        .set("format", "0.3f")
                        .set("units", "%/s")),
      time_remaining(
          member::tree(this, "time_remaining", "Time Remaining", "The seconds remaining to complete the progress.")
              .set("readonly", "true")
              .set("value", "0")
              .set("format", "0.0f")
              .set("units", "s")),
      time_remaining_string(
          member::tree(this, "time_remaining_string", "Time Remaining", "The time remaining to complete the progress.")
              .set("readonly", "true")
              .set("value", "00:00:00")) {}

ProgressIO::~ProgressIO() = default;

void ProgressIO::init3() {
  IntegralIO::init3();
  get(EVENT_VALUE_CHANGED).connect([this] { updateProgress(); });
  time_remaining.get(EVENT_VALUE_CHANGED).connect([this] { updateClockText(); });
}

void ProgressIO::updateProgress() {
  const double v = value.get();
  const double p = std::clamp(100.0 * v, 0.0, 100.0);
  percent_float.value.set(std::ceil(p * 100.0) * 0.01);
  percent_int.value.set(std::clamp(static_cast<int>(std::lround(p)), 0, 100));
  const double remaining = 1.0 - v;
  // The speed is shown in percent per second, as its units say; the integral
  // rate is the change of the fraction per second.
  const double measured = rate.value.get() * 100.0;
  if (progress_rate.value.get() == 0.0) {
    progress_rate.value.set(measured);
  } else {
    // Early on the speed follows the measured rate quickly, near the end it settles.
    progress_rate.smooth(measured, 0.2 * std::max(0.05, std::min(1.0, remaining)));
  }
  const double speed = progress_rate.value.get();
  if (speed == 0.0) {
    time_remaining.value.set(0.0);
    return;
  }
  const double t = 100.0 * remaining / speed;
  time_remaining.value.set(t < 0 ? 0.0 : t);
}

void ProgressIO::updateClockText() {
  std::string text;
  if (!fmx::format_duration(text, "{:%H:%M:%S}", time_remaining.value.get())) return;
  time_remaining_string.value.set(text);
}

void ProgressIO::reset() {
  value.set(0.0);
  percent_float.value.set(0.0);
  percent_int.value.set(0);
  progress_rate.value.set(0.0);
  time_remaining.value.set(0.0);
}

HTML& ProgressIO::renderPreviewHTML(HTML& element) const {
  HTML& progress = element.addChild("x-progress");
  renderFieldAttributes(progress);
  return progress;
}

HTML& ProgressIO::renderInlineHTML(HTML& element) const { return renderPreviewHTML(element); }

LVO& ProgressIO::renderProgressBarLVO(LVO& parent) const {
  LVO& bar = parent.bar();
  bar.height(24).barRange(0, 100).barValue(percent_int.value.get());
  ProgressIO* self = const_cast<ProgressIO*>(this);
  bar.bind(self->value, [self](LVO& target) { target.barValue(self->percent_int.value.get(), true); });
  return bar;
}
