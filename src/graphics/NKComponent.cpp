#include "graphics/NKComponent.h"

#include <GLES2/gl2.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/member.h"
#include "devices/Device.h"
#include "graphics/OpenGL.h"
#include "graphics/ScreenGUI.h"
#include "graphics/ScreenPopup.h"
#include "graphics/nkio.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<NKComponent> nk_component_registration("nk_component");

// The printable characters of ASCII and of Latin-1 (the keypad's "×" and
// "«" among them).
constexpr int kFirstGlyph = 32;
constexpr int kAsciiGlyphs = 95;
constexpr int kFirstLatin1 = 160;
constexpr int kGlyphCount = kAsciiGlyphs + 96;

int glyph_codepoint(int index) { return index < kAsciiGlyphs ? kFirstGlyph + index : kFirstLatin1 + index - kAsciiGlyphs; }

// The next character of UTF-8 text; what is not a Latin-1 character gives 0.
unsigned next_codepoint(const char*& at, const char* end) {
  const auto lead = static_cast<unsigned char>(*at++);
  if (lead < 0x80) return lead;
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  unsigned codepoint = lead & (0x3F >> extra);
  for (; extra > 0 && at < end && (static_cast<unsigned char>(*at) & 0xC0) == 0x80; --extra)
    codepoint = (codepoint << 6) | (static_cast<unsigned char>(*at++) & 0x3F);
  return extra == 0 && codepoint <= 0xFF ? codepoint : 0;
}
constexpr int kAtlasWidth = 1024;
constexpr double kRedrawInterval = 0.33;

int next_power_of_two(int value) {
  int power = 1;
  while (power < value) power <<= 1;
  return power;
}

}  // namespace

// One size of the display font baked into the atlas.
struct NKComponent::Font {
  struct Glyph {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // atlas texture coordinates
    float left = 0, top = 0;               // bitmap offset from the pen, y down from the baseline
    float width = 0, height = 0;           // bitmap size in pixels
    float advance = 0;
  };
  nk_font font{};
  float ascent = 0;
  std::array<Glyph, kGlyphCount> glyphs{};

  const Glyph* glyph(unsigned codepoint) const {
    int index = -1;
    if (codepoint >= kFirstGlyph && codepoint < kFirstGlyph + kAsciiGlyphs)
      index = static_cast<int>(codepoint) - kFirstGlyph;
    else if (codepoint >= kFirstLatin1 && codepoint <= 0xFF)
      index = kAsciiGlyphs + static_cast<int>(codepoint) - kFirstLatin1;
    return index >= 0 ? &glyphs[static_cast<std::size_t>(index)] : nullptr;
  }
  static float textWidth(nk_handle handle, float height, const char* text, int length) {
    const Font* self = static_cast<const Font*>(handle.ptr);
    if (!self || self->font.size <= 0) return 0;
    float width = 0;
    for (const char *at = text, *end = text + length; at < end;)
      if (const Glyph* g = self->glyph(next_codepoint(at, end))) width += g->advance;
    return width * height / self->font.size;
  }
};

NKComponent::NKComponent(const VTree& tree)
    : Component(tree),
      opacity(member::tree(this, "opacity").set("value", "1")),
      font_file(member::tree(this, "font_file").set("value", "/root/web/Inconsolata-Regular.ttf")),
      font_size_normal(member::tree(this, "font_size_normal").set("value", "36")),
      font_size_large(member::tree(this, "font_size_large").set("value", "128")),
      gl_(dynamic_cast<OpenGL*>(getParent())),
      lastFrame_(Clock::now()) {}

NKComponent::~NKComponent() { release(); }

bool NKComponent::loadFonts() {
  const std::string path = device::path(font_file.value.get());
  const auto end = Clock::now() + fontWait;
  while (!filesystem::exists(path)) {
    if (Clock::now() >= end) {
      LOG("Error: the display font ", font_file.value.get(), " did not appear within ", fontWait.count(), " ms");
      return false;
    }
    std::this_thread::sleep_for(kFontPoll);
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    LOG("Error: the font rasteriser cannot start");
    return false;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
    LOG("Error: cannot read the display font ", font_file.value.get());
    FT_Done_FreeType(library);
    return false;
  }

  // Glyph bitmaps of both sizes first, then their places on shelves of the
  // atlas; a 3 x 3 white block at the origin serves untextured shapes.
  struct Bitmap {
    int width = 0, rows = 0;
    std::vector<std::uint8_t> alpha;
  };
  auto normal = std::make_unique<Font>();
  auto large = std::make_unique<Font>();
  std::vector<std::pair<Font*, std::array<Bitmap, kGlyphCount>>> baked;
  for (auto [font, size] : {std::pair{normal.get(), font_size_normal.value.get()},
                            std::pair{large.get(), font_size_large.value.get()}}) {
    const auto pixels = static_cast<FT_UInt>(std::max(1.0, std::round(size)));
    FT_Set_Pixel_Sizes(face, 0, pixels);
    font->font.size = static_cast<float>(pixels);
    font->ascent = static_cast<float>(face->size->metrics.ascender) / 64.0f;
    std::array<Bitmap, kGlyphCount> bitmaps;
    for (int i = 0; i < kGlyphCount; ++i) {
      if (FT_Load_Char(face, static_cast<FT_ULong>(glyph_codepoint(i)), FT_LOAD_RENDER) != 0) continue;
      const FT_GlyphSlot slot = face->glyph;
      Font::Glyph& glyph = font->glyphs[static_cast<std::size_t>(i)];
      glyph.advance = static_cast<float>(slot->advance.x) / 64.0f;
      glyph.left = static_cast<float>(slot->bitmap_left);
      glyph.top = static_cast<float>(slot->bitmap_top);
      glyph.width = static_cast<float>(slot->bitmap.width);
      glyph.height = static_cast<float>(slot->bitmap.rows);
      Bitmap& bitmap = bitmaps[static_cast<std::size_t>(i)];
      bitmap.width = static_cast<int>(slot->bitmap.width);
      bitmap.rows = static_cast<int>(slot->bitmap.rows);
      bitmap.alpha.resize(static_cast<std::size_t>(bitmap.width) * bitmap.rows);
      for (int row = 0; row < bitmap.rows; ++row)
        std::copy_n(slot->bitmap.buffer + row * slot->bitmap.pitch, bitmap.width,
                    bitmap.alpha.begin() + static_cast<std::ptrdiff_t>(row) * bitmap.width);
    }
    font->font.handle.userdata.ptr = font;
    font->font.handle.height = font->font.size;
    font->font.handle.width = &Font::textWidth;
    baked.emplace_back(font, std::move(bitmaps));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);

  struct Place {
    int x = 0, y = 0;
  };
  std::vector<std::array<Place, kGlyphCount>> places(baked.size());
  int x = 4;
  int y = 0;
  int shelf = 4;
  for (std::size_t f = 0; f < baked.size(); ++f) {
    for (int i = 0; i < kGlyphCount; ++i) {
      const Bitmap& bitmap = baked[f].second[static_cast<std::size_t>(i)];
      if (x + bitmap.width + 1 > kAtlasWidth) {
        x = 0;
        y += shelf + 1;
        shelf = 0;
      }
      places[f][static_cast<std::size_t>(i)] = {x, y};
      x += bitmap.width + 1;
      shelf = std::max(shelf, bitmap.rows);
    }
  }
  atlasWidth = kAtlasWidth;
  atlasHeight = next_power_of_two(y + shelf + 1);
  atlas.assign(static_cast<std::size_t>(atlasWidth) * atlasHeight * 4, 0);
  const auto put = [this](int px, int py, std::uint8_t alpha) {
    std::uint8_t* p = &atlas[(static_cast<std::size_t>(py) * atlasWidth + px) * 4];
    p[0] = p[1] = p[2] = 255;
    p[3] = alpha;
  };
  for (int py = 0; py < 3; ++py)
    for (int px = 0; px < 3; ++px) put(px, py, 255);
  config.white_u = 1.5f / static_cast<float>(atlasWidth);
  config.white_v = 1.5f / static_cast<float>(atlasHeight);
  for (std::size_t f = 0; f < baked.size(); ++f) {
    Font& font = *baked[f].first;
    for (int i = 0; i < kGlyphCount; ++i) {
      const Bitmap& bitmap = baked[f].second[static_cast<std::size_t>(i)];
      const Place place = places[f][static_cast<std::size_t>(i)];
      for (int row = 0; row < bitmap.rows; ++row)
        for (int col = 0; col < bitmap.width; ++col)
          put(place.x + col, place.y + row, bitmap.alpha[static_cast<std::size_t>(row) * bitmap.width + col]);
      Font::Glyph& glyph = font.glyphs[static_cast<std::size_t>(i)];
      glyph.u0 = static_cast<float>(place.x) / atlasWidth;
      glyph.v0 = static_cast<float>(place.y) / atlasHeight;
      glyph.u1 = static_cast<float>(place.x + bitmap.width) / atlasWidth;
      glyph.v1 = static_cast<float>(place.y + bitmap.rows) / atlasHeight;
    }
  }
  normal_ = std::move(normal);
  large_ = std::move(large);
  font_normal = &normal_->font;
  font_large = &large_->font;
  if (gl_) texture = gl_->createTexture(atlasWidth, atlasHeight, atlas.data());
  return true;
}

float NKComponent::glyphHeight(char c, bool large) const {
  const Font* font = large ? large_.get() : normal_.get();
  const Font::Glyph* glyph = font ? font->glyph(static_cast<unsigned char>(c)) : nullptr;
  return glyph ? glyph->height : 0.0f;
}

bool NKComponent::initGL() {
  if (!gl_ || !loadFonts()) return false;
  nk_init_default(&context_, &font_normal->handle);

  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glViewport(0, 0, width, height);

  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_SCISSOR_TEST);
  glActiveTexture(GL_TEXTURE0);

  glGenBuffers(1, &vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glGenBuffers(1, &elementBuffer);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);

  program = gl_->createMinimal2DProgram();
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "Texture"), 0);

  glUniformMatrix4fv(glGetUniformLocation(program, "ProjMtx"), 1, GL_FALSE, projection);

  const GLint position = glGetAttribLocation(program, "Position");
  const GLint uv = glGetAttribLocation(program, "TexCoord");
  const GLint color = glGetAttribLocation(program, "Color");
  if (position >= 0 && uv >= 0 && color >= 0) {
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(static_cast<GLuint>(uv));
    glVertexAttribPointer(static_cast<GLuint>(uv), 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(8));
    glEnableVertexAttribArray(static_cast<GLuint>(color));
    glVertexAttribPointer(static_cast<GLuint>(color), 4, GL_UNSIGNED_BYTE, GL_TRUE, 20, reinterpret_cast<void*>(16));
  }

  config = ConvertConfig{1.0f, true, true, 1, 1, 1, config.white_u, config.white_v, 20, 4};
  ready_ = true;
  return true;
}

bool NKComponent::processInput(std::deque<InputEvent>& queue) {
  bool any = false;
  nk_input_begin(&context_);
  while (!queue.empty()) {
    const InputEvent event = queue.front();
    queue.pop_front();
    if (event.kind == 0) {
      nk_input_motion(&context_, event.x, event.y);
      any = true;
    } else if (event.kind == 1) {
      nk_input_motion(&context_, event.x, event.y);
      nk_input_button(&context_, static_cast<nk_buttons>(event.button), event.x, event.y, event.down);
      any = true;
    }
  }
  // What the keypad's keys typed reaches its edit field as typed input.
  if (ScreenPopup* keypad = nkio::keypad(&context_)) keypad->feedInput(&context_);
  nk_input_end(&context_);
  return any;
}

bool NKComponent::isRedrawDue(Clock::time_point now) const {
  if (std::chrono::duration<double>(now - lastFrame_).count() >= kRedrawInterval) return true;
  return redrawRequested_;
}

void NKComponent::addQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                          nk_color color) {
  const std::size_t first = vertices.size() / 20;
  if (first + 4 > 0xFFFF) return;  // 16-bit indices
  color.a = static_cast<std::uint8_t>(std::clamp(color.a * config.global_alpha, 0.0f, 255.0f));
  const auto vertex = [this, color](float x, float y, float u, float v) {
    const float floats[4] = {x, y, u, v};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(floats);
    vertices.insert(vertices.end(), bytes, bytes + sizeof floats);
    vertices.insert(vertices.end(), {color.r, color.g, color.b, color.a});
  };
  vertex(x0, y0, u0, v0);
  vertex(x1, y0, u1, v0);
  vertex(x1, y1, u1, v1);
  vertex(x0, y1, u0, v1);
  const auto base = static_cast<std::uint16_t>(first);
  for (const std::uint16_t corner : {0, 1, 2, 0, 2, 3}) elements.push_back(static_cast<std::uint16_t>(base + corner));
}

void NKComponent::convert(const std::vector<nk_command>& frame) {
  const float wu = config.white_u;
  const float wv = config.white_v;
  for (const nk_command& command : frame) {
    const std::size_t before = elements.size();
    const struct nk_rect& r = command.rect;
    switch (command.type) {
      case NK_COMMAND_RECT_FILLED:
        addQuad(r.x, r.y, r.x + r.w, r.y + r.h, wu, wv, wu, wv, command.color);
        break;
      case NK_COMMAND_RECT: {
        const float t = std::max(1.0f, command.line_thickness);
        addQuad(r.x, r.y, r.x + r.w, r.y + t, wu, wv, wu, wv, command.color);
        addQuad(r.x, r.y + r.h - t, r.x + r.w, r.y + r.h, wu, wv, wu, wv, command.color);
        addQuad(r.x, r.y + t, r.x + t, r.y + r.h - t, wu, wv, wu, wv, command.color);
        addQuad(r.x + r.w - t, r.y + t, r.x + r.w, r.y + r.h - t, wu, wv, wu, wv, command.color);
        break;
      }
      case NK_COMMAND_TEXT: {
        const Font* font = nullptr;
        if (command.font) font = static_cast<const Font*>(command.font->userdata.ptr);
        if (!font) font = normal_.get();
        if (!font) break;
        const float scale = command.font ? command.font->height / font->font.size : 1.0f;
        float pen = r.x;
        const float baseline = r.y + font->ascent * scale;
        const char* at = command.text.data();
        const char* end = at + command.text.size();
        while (at < end) {
          const Font::Glyph* g = font->glyph(next_codepoint(at, end));
          if (!g) continue;
          if (g->width > 0 && g->height > 0) {
            const float x0 = pen + g->left * scale;
            const float y0 = baseline - g->top * scale;
            addQuad(x0, y0, x0 + g->width * scale, y0 + g->height * scale, g->u0, g->v0, g->u1, g->v1, command.color);
          }
          pen += g->advance * scale;
        }
        break;
      }
    }
    commands.push_back(DrawCommand{texture, static_cast<unsigned int>(elements.size() - before)});
  }
}

void NKComponent::render(double dt, Clock::time_point now) {
  lastFrame_ = now;
  redrawRequested_ = false;
  ScreenGUI gui(&context_, dt, width, height);
  gui.get(EVENT_BUTTON_PRESSED).connect([this] { redrawRequested_ = true; });
  if (nk_begin(&context_, "", nk_rect(1, 1, static_cast<float>(width - 2), static_cast<float>(height - 2)),
               NK_WINDOW_BORDER | NK_WINDOW_NO_SCROLLBAR)) {
    if (auto* root = dynamic_cast<Root*>(getRoot()))
      if (Device* device = root->getMainDevice()) device->renderScreen(gui);
  }
  nk_end(&context_);
  config.global_alpha = static_cast<float>(gui.alpha);
  convert(nk_frame_commands(&context_));

  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size()), vertices.data(), GL_STREAM_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(elements.size() * sizeof(std::uint16_t)),
               elements.data(), GL_STREAM_DRAW);
  if (gl_) gl_->clear();
  std::size_t offset = 0;
  for (const DrawCommand& command : commands) {
    if (command.elem_count == 0) continue;
    glBindTexture(GL_TEXTURE_2D, command.texture);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(command.elem_count), GL_UNSIGNED_SHORT,
                   reinterpret_cast<const void*>(offset));
    offset += command.elem_count * sizeof(std::uint16_t);
  }
  nk_clear(&context_);
  vertices.clear();
  elements.clear();
  commands.clear();
  if (gl_) gl_->swapBuffers();
}

void NKComponent::release() {
  if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
  if (elementBuffer) glDeleteBuffers(1, &elementBuffer);
  vertexBuffer = elementBuffer = 0;
  vertices.clear();
  elements.clear();
  commands.clear();
  config = ConvertConfig{};
  if (texture) glDeleteTextures(1, &texture);
  texture = 0;
  atlas.clear();
  if (normal_ && font_normal == &normal_->font) font_normal = nullptr;
  if (large_ && font_large == &large_->font) font_large = nullptr;
  normal_.reset();
  large_.reset();
  if (ready_) nk_free(&context_);
  ready_ = false;
}
