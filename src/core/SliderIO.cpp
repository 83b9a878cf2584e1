#include "core/SliderIO.h"

#include "core/NodeFactory.h"
#include "formats/HTML.h"

namespace {

using slider::setting;

NodeFactory::Registration<SliderIO> registration("slider_io");

}  // namespace

namespace slider {

VTree setting(Vertex* parent, const char* name, const char* label, const char* detail, const char* value) {
  VTree tree(parent);
  tree.set("name", name);
  if (label) tree.set("label", label);
  if (detail) tree.set("detail", detail);
  return tree.set("value", value);
}

}  // namespace slider

SliderIO::SliderIO(const VTree& tree)
    : AnalogIO(VTree().set("value", "0").merge(tree)),
      size_slider(setting(this, "size_slider", "Size", "Size of slider", "2")),
      step_size_slider(setting(this, "step_size_slider", "Step Size", "Set step size of slider", "1")),
      last_sample_label(setting(this, "last_sample_label", "Last Sample", "Set label last sample of slider", "")),
      show_track_fill(setting(this, "show_track_fill", nullptr, nullptr, "true")) {}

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
