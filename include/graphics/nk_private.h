#pragma once
// Internals shared by the sources of the immediate-mode layer (nk.h); nothing
// outside src/graphics/nk_*.cpp includes this.

#include <string>
#include <vector>

#include "graphics/nk.h"

namespace nk_private {

enum class RowType { Fixed, Ratio, Static, Space };

// The row being filled in a panel.
struct Row {
  RowType type = RowType::Fixed;
  nk_layout_format format = NK_DYNAMIC;
  float y = 0;
  float height = 0;
  int columns = 1;
  int index = 0;           // cells used
  float item_value = 0;    // the last pushed width (ratio or pixels)
  float item_offset = 0;   // x of the next cell, from the content's left
  struct nk_rect space_item {};  // the last rectangle pushed into a layout space
  bool ended = false;      // closed by nk_layout_row_end / nk_layout_space_end
};

enum class PanelKind { Window, Popup, Group };

struct Panel {
  PanelKind kind = PanelKind::Window;
  nk_flags flags = 0;
  struct nk_rect bounds {};
  struct nk_rect content {};  // where rows go
  struct nk_rect clip {};     // the visible part of the panel
  int layer = 0;              // index of the window or popup that owns it
  bool has_row = false;
  Row row;
};

// A window or a popup: what takes input as a whole and holds commands.
struct Layer {
  std::string id;
  struct nk_rect bounds {};
  bool popup = false;
  bool closed = false;      // nk_popup_close ran
  bool has_popup = false;   // a window that opened a popup in this frame
  int parent = -1;          // a popup's window
  nk_flags flags = 0;
  int edits = 0;  // edit fields drawn in this frame
  std::vector<nk_command> commands;
};

// A layer as the next frame's input sees it.
struct LastLayer {
  std::string id;
  struct nk_rect bounds {};
  bool popup = false;
  bool closed = false;
};

}  // namespace nk_private

struct nk_context_state {
  nk_user_font fixed_font{};
  std::vector<nk_private::Layer> layers;
  std::vector<nk_private::Panel> panels;  // the panels being drawn, innermost last
  std::vector<nk_private::LastLayer> last_layers;
  std::vector<nk_command> last_commands;
  // The edit field that has the keyboard ("" none): its layer's id, "#" and
  // its number in the layer.
  std::string edit_active;
  std::string edit_last;         // the field that had the keyboard last
  bool edit_focus = false;       // nk_edit_focus ran
  bool edit_select_all = false;  // the active field's text is selected
};

namespace nk_private {

bool contains(const struct nk_rect& r, struct nk_vec2 p);
struct nk_rect intersect(const struct nk_rect& a, const struct nk_rect& b);
struct nk_rect shrink(const struct nk_rect& r, float amount);
struct nk_rect pad(const struct nk_rect& r, struct nk_vec2 padding);
bool empty(const struct nk_rect& r);

// The innermost panel, or null outside a window.
Panel* current(nk_context* ctx);
// The next cell of the current panel's row; false when there is no panel or
// the cell is entirely clipped (nothing to draw, no input).
bool alloc_widget(nk_context* ctx, struct nk_rect& bounds);
float min_row_height(const nk_context* ctx);

// Whether the layer receives the pointer at that position in this frame.
bool receives_input(const nk_context* ctx, int layer, struct nk_vec2 pos);

void fill_rect(nk_context* ctx, struct nk_rect r, float rounding, nk_color color);
void stroke_rect(nk_context* ctx, struct nk_rect r, float rounding, float thickness, nk_color color);
void draw_text(nk_context* ctx, struct nk_rect area, const std::string& text, nk_flags alignment, nk_color color,
               nk_color background);
float text_width(const nk_user_font* font, const char* text, int len);

// Widget states from the pointer over the visible part of a widget.
enum class WidgetState { Normal, Hovered, Active };
struct Behavior {
  WidgetState state = WidgetState::Normal;
  bool released_inside = false;  // the pointer went up over the widget in this frame
};
Behavior behavior(nk_context* ctx, struct nk_rect bounds, struct nk_vec2 touch_padding);

template <typename T>
const T& by_state(WidgetState state, const T& normal, const T& hover, const T& active) {
  switch (state) {
    case WidgetState::Hovered:
      return hover;
    case WidgetState::Active:
      return active;
    default:
      return normal;
  }
}

}  // namespace nk_private
