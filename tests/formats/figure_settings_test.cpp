#include "formats/FigureSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "formats/HTML.h"

namespace {

using Attributes = std::map<std::string, std::string>;

Attributes applied(const FigureSettings& settings) {
  HTML figure("figure");
  EXPECT_EQ(&settings.apply(figure), &figure);
  return Attributes(figure.attributes().begin(), figure.attributes().end());
}

// What every figure has: the line settings area off, the right axis's
// format and padding, both grids.
Attributes with_common(Attributes attributes) {
  attributes.insert({{"line-settings-area", "false"},
                     {"right-axis-format", ".4g"},
                     {"right-axis-padding", "80"},
                     {"grid-visible-x", "true"},
                     {"grid-visible-y", "true"}});
  return attributes;
}

TEST(FigureSettings, EachAxisAsTheSettingsSay) {
  const struct {
    const char* name;
    FigureSettings settings;
    Attributes expected;
  } cases[] = {
      {"defaults: a time axis at the bottom, no label at the right",
       {},
       with_common({{"bottom-axis-label-visible", "true"},
                    {"bottom-axis-rounded", "true"},
                    {"bottom-axis-domain-min", "0"},
                    {"bottom-axis-domain-max", "10"},
                    {"right-axis-domain-mode", "fixed_soft"},
                    {"right-axis-domain-min", "-1"},
                    {"right-axis-domain-max", "1"}})},
      {"a labelled right axis, the left one hidden, fractional ends",
       {.bottom_mode = "fixed_soft",
        .bottom_max = 0.5,
        .left_axis_visible = false,
        .right_label = "Cell Voltage",
        .right_mode = "fit",
        .right_min = -2.5},
       with_common({{"bottom-axis-label-visible", "true"},
                    {"bottom-axis-domain-mode", "fixed_soft"},
                    {"bottom-axis-rounded", "true"},
                    {"bottom-axis-domain-min", "0"},
                    {"bottom-axis-domain-max", "0.5"},
                    {"left-axis-visible", "false"},
                    {"right-axis-label-visible", "true"},
                    {"right-axis-label-text", "Cell Voltage"},
                    {"right-axis-domain-mode", "fit"},
                    {"right-axis-domain-min", "-2.5"},
                    {"right-axis-domain-max", "1"}})},
      {"a linear bottom axis: no time, no label, ends as they are",
       {.time_bottom = false, .bottom_mode = "fit"},
       with_common({{"bottom-axis-scale-mode", "linear"},
                    {"bottom-axis-time-mode", "none"},
                    {"bottom-axis-domain-mode", "fit"},
                    {"bottom-axis-rounded", "false"},
                    {"bottom-axis-domain-min", "0"},
                    {"bottom-axis-domain-max", "10"},
                    {"bottom-axis-label-visible", "false"},
                    {"bottom-axis-label-text", ""},
                    {"bottom-axis-label-units", ""},
                    {"right-axis-domain-mode", "fixed_soft"},
                    {"right-axis-domain-min", "-1"},
                    {"right-axis-domain-max", "1"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applied(c.settings), c.expected);
  }
}

}  // namespace
