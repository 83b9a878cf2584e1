#pragma once
// The immediate-mode layer of the local display: every frame the pages call
// widget functions in order, the layer lays them out row by row inside a
// window, answers whether a button was pressed with the input of the frame,
// and records what is to be drawn as a list of draw commands.
//
// Its calls, types and constants follow the C API of the small immediate-mode
// toolkit that the device's display is built on (names, argument order, style
// structures, layout rules), so that `ScreenGUI` and the pages above it read
// the same, and so that the display component can turn the draw commands into
// pixels, or put the toolkit itself in this layer's place, without touching
// them. Only what the pages use is here: windows, popups, groups, dynamic and
// ratio rows, layout spaces, labels, buttons, progress bars, the style table.
// There is no scrolling: what does not fit a panel is clipped.
//
// Input follows the toolkit too: between nk_input_begin and nk_input_end the
// touch driver reports the pointer; a button reports a press when the pointer
// is released over it, and only the panel on top receives input (while a
// popup is open, the popup alone).
//
// The layer is not thread-safe, by design: a context belongs to the one
// thread that runs the display.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef std::uint32_t nk_flags;
typedef std::size_t nk_size;
typedef bool nk_bool;

// ---------------------------------------------------------------------------
// Basic types

struct nk_color {
  std::uint8_t r, g, b, a;
  bool operator==(const nk_color&) const = default;
};
struct nk_vec2 {
  float x, y;
};
struct nk_rect {
  float x, y, w, h;
};
union nk_handle {
  void* ptr;
  int id;
};

// Components are clamped to 0..255.
nk_color nk_rgba(int r, int g, int b, int a);
nk_color nk_rgb(int r, int g, int b);
struct nk_vec2 nk_vec2(float x, float y);
struct nk_rect nk_rect(float x, float y, float w, float h);

// ---------------------------------------------------------------------------
// Fonts

typedef float (*nk_text_width_f)(nk_handle, float height, const char* text, int len);

struct nk_user_font {
  nk_handle userdata;
  float height;  // pixels
  nk_text_width_f width;
};

// A font baked by the display into its atlas; `handle` is what the style uses.
struct nk_font {
  nk_user_font handle;
  float size;
};

// ---------------------------------------------------------------------------
// Style

enum nk_style_item_type { NK_STYLE_ITEM_COLOR };
struct nk_style_item {
  nk_style_item_type type;
  nk_color color;
};
struct nk_style_item nk_style_item_color(nk_color color);
struct nk_style_item nk_style_item_hide();  // fully transparent

enum nk_style_colors {
  NK_COLOR_TEXT,
  NK_COLOR_WINDOW,
  NK_COLOR_HEADER,
  NK_COLOR_BORDER,
  NK_COLOR_BUTTON,
  NK_COLOR_BUTTON_HOVER,
  NK_COLOR_BUTTON_ACTIVE,
  NK_COLOR_TOGGLE,
  NK_COLOR_TOGGLE_HOVER,
  NK_COLOR_TOGGLE_CURSOR,
  NK_COLOR_SELECT,
  NK_COLOR_SELECT_ACTIVE,
  NK_COLOR_SLIDER,
  NK_COLOR_SLIDER_CURSOR,
  NK_COLOR_SLIDER_CURSOR_HOVER,
  NK_COLOR_SLIDER_CURSOR_ACTIVE,
  NK_COLOR_PROPERTY,
  NK_COLOR_EDIT,
  NK_COLOR_EDIT_CURSOR,
  NK_COLOR_COMBO,
  NK_COLOR_CHART,
  NK_COLOR_CHART_COLOR,
  NK_COLOR_CHART_COLOR_HIGHLIGHT,
  NK_COLOR_SCROLLBAR,
  NK_COLOR_SCROLLBAR_CURSOR,
  NK_COLOR_SCROLLBAR_CURSOR_HOVER,
  NK_COLOR_SCROLLBAR_CURSOR_ACTIVE,
  NK_COLOR_TAB_HEADER,
  NK_COLOR_COUNT
};

enum nk_text_align : nk_flags {
  NK_TEXT_ALIGN_LEFT = 0x01,
  NK_TEXT_ALIGN_CENTERED = 0x02,
  NK_TEXT_ALIGN_RIGHT = 0x04,
  NK_TEXT_ALIGN_TOP = 0x08,
  NK_TEXT_ALIGN_MIDDLE = 0x10,
  NK_TEXT_ALIGN_BOTTOM = 0x20,
};
enum nk_text_alignment : nk_flags {
  NK_TEXT_LEFT = NK_TEXT_ALIGN_MIDDLE | NK_TEXT_ALIGN_LEFT,
  NK_TEXT_CENTERED = NK_TEXT_ALIGN_MIDDLE | NK_TEXT_ALIGN_CENTERED,
  NK_TEXT_RIGHT = NK_TEXT_ALIGN_MIDDLE | NK_TEXT_ALIGN_RIGHT,
};

struct nk_style_text {
  nk_color color;
  struct nk_vec2 padding;
};

struct nk_style_button {
  nk_style_item normal, hover, active;
  nk_color border_color;
  // Beyond the toolkit's published style: the border of a hovered and of a
  // pressed button, so that the theme can keep borders steady while the
  // background shows the state. The table leaves both transparent.
  nk_color border_color_hover;
  nk_color border_color_active;
  nk_color text_background, text_normal, text_hover, text_active;
  nk_flags text_alignment;
  float border, rounding;
  struct nk_vec2 padding, touch_padding;
};

struct nk_style_toggle {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_style_item cursor_normal, cursor_hover;
  nk_color text_normal, text_hover, text_active, text_background;
  struct nk_vec2 padding, touch_padding;
  float spacing, border;
};

struct nk_style_selectable {
  nk_style_item normal, hover, pressed, normal_active, hover_active, pressed_active;
  nk_color text_normal, text_hover, text_pressed, text_normal_active, text_hover_active, text_pressed_active;
  nk_color text_background;
  float rounding;
  struct nk_vec2 padding, touch_padding;
};

struct nk_style_slider {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_color bar_normal, bar_hover, bar_active, bar_filled;
  nk_style_item cursor_normal, cursor_hover, cursor_active;
  float border, rounding, bar_height;
  struct nk_vec2 padding, spacing, cursor_size;
};

struct nk_style_progress {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_style_item cursor_normal, cursor_hover, cursor_active;
  nk_color cursor_border_color;
  float rounding, border, cursor_border, cursor_rounding;
  struct nk_vec2 padding;
};

struct nk_style_scrollbar {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_style_item cursor_normal, cursor_hover, cursor_active;
  nk_color cursor_border_color;
  float border, rounding, border_cursor, rounding_cursor;
  struct nk_vec2 padding;
};

struct nk_style_edit {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_color cursor_normal, cursor_hover, cursor_text_normal, cursor_text_hover;
  nk_color text_normal, text_hover, text_active;
  nk_color selected_normal, selected_hover, selected_text_normal, selected_text_hover;
  float border, rounding, cursor_size;
  struct nk_vec2 padding;
};

struct nk_style_property {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_color label_normal, label_hover, label_active;
  float border, rounding;
  struct nk_vec2 padding;
};

struct nk_style_chart {
  nk_style_item background;
  nk_color border_color, selected_color, color;
  float border, rounding;
  struct nk_vec2 padding;
};

struct nk_style_combo {
  nk_style_item normal, hover, active;
  nk_color border_color;
  nk_color label_normal, label_hover, label_active;
  float border, rounding;
  struct nk_vec2 content_padding, spacing;
};

struct nk_style_tab {
  nk_style_item background;
  nk_color border_color, text;
  float border, rounding, indent;
  struct nk_vec2 padding, spacing;
};

struct nk_style_window_header {
  nk_style_item normal, hover, active;
  nk_color label_normal, label_hover, label_active;
  struct nk_vec2 padding, label_padding, spacing;
};

struct nk_style_window {
  nk_style_window_header header;
  nk_style_item fixed_background;
  nk_color background;
  nk_color border_color, popup_border_color, combo_border_color, contextual_border_color, menu_border_color,
      group_border_color, tooltip_border_color;
  float border, combo_border, contextual_border, menu_border, group_border, tooltip_border, popup_border;
  float min_row_height_padding, rounding;
  struct nk_vec2 spacing, scrollbar_size, min_size;
  struct nk_vec2 padding, group_padding, popup_padding, combo_padding, contextual_padding, menu_padding,
      tooltip_padding;
};

struct nk_style {
  const nk_user_font* font;
  nk_style_text text;
  nk_style_button button;
  nk_style_toggle option, checkbox;
  nk_style_selectable selectable;
  nk_style_slider slider;
  nk_style_progress progress;
  nk_style_property property;
  nk_style_edit edit;
  nk_style_chart chart;
  nk_style_scrollbar scrollh, scrollv;
  nk_style_tab tab;
  nk_style_combo combo;
  nk_style_window window;
};

// ---------------------------------------------------------------------------
// Input

enum nk_buttons { NK_BUTTON_LEFT, NK_BUTTON_MIDDLE, NK_BUTTON_RIGHT, NK_BUTTON_MAX };

struct nk_mouse_button {
  nk_bool down;
  unsigned int clicked;  // transitions during this frame
  struct nk_vec2 clicked_pos;
};
struct nk_mouse {
  nk_mouse_button buttons[NK_BUTTON_MAX];
  struct nk_vec2 pos, prev;
};
// Keys as the toolkit numbers them; the backspace is 6.
enum nk_keys {
  NK_KEY_NONE,
  NK_KEY_SHIFT,
  NK_KEY_CTRL,
  NK_KEY_DEL,
  NK_KEY_ENTER,
  NK_KEY_TAB,
  NK_KEY_BACKSPACE,
  NK_KEY_COPY,
  NK_KEY_CUT,
  NK_KEY_PASTE,
  NK_KEY_UP,
  NK_KEY_DOWN,
  NK_KEY_LEFT,
  NK_KEY_RIGHT,
  NK_KEY_MAX
};
enum { NK_INPUT_MAX = 16 };

struct nk_key {
  nk_bool down;
  unsigned int clicked;  // transitions during this frame
};
struct nk_keyboard {
  nk_key keys[NK_KEY_MAX];
  char text[NK_INPUT_MAX];  // characters typed during this frame
  int text_len;
};
struct nk_input {
  nk_mouse mouse;
  nk_keyboard keyboard;
};

// ---------------------------------------------------------------------------
// Draw commands: what a frame draws, in drawing order (each window, then the
// popup it opened). Coordinates are display pixels; `clip` is the visible part
// of the panel the command belongs to.

enum nk_command_type { NK_COMMAND_RECT, NK_COMMAND_RECT_FILLED, NK_COMMAND_TEXT };

struct nk_command {
  nk_command_type type;
  struct nk_rect rect;
  struct nk_rect clip;
  nk_color color;       // stroke, fill or text colour
  nk_color background;  // text: the colour behind the text
  float rounding;
  float line_thickness;
  std::string text;
  const nk_user_font* font;
};

// ---------------------------------------------------------------------------
// Context

struct nk_context_state;

struct nk_context {
  nk_input input;
  nk_style style;
  std::unique_ptr<nk_context_state> state;

  nk_context();
  ~nk_context();
  nk_context(const nk_context&) = delete;
  nk_context& operator=(const nk_context&) = delete;
};

// Sets the default style with the font. Without a font (null) the context
// measures text with a fixed-width 14-pixel font, which is what headless
// frames use.
nk_bool nk_init_default(nk_context* ctx, const nk_user_font* font);
void nk_free(nk_context* ctx);
// Ends the frame: the frame's draw commands move to the last-frame list, and
// the panels drawn decide where the next frame's input goes.
void nk_clear(nk_context* ctx);

void nk_input_begin(nk_context* ctx);
void nk_input_motion(nk_context* ctx, int x, int y);
void nk_input_button(nk_context* ctx, nk_buttons button, int x, int y, nk_bool down);
void nk_input_key(nk_context* ctx, nk_keys key, nk_bool down);
// One typed character; characters past NK_INPUT_MAX in one frame are lost.
void nk_input_char(nk_context* ctx, char c);
void nk_input_end(nk_context* ctx);
// Whether the key went down during this frame (also when it came up again).
nk_bool nk_input_is_key_pressed(const nk_input* in, nk_keys key);

// The commands drawn so far in this frame, in drawing order.
std::vector<nk_command> nk_frame_commands(const nk_context* ctx);
// The commands of the last frame that nk_clear ended.
const std::vector<nk_command>& nk_last_commands(const nk_context* ctx);

// ---------------------------------------------------------------------------
// Style calls

// The toolkit's default colours and metrics.
void nk_style_default(nk_context* ctx);
// Colours every style section from the table of NK_COLOR_COUNT colours (the
// default table when null); metrics are left as they are.
void nk_style_from_table(nk_context* ctx, const nk_color* table);
// A null font leaves the current one.
void nk_style_set_font(nk_context* ctx, const nk_user_font* font);

// ---------------------------------------------------------------------------
// Windows, popups and groups

enum nk_panel_flags : nk_flags {
  NK_WINDOW_BORDER = 1 << 0,
  NK_WINDOW_NO_SCROLLBAR = 1 << 5,
  NK_WINDOW_NO_INPUT = 1 << 10,
};

enum nk_popup_type { NK_POPUP_STATIC, NK_POPUP_DYNAMIC };

// Window bounds are display pixels. A window whose title was begun already in
// this frame, or a call inside another window, fails (false).
nk_bool nk_begin(nk_context* ctx, const char* title, struct nk_rect bounds, nk_flags flags);
// Call whatever nk_begin answered, as the toolkit asks.
void nk_end(nk_context* ctx);

// A popup over the current window; the rectangle is relative to the window's
// content area. Fails (false) outside a window, inside another popup, and
// when the window already had a popup in this frame. Call nk_popup_end only
// after a successful begin.
nk_bool nk_popup_begin(nk_context* ctx, nk_popup_type type, const char* title, nk_flags flags,
                       struct nk_rect rect);
// The popup stays drawn to its end in this frame but takes no input in the
// next one.
void nk_popup_close(nk_context* ctx);
void nk_popup_end(nk_context* ctx);

// A panel in the next cell of the current row. False when the cell is
// entirely clipped; then nk_group_end must not be called.
nk_bool nk_group_begin(nk_context* ctx, const char* title, nk_flags flags);
void nk_group_end(nk_context* ctx);

// ---------------------------------------------------------------------------
// Layout. A height of 0 is the minimum row height: the font height, twice the
// text padding and the window's min_row_height_padding.

enum nk_layout_format { NK_DYNAMIC, NK_STATIC };

// A row of equal cells; when they are used up the next widget starts another
// row like it.
void nk_layout_row_dynamic(nk_context* ctx, float height, int cols);
// A row whose cells are pushed one by one: NK_DYNAMIC pushes fractions of the
// row's width (less the spacing between its columns), NK_STATIC pixels.
void nk_layout_row_begin(nk_context* ctx, nk_layout_format fmt, float row_height, int cols);
void nk_layout_row_push(nk_context* ctx, float value);
void nk_layout_row_end(nk_context* ctx);
// A full-width row in which each widget is placed by nk_layout_space_push:
// NK_DYNAMIC rectangles are fractions of the space, NK_STATIC pixel offsets.
void nk_layout_space_begin(nk_context* ctx, nk_layout_format fmt, float height, int widget_count);
void nk_layout_space_push(nk_context* ctx, struct nk_rect rect);
void nk_layout_space_end(nk_context* ctx);

// ---------------------------------------------------------------------------
// Widgets

void nk_label(nk_context* ctx, const char* text, nk_flags alignment);
void nk_label_colored(nk_context* ctx, const char* text, nk_flags alignment, nk_color color);
nk_bool nk_button_label(nk_context* ctx, const char* title);
nk_bool nk_button_label_styled(nk_context* ctx, const nk_style_button* style, const char* title);
// Draws cur of max (cur is clamped to max). A modifiable bar follows the
// pointer while it is held on the bar; the answer tells whether cur changed.
nk_bool nk_progress(nk_context* ctx, nk_size* cur, nk_size max, nk_bool modifiable);
// A box, checked while *active, and the label; a press inverts *active. The
// answer tells whether it changed.
nk_bool nk_checkbox_label(nk_context* ctx, const char* label, nk_bool* active);

// ---------------------------------------------------------------------------
// Text editing. One edit field at a time has the keyboard: it takes the
// characters and keys of the frame's input. A field becomes active when it
// is pressed or when nk_edit_focus ran before it was drawn, and inactive when
// the pointer is released elsewhere or another field takes the focus. The
// cursor stays at the end of the text; an auto-select field selects its whole
// text when a press activates it (not when it is given the focus; a field
// given the focus again keeps its selection), and the next character or
// backspace replaces or removes the selection.

typedef std::uint32_t nk_rune;
struct nk_text_edit;  // the toolkit's edit state; the layer hands out none
typedef nk_bool (*nk_plugin_filter)(const struct nk_text_edit*, nk_rune unicode);
// Accepts every character.
nk_bool nk_filter_default(const struct nk_text_edit* box, nk_rune unicode);

enum nk_edit_flags : nk_flags {
  NK_EDIT_DEFAULT = 0,
  NK_EDIT_READ_ONLY = 1 << 0,
  NK_EDIT_AUTO_SELECT = 1 << 1,
  NK_EDIT_SIG_ENTER = 1 << 2,
  NK_EDIT_ALLOW_TAB = 1 << 3,
  NK_EDIT_NO_CURSOR = 1 << 4,
  NK_EDIT_SELECTABLE = 1 << 5,
  NK_EDIT_CLIPBOARD = 1 << 6,
  NK_EDIT_ALWAYS_INSERT_MODE = 1 << 9,
};
enum nk_edit_types : nk_flags {
  NK_EDIT_SIMPLE = NK_EDIT_ALWAYS_INSERT_MODE,
  NK_EDIT_FIELD = NK_EDIT_SIMPLE | NK_EDIT_SELECTABLE | NK_EDIT_CLIPBOARD,
};
enum nk_edit_events : nk_flags {
  NK_EDIT_ACTIVE = 1 << 0,
  NK_EDIT_INACTIVE = 1 << 1,
  NK_EDIT_ACTIVATED = 1 << 2,
  NK_EDIT_DEACTIVATED = 1 << 3,
  NK_EDIT_COMMITED = 1 << 4,
};

// Edits the `*len` bytes at `memory` (at most `max` of them) in the next
// cell; the answer holds the nk_edit_events of this frame.
nk_flags nk_edit_string(nk_context* ctx, nk_flags flags, char* memory, int* len, int max, nk_plugin_filter filter);
// The next edit field drawn in the current window takes the keyboard.
void nk_edit_focus(nk_context* ctx, nk_flags flags);
void nk_edit_unfocus(nk_context* ctx);
