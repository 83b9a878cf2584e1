#pragma once
// The pixelated ion-chamber readout: the EY730 whose 256 input channels come
// from a chamber of 16 x 16 pixel pads, shown as a 16 x 16 image (the
// present input values, the charge accumulated since the last reset, or the
// dose still to be delivered per pixel), with the beam position as the
// threshold-weighted centroid of the present values and the Vigilo pixel
// dose guard as its child "vigilo_controller".
//
// Value k of the image (and of the board's channel order) is the pixel of
// row k / 16 and column k % 16, row 0 at the top; column c lies at
// x = c - 7.5 and row r at y = 7.5 - r, in pixels. The image always holds
// 256 values: a configured width or height that makes another count is
// refused, since the update reads exactly the board's 256 channels.
//
// The product has two children named "workspace": the EY730's, built first,
// and its own, which a path lookup finds because the name map keeps the one
// added last. The start passes walk the name map and so never reach the
// EY730's: the product runs its passes itself, so that it takes its settings
// and both register their windows and workspaces with the root.
//
// Threads. processCycle runs on the board's acquisition thread; the switch
// and button handlers on the thread that sets the IO (a live-data session or
// the guard). The accumulated values are cleared and read through the
// board's shared-array rule (ZEK6ADC).

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/ImageIO.h"
#include "devices/FigureTooltipIO.h"
#include "devices/PinMappingIO.h"
#include "products/EY730.h"
#include "products/GY730Workspace.h"
#include "products/controls/VigiloController.h"

class GY730 : public EY730 {
 public:
  static constexpr std::size_t kRows = 16;
  static constexpr std::size_t kColumns = 16;
  static constexpr std::size_t kPixels = kRows * kColumns;

  // The pixel map as the chamber is wired, 1-based, in pixel order.
  static const std::array<std::int32_t, kPixels>& pixelMapOneBased();

  // The position of the threshold-weighted centroid of `values`, in pixels
  // centred on zero: a value counts when it is at least the threshold (a NaN
  // value or threshold never does). Row and column sums are kept in single
  // precision, each addition made in double; an empty sum gives 0.
  static std::pair<float, float> centroid(const std::array<double, kPixels>& values, double threshold);

  explicit GY730(const VTree& tree);
  ~GY730() override;

  // --- virtual operations, in slot order ---------------------------------------------
  // Each pass runs on the EY730's workspace too, before the product's own.
  void init0() override;
  // The EY730's pass; a width or height that is not 16 is refused here.
  void init1() override;
  void init2() override;
  void init3() override;
  void stop0() override;
  void stop1() override;
  void stop2() override;
  void stop3() override;
  // The board's cycle, then the image and the two positions.
  void processCycle() override;

  // The board's accumulated values (zeros while a clear waits for the board).
  void readAccumulated(std::array<float, kPixels>& into) const;
  // Zeroes the board's accumulated values.
  void zeroAccumulated();
  // The image update and the centroid, on every cycle.
  void updateImage();

 private:
  void keepImageSize();
  void onInitialized();
  void onAccumulatedSwitch();
  void onAccumulatedUnit();
  void onRemainingDoseSwitch();
  void selectPixelatedMap();

 public:
  ImageIO pixelated;
  AnalogIO position_x;
  AnalogIO position_y;
  DigitalIO accumulated_charge_enabled;
  ButtonIO reset_charge_button;
  IO<double> threshold_position;
  FigureTooltipIO figure_tooltip;
  PinMappingIO pixelated_map;
  ButtonIO mapping_reset;
  // Hides the EY730's member of that name; the EY730's is EY730::workspace.
  GY730Workspace workspace;
  DigitalIO target_dose_enabled;
  VigiloController vigilo_controller;
};
