#pragma once
// A vector IO of two doubles, a lower and an upper bound, that the browser
// shows as a slider with two handles. The slider settings are child IOs; the
// two bound IOs take the vector's bounds once, when the IO has started, and
// are independent of it afterwards.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/VectorIO.h"

class RangeSliderIO : public AnalogVectorIO {
 public:
  explicit RangeSliderIO(const VTree& tree);
  ~RangeSliderIO() override;

  // The IO base's form group, not the analog vector's editable list.
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  HTML& renderInputHTML(HTML& element) const override;
  using AnalogVectorIO::renderInputHTML;
  // The range slider with the two bound inputs in a row beneath it.
  virtual HTML& renderSliders(HTML& element) const;

  AnalogIO size_range_slider;
  AnalogIO min_range_slider;
  AnalogIO max_range_slider;
  AnalogIO step_size_range_slider;
  DigitalIO show_track_fill;

 private:
  void takeBounds();
};
