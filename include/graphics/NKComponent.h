#pragma once
// The immediate-mode renderer of the local display: bakes the display font in
// two sizes into one RGBA atlas, owns the layer context (graphics/nk.h), turns
// pointer events into layer input, and draws a frame by letting the root's
// main device draw its page into one full-screen window, converting the
// frame's draw commands into triangles of a 20-byte vertex format and drawing
// them with the program of its parent `OpenGL`.
//
// The conversion: the layer draws filled and outlined rectangles and texts.
// Rectangles become quads on the atlas's white texel (outlines four quads of
// the line thickness); a text (UTF-8) becomes one quad per glyph on the atlas,
// which holds the printable characters of ASCII and Latin-1. The
// layer has no anti-aliased fringes, rounded corners or curves, so the
// anti-aliasing flags and the segment counts of the conversion settings are
// kept but draw square, unfringed shapes: the nearest the layer allows.
//
// The wait for the font file is bounded (10 s, polling every 200 ms): when it
// never appears, one "Error: " line is logged and the renderer stays unset.
//
// Threads: everything runs on the display's drawing thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/StringIO.h"
#include "devices/HID.h"
#include "graphics/nk.h"

class OpenGL;

class NKComponent : public Component {
 public:
  using Clock = std::chrono::steady_clock;

  // One event of the touch input queue of the display's "hid" child.
  using InputEvent = HID::InputEvent;

  // How a frame is converted; the layer honours the alpha, the white texel
  // and the vertex layout.
  struct ConvertConfig {
    float global_alpha = 1.0f;
    bool line_AA = true;
    bool shape_AA = true;
    unsigned circle_segment_count = 1;
    unsigned arc_segment_count = 1;
    unsigned curve_segment_count = 1;
    float white_u = 0;
    float white_v = 0;
    std::size_t vertex_size = 20;
    std::size_t vertex_alignment = 4;
  };

  // One draw of a converted frame.
  struct DrawCommand {
    unsigned int texture = 0;
    unsigned int elem_count = 0;
  };

  struct Font;

  explicit NKComponent(const VTree& tree);
  ~NKComponent() override;

  // The two sizes of "font_file" baked into the atlas and uploaded; false
  // (logged) when the file never appears or cannot be read.
  bool loadFonts();
  // Fonts, layer context and GL state; false when the fonts failed.
  bool initGL();
  // Drains the events, taken from the input queue, into layer input; whether
  // a motion or button event was among them.
  bool processInput(std::deque<InputEvent>& queue);
  // At least 0.33 s since the last frame started, else a requested redraw.
  bool isRedrawDue(Clock::time_point now = Clock::now()) const;
  // One frame with the time step in seconds.
  void render(double dt, Clock::time_point now = Clock::now());
  // Buffers, settings, atlas and context, in this order.
  void release();

  // Appends the commands, converted, to the vertex, element and draw lists.
  void convert(const std::vector<nk_command>& commands);

  // The height in pixels of the character's bitmap as the rasteriser gave
  // it for the normal or the large font; 0 before the fonts are loaded.
  float glyphHeight(char c, bool large) const;

  OpenGL* glProvider() const { return gl_; }
  nk_context& context() { return context_; }
  Clock::time_point lastFrameTime() const { return lastFrame_; }
  bool redrawRequested() const { return redrawRequested_; }

  static constexpr std::chrono::milliseconds kFontPoll{200};
  std::chrono::milliseconds fontWait{10000};

  AnalogIO opacity;
  StringIO font_file;
  AnalogIO font_size_normal;
  AnalogIO font_size_large;

  const int width = 800;
  const int height = 480;
  // Pixels to clip space, y down; fixed by the size, so a second bring-up
  // uploads the same matrix.
  const float projection[16] = {2.0f / static_cast<float>(width), 0, 0, 0, 0, -2.0f / static_cast<float>(height), 0, 0,
                                0, 0, -1, 0, -1, 1, 0, 1};
  ConvertConfig config;
  std::vector<std::uint8_t> vertices;
  std::vector<std::uint16_t> elements;
  std::vector<DrawCommand> commands;
  // The baked atlas, 4 bytes a pixel.
  std::vector<std::uint8_t> atlas;
  int atlasWidth = 0;
  int atlasHeight = 0;
  unsigned int program = 0;
  unsigned int texture = 0;
  unsigned int vertexBuffer = 0;
  unsigned int elementBuffer = 0;

 private:
  void addQuad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, nk_color color);

  OpenGL* gl_ = nullptr;
  nk_context context_;
  std::unique_ptr<Font> normal_;
  std::unique_ptr<Font> large_;
  Clock::time_point lastFrame_;
  bool redrawRequested_ = false;
  bool ready_ = false;
};
