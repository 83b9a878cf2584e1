#pragma once
// The data acquisition and control module on the ZEK5 base board: eight
// voltage inputs, each through one instrumentation-amplifier front end "1",
// which every active channel selects when the node is initialised. Its
// calibration is a child named by the calibration's own defaults.

#include <memory>
#include <vector>

#include "devices/FrontendIO.h"
#include "products/VZ5Calibration.h"
#include "products/ZEK5.h"

class VZ5 : public ZEK5 {
 public:
  explicit VZ5(const VTree& tree);
  ~VZ5() override;

 private:
  void onInitialized();

  std::vector<std::unique_ptr<INAFrontendIO>> frontends_;

 public:
  VZ5Calibration calibration;
};
