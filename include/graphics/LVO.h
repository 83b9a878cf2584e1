#pragma once
// `LVO` wraps one object of the retained-mode GUI layer (graphics/lv.h) so
// that nodes and IOs build the local display's screen with chained calls:
// every setter applies one setting and returns the wrapper; every child
// operation creates a child object with the system's look and returns the
// child's wrapper. It also carries what the GUI layer lacks: function objects
// per event code, and callbacks bound to fields that `update` runs when the
// field changed.
//
// All of it runs on the display thread, under the display component's mutex:
// the handler maps and lists take no lock.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Event.h"
#include "graphics/lv.h"

class FieldBase;
class FieldSubscription;

class LVO {
 public:
  using Handler = std::function<void(LVO&)>;
  using Handlers = Event<LVO&>;

  LVO() = default;
  explicit LVO(lv_obj_t* object);
  // Takes everything over; the object's event registration then points here.
  LVO(LVO&& other) noexcept;
  LVO(const LVO&) = delete;
  LVO& operator=(const LVO&) = delete;
  LVO& operator=(LVO&&) = delete;
  ~LVO();

  lv_obj_t* get() const { return object_; }
  LVO* getParent() const { return parent_; }
  const std::list<LVO>& getChildren() const { return children_; }

  // Removes the registration and deletes the object with all its children;
  // the wrapper and its child wrappers then have no object.
  LVO& destroy();

  // Events. Handlers of a code run in registration order with this wrapper;
  // handlers of code 0 (LV_EVENT_ALL) run after them for every event.
  LVO& on(int code, Handler handler);
  LVO& onAny(Handler handler);
  LVO& onClicked(Handler handler);
  LVO& onFocused(Handler handler);
  LVO& onDefocused(Handler handler);
  LVO& onValueChanged(Handler handler);
  LVO& onReady(Handler handler);
  LVO& onCancel(Handler handler);
  // Runs the handlers of the code as an event of the object would.
  LVO& emit(int code);

  // Field bindings: `update` runs a bound field's callbacks once per update in
  // which the field's time stamp moved (and once after its first set). They
  // work without an object.
  LVO& bind(FieldBase& field, Handler callback);
  LVO& update();
  // Registers the dispatcher on the object when handlers wait and none is registered.
  LVO& attachEvents();
  LVO& detachEvents();
  bool isAttached() const { return registration_ != nullptr; }

  // Children. On a wrapper without an object they create nothing and return
  // the wrapper, except `object`, which then makes a screen the wrapper's object.
  LVO& object();
  LVO& column();
  LVO& row();
  LVO& button();
  LVO& label();  // keeps the default text until one is set
  LVO& label(const char* text);
  LVO& label(const std::string& text);
  LVO& icon(const std::string& name);
  LVO& textarea();
  LVO& checkbox();
  LVO& bar();
  LVO& image();
  LVO& chart(lv_chart_type_t type = LV_CHART_TYPE_LINE);
  LVO& keyboard(lv_keyboard_mode_t mode);
  LVO& buttonMatrix();
  LVO& tabview(lv_dir_t position, lv_coord_t barSize);
  LVO& tab(const char* name);

  // Style setters: value and selector (part | state, main/default when left out).
#define LVO_STYLE_SETTERS(SETTER)                     \
  SETTER(padTop, pad_top, lv_coord_t)                 \
  SETTER(padBottom, pad_bottom, lv_coord_t)           \
  SETTER(padLeft, pad_left, lv_coord_t)               \
  SETTER(padRight, pad_right, lv_coord_t)             \
  SETTER(padRow, pad_row, lv_coord_t)                 \
  SETTER(padColumn, pad_column, lv_coord_t)           \
  SETTER(bgColor, bg_color, lv_color_t)               \
  SETTER(bgOpa, bg_opa, lv_opa_t)                     \
  SETTER(borderWidth, border_width, lv_coord_t)       \
  SETTER(borderColor, border_color, lv_color_t)       \
  SETTER(borderOpa, border_opa, lv_opa_t)             \
  SETTER(lineWidth, line_width, lv_coord_t)           \
  SETTER(lineColor, line_color, lv_color_t)           \
  SETTER(lineOpa, line_opa, lv_opa_t)                 \
  SETTER(shadowWidth, shadow_width, lv_coord_t)       \
  SETTER(shadowColor, shadow_color, lv_color_t)       \
  SETTER(shadowOpa, shadow_opa, lv_opa_t)             \
  SETTER(outlineWidth, outline_width, lv_coord_t)     \
  SETTER(outlineColor, outline_color, lv_color_t)     \
  SETTER(outlineOpa, outline_opa, lv_opa_t)           \
  SETTER(outlinePad, outline_pad, lv_coord_t)         \
  SETTER(radius, radius, lv_coord_t)                  \
  SETTER(opa, opa, lv_opa_t)                          \
  SETTER(textColor, text_color, lv_color_t)           \
  SETTER(textOpa, text_opa, lv_opa_t)                 \
  SETTER(textAlign, text_align, lv_text_align_t)      \
  SETTER(font, text_font, const lv_font_t*)
#define LVO_DECLARE_SETTER(method, prop, type) LVO& method(type value, lv_style_selector_t selector = 0);
  LVO_STYLE_SETTERS(LVO_DECLARE_SETTER)
#undef LVO_DECLARE_SETTER

  LVO& size(lv_coord_t width, lv_coord_t height);
  LVO& width(lv_coord_t width);
  LVO& height(lv_coord_t height);
  LVO& fullWidth();
  LVO& fullHeight();
  LVO& fullSize();
  LVO& contentWidth();
  LVO& contentHeight();
  LVO& contentSize();
  LVO& pos(lv_coord_t x, lv_coord_t y);
  LVO& x(lv_coord_t x);
  LVO& y(lv_coord_t y);
  LVO& align(lv_align_t alignment, lv_coord_t xOffset, lv_coord_t yOffset);
  // pad(all) and pad(vertical, horizontal): the int parameters keep pad(10, 150)
  // from reading as pad(10) with selector 150.
  LVO& pad(int all, lv_style_selector_t selector = 0);
  LVO& pad(int vertical, int horizontal, lv_style_selector_t selector = 0);
  LVO& gap(lv_coord_t value, lv_style_selector_t selector = 0);
  LVO& textCenter();
  LVO& fontSize14(lv_style_selector_t selector = 0);
  LVO& fontSize16(lv_style_selector_t selector = 0);
  LVO& fontSize18(lv_style_selector_t selector = 0);
  LVO& fontSize20(lv_style_selector_t selector = 0);
  LVO& fontSize24(lv_style_selector_t selector = 0);
  LVO& fontSize32(lv_style_selector_t selector = 0);
  LVO& fontSize42(lv_style_selector_t selector = 0);

  // The text of a checkbox, text area or label; other objects keep theirs.
  LVO& text(const char* text);
  LVO& text(const std::string& text);
  // The text of a checkbox, text area or label; "" otherwise.
  const char* getText() const;
  LVO& longMode(lv_label_long_mode_t mode);
  LVO& oneLine(bool on = true);

  LVO& addStyle(lv_style_t* style, lv_style_selector_t selector = 0);
  LVO& addFlag(lv_obj_flag_t flag);
  LVO& clearFlag(lv_obj_flag_t flag);
  LVO& flag(lv_obj_flag_t flag, bool on);
  LVO& hidden();
  LVO& shown();
  LVO& noScroll();
  LVO& state(lv_state_t state, bool on);
  LVO& checked(bool on = true);
  LVO& disabled(bool on = true);
  LVO& focused(bool on = true);
  // Read-only: marked with the user-1 state (styles show it) and not clickable.
  LVO& readonly(bool on = true);
  bool hasState(lv_state_t state) const;
  bool isChecked() const;
  bool isDisabled() const;
  bool isReadonly() const;
  bool isFocused() const;

  LVO& flexFlow(lv_flex_flow_t flow);
  LVO& flexRow();
  LVO& flexColumn();
  LVO& flexAlign(lv_flex_align_t mainPlace, lv_flex_align_t crossPlace, lv_flex_align_t trackPlace);
  LVO& flexCenter();
  LVO& grow(uint8_t factor);
  LVO& scrollbarMode(lv_scrollbar_mode_t mode);
  LVO& noScrollbar();

  LVO& imageSource(const void* source);
  LVO& pivot(lv_coord_t x, lv_coord_t y);
  LVO& angle(int16_t angle);

  LVO& barValue(int32_t value, bool animate = false);
  LVO& barRange(int32_t minimum, int32_t maximum);
  LVO& barMode(lv_bar_mode_t mode);

  LVO& buttonMap(const char* map[]);
  LVO& buttonControlAll(lv_btnmatrix_ctrl_t control);
  LVO& buttonControl(lv_btnmatrix_ctrl_t control, uint16_t index);
  LVO& oneChecked(bool on = true);

  LVO& chartType(lv_chart_type_t type);
  LVO& pointCount(uint16_t count);
  LVO& chartRange(lv_chart_axis_t axis, lv_coord_t minimum, lv_coord_t maximum);
  LVO& chartXRange(lv_coord_t minimum, lv_coord_t maximum);
  LVO& chartYRange(lv_coord_t minimum, lv_coord_t maximum);
  LVO& updateMode(lv_chart_update_mode_t mode);
  LVO& shiftMode();
  LVO& divLines(uint8_t horizontal, uint8_t vertical);
  // The new series; none without an object.
  lv_chart_series_t* addSeries(lv_color_t color, lv_chart_axis_t axis = LV_CHART_AXIS_PRIMARY_Y);
  LVO& nextValue(lv_chart_series_t* series, lv_coord_t value);
  LVO& refresh();

  LVO& keyboardTextarea(LVO& textarea);
  // Page changes of this tab view jump instead of scrolling.
  LVO& noTabAnimation();
  LVO& loadScreen();

  // The event callback registered on objects; its user data is the wrapper.
  static void dispatch(lv_event_t* e);

 private:
  // Runs a setter of the GUI layer on the object; nothing without one.
  template <typename Setter, typename... Args>
  LVO& call(Setter setter, Args... args) {
    if (object_) setter(object_, args...);
    return *this;
  }
  LVO& adopt(lv_obj_t* created);
  void runHandlers(int code);
  void forgetObjects();

  // Children live in a list: a wrapper never moves once made, so references
  // to it and its event registration stay good however many siblings follow.
  std::list<LVO> children_;
  LVO* parent_ = nullptr;
  lv_obj_t* object_ = nullptr;
  std::vector<std::shared_ptr<FieldSubscription>> subscriptions_;
  std::unordered_map<const FieldBase*, Handlers> fieldCallbacks_;
  std::unordered_map<int, Handlers> eventHandlers_;
  lv_event_dsc_t* registration_ = nullptr;
};
