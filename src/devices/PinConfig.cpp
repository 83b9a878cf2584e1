#include "devices/PinConfig.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "std/process.h"

namespace {

VTree pin_config_defaults(const VTree& tree) { return VTree().set("register_size/value", 4).merge(tree); }

VTree pin_config_io(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail).set("value", value);
}

}  // namespace

PinConfig::PinConfig(const VTree& tree)
    : RegisterComponent(pin_config_defaults(tree)),
      rx_enable(pin_config_io(this, "rx_enable", "Receiver Enable", "Enables this pin receiver to detect input levels.",
                              "true")),
      pull_enabled(pin_config_io(this, "pull_enabled", "Pull Enable",
                                 "Enables the pull up or pull down resistor on this pin.", "false")),
      pull_direction(pin_config_io(this, "pull_direction", "Pull Direction",
                                   "If true the pin will be pull up otherwise pull down.", "false")),
      slew_control(pin_config_io(this, "slew_control", "Slew Control",
                                 "If enabled, will slow the transitions made by this pin output.", "false")),
      mux_mode(pin_config_io(this, "mux_mode", "Mux Mode", "The pin mux mode selected for this pin.", "7")) {
  get(EVENT_REGISTERS_MAPPED).connect([this] {
    for (IOBase* io : std::initializer_list<IOBase*>{&rx_enable, &pull_enabled, &pull_direction, &slew_control,
                                                      &mux_mode})
      io->get(EVENT_VALUE_CHANGED).connect([this] { apply(); });
    apply();
  });
}

PinConfig::~PinConfig() = default;

std::uint32_t PinConfig::padWord() const {
  std::uint32_t word = mux_mode.value.get();
  if (!pull_enabled.value.get()) word |= 0x08;
  if (pull_direction.value.get()) word |= 0x10;
  if (rx_enable.value.get()) word |= 0x20;
  if (slew_control.value.get()) word |= 0x40;
  return word;
}

bool PinConfig::apply() { return write32(0, padWord()); }

std::uint8_t PinConfig::gpioMuxMode() { return process::is_am572x() ? 14 : 7; }

void PinConfig::setGPIOMode() {
  mux_mode.value.set(gpioMuxMode());
  rx_enable.value.set(true);
}

void PinConfig::renderSettings(HTML& element) const {
  mux_mode.renderPreviewHTML(element).addClass("bp5-inline compact");
  rx_enable.renderPreviewHTML(element);
  pull_enabled.renderPreviewHTML(element);
  pull_direction.renderPreviewHTML(element);
  slew_control.renderPreviewHTML(element);
}

HTML& PinConfig::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addFieldset("", getLabel());
  renderSettings(fieldset);
  return fieldset;
}

HTML& PinConfig::renderContentHTML(HTML& element) const {
  renderSettings(element);
  return element;
}
