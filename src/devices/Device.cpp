#include "devices/Device.h"

#include "formats/HTML.h"

Device::Device(const VTree& tree) : Component(tree) {}

Device::~Device() = default;

HTML& Device::renderSupportButton(HTML& element) const {
  HTML& button = element.addChild("x-support-button");
  button.setAttribute("path", getPath());
  button.setAttribute("label", getLabel());
  button.setAttribute("icon", "help");
  return button;
}

void Device::renderScreen(ScreenGUI&) {}
