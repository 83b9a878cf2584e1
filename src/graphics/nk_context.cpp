// Context, input, frames and draw commands of the immediate-mode layer.

#include <algorithm>

#include "graphics/nk.h"
#include "graphics/nk_private.h"

using namespace nk_private;

// Keeps the core of a frame: the input it reads, the layers it draws and the hand-over to the next
// frame. nk_input_begin resets the per-frame counts, so it has to come before the frame's input
// calls. Drawing helpers then append commands to the layer of the innermost open panel. nk_clear
// ends the frame: it flattens the layers into last_commands, notes their order in last_layers and
// empties them. receives_input reads that note in the next frame to decide which layer the mouse
// belongs to.
nk_color nk_rgba(int r, int g, int b, int a) {
  auto byte = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  return nk_color{byte(r), byte(g), byte(b), byte(a)};
}
nk_color nk_rgb(int r, int g, int b) { return nk_rgba(r, g, b, 255); }
struct nk_vec2 nk_vec2(float x, float y) { return {x, y}; }
struct nk_rect nk_rect(float x, float y, float w, float h) { return {x, y, w, h}; }

namespace nk_private {

// The right and bottom edges are outside: x 0 with width 10 contains 0 but not 10, so neighbours
// sharing an edge do not both claim a point on it.
bool contains(const struct nk_rect& r, struct nk_vec2 p) {
  return p.x >= r.x && p.x < r.x + r.w && p.y >= r.y && p.y < r.y + r.h;
}

// Rectangles that do not meet give a size of zero, not a negative one: spans 0 to 10 and 20 to 30
// yield x 20 and width 0, which empty() recognises.
struct nk_rect intersect(const struct nk_rect& a, const struct nk_rect& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// The amount comes off each side, so 10 wide shrunk by 2 is 6 wide. If it is too large the size
// stops at 0, though the corner still moves by the full amount.
struct nk_rect shrink(const struct nk_rect& r, float amount) {
  return {r.x + amount, r.y + amount, std::max(0.0f, r.w - 2 * amount), std::max(0.0f, r.h - 2 * amount)};
}

struct nk_rect pad(const struct nk_rect& r, struct nk_vec2 padding) {
  return {r.x + padding.x, r.y + padding.y, std::max(0.0f, r.w - 2 * padding.x),
          std::max(0.0f, r.h - 2 * padding.y)};
}

bool empty(const struct nk_rect& r) { return r.w <= 0 || r.h <= 0; }

// len counts bytes. Without a font or a width callback the text measures 0, so callers need no
// check of their own.
float text_width(const nk_user_font* font, const char* text, int len) {
  if (!font || !font->width || len <= 0) return 0;
  return font->width(font->userdata, font->height, text, len);
}

}  // namespace nk_private

namespace {

// Half as wide as high, per character (UTF-8 continuation bytes do not count).
float fixed_width(nk_handle, float height, const char* text, int len) {
  int characters = 0;
  for (int i = 0; i < len; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
  // The product is a float, so odd counts keep their half: 5 characters at height 14 give 35, at
  // height 15 they give 37.5.
  return characters * height / 2;
}

}  // namespace

// The state exists from construction on, because the other functions dereference it without a
// check.
nk_context::nk_context() : input{}, style{}, state(std::make_unique<nk_context_state>()) {}
// Defined where nk_context_state is a complete type, which unique_ptr needs to delete it.
nk_context::~nk_context() = default;

// Starts over completely: pending input, layers and edit focus are lost. A font passed in is kept
// as a pointer, so it must outlive its use by the context.
nk_bool nk_init_default(nk_context* ctx, const nk_user_font* font) {
  if (!ctx) return false;
  ctx->input = nk_input{};
  ctx->state = std::make_unique<nk_context_state>();
  ctx->state->fixed_font.height = 14;
  ctx->state->fixed_font.width = fixed_width;
  nk_style_default(ctx);
  // Comes after nk_style_default, which carries the old font pointer over. The fallback font lives
  // inside the state, so its address holds until the state is replaced.
  ctx->style.font = font ? font : &ctx->state->fixed_font;
  return true;
}

// Puts a fresh state in place of the old one, so the context still has one to dereference. The
// font pointer is cleared because it may point into the state just destroyed.
void nk_free(nk_context* ctx) {
  if (!ctx) return;
  ctx->state = std::make_unique<nk_context_state>();
  ctx->style.font = nullptr;
}

// Puts each window's commands in opening order, followed directly by its popups. With windows A
// and B and a popup of A, the result is A, popup, B, so B paints over A's popup.
std::vector<nk_command> nk_frame_commands(const nk_context* ctx) {
  std::vector<nk_command> out;
  const auto& layers = ctx->state->layers;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].popup) continue;
    out.insert(out.end(), layers[i].commands.begin(), layers[i].commands.end());
    for (const auto& popup : layers)
      if (popup.popup && popup.parent == static_cast<int>(i))
        out.insert(out.end(), popup.commands.begin(), popup.commands.end());
  }
  return out;
}

// The reference stays with the state: nk_clear changes its contents, and nk_init_default or
// nk_free ends it.
const std::vector<nk_command>& nk_last_commands(const nk_context* ctx) { return ctx->state->last_commands; }

void nk_clear(nk_context* ctx) {
  auto& s = *ctx->state;
  // Has to run before the layers are cleared below, since the commands are collected from them.
  s.last_commands = nk_frame_commands(ctx);
  s.last_layers.clear();
  // Drawing order, so that the last one is on top.
  for (std::size_t i = 0; i < s.layers.size(); ++i) {
    const Layer& window = s.layers[i];
    if (window.popup) continue;
    // Same walk as in nk_frame_commands, so searching last_layers from the back finds the topmost
    // layer first.
    s.last_layers.push_back({window.id, window.bounds, false, false});
    for (const auto& popup : s.layers)
      if (popup.popup && popup.parent == static_cast<int>(i))
        s.last_layers.push_back({popup.id, popup.bounds, true, popup.closed});
  }
  // Panels refer to layers by index, so both go together. Windows left open also end here.
  s.layers.clear();
  s.panels.clear();
}

// ---------------------------------------------------------------------------
// Input

void nk_input_begin(nk_context* ctx) {
  auto& mouse = ctx->input.mouse;
  // Only the transition counts are reset. The down flags stay, so a button held over several
  // frames remains held.
  for (auto& button : mouse.buttons) button.clicked = 0;
  mouse.prev = mouse.pos;
  auto& keyboard = ctx->input.keyboard;
  for (auto& key : keyboard.keys) key.clicked = 0;
  keyboard.text_len = 0;
}

void nk_input_motion(nk_context* ctx, int x, int y) {
  ctx->input.mouse.pos = {static_cast<float>(x), static_cast<float>(y)};
}

// A report that repeats the current state is ignored, so clicked counts real changes: a press and
// release within one frame leave it at 2 with down false.
void nk_input_button(nk_context* ctx, nk_buttons id, int x, int y, nk_bool down) {
  if (id < 0 || id >= NK_BUTTON_MAX) return;
  nk_mouse_button& button = ctx->input.mouse.buttons[id];
  if (button.down == down) return;
  button.down = down;
  // Written on release as well as on press, so after a tap it holds the release point.
  button.clicked_pos = {static_cast<float>(x), static_cast<float>(y)};
  ++button.clicked;
}

void nk_input_key(nk_context* ctx, nk_keys id, nk_bool down) {
  if (id < 0 || id >= NK_KEY_MAX) return;
  nk_key& key = ctx->input.keyboard.keys[id];
  if (key.down == down) return;
  key.down = down;
  ++key.clicked;
}

// Characters beyond NK_INPUT_MAX in one frame are dropped.
void nk_input_char(nk_context* ctx, char c) {
  nk_keyboard& keyboard = ctx->input.keyboard;
  if (keyboard.text_len < NK_INPUT_MAX) keyboard.text[keyboard.text_len++] = c;
}

void nk_input_end(nk_context*) {}

nk_bool nk_input_is_key_pressed(const nk_input* in, nk_keys id) {
  if (!in || id < 0 || id >= NK_KEY_MAX) return false;
  const nk_key& key = in->keyboard.keys[id];
  // One change that ends down is a press. If the key is up again, two changes are needed, because
  // a single one is just the release of an earlier press. A key merely held has no changes and
  // does not repeat.
  return (key.down && key.clicked > 0) || (!key.down && key.clicked >= 2);
}

namespace nk_private {

// Layers are matched by id, as indexes can differ between frames. An open popup wins without a
// look at pos, so its owner must still test the position against its own bounds.
bool receives_input(const nk_context* ctx, int index, struct nk_vec2 pos) {
  const auto& s = *ctx->state;
  if (index < 0 || index >= static_cast<int>(s.layers.size())) return false;
  const Layer& layer = s.layers[index];
  // Such a layer is still listed in last_layers, so it keeps covering the windows beneath it.
  if (layer.flags & NK_WINDOW_NO_INPUT) return false;
  // A popup that stayed open in the last frame is modal: it alone takes input.
  for (auto it = s.last_layers.rbegin(); it != s.last_layers.rend(); ++it)
    if (it->popup && !it->closed) return it->id == layer.id;
  for (auto it = s.last_layers.rbegin(); it != s.last_layers.rend(); ++it)
    if (!it->popup && contains(it->bounds, pos)) return it->id == layer.id;
  // Nothing was drawn there in the last frame (the first frame): a window
  // takes what falls on it; a popup waits until it has been seen.
  return !layer.popup && contains(layer.bounds, pos);
}

// ---------------------------------------------------------------------------
// Commands

namespace {

// Returns null when no panel is open, which turns drawing outside a window into nothing. The
// pointer goes into a vector and holds only until the next command is added.
nk_command* add_command(nk_context* ctx, nk_command_type type, struct nk_rect r) {
  Panel* panel = current(ctx);
  if (!panel) return nullptr;
  auto& commands = ctx->state->layers[panel->layer].commands;
  nk_command& c = commands.emplace_back();
  c.type = type;
  c.rect = r;
  // The clip is copied now, so the command keeps it after the panel has ended.
  c.clip = panel->clip;
  c.color = {};
  c.background = {};
  c.rounding = 0;
  c.line_thickness = 0;
  c.font = nullptr;
  return &c;
}

}  // namespace

void fill_rect(nk_context* ctx, struct nk_rect r, float rounding, nk_color color) {
  if (nk_command* c = add_command(ctx, NK_COMMAND_RECT_FILLED, r)) {
    c->rounding = rounding;
    c->color = color;
  }
}

void stroke_rect(nk_context* ctx, struct nk_rect r, float rounding, float thickness, nk_color color) {
  // Lets callers pass a border of 0 to mean none, as nk_begin does without NK_WINDOW_BORDER.
  if (thickness <= 0) return;
  if (nk_command* c = add_command(ctx, NK_COMMAND_RECT, r)) {
    c->rounding = rounding;
    c->line_thickness = thickness;
    c->color = color;
  }
}

// Left and top apply when no other flag is set; centred wins over right, and middle over bottom.
// Text 35 wide centred in an area 100 wide starts 32.5 in. Text wider than the area spills over
// it, since only the panel's clip cuts it.
void draw_text(nk_context* ctx, struct nk_rect area, const std::string& text, nk_flags alignment, nk_color color,
               nk_color background) {
  if (text.empty()) return;
  const nk_user_font* font = ctx->style.font;
  const float height = font ? font->height : 0;
  const float width = text_width(font, text.data(), static_cast<int>(text.size()));
  struct nk_rect r {area.x, area.y, width, height};
  if (alignment & NK_TEXT_ALIGN_CENTERED)
    r.x = area.x + (area.w - width) / 2;
  else if (alignment & NK_TEXT_ALIGN_RIGHT)
    r.x = area.x + area.w - width;
  if (alignment & NK_TEXT_ALIGN_MIDDLE)
    r.y = area.y + (area.h - height) / 2;
  else if (alignment & NK_TEXT_ALIGN_BOTTOM)
    r.y = area.y + area.h - height;
  if (nk_command* c = add_command(ctx, NK_COMMAND_TEXT, r)) {
    c->text = text;
    c->color = color;
    c->background = background;
    c->font = font;
  }
}

}  // namespace nk_private
