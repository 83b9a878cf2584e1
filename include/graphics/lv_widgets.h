#pragma once
// The widgets of the retained-mode object layer (see lv.h): button, label,
// text area, checkbox, bar, image, chart, button matrix, keyboard, tab view.
// Included by lv.h.

#include <cstdint>
#include <string>
#include <vector>

#include "graphics/lv.h"

extern const lv_obj_class_t lv_btn_class;
extern const lv_obj_class_t lv_label_class;
extern const lv_obj_class_t lv_textarea_class;
extern const lv_obj_class_t lv_checkbox_class;
extern const lv_obj_class_t lv_bar_class;
extern const lv_obj_class_t lv_img_class;
extern const lv_obj_class_t lv_chart_class;
extern const lv_obj_class_t lv_btnmatrix_class;
extern const lv_obj_class_t lv_keyboard_class;
extern const lv_obj_class_t lv_tabview_class;

// ---------------------------------------------------------------------------
// Button: a clickable container.

lv_obj_t* lv_btn_create(lv_obj_t* parent);

// ---------------------------------------------------------------------------
// Label

enum : uint8_t {
  LV_LABEL_LONG_WRAP = 0, LV_LABEL_LONG_DOT, LV_LABEL_LONG_SCROLL, LV_LABEL_LONG_SCROLL_CIRCULAR,
  LV_LABEL_LONG_CLIP,
};
typedef uint8_t lv_label_long_mode_t;

struct lv_label_t : lv_obj_t {
  std::string text = "Text";
  lv_label_long_mode_t long_mode = LV_LABEL_LONG_WRAP;
};
lv_obj_t* lv_label_create(lv_obj_t* parent);
void lv_label_set_text(lv_obj_t* obj, const char* text);  // NULL: keeps the text
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

// ---------------------------------------------------------------------------
// Text area: an editable text with a cursor. Positions count characters
// (UTF-8 sequences), not bytes.

#define LV_TEXTAREA_CURSOR_LAST (0x7FFF)

struct lv_textarea_t : lv_obj_t {
  std::string text;
  std::string placeholder;
  std::string accepted_chars;  // empty: every character
  uint32_t max_length = 0;     // 0: no limit
  uint32_t cursor_pos = 0;
  bool one_line = false;
  bool password_mode = false;
};
lv_obj_t* lv_textarea_create(lv_obj_t* parent);
// Each change of the text sends LV_EVENT_VALUE_CHANGED to the text area.
void lv_textarea_set_text(lv_obj_t* obj, const char* text);
const char* lv_textarea_get_text(const lv_obj_t* obj);
void lv_textarea_add_char(lv_obj_t* obj, uint32_t c);  // a Unicode code point
void lv_textarea_add_text(lv_obj_t* obj, const char* text);
void lv_textarea_del_char(lv_obj_t* obj);          // before the cursor
void lv_textarea_del_char_forward(lv_obj_t* obj);  // after the cursor
void lv_textarea_set_cursor_pos(lv_obj_t* obj, int32_t pos);
uint32_t lv_textarea_get_cursor_pos(const lv_obj_t* obj);
void lv_textarea_cursor_right(lv_obj_t* obj);
void lv_textarea_cursor_left(lv_obj_t* obj);
// One line: line breaks are not accepted and the enter key sends LV_EVENT_READY.
void lv_textarea_set_one_line(lv_obj_t* obj, bool en);
bool lv_textarea_get_one_line(const lv_obj_t* obj);
void lv_textarea_set_placeholder_text(lv_obj_t* obj, const char* text);
const char* lv_textarea_get_placeholder_text(const lv_obj_t* obj);
void lv_textarea_set_accepted_chars(lv_obj_t* obj, const char* list);
void lv_textarea_set_max_length(lv_obj_t* obj, uint32_t num);
void lv_textarea_set_password_mode(lv_obj_t* obj, bool en);

// ---------------------------------------------------------------------------
// Checkbox: a checkable object with a text; a click toggles LV_STATE_CHECKED
// and sends LV_EVENT_VALUE_CHANGED.

struct lv_checkbox_t : lv_obj_t {
  std::string text = "Check box";
};
lv_obj_t* lv_checkbox_create(lv_obj_t* parent);
void lv_checkbox_set_text(lv_obj_t* obj, const char* text);
const char* lv_checkbox_get_text(const lv_obj_t* obj);

// ---------------------------------------------------------------------------
// Bar

enum : uint8_t { LV_BAR_MODE_NORMAL = 0, LV_BAR_MODE_SYMMETRICAL, LV_BAR_MODE_RANGE };
typedef uint8_t lv_bar_mode_t;

struct lv_bar_t : lv_obj_t {
  int32_t cur_value = 0;
  int32_t min_value = 0;
  int32_t max_value = 100;
  int32_t start_value = 0;
  lv_bar_mode_t mode = LV_BAR_MODE_NORMAL;
  lv_anim_enable_t last_anim = LV_ANIM_OFF;  // how the last value was set
};
lv_obj_t* lv_bar_create(lv_obj_t* parent);
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);  // clamped to the range
void lv_bar_set_start_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_start_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
lv_bar_mode_t lv_bar_get_mode(const lv_obj_t* obj);

// ---------------------------------------------------------------------------
// Image. A source is an image descriptor, a file path or a symbol text; texts
// are copied.

enum : uint8_t { LV_IMG_SRC_VARIABLE = 0, LV_IMG_SRC_FILE, LV_IMG_SRC_SYMBOL, LV_IMG_SRC_UNKNOWN };
typedef uint8_t lv_img_src_t;

// Colour formats of image data: 32-bit pixels in the frame buffer's byte
// order (red, green, blue, alpha), the alpha ignored or applied.
enum : uint32_t { LV_IMG_CF_TRUE_COLOR = 4, LV_IMG_CF_TRUE_COLOR_ALPHA = 5 };

struct lv_img_header_t {
  uint32_t cf;
  uint32_t w;
  uint32_t h;
};
struct lv_img_dsc_t {
  lv_img_header_t header;
  uint32_t data_size;
  const uint8_t* data;
};

struct lv_img_t : lv_obj_t {
  const void* src = nullptr;
  std::string src_text;
  lv_img_src_t src_type = LV_IMG_SRC_UNKNOWN;
  int16_t angle = 0;  // 0.1 degree, 0 to 3599
  lv_coord_t pivot_x = 0;
  lv_coord_t pivot_y = 0;
};
lv_obj_t* lv_img_create(lv_obj_t* parent);
lv_img_src_t lv_img_src_get_type(const void* src);
void lv_img_set_src(lv_obj_t* obj, const void* src);
const void* lv_img_get_src(const lv_obj_t* obj);
void lv_img_set_angle(lv_obj_t* obj, int16_t angle);
uint16_t lv_img_get_angle(const lv_obj_t* obj);
void lv_img_set_pivot(lv_obj_t* obj, lv_coord_t x, lv_coord_t y);

// ---------------------------------------------------------------------------
// Chart

enum lv_chart_type_t : uint8_t { LV_CHART_TYPE_NONE = 0, LV_CHART_TYPE_LINE, LV_CHART_TYPE_BAR, LV_CHART_TYPE_SCATTER };
enum lv_chart_update_mode_t : uint8_t { LV_CHART_UPDATE_MODE_SHIFT = 0, LV_CHART_UPDATE_MODE_CIRCULAR };
enum lv_chart_axis_t : uint8_t {
  LV_CHART_AXIS_PRIMARY_Y = 0x00,
  LV_CHART_AXIS_SECONDARY_Y = 0x01,
  LV_CHART_AXIS_PRIMARY_X = 0x02,
  LV_CHART_AXIS_SECONDARY_X = 0x04,
};
#define LV_CHART_POINT_NONE (INT16_MAX)

struct lv_chart_series_t {
  std::vector<lv_coord_t> y_points;
  lv_color_t color;
  uint16_t start_point = 0;  // the oldest point: the next value is written here
  bool hidden = false;
  bool x_axis_sec = false;
  bool y_axis_sec = false;
};

struct lv_chart_t : lv_obj_t {
  std::vector<std::unique_ptr<lv_chart_series_t>> series;
  lv_chart_type_t type = LV_CHART_TYPE_LINE;
  lv_chart_update_mode_t update_mode = LV_CHART_UPDATE_MODE_SHIFT;
  uint16_t point_cnt = 10;
  uint8_t hdiv_cnt = 3;
  uint8_t vdiv_cnt = 5;
  lv_coord_t ymin[2] = {0, 0};
  lv_coord_t ymax[2] = {100, 100};
  lv_coord_t xmin[2] = {0, 0};
  lv_coord_t xmax[2] = {100, 100};
  uint32_t refreshed = 0;
};
lv_obj_t* lv_chart_create(lv_obj_t* parent);
void lv_chart_set_type(lv_obj_t* obj, lv_chart_type_t type);
lv_chart_type_t lv_chart_get_type(const lv_obj_t* obj);
// Resizes every series; the newest values are kept.
void lv_chart_set_point_count(lv_obj_t* obj, uint16_t cnt);
uint16_t lv_chart_get_point_count(const lv_obj_t* obj);
void lv_chart_set_range(lv_obj_t* obj, lv_chart_axis_t axis, lv_coord_t min, lv_coord_t max);
void lv_chart_set_update_mode(lv_obj_t* obj, lv_chart_update_mode_t update_mode);
void lv_chart_set_div_line_count(lv_obj_t* obj, uint8_t hdiv, uint8_t vdiv);
lv_chart_series_t* lv_chart_add_series(lv_obj_t* obj, lv_color_t color, lv_chart_axis_t axis);
void lv_chart_remove_series(lv_obj_t* obj, lv_chart_series_t* series);
// Writes the value at the series' start point and moves the start point on,
// so the oldest value is replaced.
void lv_chart_set_next_value(lv_obj_t* obj, lv_chart_series_t* ser, lv_coord_t value);
void lv_chart_set_all_value(lv_obj_t* obj, lv_chart_series_t* ser, lv_coord_t value);
lv_coord_t* lv_chart_get_y_array(const lv_obj_t* obj, lv_chart_series_t* ser);
uint16_t lv_chart_get_x_start_point(const lv_obj_t* obj, lv_chart_series_t* ser);
void lv_chart_refresh(lv_obj_t* obj);

// ---------------------------------------------------------------------------
// Button matrix: rows of buttons from a map of texts ("\n" starts a row, ""
// ends the map; the map is not copied and must outlive its use).

enum : uint16_t {
  _LV_BTNMATRIX_WIDTH = 0x0007,
  LV_BTNMATRIX_CTRL_HIDDEN = 0x0008,
  LV_BTNMATRIX_CTRL_NO_REPEAT = 0x0010,
  LV_BTNMATRIX_CTRL_DISABLED = 0x0020,
  LV_BTNMATRIX_CTRL_CHECKABLE = 0x0040,
  LV_BTNMATRIX_CTRL_CHECKED = 0x0080,
  LV_BTNMATRIX_CTRL_CLICK_TRIG = 0x0100,
  LV_BTNMATRIX_CTRL_POPOVER = 0x0200,
  LV_BTNMATRIX_CTRL_RECOLOR = 0x1000,
  LV_BTNMATRIX_CTRL_CUSTOM_1 = 0x4000,
  LV_BTNMATRIX_CTRL_CUSTOM_2 = 0x8000,
};
typedef uint16_t lv_btnmatrix_ctrl_t;
#define LV_BTNMATRIX_BTN_NONE 0xFFFF

struct lv_btnmatrix_t : lv_obj_t {
  const char** map_p = nullptr;
  std::vector<lv_btnmatrix_ctrl_t> ctrl_bits;
  uint16_t btn_cnt = 0;
  uint16_t row_cnt = 0;
  uint16_t btn_id_sel = LV_BTNMATRIX_BTN_NONE;
  bool one_check = false;
};
lv_obj_t* lv_btnmatrix_create(lv_obj_t* parent);
// A new map clears the controls of every button.
void lv_btnmatrix_set_map(lv_obj_t* obj, const char* map[]);
const char** lv_btnmatrix_get_map(const lv_obj_t* obj);
void lv_btnmatrix_set_ctrl_map(lv_obj_t* obj, const lv_btnmatrix_ctrl_t ctrl_map[]);
void lv_btnmatrix_set_btn_ctrl(lv_obj_t* obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_clear_btn_ctrl(lv_obj_t* obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_set_btn_ctrl_all(lv_obj_t* obj, lv_btnmatrix_ctrl_t ctrl);
void lv_btnmatrix_clear_btn_ctrl_all(lv_obj_t* obj, lv_btnmatrix_ctrl_t ctrl);
bool lv_btnmatrix_has_btn_ctrl(const lv_obj_t* obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl);
// At most one checked button: checking one unchecks the others.
void lv_btnmatrix_set_one_checked(lv_obj_t* obj, bool en);
bool lv_btnmatrix_get_one_checked(const lv_obj_t* obj);
void lv_btnmatrix_set_selected_btn(lv_obj_t* obj, uint16_t btn_id);
uint16_t lv_btnmatrix_get_selected_btn(const lv_obj_t* obj);
const char* lv_btnmatrix_get_btn_text(const lv_obj_t* obj, uint16_t btn_id);  // NULL when out of range
uint16_t lv_btnmatrix_get_btn_count(const lv_obj_t* obj);

// ---------------------------------------------------------------------------
// Keyboard: a button matrix that types into a text area. Its keys insert
// their text, switch modes ("abc", "ABC", "1#"), edit (backspace, arrows,
// "+/-"), and send LV_EVENT_READY (the OK key) or LV_EVENT_CANCEL (the
// keyboard key) to the keyboard and then to the text area.

enum : uint8_t {
  LV_KEYBOARD_MODE_TEXT_LOWER = 0,
  LV_KEYBOARD_MODE_TEXT_UPPER,
  LV_KEYBOARD_MODE_SPECIAL,
  LV_KEYBOARD_MODE_NUMBER,
  LV_KEYBOARD_MODE_USER_1,
  LV_KEYBOARD_MODE_USER_2,
  LV_KEYBOARD_MODE_USER_3,
  LV_KEYBOARD_MODE_USER_4,
};
typedef uint8_t lv_keyboard_mode_t;

struct lv_keyboard_t : lv_btnmatrix_t {
  lv_obj_t* ta = nullptr;
  lv_keyboard_mode_t mode = LV_KEYBOARD_MODE_TEXT_LOWER;
};
lv_obj_t* lv_keyboard_create(lv_obj_t* parent);
void lv_keyboard_set_textarea(lv_obj_t* kb, lv_obj_t* ta);
lv_obj_t* lv_keyboard_get_textarea(const lv_obj_t* kb);
void lv_keyboard_set_mode(lv_obj_t* kb, lv_keyboard_mode_t mode);
lv_keyboard_mode_t lv_keyboard_get_mode(const lv_obj_t* kb);
// The keyboard's own reaction to a pressed key (registered at creation).
void lv_keyboard_def_event_cb(lv_event_t* e);

// ---------------------------------------------------------------------------
// Tab view: a bar of tab buttons (a one-checked button matrix, child 0) and a
// content object (child 1) holding one page per tab. A click on a tab button
// shows its page and sends LV_EVENT_VALUE_CHANGED to the tab view.

struct lv_tabview_t : lv_obj_t {
  std::vector<std::string> tab_names;
  std::vector<const char*> map;  // points into tab_names, "" last
  uint16_t tab_cnt = 0;
  uint16_t tab_cur = 0;
  lv_dir_t tab_pos = LV_DIR_TOP;
  lv_coord_t tab_size = 0;
};
lv_obj_t* lv_tabview_create(lv_obj_t* parent, lv_dir_t tab_pos, lv_coord_t tab_size);
lv_obj_t* lv_tabview_add_tab(lv_obj_t* tv, const char* name);
lv_obj_t* lv_tabview_get_content(lv_obj_t* tv);
lv_obj_t* lv_tabview_get_tab_btns(lv_obj_t* tv);
// Shows a page; with animation the content announces its scroll
// (LV_EVENT_SCROLL_BEGIN with the animation, then LV_EVENT_SCROLL_END).
void lv_tabview_set_act(lv_obj_t* tv, uint32_t id, lv_anim_enable_t anim_en);
uint16_t lv_tabview_get_tab_act(lv_obj_t* tv);
