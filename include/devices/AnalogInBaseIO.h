#pragma once
// The analog input without code conversion: a float IO with an enable
// switch, an over-range flag and a user colour. Inputs that are fed finished
// values use it on its own (a mixed-signal chip's ADC pins, the 128-channel
// board's channels); AnalogInIO adds the codes, ranges and lookup table.
//
// Colour. Disabling hides the input. Once a user colour exists (configured,
// or taken from the node's colour at initialisation), the input shows "gray"
// while disabled, "red" while over range, else the user colour. A change of
// overrange or user_color alone does not recolour: owners call updateColor
// when the colour is to follow them. An input with neither colour keeps its
// colour for good.
//
// Threads: the colour rule runs on whichever thread changes enabled or calls
// updateColor; it only sets attribute fields.

#include "core/ColorPickerIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"

class ZeroIO;

class AnalogInBaseIO : public IO<float> {
 public:
  // `zero` is kept, not used while constructing: an AnalogInIO passes its own
  // zero_offset, built after this base.
  AnalogInBaseIO(const VTree& tree, ZeroIO& zero);
  ~AnalogInBaseIO() override;

  // The base attributes and "filter" "8".
  HTML& renderFieldAttributes(HTML& element) const override;
  // With overrange shown, a row of its icon and the input.
  HTML& renderInputHTML(HTML& element) const override;
  using IO<float>::renderInputHTML;

  void updateColor();
  ZeroIO& zeroIO() const { return zero_; }

 private:
  void onEnabled();

  ZeroIO& zero_;

 public:
  DigitalIO enabled;
  DigitalIO overrange;
  ColorPickerIO user_color;
};
