// Process signals: the R mask gathered from the pins that serve a signal, the
// record words written and mirrored, and the boolean views of inputs and
// outputs.

#include "core/ProcessSignalNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/ProcessDigitalInput.h"
#include "core/ProcessDigitalOutput.h"
#include "devices/HardDigitalIO.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace {

using test::attr;
using test::named;

// Supplies settings trees for pins, so each test can state which signal, mode and bit a pin has.
class ProcessSignalTest : public test::ClockedTest {
 protected:
  // A negative index leaves pru_gpio_index out of the tree, which gives a pin without a bit to
  // contribute.
  VTree pin_tree(const char* name, const char* mode, const char* signal, int index) {
    VTree tree = VTree().set("name", name).set("mode/value", mode).set("process_signal/value", signal);
    if (index >= 0) tree.set("pru_gpio_index/value", index);
    return tree;
  }
};

TEST_F(ProcessSignalTest, PinsInAProcessModeMakeTheMask) {
  HardDigitalIO d1(pin_tree("d1", "pru_input", "in_gate", 3));
  HardDigitalIO d2(pin_tree("d2", "pru_input", "in_gate", 5));
  HardDigitalIO other(pin_tree("d3", "pru_input", "in_safety", 7));
  HardDigitalIO unindexed(pin_tree("d4", "pru_input", "in_gate", -1));
  HardDigitalIO general(pin_tree("d5", "input", "in_gate", 9));
  for (HardDigitalIO* pin : {&d1, &d2, &other, &unindexed, &general}) pin->init();
  ProcessSignalNode gate(VTree().set("name", "in_gate").set("label", "Gate"));
  gate.init();
  // The node shows its name as label, even though the tree asks for "Gate".
  EXPECT_EQ(gate.getLabel(), "in_gate");
  // Bits 3 and 5 give 8 + 32 = 40. The other pins drop out because of a different signal, a
  // missing index and a mode that is not a process mode.
  EXPECT_EQ(gate.r_mask.value.get(), 40u);
  EXPECT_TRUE(gate.current_state.isUnset());  // no record yet

  d2.mode.value.set("output");
  // Changing a pin updates the mask at once; without d2 only bit 3 is left.
  EXPECT_EQ(gate.r_mask.value.get(), 8u);
  d2.mode.value.set("pru_output");
  d1.process_signal.value.set("in_safety");
  // pru_output counts as much as pru_input, so d2 is back with 32, while d1 has moved to another
  // signal.
  EXPECT_EQ(gate.r_mask.value.get(), 32u);
}

TEST_F(ProcessSignalTest, IndexThirtyOneIsTheTopBitAndThirtyTwoNothing) {
  HardDigitalIO top(pin_tree("top", "pru_output", "out_q_pulse", 31));
  HardDigitalIO beyond(pin_tree("beyond", "pru_output", "out_q_pulse", 32));
  top.init();
  beyond.init();
  ProcessDigitalOutput pulse(named("out_q_pulse"));
  pulse.init();
  // Bit 31 alone is 2147483648. Index 32 must be filtered out before shifting, because shifting a
  // 32-bit value by 32 is undefined in C++.
  EXPECT_EQ(pulse.r_mask.value.get(), 2147483648u);
}

TEST_F(ProcessSignalTest, PinListHoldsOnlyLivingPinsWithProcessModes) {
  // The list is shared by the whole process, so the test compares against its size at the start
  // and not against fixed numbers.
  const std::size_t before = HardDigitalIO::processPins().size();
  {
    HardDigitalIO pin(pin_tree("d1", "pru_input", "in_gate", 3));
    // Hiding both process options takes the process modes away from this pin, and it then stays
    // out of the list.
    HardDigitalIO no_process(VTree(pin_tree("d2", "input", "null", 4))
                                 .set("mode/pru_input/hidden", true)
                                 .set("mode/pru_output/hidden", true));
    pin.init();
    no_process.init();
    EXPECT_FALSE(no_process.hasProcessModes());
    EXPECT_EQ(HardDigitalIO::processPins().size(), before + 1);
    EXPECT_TRUE(pin.isProcessSignal("in_gate"));
    // The name must match as a whole; a prefix is not enough.
    EXPECT_FALSE(pin.isProcessSignal("in_gat"));
    EXPECT_EQ(pin.mode.getSelectedOption()->getLabel(), "Process Input");
  }
  // Leaving the block destroys the pins, and the list must not keep a pointer to them.
  EXPECT_EQ(HardDigitalIO::processPins().size(), before);
}

TEST_F(ProcessSignalTest, InputMirrorsItsRecord) {
  HardDigitalIO d1(pin_tree("d1", "pru_input", "in_gate", 3));
  HardDigitalIO d2(pin_tree("d2", "pru_input", "in_gate", 5));
  HardDigitalIO d3(pin_tree("d3", "input", "in_gate", 16));
  for (HardDigitalIO* pin : {&d1, &d2, &d3}) pin->init();
  ProcessDigitalInput gate(named("in_gate"));
  gate.init();

  // Word 0 is the mask, which the node writes. Words 1 and 2 are the current and previous state,
  // which it reads.
  alignas(4) std::uint32_t record[3] = {0, 40, 7};
  gate.setSignal(record);
  EXPECT_EQ(record[0], 40u);
  EXPECT_EQ(gate.current_state.value.get(), 40u);
  EXPECT_EQ(gate.previous_state.value.get(), 7u);
  EXPECT_TRUE(gate.digital.value.get());

  record[1] = 8;
  gate.setSignal(nullptr);  // keeps the binding
  EXPECT_EQ(gate.current_state.value.get(), 8u);
  // The input is true only when the state equals the mask: bit 3 alone gives 8, not 40.
  EXPECT_FALSE(gate.digital.value.get());
  EXPECT_EQ(gate.previous_state.value.get(), 7u);

  // Bit 16 joins the mask; only the low 16 bits are compared.
  record[1] = 40;
  record[2] = 8;
  gate.setSignal(record);
  // The mode change rewrites the mask in the bound record without another setSignal(): 40 + 65536
  // = 65576.
  d3.mode.value.set("pru_input");
  EXPECT_EQ(gate.r_mask.value.get(), 65576u);
  EXPECT_EQ(record[0], 65576u);
  // The state is still 40 and equals the low half of the new mask, so the missing bit 16 does not
  // make the input false.
  EXPECT_TRUE(gate.digital.value.get());
  EXPECT_EQ(gate.previous_state.value.get(), 8u);
}

TEST_F(ProcessSignalTest, OutputIsTrueWhileItsStateIsNotZero) {
  ProcessDigitalOutput enable(named("out_dose_enable"));
  enable.init();
  alignas(4) std::uint32_t record[2] = {99, 0};
  enable.setSignal(record);
  // The stale 99 is overwritten, since binding writes the mask even when it is 0.
  EXPECT_EQ(record[0], 0u);  // no pin serves it
  EXPECT_FALSE(enable.digital.value.get());
  record[1] = 5;
  enable.setSignal(nullptr);
  // Unlike an input, an output ignores the mask: 5 is not zero, so it is true although the mask is
  // 0.
  EXPECT_TRUE(enable.digital.value.get());
}

TEST_F(ProcessSignalTest, Renderings) {
  ProcessDigitalInput gate(VTree().set("name", "in_gate").set("detail", "Gate input.").set("icon", "log-in"));
  gate.init();
  HTML content;
  gate.renderContentHTML(content);
  // The detail paragraph comes first, followed by three inline elements.
  ASSERT_EQ(content.childCount(), 4u);
  EXPECT_EQ(content.child(0).tag(), "p");
  EXPECT_EQ(attr(content.child(0), "class"), "bp5-text-small bp5-text-muted");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NE(attr(content.child(i), "class").find("bp5-inline compact"), std::string::npos);

  HTML details;
  HTML& summary = gate.renderSummaryHTML(details, "Gate");
  EXPECT_EQ(attr(summary, "class"), "row gaps margin-y-child-0 align-center bp5-icon-chevron-right");
  const auto labels = test::all(summary, "label");
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(attr(*labels[0], "class"), "pointer-none bp5-tag bp5-minimal");
  // The growing spacer must come just before the digital element to push it to the end of the row.
  EXPECT_EQ(attr(summary.child(summary.childCount() - 2), "class"), "grow-1");
  EXPECT_EQ(summary.child(summary.childCount() - 1).tag(), "x-digital");

  ProcessSignalNode plain(named("in_point_start"));
  plain.init();
  HTML plain_content;
  plain.renderContentHTML(plain_content);
  // A plain node without a detail text has two children in place of the four above.
  EXPECT_EQ(plain_content.childCount(), 2u);
}

}  // namespace
