// The NR31 on the simulated AM335x: the VZ5's firmware and lines under the
// beam stop drive's names, the configuration page and the value area with
// only what the drive uses, the trigger lines' edges on the simulated bank,
// and the texts set over the configuration at each start.
#include "products/NR31.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CalibrationBoard.h"
#include "core/NodeFactory.h"
#include "sim/GpioBank.h"
#include "sim/PruSubsystem.h"
#include "support/HtmlElements.h"

namespace {

// The tests start an NR31 through the shared calibration board and compare three views of it: the
// texts and flags of its nodes, the elements it renders, and the levels on the simulated bank.
// nr31_mentions() ties the first two together by asking whether a rendered element refers to a
// node, so a hidden flag is checked along with its effect on the page. The product exists from
// make() on, so each test calls that first, and its tree can carry settings that compete with the
// product's own.
struct Nr31Product : test::Zek5CalibrationBoard<NR31> {
  void make(VTree tree = VTree()) { makeProduct("nr31", std::move(tree)); }
  sim::GpioBank& bank(const char* name) { return *simulated->memory().model<sim::GpioBank>(name); }
};

// Whether a path of the element is the node's or one below it.
bool nr31_mentions(const HTML& element, const Node& node) {
  std::vector<std::string> paths;
  test::collect_paths(element, paths);
  const std::string own = node.getPath();
  // The slash keeps a path from matching a longer sibling: "/nr31/gpio_0/1" must not be found in
  // "/nr31/gpio_0/11", but must be in "/nr31/gpio_0/1/label".
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return p == own || p.rfind(own + "/", 0) == 0; });
}

TEST_F(Nr31Product, TheDrivesLinesWithTheirTextsAndNoOthers) {
  make();
  EXPECT_EQ(product->label.get(), "NR31");
  EXPECT_EQ(product->detail.get(), "Fast beam stop controller.");
  for (const char* name : {"nr31", "NR31"}) EXPECT_TRUE(NodeFactory::has(name)) << name;
  // It keeps the VZ5's firmware pair and rate.
  auto* pruss = static_cast<sim::PruSubsystem*>(simulated->memory().block("pruss")->model());
  EXPECT_EQ(pruss->firmwareName(0), "vz5_pru0");
  EXPECT_EQ(pruss->firmwareName(1), "zek5_pru1");
  EXPECT_EQ(adc().conversion_frequency.value.get(), 30000.0);
  EXPECT_TRUE(product->high_voltage.hidden.get());

  // One row per line in use: its expected texts and whether its driver is on. The status lines are
  // inputs to the controller; the drive enable and the triggers are outputs.
  struct Line {
    GPIOModule::Channel* line;
    const char* label;
    const char* detail;  // null: the line's own
    bool output;
  };
  const std::string own_detail = "General purpose digital input and output.";
  const Line shown[] = {
      {&product->gp_line_1, "Homed Status", "A high level indicates the home reference has been set.", false},
      {&product->gp_line_2, "Motion Complete", "A high level indicates the motion is complete.", false},
      {&product->gp_line_3, "Motor Enabled", "A high level indicates the motor is enabled.", false},
      {&product->gp_line_4, "Opened Position",
       "A high level indicates the beam stop is open and will allow beam through.", false},
      {&product->gp_line_9, "Closed Position", "A high level indicates the beam stop is closed and will block beam.",
       false},
      {&product->gp_line_5, "Motor Drive Enable", nullptr, true},
      {&product->gp_line_6, "Trigger Open Command", "A rising edge on this pin will trigger the open command.", true},
      {&product->gp_line_7, "Trigger Home Command", "A rising edge on this pin will trigger the home command.", true},
      {&product->gp_line_8, "Trigger Close Command", "A rising edge on this pin will trigger the close command.", true},
  };
  // Rendered once and used for both halves of the test: the lines that must appear and those that
  // must not.
  HTML page("div");
  product->renderConfigurationHTML(page);
  for (const Line& l : shown) {
    SCOPED_TRACE(l.label);
    EXPECT_EQ(l.line->label.get(), l.label);
    // A row with a null detail expects the general text, so "Motor Drive Enable" changes the label
    // alone.
    EXPECT_EQ(l.line->detail.get(), l.detail ? l.detail : own_detail);
    EXPECT_FALSE(l.line->hidden.get());
    EXPECT_EQ(l.line->output_enable.value.get(), l.output);
    EXPECT_TRUE(nr31_mentions(page, *l.line));
  }
  // The unused lines are hidden, their drivers as the VZ5 left them.
  for (std::size_t n = 5; n < 8; ++n) {
    EXPECT_TRUE(product->digital_inputs[n]->hidden.get()) << n;
    EXPECT_FALSE(product->digital_inputs[n]->output_enable.value.get()) << n;
    EXPECT_FALSE(nr31_mentions(page, *product->digital_inputs[n])) << n;
  }
  // Four outputs are in use against five inputs, so the unused ones begin at 4 here and at 5
  // above. Hiding them does not switch their drivers off.
  for (std::size_t n = 4; n < 8; ++n) {
    EXPECT_TRUE(product->digital_outputs[n]->hidden.get()) << n;
    EXPECT_TRUE(product->digital_outputs[n]->output_enable.value.get()) << n;
    EXPECT_FALSE(nr31_mentions(page, *product->digital_outputs[n])) << n;
  }
  const std::string written = test::written(page);
  // The numbered names must be gone for the used lines too, whose labels were replaced, so all
  // eight of each kind are searched for.
  for (std::size_t n = 1; n <= 8; ++n)
    for (const char* kind : {"Digital Input ", "Digital Output "})
      EXPECT_EQ(written.find(kind + std::to_string(n)), std::string::npos) << kind << n;
}

TEST_F(Nr31Product, TheValueAreaShowsOnlyTheMotorVelocity) {
  make();
  EXPECT_EQ(channel(0).label.get(), "Motor Velocity");
  EXPECT_EQ(channel(0).detail.get(), "The velocity of the motor in 1000deg/s per volt.");
  EXPECT_FALSE(channel(0).hidden.get());
  // The index counts from 0 but the channels' names from 1, hence the i + 1 in the messages.
  for (std::size_t i = 1; i < 8; ++i) EXPECT_TRUE(channel(i).hidden.get()) << i + 1;
  HTML area("div");
  // The flags alone would not show that the rendering respects them, so the rendered paths are
  // checked as well.
  product->renderValueHTML(area);
  EXPECT_TRUE(nr31_mentions(area, channel(0)));
  for (std::size_t i = 1; i < 8; ++i) EXPECT_FALSE(nr31_mentions(area, channel(i))) << i + 1;
  EXPECT_NE(test::written(area).find("Motor Velocity"), std::string::npos);
}

TEST_F(Nr31Product, ATriggerOutputMakesOneRisingEdgeOnItsLine) {
  make();
  // "Trigger Open Command" is line 6, gpio_0 line 11.
  int rising = 0, falling = 0;
  sim::GpioBank& gpio0 = bank("gpio0");
  // The listener holds references to the two local counters, so it has to be removed before the
  // test returns.
  const int id = gpio0.addListener([&](unsigned line, bool level) {
    if (line == 11) ++(level ? rising : falling);
  });
  GPIOModule::Channel& open = product->gp_line_6;
  ASSERT_EQ(&open, &product->gpio_0[11]);
  // The line must start low, or the first set would make no edge.
  EXPECT_FALSE(gpio0.level(11));
  open.command.value.set(true);
  EXPECT_EQ(rising, 1);
  open.command.value.set(true);
  EXPECT_EQ(rising, 1) << "high again changes nothing";
  EXPECT_TRUE(gpio0.level(11));
  // The line has to go low before it can rise again: two rising edges take one falling edge
  // between them.
  open.command.value.set(false);
  open.command.value.set(true);
  EXPECT_EQ(rising, 2);
  EXPECT_EQ(falling, 1);
  gpio0.removeListener(id);
}

TEST_F(Nr31Product, ConfiguredTextsAreOverwrittenAtStart) {
  // Each setting competes with a text or flag of the product: a label on a used line, hidden flags
  // on unused ones. "channel_3" in the tree is channel(2) below.
  make(VTree()
           .set("gpio_2/5/label", "Stop Sensor")
           .set("gpio_2/5/hidden", "false")
           .set("gpio_0/8/hidden", "false")
           .set("adc/channel_1/label", "Speed")
           .set("adc/channel_3/hidden", "false"));
  EXPECT_EQ(product->gp_line_9.label.get(), "Closed Position");
  EXPECT_TRUE(product->gp_line_11.hidden.get());
  EXPECT_EQ(channel(0).label.get(), "Motor Velocity");
  EXPECT_TRUE(channel(2).hidden.get());
}

}  // namespace
