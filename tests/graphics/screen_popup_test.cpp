// The keypad popup: the values its texts convert to by target type, its key
// layouts and keys typed through the input step into the edit field, and
// its place; headless frames of the immediate-mode layer.

#include "graphics/ScreenPopup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/AnalogIO.h"
#include "core/StringIO.h"
#include "graphics/nkio.h"
#include "NkFixture.h"
#include "support/ClockedTest.h"

namespace {

using test::named;

// Frames whose input step hands the keypad's queued keys to the layer, as
// the renderer's does.
class ScreenPopupTest : public test::Clocked<test::NkFixture> {
 protected:
  void SetUp() override {
    test::Clocked<test::NkFixture>::SetUp();
    nkio::apply_style(&ctx_);
    nkio::set_keypad(&ctx_, &popup);
    applied = 0;
    popup.get(ScreenPopup::EVENT_APPLIED).connect([this] { ++applied; });
  }
  void TearDown() override {
    nkio::set_keypad(&ctx_, nullptr);
    test::Clocked<test::NkFixture>::TearDown();
  }
  void show() {
    pending_.push_back([this] { popup.feedInput(&ctx_); });
    frame([this](ScreenGUI&) { popup.render(&ctx_); });
  }
  // Taps a key of the last frame and draws the frames that take it in.
  void press(const std::string& key) {
    tap(key);
    show();
    show();
  }

  Component top{named(nullptr, "top")};
  ScreenPopup popup{named(&top, "keypad")};
  AnalogIO real{named(&top, "real").set("label", "Real")};
  IO<int> integer{named(&top, "integer")};
  StringIO text{named(&top, "text")};
  int applied = 0;
};

TEST_F(ScreenPopupTest, AppliedTextsConvertByTheTargetsType) {
  struct Case {
    const char* text;
    double before;
    double after;  // NaN: not-a-number
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case reals[] = {{"2.5e-3", 1, 0.0025}, {"1e", 1, 1},     {"-inf", 1, -inf},  {"Infinity", 1, inf},
                        {"NaN", 1, nan},       {"nan", 1, nan},  {"-NAN(1)", 1, nan}, {"0x10", 1, 1},
                        {" 5", 1, 1},          {"5 ", 1, 1},     {"1e+", 1, 1},       {"", 1, 1}};
  for (const Case& c : reals) {
    SCOPED_TRACE(c.text);
    tick();
    real.value.set(c.before);
    popup.editFloat(real);
    popup.setText(c.text);
    const int before = applied;
    popup.apply();
    if (std::isnan(c.after))
      EXPECT_TRUE(std::isnan(real.value.get()));
    else
      EXPECT_EQ(real.value.get(), c.after);  // exactly
    EXPECT_TRUE(popup.closed);
    EXPECT_FALSE(popup.open);
    EXPECT_EQ(applied, before + 1);
  }

  const std::pair<const char*, int> integers[] = {
      {"2147483648", 7}, {"-2147483648", std::numeric_limits<int>::min()}, {"2147483647", 2147483647},
      {"12a", 7},        {"+12", 12},  {"-", 7}, {"1.5", 7}};
  for (const auto& [entry, expected] : integers) {
    SCOPED_TRACE(entry);
    tick();
    integer.value.set(7);
    popup.editInteger(integer);
    popup.setText(entry);
    popup.apply();
    EXPECT_EQ(integer.value.get(), expected);
  }

  text.value.set("old");
  popup.editString(text);
  popup.setText("new text");
  popup.apply();
  EXPECT_EQ(text.value.get(), "new text");
}

TEST_F(ScreenPopupTest, EditingShowsTheValueAndChoosesTheKeys) {
  real.value.set(1.0 / 3.0);
  popup.editFloat(real);
  EXPECT_EQ(popup.textValue(), "0.3333333333333333");
  EXPECT_EQ(popup.entryKind, ScreenPopup::Float);
  EXPECT_EQ(popup.keyLayout, ScreenPopup::Numeric);
  EXPECT_TRUE(popup.open);
  EXPECT_FALSE(popup.closed);
  show();
  EXPECT_EQ(count("7"), 1);
  EXPECT_EQ(count("Real"), 1) << "the target's label heads the popup";

  // "H" hides the keys and brings back the entry kind's own.
  press("H");
  EXPECT_EQ(popup.keyLayout, ScreenPopup::Hidden);
  EXPECT_EQ(count("7"), 0);
  EXPECT_EQ(count("OK"), 0);
  press("H");
  EXPECT_EQ(popup.keyLayout, ScreenPopup::Numeric);

  text.value.set("abc");
  popup.editString(text);
  show();
  EXPECT_EQ(popup.keyLayout, ScreenPopup::Letters);
  press("H");
  press("H");
  EXPECT_EQ(popup.keyLayout, ScreenPopup::Letters);
  EXPECT_EQ(count("q"), 1);
  press("AB");
  EXPECT_TRUE(popup.upperCase);
  EXPECT_EQ(count("!"), 1);
  EXPECT_EQ(count("Q"), 1);
  EXPECT_EQ(count("q"), 0);
  press("AB");
  EXPECT_FALSE(popup.upperCase);
  EXPECT_EQ(count("1"), 1);

  integer.value.set(42);
  popup.editInteger(integer);
  show();
  EXPECT_EQ(popup.textValue(), "42");
  press("H");
  press("H");
  EXPECT_EQ(popup.keyLayout, ScreenPopup::Numeric);
  EXPECT_EQ(count("7"), 1);
}

TEST_F(ScreenPopupTest, KeysReachTheEditFieldInTheNextFrame) {
  real.value.set(5);
  popup.editFloat(real);
  show();
  EXPECT_EQ(popup.textValue(), "5");
  press("\xC3\x97");
  for (const char* key : {"1", "2", "."}) press(key);
  EXPECT_EQ(popup.textValue(), "12.");
  press("\xC2\xAB");
  EXPECT_EQ(popup.textValue(), "12");
  tick();
  press("OK");
  EXPECT_EQ(real.value.get(), 12.0);
  EXPECT_TRUE(popup.closed);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(count("7"), 0) << "closed";

  // A press that activates the field selects its text: the next key
  // replaces it. (Opening gave it the focus: a press elsewhere takes it.)
  text.value.set("old");
  popup.editString(text);
  show();
  tap("Text");
  show();
  struct nk_rect field;
  ASSERT_TRUE(nk_sim_find_text(&ctx_, "old", &field));
  tapAt(static_cast<int>(field.x + 2), static_cast<int>(field.y + field.h / 2));
  show();
  for (const char* key : {"a", "b"}) press(key);
  EXPECT_EQ(popup.textValue(), "ab");
  press("\xC3\x97");
  EXPECT_EQ(popup.textValue(), "");
  press("Cancel");
  EXPECT_TRUE(popup.closed);
  EXPECT_EQ(applied, 1) << "a cancel applies nothing";
}

TEST_F(ScreenPopupTest, ThePopupLiesAtItsPlaceForNumbersAndForText) {
  // The popup's rectangle is given from the window's content area.
  const float left = 1 + ctx_.style.window.padding.x;
  const float top_ = 1 + ctx_.style.window.padding.y;
  // The second large filled rectangle: the window's background comes first.
  const auto background = [&]() -> struct nk_rect {
    int large = 0;
    for (const nk_command& c : commands())
      if (c.type == NK_COMMAND_RECT_FILLED && c.rect.h >= 400 && ++large == 2) return c.rect;
    return {};
  };
  popup.editFloat(real);
  show();
  struct nk_rect r = background();
  EXPECT_FLOAT_EQ(r.x - left, 165);
  EXPECT_FLOAT_EQ(r.y - top_, 2);
  EXPECT_FLOAT_EQ(r.w, 450);
  EXPECT_FLOAT_EQ(r.h, 475);
  popup.editString(text);
  show();
  r = background();
  EXPECT_FLOAT_EQ(r.x - left, 25);
  EXPECT_FLOAT_EQ(r.w, 730);
  EXPECT_FLOAT_EQ(r.h, 475);
}

}  // namespace
