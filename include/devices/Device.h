#pragma once
// The base of every board and instrument node. The root takes the first one
// among its children as the main device, whose support button leads every
// page's toolbar items.

#include "core/Component.h"

class HTML;
class ScreenGUI;

class Device : public Component {
 public:
  explicit Device(const VTree& tree);
  ~Device() override;

  // The device's support button; returns it.
  virtual HTML& renderSupportButton(HTML& element) const;
  // The device's page on the local display, drawn with the frame's GUI
  // context; the base draws nothing.
  virtual void renderScreen(ScreenGUI& gui);
};
