/*
 * Checks the retained-mode object layer through its public calls: the tests build small widget
 * trees, drive them with sent events, simulated clicks and keys or ticks advanced by hand, and
 * read back states, texts and recorded events. The suite names used with TEST_F are aliases of one
 * fixture, so each of those tests starts from a newly initialised layer with a display and a
 * default focus group. Buttons and text areas join that group when created and the first one takes
 * the focus, which shapes many of the expected event lists. Tests written with plain TEST run
 * without the fixture and set up what they need themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LvFixture.h"
#include "graphics/lv.h"
#include "graphics/lv_sim.h"

using test::EventLog;
using test::LvFixture;

namespace {

using LvObjects = LvFixture;
using LvEvents = LvFixture;
using LvStyles = LvFixture;
using LvInput = LvFixture;
using LvGroups = LvFixture;
using LvTimers = LvFixture;
using LvScreens = LvFixture;
using LvTextarea = LvFixture;
using LvKeyboard = LvFixture;
using LvWidgets = LvFixture;

// ---------------------------------------------------------------------------
// Tree

TEST_F(LvObjects, DeletionTellsTheObjectBeforeItsChildrenAndFreesTheSubtree) {
  // One log serves all three objects, so the entries give the order across objects and not just
  // the events of each.
  EventLog log;
  lv_obj_t* parent = lv_obj_create(screen_);
  lv_obj_t* a = lv_obj_create(parent);
  lv_obj_t* b = lv_label_create(a);
  log.watch(parent, "parent", LV_EVENT_DELETE);
  log.watch(a, "a", LV_EVENT_DELETE);
  log.watch(b, "b", LV_EVENT_DELETE);
  // The screen has a log of its own, so that its event does not count among the three deletions
  // expected in the other.
  EventLog screen_log;
  screen_log.watch(screen_, "screen", LV_EVENT_CHILD_DELETED);

  lv_obj_del(parent);

  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0].first, "parent");
  EXPECT_EQ(log.entries[1].first, "a");
  EXPECT_EQ(log.entries[2].first, "b");
  EXPECT_FALSE(lv_obj_is_valid(parent));
  EXPECT_FALSE(lv_obj_is_valid(a));
  EXPECT_FALSE(lv_obj_is_valid(b));
  EXPECT_EQ(lv_obj_get_child_cnt(screen_), 0u);
  // A single event: the screen hears about its direct child only, not about a and b deeper in the
  // deleted subtree.
  EXPECT_EQ(screen_log.codes("screen"), std::vector<lv_event_code_t>{LV_EVENT_CHILD_DELETED});
}

TEST_F(LvObjects, CleanKeepsTheObjectAndDeletesItsChildren) {
  lv_obj_t* parent = lv_obj_create(screen_);
  lv_obj_t* a = lv_btn_create(parent);
  lv_obj_t* b = lv_label_create(parent);
  lv_obj_clean(parent);
  EXPECT_TRUE(lv_obj_is_valid(parent));
  EXPECT_FALSE(lv_obj_is_valid(a));
  EXPECT_FALSE(lv_obj_is_valid(b));
  EXPECT_EQ(lv_obj_get_child_cnt(parent), 0u);
}

TEST_F(LvObjects, ChildrenKeepTheirOrderAndCountFromTheEnd) {
  lv_obj_t* parent = lv_obj_create(screen_);
  lv_obj_t* a = lv_obj_create(parent);
  lv_obj_t* b = lv_obj_create(parent);
  lv_obj_t* c = lv_obj_create(parent);
  EXPECT_EQ(lv_obj_get_child(parent, 0), a);
  // Negative indexes count back from the last child, so -1 is c. Index 3 is one past the end of
  // three children and gives null; it does not wrap.
  EXPECT_EQ(lv_obj_get_child(parent, -1), c);
  EXPECT_EQ(lv_obj_get_child(parent, 3), nullptr);
  EXPECT_EQ(lv_obj_get_index(b), 1u);
  EXPECT_EQ(lv_obj_get_parent(b), parent);
  EXPECT_EQ(lv_obj_get_screen(b), screen_);
}

TEST_F(LvObjects, ClassesAreCheckedExactlyOrAlongTheirBases) {
  lv_obj_t* kb = lv_keyboard_create(screen_);
  // The keyboard builds on the button matrix, which builds on the base object. The type check
  // compares the object's own class only, while the class check also accepts its bases.
  EXPECT_TRUE(lv_obj_check_type(kb, &lv_keyboard_class));
  EXPECT_FALSE(lv_obj_check_type(kb, &lv_btnmatrix_class));
  EXPECT_TRUE(lv_obj_has_class(kb, &lv_btnmatrix_class));
  EXPECT_TRUE(lv_obj_has_class(kb, &lv_obj_class));
  EXPECT_FALSE(lv_obj_has_class(kb, &lv_label_class));
}

TEST_F(LvObjects, WidgetCallsOnObjectsOfAnotherClassChangeNothing) {
  lv_obj_t* label = lv_label_create(screen_);
  lv_obj_t* plain = lv_obj_create(screen_);
  // Each setter is called on an object it does not serve. The label must keep the text it was
  // created with, and the getters must answer a wrong class with an empty string, not null.
  lv_textarea_set_text(label, "x");
  lv_checkbox_set_text(label, "x");
  lv_label_set_text(plain, "x");
  EXPECT_STREQ(lv_label_get_text(label), "Text");
  EXPECT_STREQ(lv_label_get_text(plain), "");
  EXPECT_STREQ(lv_textarea_get_text(label), "");
}

// ---------------------------------------------------------------------------
// Events

TEST_F(LvEvents, CallbacksRunAfterTheClassInRegistrationOrderForTheirCode) {
  EventLog log;
  lv_obj_t* btn = lv_btn_create(screen_);
  log.watch(btn, "first", LV_EVENT_CLICKED);
  // Without a filter the watcher takes all codes. It still runs in its place by registration,
  // between the two filtered ones.
  log.watch(btn, "any");
  log.watch(btn, "second", LV_EVENT_CLICKED);
  log.watch(btn, "other", LV_EVENT_VALUE_CHANGED);

  // The event is sent directly, with no press or release around it, so the unfiltered watcher adds
  // exactly one entry and the total is three.
  lv_event_send(btn, LV_EVENT_CLICKED, nullptr);

  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_EQ(log.entries[0].first, "first");
  EXPECT_EQ(log.entries[1].first, "any");
  EXPECT_EQ(log.entries[2].first, "second");
}

TEST_F(LvEvents, ARemovedCallbackNoLongerRuns) {
  EventLog log;
  lv_obj_t* btn = lv_btn_create(screen_);
  lv_event_dsc_t* first = log.watch(btn, "first", LV_EVENT_CLICKED);
  log.watch(btn, "second", LV_EVENT_CLICKED);
  EXPECT_TRUE(lv_obj_remove_event_dsc(btn, first));
  // The descriptor has already gone, so the second removal finds nothing and returns false. The
  // log's destructor meets the same case, since its list still holds the removed descriptor.
  EXPECT_FALSE(lv_obj_remove_event_dsc(btn, first));
  lv_event_send(btn, LV_EVENT_CLICKED, nullptr);
  EXPECT_TRUE(log.codes("first").empty());
  EXPECT_EQ(log.codes("second").size(), 1u);
  EXPECT_EQ(lv_obj_get_event_count(btn), 1u);
}

TEST_F(LvEvents, DeletingTheTargetInACallbackStopsTheRestAndReportsInvalid) {
  EventLog log;
  lv_obj_t* btn = lv_btn_create(screen_);
  // Deletes the object while its own event is being delivered. It is registered before the
  // watcher, so the watcher's turn would come when the object no longer exists.
  lv_obj_add_event_cb(btn, [](lv_event_t* e) { lv_obj_del(lv_event_get_target(e)); }, LV_EVENT_CLICKED, nullptr);
  log.watch(btn, "after", LV_EVENT_CLICKED);
  EXPECT_EQ(lv_event_send(btn, LV_EVENT_CLICKED, nullptr), LV_RES_INV);
  EXPECT_FALSE(lv_obj_is_valid(btn));
  EXPECT_TRUE(log.entries.empty());
  EXPECT_EQ(lv_event_send(btn, LV_EVENT_CLICKED, nullptr), LV_RES_INV);  // a stale pointer is refused
}

TEST_F(LvEvents, EventsBubbleToParentsOnlyWhenAsked) {
  EventLog log;
  lv_obj_t* parent = lv_obj_create(screen_);
  lv_obj_t* child = lv_btn_create(parent);
  log.watch(parent, "parent", LV_EVENT_CLICKED);
  lv_event_send(child, LV_EVENT_CLICKED, nullptr);
  EXPECT_TRUE(log.entries.empty());
  // The flag belongs on the child that passes the event up, not on the parent that receives it.
  lv_obj_add_flag(child, LV_OBJ_FLAG_EVENT_BUBBLE);
  lv_event_send(child, LV_EVENT_CLICKED, nullptr);
  EXPECT_EQ(log.codes("parent").size(), 1u);
}

TEST_F(LvEvents, CallbacksReadTheirUserDataTargetAndParameter) {
  // The callback is a lambda without captures, so it reaches the test's local data only through
  // the user data pointer.
  struct Seen {
    void* user = nullptr;
    lv_obj_t* target = nullptr;
    void* param = nullptr;
  } seen;
  lv_obj_t* obj = lv_obj_create(screen_);
  lv_obj_add_event_cb(
      obj,
      [](lv_event_t* e) {
        auto* s = static_cast<Seen*>(lv_event_get_user_data(e));
        // Keeps the user pointer itself, so the test can compare it with the address it
        // registered.
        s->user = s;
        s->target = lv_event_get_target(e);
        s->param = lv_event_get_param(e);
      },
      LV_EVENT_REFRESH, &seen);
  int param = 5;
  // The callback has finished when this returns; that is why a local can serve as the parameter
  // and the results can be read straight away.
  lv_event_send(obj, LV_EVENT_REFRESH, &param);
  EXPECT_EQ(seen.user, &seen);
  EXPECT_EQ(seen.target, obj);
  EXPECT_EQ(seen.param, &param);
}

// Pins the numeric values: a code inserted or moved ahead of one of these would shift it and fail
// here.
TEST(LvEventCodes, KeepTheNumbersOfTheLibraryRelease) {
  EXPECT_EQ(LV_EVENT_CLICKED, 7);
  EXPECT_EQ(LV_EVENT_SCROLL_BEGIN, 9);
  EXPECT_EQ(LV_EVENT_FOCUSED, 15);
  EXPECT_EQ(LV_EVENT_DEFOCUSED, 16);
  EXPECT_EQ(LV_EVENT_VALUE_CHANGED, 29);
  EXPECT_EQ(LV_EVENT_READY, 32);
  EXPECT_EQ(LV_EVENT_CANCEL, 33);
  EXPECT_EQ(LV_EVENT_DELETE, 34);
}

// ---------------------------------------------------------------------------
// Styles

TEST_F(LvStyles, LocalPropertiesAreKeptPerSelector) {
  lv_obj_t* obj = lv_obj_create(screen_);
  // A selector joins a part and a state; 0 is the main part in the default state. The three
  // colours have different selectors and so exist side by side.
  lv_obj_set_style_bg_color(obj, lv_color_hex(0x112233), 0);
  lv_obj_set_style_bg_color(obj, lv_color_hex(0x445566), LV_STATE_FOCUSED);
  lv_obj_set_style_bg_color(obj, lv_color_hex(0x778899), LV_PART_ITEMS | LV_STATE_CHECKED);
  lv_style_value_t v{};
  ASSERT_EQ(lv_obj_get_local_style_prop(obj, LV_STYLE_BG_COLOR, &v, LV_STATE_FOCUSED), LV_RES_OK);
  EXPECT_EQ(v.color, lv_color_hex(0x445566));
  ASSERT_EQ(lv_obj_get_local_style_prop(obj, LV_STYLE_BG_COLOR, &v, LV_PART_ITEMS | LV_STATE_CHECKED), LV_RES_OK);
  EXPECT_EQ(v.color, lv_color_hex(0x778899));
  // A local lookup reports a property that was not set as LV_RES_INV. It does not fall back to a
  // default, as the lv_obj_get_style getters do.
  EXPECT_EQ(lv_obj_get_local_style_prop(obj, LV_STYLE_BG_OPA, &v, 0), LV_RES_INV);
  lv_obj_set_style_bg_color(obj, lv_color_hex(0xABCDEF), 0);  // replaces
  ASSERT_EQ(lv_obj_get_local_style_prop(obj, LV_STYLE_BG_COLOR, &v, 0), LV_RES_OK);
  EXPECT_EQ(v.color, lv_color_hex(0xABCDEF));
}

TEST_F(LvStyles, TheValueInForceFollowsTheObjectsState) {
  lv_obj_t* obj = lv_obj_create(screen_);
  lv_obj_set_style_border_width(obj, 2, 0);
  lv_obj_set_style_border_width(obj, 5, LV_STATE_FOCUSED);
  // Zero is a value in its own right here: on a disabled object it has to replace the 5, not be
  // taken for unset.
  lv_obj_set_style_border_width(obj, 0, LV_STATE_DISABLED);
  EXPECT_EQ(lv_obj_get_style_border_width(obj, LV_PART_MAIN), 2);
  lv_obj_add_state(obj, LV_STATE_FOCUSED);
  EXPECT_EQ(lv_obj_get_style_border_width(obj, LV_PART_MAIN), 5);
  lv_obj_add_state(obj, LV_STATE_DISABLED);  // the higher state wins
  EXPECT_EQ(lv_obj_get_style_border_width(obj, LV_PART_MAIN), 0);
  // Dropping both states brings back the 2, since a state only selects among the stored values and
  // does not change them.
  lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_DISABLED);
  EXPECT_EQ(lv_obj_get_style_border_width(obj, LV_PART_MAIN), 2);
  EXPECT_EQ(lv_obj_get_style_border_width(obj, LV_PART_ITEMS), 0);  // another part: the default
}

TEST_F(LvStyles, LocalValuesBeatAddedStylesAndLaterStylesBeatEarlierOnes) {
  lv_obj_t* obj = lv_obj_create(screen_);
  lv_style_t first, second;
  lv_style_init(&first);
  lv_style_init(&second);
  lv_style_set_radius(&first, 1);
  lv_style_set_radius(&second, 2);
  lv_obj_add_style(obj, &first, 0);
  lv_obj_add_style(obj, &second, 0);
  EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 2);
  lv_obj_set_style_radius(obj, 9, 0);
  EXPECT_EQ(lv_obj_get_style_radius(obj, LV_PART_MAIN), 9);
  // Removal only detaches the style: it keeps its own radius of 2. The object is left with one
  // entry in its styles, the first one, so the local radius of 9 is not counted there.
  lv_obj_remove_style(obj, &second, 0);
  lv_style_value_t v{};
  EXPECT_EQ(lv_style_get_prop(&second, LV_STYLE_RADIUS, &v), LV_RES_OK);
  EXPECT_EQ(obj->styles.size(), 1u);
}

TEST_F(LvStyles, TextPropertiesComeFromTheParentAndOthersFromDefaults) {
  lv_obj_t* parent = lv_obj_create(screen_);
  lv_obj_t* label = lv_label_create(parent);
  lv_obj_set_style_text_color(parent, lv_color_hex(0x2D72D2), 0);
  lv_obj_set_style_text_font(parent, &lv_font_montserrat_24, 0);
  // Opacity is set on the parent as the counter-example: unlike the text colour and font, it must
  // not reach the label, which stays at the transparent default.
  lv_obj_set_style_bg_opa(parent, 100, 0);
  EXPECT_EQ(lv_obj_get_style_text_color(label, LV_PART_MAIN), lv_color_hex(0x2D72D2));
  EXPECT_EQ(lv_obj_get_style_text_font(label, LV_PART_MAIN), &lv_font_montserrat_24);
  EXPECT_EQ(lv_obj_get_style_bg_opa(label, LV_PART_MAIN), LV_OPA_TRANSP);
  // No ancestor of this label sets a font, so the search ends at the default font.
  EXPECT_EQ(lv_obj_get_style_text_font(lv_label_create(screen_), LV_PART_MAIN), LV_FONT_DEFAULT);
}

TEST_F(LvStyles, GeometryCallsAreMainPartProperties) {
  lv_obj_t* obj = lv_obj_create(screen_);
  // Percentages and content sizing are encoded in ordinary coordinate values. The getters return
  // that encoded request, not a size in pixels.
  lv_obj_set_size(obj, LV_PCT(100), LV_SIZE_CONTENT);
  lv_obj_align(obj, LV_ALIGN_RIGHT_MID, 3, -4);
  lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
  // The arguments are the main, cross and track placement in that order; the first and the last
  // are read back below.
  lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END);
  EXPECT_EQ(lv_obj_get_style_width(obj, LV_PART_MAIN), LV_PCT(100));
  EXPECT_TRUE(LV_COORD_IS_PCT(lv_obj_get_style_width(obj, LV_PART_MAIN)));
  EXPECT_EQ(lv_obj_get_style_height(obj, LV_PART_MAIN), LV_SIZE_CONTENT);
  EXPECT_EQ(lv_obj_get_style_align(obj, LV_PART_MAIN), LV_ALIGN_RIGHT_MID);
  EXPECT_EQ(lv_obj_get_style_x(obj, LV_PART_MAIN), 3);
  EXPECT_EQ(lv_obj_get_style_y(obj, LV_PART_MAIN), -4);
  EXPECT_EQ(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN), LV_FLEX_FLOW_COLUMN);
  EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_SPACE_AROUND);
  EXPECT_EQ(lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_END);
}

TEST(LvColors, HexColorsAreRedGreenBlueAlphaInMemory) {
  lv_color_t c = lv_color_hex(0x2D72D2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&c);
  EXPECT_EQ(bytes[0], 0x2D);
  EXPECT_EQ(bytes[1], 0x72);
  EXPECT_EQ(bytes[2], 0xD2);
  EXPECT_EQ(bytes[3], 0xFF);
  // The number carries alpha in its top byte, giving FF 2D 72 D2 from high to low. On a
  // little-endian machine its bytes would lie in memory as D2 72 2D FF, so it is not a plain
  // reading of the colour's four bytes.
  EXPECT_EQ(lv_color_to32(c), 0xFF2D72D2u);
}

// ---------------------------------------------------------------------------
// Simulated pointer and keypad

TEST_F(LvInput, AClickRunsPressReleaseAndClickOnTheObject) {
  EventLog log;
  lv_obj_t* btn = lv_btn_create(screen_);
  log.watch(btn, "btn");
  EXPECT_EQ(lv_sim_click(btn), btn);
  // Focus events are filtered out, because whether a click causes them depends on the group and on
  // what had the focus before. The order of the pointer events does not.
  std::vector<lv_event_code_t> pointer;
  for (auto code : log.codes("btn"))
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) pointer.push_back(code);
  EXPECT_EQ(pointer, (std::vector<lv_event_code_t>{LV_EVENT_PRESSED, LV_EVENT_RELEASED, LV_EVENT_SHORT_CLICKED,
                                                   LV_EVENT_CLICKED}));
  EXPECT_FALSE(lv_obj_has_state(btn, LV_STATE_PRESSED));
}

TEST_F(LvInput, AClickOnALabelLandsOnTheButtonBehindIt) {
  EventLog log;
  lv_obj_t* btn = lv_btn_create(screen_);
  lv_obj_t* label = lv_label_create(btn);
  log.watch(btn, "btn", LV_EVENT_CLICKED);
  log.watch(label, "label", LV_EVENT_CLICKED);
  // The click is aimed at the label, which takes no presses, so it falls through to the parent.
  // The return value names the object that really took it.
  EXPECT_EQ(lv_sim_click(label), btn);
  EXPECT_EQ(log.codes("btn").size(), 1u);
  EXPECT_TRUE(log.codes("label").empty());
}

TEST_F(LvInput, HiddenDisabledAndUnclickableObjectsTakeNoClick) {
  EventLog log;
  lv_obj_t* parent = lv_obj_create(screen_);
  lv_obj_t* btn = lv_btn_create(parent);
  log.watch(btn, "btn", LV_EVENT_CLICKED);
  log.watch(parent, "parent", LV_EVENT_CLICKED);

  // Hiding the parent takes the button out of reach too, although the button's own flags are
  // unchanged.
  lv_obj_add_flag(parent, LV_OBJ_FLAG_HIDDEN);
  EXPECT_EQ(lv_sim_click(btn), nullptr);
  lv_obj_clear_flag(parent, LV_OBJ_FLAG_HIDDEN);

  // A disabled button blocks the click instead of passing it on: the result is null, not the
  // parent. Compare the unclickable button below.
  lv_obj_add_state(btn, LV_STATE_DISABLED);
  EXPECT_EQ(lv_sim_click(btn), nullptr);
  lv_obj_clear_state(btn, LV_STATE_DISABLED);

  lv_obj_clear_flag(btn, LV_OBJ_FLAG_CLICKABLE);  // the press goes to the parent
  EXPECT_EQ(lv_sim_click(btn), parent);
  EXPECT_TRUE(log.codes("btn").empty());
  // One click over all three attempts shows that the hidden and the disabled case did not leak one
  // to the parent.
  EXPECT_EQ(log.codes("parent").size(), 1u);
}

TEST_F(LvInput, ACheckboxClickTogglesCheckedAndReportsTheChange) {
  EventLog log;
  lv_obj_t* cb = lv_checkbox_create(screen_);
  log.watch(cb, "cb", LV_EVENT_VALUE_CHANGED);
  lv_sim_click(cb);
  EXPECT_TRUE(lv_obj_has_state(cb, LV_STATE_CHECKED));
  lv_sim_click(cb);
  EXPECT_FALSE(lv_obj_has_state(cb, LV_STATE_CHECKED));
  // Two clicks give two reports: clearing the check is announced just like setting it.
  EXPECT_EQ(log.codes("cb").size(), 2u);
  EXPECT_STREQ(lv_checkbox_get_text(cb), "Check box");
}

TEST_F(LvInput, ClicksOutsideAnyGroupMoveTheFocusBetweenObjects) {
  // Takes the default group out of play, so the focus seen below is the one that clicks alone move
  // between objects.
  lv_group_set_default(nullptr);
  EventLog log;
  lv_obj_t* a = lv_obj_create(screen_);
  lv_obj_t* b = lv_obj_create(screen_);
  log.watch(a, "a");
  log.watch(b, "b");
  lv_sim_click(a);
  EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
  EXPECT_EQ(lv_sim_focused(), a);
  lv_sim_click(b);
  EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
  EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_FOCUSED));
  EXPECT_TRUE(log.has("a", LV_EVENT_DEFOCUSED));
  lv_indev_reset(nullptr, nullptr);  // forgets b: a new click on a does not defocus b
  lv_sim_click(a);
  EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_FOCUSED));
}

// ---------------------------------------------------------------------------
// Groups

TEST_F(LvGroups, TheFirstObjectOfAGroupTakesTheFocus) {
  // Creation alone puts both buttons into the default group. The first member gets the focus at
  // that moment, and later members do not take it away.
  lv_obj_t* a = lv_btn_create(screen_);
  lv_obj_t* b = lv_btn_create(screen_);
  lv_obj_t* label = lv_label_create(screen_);
  EXPECT_EQ(lv_obj_get_group(a), group_);
  EXPECT_EQ(lv_obj_get_group(label), nullptr);  // labels do not join
  EXPECT_EQ(lv_group_get_focused(group_), a);
  EXPECT_TRUE(lv_obj_has_state(a, LV_STATE_FOCUSED));
  EXPECT_FALSE(lv_obj_has_state(b, LV_STATE_FOCUSED));
}

TEST_F(LvGroups, FocusingMovesTheStateAndTellsBothObjectsOnce) {
  EventLog log;
  lv_obj_t* a = lv_btn_create(screen_);
  lv_obj_t* b = lv_textarea_create(screen_);
  // The first button already took the focus when it joined the group. That happened before this
  // watch, so its log holds only the loss of it.
  log.watch(a, "a");
  log.watch(b, "b");
  lv_group_focus_obj(b);
  lv_group_focus_obj(b);  // already focused: nothing
  EXPECT_EQ(log.codes("a"), std::vector<lv_event_code_t>{LV_EVENT_DEFOCUSED});
  EXPECT_EQ(log.codes("b"), std::vector<lv_event_code_t>{LV_EVENT_FOCUSED});
  EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
  EXPECT_TRUE(lv_obj_has_state(b, LV_STATE_FOCUSED));
  lv_obj_t* loose = lv_obj_create(screen_);  // in no group
  lv_group_focus_obj(loose);
  EXPECT_EQ(lv_group_get_focused(group_), b);
}

TEST_F(LvGroups, NextAndPreviousSkipHiddenObjectsAndWrap) {
  lv_obj_t* a = lv_btn_create(screen_);
  lv_obj_t* b = lv_btn_create(screen_);
  lv_obj_t* c = lv_btn_create(screen_);
  lv_obj_add_flag(b, LV_OBJ_FLAG_HIDDEN);
  // The focus starts on a. Going forward skips the hidden b and reaches c, then wraps from c to a;
  // going back from a wraps to c.
  lv_group_focus_next(group_);
  EXPECT_EQ(lv_group_get_focused(group_), c);
  lv_group_focus_next(group_);
  EXPECT_EQ(lv_group_get_focused(group_), a);
  lv_group_focus_prev(group_);
  EXPECT_EQ(lv_group_get_focused(group_), c);
}

TEST_F(LvGroups, DeletingTheFocusedObjectPassesTheFocusOn) {
  lv_obj_t* a = lv_btn_create(screen_);
  lv_obj_t* b = lv_btn_create(screen_);
  ASSERT_EQ(lv_group_get_focused(group_), a);
  // The group must not keep a pointer to the deleted object: the focus moves to the member that is
  // left, and becomes null when the last one goes.
  lv_obj_del(a);
  EXPECT_EQ(lv_group_get_focused(group_), b);
  EXPECT_EQ(lv_group_get_obj_count(group_), 1u);
  lv_obj_del(b);
  EXPECT_EQ(lv_group_get_focused(group_), nullptr);
}

TEST_F(LvGroups, AClickFocusesTheObjectInItsGroup) {
  lv_obj_t* a = lv_btn_create(screen_);
  lv_obj_t* b = lv_btn_create(screen_);
  // The focus has been on a since it joined, so this click has to take it from a as well as give
  // it to b.
  lv_sim_click(b);
  EXPECT_EQ(lv_group_get_focused(group_), b);
  EXPECT_FALSE(lv_obj_has_state(a, LV_STATE_FOCUSED));
  EXPECT_EQ(lv_sim_focused(), b);
}

// ---------------------------------------------------------------------------
// Timers

struct TimerRuns {
  int count = 0;
  // When set, the callback deletes its own timer during the run.
  bool delete_self = false;
};

// Shared by the timer tests: each timer's user data points to its own TimerRuns, which has to live
// as long as the timer can run.
void count_run(lv_timer_t* t) {
  auto* runs = static_cast<TimerRuns*>(t->user_data);
  ++runs->count;
  // The deletion comes last because the timer must not be touched after it; the counter belongs to
  // the test and stays readable.
  if (runs->delete_self) lv_timer_del(t);
}

TEST_F(LvTimers, ATimerRunsOncePerPeriodOfTicks) {
  TimerRuns runs;
  lv_timer_create(count_run, 200, &runs);
  // The handler returns the ticks left until the next timer is due: 200 straight after creation,
  // and 1 once 199 have passed. Ticks are advanced by hand, so the test never sleeps.
  EXPECT_EQ(lv_timer_handler(), 200u);
  EXPECT_EQ(runs.count, 0);
  lv_tick_inc(199);
  EXPECT_EQ(lv_timer_handler(), 1u);
  EXPECT_EQ(runs.count, 0);
  lv_tick_inc(1);
  lv_timer_handler();
  EXPECT_EQ(runs.count, 1);
  lv_tick_inc(1000);  // late: still once per handler call
  lv_timer_handler();
  // The 1000 ticks cover five periods of 200 but add one run only: the missed periods are not made
  // up in the call.
  EXPECT_EQ(runs.count, 2);
}

TEST_F(LvTimers, RepeatCountsAndSelfDeletionEndTimers) {
  TimerRuns twice, once;
  lv_timer_t* t = lv_timer_create(count_run, 10, &twice);
  // After its second run the timer is removed by the layer itself, as the count of zero timers
  // below shows.
  lv_timer_set_repeat_count(t, 2);
  once.delete_self = true;
  lv_timer_create(count_run, 10, &once);
  // Five rounds are more than either timer needs, so counts of 2 and 1 prove that an ended timer
  // stays silent.
  for (int i = 0; i < 5; ++i) {
    lv_tick_inc(10);
    lv_timer_handler();
  }
  EXPECT_EQ(twice.count, 2);
  EXPECT_EQ(once.count, 1);
  EXPECT_EQ(lv_timer_get_count(), 0u);
  // With no timer left there is no delay to report, and the handler returns this constant instead.
  EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);
}

TEST_F(LvTimers, PausedTimersWaitAndReadyTimersRunAtOnce) {
  TimerRuns runs;
  lv_timer_t* t = lv_timer_create(count_run, 500, &runs);
  lv_timer_pause(t);
  // 600 ticks exceed the period of 500, so only the pause can be holding the timer back.
  lv_tick_inc(600);
  lv_timer_handler();
  EXPECT_EQ(runs.count, 0);
  lv_timer_resume(t);
  // Starts the period afresh, so the 600 ticks already passed no longer make the timer due. The
  // run checked below must therefore come from lv_timer_ready.
  lv_timer_reset(t);
  lv_timer_ready(t);
  lv_timer_handler();
  EXPECT_EQ(runs.count, 1);
}

// ---------------------------------------------------------------------------
// Screens

TEST_F(LvScreens, ANewScreenBelongsToTheDefaultDisplayAndLoadsWithEvents) {
  // A null display stands for the default one, so this call and the next ask the same display.
  EXPECT_EQ(lv_disp_get_hor_res(nullptr), 1024);
  EXPECT_EQ(lv_disp_get_ver_res(lv_disp_get_default()), 600);
  // An object without a parent is a screen. It is attached to the display at once but becomes
  // active only when loaded.
  lv_obj_t* scr = lv_obj_create(nullptr);
  EXPECT_EQ(lv_obj_get_parent(scr), nullptr);
  EXPECT_EQ(lv_obj_get_disp(scr), disp_);
  EXPECT_NE(lv_scr_act(), scr);
  EventLog log;
  log.watch(scr, "new");
  log.watch(screen_, "old");
  lv_scr_load(scr);
  EXPECT_EQ(lv_scr_act(), scr);
  // The lists are taken per tag: each screen sees the start and the end of its own change. How the
  // events of the two screens interleave is not checked.
  EXPECT_EQ(log.codes("new"), (std::vector<lv_event_code_t>{LV_EVENT_SCREEN_LOAD_START, LV_EVENT_SCREEN_LOADED}));
  EXPECT_EQ(log.codes("old"),
            (std::vector<lv_event_code_t>{LV_EVENT_SCREEN_UNLOAD_START, LV_EVENT_SCREEN_UNLOADED}));
  // Deleting the active screen leaves the display without one; it does not return to the old
  // screen.
  lv_obj_del(scr);
  EXPECT_EQ(lv_scr_act(), nullptr);
}

TEST(LvNoDisplay, ScreensWaitForADisplayAndResolutionsAreZero) {
  // The same reset as in the fixture's set-up, but stopping before a display is registered.
  lv_deinit();
  lv_init();
  EXPECT_EQ(lv_disp_get_hor_res(nullptr), 0);
  lv_obj_t* scr = lv_obj_create(nullptr);
  // Without a display the load leaves no active screen. The screen object itself survives and can
  // be loaded once a display is there.
  lv_scr_load(scr);
  EXPECT_EQ(lv_scr_act(), nullptr);
  lv_disp_drv_t driver;
  lv_disp_drv_init(&driver);
  driver.hor_res = 800;
  driver.ver_res = 480;
  lv_disp_drv_register(&driver);
  lv_scr_load(scr);
  EXPECT_EQ(lv_scr_act(), scr);
  lv_deinit();
  // Shutting the layer down also destroys the screen, which was not deleted on its own.
  EXPECT_FALSE(lv_obj_is_valid(scr));
}

// ---------------------------------------------------------------------------
// Text area

TEST_F(LvTextarea, TypedKeysEditAtTheCursorAndReportEachChange) {
  EventLog log;
  lv_obj_t* ta = lv_textarea_create(screen_);
  // Simulated keys go to the object that has the focus; they name no target.
  lv_group_focus_obj(ta);
  log.watch(ta, "ta", LV_EVENT_VALUE_CHANGED);
  lv_sim_type("abd");
  // The cursor stands after "abd". One step left puts it before the d, so the c lands there and
  // makes "abcd".
  lv_sim_key(LV_KEY_LEFT);
  lv_sim_type("c");
  EXPECT_STREQ(lv_textarea_get_text(ta), "abcd");
  // Backspace takes the c before the cursor. Home moves to the front, where Del takes the a after
  // the cursor, leaving "bd".
  lv_sim_key(LV_KEY_BACKSPACE);
  lv_sim_key(LV_KEY_HOME);
  lv_sim_key(LV_KEY_DEL);
  EXPECT_STREQ(lv_textarea_get_text(ta), "bd");
  // Four typed characters, one backspace and one delete make six changes. Left and Home only move
  // the cursor and report nothing.
  EXPECT_EQ(log.codes("ta").size(), 6u);
}

TEST_F(LvTextarea, CursorPositionsCountCharactersNotBytes) {
  lv_obj_t* ta = lv_textarea_create(screen_);
  lv_textarea_set_text(ta, "5 \xC2\xB5s");  // "5 µs"
  // The text has four characters in five bytes, and setting it leaves the cursor at the end. One
  // step left and a delete then remove both bytes of the two-byte character before the s.
  EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 4u);
  lv_textarea_cursor_left(ta);
  lv_textarea_del_char(ta);
  EXPECT_STREQ(lv_textarea_get_text(ta), "5 s");
  // The argument is a code point, not a byte: 0xB0 is stored as the two UTF-8 bytes C2 B0.
  lv_textarea_add_char(ta, 0x00B0);  // °
  EXPECT_STREQ(lv_textarea_get_text(ta), "5 \xC2\xB0s");
}

TEST_F(LvTextarea, OneLineAreasRefuseLineBreaksAndMakeEnterReady) {
  EventLog log;
  lv_obj_t* ta = lv_textarea_create(screen_);
  lv_textarea_set_one_line(ta, true);
  lv_group_focus_obj(ta);
  log.watch(ta, "ta", LV_EVENT_READY);
  // Typing Enter raises the event and adds no character. The line break added directly on the next
  // line is refused without an event, so the total stays at one.
  lv_sim_type("12\n");
  lv_textarea_add_char(ta, '\n');
  EXPECT_STREQ(lv_textarea_get_text(ta), "12");
  EXPECT_EQ(log.codes("ta").size(), 1u);

  lv_obj_t* multi = lv_textarea_create(screen_);
  // The new area needs the focus first, or the keys would still go to the one-line area.
  lv_group_focus_obj(multi);
  lv_sim_type("a\nb");
  EXPECT_STREQ(lv_textarea_get_text(multi), "a\nb");
}

TEST_F(LvTextarea, AcceptedCharactersAndMaximumLengthFilterInput) {
  lv_obj_t* ta = lv_textarea_create(screen_);
  lv_textarea_set_accepted_chars(ta, "0123456789.-");
  lv_textarea_set_max_length(ta, 5);
  // Refused characters do not use up the length: a and b are dropped, 1 2 . 3 - fill the five
  // places and the remaining digits no longer fit. Had they counted, only "12." would be left.
  lv_textarea_add_text(ta, "1a2.b3-45678");
  EXPECT_STREQ(lv_textarea_get_text(ta), "12.3-");
  // Replacing the whole text passes through the same filter, so x and y are dropped here too.
  lv_textarea_set_text(ta, "x9y8");
  EXPECT_STREQ(lv_textarea_get_text(ta), "98");
}

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(LvKeyboard, KeysTypeIntoTheTextAreaAndSwitchModes) {
  lv_obj_t* ta = lv_textarea_create(screen_);
  lv_obj_t* kb = lv_keyboard_create(screen_);
  lv_keyboard_set_textarea(kb, ta);
  lv_group_focus_obj(ta);
  // Keys are found by their label in the map now shown, and the call returns false when the label
  // is not there. The mode keys must therefore come before the characters they reveal.
  EXPECT_TRUE(lv_sim_click_btn_text(kb, "h"));
  EXPECT_TRUE(lv_sim_click_btn_text(kb, "ABC"));
  EXPECT_EQ(lv_keyboard_get_mode(kb), LV_KEYBOARD_MODE_TEXT_UPPER);
  EXPECT_TRUE(lv_sim_click_btn_text(kb, "I"));
  EXPECT_TRUE(lv_sim_click_btn_text(kb, "1#"));
  EXPECT_TRUE(lv_sim_click_btn_text(kb, "7"));
  // The text is "hI7" at this point. Left puts the cursor before the 7, so the backspace takes the
  // I.
  EXPECT_TRUE(lv_sim_click_btn_text(kb, LV_SYMBOL_LEFT));
  EXPECT_TRUE(lv_sim_click_btn_text(kb, LV_SYMBOL_BACKSPACE));
  EXPECT_STREQ(lv_textarea_get_text(ta), "h7");
  EXPECT_FALSE(lv_sim_click_btn_text(kb, "q"));  // not on the special keys
  // Typing on the keyboard leaves the focus where it was.
  EXPECT_EQ(lv_group_get_focused(group_), ta);
  EXPECT_TRUE(lv_obj_has_state(ta, LV_STATE_FOCUSED));
}

TEST_F(LvKeyboard, OkAndCloseKeysTellTheKeyboardThenTheTextArea) {
  EventLog log;
  lv_obj_t* ta = lv_textarea_create(screen_);
  lv_obj_t* kb = lv_keyboard_create(screen_);
  lv_keyboard_set_textarea(kb, ta);
  // Each object is watched twice under one tag, because a filter names a single code and watching
  // everything would mix in the events of the clicks.
  log.watch(kb, "kb", LV_EVENT_READY);
  log.watch(kb, "kb", LV_EVENT_CANCEL);
  log.watch(ta, "ta", LV_EVENT_READY);
  log.watch(ta, "ta", LV_EVENT_CANCEL);
  lv_sim_click_btn_text(kb, LV_SYMBOL_OK);
  lv_sim_click_btn_text(kb, LV_SYMBOL_KEYBOARD);
  ASSERT_EQ(log.entries.size(), 4u);
  EXPECT_EQ(log.entries[0], std::make_pair(std::string("kb"), LV_EVENT_READY));
  EXPECT_EQ(log.entries[1], std::make_pair(std::string("ta"), LV_EVENT_READY));
  EXPECT_EQ(log.entries[2], std::make_pair(std::string("kb"), LV_EVENT_CANCEL));
  EXPECT_EQ(log.entries[3], std::make_pair(std::string("ta"), LV_EVENT_CANCEL));
}

TEST_F(LvKeyboard, TheNumberPadTogglesTheSign) {
  lv_obj_t* ta = lv_textarea_create(screen_);
  lv_obj_t* kb = lv_keyboard_create(screen_);
  lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_NUMBER);
  lv_keyboard_set_textarea(kb, ta);
  // The keys give "1.5", and the sign key puts a minus in front. The cursor moves with the text,
  // from 3 to 4, and returns to 3 when the sign is taken off again.
  for (const char* key : {"1", ".", "5", "+/-"}) lv_sim_click_btn_text(kb, key);
  EXPECT_STREQ(lv_textarea_get_text(ta), "-1.5");
  EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 4u);
  lv_sim_click_btn_text(kb, "+/-");
  EXPECT_STREQ(lv_textarea_get_text(ta), "1.5");
  EXPECT_EQ(lv_textarea_get_cursor_pos(ta), 3u);
  EXPECT_EQ(lv_sim_find_btn(kb, "a"), LV_BTNMATRIX_BTN_NONE);
}

// ---------------------------------------------------------------------------
// Other widgets

TEST_F(LvWidgets, AButtonMatrixCountsItsButtonsAndChecksOneAtATime) {
  // The line break starts a new row and the empty string ends the map. Neither is a button, so A,
  // B and C have the indexes 0, 1 and 2, and 3 is past the end.
  static const char* map[] = {"A", "B", "\n", "C", ""};
  lv_obj_t* m = lv_btnmatrix_create(screen_);
  lv_btnmatrix_set_map(m, map);
  EXPECT_EQ(lv_btnmatrix_get_btn_count(m), 3u);
  EXPECT_STREQ(lv_btnmatrix_get_btn_text(m, 2), "C");
  EXPECT_EQ(lv_btnmatrix_get_btn_text(m, 3), nullptr);
  // Only checkable buttons can take the checked mark, so this is set for all of them before the
  // one-at-a-time rule is tried.
  lv_btnmatrix_set_btn_ctrl_all(m, LV_BTNMATRIX_CTRL_CHECKABLE);
  lv_btnmatrix_set_one_checked(m, true);

  std::vector<uint32_t> reported;
  lv_obj_add_event_cb(
      m,
      [](lv_event_t* e) {
        // The event parameter points to the index of the clicked button; the number is copied out
        // while the event is being handled.
        static_cast<std::vector<uint32_t>*>(lv_event_get_user_data(e))
            ->push_back(*static_cast<uint32_t*>(lv_event_get_param(e)));
      },
      LV_EVENT_VALUE_CHANGED, &reported);
  lv_sim_click_btn(m, 0);
  lv_sim_click_btn(m, 2);
  EXPECT_FALSE(lv_btnmatrix_has_btn_ctrl(m, 0, LV_BTNMATRIX_CTRL_CHECKED));
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(m, 2, LV_BTNMATRIX_CTRL_CHECKED));
  lv_sim_click_btn(m, 2);  // one checked: clicking it again keeps it
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(m, 2, LV_BTNMATRIX_CTRL_CHECKED));
  // The third click changes no mark but is reported all the same, hence the second 2.
  EXPECT_EQ(reported, (std::vector<uint32_t>{0, 2, 2}));

  lv_btnmatrix_set_btn_ctrl(m, 1, LV_BTNMATRIX_CTRL_DISABLED);
  // Button 1 exists but is disabled, and 7 is beyond the three buttons; both clicks are refused.
  EXPECT_FALSE(lv_sim_click_btn(m, 1));
  EXPECT_FALSE(lv_sim_click_btn(m, 7));
}

TEST_F(LvWidgets, ABarKeepsItsValueInsideTheRange) {
  lv_obj_t* bar = lv_bar_create(screen_);
  lv_bar_set_value(bar, 150, LV_ANIM_ON);
  // The range ends at 100 until it is changed, so 150 is cut to that. The final value reads back
  // at once, even with the animation on.
  EXPECT_EQ(lv_bar_get_value(bar), 100);
  lv_bar_set_range(bar, 0, 50);
  // Narrowing the range pulls the stored value in with it, without a new call to set it.
  EXPECT_EQ(lv_bar_get_value(bar), 50);
  lv_bar_set_value(bar, -3, LV_ANIM_OFF);
  EXPECT_EQ(lv_bar_get_value(bar), 0);
  lv_bar_set_mode(bar, LV_BAR_MODE_RANGE);
  lv_bar_set_value(bar, 20, LV_ANIM_OFF);
  // In range mode the start cannot pass the value: with the value at 20, a start of 30 is held at
  // 20.
  lv_bar_set_start_value(bar, 30, LV_ANIM_OFF);
  EXPECT_EQ(lv_bar_get_start_value(bar), 20);
}

TEST_F(LvWidgets, AChartSeriesIsARingOfTheNewestPoints) {
  lv_obj_t* chart = lv_chart_create(screen_);
  lv_chart_set_point_count(chart, 3);
  lv_chart_series_t* ser = lv_chart_add_series(chart, lv_color_hex(0x2D72D2), LV_CHART_AXIS_PRIMARY_Y);
  lv_coord_t* y = lv_chart_get_y_array(chart, ser);
  EXPECT_EQ(y[0], LV_CHART_POINT_NONE);
  for (lv_coord_t v : {1, 2, 3, 4}) lv_chart_set_next_value(chart, ser, v);
  y = lv_chart_get_y_array(chart, ser);
  // Three slots take 1, 2 and 3, then 4 overwrites slot 0. The start point is therefore 1, and
  // reading from there round the ring gives 2, 3, 4 in order of age.
  EXPECT_EQ((std::vector<lv_coord_t>{y[0], y[1], y[2]}), (std::vector<lv_coord_t>{4, 2, 3}));
  EXPECT_EQ(lv_chart_get_x_start_point(chart, ser), 1u);
  lv_chart_set_point_count(chart, 2);  // keeps 3 and 4, oldest first
  // Fetched again, because a pointer from before the resize may no longer be the series' array.
  y = lv_chart_get_y_array(chart, ser);
  EXPECT_EQ((std::vector<lv_coord_t>{y[0], y[1]}), (std::vector<lv_coord_t>{3, 4}));
  lv_chart_set_range(chart, LV_CHART_AXIS_PRIMARY_X, -5, 5);
  EXPECT_EQ(static_cast<lv_chart_t*>(chart)->xmin[0], -5);
  EXPECT_EQ(lv_chart_get_y_array(lv_chart_create(screen_), ser), nullptr);  // another chart's series
}

TEST_F(LvWidgets, ImageSourcesAreTextsOrDescriptors) {
  lv_obj_t* img = lv_img_create(screen_);
  std::string path = "A:/root/web/logo.png";
  lv_img_set_src(img, path.c_str());
  // Emptying the caller's string shows that the image holds its own copy of the path.
  path.clear();
  EXPECT_STREQ(static_cast<const char*>(lv_img_get_src(img)), "A:/root/web/logo.png");
  EXPECT_EQ(lv_img_src_get_type(lv_img_get_src(img)), LV_IMG_SRC_FILE);
  // A symbol and a path are both plain strings, so the kind has to be told from their characters.
  EXPECT_EQ(lv_img_src_get_type(LV_SYMBOL_PLAY), LV_IMG_SRC_SYMBOL);
  // A descriptor is kept by address, unlike the path, and has to outlive the image; static storage
  // sees to that.
  static const lv_img_dsc_t dsc{{5, 2, 2}, 0, nullptr};
  lv_img_set_src(img, &dsc);
  EXPECT_EQ(lv_img_get_src(img), &dsc);
  lv_img_set_angle(img, -10);
  // Angles are tenths of a degree, brought into the range from 0 up to 3600: -10 + 3600 = 3590.
  EXPECT_EQ(lv_img_get_angle(img), 3590);
}

TEST_F(LvWidgets, ATabButtonShowsItsPageAndAnnouncesTheScroll) {
  lv_obj_t* tv = lv_tabview_create(screen_, LV_DIR_LEFT, 106);
  lv_obj_t* home = lv_tabview_add_tab(tv, "Home");
  lv_obj_t* audio = lv_tabview_add_tab(tv, "Audio");
  // The tab view is made of two parts: a button matrix with one button per tab, and a content
  // object whose children are the pages.
  lv_obj_t* btns = lv_tabview_get_tab_btns(tv);
  lv_obj_t* content = lv_tabview_get_content(tv);
  EXPECT_TRUE(lv_obj_check_type(btns, &lv_btnmatrix_class));
  EXPECT_EQ(lv_obj_get_parent(home), content);
  EXPECT_EQ(lv_obj_get_parent(audio), content);
  EXPECT_EQ(lv_obj_get_style_width(btns, LV_PART_MAIN), 106);
  EXPECT_STREQ(lv_btnmatrix_get_btn_text(btns, 1), "Audio");
  // The first tab is active from the start, with its button checked, though nothing has selected
  // it.
  EXPECT_EQ(lv_tabview_get_tab_act(tv), 0);
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(btns, 0, LV_BTNMATRIX_CTRL_CHECKED));

  EventLog log;
  log.watch(tv, "tv", LV_EVENT_VALUE_CHANGED);
  // Static, so that the lambda without captures can write to it.
  static uint32_t anim_time = 0;
  lv_obj_add_event_cb(
      content, [](lv_event_t* e) { anim_time = lv_event_get_scroll_anim(e)->time; }, LV_EVENT_SCROLL_BEGIN,
      nullptr);
  // One click on the matrix drives the whole chain: the active tab and the checked mark move, the
  // tab view reports one change and the content begins to scroll.
  lv_sim_click_btn(btns, 1);
  EXPECT_EQ(lv_tabview_get_tab_act(tv), 1);
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(btns, 1, LV_BTNMATRIX_CTRL_CHECKED));
  EXPECT_FALSE(lv_btnmatrix_has_btn_ctrl(btns, 0, LV_BTNMATRIX_CTRL_CHECKED));
  EXPECT_EQ(log.codes("tv").size(), 1u);
  // The variable starts at 0, so a larger value proves both that the scroll event arrived and that
  // it carried an animation with a duration.
  EXPECT_GT(anim_time, 0u);
}

}  // namespace
