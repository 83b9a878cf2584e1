#pragma once
// The command element: a boolean IO whose change to true is a press. Pages
// group the previews of consecutive buttons in one row.

#include "core/DigitalIO.h"

class ButtonIO : public DigitalIO {
 public:
  explicit ButtonIO(const VTree& tree);
  ~ButtonIO() override;
};
