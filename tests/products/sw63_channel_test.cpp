// A measuring channel of the SW63: its initialisation and aggregates, the
// references and the bias regulation on its block, the run control words,
// the zero, its section of the local display on headless frames, and its
// browser preview and page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Sw63Board.h"
#include "formats/HTML.h"
#include "graphics/NkFixture.h"
#include "products/SW63Channel.h"
#include "support/HtmlElements.h"

namespace {

using test::named;
// Drives channel "a" of a complete board: the tests plant raw words in the channel's block, run
// cycle(), then read the channel's values, its lines and the words it wrote back. Monitor words
// take effect with the next cycle(), while setDuration(), setHold() and reset() act on the block
// at once, and isComplete() and hasData() look at it directly. One test builds a channel without
// the board to show what it leaves undone there. The display tests put the same board on a
// frame-drawing fixture, where a tap is taken up by the frame drawn after it.
constexpr std::uint32_t kSw63ChannelA = SW63::kChannelABlock;

class SW63ChannelTest : public test::Sw63Board<> {
 protected:
  void SetUp() override {
    test::Sw63Board<>::SetUp();
    make();
  }
  // The bias output of channel "a" goes to the first DAC channel. Both loop gains are negative, so
  // a positive command drives it below zero.
  AnalogIO& hvDac() { return product->dac.channels[0]; }
};

TEST_F(SW63ChannelTest, StartsInTheLowRangeWithTheSignalOff) {
  // True is the resting state of these lines: a true capacitor line selects the low range and a
  // true signal line switches the input off.
  EXPECT_TRUE(product->cap_ab.isTrue());
  EXPECT_TRUE(product->sig_ab.isTrue());
  EXPECT_TRUE(product->cap_cd.isTrue());
  EXPECT_TRUE(product->sig_cd.isTrue());
  EXPECT_FALSE(product->cal_ab.isTrue());
  EXPECT_EQ(a().bias_loop.kp, -0.0002);
  EXPECT_EQ(a().bias_loop.ki, -0.0004);
  EXPECT_EQ(a().expected_current.value.get(), 25.0);
  EXPECT_EQ(a().charge_injection.getLabel(), "Inject");
  EXPECT_TRUE(a().charge.reset_button.hidden.get());
  EXPECT_EQ(a().primary.getPath(), "/sw63/a/primary");
}

TEST_F(SW63ChannelTest, TheReferencesAndTheBiasReadback) {
  store<std::int16_t>(kSw63ChannelA + SW63Channel::kGroundReference, 0);
  // One count is worth 10/32767 V here, so 16384 reads as 5.00015 V. The next word is worth twice
  // as much per count, so 24575 reads as 14.99985 V.
  store<std::int16_t>(kSw63ChannelA + SW63Channel::kV5Reference, 16384);
  store<std::int16_t>(kSw63ChannelA + SW63Channel::kV15Reference, 24575);
  store<std::int16_t>(kSw63ChannelA + SW63Channel::kBiasMonitor, 10000);
  cycle();
  EXPECT_EQ(a().gnd_reference.value.get(), 0.0);
  EXPECT_NEAR(a().v5_reference.value.get(), 5.0, 1e-3);
  EXPECT_NEAR(a().v15_reference.value.get(), 15.0, 1e-3);
  // 98301 is 3 * 32767, so with references of 5 V and 15 V a count is worth 1000/32767 V and 10000
  // counts come to about 305.2 V. The measured references are used because their small deviation
  // from 5 and 15 already exceeds the 1e-9 tolerance.
  const double target = 10000 * (40.0 / 98301.0) * a().v5_reference.value.get() * a().v15_reference.value.get();
  EXPECT_NEAR(a().bias_readback.value.get(), 0.2 * target, 1e-9);
  const std::uint64_t stamp = a().bias_readback.value.timestamp();
  cycle();
  // The readback covers a fifth of the remaining distance per cycle and starts from 0, not from
  // the first sample: about 61.0 V, then 109.9 V.
  EXPECT_NEAR(a().bias_readback.value.get(), 0.2 * target + 0.2 * (target - 0.2 * target), 1e-9);
  EXPECT_GT(a().bias_readback.value.timestamp(), stamp);
}

TEST_F(SW63ChannelTest, TheRegulationRunsAboveOneTenthOfAVoltAndKeepsItsIntegral) {
  // The threshold is exclusive: at exactly 0.1 V the output is 0 and the integral gathers nothing.
  a().bias_command.value.set(0.1);
  cycle();
  EXPECT_EQ(hvDac().value.get(), 0.0);
  EXPECT_EQ(a().bias_loop.integral, 0.0);

  // Readback 0: error 500, integral -0.2, output -0.1 - 0.2.
  a().bias_command.value.set(500.0);
  cycle();
  EXPECT_DOUBLE_EQ(a().bias_loop.integral, -0.2);
  EXPECT_DOUBLE_EQ(hvDac().value.get(), -0.3);

  // Switching off forces the output to 0 but freezes the integral, so the next start continues
  // from -0.2 and gives -0.1 - 0.4 = -0.5.
  a().bias_command.value.set(0.0);
  cycle();
  EXPECT_EQ(hvDac().value.get(), 0.0);
  EXPECT_DOUBLE_EQ(a().bias_loop.integral, -0.2);

  a().bias_command.value.set(500.0);
  cycle();
  EXPECT_DOUBLE_EQ(a().bias_loop.integral, -0.4);
  EXPECT_DOUBLE_EQ(hvDac().value.get(), -0.5);

  // The limits hold the output within the DAC's span.
  for (int i = 0; i < 100; ++i) cycle();
  // No monitor word is stored, so the error stays 500 and each cycle adds -0.2: the integral gets
  // from -0.4 to its limit in 48 cycles. The output has a limit of its own, as the proportional
  // part would take it to -10.1.
  EXPECT_EQ(a().bias_loop.integral, -10.0);
  EXPECT_EQ(hvDac().value.get(), -10.0);
}

TEST_F(SW63ChannelTest, AveragingIsHandedOverTruncatedAndRefusedWhenNotAboveZero) {
  a().averaging.value.set(2.9);
  cycle();
  EXPECT_EQ(load<std::int32_t>(kSw63ChannelA + SW63Channel::kAveraging), 2);
  // Infinity is above zero and refused all the same, as is NaN. A refused write leaves the former
  // value, here 2.9 and the default 0.5.
  for (double refused : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    a().averaging.value.set(refused);
    EXPECT_EQ(a().averaging.value.get(), 2.9);
    a().bucket_min.value.set(refused);
    EXPECT_EQ(a().bucket_min.value.get(), 0.5);
  }
}

TEST_F(SW63ChannelTest, DurationsLoadTicksOfFortyMicroseconds) {
  struct Case {
    double seconds;
    std::uint32_t ticks;
  };
  // A second is 25000 ticks, so 0.034 s must give exactly 850, not 849 after a truncated product.
  // 1e6 s would need 2.5e10 ticks and saturates at the largest 32-bit count. 0.005 s, which would
  // be 125 ticks, loads that largest count too, while 0.01 s is still converted.
  const Case cases[] = {{0.005, 0xFFFFFFFFu}, {0.034, 850u}, {10.0, 250000u}, {1e6, 0xFFFFFFFFu}, {0.01, 250u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    a().setDuration(c.seconds);
    EXPECT_EQ(load<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks), c.ticks);
  }
}

TEST_F(SW63ChannelTest, HoldCutsTheRunToOneTick) {
  struct Case {
    std::uint32_t before;
    std::uint32_t after;
  };
  // A finished run must stay at 0, since raising it to 1 would start another tick. Releasing the
  // hold does not bring the former count back: 5000 remains 1.
  for (const Case& c : {Case{1, 1}, Case{0, 0}, Case{5000, 1}}) {
    SCOPED_TRACE(c.before);
    store<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks, c.before);
    a().setHold(true);
    EXPECT_EQ(load<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks), c.after);
    EXPECT_EQ(load<std::uint8_t>(kSw63ChannelA + SW63Channel::kHold), 1);
    a().setHold(false);
    EXPECT_EQ(load<std::uint8_t>(kSw63ChannelA + SW63Channel::kHold), 0);
    EXPECT_EQ(load<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks), c.after);
  }
}

TEST_F(SW63ChannelTest, CompletionDataAndReset) {
  // Completion depends on the remaining ticks and data on the elapsed ticks, so a block with both
  // at 0 is complete and has no data.
  store<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks, 3);
  EXPECT_FALSE(a().isComplete());
  store<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks, 0);
  EXPECT_TRUE(a().isComplete());
  EXPECT_FALSE(a().hasData());
  store<std::uint32_t>(kSw63ChannelA + SW63Channel::kElapsedTicks, 7);
  EXPECT_TRUE(a().hasData());
  // The charge is put into a converter to show that the channel's reset reaches down to it.
  a1().charge.value.set(1e-12);
  a().reset();
  EXPECT_EQ(load<std::uint32_t>(kSw63ChannelA + SW63Channel::kElapsedTicks), 0u);
  EXPECT_EQ(a1().charge.value.get(), 0.0);
  EXPECT_EQ(a().charge.value.get(), 0.0);
  EXPECT_FALSE(a().hasData());

  // Unbound: nothing is read or written.
  a().bind(nullptr);
  // The word goes straight into memory, which still holds 0 remaining ticks. A bound channel would
  // now report both completion and data.
  store<std::uint32_t>(kSw63ChannelA + SW63Channel::kElapsedTicks, 7);
  EXPECT_FALSE(a().isComplete());
  EXPECT_FALSE(a().hasData());
  a().setDuration(10.0);
  a().setHold(true);
  a().reset();
  a().averaging.value.set(3.0);
  a().process();
  // With a block bound, the calls above would have left other words: 250000 ticks from the 10 s,
  // cut to 1 by the hold, a hold of 1, no elapsed ticks and an averaging of 3.
  EXPECT_EQ(load<std::uint32_t>(kSw63ChannelA + SW63Channel::kRemainingTicks), 0u);
  EXPECT_EQ(load<std::uint8_t>(kSw63ChannelA + SW63Channel::kHold), 0);
  EXPECT_EQ(load<std::uint32_t>(kSw63ChannelA + SW63Channel::kElapsedTicks), 7u);
  EXPECT_EQ(load<std::int32_t>(kSw63ChannelA + SW63Channel::kAveraging), 0);
}

TEST_F(SW63ChannelTest, TheZeroButtonClearsOnlyANonZeroZero) {
  const std::uint64_t stamp = a().zero.value.timestamp();
  // The clock moves on first, so that a write of the same 0 would show as a newer timestamp.
  tick();
  a().zero_button.value.set(true);
  EXPECT_EQ(a().zero.value.timestamp(), stamp);

  a().zero.value.set(2e-12);
  a1().zero.value.set(1e-12);
  a().zero_button.value.set(true);
  EXPECT_EQ(a().zero.value.get(), 0.0);
  EXPECT_EQ(a1().zero.value.get(), 0.0);
}

TEST(SW63ChannelAlone, OutsideAnSW63NothingIsProcessed) {
  test::TestRoot root;
  // The lines are declared before the channel that is given them, so they are destroyed after it.
  DigitalIO cap(named(&root, "cap")), sig(named(&root, "sig")), cal(named(&root, "cal")), hv(named(&root, "hv"));
  AnalogIO dac(named(&root, "dac")), temperature(named(&root, "temperature"));
  SW63Channel channel(named(&root, "a"), cap, sig, cal, hv, dac, temperature);
  root.init();
  std::uint8_t block[SW63Channel::kBlockSize] = {};
  channel.bind(block);
  channel.bias_command.value.set(500.0);
  channel.process();
  // A bound block and a command of 500 V are not enough: without an SW63 above it the channel
  // leaves even its output unset.
  EXPECT_TRUE(dac.isUnset());
  EXPECT_TRUE(channel.gnd_reference.isUnset());
  HTML page;
  channel.renderContentHTML(page);
  EXPECT_EQ(page.childCount(), 0u);
}

TEST_F(SW63ChannelTest, ThePreviewAndThePage) {
  HTML preview;
  a().renderPreviewHTML(preview);
  const auto figures = test::all(preview, "figure");
  // The count is asserted, not just expected, because the first element is read next.
  ASSERT_EQ(figures.size(), 1u);
  EXPECT_EQ(test::attr(*figures[0], "group"), "sw63-channels");
  EXPECT_EQ(test::attr(*figures[0], "right-axis-format"), "0.3f");
  const auto sources = test::all(preview, "x-data-source");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(test::attr(*sources[0], "color"), "blue");

  HTML page;
  a().renderContentHTML(page);
  EXPECT_EQ(test::all(page, "figure").size(), 4u);
  EXPECT_EQ(test::all(page, "x-data-source").size(), 11u);
  const std::string text = test::written(page);
  for (const char* label : {"Capacitor", "Singal", "Calibration"}) EXPECT_NE(text.find(label), std::string::npos);
  EXPECT_EQ(test::all(page, "hr").size(), 3u);
}

class SW63ScreenTest : public test::Sw63Board<test::NkFixture> {
 protected:
  void SetUp() override {
    test::Sw63Board<test::NkFixture>::SetUp();
    make();
  }
  void draw() {
    frame([this](ScreenGUI& gui) {
      gui.applyColors().applyMetrics();
      product->a.renderScreen(gui);
    });
  }
  // Tapping needs the text to be on an already drawn frame; the frame drawn afterwards handles the
  // tap.
  void press(const std::string& text) {
    tap(text);
    draw();
  }
};

TEST_F(SW63ScreenTest, TheSectionShowsItsValuesAndButtons) {
  product->a.charge.value.set(123.456e-9);
  draw();
  EXPECT_EQ(count("123.46"), 1);
  EXPECT_EQ(count("Bias"), 1);
  EXPECT_EQ(count("Low"), 1);
  EXPECT_EQ(count("Zero"), 1);

  // The toggle hides and shows the values.
  press("A");
  EXPECT_FALSE(product->a.show.isTrue());
  EXPECT_EQ(count("Bias"), 0);
  EXPECT_EQ(count("123.46"), 0);
  press("A");
  EXPECT_EQ(count("Bias"), 1);

  // The range button switches the capacitor line.
  press("Low");
  EXPECT_FALSE(product->cap_ab.isTrue());
  // The frame that handled the tap still carried the old range label, so a further one is needed
  // to see the new one.
  draw();
  EXPECT_EQ(count("High"), 1);

  // A command of exactly 0.1 V colours the bias button although the
  // regulation is off.
  product->a.bias_command.value.set(0.1);
  draw();
  ASSERT_NE(backgroundOf("+0V"), nullptr);
  EXPECT_EQ(backgroundOf("+0V")->color, static_cast<nk_color>(ScreenGUI::namedColor("red")));

  product->a.zero.value.set(1.234e-12);
  draw();
  EXPECT_EQ(count("1.234pA"), 1);  // about 3 significant digits before and after the point
}

TEST_F(SW63ScreenTest, TheBiasKeypadSetsTheCommand) {
  draw();
  press("Bias");
  EXPECT_TRUE(product->a.bias_edit.open);
  // The tap only opens the keypad; its title appears on the next frame.
  draw();
  EXPECT_EQ(count("Set Bias Voltage"), 1);
  for (const char* key : {"5", "0", "0", "Enter"}) press(key);
  EXPECT_FALSE(product->a.bias_edit.open);
  EXPECT_EQ(product->a.bias_command.value.get(), 500.0);
}

}  // namespace
