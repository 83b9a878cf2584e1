// Edit fields and checkboxes of the immediate-mode layer.

#include <algorithm>
#include <string>

#include "graphics/nk.h"
#include "graphics/nk_private.h"

using namespace nk_private;

// Runs edit fields and checkboxes in a single call each: take a cell, apply the input, draw the
// result, so a change shows in the same frame. The text and the checked value belong to the caller
// and are altered in place. What must last between frames is the id of the active field, a pending
// focus request and whether its text is selected, all kept in the context state. The filter here
// accepts every character.
nk_bool nk_filter_default(const struct nk_text_edit*, nk_rune) { return true; }

// Only a request: the next nk_edit_string that gets as far as its cell claims it, so call this
// just before the field.
void nk_edit_focus(nk_context* ctx, nk_flags) { ctx->state->edit_focus = true; }

// edit_last is left alone, so the field that had the focus can still be recognised when it
// returns.
void nk_edit_unfocus(nk_context* ctx) {
  ctx->state->edit_active.clear();
  ctx->state->edit_focus = false;
  ctx->state->edit_select_all = false;
}

// len is the byte count in and out and max the capacity. No terminator is written. Bad arguments
// or no open panel return 0 without using up a cell.
nk_flags nk_edit_string(nk_context* ctx, nk_flags flags, char* memory, int* len, int max, nk_plugin_filter filter) {
  if (!memory || !len || max <= 0) return 0;
  Panel* panel = current(ctx);
  if (!panel) return 0;
  auto& s = *ctx->state;
  Layer& layer = s.layers[static_cast<std::size_t>(panel->layer)];
  // Fields are told apart by layer and call order, so leaving out an earlier field shifts the ids
  // of those after it, and the focus with them.
  const std::string id = layer.id + "#" + std::to_string(layer.edits++);
  // Read before the code below moves the focus; activation and deactivation are found by comparing
  // the two.
  const bool was_active = s.edit_active == id;
  struct nk_rect bounds;
  // A field outside the clip still takes its number, focus and keys. Only the mouse and the
  // drawing are skipped.
  const bool visible = alloc_widget(ctx, bounds);

  bool clicked = false;
  if (s.edit_focus) {
    // Cleared at once so that one field alone takes the request. The mouse is not looked at for
    // this field in that frame.
    s.edit_focus = false;
    s.edit_active = id;
  } else if (visible) {
    const Behavior b = behavior(ctx, bounds, {0, 0});
    const nk_mouse_button& left = ctx->input.mouse.buttons[NK_BUTTON_LEFT];
    if (b.released_inside) {
      s.edit_active = id;
      clicked = true;
    } else if (was_active && left.clicked > 0 && !left.down) {
      s.edit_active.clear();  // released elsewhere
    }
  }
  const bool active = s.edit_active == id;
  nk_flags result = active ? NK_EDIT_ACTIVE : NK_EDIT_INACTIVE;
  if (active && !was_active) {
    result |= NK_EDIT_ACTIVATED;
    // As the toolkit does, a field selects its text when a press activates
    // it; given the focus again, it keeps the selection it had.
    if (clicked)
      s.edit_select_all = (flags & NK_EDIT_AUTO_SELECT) != 0 && *len > 0;
    else if (s.edit_last != id)
      s.edit_select_all = false;
  }
  if (active) s.edit_last = id;
  if (!active && was_active) result |= NK_EDIT_DEACTIVATED;

  *len = std::max(*len, 0);
  if (active && !(flags & NK_EDIT_READ_ONLY)) {
    const nk_input& in = ctx->input;
    // Backspace is applied before the typed text. With everything selected it empties the field,
    // otherwise it takes one byte.
    if (nk_input_is_key_pressed(&in, NK_KEY_BACKSPACE) && (*len > 0)) {
      if (s.edit_select_all)
        *len = 0;
      else
        --*len;
      s.edit_select_all = false;
    }
    for (int i = 0; i < in.keyboard.text_len; ++i) {
      const char c = in.keyboard.text[i];
      if (filter && !filter(nullptr, static_cast<unsigned char>(c))) continue;
      // The first accepted character replaces selected text: "abc" selected and "x" typed leaves
      // "x" with length 1. A character the filter rejects leaves the selection as it was.
      if (s.edit_select_all) *len = 0;
      s.edit_select_all = false;
      if (*len < max) memory[(*len)++] = c;
    }
    // Enter is only reported; the field stays active and its text unchanged.
    if ((flags & NK_EDIT_SIG_ENTER) && nk_input_is_key_pressed(&in, NK_KEY_ENTER)) result |= NK_EDIT_COMMITED;
  }
  if (!visible) return result;

  const nk_style_edit& style = ctx->style.edit;
  const Behavior look = behavior(ctx, bounds, {0, 0});
  const WidgetState state = active ? WidgetState::Active : look.state;
  const nk_style_item& background = by_state(state, style.normal, style.hover, style.active);
  fill_rect(ctx, bounds, style.rounding, background.color);
  stroke_rect(ctx, bounds, style.rounding, style.border, style.border_color);
  const struct nk_rect area = pad(shrink(bounds, style.border), style.padding);
  // Built from the length, because the buffer need not end in a zero.
  const std::string text(memory, static_cast<std::size_t>(*len));
  if (active && s.edit_select_all) {
    const float width = text_width(ctx->style.font, text.data(), static_cast<int>(text.size()));
    const float height = ctx->style.font ? ctx->style.font->height : 0;
    // Drawn before the text, so that the text lies on top of it.
    fill_rect(ctx, {area.x, area.y + (area.h - height) / 2, width, height}, 0, style.selected_normal);
    draw_text(ctx, area, text, NK_TEXT_LEFT, style.selected_text_normal, style.selected_normal);
  } else {
    draw_text(ctx, area, text, NK_TEXT_LEFT, by_state(state, style.text_normal, style.text_hover, style.text_active),
              background.color);
  }
  if (active && !(flags & NK_EDIT_NO_CURSOR)) {
    const float width = text_width(ctx->style.font, text.data(), static_cast<int>(text.size()));
    const float height = ctx->style.font ? ctx->style.font->height : 0;
    // The bar stands after the last character at half the style's size, but at least 1 wide: the
    // default of 4 gives 2.
    fill_rect(ctx, {area.x + width, area.y + (area.h - height) / 2, std::max(1.0f, style.cursor_size / 2), height}, 0,
              style.cursor_normal);
  }
  return result;
}

// Returns true only in the frame that flips the value. A box outside the clip cannot be flipped.
nk_bool nk_checkbox_label(nk_context* ctx, const char* label, nk_bool* active) {
  if (!active) return false;
  struct nk_rect bounds;
  if (!alloc_widget(ctx, bounds)) return false;
  const nk_style_toggle& style = ctx->style.checkbox;
  const Behavior b = behavior(ctx, bounds, style.touch_padding);
  const bool before = *active;
  // Flipped before drawing, so the mark is right in this frame.
  if (b.released_inside) *active = !*active;

  const float font_height = ctx->style.font ? ctx->style.font->height : bounds.h;
  // With the fallback font of 14 and the default padding of 2 the box is 18 on a side, or less if
  // the row is lower.
  const float side = std::min(bounds.h, font_height + 2 * style.padding.y);
  const struct nk_rect box {bounds.x, bounds.y + (bounds.h - side) / 2, side, side};
  fill_rect(ctx, box, 0, by_state(b.state, style.normal, style.hover, style.active).color);
  stroke_rect(ctx, box, 0, style.border, style.border_color);
  if (*active) {
    // A quarter is left free on each side, so a box of 18 has a mark of 9.
    const struct nk_rect cursor = pad(box, {side / 4, side / 4});
    fill_rect(ctx, cursor, 0, (b.state == WidgetState::Normal ? style.cursor_normal : style.cursor_hover).color);
  }
  const struct nk_rect text {box.x + side + style.spacing, bounds.y, std::max(0.0f, bounds.w - side - style.spacing),
                             bounds.h};
  draw_text(ctx, text, label ? label : "",  NK_TEXT_LEFT,
            by_state(b.state, style.text_normal, style.text_hover, style.text_active), style.text_background);
  return *active != before;
}
