#include "core/SliderIO.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<SliderIO> slider_io_registration("slider_io");

}  // namespace

SliderIO::SliderIO(const VTree& tree)
    : AnalogIO(VTree().set("value", "0").merge(tree)),
      size_slider(member::tree(this, "size_slider", "Size", "Size of slider").set("value", "2")),
      step_size_slider(
          member::tree(this, "step_size_slider", "Step Size", "Set step size of slider").set("value", "1")),
      last_sample_label(
          member::tree(this, "last_sample_label", "Last Sample", "Set label last sample of slider").set("value", "")),
      show_track_fill(member::tree(this, "show_track_fill").set("value", "true")) {}

SliderIO::~SliderIO() = default;

HTML& slider::render_form_group(const Node& node, HTML& element, StringView label) {
  HTML& group = element.addDiv("bp5-form-group");
  if (!label.empty()) group.addLabel("bp5-label", label).setAttribute("style", "margin-right: 3rem;");
  HTML& content = group.addDiv("bp5-form-content");
  content.setAttribute("style", "width: -webkit-fill-available;");
  node.renderInlineHTML(content);
  return group;
}

HTML& SliderIO::renderFormGroupHTML(HTML& element, StringView label) const {
  return slider::render_form_group(*this, element, label);
}

HTML& SliderIO::renderInputHTML(HTML& element) const {
  HTML& slider = renderFieldAttributes(element.addChild("x-slider"));
  slider.setAttribute("sizeSlider", size_slider.value.get());
  slider.setAttribute("stepSizeSlider", step_size_slider.value.get());
  slider.setAttribute("lastSampleLabel", last_sample_label.value.get());
  slider.setAttribute("showTrackFill", show_track_fill.value.get());
  return slider;
}
