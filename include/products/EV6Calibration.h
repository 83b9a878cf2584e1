#pragma once
// The offset calibration of the two-channel integrator product. So far it
// holds the flag that it shares with the product's acquisition board: while
// "calibrating" is true the board measures in pC per conversion, otherwise in
// nA, and the board's combined zero measurement raises it while it collects.

#include "core/DigitalIO.h"
#include "products/CalibrationManager.h"

class EV6;

class EV6Calibration : public CalibrationManager {
 public:
  EV6Calibration(const VTree& tree, EV6& product);
  ~EV6Calibration() override;

  EV6& product() const { return product_; }

 private:
  EV6& product_;

 public:
  DigitalIO calibrating;
};
