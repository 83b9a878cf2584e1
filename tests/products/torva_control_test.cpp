// The ion-chamber simulator's beam control inputs, placed directly under the
// simulator product as an owner would: the Gaussian profile they write into
// the strip values, the axis selection and the refused inputs.
#include "products/TORVAControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "products/ProductUnderRoot.h"
#include "products/TORVA.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

// Fixture holding a control whose parent is the product itself, the one placement these tests
// treat as valid. SetUp builds and initialises the control on top of the base's product, and
// TearDown removes it again before the base cleans up.
struct TorvaControlUnderProduct : test::ProductUnderRoot<TORVA> {
  TorvaControlUnderProduct() : ProductUnderRoot("torva", {"torva_pru0", "torva_pru1"}) {}

  std::unique_ptr<TORVAControl> control;
  std::vector<std::shared_ptr<int>> counters;

  void SetUp() override {
    ProductUnderRoot::SetUp();
    startCountingPeriodChanges();
    // The VTree argument makes the product the control's parent and names it, which gives the path
    // /torva/torva_control seen in the rendered page. init() has to follow construction, as it
    // does for the misplaced control further down.
    control = std::make_unique<TORVAControl>(VTree(product.get()).set("name", "torva_control"));
    control->init();
  }
  void TearDown() override {
    // The control hangs under the product, so it must be gone before the base's TearDown runs.
    control.reset();
    ProductUnderRoot::TearDown();
  }
  // Reads by position in analog_out.strips, with no pin mapping, so index i is also the position
  // at which the profile is evaluated.
  double strip(std::size_t i) { return product->analog_out.strips[i].value.get(); }
  // Counts the value notifications of every strip from now on.
  std::shared_ptr<int> countStripChanges() {
    // The count is shared and captured by value: the connected lambdas keep it alive after this
    // function returns, and nothing here disconnects them. Writes made before the call are not
    // counted, so tests call it after their preparation.
    auto count = std::make_shared<int>(0);
    for (auto& strip : product->analog_out.strips) strip.get(EVENT_VALUE_CHANGED).connect([count] { ++*count; });
    return count;
  }
  static std::size_t countOf(const std::vector<std::string>& messages, const std::string& text) {
    std::size_t n = 0;
    // Whole messages must match; a comparison adds 1 or 0.
    for (const std::string& message : messages) n += message == text;
    return n;
  }
  static std::size_t errors(const std::vector<std::string>& messages) {
    std::size_t n = 0;
    // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
    // prefix test. A message with "Error: " further inside does not count.
    for (const std::string& message : messages) n += message.rfind("Error: ", 0) == 0;
    return n;
  }
};

TEST_F(TorvaControlUnderProduct, TheChildrenAndTheirDefaults) {
  EXPECT_EQ(control->getLabel(), "Beam Control");
  EXPECT_EQ(control->detail.get(), "Beam Information Inputs.");
  EXPECT_EQ(control->axis_select.getLabel(), "Axis Selection");
  EXPECT_EQ(control->axis_select.value.get(), "axis_x");
  // ASSERT rather than EXPECT, because the next lines index the two options and would run past the
  // end of a shorter list.
  ASSERT_EQ(control->axis_select.options().size(), 2u);
  EXPECT_EQ(control->axis_select.options()[0]->getLabel(), "X Axis");
  EXPECT_EQ(control->axis_select.options()[1]->getLabel(), "Y Axis");
  struct Input {
    const AnalogIO* io;
    const char* label;
    double value;
    const char* format;
  } inputs[] = {{&control->beam_current, "Beam Current", 50, ".1f"},
                {&control->position_x, "Beam X Position", 0, ".3f"},
                {&control->position_y, "Beam Y Position", 0, ".3f"},
                {&control->sigma_x, "Sigma X", 2, ".3f"},
                {&control->sigma_y, "Sigma Y", 2, ".3f"}};
  for (const Input& input : inputs) {
    // The label is a const char* but is compared as text, since getLabel() is compared as a string
    // elsewhere too; the label is also streamed below to tell which input failed.
    EXPECT_EQ(input.io->getLabel(), input.label);
    EXPECT_EQ(input.io->value.get(), input.value) << input.label;
    EXPECT_EQ(input.io->format.get(), input.format) << input.label;
    EXPECT_EQ(input.io->units.get(), "") << input.label;
  }
  EXPECT_TRUE(control->xAxis());

  HTML page("div");
  control->renderContentHTML(page);
  const std::string html = test::written(page);
  // Each part is searched from the start of the page, so its presence is checked but not its
  // order.
  for (const char* part : {"gaps align-center", "gaps justify-around full-width", "max-width: 35rem;",
                           "Beam Control Inputs", "bp3-inline compact", "/torva/torva_control/sigma_y"})
    EXPECT_NE(html.find(part), std::string::npos) << part;
}

TEST_F(TorvaControlUnderProduct, ABeamCurrentChangeWritesTheXProfileIntoTheStrips) {
  control->beam_current.value.set(100.0);
  // The profile is current * exp(-(i - position)^2 / (2 * sigma^2)) and its peak is the current
  // itself, not an area. With the defaults position 0 and sigma 2, strip 2 gives exp(-4/8) =
  // exp(-0.5) and strip 4 gives exp(-16/8) = exp(-2).
  EXPECT_DOUBLE_EQ(strip(0), 100.0);
  EXPECT_DOUBLE_EQ(strip(2), 100.0 * std::exp(-0.5));
  EXPECT_DOUBLE_EQ(strip(4), 100.0 * std::exp(-2.0));
  // Only the values: no code is touched.
  EXPECT_EQ(product->analog_out.strips[0].binary.value.get(), product->analog_out.strips[100].binary.value.get());

  // Moving the centre rewrites the strips with the current set before: strip 12 is now 2 away from
  // the peak, as strip 2 was.
  control->position_x.value.set(10.0);
  EXPECT_DOUBLE_EQ(strip(10), 100.0);
  EXPECT_DOUBLE_EQ(strip(12), 100.0 * std::exp(-0.5));
}

TEST_F(TorvaControlUnderProduct, SelectingAnAxisLogsItAndRecomputesFromThatAxis) {
  // Both Y inputs are written while X is still selected, so they take effect at the switch below.
  control->position_y.value.set(30.0);
  control->sigma_y.value.set(4.0);
  const auto changes = countStripChanges();
  test::CapturedOutput output;
  control->axis_y.value.set(true);
  EXPECT_FALSE(control->xAxis());
  EXPECT_DOUBLE_EQ(strip(30), 50.0);
  // Distance 4 with sigma 4 gives exp(-16/32); sigma_x, still 2, would give exp(-2) here, so this
  // tells the two sigmas apart.
  EXPECT_DOUBLE_EQ(strip(34), 50.0 * std::exp(-0.5));
  EXPECT_GT(*changes, 0);
  // The same axis again is no change of the select's value: nothing reacts.
  const int before = *changes;
  tick();
  // Written through the select this time instead of through the option, with the value it already
  // holds.
  control->axis_select.value.set("axis_y");
  EXPECT_EQ(*changes, before);
  control->axis_x.value.set(true);
  EXPECT_TRUE(control->xAxis());
  EXPECT_DOUBLE_EQ(strip(0), 50.0);
  // Selected again after the other axis: logged again, recomputed from the
  // Y inputs as they are now.
  control->position_y.value.set(40.0);
  // X is selected, so the new Y position leaves the peak at strip 0 until Y is chosen again.
  EXPECT_DOUBLE_EQ(strip(0), 50.0);
  tick();
  control->axis_y.value.set(true);
  EXPECT_FALSE(control->xAxis());
  EXPECT_DOUBLE_EQ(strip(40), 50.0);
  EXPECT_DOUBLE_EQ(strip(36), 50.0 * std::exp(-0.5));
  const std::vector<std::string> messages = output.messages();
  // Three real switches took place: Y, X, Y. The repeated "axis_y" write logged nothing, and the
  // capture began after the default X was set up.
  EXPECT_EQ(countOf(messages, "Select Y Axis"), 2u);
  EXPECT_EQ(countOf(messages, "Select X Axis"), 1u);
}

TEST_F(TorvaControlUnderProduct, TheOtherAxisInputsChangeNoStripValue) {
  // Done before counting starts, because this write does change the strips.
  control->beam_current.value.set(80.0);
  const auto changes = countStripChanges();
  control->sigma_y.value.set(7.0);
  control->position_y.value.set(3.0);
  EXPECT_EQ(*changes, 0);
  EXPECT_DOUBLE_EQ(strip(0), 80.0);
}

TEST_F(TorvaControlUnderProduct, ASigmaNotAboveZeroAndValuesThatAreNoNumbersAreRefused) {
  // Moves the current off its default of 50, so a refused write that fell back to the default
  // instead of the last good value would show.
  control->beam_current.value.set(60.0);
  const auto changes = countStripChanges();
  test::CapturedOutput output;
  struct Write {
    AnalogIO* io;
    double value;
    double kept;
  } writes[] = {{&control->sigma_x, 0.0, 2.0},
                {&control->sigma_x, -1.0, 2.0},
                {&control->sigma_y, std::nan(""), 2.0},
                {&control->position_x, INFINITY, 0.0},
                {&control->beam_current, std::nan(""), 60.0}};
  for (const Write& write : writes) {
    write.io->value.set(write.value);
    // A NaN that got through would fail here, since NaN equals nothing, not even itself.
    EXPECT_EQ(write.io->value.get(), write.kept) << write.io->getName() << " " << write.value;
  }
  // One error for each of the five refused writes, so none is silent and none is reported twice.
  EXPECT_EQ(errors(output.messages()), std::size(writes));
  EXPECT_EQ(*changes, 0);
  EXPECT_DOUBLE_EQ(strip(0), 60.0);
}

TEST_F(TorvaControlUnderProduct, UnderAnotherParentItWritesNothingAndSaysSoOnce) {
  // Captured before the control is built, so the error is counted whether it comes at
  // construction, init or the first write.
  test::CapturedOutput output;
  TORVAControl misplaced(VTree(&product->analog_out).set("name", "misplaced_control"));
  misplaced.init();
  // Connected after init(), so the count covers just the two writes below.
  const auto changes = countStripChanges();
  misplaced.beam_current.value.set(70.0);
  misplaced.position_x.value.set(5.0);
  EXPECT_EQ(*changes, 0);
  const std::vector<std::string> messages = output.messages();
  // Two writes but one error: the complaint is not repeated for each change. The path checked next
  // names the misplaced control, so an owner can find it.
  ASSERT_EQ(errors(messages), 1u) << output.text();
  EXPECT_NE(output.text().find("/torva/analog_out/misplaced_control"), std::string::npos) << output.text();
}

}  // namespace
