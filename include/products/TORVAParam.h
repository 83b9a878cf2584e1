#pragma once
// The named model parameters of the ion-chamber simulator: 47 single-
// precision values with fixed labels and units, shown together in one
// fieldset. The analog outputs own the block (as their hidden child "param"),
// seed most of its values at their own initialisation and take the strip
// profile's Position (`param_19`) and Sigma (`param_20`) from it; the other
// values are held and shown for the user only.
//
// The labels and units are the block's own: applied when the block is
// initialised, they replace whatever a configuration gave the elements.
// Values are not stored.
//
// Threads: none of its own; values change on whichever thread sets them.

#include <cstddef>

#include "core/Component.h"
#include "core/IOArray.h"
#include "devices/AnalogInIO.h"

class TORVAParam : public Component {
 public:
  static constexpr std::size_t kCount = 47;

  explicit TORVAParam(const VTree& tree);
  ~TORVAParam() override;

  // The parameter of a one-based number (`param_19` is at(19)).
  AnalogInIO& at(std::size_t number) { return params[number - 1]; }
  const AnalogInIO& at(std::size_t number) const { return params[number - 1]; }
  AnalogInIO& position() { return at(19); }
  AnalogInIO& sigma() { return at(20); }

  // The three columns of the parameters in a fieldset.
  HTML& renderContentHTML(HTML& element) const override;
  // The link, then Position and Sigma inline.
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;

  IOArray<AnalogInIO, kCount> params;

 private:
  void applyLabelsAndUnits();
};
