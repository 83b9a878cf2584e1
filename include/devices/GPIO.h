#pragma once
// One digital line of the board, for the code that owns it: the value is the
// line's logical state; `offset` is the physical address of the line's pad
// register, `index` the line's number (bank x 32 + bit) and `inverted` says
// whether the electrical level is the inverse of the value. The owner reads
// them and drives the line; the node itself touches no register.

#include "core/DigitalIO.h"
#include "core/IO.h"

class GPIO : public DigitalIO {
 public:
  explicit GPIO(const VTree& tree);
  ~GPIO() override;

  IO<int> offset;
  IO<int> index;
  DigitalIO inverted;
};
