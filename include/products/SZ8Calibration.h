#pragma once
// The offset calibration of the four-channel integrator product. So far it
// holds the flag that it shares with the product's acquisition board: while
// "calibrating" is true the board measures in pC per conversion, otherwise in
// nA, and the board's combined zero measurement raises it while it collects.

#include "core/DigitalIO.h"
#include "products/CalibrationManager.h"

class SZ8;

class SZ8Calibration : public CalibrationManager {
 public:
  SZ8Calibration(const VTree& tree, SZ8& product);
  ~SZ8Calibration() override;

  SZ8& product() const { return product_; }

 private:
  SZ8& product_;

 public:
  DigitalIO calibrating;
};
