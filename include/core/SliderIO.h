#pragma once
// An analog IO that the browser shows as a slider instead of a number field.
// The slider's own settings are child IOs, so that they can be configured,
// stored and set like any other value; each rendering copies their current
// values into the "x-slider" element.

#include "core/AnalogIO.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"

class SliderIO : public AnalogIO {
 public:
  explicit SliderIO(const VTree& tree);
  ~SliderIO() override;

  // The IO base's form group, with the label kept at a fixed distance and the
  // slider taking the remaining width.
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  HTML& renderInputHTML(HTML& element) const override;
  using AnalogIO::renderInputHTML;

  AnalogIO size_slider;
  AnalogIO step_size_slider;
  StringIO last_sample_label;
  DigitalIO show_track_fill;
};

namespace slider {
// The form group shared by the slider widgets: a styled label and a content
// div that takes the remaining width, holding the node's inline form.
HTML& render_form_group(const Node& node, HTML& element, StringView label);
}  // namespace slider
