#pragma once
// The EY8 four-channel integrator: an SZ8 under its own label, whose
// acquisition window carries the model's name and whose bias supply is
// hidden (it keeps working, but no panel shows it). Both changes are made
// once the product is initialised, so that they hold over the SZ8's own.

#include "products/SZ8.h"

class EY8 : public SZ8 {
 public:
  explicit EY8(const VTree& tree);
  ~EY8() override;

 private:
  void onInitialized();
};
