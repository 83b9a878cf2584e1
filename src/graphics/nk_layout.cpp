// Windows, popups, groups and the row layout of the immediate-mode layer.

#include <algorithm>
#include <cstring>

#include "graphics/nk.h"
#include "graphics/nk_private.h"

using namespace nk_private;

namespace nk_private {

// Opens and closes windows, popups and groups and hands out cells to widgets. Windows and popups
// each add a layer, which collects commands, and a panel, which holds clip, content and the
// current row; a group adds just a panel on its parent's layer. Widgets call alloc_widget, which
// moves through the row of the innermost panel, the last on the stack. A layout call therefore
// affects only that panel. Panel pointers must not be kept across a push, since the vector may
// move.
Panel* current(nk_context* ctx) {
  auto& panels = ctx->state->panels;
  return panels.empty() ? nullptr : &panels.back();
}

// With the fallback font of 14 and the default style this is 14 + 0 + 8 = 22.
float min_row_height(const nk_context* ctx) {
  const float font = ctx->style.font ? ctx->style.font->height : 0;
  return font + 2 * ctx->style.text.padding.y + ctx->style.window.min_row_height_padding;
}

}  // namespace nk_private

namespace {

// A height of 0 or less selects the minimum height.
void begin_row(nk_context* ctx, Panel& panel, RowType type, nk_layout_format format, float height, int columns) {
  // Worked out before the old row is reset below, as it depends on it: a row at 10 with height 22
  // and spacing 4 puts the next one at 36.
  const float y = panel.has_row ? panel.row.y + panel.row.height + ctx->style.window.spacing.y : panel.content.y;
  panel.has_row = true;
  panel.row = Row{};
  panel.row.type = type;
  panel.row.format = format;
  panel.row.y = y;
  panel.row.height = height > 0 ? height : min_row_height(ctx);
  panel.row.columns = columns;
}

// Another row like the current one, when its cells are used up.
void repeat_row(nk_context* ctx, Panel& panel) {
  // A copy, because begin_row overwrites panel.row. Only the pushed width or rectangle is
  // restored, so the new row starts again at its first cell.
  const Row last = panel.row;
  begin_row(ctx, panel, last.type, last.format, last.height, last.columns);
  panel.row.item_value = last.item_value;
  panel.row.space_item = last.space_item;
}

// The width of the row shared by its cells: the spacing between columns is
// taken off first.
float row_space(const nk_context* ctx, const Panel& panel) {
  // Three columns in a content width of 200 with spacing 4 have 2 gaps, leaving 192 to share.
  const int gaps = std::max(0, panel.row.columns - 1);
  return std::max(0.0f, panel.content.w - gaps * ctx->style.window.spacing.x);
}

struct nk_rect next_cell(nk_context* ctx, Panel& panel) {
  const float spacing = ctx->style.window.spacing.x;
  // Without a row, or after a finished space row, widgets get a single column of minimum height.
  // Other rows repeat when finished or full. A space row is never full, whatever its widget count.
  if (!panel.has_row || (panel.row.ended && panel.row.type == RowType::Space))
    begin_row(ctx, panel, RowType::Fixed, NK_DYNAMIC, 0, 1);
  else if (panel.row.ended || (panel.row.type != RowType::Space && panel.row.index >= panel.row.columns))
    repeat_row(ctx, panel);
  Row& row = panel.row;
  struct nk_rect cell {panel.content.x, row.y, 0, row.height};
  switch (row.type) {
    case RowType::Fixed: {
      // Guards the division against a column count of 0 or less.
      const int columns = std::max(1, row.columns);
      // Sharing 192 among three columns gives 64 each, starting at 0, 68 and 136.
      cell.w = row_space(ctx, panel) / columns;
      cell.x = panel.content.x + row.index * (cell.w + spacing);
      break;
    }
    case RowType::Ratio:
    case RowType::Static:
      // A ratio is a part of the shared width, so 0.25 of 192 is 48. A static value is the width
      // itself.
      cell.w = row.type == RowType::Ratio ? row.item_value * row_space(ctx, panel) : row.item_value;
      cell.w = std::max(0.0f, cell.w);
      cell.x = panel.content.x + row.item_offset;
      // Cells may differ in width, so their position is summed up instead of derived from the
      // index.
      row.item_offset += cell.w + spacing;
      break;
    case RowType::Space: {
      const struct nk_rect& r = row.space_item;
      // In dynamic format the rectangle is in fractions of content width and row height: x 0.5 in
      // a content of 200 is 100 in. Otherwise it is an offset and size from the row's corner.
      if (row.format == NK_DYNAMIC)
        cell = {panel.content.x + r.x * panel.content.w, row.y + r.y * row.height, r.w * panel.content.w,
                r.h * row.height};
      else
        cell = {panel.content.x + r.x, row.y + r.y, r.w, r.h};
      break;
    }
  }
  ++row.index;
  return cell;
}

nk_style_item panel_background(const nk_context* ctx) { return ctx->style.window.fixed_background; }

}  // namespace

namespace nk_private {

// False means there is no panel or the cell lies wholly outside the clip. In the second case the
// cell is still used up, so later widgets keep their places.
bool alloc_widget(nk_context* ctx, struct nk_rect& bounds) {
  Panel* panel = current(ctx);
  if (!panel) return false;
  bounds = next_cell(ctx, *panel);
  return !empty(intersect(bounds, panel->clip));
}

}  // namespace nk_private

// ---------------------------------------------------------------------------
// Windows

nk_bool nk_begin(nk_context* ctx, const char* title, struct nk_rect bounds, nk_flags flags) {
  auto& s = *ctx->state;
  const std::string id = title ? title : "";
  // Windows do not nest, and an id can be used once per frame. On false nothing has been opened.
  if (!s.panels.empty()) return false;
  for (const auto& layer : s.layers)
    if (!layer.popup && layer.id == id) return false;

  // The layer outlives nk_end and holds the window's commands until nk_clear.
  Layer& layer = s.layers.emplace_back();
  layer.id = id;
  layer.bounds = bounds;
  layer.flags = flags;

  const auto& style = ctx->style.window;
  const float border = (flags & NK_WINDOW_BORDER) ? style.border : 0;
  Panel panel;
  panel.kind = PanelKind::Window;
  panel.flags = flags;
  panel.bounds = bounds;
  // From outside in: a window 100 wide with border 2 and padding 4 has a clip of 96 and a content
  // of 88.
  panel.clip = shrink(bounds, border);
  panel.content = pad(panel.clip, style.padding);
  panel.layer = static_cast<int>(s.layers.size() - 1);
  // Must come before the drawing below, which goes to the innermost panel.
  s.panels.push_back(panel);

  fill_rect(ctx, bounds, style.rounding, panel_background(ctx).color);
  stroke_rect(ctx, bounds, style.rounding, border, style.border_color);
  return true;
}

void nk_end(nk_context* ctx) {
  auto& panels = ctx->state->panels;
  // Whatever is still open inside the window ends with it.
  while (!panels.empty() && panels.back().kind != PanelKind::Window) panels.pop_back();
  if (!panels.empty()) panels.pop_back();
}

// ---------------------------------------------------------------------------
// Popups

nk_bool nk_popup_begin(nk_context* ctx, nk_popup_type, const char* title, nk_flags flags, struct nk_rect rect) {
  auto& s = *ctx->state;
  // A popup needs an open window, cannot lie inside another popup, and is limited to one per
  // window and frame.
  if (s.panels.empty()) return false;
  for (const auto& panel : s.panels)
    if (panel.kind == PanelKind::Popup) return false;
  const int window_index = s.panels.front().layer;
  if (s.layers[window_index].has_popup) return false;
  s.layers[window_index].has_popup = true;

  const Panel& window = s.panels.front();
  // Measured from the window's content, even when called from within a group. The reference to the
  // panel must not be used after the push below.
  struct nk_rect bounds {window.content.x + rect.x, window.content.y + rect.y, rect.w, rect.h};

  Layer& layer = s.layers.emplace_back();
  // Adding a layer may move the others, so the window is looked up again by index. The joined id,
  // such as "main/ask", lets receives_input find the popup again in the next frame.
  layer.id = s.layers[window_index].id + "/" + (title ? title : "");
  layer.bounds = bounds;
  layer.popup = true;
  layer.parent = window_index;
  layer.flags = flags;

  const auto& style = ctx->style.window;
  Panel panel;
  panel.kind = PanelKind::Popup;
  panel.flags = flags;
  panel.bounds = bounds;
  // A popup may reach past its window's content, never past the window.
  panel.clip = intersect(shrink(bounds, style.popup_border), s.layers[window_index].bounds);
  panel.content = pad(shrink(bounds, style.popup_border), style.popup_padding);
  panel.layer = static_cast<int>(s.layers.size() - 1);
  s.panels.push_back(panel);

  fill_rect(ctx, bounds, style.rounding, panel_background(ctx).color);
  stroke_rect(ctx, bounds, style.rounding, style.popup_border, style.popup_border_color);
  return true;
}

// Only marks the layer. The popup is still drawn in this frame; through nk_clear the mark reaches
// last_layers, where it ends the popup's hold on the input.
void nk_popup_close(nk_context* ctx) {
  auto& s = *ctx->state;
  for (auto it = s.panels.rbegin(); it != s.panels.rend(); ++it)
    if (it->kind == PanelKind::Popup) {
      s.layers[it->layer].closed = true;
      return;
    }
}

void nk_popup_end(nk_context* ctx) {
  auto& panels = ctx->state->panels;
  // Groups still open inside the popup go with it. If none is open, the search gives end() and the
  // erase removes nothing.
  auto popup = std::find_if(panels.begin(), panels.end(), [](const Panel& p) { return p.kind == PanelKind::Popup; });
  panels.erase(popup, panels.end());
}

// ---------------------------------------------------------------------------
// Groups

nk_bool nk_group_begin(nk_context* ctx, const char*, nk_flags flags) {
  struct nk_rect bounds;
  // The group fills one cell of its parent. On false no panel was pushed, so nk_group_end must not
  // be called, or it could close an outer group.
  if (!alloc_widget(ctx, bounds)) return false;
  Panel& parent = *current(ctx);
  const auto& style = ctx->style.window;
  const float border = (flags & NK_WINDOW_BORDER) ? style.group_border : 0;
  Panel panel;
  panel.kind = PanelKind::Group;
  panel.flags = flags;
  panel.bounds = bounds;
  // Cut by the parent's clip as well, so nested content cannot show outside any enclosing panel.
  panel.clip = intersect(shrink(bounds, border), parent.clip);
  panel.content = pad(shrink(bounds, border), style.group_padding);
  panel.layer = parent.layer;
  ctx->state->panels.push_back(panel);
  stroke_rect(ctx, bounds, 0, border, style.group_border_color);
  return true;
}

void nk_group_end(nk_context* ctx) {
  auto& panels = ctx->state->panels;
  // Does nothing unless a group is innermost, so it cannot close a window or popup.
  if (!panels.empty() && panels.back().kind == PanelKind::Group) panels.pop_back();
}

// ---------------------------------------------------------------------------
// Rows

void nk_layout_row_dynamic(nk_context* ctx, float height, int cols) {
  if (Panel* panel = current(ctx)) begin_row(ctx, *panel, RowType::Fixed, NK_DYNAMIC, height, cols);
}

void nk_layout_row_begin(nk_context* ctx, nk_layout_format fmt, float row_height, int cols) {
  if (Panel* panel = current(ctx))
    begin_row(ctx, *panel, fmt == NK_DYNAMIC ? RowType::Ratio : RowType::Static, fmt, row_height, cols);
}

void nk_layout_row_push(nk_context* ctx, float value) {
  Panel* panel = current(ctx);
  if (!panel || !panel->has_row) return;
  Row& row = panel->row;
  if (row.type != RowType::Ratio && row.type != RowType::Static) return;
  // A new row is started before the value is stored, since the value belongs to the cell that
  // comes next.
  if (row.ended || row.index >= row.columns) repeat_row(ctx, *panel);
  // Stays in force until the next push, so cells without their own push reuse it.
  panel->row.item_value = value;
}

void nk_layout_row_end(nk_context* ctx) {
  Panel* panel = current(ctx);
  // Only a mark; the next cell or push acts on it, and the row keeps its height in the layout.
  if (panel && panel->has_row) panel->row.ended = true;
}

void nk_layout_space_begin(nk_context* ctx, nk_layout_format fmt, float height, int widget_count) {
  if (Panel* panel = current(ctx)) begin_row(ctx, *panel, RowType::Space, fmt, height, widget_count);
}

void nk_layout_space_push(nk_context* ctx, struct nk_rect rect) {
  Panel* panel = current(ctx);
  // The rectangle is also kept until the next push, so two widgets after one push share a place.
  if (panel && panel->has_row && panel->row.type == RowType::Space && !panel->row.ended)
    panel->row.space_item = rect;
}

void nk_layout_space_end(nk_context* ctx) { nk_layout_row_end(ctx); }
