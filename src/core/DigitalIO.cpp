#include "core/DigitalIO.h"

#include <utility>

#include "core/NodeFactory.h"
#include "core/PulseTimer.h"
#include "core/WriteGate.h"
#include "formats/HTML.h"
#include "graphics/LVO.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<DigitalIO> digital_io_registration("digital_io");

VTree digital_defaults(const VTree& tree) { return VTree().set("icon", "segmented-control").merge(tree); }

// Bytes from the lowest: red, green, blue, alpha.
constexpr std::uint32_t rgba_word(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint32_t>(red) | static_cast<std::uint32_t>(green) << 8 |
         static_cast<std::uint32_t>(blue) << 16 | 0xFFu << 24;
}

lv_color_t color_of(std::uint32_t word) {
  lv_color_t color;
  color.full = word;
  return color;
}

// The age of a value stamped at `stamp`: 0 while unset, and 0 rather than a
// wrapped-around age when the wall clock was set back past the stamp.
std::uint64_t age_of(std::uint64_t stamp) {
  if (stamp == 0) return 0;
  const std::uint64_t now = xtime::now_ns();
  return now > stamp ? now - stamp : 0;
}

}  // namespace

const std::uint32_t DigitalIO::kIndicatorOffColor = rgba_word(0xCD, 0x42, 0x46);
const std::uint32_t DigitalIO::kIndicatorOnColor = rgba_word(0x23, 0x85, 0x51);

DigitalIO::DigitalIO(const VTree& tree)
    : IO<bool>(digital_defaults(tree)), pulseGuard_(std::make_shared<PulseGuard>()) {
  pulseGuard_->io = this;
}

DigitalIO::~DigitalIO() { cancelPulses(); }

void DigitalIO::cancelPulses() {
  std::lock_guard<std::recursive_mutex> lock(pulseGuard_->mutex);
  pulseGuard_->io = nullptr;
}

// --- value tests ------------------------------------------------------------------

bool DigitalIO::isFalse() const { return value.timestamp() != 0 && !value.get(); }

bool DigitalIO::isTrue() const { return value.timestamp() != 0 && value.get(); }

bool DigitalIO::isTrueFor(const std::uint64_t& duration_ns) const {
  return isTrue() && age_of(value.timestamp()) >= duration_ns;
}

bool DigitalIO::isFalseFor(const std::uint64_t& duration_ns) const {
  return isFalse() && age_of(value.timestamp()) >= duration_ns;
}

// --- operations -------------------------------------------------------------------

void DigitalIO::toggle() { value.setAlways(!value.get()); }

void DigitalIO::pulse(bool level) {
  value.setAlways(level);
  value.setAlways(!level);
}

void DigitalIO::pulseDelay(const std::uint64_t& delay_ms, bool level) {
  value.setAlways(level);
  // A delay that reads as negative is no delay, as an unsigned wrap of a
  // small negative number would otherwise hold the level for ages.
  const std::uint64_t delay = static_cast<std::int64_t>(delay_ms) > 0 ? delay_ms : 0;
  PulseTimer::instance().after(delay, [guard = pulseGuard_, level] {
    std::lock_guard<std::recursive_mutex> lock(guard->mutex);
    if (guard->io) guard->io->value.setAlways(!level);
  });
}

// --- HTML -------------------------------------------------------------------------

HTML& DigitalIO::renderInlineHTML(HTML& element) const { return renderInputHTML(element); }

HTML& DigitalIO::renderFormGroupHTML(HTML& element, StringView label) const {
  HTML& input = renderInlineHTML(element);
  if (!label.empty()) input.setAttribute("label", label);
  return input;
}

HTML& DigitalIO::renderInputHTML(HTML& element) const {
  HTML& input = element.addChild("x-digital");
  renderFieldAttributes(input);
  input.setAttribute("label", "");
  return input;
}

HTML& DigitalIO::renderIconHTML(HTML& element) const { return renderFieldAttributes(element.addChild("x-digital-icon")); }

HTML& DigitalIO::renderImageHTML(HTML& element, StringView source) const {
  HTML& image = element.addChild("x-digital-image");
  image.setAttribute("path", getPath());
  image.setAttribute("src", source);
  image.setAttribute("color", color.get());
  image.setAttribute("data-value", value.get());
  return image;
}

HTML& DigitalIO::renderLabeledImageHTML(HTML& element, StringView source) const {
  return renderImageHTML(element, source).setAttribute("label", getLabel());
}

// --- local display ----------------------------------------------------------------

LVO& DigitalIO::renderCheckboxLVO(LVO& parent) const {
  LVO& checkbox = parent.checkbox();
  checkbox.text(getLabel()).checked(value.get());
  // The display's thread runs the handlers; the IO outlives the screen.
  DigitalIO* self = const_cast<DigitalIO*>(this);
  checkbox.onValueChanged([self](LVO& target) {
    const bool checked = target.isChecked();
    // Writability is asked at the moment of the tap: the IO may have become
    // read-only, or its permit been revoked, after the screen was built. A
    // refused tap shows the held value again.
    if (!write_gate::allows(self->value, OutsideWriter::display())) {
      target.checked(self->value.get());
      return;
    }
    self->value.set(checked);
  });
  checkbox.bind(self->value, [self](LVO& target) { target.checked(self->value.get()); });
  return checkbox;
}

LVO& DigitalIO::renderIndicatorLVO(LVO& parent) const { return renderIndicator(parent, false); }

LVO& DigitalIO::renderInvertedIndicatorLVO(LVO& parent) const { return renderIndicator(parent, true); }

LVO& DigitalIO::renderIndicator(LVO& parent, bool inverted) const {
  LVO& checkbox = parent.checkbox();
  checkbox.text(getLabel()).checked(value.get() != inverted).readonly();
  DigitalIO* self = const_cast<DigitalIO*>(this);
  checkbox.bind(self->value, [self, inverted](LVO& target) { target.checked(self->value.get() != inverted); });
  const lv_color_t off = color_of(kIndicatorOffColor);
  const lv_color_t on = color_of(kIndicatorOnColor);
  checkbox.bgColor(off, LV_PART_INDICATOR | LV_STATE_DEFAULT)
      .bgColor(off, LV_PART_INDICATOR | LV_STATE_DISABLED)
      .bgColor(on, LV_PART_INDICATOR | LV_STATE_CHECKED)
      .bgColor(on, LV_PART_INDICATOR | LV_STATE_CHECKED | LV_STATE_DISABLED)
      .bgOpa(255, LV_PART_INDICATOR | LV_STATE_DISABLED)
      .bgOpa(255, LV_PART_INDICATOR | LV_STATE_CHECKED | LV_STATE_DISABLED)
      .borderWidth(0, LV_PART_INDICATOR | LV_STATE_DEFAULT);
  return checkbox;
}
