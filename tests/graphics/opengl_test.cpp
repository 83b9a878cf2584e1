// EGL and GL on the window layer: offscreen on the software renderer, and in
// a real window on a virtual display server that the test starts.

#include "graphics/OpenGL.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "graphics/ScreenDriver.h"
#include "sim/FaultSwitch.h"
#include "std/filesystem.h"
#include "std/platform/window_layer.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "VirtualDisplay.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

struct Rgba {
  int r, g, b, a;
};

// Rows are packed, four bytes a pixel: x 80, y 50 at width 320 starts at byte (50 * 320 + 80) * 4
// = 64320. Row 0 is the bottom of the surface, which is why the lower left quad is found at small
// y. The coordinates must lie inside the frame; nothing checks them here.
Rgba pixel_at(const std::vector<std::uint8_t>& frame, int width, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
}

// A window of the driver and GL on it, as the display brings them up.
struct GLWindow {
  explicit GLWindow(int width = 320, int height = 200, const VTree& gl_tree = test::named("opengl"))
      : driver(VTree().set("name", "driver").set("width/value", std::to_string(width))
                   .set("height/value", std::to_string(height))),
        gl(gl_tree) {
    driver.init();
    // This init takes no window and makes no context. It fills in the attributes, so a test can
    // change the clear colour or the attribute lists before up() uses them.
    gl.init();
  }
  ~GLWindow() {
    // GL goes first, while the window its surface was made on still exists.
    gl.destroy();
    driver.destroy();
  }
  bool up() {
    // Stops at the first step that fails, so GL is never started on a window that was not created.
    if (!driver.createContext() || !driver.createWindow()) return false;
    gl.init(driver.window());
    return gl.hasContext();
  }
  std::vector<std::uint8_t> frame() { return window_layer::read_frame(gl.surfaceWidth(), gl.surfaceHeight()); }

  // Declared before gl, so it is also destroyed after it.
  ScreenDriver driver;
  OpenGL gl;
};

// A quad over the lower left quarter of the surface in the vertex colour on
// one white texel, drawn with the display's program in its 20-byte vertex
// format.
void draw_quad(OpenGL& gl, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t white[4] = {255, 255, 255, 255};
  const GLuint texture = gl.createTexture(1, 1, white);
  const GLuint program = gl.createMinimal2DProgram();
  // A fatal assertion needs a function returning void and leaves just this one; the caller carries
  // on.
  ASSERT_NE(program, 0u);
  glUseProgram(program);
  // With the identity the vertex positions are already clip coordinates: -1 to 0 on both axes
  // covers pixels 0 to 159 across and 0 to 99 up on a 320 by 200 surface.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  glUniformMatrix4fv(glGetUniformLocation(program, "ProjMtx"), 1, GL_FALSE, identity);
  // Texture unit 0, the one made active before the texture is bound below. Uniforms go to the
  // program in use, so glUseProgram has to come first.
  glUniform1i(glGetUniformLocation(program, "Texture"), 0);
  struct Vertex {
    float x, y, u, v;
    std::uint8_t color[4];
  };
  static_assert(sizeof(Vertex) == 20);
  // Strip order: lower left, lower right, upper left, upper right. The two triangles share the
  // diagonal between the second and third vertices.
  const Vertex quad[4] = {{-1, -1, 0, 0, {r, g, b, 255}},
                          {0, -1, 1, 0, {r, g, b, 255}},
                          {-1, 0, 0, 1, {r, g, b, 255}},
                          {0, 0, 1, 1, {r, g, b, 255}}};
  const GLint position = glGetAttribLocation(program, "Position");
  const GLint uv = glGetAttribLocation(program, "TexCoord");
  const GLint color = glGetAttribLocation(program, "Color");
  // The attribute pointers below are addresses in client memory. With a buffer bound, GL would
  // read them as offsets into that buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(position);
  glEnableVertexAttribArray(uv);
  glEnableVertexAttribArray(color);
  glVertexAttribPointer(position, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), &quad[0].x);
  glVertexAttribPointer(uv, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), &quad[0].u);
  // Normalised, so a byte of 255 reaches the shader as 1.0.
  glVertexAttribPointer(color, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Vertex), quad[0].color);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glFinish();
  glDeleteProgram(program);
  glDeleteTextures(1, &texture);
}

// A pixel of a red quad, with and without the swap, and one of the clear
// colour beside it.
void expect_red_blue_swap(bool on_screen) {
  // The plain pass is the control: it shows that red arrives as red when the setting is off. Each
  // pass has its own window, torn down before the next one starts.
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "plain");
    GLWindow window(320, 200, VTree().set("name", "opengl").set("red_blue_swap/value", swap ? "true" : "false"));
    ASSERT_TRUE(window.up());
    // Checks that the window is of the kind asked for; otherwise an offscreen window could pass
    // for the real one.
    EXPECT_EQ(window_layer::offscreen(window.driver.window()), !on_screen);
    draw_quad(window.gl, 255, 0, 0);
    const auto frame = window.frame();
    // The middle of the quad, which covers 160 by 100 pixels. The second sample, at 240, 150, is
    // the middle of the opposite quarter.
    const Rgba inside = pixel_at(frame, 320, 80, 50);
    EXPECT_EQ(inside.r, swap ? 0 : 255);
    EXPECT_EQ(inside.g, 0);
    EXPECT_EQ(inside.b, swap ? 255 : 0);
    const Rgba outside = pixel_at(frame, 320, 240, 150);
    // No channel is negative, so a sum of 0 means all three are 0, the default clear colour.
    EXPECT_EQ(outside.r + outside.g + outside.b, 0);
    if (swap) {
      // Screenshots go to the test's working folder (the build tree).
      filesystem::create_dir("screenshots");
      EXPECT_TRUE(window_layer::write_png(on_screen ? "screenshots/opengl_swap_window.png"
                                                    : "screenshots/opengl_swap_offscreen.png",
                                          320, 200, frame));
    }
  }
}

// Starts each test with no injected EGL faults and no DISPLAY, so windows come up offscreen unless
// the test starts a display server. TearDown clears the faults again and puts the environment back
// for the tests that follow.
class OpenGLTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    test::ClockedTest::SetUp();
    window_layer::clear_faults();
    // Copied into a string before unsetenv, which may invalidate the pointer getenv returned.
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    window_layer::clear_faults();
    if (!savedDisplay_.empty()) {
      setenv("DISPLAY", savedDisplay_.c_str(), 1);
    } else {
      // Also drops a DISPLAY that was set during the test when there was none, or an empty one,
      // before it.
      unsetenv("DISPLAY");
    }
    test::ClockedTest::TearDown();
  }

  test::DeviceRoot device;
  std::string savedDisplay_;
};

TEST_F(OpenGLTest, ErrorTableAndDefaults) {
  EXPECT_EQ(OpenGL::eglErrorText(0x3000), "EGL function succeeded");
  EXPECT_EQ(OpenGL::eglErrorText(0x300E), "EGL power management event has occurred");
  // The last code in the table. The next code up and the one just below the first both give an
  // empty text.
  EXPECT_EQ(OpenGL::eglErrorText(0x300F), "");
  EXPECT_EQ(OpenGL::eglErrorText(0x2FFF), "");
  OpenGL gl(test::named("opengl"));
  gl.init();
  EXPECT_EQ(gl.clear_color.value.get(), (std::vector<double>{0, 0, 0, 1}));
  EXPECT_FALSE(gl.red_blue_swap.value.get());
  EXPECT_EQ(gl.red_blue_swap.getLabel(), "Red Blue Swap");
  EXPECT_EQ(gl.red_blue_swap.detail.get(), "Swaps the red and blue channels for the display.");
  // Names and values alternate and a single 0x3038 closes the list. The default names no surface
  // type, which is the first case of the configuration test below.
  EXPECT_EQ(gl.configAttributes, (std::vector<std::int32_t>{0x3020, 16, 0x3024, 8, 0x3022, 8, 0x3023, 8, 0x3021, 8,
                                                            0x303F, 0x308E, 0x3040, 4, 0x3038}));
  EXPECT_EQ(gl.contextAttributes, (std::vector<std::int32_t>{0x3098, 2, 0x3038}));
}

TEST_F(OpenGLTest, BothBuffersStartInTheClearColour) {
  GLWindow window(800, 480);
  // Set before up(), because nothing in this test clears before the first frame is read: the
  // colour must come from bringing GL up.
  window.gl.clear_color.value.set(std::vector<double>{0.2, 0.4, 0.6, 1.0});
  ASSERT_TRUE(window.up());
  EXPECT_EQ(window.gl.configCount, 1);
  EXPECT_EQ(window.gl.surfaceWidth(), 800);
  EXPECT_EQ(window.gl.surfaceHeight(), 480);
  // Reads, swaps and reads again, so that the other buffer of a double-buffered surface is looked
  // at too.
  for (int swap = 0; swap < 2; ++swap) {
    const auto frame = window.frame();
    // Both corners: the surface has the window's size.
    for (const Rgba corner : {pixel_at(frame, 800, 0, 0), pixel_at(frame, 800, 799, 479)}) {
      // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153; the tolerance of 1 allows for rounding.
      EXPECT_NEAR(corner.r, 51, 1);
      EXPECT_NEAR(corner.g, 102, 1);
      EXPECT_NEAR(corner.b, 153, 1);
    }
    window.gl.swapBuffers();
  }
  // Three values are no colour: the clear colour stays.
  window.gl.clear_color.value.set(std::vector<double>{1.0, 0.0, 0.0});
  window.gl.clear();
  // Red would be 255 here had the three values been taken.
  EXPECT_NEAR(pixel_at(window.frame(), 800, 5, 5).r, 51, 1);
  // A full colour set from another thread reaches the next clear.
  std::thread([&] { window.gl.clear_color.value.set(std::vector<double>{0.0, 1.0, 0.0, 1.0}); }).join();
  // The join has finished the write by now. The clear runs on this thread, where the context is
  // current.
  window.gl.clear();
  const Rgba green = pixel_at(window.frame(), 800, 5, 5);
  EXPECT_EQ(green.g, 255);
  EXPECT_EQ(green.r, 0);
}

// Whether the list names a surface type or not, and with or without its
// end, the configuration offers the surface an offscreen window takes.
TEST_F(OpenGLTest, TheConfigurationOffersTheWindowsSurface) {
  GLWindow window;
  // Goes without up(), since chooseConfig is called directly and needs the window but no context.
  ASSERT_TRUE(window.driver.createContext() && window.driver.createWindow());
  ASSERT_TRUE(window_layer::offscreen(window.driver.window()));
  const std::vector<std::int32_t> lists[] = {
      {0x3024, 8, 0x3038},            // none named
      {0x3024, 8, 0x3033, 4, 0x3038},  // a window surface named
      {0x3024, 8},                     // no end
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    const OpenGL::ConfigChoice choice = OpenGL::chooseConfig(window.driver.window(), list);
    ASSERT_TRUE(choice.chosen);
    ASSERT_EQ(choice.count, 1);
    EGLint surface = 0;
    ASSERT_TRUE(eglGetConfigAttrib(static_cast<EGLDisplay>(choice.display), static_cast<EGLConfig>(choice.config),
                                   EGL_SURFACE_TYPE, &surface));
    // Has to hold for the second list as well, which names a different surface type from the one
    // an offscreen window uses.
    EXPECT_NE(surface & EGL_PBUFFER_BIT, 0);
    // The choice hands back an initialised display, so the caller has to end it.
    eglTerminate(static_cast<EGLDisplay>(choice.display));
  }
}

TEST_F(OpenGLTest, FailuresAreLoggedWithTheCallAndTheErrorText) {
  {
    GLWindow window;
    // Changed between construction and up(), after init has filled in the defaults.
    window.gl.configAttributes = {0x3024, 64, 0x3038};  // no configuration has 64-bit red
    test::CapturedOutput output;
    EXPECT_FALSE(window.up());
    EXPECT_TRUE(output.contains("Error: Multiple configs 0"));
    EXPECT_EQ(window.gl.configCount, 0);
  }
  const struct {
    window_layer::EglCall call;
    int code;
    const char* message;
  } cases[] = {
      {window_layer::EglCall::Initialize, 0x3001,
       "Error: eglInitialize EGL is not initialized, or could not be initialized, for the specified display"},
      {window_layer::EglCall::CreateContext, 0x3003,
       "Error: eglCreateContext EGL failed to allocate resources for the requested operation"},
      {window_layer::EglCall::CreateSurface, 0x300B,
       "Error: eglCreateWindowSurface EGLNativeWindowType argument does not refer to a valid native window"},
      {window_layer::EglCall::ChooseConfig, 0x3042, "Error: eglChooseConfig"},
  };
  // Each case gets a fresh window and arms one failure of one call with the given code. The
  // expected line is the call's name followed by the table's text; 0x3042 is outside the table, so
  // only the name is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    GLWindow window;
    window_layer::egl_fault(c.call).failNext(1, c.code);
    test::CapturedOutput output;
    EXPECT_FALSE(window.up());
    const auto messages = output.messages();
    // One message means that bringing GL up stops at the failed call and later calls add no errors
    // of their own.
    ASSERT_EQ(messages.size(), 1u);
    // Outside the table no description follows the call's name.
    EXPECT_EQ(messages.front().substr(0, messages.front().find_last_not_of(' ') + 1), c.message);
  }
  // Without a context the program is 0, with one line, not an abort.
  OpenGL orphan(test::named("opengl"));
  orphan.init();
  test::CapturedOutput output;
  EXPECT_EQ(orphan.createMinimal2DProgram(), 0u);
  EXPECT_TRUE(output.contains("Error: "));
}

TEST_F(OpenGLTest, RedBlueSwapTurnsRedIntoBlueOffscreen) { expect_red_blue_swap(false); }

TEST_F(OpenGLTest, RedBlueSwapInAWindowOnAVirtualDisplay) {
  // A machine without the server fails this test; it is not skipped.
  ASSERT_TRUE(test::VirtualDisplay::installed()) << "Xvfb is not installed (scripts/install-deps.sh)";
  // Has to be up before the first window is created, and as a local here it outlives both windows
  // made in the call below.
  test::VirtualDisplay server(device.dir());
  ASSERT_TRUE(server.up()) << server.err();
  expect_red_blue_swap(true);
}

}  // namespace
