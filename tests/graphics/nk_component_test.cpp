// The immediate-mode renderer offscreen on the software renderer: a test
// device's page drawn through the GUI context, the fonts measured on the
// frame, the redraw rules and the input drain.

#include "graphics/NKComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/Root.h"
#include "devices/Device.h"
#include "formats/FormatXML.h"
#include "graphics/OpenGL.h"
#include "graphics/ScreenDriver.h"
#include "graphics/ScreenGUI.h"
#include "std/filesystem.h"
#include "std/platform/window_layer.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"

namespace {

const char* const kPackagedFont = "/usr/share/fonts/truetype/inconsolata/Inconsolata.otf";

// A page with labels in both fonts, a button and a progress bar.
class PageDevice : public Device {
 public:
  using Device::Device;
  void renderScreen(ScreenGUI& gui) override {
    ++frames;
    gui.rowDynamic(1, 40).fontNormal().label("H");
    gui.rowDynamic(1, 140).fontLarge().label("H");
    gui.fontNormal().rowDynamic(2, 50);
    if (gui.button("Press")) ++presses;
    gui.progress(30, 100);
    if (requestFrame) gui.clicked();
  }
  int frames = 0;
  int presses = 0;
  bool requestFrame = false;
};

// The display's stack under a root, offscreen.
class NKComponentTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    test::ClockedTest::SetUp();
    if (!filesystem::exists(kPackagedFont)) GTEST_SKIP() << "fonts-inconsolata is not installed";
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    unsetenv("DISPLAY");
    filesystem::create_dir(device.path("/root/web"));
    filesystem::copy_file(kPackagedFont, device.path("/root/web/Inconsolata-Regular.ttf"), 16u << 20);
    FormatXML format("<root name=\"root\"/>");
    root.reset(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    ASSERT_TRUE(root);
    driver = std::make_unique<ScreenDriver>(
        VTree(root.get()).set("name", "driver").set("width/value", "1024").set("height/value", "600"));
    gl = std::make_unique<OpenGL>(VTree(root.get()).set("name", "opengl").set("clear_color/value", "0,0,1,1"));
    nk = std::make_unique<NKComponent>(VTree(gl.get()).set("name", "nk"));
    page = std::make_unique<PageDevice>(VTree(root.get()).set("name", "device"));
    for (Node* node : {static_cast<Node*>(driver.get()), static_cast<Node*>(gl.get()), static_cast<Node*>(page.get())})
      node->init();
  }
  void TearDown() override {
    if (nk) nk->release();
    if (gl) gl->destroy();
    if (driver) driver->destroy();
    page.reset();
    nk.reset();
    gl.reset();
    driver.reset();
    root.reset();
    if (!savedDisplay_.empty()) setenv("DISPLAY", savedDisplay_.c_str(), 1);
    test::ClockedTest::TearDown();
  }

  bool bringUp() {
    return driver->createContext() && driver->createWindow() && (gl->init(driver->window()), gl->hasContext()) &&
           nk->initGL();
  }
  std::vector<std::uint8_t> frame() { return window_layer::read_frame(1024, 600); }

  test::DeviceRoot device;
  std::unique_ptr<Root> root;
  std::unique_ptr<ScreenDriver> driver;
  std::unique_ptr<OpenGL> gl;
  std::unique_ptr<NKComponent> nk;
  std::unique_ptr<PageDevice> page;
  std::string savedDisplay_;
};

bool is_clear(const std::vector<std::uint8_t>& frame, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * 1024 + x) * 4;
  return frame[at] == 0 && frame[at + 1] == 0 && frame[at + 2] == 255;
}

TEST_F(NKComponentTest, ThePageIsDrawnAt800x480InTheLowerLeftCorner) {
  ASSERT_EQ(nk->glProvider(), gl.get());
  ASSERT_TRUE(bringUp());
  ASSERT_NE(font_normal, nullptr);
  ASSERT_NE(font_large, nullptr);
  nk->render(0.016);
  gl->swapBuffers();
  const auto pixels = frame();
  filesystem::create_dir("screenshots");
  EXPECT_TRUE(window_layer::write_png("screenshots/nk_component_page.png", 1024, 600, pixels));
  EXPECT_EQ(page->frames, 1);
  // Outside the 800 x 480 viewport (rows counted from the bottom) only the
  // clear colour; inside, the window's background covers it.
  EXPECT_TRUE(is_clear(pixels, 900, 100));
  EXPECT_TRUE(is_clear(pixels, 100, 550));
  EXPECT_FALSE(is_clear(pixels, 400, 240));

  // The height of a capital H in each font, measured on the frame (rows of
  // text brighter than the window's background), is what the rasteriser
  // gives for the size.
  const auto ink_rows = [&](int y0, int y1) {
    int first = -1, last = -1;
    for (int y = y0; y < y1; ++y)
      for (int x = 2; x < 798; ++x) {
        const std::size_t at = (static_cast<std::size_t>(y) * 1024 + x) * 4;
        if (pixels[at] + pixels[at + 1] + pixels[at + 2] > 3 * 120) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    return first < 0 ? 0 : last - first + 1;
  };
  // The rows of the frame count from the bottom; the window's top is row 478.
  const int normal = ink_rows(478 - 42, 478);
  const int large = ink_rows(478 - 42 - 142, 478 - 42);
  EXPECT_NEAR(normal, nk->glyphHeight('H', false), 3);
  EXPECT_NEAR(large, nk->glyphHeight('H', true), 3);
  EXPECT_GT(nk->glyphHeight('H', false), 36 * 0.5);
  EXPECT_GT(nk->glyphHeight('H', true), 128 * 0.5);
}

TEST_F(NKComponentTest, FramesFollowRequestsAndTheRedrawInterval) {
  ASSERT_TRUE(bringUp());
  const auto start = NKComponent::Clock::time_point(std::chrono::seconds(1000));
  nk->render(0.016, start);
  EXPECT_FALSE(nk->isRedrawDue(start + std::chrono::milliseconds(329)));
  EXPECT_TRUE(nk->isRedrawDue(start + std::chrono::milliseconds(330)));
  // A page that asks for another frame gets it at once.
  page->requestFrame = true;
  nk->render(0.016, start);
  EXPECT_TRUE(nk->redrawRequested());
  EXPECT_TRUE(nk->isRedrawDue(start + std::chrono::milliseconds(1)));
  page->requestFrame = false;
  nk->render(0.016, start);
  EXPECT_FALSE(nk->isRedrawDue(start + std::chrono::milliseconds(1)));
}

// The display brings the renderer up again each time its drawing thread
// starts: the second bring-up must draw at the same scale as the first.
TEST_F(NKComponentTest, ASecondBringUpDrawsTheSamePage) {
  ASSERT_TRUE(bringUp());
  nk->render(0.016);
  gl->swapBuffers();
  const auto first = frame();
  const std::vector<float> projection(std::begin(nk->projection), std::end(nk->projection));
  EXPECT_FLOAT_EQ(projection[0], 2.0f / 800);
  EXPECT_FLOAT_EQ(projection[5], -2.0f / 480);

  nk->release();
  ASSERT_TRUE(nk->initGL());
  EXPECT_EQ(std::vector<float>(std::begin(nk->projection), std::end(nk->projection)), projection);
  nk->render(0.016);
  gl->swapBuffers();
  const auto second = frame();
  // Both frames share the window's corners: the page keeps its size.
  EXPECT_FALSE(is_clear(second, 400, 240));
  EXPECT_FALSE(is_clear(second, 795, 475));
  EXPECT_TRUE(is_clear(second, 900, 100));
  EXPECT_TRUE(first == second);
}

TEST_F(NKComponentTest, InputIsDrainedIntoPointerMovesAndButtons) {
  ASSERT_TRUE(bringUp());
  std::deque<NKComponent::InputEvent> queue{{7, 1, 1, 0, true}, {1, 400, 300, 0, true}};
  EXPECT_TRUE(nk->processInput(queue));
  EXPECT_TRUE(queue.empty());
  std::deque<NKComponent::InputEvent> others{{5, 0, 0, 0, false}};
  EXPECT_FALSE(nk->processInput(others));
  EXPECT_TRUE(others.empty());
}

TEST_F(NKComponentTest, ZeroElementCommandsDrawNothing) {
  ASSERT_TRUE(bringUp());
  nk_command empty{};
  empty.type = NK_COMMAND_TEXT;
  empty.text = "";
  nk_command filled{};
  filled.type = NK_COMMAND_RECT_FILLED;
  filled.rect = nk_rect(10, 10, 20, 20);
  filled.color = nk_rgb(255, 0, 0);
  nk->convert({empty, filled});
  ASSERT_EQ(nk->commands.size(), 2u);
  EXPECT_EQ(nk->commands[0].elem_count, 0u);
  EXPECT_EQ(nk->commands[1].elem_count, 6u);
  EXPECT_EQ(nk->vertices.size(), 4u * 20u);
  EXPECT_EQ(nk->elements.front(), 0u);
}

}  // namespace
