// The tooltip JSON of a plot, rebuilt from its children.

#include "devices/FigureTooltipIO.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// The root is a member of the fixture, so it outlives the tooltips, which the tests make as locals
// under it.
class FigureTooltipIOTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(FigureTooltipIOTest, DefaultsGiveOneCompactObjectInKeyOrder) {
  FigureTooltipIO tooltip{named(&root, "figure_tooltip")};
  // The JSON is first built when the root starts; until then the value is unset rather than empty.
  EXPECT_TRUE(tooltip.value.isUnset());
  root.init();
  // Marker lines and the Gaussian fit are disabled by default and their keys are left out
  // altogether, not written as null. The period is text, so it stands in quotes.
  EXPECT_EQ(tooltip.value.get(),
            R"({"filter_type":[],"gaussian_fit_disabled":true,"label_tooltip":[],"period":"1000",)"
            R"("time_unit":"ms","value_unit":""})");
}

TEST_F(FigureTooltipIOTest, MarkerLinesAndGaussianFitJoinWhenEnabled) {
  FigureTooltipIO tooltip{named(&root, "figure_tooltip").set("x_axis_lines_disabled/value", "false")};
  root.init();
  tooltip.x_axis_lines.value.set(std::vector<double>{1.5, 2.5});
  EXPECT_EQ(tooltip.value.get(),
            R"({"filter_type":[],"gaussian_fit_disabled":true,"label_tooltip":[],"period":"1000",)"
            R"("time_unit":"ms","value_unit":"","x_axis_lines":[1.5,2.5],"x_axis_lines_color":"green"})");
  tooltip.gaussian_fit_disabled.value.set(false);
  // The nested tooltip is itself a string holding JSON, not an object, which is why its quotes are
  // escaped inside the outer text.
  EXPECT_NE(tooltip.value.get().find(
                R"("gaussian_fit_disabled":false,"gaussian_fit_tooltip_io":"{\"Amplitude\":\"\",\"Mean\":\"\",\"Std.Dev\":\"\"}")"),
            std::string::npos)
      << tooltip.value.get();

  int changes = 0;
  tooltip.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  tooltip.gaussian_fit_tooltip_io.amplitude_unit.value.set("pC");
  tooltip.period.value.set("1000");
  // Neither set alters the text: a unit isn't shown while its amplitude is empty, and the period
  // already was "1000". Equal text raises no event.
  EXPECT_EQ(changes, 0);
  tooltip.gaussian_fit_tooltip_io.mean.value.set("3.5");
  // A change in the nested tooltip passes through its own value into the outer one and arrives
  // there as a single event.
  EXPECT_EQ(changes, 1);
  EXPECT_NE(tooltip.value.get().find(R"(\"Mean\":\"3.5\")"), std::string::npos);
}

TEST_F(FigureTooltipIOTest, ConfigurationReachesTheNestedChildren) {
  FigureTooltipIO tooltip{named(&root, "figure_tooltip")
                              .set("gaussian_fit_disabled/value", "false")
                              .set("value_unit/value", "nA")
                              .set("gaussian_fit_tooltip_io/amplitude_unit/value", "pC")
                              .set("gaussian_fit_tooltip_io/format_gaussian_tooltip/value", "{0:.3f}")
                              .set("gaussian_fit_tooltip_io/mean/label", "Centre")};
  root.init();
  EXPECT_EQ(tooltip.gaussian_fit_tooltip_io.amplitude_unit.value.get(), "pC");
  EXPECT_EQ(tooltip.gaussian_fit_tooltip_io.format_gaussian_tooltip.value.get(), "{0:.3f}");
  // The label of a nested child becomes its key, so "Centre" replaces "Mean". The unit and the
  // format leave no trace while the numbers are empty.
  EXPECT_EQ(tooltip.value.get(),
            R"({"filter_type":[],"gaussian_fit_disabled":false,)"
            R"("gaussian_fit_tooltip_io":"{\"Amplitude\":\"\",\"Centre\":\"\",\"Std.Dev\":\"\"}",)"
            R"("label_tooltip":[],"period":"1000","time_unit":"ms","value_unit":"nA"})");

  int changes = 0;
  tooltip.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  tooltip.gaussian_fit_tooltip_io.format_gaussian_tooltip.value.set("{0:.1f}");
  // With no number to format, the new pattern yields the same JSON.
  EXPECT_EQ(changes, 0);
  tooltip.label_tooltip.value.set(std::vector<std::string>{"Value", "Ch\u00e4nnel \"x\""});
  EXPECT_EQ(changes, 1);
  EXPECT_NE(tooltip.value.get().find("\"label_tooltip\":[\"Value\",\"Ch\u00e4nnel \\\"x\\\"\"]"), std::string::npos)
      << "UTF-8 written as is, quotes escaped: " << tooltip.value.get();
}

TEST_F(FigureTooltipIOTest, InvalidUtf8ReachesTheSetterAndKeepsTheValue) {
  // The fit is enabled so that the nested JSON is part of the outer one and a fault in either
  // could reach both.
  FigureTooltipIO tooltip{named(&root, "figure_tooltip").set("gaussian_fit_disabled/value", "false")};
  root.init();
  const std::string before = tooltip.value.get();
  // 0xC3 opens a two-byte sequence and 0x28 can't continue it, so the JSON library throws while
  // writing the text. The exception passes through the change handlers to the caller of set(),
  // before the old JSON is replaced.
  EXPECT_THROW(tooltip.value_unit.value.set("\xC3\x28"), nlohmann::json::type_error);
  EXPECT_EQ(tooltip.value.get(), before);
  const std::string nested = tooltip.gaussian_fit_tooltip_io.value.get();
  // 0xFF occurs nowhere in UTF-8. The nested text fails first, so neither level changes.
  EXPECT_THROW(tooltip.gaussian_fit_tooltip_io.amplitude.value.set("\xFF"), nlohmann::json::type_error);
  EXPECT_EQ(tooltip.gaussian_fit_tooltip_io.value.get(), nested);
  EXPECT_EQ(tooltip.value.get(), before);
}

}  // namespace
