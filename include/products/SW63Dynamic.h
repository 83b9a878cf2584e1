#pragma once
// A read-only value that shows one of a measuring channel's quantities in a
// unit the user picks on the local display: charge or current in one of four
// decades, the pulse count, the input-stage temperature or the bias readback.
// The unit ("mode") is a stored select; the value is an expression over five
// local variables bound to the channel's sources, so a change of unit only
// rewrites the expression text. The dose and rate units have no source and
// read 0.
//
// Threads: update runs on whichever thread changes a source; renderButton on
// the display thread, which writes "mode"; updateExpression on the thread
// that writes "mode". Nothing is locked.

#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/CounterIO.h"
#include "core/ExpressionIO.h"
#include "core/IntegralIO.h"
#include "core/SelectIO.h"

class ScreenGUI;

class SW63Dynamic : public AnalogIO {
 public:
  SW63Dynamic(const VTree& tree, IntegralIO& charge, AnalogIO& current, CounterIO& pulses, AnalogIO& temperature,
              AnalogIO& high_voltage);
  ~SW63Dynamic() override;

  // The unit button and, while open, its popup of the offered units.
  void renderButton(ScreenGUI& gui);
  // "exp" from "mode": the symbol of the quantity times the unit's scale.
  void updateExpression();
  // The sources into the variables, then the expression's value.
  void update();

  bool popup_open = false;
  IntegralIO& charge_source;
  AnalogIO& current_source;
  CounterIO& pulses_source;
  AnalogIO& temperature_source;
  AnalogIO& high_voltage_source;
  double q = 0.0;
  double i = 0.0;
  double p = 0.0;
  double ti = 0.0;
  double hv = 0.0;
  ExpressionIO exp;
  SelectIO mode;

 private:
  void initialize();
  ButtonIO* option(const char* name);

  std::vector<std::unique_ptr<ButtonIO>> options_;
};
