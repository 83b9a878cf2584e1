/*
 * Drives the keyboard popup by simulated clicks, from an input's focus to the text handed back.
 * The fixture's input opens LVOKeyboard::Instance when focused, and the keys then edit the popup's
 * own text area. OK copies that text to the target and fires its value-changed event, which the
 * fixture records in written_. Cancel, a click on the backdrop and a lost focus close the popup
 * and leave the target as it was. The last test works without the fixture and starts LVGL itself.
 */
#include "graphics/LVOKeyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "LvFixture.h"
#include "graphics/LVO.h"
#include "graphics/lv_sim.h"

namespace {

// A screen as the display component builds it: content first (a button and
// an input whose focus opens the keyboard, as an IO's input does), then the
// keyboard popup.
class LVOKeyboardTest : public test::LvFixture {
 protected:
  void SetUp() override {
    LvFixture::SetUp();
    // The first object() on the empty wrapper makes the screen itself, and the calls after it add
    // children.
    screen_.object().size(1024, 600);
    screen_.button();  // first in the focus group, so the input starts unfocused
    input_ = &screen_.textarea().oneLine().text("12");
    // numeric_ is read when the focus arrives, so a test can change it up to its click on the
    // input.
    input_->onFocused([this](LVO& input) { open(input, numeric_); });
    input_->onValueChanged([this](LVO& input) { written_.push_back(input.getText()); });
    // Rendered after the content because LVGL draws later children over earlier ones. The wrapper
    // returned is the panel, not the backdrop behind it.
    panel_ = &keyboard_.renderKeyboardLVO(screen_);
    screen_.loadScreen();
  }
  void TearDown() override {
    // The LVGL objects go while keyboard_ and the wrappers still exist, since members are
    // destroyed only after TearDown().
    screen_.destroy();
    LvFixture::TearDown();
  }

  // What an IO does when its input gets the focus.
  void open(LVO& input, bool numeric) {
    LVOKeyboard* kb = LVOKeyboard::Instance;
    // Instance is null until a keyboard has been rendered and again after that one is destroyed.
    if (!kb) return;
    kb->setTitle("Setpoint").setUnits("mA").setTarget(input);
    if (numeric) kb->numericMode();
    else kb->textMode();
    kb->show();
  }

  lv_obj_t* keys() { return keyboard_.getKeyboard(); }
  lv_coord_t panelWidth() { return lv_obj_get_style_width(keyboard_.getPanel(), LV_PART_MAIN); }

  LVO screen_;
  LVOKeyboard keyboard_;
  LVO* input_ = nullptr;
  LVO* panel_ = nullptr;
  bool numeric_ = true;
  std::vector<std::string> written_;
};

TEST_F(LVOKeyboardTest, ThePopupIsBuiltHiddenOverTheWholeDisplay) {
  EXPECT_EQ(LVOKeyboard::Instance, &keyboard_);
  EXPECT_EQ(panel_->get(), keyboard_.getPanel());
  EXPECT_FALSE(keyboard_.isShown());
  lv_obj_t* backdrop = keyboard_.getBackdrop();
  EXPECT_EQ(lv_obj_get_parent(backdrop), screen_.get());
  EXPECT_EQ(lv_obj_get_style_width(backdrop, LV_PART_MAIN), 1024);
  EXPECT_EQ(lv_obj_get_style_height(backdrop, LV_PART_MAIN), 600);
  // 150 of 255, so the screen stays visible behind the popup.
  EXPECT_EQ(lv_obj_get_style_bg_opa(backdrop, LV_PART_MAIN), 150);
  EXPECT_EQ(panelWidth(), 600);
  EXPECT_EQ(lv_obj_get_style_height(keyboard_.getPanel(), LV_PART_MAIN), LV_SIZE_CONTENT);
  EXPECT_EQ(lv_obj_get_style_shadow_width(keyboard_.getPanel(), LV_PART_MAIN), 35);
  EXPECT_STREQ(lv_label_get_text(keyboard_.getTitle()), "Keyboard");
  // The units label is a child of the text area, so it sits inside the field and moves with it.
  EXPECT_EQ(lv_obj_get_parent(keyboard_.getUnits()), keyboard_.getTextarea());
  EXPECT_TRUE(lv_textarea_get_one_line(keyboard_.getTextarea()));
  EXPECT_EQ(lv_keyboard_get_textarea(keys()), keyboard_.getTextarea());
  EXPECT_EQ(lv_obj_get_style_height(keys(), LV_PART_MAIN), 250);
}

TEST_F(LVOKeyboardTest, NumberModeIs420WideAndTextMode700) {
  keyboard_.numericMode();
  EXPECT_EQ(panelWidth(), 420);
  EXPECT_EQ(lv_keyboard_get_mode(keys()), LV_KEYBOARD_MODE_NUMBER);
  keyboard_.textMode();
  EXPECT_EQ(panelWidth(), 700);
  EXPECT_EQ(lv_keyboard_get_mode(keys()), LV_KEYBOARD_MODE_TEXT_LOWER);
  EXPECT_EQ(lv_obj_get_style_bg_opa(keys(), LV_PART_ITEMS), 20);
  // The getter above resolves a style for the object's current state only. The look of a pressed
  // and checked key has to be asked from the local style by its full selector.
  lv_style_value_t v{};
  ASSERT_EQ(lv_obj_get_local_style_prop(keys(), LV_STYLE_BG_OPA, &v, LV_PART_ITEMS | LV_STATE_PRESSED |
                                                                       LV_STATE_CHECKED),
            LV_RES_OK);
  EXPECT_EQ(v.num, 30);
}

TEST_F(LVOKeyboardTest, FocusingAnInputOpensThePopupWithItsText) {
  lv_sim_click(input_->get());
  EXPECT_TRUE(keyboard_.isShown());
  EXPECT_EQ(keyboard_.getTarget(), input_);
  EXPECT_STREQ(lv_textarea_get_text(keyboard_.getTextarea()), "12");
  EXPECT_STREQ(lv_label_get_text(keyboard_.getTitle()), "Setpoint");
  EXPECT_STREQ(lv_label_get_text(keyboard_.getUnits()), "mA");
  // The popup takes the focus while the input's own focus event is being handled, so the input
  // ends up unfocused.
  EXPECT_EQ(lv_group_get_focused(group_), keyboard_.getTextarea());
  EXPECT_FALSE(input_->isFocused());
  EXPECT_EQ(panelWidth(), 420);
}

TEST_F(LVOKeyboardTest, ReadyCopiesTheTextAndFiresTheTargetsValueChanged) {
  lv_sim_click(input_->get());
  // Only writes from here on count for the checks below.
  written_.clear();
  // The keys append to the text the popup opened with: "12" becomes "123.5".
  for (const char* key : {"3", ".", "5"}) ASSERT_TRUE(lv_sim_click_btn_text(keys(), key));
  EXPECT_TRUE(keyboard_.isShown());
  EXPECT_TRUE(written_.empty());  // nothing reaches the input while typing
  ASSERT_TRUE(lv_sim_click_btn_text(keys(), LV_SYMBOL_OK));
  EXPECT_STREQ(input_->getText(), "123.5");
  EXPECT_EQ(written_, std::vector<std::string>{"123.5"});
  EXPECT_FALSE(keyboard_.isShown());
  EXPECT_FALSE(lv_obj_has_state(keyboard_.getTextarea(), LV_STATE_FOCUSED));
}

TEST_F(LVOKeyboardTest, CancelLeavesTheTargetUnchanged) {
  lv_sim_click(input_->get());
  written_.clear();
  // Backspace turns "12" into "1", and the 9 makes it "19". The input still holds "12".
  lv_sim_click_btn_text(keys(), LV_SYMBOL_BACKSPACE);
  lv_sim_click_btn_text(keys(), "9");
  EXPECT_STREQ(lv_textarea_get_text(keyboard_.getTextarea()), "19");
  // The keyboard symbol is the cancel key.
  ASSERT_TRUE(lv_sim_click_btn_text(keys(), LV_SYMBOL_KEYBOARD));
  EXPECT_FALSE(keyboard_.isShown());
  EXPECT_STREQ(input_->getText(), "12");
  EXPECT_TRUE(written_.empty());
}

TEST_F(LVOKeyboardTest, ABackdropClickOrLosingTheFocusClosesWithoutWriting) {
  lv_sim_click(input_->get());
  lv_sim_type("7");  // the keypad types into the popup's text area
  EXPECT_STREQ(lv_textarea_get_text(keyboard_.getTextarea()), "127");
  lv_sim_click(keyboard_.getBackdrop());
  EXPECT_FALSE(keyboard_.isShown());
  EXPECT_STREQ(input_->getText(), "12");

  // Shown directly this time, without going through the input's focus handler.
  keyboard_.show();
  EXPECT_TRUE(keyboard_.isShown());
  lv_sim_click(keyboard_.getPanel());  // inside the panel: stays open
  EXPECT_TRUE(keyboard_.isShown());
  // Moving the group's focus away from the text area is enough to close the popup.
  lv_group_focus_next(group_);
  EXPECT_FALSE(keyboard_.isShown());
  EXPECT_STREQ(input_->getText(), "12");
}

TEST_F(LVOKeyboardTest, TextInputsGetTheLetterKeys) {
  numeric_ = false;
  lv_sim_click(input_->get());
  EXPECT_EQ(panelWidth(), 700);
  // "ABC" and "abc" switch the key map and type nothing, so only "O" and "k" are added to "12".
  for (const char* key : {"ABC", "O", "abc", "k"}) ASSERT_TRUE(lv_sim_click_btn_text(keys(), key));
  lv_sim_click_btn_text(keys(), LV_SYMBOL_OK);
  EXPECT_STREQ(input_->getText(), "12Ok");
}

TEST_F(LVOKeyboardTest, ShowDelayedWaitsFor200Milliseconds) {
  keyboard_.showDelayed();
  // One millisecond short of the delay, then exactly on it. The timer handler must run after each
  // tick, as advancing the tick alone fires no timer.
  lv_tick_inc(199);
  lv_timer_handler();
  EXPECT_FALSE(keyboard_.isShown());
  lv_tick_inc(1);
  lv_timer_handler();
  EXPECT_TRUE(keyboard_.isShown());
  // The timer runs once and is gone afterwards, so repeated calls leave none behind.
  EXPECT_EQ(lv_timer_get_count(), 0u);
}

TEST_F(LVOKeyboardTest, WithoutATargetReadyOnlyCloses) {
  keyboard_.show();
  // Cleared after show(), so OK finds no target although the popup is open.
  keyboard_.clearTarget();
  lv_sim_click_btn_text(keys(), LV_SYMBOL_OK);
  EXPECT_FALSE(keyboard_.isShown());
  EXPECT_STREQ(input_->getText(), "12");
}

TEST(LVOKeyboardAlone, DoesNothingBeforeItIsRenderedAndForgetsItselfWhenGone) {
  {
    LVOKeyboard keyboard;
    keyboard.numericMode().textMode().show().showDelayed().hide().apply().setTitle("x");
    // Rendering sets Instance, the constructor does not.
    EXPECT_EQ(LVOKeyboard::Instance, nullptr);
    EXPECT_FALSE(keyboard.isShown());
  }
  lv_deinit();
  lv_init();
  LVO screen;
  screen.object();
  // On the heap, so that it can be destroyed while the second one is still alive.
  LVOKeyboard* first = new LVOKeyboard();
  LVOKeyboard second;
  first->renderKeyboardLVO(screen);
  second.renderKeyboardLVO(screen);
  // The first keyboard rendered keeps Instance, and a later one does not replace it. When the
  // first goes, Instance becomes null and does not pass to the second.
  EXPECT_EQ(LVOKeyboard::Instance, first);
  delete first;
  EXPECT_EQ(LVOKeyboard::Instance, nullptr);
  screen.destroy();
  lv_deinit();
}

}  // namespace
