#pragma once
// The IO of one boolean value: enable switches, relay and valve commands,
// flags of controllers and interlocks.

#include "core/IO.h"

class DigitalIO : public IO<bool> {
 public:
  explicit DigitalIO(const VTree& tree);
  ~DigitalIO() override;
};
