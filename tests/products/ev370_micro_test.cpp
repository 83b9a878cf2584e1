// The EV370-MICRO product: what it forces over the configuration, the cadence
// of its Gaussian fit, its per-cycle step, its pads and lines, and its pages.
#include "products/EV370Micro.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Ev370MicroBoard.h"
#include "core/NodeFactory.h"
#include "core/table/Table.h"
#include "core/table/TableWindowAcquisition.h"
#include "formats/HTML.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

using test::Ev370MicroBoard;

// Sets channel n (1-based) of the board.
void set_channel(EV370ADC& adc, std::size_t n, float value) { adc.channels[n - 1].value.set(value); }

// Two Gaussians of the same height, at channels `a` and `b` (1-based), width 3.
void two_beams(EV370ADC& adc, double a, double b) {
  // The 9.0 is the width squared. A centre beyond 128 keeps its beam off the array: with b = 200
  // the nearest channel is 72 away, the exponent is -288 and the term vanishes in the cast to
  // float, so such a call leaves one visible beam.
  for (std::size_t n = 1; n <= 128; ++n) {
    const double x = static_cast<double>(n);
    const double v = 100.0 * std::exp(-0.5 * (x - a) * (x - a) / 9.0) + 100.0 * std::exp(-0.5 * (x - b) * (x - b) / 9.0);
    set_channel(adc, n, static_cast<float>(v));
  }
}

TEST_F(Ev370MicroBoard, TheConfigurationCannotChangeTheProductsKeys) {
  EXPECT_TRUE(NodeFactory::has("ev370_micro"));
  EXPECT_TRUE(NodeFactory::has("EV370Micro"));
  // The rival firmware is put on the device first, so that finding "ev370_micro_pru0" below cannot
  // be put down to the configured one being absent.
  test::install_stub_firmware(device, {"other_pru0"});
  make(VTree().set("label", "Mine").set("detail", "Bench board").set("pruss/pru0/install/value", "other_pru0"));
  EXPECT_EQ(product->label.get(), "EV370-MICRO");
  EXPECT_EQ(product->detail.get(), "128 Channel Charge Integrator");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "ev370_micro_pru0");
  // The children in their order.
  std::vector<std::string> names;
  for (const Node* child : product->childrenByIndex<Node>()) names.emplace_back(child->getName());
  std::vector<std::size_t> at;
  for (const char* name : {"adc", "calibration", "gaussian_fit", "gaussian_fit_vector", "adc_routine_period",
                           "gaussian_fit_frequency", "gaussian_enabled"}) {
    // An absent child makes std::find return names.end(), which becomes the index names.size();
    // the assertion that follows stops the test before the order is judged.
    at.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    ASSERT_LT(at.back(), names.size()) << name;
  }
  // Relative order is what counts here: other children may stand between these seven without
  // failing the test.
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  EXPECT_EQ(product->calibration.getLabel(), "Calibration");
  EXPECT_TRUE(product->gaussian_fit_vector.hidden.get());
  EXPECT_TRUE(product->gaussian_enabled.value.get());
  EXPECT_EQ(product->gaussian_enabled.store.get(), "config");
  EXPECT_EQ(product->adc_routine_period.store.get(), "config");
}

TEST_F(Ev370MicroBoard, TheFitCadenceFollowsTheRoutineRateCappedAtTheSampleRate) {
  struct Case {
    const char* period;
    const char* sample_frequency;
    double fit_frequency;
    std::uint32_t divider;
  };
  // The routine rate is 1000 / period, and the divider is the sample rate over the fit rate. 2 ms
  // gives 500 Hz, and 1000 / 500 = 2. At 100 Hz sampling the same 500 is capped to 100, so the
  // divider is 1. 2000 ms would be 0.5 Hz; the expected rate is 1 Hz, hence 1000 / 1 = 1000.
  const Case cases[] = {{"2000", "1000", 1, 1000}, {"2", "100", 100, 1}, {"1", "200", 200, 1}, {"2", "1000", 500, 2}};
  for (const Case& c : cases) {
    make(VTree().set("adc_routine_period/value", c.period).set("adc/sample_frequency/value", c.sample_frequency));
    SCOPED_TRACE(std::string(c.period) + " ms, " + c.sample_frequency + " Hz");
    EXPECT_DOUBLE_EQ(product->gaussian_fit_frequency.value.get(), c.fit_frequency);
    EXPECT_EQ(product->fit_divider.load(), c.divider);
    // A user's value is replaced at once.
    product->gaussian_fit_frequency.value.set(42.0);
    // 42 matches none of the four cases, so a value left standing, or a divider worked out from
    // it, would show up here.
    EXPECT_DOUBLE_EQ(product->gaussian_fit_frequency.value.get(), c.fit_frequency);
    EXPECT_EQ(product->fit_divider.load(), c.divider);
  }
  // A later sample rate alone leaves the divider.
  product->adc.sample_frequency.value.set(50.0);
  // The 2 is left from the last case, 1000 Hz over 500 Hz. Working it out again at 50 Hz would cap
  // the fit rate at 50 and give 1, so this tells a kept divider from a recomputed one.
  EXPECT_EQ(product->fit_divider.load(), 2u);
}

TEST_F(Ev370MicroBoard, TheRoutinePeriodAsksForARebootAndRefusesZero) {
  {
    // The inner scope ends this capture before the second one starts, so the error raised while
    // the product is built is not counted among the messages of the later writes.
    test::CapturedOutput output;
    make(VTree().set("adc_routine_period/value", "0"));
    std::vector<std::string> errors;
    for (const std::string& m : output.messages())
      if (m.rfind("Error: ", 0) == 0 && m.find("adc_routine_period") != std::string::npos) errors.push_back(m);
    EXPECT_EQ(errors.size(), 1u) << ::testing::PrintToString(output.messages());
  }
  // The refused 0 becomes 1 ms, and the fit rate follows the corrected period: 1000 / 1 = 1000 Hz.
  EXPECT_EQ(product->adc_routine_period.value.get(), 1u);
  EXPECT_DOUBLE_EQ(product->gaussian_fit_frequency.value.get(), 1000.0);
  test::CapturedOutput output;
  product->adc_routine_period.value.set(5u);
  product->adc_routine_period.value.set(0u);
  const std::vector<std::string> messages = output.messages();
  // The value passes through 5, 0 and 1, yet two reboot lines are expected, one per write made
  // here: putting 0 right to 1 must not add a third.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Please reboot to have effect"), 2) << ::testing::PrintToString(messages);
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.rfind("Error: ", 0) == 0; }),
            1)
      << ::testing::PrintToString(messages);
  EXPECT_EQ(product->adc_routine_period.value.get(), 1u);
}

TEST_F(Ev370MicroBoard, ACycleFitsEveryDividerthEnabledCycleAndAlwaysRecolours) {
  make();
  ASSERT_EQ(product->fit_divider.load(), 2u);
  int vector_changes = 0;
  product->gaussian_fit_vector.value.get(EVENT_VALUE_CHANGED).connect([&] { ++vector_changes; });
  // The product's cycle step hangs on the ADC's update event. Emitting it by hand runs one step
  // before the call returns, so counters and colours can be read straight after.
  auto cycle = [this] { adc().get(EV370ADC::EVENT_UPDATE).emit(); };

  // Over range on a channel with a value and on one without; disabled on a third.
  AnalogInIO& over = adc().channels[9];
  // Channel 128 has no value yet, which makes its over-range flag count for nothing: its colour
  // must stay as it was. Channel 12, below, has both a value and the flag but is disabled, and
  // gray wins over red.
  AnalogInIO& never = adc().channels[127];
  over.value.set(5.0f);
  over.overrange.value.set(true);
  adc().channels[11].value.set(1.0f);
  adc().channels[11].overrange.value.set(true);
  adc().channels[11].enabled.value.set(false);
  ASSERT_TRUE(never.value.isUnset());
  const std::string never_color = never.color.get();
  never.overrange.value.set(true);

  product->gaussian_enabled.value.set(false);
  for (int i = 0; i < 5; ++i) cycle();
  // Cycles with the fit switched off do not advance the counter. Otherwise five of them would
  // leave the cadence part way through, and the first fit after enabling would come at an
  // unpredictable cycle.
  EXPECT_EQ(product->fit_cycle_count.load(), 0u);
  EXPECT_EQ(vector_changes, 0);
  EXPECT_EQ(over.color.get(), "red");
  EXPECT_EQ(adc().channels[11].color.get(), "gray");
  EXPECT_EQ(never.color.get(), never_color);
  over.overrange.value.set(false);
  cycle();
  // Colours are worked out afresh in every cycle, so clearing the flag takes effect at the next
  // one and brings back the user's colour, still without a fit.
  EXPECT_EQ(over.color.get(), over.user_color.value.get());

  // Centre 200 lies off the array, so the fit sees a single beam at channel 40. The call also
  // overwrites the values set above, including the unset one of channel 128.
  two_beams(adc(), 40, 200);
  product->gaussian_enabled.value.set(true);
  cycle();
  // With a divider of 2 the first enabled cycle just counts to 1. The second reaches the divider,
  // runs the fit and puts the counter back to 0.
  EXPECT_EQ(product->fit_cycle_count.load(), 1u);
  EXPECT_EQ(vector_changes, 0);
  cycle();
  EXPECT_EQ(product->fit_cycle_count.load(), 0u);
  // Emptied, then the four values.
  EXPECT_EQ(vector_changes, 5);
  // The first three entries are centre, width and height, to be compared with the 40, 3 and 100
  // that two_beams() wrote. The centre is a 1-based channel number, not an index.
  const std::vector<double> fit = product->gaussian_fit_vector.value.get();
  ASSERT_EQ(fit.size(), 4u);
  EXPECT_NEAR(fit[0], 40.0, 0.5);
  EXPECT_NEAR(fit[1], 3.0, 0.5);
  EXPECT_NEAR(fit[2], 100.0, 10.0);
  EXPECT_EQ(fit[3], 0.0);
}

TEST_F(Ev370MicroBoard, ThePeakTiesSuppressionAndAFailedFit) {
  make();
  EV370Micro& p = *product;
  auto mean = [&p] {
    const std::vector<double> fit = p.gaussian_fit_vector.value.get();
    // The vector is filled one value at a time after being emptied, so its size tells whether a
    // fit was completed. The -1 for anything else lies far from both expected centres and fails
    // the comparison.
    return fit.size() == 4 ? fit[0] : -1.0;
  };
  // Two peaks of the same height: the lower channel's.
  two_beams(adc(), 40, 90);
  // The tie has to be exact or the test would prove nothing about it. It is: the other beam, 50
  // channels away, adds about 100 * exp(-139), which is lost in rounding next to 100.
  ASSERT_EQ(adc().channels[39].value.get(), adc().channels[89].value.get());
  p.runGaussianFit();
  EXPECT_NEAR(mean(), 40.0, 0.5);
  // Channel 40 suppressed: the next highest, channel 90, is the peak.
  adc().suppressed_channels.value.set({40});
  p.runGaussianFit();
  EXPECT_NEAR(mean(), 90.0, 0.5);

  // Entries naming no channel are left out, with one error line.
  {
    test::CapturedOutput output;
    // Valid entries run from 1 to 128, so of these four just 90 takes effect and the peak goes
    // back to channel 40. Two fits over the same bad list must give one error line together, since
    // a line per fit would flood the output at the fit's rate.
    adc().suppressed_channels.value.set({0, 90, 129, -3});
    p.runGaussianFit();
    p.runGaussianFit();
    const std::vector<std::string> messages = output.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Error: ", 0) == 0; }),
              1)
        << ::testing::PrintToString(messages);
  }
  EXPECT_NEAR(mean(), 40.0, 0.5);

  // Nothing over the threshold: an error code, and the vector stays empty.
  adc().suppressed_channels.value.set(std::vector<int>{});
  for (std::size_t n = 1; n <= 128; ++n) set_channel(adc(), n, 0.0f);
  p.runGaussianFit();
  // Suppression was cleared first, so the flat signal alone causes the failure. The previous
  // centre of 40 must not stay in the vector, where a page could take it for a current result.
  EXPECT_NE(p.gaussian_fit.error_code.value.get(), 0);
  EXPECT_TRUE(p.gaussian_fit_vector.value.get().empty());
  EXPECT_NE(p.gaussian_fit_vector.value.timestamp(), 0u);
}

TEST_F(Ev370MicroBoard, TheFitTooltipFollowsTheSampleUnit) {
  make();
  EXPECT_EQ(product->gaussian_fit.figure_tooltip.value_unit.value.get(), "nA");
  adc().sample_units.value.set("pa");
  // The setting's key is lower case while the tooltip shows the unit's proper spelling, and it
  // must follow a change made after construction.
  EXPECT_EQ(product->gaussian_fit.figure_tooltip.value_unit.value.get(), "pA");
  adc().sample_units.value.set("pc");
  EXPECT_EQ(product->gaussian_fit.figure_tooltip.value_unit.value.get(), "pC");
}

TEST_F(Ev370MicroBoard, TheStartPassWritesTheSixteenPadsAndDrivesBothLinesHigh) {
  simulated->memory().clearWriteLog();
  make();
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pads;
  // The log was cleared before make(), so it holds the writes of construction and start. Keeping
  // the control module's range drops the GPIO and other register stores.
  for (const auto& write : simulated->memory().writeLog())
    if (write.physical >= AM335X::kControlModule && write.physical < AM335X::kControlModule + 0x2000)
      pads.emplace_back(write.physical, write.value);
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
      {0x44E10898, 0x2F}, {0x44E10890, 0x4A}, {0x44E1089C, 0x42}, {0x44E109A4, 0x4D},
      {0x44E10834, 0x4E}, {0x44E10830, 0x16}, {0x44E109AC, 0x2E}, {0x44E10814, 0x17},
      {0x44E10810, 0x2F}, {0x44E10804, 0x2F}, {0x44E10800, 0x2F}, {0x44E1087C, 0x2F},
      {0x44E10990, 0x2E}, {0x44E10994, 0x2E}, {0x44E10998, 0x2E}, {0x44E1099C, 0x2E}};
  // The sixteen writes must appear as one unbroken run in this order. Pad writes before or after
  // the run are allowed; one slipped into the middle fails the test.
  EXPECT_NE(std::search(pads.begin(), pads.end(), expected.begin(), expected.end()), pads.end())
      << ::testing::PrintToString(pads);
  for (GPIOModule::Channel* line : {&product->gpio_2[4], &product->gpio_1[5]}) {
    SCOPED_TRACE(line->getPath());
    EXPECT_TRUE(line->output_enable.value.get());
    EXPECT_TRUE(line->command.value.get());
  }
  // Comparing addresses shows that these names refer to the bank's own channels rather than to
  // copies, so driving one drives the pin.
  EXPECT_EQ(&product->output_pin_a, &product->gpio_2[4]);
  EXPECT_EQ(&product->resetLine(), &product->gpio_1[5]);
  // The product's GPIO readback, every 200 ms.
  ASSERT_FALSE(root.routines.empty());
  EXPECT_NE(std::find(root.routine_periods.begin(), root.routine_periods.end(), 200), root.routine_periods.end());
}

TEST_F(Ev370MicroBoard, ThePagesOfTheProduct) {
  make();
  const std::string path = product->getPath();
  HTML links("div");
  product->renderLinksHTML(links);
  std::vector<const HTML*> divs;
  // Divs without a path are plain layout and are skipped. The remaining ones are read by position,
  // so the histogram link has to come before the time series link.
  for (const HTML* div : test::all(links, "div"))
    if (div->attribute("path")) divs.push_back(div);
  ASSERT_GE(divs.size(), 2u);
  EXPECT_EQ(test::attr(*divs[0], "path"), path + "/bar-chart");
  EXPECT_EQ(test::attr(*divs[0], "icon"), "timeline-bar-chart");
  EXPECT_EQ(test::attr(*divs[0], "label"), "Histogram");
  const std::vector<const HTML*> bars = test::all(*divs[0], "figure");
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(test::attr(*bars[0], "visualization-mode"), "bars");
  EXPECT_EQ(test::attr(*bars[0], "tooltip-data-path"), path + "/gaussian_fit/figure_tooltip");
  EXPECT_EQ(test::attr(*bars[0], "gaussian-fit-vector-path"), path + "/gaussian_fit_vector");
  EXPECT_EQ(test::attr(*divs[1], "path"), path + "/line-chart");
  EXPECT_EQ(test::attr(*divs[1], "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(*divs[1], "label"), "Time Series");
  EXPECT_EQ(test::all(*divs[1], "figure").size(), 1u);

  HTML configuration("div");
  product->renderConfigurationHTML(configuration);
  const std::string config = test::written(configuration);
  const std::size_t grid = config.find("128 Input Array");
  ASSERT_NE(grid, std::string::npos);
  EXPECT_NE(config.find("heat-grid"), std::string::npos);
  EXPECT_LT(grid, config.find("Pin Mapping"));
  // The search starts at "Pin Mapping" because the words may also occur earlier. It also catches a
  // missing heading: npos would satisfy the comparison above, but a search from npos finds
  // nothing.
  EXPECT_NE(config.find("Gaussian Fit", config.find("Pin Mapping")), std::string::npos);

  HTML series("div");
  product->renderTimeSeriesHTML(series);
  ASSERT_EQ(test::all(series, "figure").size(), 1u);
  EXPECT_EQ(test::attr(*test::all(series, "figure")[0], "tooltip-data-path"), path + "/gaussian_fit/figure_tooltip");

  // Every table of the tree, also one outside the product.
  TableWindowAcquisition other(VTree(&root).set("name", "other_table"));
  HTML tables("div");
  // The second table must exist before this call, as the sources are gathered while rendering.
  // Both then feed the single x-table checked below.
  product->renderTableHTML(tables);
  std::vector<std::string> sources;
  for (const HTML* source : test::all(tables, "x-data-source")) sources.push_back(test::attr(*source, "path"));
  EXPECT_NE(std::find(sources.begin(), sources.end(), adc().data_acquisition.getPath()), sources.end());
  EXPECT_NE(std::find(sources.begin(), sources.end(), other.getPath()), sources.end());
  EXPECT_EQ(test::all(tables, "x-table").size(), 1u);

  HTML layout("div");
  product->renderLayoutHTML(layout);
  const std::string written = test::written(layout);
  EXPECT_NE(written.find("style=\"height: 100%;\""), std::string::npos);
  EXPECT_EQ(test::all(layout, "x-table").size(), 1u);
  EXPECT_EQ(test::all(layout, "figure").size(), 1u);
  EXPECT_LT(written.find("<figure"), written.find("<x-table"));
}

}  // namespace
