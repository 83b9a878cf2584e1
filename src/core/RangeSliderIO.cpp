#include "core/RangeSliderIO.h"

#include "core/NodeFactory.h"
#include "core/SliderIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<RangeSliderIO> range_slider_io_registration("range_slider_io");

}  // namespace

RangeSliderIO::RangeSliderIO(const VTree& tree)
    : AnalogVectorIO(VTree().set("value", "1,1").merge(tree)),
      size_range_slider(member::tree(this, "size_range_slider", "Size", "Size of slider").set("value", "2")),
      min_range_slider(member::tree(this, "min_range_slider", "Min", "Min value of range slider").set("value", "1")),
      max_range_slider(member::tree(this, "max_range_slider", "Max", "Max value of range slider").set("value", "2")),
      step_size_range_slider(
          member::tree(this, "step_size_range_slider", "Step Size", "Set step size of slider").set("value", "1")),
      show_track_fill(member::tree(this, "show_track_fill").set("value", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { takeBounds(); });
}

RangeSliderIO::~RangeSliderIO() = default;

// A value with fewer than two elements has no bounds to copy: the bound IOs
// keep their own defaults.
void RangeSliderIO::takeBounds() {
  const std::vector<double> bounds = value.get();
  if (bounds.size() < 2) {
    LOG("Error: ", getPath(), " range slider value has ", bounds.size(), " elements, expected 2");
    return;
  }
  max_range_slider.value.set(bounds[1]);
  min_range_slider.value.set(bounds[0]);
}

HTML& RangeSliderIO::renderPreviewHTML(HTML& element) const { return IOBase::renderPreviewHTML(element); }

HTML& RangeSliderIO::renderFormGroupHTML(HTML& element, StringView label) const {
  return slider::render_form_group(*this, element, label);
}

HTML& RangeSliderIO::renderInputHTML(HTML& element) const {
  HTML& range = renderFieldAttributes(element.addChild("x-range-slider"));
  range.setAttribute("sizeRangeSlider", size_range_slider.value.get());
  range.setAttribute("stepSizeRangeSlider", step_size_range_slider.value.get());
  range.setAttribute("minRangeSlider", min_range_slider.value.get());
  range.setAttribute("maxRangeSlider", max_range_slider.value.get());
  range.setAttribute("showTrackFill", show_track_fill.value.get());
  return range;
}

HTML& RangeSliderIO::renderSliders(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  IOBase::renderPreviewHTML(column).addClass("bp5-inline");
  HTML& row = column.addRow("gaps justify-center");
  min_range_slider.renderPreviewHTML(row).addClass("bp5-inline");
  max_range_slider.renderPreviewHTML(row).addClass("bp5-inline");
  return column;
}
