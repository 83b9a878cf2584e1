// The immediate-mode IO widgets: SI and fixed texts, the units popup, rows
// that edit IOs, and the style's colours; headless frames of the layer.

#include "graphics/nkio.h"

#include <gtest/gtest.h>

#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "graphics/ScreenPopup.h"
#include "NkFixture.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

// Fixture for the widgets: frames are drawn without a screen, and the clock moves when a test
// calls tick. SetUp applies the style after the base class, so each test's frames use the widgets'
// own colours.
class NkioTest : public test::Clocked<test::NkFixture> {
 protected:
  void SetUp() override {
    test::Clocked<test::NkFixture>::SetUp();
    nkio::apply_style(&ctx_);
  }
  void draw(const std::function<void()>& page) {
    frame([&](ScreenGUI&) { page(); });
  }
  // Taps the text and draws the frame that takes it in.
  void press(const std::string& text, const std::function<void()>& page, int nth = 0) {
    tap(text, nth);
    draw(page);
  }
  // The background of the nth widget drawn with the text.
  nk_color backgroundColor(const std::string& text, int nth) const {
    // Relies on a widget drawing its filled background before its text: the last filled rectangle
    // seen belongs to the text that follows. The short-circuit means nth counts down on matching
    // texts alone, so 0 is the first match. With no match the result is a value-initialised
    // colour.
    nk_color last{};
    for (const auto& c : commands()) {
      if (c.type == NK_COMMAND_RECT_FILLED) last = c.color;
      if (c.type == NK_COMMAND_TEXT && c.text == text && nth-- == 0) return last;
    }
    return {};
  }

  // Parent of the tests' IOs. As a fixture member it outlives the IOs, which are locals of the
  // test bodies.
  Component top{named(nullptr, "top")};
};

TEST_F(NkioTest, SiAndFixedTexts) {
  struct Case {
    double value;
    const char* units;  // null: never set
    int digits;
    const char* text;
  };
  // Scaling needs units: 0.0125 with A becomes 12.5mA, but without units it stays 0.0125. 1e30 is
  // beyond the prefixes and is printed unscaled, so the m after it is the unit.
  const Case cases[] = {
      {0.0125, "A", 3, "12.5mA"}, {2.5e7, "V", 3, "25MV"}, {0.0125, nullptr, 3, "0.0125"}, {1.0, "V", 3, "1V"},
      {1000.0, "V", 3, "1KV"},    {0.0, "V", 3, "0V"},     {-3.3e-9, "F", 2, "-3.3nF"},  {1e30, "m", 2, "1e+30m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VTree tree = named(&top, "io");
    if (c.units) tree.set("units", c.units);
    AnalogIO io(tree);
    io.init();  // gives it its attributes
    io.value.set(c.value);
    EXPECT_EQ(nkio::si_text(io, c.digits), c.text);
  }
  // Each integer digit after the first takes away one decimal, down to none: 123.456 with 4 keeps
  // 4 - 2 = 2 decimals, 12345.6 with 2 keeps none, and 0.5 keeps all 4.
  EXPECT_EQ(nkio::fixed_text(4, 123.456), "123.46");
  EXPECT_EQ(nkio::fixed_text(4, 0.5), "0.5000");
  EXPECT_EQ(nkio::fixed_text(4, 0.0), "0.0000");
  EXPECT_EQ(nkio::fixed_text(2, 12345.6), "12346");
  EXPECT_EQ(nkio::int_text(-1234), "-1234");
  // A factor that is not in the table is added without a prefix.
  EXPECT_EQ(nkio::si_prefixes[2.0], "");
  // The keys are the factors a value is multiplied by, so they run opposite to the prefix: 1000
  // times 1e-3 is 1, shown with K.
  EXPECT_EQ(nkio::si_prefixes[1e-3], "K");
  EXPECT_EQ(nkio::si_prefixes[1e6], "u");
}

TEST_F(NkioTest, TheUnitsPopupChoosesAFactorAndCancelPutsBackTheOneFound) {
  AnalogIO factor(named(&top, "factor"));
  factor.init();
  // A factor of 1e3 turns amperes into milliamperes, hence the button text mA below.
  factor.value.set(1e3);
  const std::vector<double> allowed{1.0, 1e3, 1e6};
  const auto page = [&] {
    nk_layout_row_dynamic(&ctx_, 40, 1);
    nkio::units_popup(&ctx_, factor, "A", allowed);
  };
  draw(page);
  ASSERT_EQ(count("mA"), 1);
  press("mA", page);
  EXPECT_EQ(nkio::open_units_popup(), &factor);
  EXPECT_EQ(count("Select Units"), 1);
  // 90 pixels a factor, centred on 780 from the window's content area.
  const nk_command* background = backgroundOf("Select Units");
  ASSERT_NE(background, nullptr);
  EXPECT_FLOAT_EQ(background->rect.w, 270);
  // (780 - 270) / 2 = 255, measured after taking off the window's origin and padding.
  EXPECT_FLOAT_EQ(background->rect.x - (1 + ctx_.style.window.padding.x), 255);
  // The popup's buttons: the factor held is on.
  EXPECT_EQ(backgroundColor("mA", 1), nkio::accent);
  EXPECT_NE(backgroundColor("uA", 0), nkio::accent);
  EXPECT_EQ(count("A"), 1);

  // The factor already held: nothing changes.
  const auto stamp = factor.value.timestamp();
  // Moves the clock so that a write would leave a different timestamp; without it the comparison
  // below could not tell.
  tick();
  press("mA", page, 1);
  EXPECT_EQ(nkio::open_units_popup(), nullptr);
  EXPECT_EQ(factor.value.timestamp(), stamp);

  // Changed elsewhere while open, then cancelled: back to the factor found.
  draw(page);
  // The extra frame before this tap lets the window take input again after the popup has closed.
  press("mA", page);
  ASSERT_EQ(nkio::open_units_popup(), &factor);
  tick();
  // Makes the current factor differ from the one found at opening, so Cancel has to restore 1e3
  // and cannot pass by leaving the value alone.
  factor.value.set(1e6);
  draw(page);
  press("Cancel", page);
  EXPECT_EQ(factor.value.get(), 1e3);
  EXPECT_EQ(nkio::open_units_popup(), nullptr);

  // Another factor chosen.
  draw(page);
  press("mA", page);
  tick();
  press("uA", page);
  EXPECT_EQ(factor.value.get(), 1e6);
}

TEST_F(NkioTest, RowsEditTheirIOs) {
  ButtonIO button(named(&top, "run").set("hold", "true").set("label", "Run"));
  DigitalIO flag(named(&top, "flag").set("label", "Flag"));
  AnalogIO gain(named(&top, "gain").set("label", "Gain").set("units", "V").set("readonly", "true"));
  for (IOBase* io : std::initializer_list<IOBase*>{&button, &flag, &gain}) io->init();
  button.value.set(false);
  flag.value.set(false);
  gain.value.set(1.5);
  const auto page = [&] {
    nkio::io_row(&ctx_, button);
    nkio::on_off_row(&ctx_, flag, "Off", "On");
    nkio::io_row(&ctx_, gain);
  };
  draw(page);
  // With hold set, each press flips the value, starting from the false set above.
  for (const bool expected : {true, false, true}) {
    tick();
    press("Run", page);
    EXPECT_EQ(button.value.get(), expected);
  }
  tick();
  press("On", page);
  EXPECT_TRUE(flag.value.get());
  // The flag changes during the frame that takes the tap, so the colours are checked in a fresh
  // one.
  draw(page);
  EXPECT_EQ(backgroundOf("On")->color, nkio::accent);
  EXPECT_NE(backgroundOf("Off")->color, nkio::accent);
  tick();
  press("Off", page);
  EXPECT_FALSE(flag.value.get());
  EXPECT_EQ(count("Gain 1.5V"), 1) << "a read-only IO's row is text";
}

TEST_F(NkioTest, EditButtonsOpenTheKeypadKeptWithTheContext) {
  ScreenPopup popup(named(&top, "keypad"));
  nkio::set_keypad(&ctx_, &popup);
  AnalogIO level(named(&top, "level").set("label", "Level"));
  level.init();
  // Two thirds separates the two texts: the row rounds to 6 digits, while the keypad starts from
  // 16, so opening it does not cut the value down.
  level.value.set(2.0 / 3.0);
  const auto page = [&] {
    nkio::io_row(&ctx_, level);
    popup.render(&ctx_);
  };
  draw(page);
  ASSERT_EQ(count("0.666667"), 1) << "6 significant digits";
  press("0.666667", page);
  EXPECT_TRUE(popup.open);
  EXPECT_EQ(popup.target, &level);
  EXPECT_EQ(popup.textValue(), "0.6666666666666666");
  // The keypad is a local of this test and the context is not, so the pointer is cleared before
  // the keypad goes away.
  nkio::set_keypad(&ctx_, nullptr);
}

TEST_F(NkioTest, TheStylesColours) {
  const auto page = [&] {
    nk_layout_row_dynamic(&ctx_, 40, 2);
    nkio::accent_button(&ctx_, "Accent");
    nkio::colored_button(&ctx_, "Green", nk_rgb(0, 200, 0));
  };
  draw(page);
  EXPECT_EQ(backgroundOf("Accent")->color, nk_rgb(255, 120, 41));
  EXPECT_EQ(borderOf("Accent")->color, nk_rgb(255, 120, 41));
  EXPECT_EQ(backgroundOf("Green")->color, nk_rgb(0, 200, 0));
  // The window's background is the first command of a frame, ahead of its widgets.
  EXPECT_EQ(commands().front().color, nk_rgb(0, 0, 0)) << "the window's background";
  EXPECT_EQ(ctx_.style.button.border_color_active, nkio::accent_dark);
  EXPECT_EQ(ctx_.style.button.border_color_hover, ctx_.style.button.border_color);
  EXPECT_EQ(ctx_.style.window.popup_border, 2);
}

}  // namespace
