/*
 * Wraps LVGL objects in a tree of LVO nodes with chained calls. A creator such as label() adds a
 * widget below this one and returns the child's wrapper, while a setter returns the wrapper it was
 * called on, so a chain steps down at creators and stays put at setters. Events reach a wrapper
 * through a single LVGL registration that holds its address, which is why moving, destroying and
 * destruction all deal with that registration. Bound fields are not pushed: their callbacks run
 * when update() is called on the wrapper or on one above it.
 */
#include "graphics/LVO.h"

#include "core/FieldBase.h"
#include "core/subs/FieldSubscription.h"

namespace {

// The look of the local display.
const lv_color_t container = lv_color_hex(0xC5CBD3);  // containers, inputs, unchecked keys, checkbox box
const lv_color_t edge = lv_color_hex(0x8F99A8);       // input and checkbox borders
const lv_color_t accent = lv_color_hex(0x2D72D2);     // focus, checked, bars, active tab
const lv_color_t ink = lv_color_hex(0x1C2127);        // text
const lv_color_t page = lv_color_hex(0xD3D8DE);       // tab pages, checked tab buttons
const lv_color_t bar_bg = lv_color_hex(0xE5E8EB);     // tab bar, keyboard keys
const lv_color_t white = lv_color_hex(0xFFFFFF);      // text of checked keys

// Switching tabs jumps instead of scrolling.
void no_scroll_animation(lv_event_t* e) {
  // Without an animation there is nothing to change and the pointer is null. A time of 0 lets the
  // animation finish at its first step.
  if (lv_anim_t* anim = lv_event_get_scroll_anim(e)) anim->time = 0;
}

}  // namespace

LVO::LVO(lv_obj_t* object) : object_(object) {}

// Takes over the object and leaves the other wrapper empty. The handler lists are copied key by
// key, and the event registration is made anew.
LVO::LVO(LVO&& other) noexcept
    : children_(std::move(other.children_)),
      parent_(other.parent_),
      object_(other.object_),
      subscriptions_(std::move(other.subscriptions_)) {
  // The children's parent links would otherwise point at the moved-from wrapper.
  for (LVO& child : children_) child.parent_ = this;
  for (auto& [field, callbacks] : other.fieldCallbacks_) fieldCallbacks_[field].appendCopies(callbacks);
  for (auto& [code, handlers] : other.eventHandlers_) eventHandlers_[code].appendCopies(handlers);
  // Without handlers there is no registration to move, since attachEvents() makes none then.
  // Otherwise the old one carries the address of the other wrapper as user data and has to be
  // replaced by one that carries this address.
  if (!other.eventHandlers_.empty()) {
    if (other.registration_ && object_) lv_obj_remove_event_dsc(object_, other.registration_);
    other.registration_ = nullptr;
    attachEvents();
  }
  other.object_ = nullptr;
  other.parent_ = nullptr;
}

// The LVGL object lives on; destroy() is what deletes it. The validity test covers an object that
// LVGL has already deleted, for example together with its parent.
LVO::~LVO() {
  // A registration left behind would hand the object's next event a dead wrapper.
  if (registration_ && lv_obj_is_valid(object_)) lv_obj_remove_event_dsc(object_, registration_);
}

LVO& LVO::destroy() {
  if (!object_) return *this;
  // Detached first, so the delete event that LVGL sends during the deletion no longer reaches this
  // wrapper's handlers.
  detachEvents();
  lv_obj_clean(object_);
  lv_obj_del(object_);
  // LVGL deletes the whole subtree, so the wrappers below hold dead pointers until this clears
  // them. They stay in children_ as empty wrappers.
  forgetObjects();
  return *this;
}

void LVO::forgetObjects() {
  object_ = nullptr;
  // Only forgotten, not removed: LVGL freed the registration along with the object.
  registration_ = nullptr;
  for (LVO& child : children_) child.forgetObjects();
}

// ---------------------------------------------------------------------------
// Events

LVO& LVO::on(int code, Handler handler) {
  // Handlers for the same code add up; a later one does not replace an earlier one.
  eventHandlers_[code].connect(std::move(handler));
  attachEvents();
  return *this;
}

// The callback does not run here but in update(), once the subscription reports a change. The
// field's address is the lookup key, so the field has to stay where it is while it is bound.
LVO& LVO::bind(FieldBase& field, Handler callback) {
  subscriptions_.push_back(std::make_shared<FieldSubscription>(field));
  fieldCallbacks_[&field].connect(std::move(callback));
  return *this;
}

LVO& LVO::update() {
  // Goes down the tree first, so one call on the screen serves every wrapper below it, children
  // before their parent.
  for (LVO& child : children_) child.update();
  for (const auto& subscription : subscriptions_) {
    if (!subscription->hasUpdate()) continue;
    // Marked before the callbacks run, so that a change one of them makes to the field is not
    // marked as sent along with this one.
    subscription->markSent();
    auto callbacks = fieldCallbacks_.find(subscription->getField());
    if (callbacks != fieldCallbacks_.end()) callbacks->second.emit(*this);
  }
  return *this;
}

LVO& LVO::onAny(Handler handler) { return on(LV_EVENT_ALL, std::move(handler)); }
LVO& LVO::onClicked(Handler handler) { return on(LV_EVENT_CLICKED, std::move(handler)); }
LVO& LVO::onFocused(Handler handler) { return on(LV_EVENT_FOCUSED, std::move(handler)); }
LVO& LVO::onDefocused(Handler handler) { return on(LV_EVENT_DEFOCUSED, std::move(handler)); }
LVO& LVO::onValueChanged(Handler handler) { return on(LV_EVENT_VALUE_CHANGED, std::move(handler)); }
LVO& LVO::onReady(Handler handler) { return on(LV_EVENT_READY, std::move(handler)); }
LVO& LVO::onCancel(Handler handler) { return on(LV_EVENT_CANCEL, std::move(handler)); }

LVO& LVO::emit(int code) {
  // Runs the handlers directly, without an LVGL event, so the widget itself does not react.
  runHandlers(code);
  return *this;
}

LVO& LVO::attachEvents() {
  // One registration for all event codes is enough, as runHandlers() sorts them by code. A second
  // one would run each handler twice per event.
  if (object_ && !registration_ && !eventHandlers_.empty())
    registration_ = lv_obj_add_event_cb(object_, &LVO::dispatch, LV_EVENT_ALL, this);
  return *this;
}

// The handlers stay in their map, so attachEvents() can register them again.
LVO& LVO::detachEvents() {
  if (object_ && registration_) lv_obj_remove_event_dsc(object_, registration_);
  registration_ = nullptr;
  return *this;
}

void LVO::dispatch(lv_event_t* e) {
  // LVGL takes a plain function, so the wrapper travels as the user data given in attachEvents().
  static_cast<LVO*>(lv_event_get_user_data(e))->runHandlers(lv_event_get_code(e));
}

void LVO::runHandlers(int code) {
  auto found = eventHandlers_.find(code);
  if (found != eventHandlers_.end()) found->second.emit(*this);
  // The handlers for LV_EVENT_ALL have just run as the exact match; going on would run them a
  // second time.
  if (code == LV_EVENT_ALL) return;
  auto any = eventHandlers_.find(LV_EVENT_ALL);
  if (any != eventHandlers_.end()) any->second.emit(*this);
}

// ---------------------------------------------------------------------------
// Children

LVO& LVO::adopt(lv_obj_t* created) {
  // When LVGL created nothing, the chain carries on with this wrapper.
  if (!created) return *this;
  LVO& child = children_.emplace_back(created);
  child.parent_ = this;
  return child;
}

// Has two roles. An empty wrapper gets an object without a parent, which LVGL treats as a screen,
// and returns itself unstyled. A filled one gets a styled child, whose background opacity of 200
// out of 255 is about 78 percent.
LVO& LVO::object() {
  if (!object_) {
    object_ = lv_obj_create(nullptr);
    return *this;
  }
  return adopt(lv_obj_create(object_)).bgColor(container).bgOpa(200).borderWidth(0).radius(4);
}

LVO& LVO::column() {
  // Without this test object() would turn an empty wrapper into a screen and the layout would land
  // on that. row() tests for the same reason.
  if (!object_) return *this;
  // The later calls override what object() has set, such as its opacity of 200 and its radius of
  // 4.
  return object().flexColumn().borderWidth(0).bgOpa(0).radius(0).pad(0).gap(5);
}

LVO& LVO::row() {
  if (!object_) return *this;
  return object()
      .flexRow()
      .flexAlign(LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER)
      .bgOpa(0)
      .borderWidth(0)
      .radius(0)
      .pad(0)
      .gap(5);
}

LVO& LVO::button() {
  if (!object_) return *this;
  return adopt(lv_btn_create(object_)).flexRow().flexCenter().pad(15).gap(15).radius(4);
}

LVO& LVO::label() {
  if (!object_) return *this;
  return adopt(lv_label_create(object_)).textColor(ink).fontSize18().noScroll();
}

LVO& LVO::label(const char* text) { return label().text(text); }

LVO& LVO::label(const std::string& text) { return label(text.c_str()); }

// "play" is the one name with a symbol; any other name gives an empty label.
LVO& LVO::icon(const std::string& name) { return label(name == "play" ? LV_SYMBOL_PLAY : ""); }

// Colors are repeated per state because in LVGL a style for a matching state wins over one for the
// default state. Disabled and LV_STATE_USER_1, the state readonly() sets, drop the border; focus
// turns it to the accent color.
LVO& LVO::textarea() {
  if (!object_) return *this;
  return adopt(lv_textarea_create(object_))
      .pad(8, 10)
      .bgColor(container)
      .bgColor(container, LV_STATE_DISABLED)
      .bgColor(container, LV_STATE_USER_1)
      .bgOpa(200)
      .borderWidth(2)
      .borderWidth(0, LV_STATE_DISABLED)
      .borderWidth(0, LV_STATE_USER_1)
      .borderColor(edge)
      .borderColor(accent, LV_STATE_FOCUSED)
      .textColor(ink)
      .textColor(ink, LV_STATE_DISABLED)
      .textOpa(255)
      .textOpa(255, LV_STATE_DISABLED)
      .fontSize20()
      .radius(4);
}

// The box is the indicator part of the widget and the text its main part, so styles for the box
// need LV_PART_INDICATOR in their selector.
LVO& LVO::checkbox() {
  if (!object_) return *this;
  return adopt(lv_checkbox_create(object_))
      .fontSize20()
      .textColor(ink)
      .textColor(ink, LV_STATE_DISABLED)
      .bgColor(container, LV_PART_INDICATOR)
      .bgOpa(200, LV_PART_INDICATOR)
      .bgColor(accent, LV_PART_INDICATOR | LV_STATE_CHECKED)
      .bgOpa(255, LV_PART_INDICATOR | LV_STATE_CHECKED)
      .borderWidth(2, LV_PART_INDICATOR)
      .borderColor(edge, LV_PART_INDICATOR)
      .borderColor(accent, LV_PART_INDICATOR | LV_STATE_FOCUSED)
      .borderColor(accent, LV_PART_INDICATOR | LV_STATE_CHECKED)
      .radius(4, LV_PART_INDICATOR);
}

LVO& LVO::bar() {
  if (!object_) return *this;
  return adopt(lv_bar_create(object_)).bgColor(accent).bgColor(accent, LV_PART_INDICATOR);
}

LVO& LVO::image() {
  if (!object_) return *this;
  return adopt(lv_img_create(object_));
}

LVO& LVO::chart(lv_chart_type_t type) {
  if (!object_) return *this;
  // The line styles apply to the division lines; an opacity of 20 out of 255, about 8 percent,
  // keeps them faint behind the data.
  return adopt(lv_chart_create(object_))
      .chartType(type)
      .radius(4)
      .bgColor(container)
      .bgOpa(200)
      .lineWidth(1)
      .lineColor(ink)
      .lineOpa(20)
      .borderWidth(0);
}

// The keys are not objects of their own but the items part of one widget, so they are styled
// through LV_PART_ITEMS and get no wrappers.
LVO& LVO::keyboard(lv_keyboard_mode_t mode) {
  if (!object_) return *this;
  LVO& kb = adopt(lv_keyboard_create(object_));
  lv_keyboard_set_mode(kb.get(), mode);
  return kb.bgOpa(0)
      .pad(0)
      .gap(5)
      .bgColor(bar_bg, LV_PART_ITEMS)
      .bgOpa(220, LV_PART_ITEMS)
      .textColor(ink, LV_PART_ITEMS)
      .fontSize24(LV_PART_ITEMS)
      .radius(4, LV_PART_ITEMS);
}

LVO& LVO::buttonMatrix() {
  if (!object_) return *this;
  return adopt(lv_btnmatrix_create(object_))
      .pad(0)
      .gap(8)
      .borderWidth(0)
      .bgOpa(0)
      .noScroll()
      .borderWidth(0, LV_PART_ITEMS)
      .bgColor(container, LV_PART_ITEMS)
      .bgColor(accent, LV_PART_ITEMS | LV_STATE_CHECKED)
      .textColor(ink, LV_PART_ITEMS)
      .textColor(white, LV_PART_ITEMS | LV_STATE_CHECKED)
      .radius(4, LV_PART_ITEMS)
      .shadowWidth(0, LV_PART_ITEMS)
      .fontSize18(LV_PART_ITEMS);
}

LVO& LVO::tabview(lv_dir_t position, lv_coord_t barSize) {
  if (!object_) return *this;
  LVO& tv = adopt(lv_tabview_create(object_, position, barSize));
  tv.radius(0);

  // The tab bar and the content area are made by LVGL and have no LVO wrapper, so they are styled
  // through LVGL directly.
  lv_obj_t* btns = lv_tabview_get_tab_btns(tv.get());
  const lv_style_selector_t items_checked = LV_PART_ITEMS | LV_STATE_CHECKED;
  lv_obj_set_style_bg_color(btns, bar_bg, 0);
  lv_obj_set_style_bg_color(btns, page, items_checked);
  lv_obj_set_style_text_color(btns, ink, 0);
  lv_obj_set_style_text_color(btns, ink, items_checked);
  lv_obj_set_style_text_color(btns, ink, LV_PART_ITEMS | LV_STATE_PRESSED);
  lv_obj_set_style_text_align(btns, LV_TEXT_ALIGN_CENTER, 0);
  lv_obj_set_style_text_line_space(btns, 10, 0);
  lv_obj_set_style_border_width(btns, 5, items_checked);
  lv_obj_set_style_border_color(btns, accent, items_checked);
  // The active tab is marked by a border on one side: the right one, next to the pages, for a bar
  // on the left, and the bottom for every other position.
  lv_obj_set_style_border_side(btns, position == LV_DIR_LEFT ? LV_BORDER_SIDE_RIGHT : LV_BORDER_SIDE_BOTTOM,
                               items_checked);

  lv_obj_t* content = lv_tabview_get_content(tv.get());
  // Stops scrolling by touch only. A tab button still scrolls the content by code, and the
  // callback below cuts that animation short.
  lv_obj_clear_flag(content, LV_OBJ_FLAG_SCROLLABLE);
  lv_obj_set_style_bg_opa(content, 0, 0);
  lv_obj_set_style_radius(content, 0, 0);
  lv_obj_set_style_pad_all(content, 0, 0);
  lv_obj_add_event_cb(content, no_scroll_animation, LV_EVENT_SCROLL_BEGIN, nullptr);
  return tv;
}

LVO& LVO::tab(const char* name) {
  // The class must match exactly; on any other widget the call adds nothing and returns this
  // wrapper.
  if (!object_ || !lv_obj_check_type(object_, &lv_tabview_class)) return *this;
  // The wrapper returned is the page, so widgets created from it land in the tab and not in the
  // bar.
  return adopt(lv_tabview_add_tab(object_, name)).bgColor(page).bgOpa(255).flexColumn().pad(10).gap(10).noScroll();
}

// ---------------------------------------------------------------------------
// Setters

#define LVO_DEFINE_SETTER(method, prop, type)                    \
  LVO& LVO::method(type value, lv_style_selector_t selector) {   \
    return call(lv_obj_set_style_##prop, value, selector);       \
  }
// Expands to one method per entry of the list: an entry with the prop bg_color gets a method that
// calls lv_obj_set_style_bg_color. A new style setter therefore needs a list entry and no code
// here.
LVO_STYLE_SETTERS(LVO_DEFINE_SETTER)
#undef LVO_DEFINE_SETTER

LVO& LVO::size(lv_coord_t width, lv_coord_t height) { return call(lv_obj_set_size, width, height); }
LVO& LVO::width(lv_coord_t width) { return call(lv_obj_set_width, width); }
LVO& LVO::height(lv_coord_t height) { return call(lv_obj_set_height, height); }
// LV_PCT is relative to the parent's content area, so 100 percent leaves out the parent's padding.
LVO& LVO::fullWidth() { return width(LV_PCT(100)); }
LVO& LVO::fullHeight() { return height(LV_PCT(100)); }
LVO& LVO::fullSize() { return size(LV_PCT(100), LV_PCT(100)); }
LVO& LVO::contentWidth() { return width(LV_SIZE_CONTENT); }
LVO& LVO::contentHeight() { return height(LV_SIZE_CONTENT); }
LVO& LVO::contentSize() { return size(LV_SIZE_CONTENT, LV_SIZE_CONTENT); }
LVO& LVO::pos(lv_coord_t x, lv_coord_t y) { return call(lv_obj_set_pos, x, y); }
LVO& LVO::x(lv_coord_t x) { return call(lv_obj_set_x, x); }
LVO& LVO::y(lv_coord_t y) { return call(lv_obj_set_y, y); }

LVO& LVO::align(lv_align_t alignment, lv_coord_t xOffset, lv_coord_t yOffset) {
  return call(lv_obj_align, alignment, xOffset, yOffset);
}

LVO& LVO::pad(int all, lv_style_selector_t selector) { return pad(all, all, selector); }

// pad(8, 10) sets 8 above and below and 10 left and right. It picks this form because 10 is an
// int; a selector for the one-value form has to be of type lv_style_selector_t.
LVO& LVO::pad(int vertical, int horizontal, lv_style_selector_t selector) {
  auto v = static_cast<lv_coord_t>(vertical);
  auto h = static_cast<lv_coord_t>(horizontal);
  return padTop(v, selector).padBottom(v, selector).padLeft(h, selector).padRight(h, selector);
}

LVO& LVO::gap(lv_coord_t value, lv_style_selector_t selector) {
  return padRow(value, selector).padColumn(value, selector);
}

LVO& LVO::textCenter() { return textAlign(LV_TEXT_ALIGN_CENTER); }

LVO& LVO::fontSize14(lv_style_selector_t selector) { return font(&lv_font_montserrat_14, selector); }
LVO& LVO::fontSize16(lv_style_selector_t selector) { return font(&lv_font_montserrat_16, selector); }
LVO& LVO::fontSize18(lv_style_selector_t selector) { return font(&lv_font_montserrat_18, selector); }
LVO& LVO::fontSize20(lv_style_selector_t selector) { return font(&lv_font_montserrat_20, selector); }
LVO& LVO::fontSize24(lv_style_selector_t selector) { return font(&lv_font_montserrat_24, selector); }
LVO& LVO::fontSize32(lv_style_selector_t selector) { return font(&lv_font_montserrat_32, selector); }
LVO& LVO::fontSize42(lv_style_selector_t selector) { return font(&lv_font_montserrat_42, selector); }

LVO& LVO::text(const char* text) {
  // A null text leaves the present one in place, and widgets of other classes than the three below
  // ignore the call.
  if (!object_ || !text) return *this;
  if (lv_obj_check_type(object_, &lv_checkbox_class)) lv_checkbox_set_text(object_, text);
  else if (lv_obj_check_type(object_, &lv_textarea_class)) lv_textarea_set_text(object_, text);
  else if (lv_obj_check_type(object_, &lv_label_class)) lv_label_set_text(object_, text);
  return *this;
}

// LVGL copies the text into the widget, so the string may go away after the call.
LVO& LVO::text(const std::string& text) { return this->text(text.c_str()); }

// The pointer belongs to the widget and holds until its text changes or it is deleted. Without an
// object, or for another class, the result is an empty string and not null.
const char* LVO::getText() const {
  if (!object_) return "";
  if (lv_obj_check_type(object_, &lv_checkbox_class)) return lv_checkbox_get_text(object_);
  if (lv_obj_check_type(object_, &lv_textarea_class)) return lv_textarea_get_text(object_);
  if (lv_obj_check_type(object_, &lv_label_class)) return lv_label_get_text(object_);
  return "";
}

LVO& LVO::longMode(lv_label_long_mode_t mode) { return call(lv_label_set_long_mode, mode); }
LVO& LVO::oneLine(bool on) { return call(lv_textarea_set_one_line, on); }
LVO& LVO::addStyle(lv_style_t* style, lv_style_selector_t selector) { return call(lv_obj_add_style, style, selector); }
LVO& LVO::addFlag(lv_obj_flag_t flag) { return call(lv_obj_add_flag, flag); }
LVO& LVO::clearFlag(lv_obj_flag_t flag) { return call(lv_obj_clear_flag, flag); }
LVO& LVO::flag(lv_obj_flag_t flag, bool on) { return on ? addFlag(flag) : clearFlag(flag); }
LVO& LVO::hidden() { return addFlag(LV_OBJ_FLAG_HIDDEN); }
LVO& LVO::shown() { return clearFlag(LV_OBJ_FLAG_HIDDEN); }
LVO& LVO::noScroll() { return clearFlag(LV_OBJ_FLAG_SCROLLABLE); }

LVO& LVO::state(lv_state_t state, bool on) {
  if (!object_) return *this;
  if (on) lv_obj_add_state(object_, state);
  else lv_obj_clear_state(object_, state);
  return *this;
}

LVO& LVO::checked(bool on) { return state(LV_STATE_CHECKED, on); }
LVO& LVO::disabled(bool on) { return state(LV_STATE_DISABLED, on); }
// Sets the state and with it the look; the focus of the LVGL group does not move.
LVO& LVO::focused(bool on) { return state(LV_STATE_FOCUSED, on); }

// LV_STATE_USER_1 records the mode for isReadonly() and selects the matching styles of textarea(),
// while the cleared flag keeps touches away. Unlike disabled(), it leaves LV_STATE_DISABLED alone.
LVO& LVO::readonly(bool on) {
  state(LV_STATE_USER_1, on);
  return flag(LV_OBJ_FLAG_CLICKABLE, !on);
}

bool LVO::hasState(lv_state_t state) const { return object_ && lv_obj_has_state(object_, state); }
bool LVO::isChecked() const { return hasState(LV_STATE_CHECKED); }
bool LVO::isDisabled() const { return hasState(LV_STATE_DISABLED); }
bool LVO::isReadonly() const { return hasState(LV_STATE_USER_1); }
bool LVO::isFocused() const { return hasState(LV_STATE_FOCUSED); }

LVO& LVO::flexFlow(lv_flex_flow_t flow) {
  if (!object_) return *this;
  // The flow has an effect only under the flex layout, so both are set together. flexAlign() does
  // the same and thus works in either order.
  lv_obj_set_layout(object_, LV_LAYOUT_FLEX);
  lv_obj_set_flex_flow(object_, flow);
  return *this;
}

LVO& LVO::flexRow() { return flexFlow(LV_FLEX_FLOW_ROW); }
LVO& LVO::flexColumn() { return flexFlow(LV_FLEX_FLOW_COLUMN); }

LVO& LVO::flexAlign(lv_flex_align_t mainPlace, lv_flex_align_t crossPlace, lv_flex_align_t trackPlace) {
  if (!object_) return *this;
  lv_obj_set_layout(object_, LV_LAYOUT_FLEX);
  lv_obj_set_flex_align(object_, mainPlace, crossPlace, trackPlace);
  return *this;
}

LVO& LVO::flexCenter() { return flexAlign(LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER); }
// Free space is shared by factor: 90 free pixels between children with 1 and 2 give 30 and 60.
LVO& LVO::grow(uint8_t factor) { return call(lv_obj_set_flex_grow, factor); }
LVO& LVO::scrollbarMode(lv_scrollbar_mode_t mode) { return call(lv_obj_set_scrollbar_mode, mode); }
LVO& LVO::noScrollbar() { return scrollbarMode(LV_SCROLLBAR_MODE_OFF); }
// For an image descriptor LVGL keeps just the pointer, so the descriptor has to outlive the
// widget.
LVO& LVO::imageSource(const void* source) { return call(lv_img_set_src, source); }
LVO& LVO::pivot(lv_coord_t x, lv_coord_t y) { return call(lv_img_set_pivot, x, y); }
// Counted in tenths of a degree: 900 is a quarter turn.
LVO& LVO::angle(int16_t angle) { return call(lv_img_set_angle, angle); }

LVO& LVO::barValue(int32_t value, bool animate) {
  return call(lv_bar_set_value, value, animate ? LV_ANIM_ON : LV_ANIM_OFF);
}

LVO& LVO::barRange(int32_t minimum, int32_t maximum) { return call(lv_bar_set_range, minimum, maximum); }
LVO& LVO::barMode(lv_bar_mode_t mode) { return call(lv_bar_set_mode, mode); }
// LVGL keeps the pointer to the map, which must outlive the widget and end with an empty string.
// Set it before the button controls, since their storage is sized by it.
LVO& LVO::buttonMap(const char* map[]) { return call(lv_btnmatrix_set_map, map); }
LVO& LVO::buttonControlAll(lv_btnmatrix_ctrl_t control) { return call(lv_btnmatrix_set_btn_ctrl_all, control); }

LVO& LVO::buttonControl(lv_btnmatrix_ctrl_t control, uint16_t index) {
  // LVGL takes the index first. It counts buttons only, not the line breaks in the map.
  return call(lv_btnmatrix_set_btn_ctrl, index, control);
}

// Works on buttons that have the checkable control set.
LVO& LVO::oneChecked(bool on) { return call(lv_btnmatrix_set_one_checked, on); }
LVO& LVO::chartType(lv_chart_type_t type) { return call(lv_chart_set_type, type); }
LVO& LVO::pointCount(uint16_t count) { return call(lv_chart_set_point_count, count); }

LVO& LVO::chartRange(lv_chart_axis_t axis, lv_coord_t minimum, lv_coord_t maximum) {
  return call(lv_chart_set_range, axis, minimum, maximum);
}

LVO& LVO::chartXRange(lv_coord_t minimum, lv_coord_t maximum) {
  return chartRange(LV_CHART_AXIS_PRIMARY_X, minimum, maximum);
}

LVO& LVO::chartYRange(lv_coord_t minimum, lv_coord_t maximum) {
  return chartRange(LV_CHART_AXIS_PRIMARY_Y, minimum, maximum);
}

LVO& LVO::updateMode(lv_chart_update_mode_t mode) { return call(lv_chart_set_update_mode, mode); }
LVO& LVO::shiftMode() { return updateMode(LV_CHART_UPDATE_MODE_SHIFT); }

LVO& LVO::divLines(uint8_t horizontal, uint8_t vertical) {
  return call(lv_chart_set_div_line_count, horizontal, vertical);
}

// The series belongs to the chart and is gone once the chart is deleted. An empty wrapper gives
// null.
lv_chart_series_t* LVO::addSeries(lv_color_t color, lv_chart_axis_t axis) {
  return object_ ? lv_chart_add_series(object_, color, axis) : nullptr;
}

LVO& LVO::nextValue(lv_chart_series_t* series, lv_coord_t value) {
  return call(lv_chart_set_next_value, series, value);
}

// Needed after values were written straight into a series, which LVGL does not notice.
LVO& LVO::refresh() { return call(lv_chart_refresh); }
LVO& LVO::keyboardTextarea(LVO& textarea) { return call(lv_keyboard_set_textarea, textarea.get()); }

LVO& LVO::noTabAnimation() {
  // tabview() already adds this callback to what it creates, so this serves tab views made in
  // other ways. A second copy merely sets the same zero again.
  if (object_ && lv_obj_check_type(object_, &lv_tabview_class))
    lv_obj_add_event_cb(lv_tabview_get_content(object_), no_scroll_animation, LV_EVENT_SCROLL_BEGIN, nullptr);
  return *this;
}

// Meant for an object without a parent, as object() creates on an empty wrapper.
LVO& LVO::loadScreen() { return call(lv_scr_load); }
