// Labels, buttons and progress bars of the immediate-mode layer.

#include <algorithm>

#include "graphics/nk.h"
#include "graphics/nk_private.h"

using namespace nk_private;

namespace {

// Both public label calls end here and differ only in the colour they pass. A widget that gets no
// space from alloc_widget is skipped without drawing, and null text is drawn as an empty string.
void label(nk_context* ctx, const char* text, nk_flags alignment, nk_color color) {
  struct nk_rect bounds;
  if (!alloc_widget(ctx, bounds)) return;
  draw_text(ctx, pad(bounds, ctx->style.text.padding), text ? text : "", alignment, color, nk_color{});
}

}  // namespace

namespace nk_private {

// A press counts when the pointer is released over the widget.
Behavior behavior(nk_context* ctx, struct nk_rect bounds, struct nk_vec2 touch_padding) {
  // The default result is what callers get when there is no current panel, so they need no check
  // of their own.
  Behavior out;
  const Panel* panel = current(ctx);
  if (!panel) return out;
  // Touch padding widens the hit area on both sides: x 100, w 50 and padding 5 give x 95, w 60.
  // Intersecting with the panel's clip then keeps a part that is scrolled out of sight from taking
  // input.
  struct nk_rect hit {bounds.x - touch_padding.x, bounds.y - touch_padding.y, bounds.w + 2 * touch_padding.x,
                      bounds.h + 2 * touch_padding.y};
  hit = intersect(hit, panel->clip);
  const nk_mouse& mouse = ctx->input.mouse;
  const nk_mouse_button& left = mouse.buttons[NK_BUTTON_LEFT];
  if (contains(hit, mouse.pos) && receives_input(ctx, panel->layer, mouse.pos))
    out.state = left.down ? WidgetState::Active : WidgetState::Hovered;
  // The press position gets the same hit and layer tests as the pointer, so this flag is worked
  // out independently of the hover state.
  out.released_inside = left.clicked > 0 && !left.down && contains(hit, left.clicked_pos) &&
                        receives_input(ctx, panel->layer, left.clicked_pos);
  return out;
}

}  // namespace nk_private

void nk_label(nk_context* ctx, const char* text, nk_flags alignment) {
  label(ctx, text, alignment, ctx->style.text.color);
}

void nk_label_colored(nk_context* ctx, const char* text, nk_flags alignment, nk_color color) {
  label(ctx, text, alignment, color);
}

nk_bool nk_button_label(nk_context* ctx, const char* title) { return nk_button_label_styled(ctx, &ctx->style.button, title); }

nk_bool nk_button_label_styled(nk_context* ctx, const nk_style_button* style, const char* title) {
  if (!style) return false;
  struct nk_rect bounds;
  if (!alloc_widget(ctx, bounds)) return false;
  const Behavior b = behavior(ctx, bounds, style->touch_padding);
  const nk_style_item& background = by_state(b.state, style->normal, style->hover, style->active);
  const nk_color& border = by_state(b.state, style->border_color, style->border_color_hover, style->border_color_active);
  const nk_color& text = by_state(b.state, style->text_normal, style->text_hover, style->text_active);
  fill_rect(ctx, bounds, style->rounding, background.color);
  stroke_rect(ctx, bounds, style->rounding, style->border, border);
  const struct nk_rect content = pad(shrink(bounds, style->border), style->padding);
  draw_text(ctx, content, title ? title : "", style->text_alignment, text, background.color);
  return b.released_inside;
}

// True means *cur differs from what came in, which includes the cut to max: 120 with max 100
// becomes 100 and returns true even when modifiable is false.
nk_bool nk_progress(nk_context* ctx, nk_size* cur, nk_size max, nk_bool modifiable) {
  if (!cur) return false;
  struct nk_rect bounds;
  if (!alloc_widget(ctx, bounds)) return false;
  const nk_style_progress& style = ctx->style.progress;
  const Behavior b = behavior(ctx, bounds, {0, 0});
  const struct nk_rect inner = pad(bounds, style.padding);
  const nk_size old = *cur;
  nk_size value = std::min(*cur, max);
  // For a pointer at x 60 with inner.x 10, inner.w 200 and max 80, the ratio is 0.25 and the value
  // 20; fractions are cut off. The clamp maps a press in the padding to 0 or max, and the inner.w
  // test keeps the division from a zero width.
  if (modifiable && b.state == WidgetState::Active && inner.w > 0) {
    const float ratio = std::clamp((ctx->input.mouse.pos.x - inner.x) / inner.w, 0.0f, 1.0f);
    value = static_cast<nk_size>(ratio * static_cast<float>(max));
  }
  *cur = value;

  const WidgetState look = modifiable ? b.state : WidgetState::Normal;
  fill_rect(ctx, bounds, style.rounding, by_state(look, style.normal, style.hover, style.active).color);
  stroke_rect(ctx, bounds, style.rounding, style.border, style.border_color);
  // The max test guards the division, and at zero neither the cursor nor its border is drawn.
  if (max > 0 && value > 0) {
    struct nk_rect cursor = inner;
    cursor.w = inner.w * static_cast<float>(static_cast<double>(value) / static_cast<double>(max));
    fill_rect(ctx, cursor, style.cursor_rounding,
              by_state(look, style.cursor_normal, style.cursor_hover, style.cursor_active).color);
    stroke_rect(ctx, cursor, style.cursor_rounding, style.cursor_border, style.cursor_border_color);
  }
  return *cur != old;
}
