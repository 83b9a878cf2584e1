#include "devices/PCA9545.h"

#include "core/member.h"
#include "devices/I2CBus.h"

namespace {

VTree pca9545_defaults(const VTree& tree) {
  return VTree()
      .set("label", "PCA9545 I²C Switch")
      .set("icon", "one-to-many")
      .set("detail", "4-channel I²C-bus switch with and reset")
      .set("address/value", 112)
      .merge(tree);
}

VTree pca9545_option(SelectIO* select, const char* name, const char* label) {
  return VTree(select).set("name", name).set("label", label);
}

}  // namespace

PCA9545::PCA9545(const VTree& tree)
    : I2CSlave(pca9545_defaults(tree)),
      active_port(member::tree(this, "active_port", "Active Port",
                               "Select the port to enable, other ports will be disabled.")
                      .set("value", "0")),
      port_0(pca9545_option(&active_port, "0", "Port 0")),
      port_1(pca9545_option(&active_port, "1", "Port 1")),
      port_2(pca9545_option(&active_port, "2", "Port 2")),
      port_3(pca9545_option(&active_port, "3", "Port 3")) {
  get(I2CBus::EVENT_READY).connect([this] {
    active_port.get(EVENT_VALUE_CHANGED).connect([this] { selectPort(); });
    selectPort();
  });
  get(I2CBus::EVENT_UPDATE).connect([this] { writeControl(); });
}

PCA9545::~PCA9545() = default;

void PCA9545::selectPort() {
  std::uint8_t control = control_.load();
  const ButtonIO* options[] = {&port_0, &port_1, &port_2, &port_3};
  for (std::uint8_t p = 0; p < 4; ++p) {
    if (active_port.isSelected(*options[p])) {
      control = static_cast<std::uint8_t>(1u << p);
      break;
    }
  }
  if (control_.exchange(control) != control) dirty_ = true;
}

void PCA9545::writeControl() {
  // Cleared before the write: a selection made meanwhile is written next step.
  if (!dirty_.exchange(false)) return;
  if (!writeByte(control_.load(), true)) dirty_ = true;
}
