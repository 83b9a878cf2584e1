#pragma once
// The pixelated ion-chamber readout: the EY730 whose 256 input channels come
// from a chamber of 16 x 16 pixel pads, shown as a 16 x 16 image, with the
// Vigilo pixel dose guard as its child "vigilo_controller". Value k of the
// image (and of the board's channel order) is the pixel of row k / 16 and
// column k % 16, row 0 at the top.

#include "core/DigitalIO.h"
#include "core/ImageIO.h"
#include "products/EY730.h"
#include "products/controls/VigiloController.h"

class GY730 : public EY730 {
 public:
  explicit GY730(const VTree& tree);
  ~GY730() override;

  ImageIO pixelated;
  DigitalIO accumulated_charge_enabled;
  DigitalIO target_dose_enabled;
  VigiloController vigilo_controller;
};
