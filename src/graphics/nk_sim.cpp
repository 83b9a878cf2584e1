// Simulated touches for the immediate-mode layer.

#include "graphics/nk_sim.h"

#include "graphics/nk_private.h"

using namespace nk_private;

// Taps a point and finds text on screen. The tap is a press and release in one input frame, so
// call it after nk_input_begin. Searches see the frame last ended by nk_clear.
void nk_sim_tap(nk_context* ctx, int x, int y) {
  nk_input_motion(ctx, x, y);
  nk_input_button(ctx, NK_BUTTON_LEFT, x, y, true);
  nk_input_button(ctx, NK_BUTTON_LEFT, x, y, false);
}

namespace {

// f gets the visible part of each exact match and returns false to stop.
template <typename F>
void for_each_visible_text(const nk_context* ctx, const std::string& text, F&& f) {
  for (const nk_command& c : nk_last_commands(ctx)) {
    if (c.type != NK_COMMAND_TEXT || c.text != text) continue;
    const struct nk_rect visible = intersect(c.rect, c.clip);
    if (!empty(visible) && !f(visible)) return;
  }
}

}  // namespace

// nth counts from 0 in drawing order. Without a match, out stays untouched.
bool nk_sim_find_text(const nk_context* ctx, const std::string& text, struct nk_rect* out, int nth) {
  bool found = false;
  for_each_visible_text(ctx, text, [&](const struct nk_rect& r) {
    if (nth-- > 0) return true;
    if (out) *out = r;
    found = true;
    return false;
  });
  return found;
}

int nk_sim_count_text(const nk_context* ctx, const std::string& text) {
  int count = 0;
  for_each_visible_text(ctx, text, [&](const struct nk_rect&) {
    ++count;
    return true;
  });
  return count;
}
