// The slider widgets: the slider IO and range slider IO with their setting
// children copied into the browser elements, and the colour picker IO.

#include "core/SliderIO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/ColorPickerIO.h"
#include "core/NodeFactory.h"
#include "core/RangeSliderIO.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/xtime.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;
using test::written;

class SliderTest : public test::ClockedTest {};

TEST_F(SliderTest, SliderDefaultsReachTheElement) {
  std::unique_ptr<Node> node(NodeFactory::create("slider_io", named("speed")));
  ASSERT_NE(dynamic_cast<SliderIO*>(node.get()), nullptr);
  node->init();
  auto& io = static_cast<SliderIO&>(*node);
  EXPECT_EQ(io.value.get(), 0.0);
  HTML root("div");
  HTML& slider = io.renderInputHTML(root);
  EXPECT_EQ(slider.tag(), "x-slider");
  EXPECT_EQ(attr(slider, "sizeSlider"), "2");
  EXPECT_EQ(attr(slider, "stepSizeSlider"), "1");
  EXPECT_EQ(attr(slider, "lastSampleLabel"), "");
  EXPECT_EQ(attr(slider, "showTrackFill"), "true");
  EXPECT_EQ(attr(slider, "value"), "0");
  std::unique_ptr<Node> by_class(NodeFactory::create("SliderIO", named("other")));
  EXPECT_NE(dynamic_cast<SliderIO*>(by_class.get()), nullptr);
}

TEST_F(SliderTest, ConfiguredSettingsAndFormGroup) {
  SliderIO io(named("speed").set("size_slider/value", "10").set("show_track_fill/value", "false")
                  .set("step_size_slider/value", "0.25").set("label", "Speed"));
  io.init();
  HTML root("div");
  HTML& group = io.renderPreviewHTML(root);
  const std::string html = written(group);
  EXPECT_NE(html.find("<label class=\"bp5-label\" style=\"margin-right: 3rem;\">Speed</label>"), std::string::npos) << html;
  EXPECT_NE(html.find("style=\"width: -webkit-fill-available;\""), std::string::npos) << html;
  EXPECT_NE(html.find("sizeSlider=\"10\""), std::string::npos) << html;
  EXPECT_NE(html.find("stepSizeSlider=\"0.25\""), std::string::npos) << html;
  EXPECT_NE(html.find("showTrackFill=\"false\""), std::string::npos) << html;

  HTML bare("div");
  const std::string unlabelled = written(io.renderFormGroupHTML(bare, ""));
  EXPECT_EQ(unlabelled.find("<label"), std::string::npos) << unlabelled;
  EXPECT_NE(unlabelled.find("bp5-form-content"), std::string::npos);
}

TEST_F(SliderTest, RangeSliderTakesBoundsOnceAtStart) {
  std::unique_ptr<Node> node(NodeFactory::create("range_slider_io", named("window").set("value", "0.5,4")));
  auto* range = dynamic_cast<RangeSliderIO*>(node.get());
  ASSERT_NE(range, nullptr);
  range->init();
  EXPECT_EQ(range->min_range_slider.value.get(), 0.5);
  EXPECT_EQ(range->max_range_slider.value.get(), 4.0);
  range->value.set(std::vector<double>{2, 3});
  HTML root("div");
  HTML& element = range->renderInputHTML(root);
  EXPECT_EQ(element.tag(), "x-range-slider");
  EXPECT_EQ(attr(element, "minRangeSlider"), "0.5");
  EXPECT_EQ(attr(element, "maxRangeSlider"), "4");
  EXPECT_EQ(attr(element, "sizeRangeSlider"), "2");
  EXPECT_EQ(attr(element, "stepSizeRangeSlider"), "1");
  EXPECT_EQ(attr(element, "showTrackFill"), "true");
}

TEST_F(SliderTest, RangeSliderDefaultsAnnounceOnlyTheMovedBound) {
  RangeSliderIO range(named("window"));
  int min_changes = 0, max_changes = 0;
  range.min_range_slider.get(EVENT_VALUE_CHANGED).connect([&] { ++min_changes; });
  range.max_range_slider.get(EVENT_VALUE_CHANGED).connect([&] { ++max_changes; });
  range.init();
  EXPECT_EQ(range.min_range_slider.value.get(), 1.0);
  EXPECT_EQ(range.max_range_slider.value.get(), 1.0);
  // Both children announce their own default once; only the upper bound
  // moves at initialisation.
  EXPECT_EQ(min_changes, 1);
  EXPECT_EQ(max_changes, 2);

  HTML root("div");
  const std::string html = written(range.renderSliders(root));
  EXPECT_NE(html.find("x-range-slider"), std::string::npos);
  EXPECT_NE(html.find("row gaps justify-center"), std::string::npos) << html;
  EXPECT_NE(html.find("path=\"/min_range_slider\""), std::string::npos) << html;
  EXPECT_NE(html.find("path=\"/max_range_slider\""), std::string::npos) << html;
}

TEST_F(SliderTest, RangeSliderWithOneElementKeepsChildDefaults) {
  RangeSliderIO range(named("window").set("value", "3"));
  range.init();
  EXPECT_EQ(range.min_range_slider.value.get(), 1.0);
  EXPECT_EQ(range.max_range_slider.value.get(), 2.0);
  HTML root("div");
  EXPECT_EQ(attr(range.renderInputHTML(root), "maxRangeSlider"), "2");
}

TEST_F(SliderTest, ColorPickerIsWritableWithPaletteIcon) {
  ColorPickerIO plain(named("line"));
  plain.init();
  EXPECT_FALSE(plain.readonly.get());
  EXPECT_EQ(plain.icon.get(), "palette");
  HTML root("div");
  HTML& picker = plain.renderInputHTML(root);
  EXPECT_EQ(picker.tag(), "x-color-picker");
  EXPECT_EQ(attr(picker, "value"), "");
  EXPECT_EQ(attr(plain.renderIconicHTML(root), "iconic"), "true");

  ColorPickerIO named_colour(named("bar").set("value", "gold"));
  named_colour.init();
  HTML other("div");
  EXPECT_EQ(attr(named_colour.renderInputHTML(other), "value"), "gold");
  xtime::cached_ns.store(5000);
  named_colour.value.set("#FF0000");
  EXPECT_EQ(named_colour.value.get(), "#FF0000");
}

TEST_F(SliderTest, ColorPickerDescription) {
  ColorPickerIO picker(named("line"));
  picker.init();
  markdown::Document type_doc, class_doc, example_doc;
  picker.describeClass(class_doc);
  picker.describeType(type_doc);
  picker.describeExamples(example_doc);
  const std::string cls = class_doc.str(), type = type_doc.str();
  const std::string class_sentence = "The ColorPickerIO allows users to select a color from a color palette in the GUI. ";
  const std::string type_sentence =
      "The ColorPickerIO returns a string representing the HEX color code (e.g., '#FF0000' for red). ";
  ASSERT_GE(cls.size(), class_sentence.size());
  EXPECT_EQ(cls.substr(cls.size() - class_sentence.size()), class_sentence);
  EXPECT_NE(cls.find("This type of IO stores a "), std::string::npos);
  ASSERT_GE(type.size(), type_sentence.size());
  EXPECT_EQ(type.substr(type.size() - type_sentence.size()), type_sentence);
  EXPECT_EQ(example_doc.str(), "");
}

}  // namespace
