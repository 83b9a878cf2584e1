/*
 * Checks the LVO wrapper against simulated LVGL widgets: creating children, routing events,
 * applying styles and ending lifetimes. Child operations such as button() return the new child,
 * while setters and handlers return the wrapper they were called on, so the place of a call in a
 * chain decides which object it reaches. Handlers are kept in the wrapper, and one LVGL
 * registration leads to them, which has to follow the wrapper when it is moved and vanish when it
 * is destroyed. The tests build on root_, a screen made in SetUp(), and read results back from the
 * LVGL object through get().
 */
#include "graphics/LVO.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LvFixture.h"
#include "graphics/lv_sim.h"

namespace {

class LVOTest : public test::LvFixture {
 protected:
  void SetUp() override {
    LvFixture::SetUp();
    root_.object();
  }
  void TearDown() override {
    // The screen goes before the base fixture is torn down, so its objects are deleted while LVGL
    // is still in use.
    root_.destroy();
    LvFixture::TearDown();
  }

  // The object's own value of the property; a missing one fails the test.
  lv_style_value_t local(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    // EXPECT_EQ does not leave the function, so v is zeroed to give the caller a defined value
    // when the property is missing.
    lv_style_value_t v{};
    EXPECT_EQ(lv_obj_get_local_style_prop(obj, prop, &v, selector), LV_RES_OK) << "prop " << prop;
    return v;
  }
  // The style value is a union, so the caller picks the accessor that fits the property: colour,
  // number or pointer.
  lv_color_t localColor(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector = 0) {
    return local(obj, prop, selector).color;
  }
  int32_t localNum(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector = 0) {
    return local(obj, prop, selector).num;
  }
  const void* localPtr(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector = 0) {
    return local(obj, prop, selector).ptr;
  }

  LVO root_;
};

TEST_F(LVOTest, ObjectOnAnEmptyWrapperMakesAScreenAndOtherwiseAStyledChild) {
  LVO wrapper;
  EXPECT_EQ(wrapper.get(), nullptr);
  // An empty wrapper takes the new screen for itself and returns itself. Only the next object()
  // returns a different wrapper.
  LVO& same = wrapper.object();
  EXPECT_EQ(&same, &wrapper);
  ASSERT_NE(wrapper.get(), nullptr);
  EXPECT_EQ(lv_obj_get_parent(wrapper.get()), nullptr);  // a screen
  EXPECT_TRUE(wrapper.get()->local_styles.empty());       // and unstyled

  LVO& child = wrapper.object();
  EXPECT_NE(&child, &wrapper);
  EXPECT_EQ(child.getParent(), &wrapper);
  EXPECT_EQ(lv_obj_get_parent(child.get()), wrapper.get());
  EXPECT_EQ(localColor(child.get(), LV_STYLE_BG_COLOR), lv_color_hex(0xC5CBD3));
  // Opacity runs to 255, so 200 lets some of the parent's background through.
  EXPECT_EQ(localNum(child.get(), LV_STYLE_BG_OPA), 200);
  EXPECT_EQ(localNum(child.get(), LV_STYLE_BORDER_WIDTH), 0);
  EXPECT_EQ(localNum(child.get(), LV_STYLE_RADIUS), 4);
  wrapper.destroy();
}

TEST_F(LVOTest, AWrapperWithoutObjectIgnoresSettersAndChildren) {
  LVO empty;
  EXPECT_EQ(&empty.label("x"), &empty);
  // button() has no parent object to build on and returns the wrapper itself, so the setters after
  // it land on the same empty wrapper. A chain needs no null check in between.
  EXPECT_EQ(&empty.button().width(5).text("y").checked(true).readonly(true).tab("t"), &empty);
  EXPECT_EQ(empty.getChildren().size(), 0u);
  // An empty string and not null, so callers can use the text directly.
  EXPECT_STREQ(empty.getText(), "");
  EXPECT_FALSE(empty.isChecked());
  EXPECT_FALSE(empty.isReadonly());
  EXPECT_EQ(empty.addSeries(lv_color_hex(0)), nullptr);
  EXPECT_EQ(empty.get(), nullptr);
}

TEST_F(LVOTest, TwoClickHandlersRunInRegistrationOrderOnOneClick) {
  std::vector<std::string> calls;
  LVO& btn = root_.button();
  btn.onClicked([&](LVO& w) { calls.push_back(w.get() == btn.get() ? "first" : "wrong"); })
      .onClicked([&](LVO&) { calls.push_back("second"); })
      .onValueChanged([&](LVO&) { calls.push_back("value"); });
  lv_sim_click(btn.get());
  // "value" is missing because a plain button is not checkable, and a click on it sends no
  // value-changed event.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));

  calls.clear();
  LVO& other = root_.button();
  other.onReady([&](LVO&) { calls.push_back("ready"); });
  lv_sim_click(other.get());
  EXPECT_TRUE(calls.empty());
}

TEST_F(LVOTest, AWrapperHoldsOneRegistrationHoweverManyHandlers) {
  LVO& btn = root_.button();
  // Counted before the first handler, so that callbacks the widget already has do not matter.
  uint32_t before = lv_obj_get_event_count(btn.get());
  btn.onClicked([](LVO&) {}).onClicked([](LVO&) {}).onFocused([](LVO&) {}).onAny([](LVO&) {});
  // Attaching again while attached adds nothing. A second registration would run each handler
  // twice.
  btn.attachEvents();
  EXPECT_EQ(lv_obj_get_event_count(btn.get()), before + 1);
  EXPECT_TRUE(btn.isAttached());
  btn.detachEvents();
  EXPECT_EQ(lv_obj_get_event_count(btn.get()), before);
  btn.attachEvents();
  EXPECT_EQ(lv_obj_get_event_count(btn.get()), before + 1);
}

TEST_F(LVOTest, AnEarlierChildKeepsItsHandlersWhileSiblingsAreAdded) {
  int clicks = 0;
  LVO& first = root_.button();
  first.onClicked([&](LVO&) { ++clicks; });
  LVO* address = &first;
  // A container that moves its elements as it grows would break the reference in first and the
  // address its event registration leads to. A hundred siblings are enough to make a vector
  // reallocate.
  for (int i = 0; i < 100; ++i) root_.button().onClicked([](LVO&) {});
  lv_sim_click(first.get());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(&root_.getChildren().front(), address);
}

TEST_F(LVOTest, AMovedWrapperReceivesTheEventsAndIsTheParentOfItsChildren) {
  std::vector<LVO*> seen;
  // Wraps a button made by LVGL directly. The object still belongs to root_'s screen and is
  // deleted with it.
  LVO original(lv_btn_create(root_.get()));
  original.onClicked([&](LVO& w) { seen.push_back(&w); });
  LVO& label = original.label("inside");
  uint32_t registrations = lv_obj_get_event_count(original.get());

  LVO moved(std::move(original));
  EXPECT_EQ(original.get(), nullptr);
  // The same number as before: the registration is redirected to the new wrapper, not added a
  // second time.
  EXPECT_EQ(lv_obj_get_event_count(moved.get()), registrations);
  // The child's link to its parent has to follow the move, or it would lead to the emptied
  // wrapper.
  EXPECT_EQ(label.getParent(), &moved);
  lv_sim_click(label.get());  // lands on the button
  ASSERT_EQ(seen.size(), 1u);
  // The handler receives the wrapper that now holds the object, although it was registered on the
  // other one.
  EXPECT_EQ(seen[0], &moved);
}

TEST_F(LVOTest, HandlersAddedBeforeTheObjectExistsAttachLater) {
  int ready = 0;
  LVO late;
  // Without an object there is nothing to register with, so the handler is only stored.
  late.onReady([&](LVO&) { ++ready; });
  late.emit(LV_EVENT_READY);  // maps alone
  EXPECT_EQ(ready, 1);
  late.object();
  // Creating the object does not register the stored handlers. That takes the explicit
  // attachEvents() below.
  EXPECT_FALSE(late.isAttached());
  late.attachEvents();
  lv_event_send(late.get(), LV_EVENT_READY, nullptr);
  // One call from emit() and one through LVGL.
  EXPECT_EQ(ready, 2);
  late.destroy();
}

TEST_F(LVOTest, AnyHandlersRunAfterTheCodesOwnForEveryEvent) {
  std::vector<std::string> calls;
  LVO& obj = root_.object();
  obj.onAny([&](LVO&) { calls.push_back("any"); }).onValueChanged([&](LVO&) { calls.push_back("value"); });
  lv_event_send(obj.get(), LV_EVENT_VALUE_CHANGED, nullptr);
  lv_event_send(obj.get(), LV_EVENT_REFRESH, nullptr);
  // The any-handler was added first and still runs after the one for the code. The refresh event
  // has no handler of its own, so it adds just one "any".
  EXPECT_EQ(calls, (std::vector<std::string>{"value", "any", "any"}));
  obj.destroy();  // takes the registration off first: no deletion event reaches the handlers
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(LVOTest, AnEmptyHandlerRaisesBadFunctionCall) {
  LVO& btn = root_.button();
  // An empty std::function is accepted on registration and fails only when it is called.
  btn.onClicked(LVO::Handler());
  EXPECT_THROW(btn.emit(LV_EVENT_CLICKED), std::bad_function_call);
  // The same exception has to travel out through LVGL's event dispatch.
  EXPECT_THROW(lv_sim_click(btn.get()), std::bad_function_call);
  // The layer stays usable after the exception left it.
  int clicks = 0;
  root_.button().onClicked([&](LVO&) { ++clicks; });
  lv_sim_click(root_.getChildren().back().get());
  EXPECT_EQ(clicks, 1);
}

TEST_F(LVOTest, IconPlayIsThePlaySymbolAndOtherNamesAreEmpty) {
  LVO& play = root_.icon("play");
  EXPECT_EQ(std::string(play.getText()), std::string("\xEF\x81\x8B"));
  // A name without a symbol still creates a label, with empty text.
  EXPECT_STREQ(root_.icon("stop").getText(), "");
  EXPECT_STREQ(root_.label().getText(), "Text");  // no text given: the default
  // Fonts are global objects, so comparing addresses is enough.
  EXPECT_EQ(localPtr(play.get(), LV_STYLE_TEXT_FONT), &lv_font_montserrat_18);
  EXPECT_EQ(localColor(play.get(), LV_STYLE_TEXT_COLOR), lv_color_hex(0x1C2127));
  EXPECT_FALSE(lv_obj_has_flag(play.get(), LV_OBJ_FLAG_SCROLLABLE));
}

TEST_F(LVOTest, ReadonlyOnThenOffLeavesTheObjectClickable) {
  LVO& input = root_.textarea();
  input.readonly(true);
  EXPECT_TRUE(input.isReadonly());
  // Read-only works by taking away the clickable flag, so touches no longer reach the input, and
  // by a user state that changes the look.
  EXPECT_FALSE(lv_obj_has_flag(input.get(), LV_OBJ_FLAG_CLICKABLE));
  EXPECT_EQ(lv_obj_get_style_border_width(input.get(), LV_PART_MAIN), 0);  // the user-1 look
  input.readonly(false);
  EXPECT_FALSE(input.isReadonly());
  EXPECT_TRUE(lv_obj_has_flag(input.get(), LV_OBJ_FLAG_CLICKABLE));
  // The border is back, so switching off removes the state as well as restoring the flag.
  EXPECT_EQ(lv_obj_get_style_border_width(input.get(), LV_PART_MAIN), 2);
}

TEST_F(LVOTest, TextGoesToCheckboxesTextAreasAndLabelsOnly) {
  LVO& cb = root_.checkbox().text("Enabled");
  LVO& ta = root_.textarea().text(std::string("12.5"));
  LVO& label = root_.label("a").text("b");
  // A plain object has no text to set. The call is ignored, still returns the wrapper, and
  // getText() answers with an empty string.
  LVO& plain = root_.object().text("ignored");
  EXPECT_STREQ(cb.getText(), "Enabled");
  EXPECT_STREQ(ta.getText(), "12.5");
  EXPECT_STREQ(label.getText(), "b");
  EXPECT_STREQ(plain.getText(), "");
}

TEST_F(LVOTest, StatesAreSetClearedAndAsked) {
  LVO& cb = root_.checkbox();
  cb.checked(true).disabled(true);
  EXPECT_TRUE(cb.isChecked());
  EXPECT_TRUE(cb.isDisabled());
  // A mask of several states can be asked in one call.
  EXPECT_TRUE(cb.hasState(LV_STATE_CHECKED | LV_STATE_DISABLED));
  cb.checked(false).disabled(false).focused(true);
  EXPECT_FALSE(cb.isChecked());
  EXPECT_TRUE(cb.isFocused());
  cb.hidden();
  EXPECT_TRUE(lv_obj_has_flag(cb.get(), LV_OBJ_FLAG_HIDDEN));
  // The second argument chooses between setting the flag and clearing it.
  cb.shown().flag(LV_OBJ_FLAG_EVENT_BUBBLE, true);
  EXPECT_FALSE(lv_obj_has_flag(cb.get(), LV_OBJ_FLAG_HIDDEN));
  EXPECT_TRUE(lv_obj_has_flag(cb.get(), LV_OBJ_FLAG_EVENT_BUBBLE));
}

// The looks of the child operations, as (object, property, selector, value).
TEST_F(LVOTest, ChildOperationsGiveTheSystemsLook) {
  const lv_color_t container = lv_color_hex(0xC5CBD3), edge = lv_color_hex(0x8F99A8),
                   accent = lv_color_hex(0x2D72D2), ink = lv_color_hex(0x1C2127), page = lv_color_hex(0xD3D8DE),
                   bar = lv_color_hex(0xE5E8EB), white = lv_color_hex(0xFFFFFF);
  lv_obj_t* column = root_.column().get();
  lv_obj_t* row = root_.row().get();
  lv_obj_t* button = root_.button().get();
  lv_obj_t* ta = root_.textarea().get();
  lv_obj_t* cb = root_.checkbox().get();
  lv_obj_t* progress = root_.bar().get();
  lv_obj_t* chart = root_.chart().get();
  lv_obj_t* kb = root_.keyboard(LV_KEYBOARD_MODE_NUMBER).get();
  lv_obj_t* matrix = root_.buttonMatrix().get();
  // A selector joins a part with a state. Zero means the main part in its default state, and ind |
  // LV_STATE_CHECKED means the indicator while checked.
  const lv_style_selector_t items = LV_PART_ITEMS, ind = LV_PART_INDICATOR;

  struct Num {
    lv_obj_t* obj;
    lv_style_prop_t prop;
    lv_style_selector_t selector;
    int32_t value;
  };
  // localNum() reads the object's own styles only, so a value that came from a theme or a parent
  // would fail here. The text area's rows show how states work: its border is 2 wide by default
  // and 0 once disabled, while the text opacity stays at 255 so that a disabled value remains
  // readable.
  for (const Num& c : std::vector<Num>{
           {column, LV_STYLE_FLEX_FLOW, 0, LV_FLEX_FLOW_COLUMN},
           {column, LV_STYLE_BG_OPA, 0, 0},
           {column, LV_STYLE_PAD_LEFT, 0, 0},
           {column, LV_STYLE_PAD_ROW, 0, 5},
           {row, LV_STYLE_FLEX_FLOW, 0, LV_FLEX_FLOW_ROW},
           {row, LV_STYLE_FLEX_MAIN_PLACE, 0, LV_FLEX_ALIGN_SPACE_AROUND},
           {row, LV_STYLE_FLEX_CROSS_PLACE, 0, LV_FLEX_ALIGN_CENTER},
           {row, LV_STYLE_PAD_COLUMN, 0, 5},
           {button, LV_STYLE_LAYOUT, 0, LV_LAYOUT_FLEX},
           {button, LV_STYLE_FLEX_TRACK_PLACE, 0, LV_FLEX_ALIGN_CENTER},
           {button, LV_STYLE_PAD_TOP, 0, 15},
           {button, LV_STYLE_PAD_ROW, 0, 15},
           {ta, LV_STYLE_PAD_TOP, 0, 8},
           {ta, LV_STYLE_PAD_LEFT, 0, 10},
           {ta, LV_STYLE_BORDER_WIDTH, 0, 2},
           {ta, LV_STYLE_BORDER_WIDTH, LV_STATE_DISABLED, 0},
           {ta, LV_STYLE_TEXT_OPA, LV_STATE_DISABLED, 255},
           {cb, LV_STYLE_BG_OPA, ind, 200},
           {cb, LV_STYLE_BG_OPA, ind | LV_STATE_CHECKED, 255},
           {cb, LV_STYLE_BORDER_WIDTH, ind, 2},
           {chart, LV_STYLE_LINE_WIDTH, 0, 1},
           {chart, LV_STYLE_LINE_OPA, 0, 20},
           {kb, LV_STYLE_BG_OPA, 0, 0},
           {kb, LV_STYLE_PAD_ROW, 0, 5},
           {kb, LV_STYLE_BG_OPA, items, 220},
           {kb, LV_STYLE_RADIUS, items, 4},
           {matrix, LV_STYLE_PAD_COLUMN, 0, 8},
           {matrix, LV_STYLE_SHADOW_WIDTH, items, 0},
       }) {
    EXPECT_EQ(localNum(c.obj, c.prop, c.selector), c.value) << "prop " << c.prop << " selector " << c.selector;
  }

  struct Color {
    lv_obj_t* obj;
    lv_style_prop_t prop;
    lv_style_selector_t selector;
    lv_color_t value;
  };
  for (const Color& c : std::vector<Color>{
           {ta, LV_STYLE_BG_COLOR, LV_STATE_USER_1, container},
           {ta, LV_STYLE_BORDER_COLOR, 0, edge},
           {ta, LV_STYLE_BORDER_COLOR, LV_STATE_FOCUSED, accent},
           {cb, LV_STYLE_BG_COLOR, ind | LV_STATE_CHECKED, accent},
           {cb, LV_STYLE_BORDER_COLOR, ind | LV_STATE_FOCUSED, accent},
           {cb, LV_STYLE_BORDER_COLOR, ind, edge},
           {progress, LV_STYLE_BG_COLOR, 0, accent},
           {progress, LV_STYLE_BG_COLOR, ind, accent},
           {chart, LV_STYLE_LINE_COLOR, 0, ink},
           {kb, LV_STYLE_BG_COLOR, items, bar},
           {matrix, LV_STYLE_BG_COLOR, items | LV_STATE_CHECKED, accent},
           {matrix, LV_STYLE_TEXT_COLOR, items | LV_STATE_CHECKED, white},
       }) {
    // Compared as 32-bit numbers, which a failure can print as a single value.
    EXPECT_EQ(lv_color_to32(localColor(c.obj, c.prop, c.selector)), lv_color_to32(c.value))
        << "prop " << c.prop << " selector " << c.selector;
  }
  (void)page;

  EXPECT_EQ(localPtr(ta, LV_STYLE_TEXT_FONT), &lv_font_montserrat_20);
  EXPECT_EQ(localPtr(kb, LV_STYLE_TEXT_FONT, items), &lv_font_montserrat_24);
  EXPECT_EQ(localPtr(matrix, LV_STYLE_TEXT_FONT, items), &lv_font_montserrat_18);
  EXPECT_EQ(lv_keyboard_get_mode(kb), LV_KEYBOARD_MODE_NUMBER);
  EXPECT_EQ(lv_chart_get_type(chart), LV_CHART_TYPE_LINE);
  EXPECT_FALSE(lv_obj_has_flag(matrix, LV_OBJ_FLAG_SCROLLABLE));
}

TEST_F(LVOTest, TabViewsMarkTheActiveTabOnTheSideFacingTheContentAndJump) {
  // The size is measured across the tab bar: 106 is the width of a bar on the left, 50 the height
  // of one on top.
  LVO& left = root_.tabview(LV_DIR_LEFT, 106);
  // tab() returns the page, so calls chained to it style the page and not the tab view.
  LVO& home = left.tab("Home");
  left.tab("Audio");
  LVO& top = root_.tabview(LV_DIR_TOP, 50);
  const lv_style_selector_t checked = LV_PART_ITEMS | LV_STATE_CHECKED;
  lv_obj_t* left_btns = lv_tabview_get_tab_btns(left.get());
  // The mark lies on the edge that touches the content: the right edge for a bar on the left, the
  // bottom edge for a bar on top.
  EXPECT_EQ(localNum(left_btns, LV_STYLE_BORDER_SIDE, checked), LV_BORDER_SIDE_RIGHT);
  EXPECT_EQ(localNum(lv_tabview_get_tab_btns(top.get()), LV_STYLE_BORDER_SIDE, checked), LV_BORDER_SIDE_BOTTOM);
  EXPECT_EQ(localNum(left_btns, LV_STYLE_BORDER_WIDTH, checked), 5);
  EXPECT_EQ(localColor(left_btns, LV_STYLE_BG_COLOR, checked), lv_color_hex(0xD3D8DE));
  EXPECT_EQ(localNum(left_btns, LV_STYLE_TEXT_LINE_SPACE), 10);
  EXPECT_EQ(localNum(left.get(), LV_STYLE_RADIUS), 0);
  lv_obj_t* content = lv_tabview_get_content(left.get());
  // Without scrolling, a swipe over the content cannot change the tab.
  EXPECT_FALSE(lv_obj_has_flag(content, LV_OBJ_FLAG_SCROLLABLE));
  // LVGL puts the pages into the content object, so the page's LVGL parent is not the tab view.
  EXPECT_EQ(lv_obj_get_parent(home.get()), content);
  EXPECT_EQ(localColor(home.get(), LV_STYLE_BG_COLOR), lv_color_hex(0xD3D8DE));
  EXPECT_EQ(localNum(home.get(), LV_STYLE_PAD_ROW), 10);
  LVO& label = top.label("x");
  // On any other widget tab() adds nothing and returns the same wrapper.
  EXPECT_EQ(&label.tab("not a tab view"), &label);

  // Static because the callback below must convert to a plain function pointer and so cannot
  // capture. The starting value differs from the 0 that is expected.
  static uint32_t anim_time = 1;
  // LVGL calls event callbacks in the order they were added. This one comes after the tab view's
  // own, so it sees the animation time once that has been changed.
  lv_obj_add_event_cb(
      content, [](lv_event_t* e) { anim_time = lv_event_get_scroll_anim(e)->time; }, LV_EVENT_SCROLL_BEGIN,
      nullptr);
  // Index 1 is the second tab, "Audio". The first is already active, so clicking it would change
  // nothing.
  lv_sim_click_btn(left_btns, 1);
  EXPECT_EQ(lv_tabview_get_tab_act(left.get()), 1);
  EXPECT_EQ(anim_time, 0u);
}

TEST_F(LVOTest, NoTabAnimationAddsTheJumpToATabViewMadeElsewhere) {
  LVO tv(lv_tabview_create(root_.get(), LV_DIR_TOP, 40));
  lv_tabview_add_tab(tv.get(), "A");
  lv_tabview_add_tab(tv.get(), "B");
  // A wrapper around an existing tab view has not been through tabview(), so the jump has to be
  // asked for. It must come before the test's callback is added, or that would read the time too
  // early.
  tv.noTabAnimation();
  static uint32_t anim_time = 1;
  lv_obj_add_event_cb(
      lv_tabview_get_content(tv.get()), [](lv_event_t* e) { anim_time = lv_event_get_scroll_anim(e)->time; },
      LV_EVENT_SCROLL_BEGIN, nullptr);
  // The animation is requested explicitly, and the tab still has to change in zero time.
  lv_tabview_set_act(tv.get(), 1, LV_ANIM_ON);
  EXPECT_EQ(anim_time, 0u);
}

TEST_F(LVOTest, SizesPositionsAndLayoutReachTheObject) {
  // Later setters replace what earlier ones wrote. fullWidth() overrides the width of 100 and
  // keeps the height of 50, and the offsets of align() replace those of pos(), so x ends as 1 and
  // not 3.
  LVO& obj = root_.object().size(100, 50).fullWidth().pos(3, 4).align(LV_ALIGN_CENTER, 1, 2).grow(2);
  // Two plain numbers in pad() are the vertical and the horizontal padding: 10 at the top, 150 at
  // the right.
  obj.pad(10, 150).gap(7, LV_PART_ITEMS).textCenter().fontSize42().noScrollbar().flexCenter();
  EXPECT_EQ(lv_obj_get_style_width(obj.get(), LV_PART_MAIN), LV_PCT(100));
  EXPECT_EQ(lv_obj_get_style_height(obj.get(), LV_PART_MAIN), 50);
  EXPECT_EQ(lv_obj_get_style_x(obj.get(), LV_PART_MAIN), 1);
  EXPECT_EQ(lv_obj_get_style_align(obj.get(), LV_PART_MAIN), LV_ALIGN_CENTER);
  EXPECT_EQ(lv_obj_get_style_flex_grow(obj.get(), LV_PART_MAIN), 2);
  EXPECT_EQ(lv_obj_get_style_pad_top(obj.get(), LV_PART_MAIN), 10);
  EXPECT_EQ(lv_obj_get_style_pad_right(obj.get(), LV_PART_MAIN), 150);
  EXPECT_EQ(lv_obj_get_style_pad_row(obj.get(), LV_PART_ITEMS), 7);
  EXPECT_EQ(lv_obj_get_style_text_align(obj.get(), LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);
  EXPECT_EQ(lv_obj_get_style_text_font(obj.get(), LV_PART_MAIN), &lv_font_montserrat_42);
  EXPECT_EQ(lv_obj_get_scrollbar_mode(obj.get()), LV_SCROLLBAR_MODE_OFF);
  EXPECT_EQ(lv_obj_get_style_flex_main_place(obj.get(), LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
  // With a part as its second argument, pad() takes it as the selector, and the 6 applies to the
  // items.
  obj.pad(6, LV_PART_ITEMS);
  EXPECT_EQ(lv_obj_get_style_pad_left(obj.get(), LV_PART_ITEMS), 6);
  obj.contentSize();
  EXPECT_EQ(lv_obj_get_style_width(obj.get(), LV_PART_MAIN), LV_SIZE_CONTENT);
}

TEST_F(LVOTest, WidgetSettersReachTheirWidgets) {
  // LVGL keeps the pointer to the map and does not copy it, so the array must outlive the widget.
  // The empty string marks its end.
  static const char* map[] = {"LOW", "HIGH", ""};
  LVO& matrix = root_.buttonMatrix().buttonMap(map).buttonControlAll(LV_BTNMATRIX_CTRL_CHECKABLE).oneChecked();
  // Buttons are numbered from 0 in map order, so 1 is "HIGH".
  matrix.buttonControl(LV_BTNMATRIX_CTRL_CHECKED, 1);
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(matrix.get(), 1, LV_BTNMATRIX_CTRL_CHECKED));
  EXPECT_TRUE(lv_btnmatrix_get_one_checked(matrix.get()));

  // The second argument of barValue() asks for an animated change, which the widget's last_anim
  // confirms.
  LVO& progress = root_.bar().barRange(0, 10).barValue(7, true);
  EXPECT_EQ(lv_bar_get_value(progress.get()), 7);
  EXPECT_EQ(static_cast<lv_bar_t*>(progress.get())->last_anim, LV_ANIM_ON);

  LVO& chart = root_.chart(LV_CHART_TYPE_BAR).pointCount(10).shiftMode().divLines(10, 10).chartYRange(0, 500);
  // Returns LVGL's series and not the wrapper, so the chain ends here. nextValue() needs this
  // pointer.
  lv_chart_series_t* series = chart.addSeries(lv_color_hex(0x2D72D2));
  chart.nextValue(series, 42).refresh();
  EXPECT_EQ(lv_chart_get_type(chart.get()), LV_CHART_TYPE_BAR);
  // The first value of a new series goes to index 0.
  EXPECT_EQ(lv_chart_get_y_array(chart.get(), series)[0], 42);
  EXPECT_EQ(static_cast<lv_chart_t*>(chart.get())->ymax[0], 500);

  // LVGL counts angles in tenths of a degree, so 900 is a quarter turn.
  LVO& img = root_.image().imageSource("A:/root/logo.png").pivot(5, 6).angle(900);
  EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(img.get())), "A:/root/logo.png");
  EXPECT_EQ(lv_img_get_angle(img.get()), 900);

  LVO& ta = root_.textarea().oneLine();
  // The keyboard takes the text area's wrapper and ties itself to the LVGL object inside, which
  // must exist by then.
  LVO& kb = root_.keyboard(LV_KEYBOARD_MODE_TEXT_LOWER).keyboardTextarea(ta);
  EXPECT_EQ(lv_keyboard_get_textarea(kb.get()), ta.get());
  EXPECT_TRUE(lv_textarea_get_one_line(ta.get()));
  LVO& label = root_.label("long").longMode(LV_LABEL_LONG_DOT);
  EXPECT_EQ(lv_label_get_long_mode(label.get()), LV_LABEL_LONG_DOT);
}

TEST_F(LVOTest, DestroyDeletesTheObjectsAndLeavesWrappersWithout) {
  LVO screen;
  screen.object();
  LVO& row = screen.row();
  LVO& btn = row.button();
  int clicks = 0;
  btn.onClicked([&](LVO&) { ++clicks; });
  // Saved as raw pointers, since get() returns null once the wrappers have been emptied.
  lv_obj_t* screen_obj = screen.get();
  lv_obj_t* btn_obj = btn.get();

  // Destroying the screen empties the wrappers of its descendants but keeps them in place, which
  // is why btn can still be used below. Otherwise the reference would dangle.
  screen.destroy();
  EXPECT_FALSE(lv_obj_is_valid(screen_obj));
  EXPECT_FALSE(lv_obj_is_valid(btn_obj));
  EXPECT_EQ(screen.get(), nullptr);
  EXPECT_EQ(btn.get(), nullptr);
  EXPECT_EQ(&btn.label("after"), &btn);  // does nothing
  EXPECT_EQ(clicks, 0);
}

TEST_F(LVOTest, AWrapperGoneBeforeItsObjectTakesItsRegistrationAlong) {
  lv_obj_t* btn = lv_btn_create(root_.get());
  uint32_t before = lv_obj_get_event_count(btn);
  {
    // The wrapper did not create this button, and its end must leave the button in place.
    LVO temporary(btn);
    temporary.onClicked([](LVO&) { FAIL() << "a handler of a destroyed wrapper ran"; });
    EXPECT_EQ(lv_obj_get_event_count(btn), before + 1);
  }
  EXPECT_EQ(lv_obj_get_event_count(btn), before);
  // The button is still there and clickable. A registration left behind would lead into the
  // destroyed wrapper.
  lv_sim_click(btn);
}

TEST_F(LVOTest, LoadScreenMakesTheWrappedScreenActive) {
  LVO screen;
  screen.object().size(1024, 600).bgColor(lv_color_hex(0xE5E8EB)).noScroll();
  // The display changes only here: object() creates a screen without making it active.
  screen.loadScreen();
  EXPECT_EQ(lv_scr_act(), screen.get());
  EXPECT_FALSE(lv_obj_has_flag(screen.get(), LV_OBJ_FLAG_SCROLLABLE));
  screen.destroy();
}

}  // namespace
