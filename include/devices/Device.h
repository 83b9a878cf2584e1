#pragma once
// The base of every board and instrument node. The root takes the first one
// among its children as the main device, whose support button leads every
// page's toolbar items.

#include "core/Component.h"

class HTML;

class Device : public Component {
 public:
  explicit Device(const VTree& tree);
  ~Device() override;

  // The device's support button; returns it.
  virtual HTML& renderSupportButton(HTML& element) const;
};
