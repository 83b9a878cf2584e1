#pragma once
// The retained-mode object layer of the local display: a tree of GUI objects
// with classes, flags, states, local style properties per selector, event
// callbacks, focus groups, timers, screens and font handles.
//
// Its calls, types and constants follow the C API of the embedded GUI library
// that the device's display is built on (8.3 series: names, argument order,
// event codes), so that the wrappers above it (`LVO`, `LVOKeyboard`) read the
// same, and so that the display component can later give these objects pixels
// or put the library itself in this layer's place without touching them.
// Nothing is drawn here: sizes and styles are stored and can be read back.
//
// The layer is not thread-safe, by design: every call belongs to the one
// thread that runs the display (it holds the display component's mutex).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Basic types and constants

typedef int16_t lv_coord_t;
typedef uint8_t lv_opa_t;

enum lv_res_t : uint8_t { LV_RES_INV = 0, LV_RES_OK = 1 };
enum lv_anim_enable_t : uint8_t { LV_ANIM_OFF = 0, LV_ANIM_ON = 1 };

#define _LV_COORD_TYPE_SHIFT (13)
#define _LV_COORD_TYPE_SPEC (1 << _LV_COORD_TYPE_SHIFT)
#define LV_COORD_SET_SPEC(x) ((lv_coord_t)((x) | _LV_COORD_TYPE_SPEC))
#define LV_COORD_IS_SPEC(x) ((((x) & _LV_COORD_TYPE_SPEC) != 0) && (x) > 0)
#define LV_COORD_MAX ((1 << _LV_COORD_TYPE_SHIFT) - 1)
#define LV_PCT(x) ((x) < 0 ? LV_COORD_SET_SPEC(1000 - (x)) : LV_COORD_SET_SPEC(x))
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(2001)
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && ((x) & ~_LV_COORD_TYPE_SPEC) <= 2000)

enum : uint8_t {
  LV_OPA_TRANSP = 0, LV_OPA_0 = 0, LV_OPA_10 = 25, LV_OPA_20 = 51, LV_OPA_30 = 76, LV_OPA_40 = 102,
  LV_OPA_50 = 127, LV_OPA_60 = 153, LV_OPA_70 = 178, LV_OPA_80 = 204, LV_OPA_90 = 229, LV_OPA_100 = 255,
  LV_OPA_COVER = 255,
};

// 32-bit colour; the bytes lie red, green, blue, alpha in memory, the order of
// the display's frame buffer.
union lv_color_t {
  struct {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
  } ch;
  uint32_t full;
};
lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b);
lv_color_t lv_color_hex(uint32_t rgb);  // 0xRRGGBB, alpha 255
uint32_t lv_color_to32(lv_color_t color);  // 0xAARRGGBB
inline lv_color_t lv_color_white() { return lv_color_make(0xFF, 0xFF, 0xFF); }
inline lv_color_t lv_color_black() { return lv_color_make(0, 0, 0); }
inline bool operator==(lv_color_t a, lv_color_t b) { return a.full == b.full; }
inline bool operator!=(lv_color_t a, lv_color_t b) { return a.full != b.full; }

// States: an object holds any combination; styles are chosen by them.
// States, parts and flags are plain constants, so that a part and a state
// combine into a selector without casts.
typedef uint16_t lv_state_t;
inline constexpr lv_state_t LV_STATE_DEFAULT = 0x0000;
inline constexpr lv_state_t LV_STATE_CHECKED = 0x0001;
inline constexpr lv_state_t LV_STATE_FOCUSED = 0x0002;
inline constexpr lv_state_t LV_STATE_FOCUS_KEY = 0x0004;
inline constexpr lv_state_t LV_STATE_EDITED = 0x0008;
inline constexpr lv_state_t LV_STATE_HOVERED = 0x0010;
inline constexpr lv_state_t LV_STATE_PRESSED = 0x0020;
inline constexpr lv_state_t LV_STATE_SCROLLED = 0x0040;
inline constexpr lv_state_t LV_STATE_DISABLED = 0x0080;
inline constexpr lv_state_t LV_STATE_USER_1 = 0x1000;
inline constexpr lv_state_t LV_STATE_USER_2 = 0x2000;
inline constexpr lv_state_t LV_STATE_USER_3 = 0x4000;
inline constexpr lv_state_t LV_STATE_USER_4 = 0x8000;
inline constexpr lv_state_t LV_STATE_ANY = 0xFFFF;

// Parts of a widget that carry styles of their own.
typedef uint32_t lv_part_t;
inline constexpr lv_part_t LV_PART_MAIN = 0x000000;
inline constexpr lv_part_t LV_PART_SCROLLBAR = 0x010000;
inline constexpr lv_part_t LV_PART_INDICATOR = 0x020000;
inline constexpr lv_part_t LV_PART_KNOB = 0x030000;
inline constexpr lv_part_t LV_PART_SELECTED = 0x040000;
inline constexpr lv_part_t LV_PART_ITEMS = 0x050000;
inline constexpr lv_part_t LV_PART_TICKS = 0x060000;
inline constexpr lv_part_t LV_PART_CURSOR = 0x070000;
inline constexpr lv_part_t LV_PART_CUSTOM_FIRST = 0x080000;
inline constexpr lv_part_t LV_PART_ANY = 0x0F0000;
typedef uint32_t lv_style_selector_t;  // part | state
inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) { return selector & 0xFF0000; }
inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) { return selector & 0xFFFF; }

enum : uint32_t {
  LV_OBJ_FLAG_HIDDEN = 1u << 0,
  LV_OBJ_FLAG_CLICKABLE = 1u << 1,
  LV_OBJ_FLAG_CLICK_FOCUSABLE = 1u << 2,
  LV_OBJ_FLAG_CHECKABLE = 1u << 3,
  LV_OBJ_FLAG_SCROLLABLE = 1u << 4,
  LV_OBJ_FLAG_SCROLL_ELASTIC = 1u << 5,
  LV_OBJ_FLAG_SCROLL_MOMENTUM = 1u << 6,
  LV_OBJ_FLAG_SCROLL_ONE = 1u << 7,
  LV_OBJ_FLAG_SCROLL_CHAIN_HOR = 1u << 8,
  LV_OBJ_FLAG_SCROLL_CHAIN_VER = 1u << 9,
  LV_OBJ_FLAG_SCROLL_CHAIN = (1u << 8) | (1u << 9),
  LV_OBJ_FLAG_SCROLL_ON_FOCUS = 1u << 10,
  LV_OBJ_FLAG_SCROLL_WITH_ARROW = 1u << 11,
  LV_OBJ_FLAG_SNAPPABLE = 1u << 12,
  LV_OBJ_FLAG_PRESS_LOCK = 1u << 13,
  LV_OBJ_FLAG_EVENT_BUBBLE = 1u << 14,
  LV_OBJ_FLAG_GESTURE_BUBBLE = 1u << 15,
  LV_OBJ_FLAG_ADV_HITTEST = 1u << 16,
  LV_OBJ_FLAG_IGNORE_LAYOUT = 1u << 17,
  LV_OBJ_FLAG_FLOATING = 1u << 18,
  LV_OBJ_FLAG_OVERFLOW_VISIBLE = 1u << 19,
  LV_OBJ_FLAG_LAYOUT_1 = 1u << 23,
  LV_OBJ_FLAG_LAYOUT_2 = 1u << 24,
  LV_OBJ_FLAG_WIDGET_1 = 1u << 25,
  LV_OBJ_FLAG_WIDGET_2 = 1u << 26,
  LV_OBJ_FLAG_USER_1 = 1u << 27,
  LV_OBJ_FLAG_USER_2 = 1u << 28,
  LV_OBJ_FLAG_USER_3 = 1u << 29,
  LV_OBJ_FLAG_USER_4 = 1u << 30,
};
typedef uint32_t lv_obj_flag_t;

enum : uint8_t {
  LV_ALIGN_DEFAULT = 0, LV_ALIGN_TOP_LEFT, LV_ALIGN_TOP_MID, LV_ALIGN_TOP_RIGHT, LV_ALIGN_BOTTOM_LEFT,
  LV_ALIGN_BOTTOM_MID, LV_ALIGN_BOTTOM_RIGHT, LV_ALIGN_LEFT_MID, LV_ALIGN_RIGHT_MID, LV_ALIGN_CENTER,
  LV_ALIGN_OUT_TOP_LEFT, LV_ALIGN_OUT_TOP_MID, LV_ALIGN_OUT_TOP_RIGHT, LV_ALIGN_OUT_BOTTOM_LEFT,
  LV_ALIGN_OUT_BOTTOM_MID, LV_ALIGN_OUT_BOTTOM_RIGHT, LV_ALIGN_OUT_LEFT_TOP, LV_ALIGN_OUT_LEFT_MID,
  LV_ALIGN_OUT_LEFT_BOTTOM, LV_ALIGN_OUT_RIGHT_TOP, LV_ALIGN_OUT_RIGHT_MID, LV_ALIGN_OUT_RIGHT_BOTTOM,
};
typedef uint8_t lv_align_t;

enum : uint8_t {
  LV_DIR_NONE = 0x00, LV_DIR_LEFT = 0x01, LV_DIR_RIGHT = 0x02, LV_DIR_TOP = 0x04, LV_DIR_BOTTOM = 0x08,
  LV_DIR_HOR = 0x03, LV_DIR_VER = 0x0C, LV_DIR_ALL = 0x0F,
};
typedef uint8_t lv_dir_t;

enum : uint8_t { LV_TEXT_ALIGN_AUTO = 0, LV_TEXT_ALIGN_LEFT, LV_TEXT_ALIGN_CENTER, LV_TEXT_ALIGN_RIGHT };
typedef uint8_t lv_text_align_t;

enum : uint8_t {
  LV_BORDER_SIDE_NONE = 0x00, LV_BORDER_SIDE_BOTTOM = 0x01, LV_BORDER_SIDE_TOP = 0x02,
  LV_BORDER_SIDE_LEFT = 0x04, LV_BORDER_SIDE_RIGHT = 0x08, LV_BORDER_SIDE_FULL = 0x0F,
  LV_BORDER_SIDE_INTERNAL = 0x10,
};
typedef uint8_t lv_border_side_t;

enum : uint8_t { LV_SCROLLBAR_MODE_OFF = 0, LV_SCROLLBAR_MODE_ON, LV_SCROLLBAR_MODE_ACTIVE, LV_SCROLLBAR_MODE_AUTO };
typedef uint8_t lv_scrollbar_mode_t;

// Layouts and flex placement, held as style properties like the others.
enum : uint16_t { LV_LAYOUT_NONE = 0, LV_LAYOUT_FLEX = 1, LV_LAYOUT_GRID = 2 };

#define _LV_FLEX_COLUMN (1 << 0)
#define _LV_FLEX_WRAP (1 << 2)
#define _LV_FLEX_REVERSE (1 << 3)
enum lv_flex_flow_t : uint8_t {
  LV_FLEX_FLOW_ROW = 0x00,
  LV_FLEX_FLOW_COLUMN = _LV_FLEX_COLUMN,
  LV_FLEX_FLOW_ROW_WRAP = _LV_FLEX_WRAP,
  LV_FLEX_FLOW_ROW_REVERSE = _LV_FLEX_REVERSE,
  LV_FLEX_FLOW_ROW_WRAP_REVERSE = _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
  LV_FLEX_FLOW_COLUMN_WRAP = _LV_FLEX_COLUMN | _LV_FLEX_WRAP,
  LV_FLEX_FLOW_COLUMN_REVERSE = _LV_FLEX_COLUMN | _LV_FLEX_REVERSE,
  LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = _LV_FLEX_COLUMN | _LV_FLEX_WRAP | _LV_FLEX_REVERSE,
};
enum lv_flex_align_t : uint8_t {
  LV_FLEX_ALIGN_START = 0, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_SPACE_EVENLY,
  LV_FLEX_ALIGN_SPACE_AROUND, LV_FLEX_ALIGN_SPACE_BETWEEN,
};

// Keys sent to the focused object of a group.
enum : uint32_t {
  LV_KEY_UP = 17, LV_KEY_DOWN = 18, LV_KEY_RIGHT = 19, LV_KEY_LEFT = 20, LV_KEY_ESC = 27, LV_KEY_DEL = 127,
  LV_KEY_BACKSPACE = 8, LV_KEY_ENTER = 10, LV_KEY_NEXT = 9, LV_KEY_PREV = 11, LV_KEY_HOME = 2, LV_KEY_END = 3,
};
typedef uint32_t lv_key_t;

// Glyphs of the built-in symbol font, as UTF-8 texts.
#define LV_SYMBOL_PLAY "\xEF\x81\x8B"
#define LV_SYMBOL_OK "\xEF\x80\x8C"
#define LV_SYMBOL_CLOSE "\xEF\x80\x8D"
#define LV_SYMBOL_KEYBOARD "\xEF\x84\x9C"
#define LV_SYMBOL_BACKSPACE "\xEF\x95\x9A"
#define LV_SYMBOL_LEFT "\xEF\x81\x93"
#define LV_SYMBOL_RIGHT "\xEF\x81\x94"
#define LV_SYMBOL_NEW_LINE "\xEF\xA2\xA2"

// A rectangle of pixels, both corners inclusive.
struct lv_area_t {
  lv_coord_t x1;
  lv_coord_t y1;
  lv_coord_t x2;
  lv_coord_t y2;
};

// ---------------------------------------------------------------------------
// Fonts: handles of the built-in fonts. A handle names the face and its pixel
// size; the glyphs are rasterised from the packaged sans-serif font, and the
// symbols (private-use code points) from the packaged icon font.

struct lv_font_t {
  const char* name;
  lv_coord_t line_height;
  uint8_t size;
};
extern const lv_font_t lv_font_montserrat_14;
extern const lv_font_t lv_font_montserrat_16;
extern const lv_font_t lv_font_montserrat_18;
extern const lv_font_t lv_font_montserrat_20;
extern const lv_font_t lv_font_montserrat_24;
extern const lv_font_t lv_font_montserrat_32;
extern const lv_font_t lv_font_montserrat_42;
#define LV_FONT_DEFAULT (&lv_font_montserrat_14)

// A glyph's box and advance, in pixels; ofs_y is the box's bottom above the
// baseline.
struct lv_font_glyph_dsc_t {
  uint16_t adv_w;
  uint16_t box_w;
  uint16_t box_h;
  int16_t ofs_x;
  int16_t ofs_y;
};
// False when neither packaged font holds the letter.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t letter_next);
// The glyph's coverage, box_w x box_h bytes line by line; NULL without one.
const uint8_t* lv_font_get_glyph_bitmap(const lv_font_t* font, uint32_t letter);
lv_coord_t lv_font_get_line_height(const lv_font_t* font);
// The size of a text: its widest line and its lines' height. With a max
// width, lines wrap at spaces (or inside a word longer than the width).
struct lv_point_t;
void lv_txt_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width);

// ---------------------------------------------------------------------------
// Style properties. One list drives the property ids, the style setters and
// getters of objects and of style objects.

union lv_style_value_t {
  int32_t num;
  const void* ptr;
  lv_color_t color;
};

//   PROP(ID suffix, name, value type, union member)
#define LV_STYLE_PROPERTIES(PROP)                                  \
  PROP(WIDTH, width, lv_coord_t, num)                              \
  PROP(MIN_WIDTH, min_width, lv_coord_t, num)                      \
  PROP(MAX_WIDTH, max_width, lv_coord_t, num)                      \
  PROP(HEIGHT, height, lv_coord_t, num)                            \
  PROP(MIN_HEIGHT, min_height, lv_coord_t, num)                    \
  PROP(MAX_HEIGHT, max_height, lv_coord_t, num)                    \
  PROP(X, x, lv_coord_t, num)                                      \
  PROP(Y, y, lv_coord_t, num)                                      \
  PROP(ALIGN, align, lv_align_t, num)                              \
  PROP(RADIUS, radius, lv_coord_t, num)                            \
  PROP(PAD_TOP, pad_top, lv_coord_t, num)                          \
  PROP(PAD_BOTTOM, pad_bottom, lv_coord_t, num)                    \
  PROP(PAD_LEFT, pad_left, lv_coord_t, num)                        \
  PROP(PAD_RIGHT, pad_right, lv_coord_t, num)                      \
  PROP(PAD_ROW, pad_row, lv_coord_t, num)                          \
  PROP(PAD_COLUMN, pad_column, lv_coord_t, num)                    \
  PROP(BG_COLOR, bg_color, lv_color_t, color)                      \
  PROP(BG_OPA, bg_opa, lv_opa_t, num)                              \
  PROP(BORDER_COLOR, border_color, lv_color_t, color)              \
  PROP(BORDER_OPA, border_opa, lv_opa_t, num)                      \
  PROP(BORDER_WIDTH, border_width, lv_coord_t, num)                \
  PROP(BORDER_SIDE, border_side, lv_border_side_t, num)            \
  PROP(OUTLINE_WIDTH, outline_width, lv_coord_t, num)              \
  PROP(OUTLINE_COLOR, outline_color, lv_color_t, color)            \
  PROP(OUTLINE_OPA, outline_opa, lv_opa_t, num)                    \
  PROP(OUTLINE_PAD, outline_pad, lv_coord_t, num)                  \
  PROP(SHADOW_WIDTH, shadow_width, lv_coord_t, num)                \
  PROP(SHADOW_COLOR, shadow_color, lv_color_t, color)              \
  PROP(SHADOW_OPA, shadow_opa, lv_opa_t, num)                      \
  PROP(LINE_WIDTH, line_width, lv_coord_t, num)                    \
  PROP(LINE_COLOR, line_color, lv_color_t, color)                  \
  PROP(LINE_OPA, line_opa, lv_opa_t, num)                          \
  PROP(TEXT_COLOR, text_color, lv_color_t, color)                  \
  PROP(TEXT_OPA, text_opa, lv_opa_t, num)                          \
  PROP(TEXT_FONT, text_font, const lv_font_t*, ptr)                \
  PROP(TEXT_LETTER_SPACE, text_letter_space, lv_coord_t, num)      \
  PROP(TEXT_LINE_SPACE, text_line_space, lv_coord_t, num)          \
  PROP(TEXT_ALIGN, text_align, lv_text_align_t, num)               \
  PROP(OPA, opa, lv_opa_t, num)                                    \
  PROP(COLOR_FILTER_OPA, color_filter_opa, lv_opa_t, num)          \
  PROP(ANIM_TIME, anim_time, uint32_t, num)                        \
  PROP(LAYOUT, layout, uint16_t, num)                              \
  PROP(FLEX_FLOW, flex_flow, lv_flex_flow_t, num)                  \
  PROP(FLEX_MAIN_PLACE, flex_main_place, lv_flex_align_t, num)     \
  PROP(FLEX_CROSS_PLACE, flex_cross_place, lv_flex_align_t, num)   \
  PROP(FLEX_TRACK_PLACE, flex_track_place, lv_flex_align_t, num)   \
  PROP(FLEX_GROW, flex_grow, uint8_t, num)

enum lv_style_prop_t : uint16_t {
  LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP_ID(ID, name, type, member) LV_STYLE_##ID,
  LV_STYLE_PROPERTIES(LV_STYLE_PROP_ID)
#undef LV_STYLE_PROP_ID
  _LV_STYLE_NUM_BUILT_IN_PROPS,
};

// The value a property has when no style sets it.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

// A shareable style: properties that apply wherever it is added.
struct lv_style_t {
  std::vector<std::pair<lv_style_prop_t, lv_style_value_t>> props;
};
void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
// LV_RES_OK and the value when the style sets the property.
lv_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);

// ---------------------------------------------------------------------------
// Objects

struct lv_obj_t;
struct lv_event_t;
struct lv_group_t;
struct lv_disp_t;

typedef enum {
  LV_EVENT_ALL = 0,
  LV_EVENT_PRESSED,
  LV_EVENT_PRESSING,
  LV_EVENT_PRESS_LOST,
  LV_EVENT_SHORT_CLICKED,
  LV_EVENT_LONG_PRESSED,
  LV_EVENT_LONG_PRESSED_REPEAT,
  LV_EVENT_CLICKED,  // 7
  LV_EVENT_RELEASED,
  LV_EVENT_SCROLL_BEGIN,
  LV_EVENT_SCROLL_THROW_BEGIN,
  LV_EVENT_SCROLL_END,
  LV_EVENT_SCROLL,
  LV_EVENT_GESTURE,
  LV_EVENT_KEY,
  LV_EVENT_FOCUSED,  // 15
  LV_EVENT_DEFOCUSED,
  LV_EVENT_LEAVE,
  LV_EVENT_HIT_TEST,
  LV_EVENT_COVER_CHECK,
  LV_EVENT_REFR_EXT_DRAW_SIZE,
  LV_EVENT_DRAW_MAIN_BEGIN,
  LV_EVENT_DRAW_MAIN,
  LV_EVENT_DRAW_MAIN_END,
  LV_EVENT_DRAW_POST_BEGIN,
  LV_EVENT_DRAW_POST,
  LV_EVENT_DRAW_POST_END,
  LV_EVENT_DRAW_PART_BEGIN,
  LV_EVENT_DRAW_PART_END,
  LV_EVENT_VALUE_CHANGED,  // 29
  LV_EVENT_INSERT,
  LV_EVENT_REFRESH,
  LV_EVENT_READY,  // 32
  LV_EVENT_CANCEL,
  LV_EVENT_DELETE,
  LV_EVENT_CHILD_CHANGED,
  LV_EVENT_CHILD_CREATED,
  LV_EVENT_CHILD_DELETED,
  LV_EVENT_SCREEN_UNLOAD_START,
  LV_EVENT_SCREEN_LOAD_START,
  LV_EVENT_SCREEN_LOADED,
  LV_EVENT_SCREEN_UNLOADED,
  LV_EVENT_SIZE_CHANGED,
  LV_EVENT_STYLE_CHANGED,
  LV_EVENT_LAYOUT_CHANGED,
  LV_EVENT_GET_SELF_SIZE,
  _LV_EVENT_LAST,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

// One registered event callback; the handle returned by lv_obj_add_event_cb.
struct lv_event_dsc_t {
  lv_event_cb_t cb;
  void* user_data;
  lv_event_code_t filter;
};

// A widget class: its name, its base, its own reaction to events (run before
// the callbacks registered on the object) and whether new objects of it join
// the default focus group.
struct lv_obj_class_t {
  const lv_obj_class_t* base_class;
  const char* name;
  void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
  bool group_def;
};
extern const lv_obj_class_t lv_obj_class;

struct lv_obj_local_style_t {
  lv_style_selector_t selector;
  lv_style_t style;
};
struct lv_obj_added_style_t {
  lv_style_t* style;
  lv_style_selector_t selector;
};

// Common data of every object; widgets derive from it with their own data.
struct lv_obj_t {
  virtual ~lv_obj_t();

  const lv_obj_class_t* class_p = &lv_obj_class;
  lv_obj_t* parent = nullptr;
  std::vector<lv_obj_t*> children;
  lv_obj_flag_t flags = 0;
  lv_state_t state = LV_STATE_DEFAULT;
  std::vector<lv_obj_local_style_t> local_styles;
  std::vector<lv_obj_added_style_t> styles;  // the last added first
  std::vector<std::unique_ptr<lv_event_dsc_t>> event_dsc;
  lv_group_t* group = nullptr;
  lv_disp_t* disp = nullptr;  // screens only
  void* user_data = nullptr;
  lv_scrollbar_mode_t scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
  uint32_t invalidated = 0;  // how often a redraw was asked for
  bool is_deleting = false;
  // Where the last layout put the object on its screen (laid_out), and
  // whether it must be drawn again at the next refresh.
  lv_area_t coords{0, 0, -1, -1};
  bool laid_out = false;
  bool dirty = false;
};

// A new plain object; without a parent, a new screen of the default display.
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// Deletes the object with its children; LV_EVENT_DELETE reaches each first.
void lv_obj_del(lv_obj_t* obj);
// Deletes all children of the object.
void lv_obj_clean(lv_obj_t* obj);
// Whether the object exists (not yet deleted).
bool lv_obj_is_valid(const lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
// The object's class is exactly this class.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
// The object's class is this class or derives from it.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
// Child by index; a negative index counts from the last child (-1).
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t index);
uint32_t lv_obj_get_child_cnt(const lv_obj_t* obj);
uint32_t lv_obj_get_index(const lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t flag);
void lv_obj_clear_flag(lv_obj_t* obj, lv_obj_flag_t flag);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t flag);       // all of them
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t flag);   // one of them

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_clear_state(lv_obj_t* obj, lv_state_t state);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(const lv_obj_t* obj);
void lv_obj_invalidate(lv_obj_t* obj);

// Geometry, kept as style properties of the main part.
void lv_obj_set_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y);
void lv_obj_set_x(lv_obj_t* obj, lv_coord_t x);
void lv_obj_set_y(lv_obj_t* obj, lv_coord_t y);
void lv_obj_set_size(lv_obj_t* obj, lv_coord_t w, lv_coord_t h);
void lv_obj_set_width(lv_obj_t* obj, lv_coord_t w);
void lv_obj_set_height(lv_obj_t* obj, lv_coord_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place);
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);

// Styles: local properties per selector, and shared styles added per selector.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
// LV_RES_OK and the value when the object sets the property for exactly this selector.
lv_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                     lv_style_selector_t selector);
void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector);
// The property that applies to a part of the object in its current state: of
// the styles whose state the object has, the most specific one wins (local
// before added, the last added before earlier ones); else the default.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);

#define LV_STYLE_PROP_FUNCTIONS(ID, name, type, member)                                         \
  void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector);        \
  type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);                            \
  void lv_style_set_##name(lv_style_t* style, type value);
LV_STYLE_PROPERTIES(LV_STYLE_PROP_FUNCTIONS)
#undef LV_STYLE_PROP_FUNCTIONS

void lv_obj_set_style_pad_all(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector);

// ---------------------------------------------------------------------------
// Events

struct lv_event_t {
  lv_obj_t* target;
  lv_obj_t* current_target;
  lv_event_code_t code;
  void* user_data;
  void* param;
  lv_event_t* prev;  // the event being sent when this one started
  bool deleted;      // the current target was deleted while this event ran
  bool stop_processing;
  bool stop_bubbling;
};

// Registers a callback for one code (or every code with LV_EVENT_ALL); the
// callbacks of an object run in registration order, after the class's own.
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
uint32_t lv_obj_get_event_count(const lv_obj_t* obj);
// Sends an event to the object (and up its parents while EVENT_BUBBLE is set).
// LV_RES_INV when the object was deleted by the event.
lv_res_t lv_event_send(lv_obj_t* obj, lv_event_code_t code, void* param);
// Runs the event handler of the base of a class: a class handler calls it to
// keep what its base does.
lv_res_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

lv_obj_t* lv_event_get_target(lv_event_t* e);
lv_obj_t* lv_event_get_current_target(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
uint32_t lv_event_get_key(lv_event_t* e);  // LV_EVENT_KEY: the key; 0 otherwise
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);

// The animation of a scroll, passed with LV_EVENT_SCROLL_BEGIN; a callback may
// shorten it (0: jump).
struct lv_anim_t {
  uint32_t time;
  int32_t start_value;
  int32_t end_value;
};
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);

// ---------------------------------------------------------------------------
// Focus groups

struct lv_group_t {
  std::vector<lv_obj_t*> obj_ll;
  lv_obj_t* obj_focus = nullptr;
  bool editing = false;
  bool frozen = false;
};
lv_group_t* lv_group_create();
void lv_group_del(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default();
// Adds the object (leaving any other group); the first object focuses itself.
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
// Moves the focus of the object's group to it; nothing for objects without a
// group or already focused.
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
void lv_group_focus_freeze(lv_group_t* group, bool en);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(const lv_group_t* group);
// Sends a key to the focused object of the group.
lv_res_t lv_group_send_data(lv_group_t* group, uint32_t c);
void lv_group_set_editing(lv_group_t* group, bool edit);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

// ---------------------------------------------------------------------------
// Timers and the tick

struct lv_timer_t;
typedef void (*lv_timer_cb_t)(lv_timer_t* timer);
struct lv_timer_t {
  uint32_t period;
  uint32_t last_run;
  lv_timer_cb_t timer_cb;
  void* user_data;
  int32_t repeat_count;  // -1: forever; a timer whose count runs out is deleted
  bool paused;
};
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data);
void lv_timer_del(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_ready(lv_timer_t* timer);  // runs at the next handler call
void lv_timer_reset(lv_timer_t* timer);  // a full period from now
uint32_t lv_timer_get_count();
#define LV_NO_TIMER_READY 0xFFFFFFFF
// Runs the timers that are due, each at most once; the work of input devices
// and of drawing happens inside it too. Returns the milliseconds until the
// next timer is due (LV_NO_TIMER_READY when none is waiting).
uint32_t lv_timer_handler();

// The tick advances only through lv_tick_inc: the display component adds the
// milliseconds that passed, and tests step time exactly.
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get();
uint32_t lv_tick_elaps(uint32_t prev_tick);

// ---------------------------------------------------------------------------
// Displays and screens


// The memory the display renders into: one or two buffers of `size` pixels.
struct lv_disp_draw_buf_t {
  void* buf1;
  void* buf2;
  uint32_t size;
};
void lv_disp_draw_buf_init(lv_disp_draw_buf_t* draw_buf, void* buf1, void* buf2, uint32_t size_in_px_cnt);

struct lv_disp_drv_t {
  lv_coord_t hor_res;
  lv_coord_t ver_res;
  void* user_data;
  lv_disp_draw_buf_t* draw_buf;
  // Shows the area's pixels (packed line by line) and then calls
  // lv_disp_flush_ready.
  void (*flush_cb)(lv_disp_drv_t* driver, const lv_area_t* area, lv_color_t* color_p);
  bool flushing;
};
void lv_disp_flush_ready(lv_disp_drv_t* driver);
struct lv_theme_t;
struct lv_disp_t {
  lv_disp_drv_t* driver;
  lv_obj_t* act_scr;
  lv_obj_t* prev_scr;
  std::vector<lv_obj_t*> screens;
  std::vector<lv_area_t> inv_areas;  // to be drawn at the next refresh
  lv_theme_t* theme = nullptr;
};
void lv_disp_drv_init(lv_disp_drv_t* driver);
// Registers a display with a first empty screen; the first one becomes the default.
lv_disp_t* lv_disp_drv_register(lv_disp_drv_t* driver);
void lv_disp_remove(lv_disp_t* disp);
lv_disp_t* lv_disp_get_default();
void lv_disp_set_default(lv_disp_t* disp);
lv_coord_t lv_disp_get_hor_res(lv_disp_t* disp);  // NULL: the default; 0 without a display
lv_coord_t lv_disp_get_ver_res(lv_disp_t* disp);
lv_obj_t* lv_disp_get_scr_act(lv_disp_t* disp);
lv_disp_t* lv_obj_get_disp(const lv_obj_t* obj);
lv_obj_t* lv_scr_act();
// Makes the screen the active one of its display.
void lv_scr_load(lv_obj_t* scr);
// Lays out the active screen, renders the invalid areas into the draw buffer,
// each packed line by line, and hands each to the flush callback. The timer
// handler calls it for every display.
void _lv_disp_refr_now(lv_disp_t* disp);
void lv_refr_now(lv_disp_t* disp);  // NULL: every display
// Lays out the objects of a screen without drawing (hit tests and tests).
void lv_obj_update_layout(const lv_obj_t* obj);
// The area of a button of a button matrix on the screen; false when the
// matrix is not laid out or the index is out of range.
bool lv_btnmatrix_get_btn_area(const lv_obj_t* obj, uint16_t btn_id, lv_area_t* area);

// ---------------------------------------------------------------------------
// Input devices. The display's pointer and keypad are simulated by lv_sim.h
// until the display gives them a driver; reset forgets what they pressed.

struct lv_indev_t;

struct lv_point_t {
  lv_coord_t x;
  lv_coord_t y;
};

enum lv_indev_state_t : uint8_t { LV_INDEV_STATE_RELEASED = 0, LV_INDEV_STATE_PRESSED = 1 };

// What a pointer's read callback fills in. The layer prepares it with the
// previous reading, so a callback that has nothing new leaves it as it is.
struct lv_indev_data_t {
  lv_point_t point;
  uint32_t key;
  uint32_t btn_id;
  int16_t enc_diff;
  lv_indev_state_t state;
  bool continue_reading;
};

// Resets every input device (indev NULL) or one; with an object, only a device
// that is acting on that object.
void lv_indev_reset(lv_indev_t* indev, lv_obj_t* obj);

enum lv_indev_type_t : uint8_t {
  LV_INDEV_TYPE_NONE = 0,
  LV_INDEV_TYPE_POINTER,
  LV_INDEV_TYPE_KEYPAD,
  LV_INDEV_TYPE_BUTTON,
  LV_INDEV_TYPE_ENCODER,
};

struct lv_indev_drv_t {
  lv_indev_type_t type;
  void (*read_cb)(lv_indev_drv_t* driver, lv_indev_data_t* data);
  void* user_data;
};

// How often a registered device is read, in milliseconds of the tick.
#define LV_INDEV_DEF_READ_PERIOD 30

void lv_indev_drv_init(lv_indev_drv_t* driver);
// A device read from the timer handler every LV_INDEV_DEF_READ_PERIOD; each
// read starts from the last reading released, so a driver with nothing new
// reports a release at the last point.
lv_indev_t* lv_indev_drv_register(lv_indev_drv_t* driver);
// The registered devices in order (NULL: the first one).
lv_indev_t* lv_indev_get_next(lv_indev_t* indev);
// The last reading of a device.
lv_indev_data_t lv_indev_get_data(const lv_indev_t* indev);
// Reads the device now.
void lv_indev_read(lv_indev_t* indev);

// ---------------------------------------------------------------------------
// File-system drivers by drive letter: "A:dir/file" reaches the open callback
// of drive 'A' as "dir/file".

enum lv_fs_res_t : uint8_t {
  LV_FS_RES_OK = 0,
  LV_FS_RES_HW_ERR,
  LV_FS_RES_FS_ERR,
  LV_FS_RES_NOT_EX,
  LV_FS_RES_FULL,
  LV_FS_RES_LOCKED,
  LV_FS_RES_DENIED,
  LV_FS_RES_BUSY,
  LV_FS_RES_TOUT,
  LV_FS_RES_NOT_IMP,
  LV_FS_RES_OUT_OF_MEM,
  LV_FS_RES_INV_PARAM,
  LV_FS_RES_UNKNOWN,
};
enum lv_fs_mode_t : uint8_t { LV_FS_MODE_WR = 0x01, LV_FS_MODE_RD = 0x02 };
enum lv_fs_whence_t : uint8_t { LV_FS_SEEK_SET = 0, LV_FS_SEEK_CUR = 1, LV_FS_SEEK_END = 2 };

struct lv_fs_drv_t {
  char letter;
  uint16_t cache_size;
  bool (*ready_cb)(lv_fs_drv_t* drv);
  void* (*open_cb)(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
  lv_fs_res_t (*close_cb)(lv_fs_drv_t* drv, void* file_p);
  lv_fs_res_t (*read_cb)(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
  lv_fs_res_t (*write_cb)(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
  lv_fs_res_t (*seek_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
  lv_fs_res_t (*tell_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
  void* (*dir_open_cb)(lv_fs_drv_t* drv, const char* path);
  lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t* drv, void* rddir_p, char* fn);
  lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t* drv, void* rddir_p);
  void* user_data;
};

struct lv_fs_file_t {
  void* file_d;
  lv_fs_drv_t* drv;
};

void lv_fs_drv_init(lv_fs_drv_t* drv);
// A later driver of the same letter replaces the earlier one.
void lv_fs_drv_register(lv_fs_drv_t* drv);
lv_fs_drv_t* lv_fs_get_drv(char letter);
// Reads go straight to the driver: the layer keeps no cache of its own.
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);

// ---------------------------------------------------------------------------
// The whole layer

// Prepares the layer (once; later calls do nothing).
void lv_init();
bool lv_is_initialized();
// Deletes every screen, display, group and timer and resets the tick, so that
// the next lv_init starts from nothing.
void lv_deinit();

#include "graphics/lv_widgets.h"
#include "graphics/lv_theme.h"
