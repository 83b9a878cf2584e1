// The tooltip JSON of a plot, rebuilt from its children.

#include "devices/FigureTooltipIO.h"

#include <gtest/gtest.h>

#include "support/ClockedTest.h"
#include "support/TestRoot.h"

namespace {

using test::named;

class FigureTooltipIOTest : public test::ClockedTest {
 protected:
  test::TestRoot root;
};

TEST_F(FigureTooltipIOTest, DefaultsGiveOneCompactObjectInKeyOrder) {
  FigureTooltipIO tooltip{named(&root, "figure_tooltip")};
  EXPECT_TRUE(tooltip.value.isUnset());
  root.init();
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
  EXPECT_NE(tooltip.value.get().find(
                R"("gaussian_fit_disabled":false,"gaussian_fit_tooltip_io":"{\"Amplitude\":\"\",\"Mean\":\"\",\"Std.Dev\":\"\"}")"),
            std::string::npos)
      << tooltip.value.get();

  int changes = 0;
  tooltip.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  tooltip.gaussian_fit_tooltip_io.amplitude_unit.value.set("pC");
  tooltip.period.value.set("1000");
  EXPECT_EQ(changes, 0);
  tooltip.gaussian_fit_tooltip_io.mean.value.set("3.5");
  EXPECT_EQ(changes, 1);
  EXPECT_NE(tooltip.value.get().find(R"(\"Mean\":\"3.5\")"), std::string::npos);
}

}  // namespace
