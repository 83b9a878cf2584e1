// The retained-mode display on OpenGL ES: the touch-panel controller polled
// on each input read through the panel model on the simulated bus, the frame
// texture and its quad read back offscreen, and a real window on a virtual
// display server whose pointer touches the panel.

#include "graphics/LVGLOpenGLES.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "devices/SimulatedI2C.h"
#include "sim/FT5X26Chip.h"
#include "sim/FaultSwitch.h"
#include "std/filesystem.h"
#include "std/platform/window_layer.h"
#include "support/CapturedOutput.h"
#include "VirtualDisplay.h"
#include "XPointer.h"

namespace {

using Reading = sim::FT5X26Chip::Reading;

// Fixture for the touch path alone. The tests call readInput by hand and run none of the display's
// routines, so a result depends just on the panel model and on what data held before the read.
struct LVGLOpenGLESInput : test::SimulatedI2C {
  // The panel model takes its time from the board's simulated clock, so a script entry comes due
  // through board->advance and not through real time.
  std::shared_ptr<sim::FT5X26Chip> chip = std::make_shared<sim::FT5X26Chip>([this] { return board->nowNs(); });
  std::unique_ptr<LVGLOpenGLES> display;

  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(56, chip);
    display = std::make_unique<LVGLOpenGLES>(test::named(&root, "lvgl"), bus);
    open();
  }
  // Kept across the reads of a test on purpose: readInput may leave it untouched, and the tests
  // then check the values of the read before. Zeroed, it stands for released at (0, 0).
  lv_indev_data_t data{};
};

TEST_F(LVGLOpenGLESInput, TheTouchChildSitsOnTheBusAtAddress56Hidden) {
  EXPECT_EQ(bus.findChild("touch"), static_cast<Vertex*>(&display->touch));
  EXPECT_EQ(std::string(display->touch.getName()), "touch");
  EXPECT_EQ(display->touch.address.value.get(), 56);
  EXPECT_TRUE(display->touch.hidden.get());
}

TEST_F(LVGLOpenGLESInput, APressAtTheScriptsPointAndTheReleaseWhereItWasLastPressed) {
  // The third field is the event: 0 press, 2 contact, 1 lift, 3 none. The lift at 15 ms carries
  // the point (0, 0), yet the steps below expect (250, 140), so a release has to take its point
  // from the last press and not from the report.
  chip->setScript({{5, 1, 0, 240, 130, 0}, {10, 1, 2, 250, 140, 0}, {15, 0, 1, 0, 0, 0}, {20, 0, 3, 0, 0, 0}});
  struct Step {
    std::uint64_t at_ms;
    lv_indev_state_t state;
    int x, y;
  };
  const Step steps[] = {
      {0, LV_INDEV_STATE_RELEASED, 0, 0},    // nothing yet: the prepared data stays
      {5, LV_INDEV_STATE_PRESSED, 240, 130},  // press down
      {10, LV_INDEV_STATE_PRESSED, 250, 140},  // contact, moved
      {15, LV_INDEV_STATE_RELEASED, 250, 140},  // lift up
      {20, LV_INDEV_STATE_RELEASED, 250, 140},  // no event
  };
  std::uint64_t now = 0;
  for (const Step& s : steps) {
    // advance takes a difference, not a time of day: the five steps move the board by 0, 5, 5, 5
    // and 5 ms.
    board->advance(s.at_ms - now);
    now = s.at_ms;
    display->readInput(&data);
    EXPECT_EQ(data.state, s.state) << s.at_ms;
    EXPECT_EQ(data.point.x, s.x) << s.at_ms;
    EXPECT_EQ(data.point.y, s.y) << s.at_ms;
  }
}

TEST_F(LVGLOpenGLESInput, NoEventAfterAPressKeepsWhatTheLayerPrepared) {
  chip->setTouch({0, 1, 0, 100, 90, 0});
  display->readInput(&data);
  ASSERT_EQ(data.state, LV_INDEV_STATE_PRESSED);
  // The layer prepares the next read as released at the last point.
  data.state = LV_INDEV_STATE_RELEASED;
  // The report without an event still carries a point, (300, 300). It must not reach data, which
  // stays as set above, released at (100, 90).
  chip->setTouch({0, 1, 3, 300, 300, 0});
  display->readInput(&data);
  EXPECT_EQ(data.state, LV_INDEV_STATE_RELEASED);
  EXPECT_EQ(data.point.x, 100);
  EXPECT_EQ(data.point.y, 90);
}

TEST_F(LVGLOpenGLESInput, AFailingTouchReadKeepsThePreviousReport) {
  chip->setTouch({0, 1, 0, 100, 90, 0});
  display->readInput(&data);
  chip->setTouch({0, 0, 1, 0, 0, 0});
  // A lift is waiting in the chip but the chip does not answer, so the read cannot learn of it.
  // Once it answers again the same lift comes through, at x 100 from the press rather than the
  // report's 0.
  chip->setNoAnswer(true);
  display->readInput(&data);
  EXPECT_EQ(data.state, LV_INDEV_STATE_PRESSED);
  EXPECT_EQ(data.point.x, 100);
  chip->setNoAnswer(false);
  display->readInput(&data);
  EXPECT_EQ(data.state, LV_INDEV_STATE_RELEASED);
  EXPECT_EQ(data.point.x, 100);
}

// A page of a button that toggles a digital IO and shows it checked, a label,
// and a line of red across the top of the screen.
class TogglePage : public LVGLOpenGLES {
 public:
  // The lamp hangs under the given parent, beside the display and not below it, and starts as
  // false so that the first click turns it on.
  TogglePage(const VTree& tree, I2CBus& bus, Node* parent)
      : LVGLOpenGLES(tree, bus), lamp(test::named(parent, "lamp").set("value", "false")) {}
  void renderLVO(LVO& scr) override {
    // Exactly one row high, so a frame that is upside down or shifted by a single row fails the
    // pixel checks. The radius and the border are zeroed to keep the theme from rounding or
    // framing the row.
    LVO& top = scr.object().pos(0, 0).size(800, 1).bgColor(lv_color_hex(0xFF0000)).bgOpa(255).radius(0);
    top.borderWidth(0);
    button = &scr.button().pos(300, 200).size(200, 80);
    lv_label_set_text(lv_label_create(button->get()), "Lamp");
    // The click only writes the value. The button's checked look follows from the binding below,
    // so a change of the lamp from elsewhere shows in the same way.
    button->onClicked([this](LVO&) { lamp.value.set(!lamp.value.get()); });
    button->bind(lamp.value, [this](LVO& b) { b.checked(lamp.value.get()); });
    lv_label_set_text(lv_label_create(scr.get()), "Retained-mode display");
  }
  DigitalIO lamp;
  LVO* button = nullptr;
};

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Fixture for the whole display. SetUp stops short of building it: a test first arms its faults or
// starts its server, then calls make, because the window is created in there.
struct LVGLOpenGLESDisplay : test::SimulatedI2C {
  std::shared_ptr<sim::FT5X26Chip> chip = std::make_shared<sim::FT5X26Chip>([this] { return board->nowNs(); });
  // Declared before the display: a window goes before its server.
  std::unique_ptr<test::VirtualDisplay> server;
  std::unique_ptr<TogglePage> display;
  LVGLComponent::Clock::time_point t;

  void SetUp() override {
    SimulatedI2C::SetUp();
    unsetenv("DISPLAY");
    // The library's state is global to the process, so whatever an earlier test left is dropped
    // before this display sets it up again.
    lv_deinit();
    simulated().attach(56, chip);
  }
  void TearDown() override {
    // A test can end before make, hence the check. The first test has already called both stops
    // itself, so they have to bear a second call. The order is screen first, then EGL and the
    // window.
    if (display) {
      display->stop0();
      display->stop3();
      display.reset();
    }
    lv_deinit();
    // A fault that was armed but never reached would otherwise strike in the next test.
    window_layer::clear_faults();
    window_layer::stop_server();
    SimulatedI2C::TearDown();
  }
  void make(const char* w = "800", const char* h = "480") {
    display = std::make_unique<TogglePage>(
        test::named(&root, "lvgl").set("width/value", w).set("height/value", h), bus, &root);
    open();  // the tree's start wires the display's routine
    // The first run brings up the window and the page. The layer's time is read only after it, so
    // that step counts on from the moment the layer really started at.
    lvglRoutine()();
    t = display->lastTickTime();
  }
  std::function<void()>& lvglRoutine() { return routine(LVGLComponent::kRoutinePeriod); }
  // The layer's clock and the board's move on by the input's period; one routine run.
  void step() {
    // Both clocks have to move before the routine runs: the board's decides which script entry the
    // panel reports, the layer's decides whether the input is read at all.
    board->advance(40);
    display->tick(t += std::chrono::milliseconds(40));
    lvglRoutine()();
  }
  int width() const { return display->width.value.get(); }
  int height() const { return display->height.value.get(); }
  std::vector<std::uint8_t> frame() { return window_layer::read_frame(width(), height()); }
  // A pixel of the frame read back (bottom row first) at a point of the layer's screen.
  Rgb at(const std::vector<std::uint8_t>& f, int x, int y) const {
    // The rows are flipped and a pixel takes four bytes. For (0, 0) on 800 x 480 that is (479 *
    // 800 + 0) * 4 = 1532800, the start of the last row in the buffer. The fourth byte is not
    // compared.
    const std::size_t i = (static_cast<std::size_t>(height() - 1 - y) * width() + x) * 4;
    return {f[i], f[i + 1], f[i + 2]};
  }
};

TEST_F(LVGLOpenGLESDisplay, ItsNodesAndTheGLNodesListsAndDetail) {
  make();
  EXPECT_EQ(display->findChild("driver"), static_cast<Vertex*>(&display->driver));
  EXPECT_EQ(display->findChild("opengles"), static_cast<Vertex*>(&display->opengles));
  EXPECT_TRUE(display->driver.hidden.get());
  EXPECT_TRUE(display->opengles.hidden.get());
  EXPECT_EQ(display->opengles.detail.get(), "OpenGLES");
  EXPECT_EQ(display->opengles.configAttributes,
            (std::vector<std::int32_t>{0x3024, 8, 0x3023, 8, 0x3022, 8, 0x3021, 8, 0x3025, 0, 0x3033, 4, 0x3040, 4, 0x3038}));
  EXPECT_EQ(display->opengles.contextAttributes, (std::vector<std::int32_t>{0x3098, 2, 0x3038}));
  EXPECT_TRUE(display->opengles.hasContext());
  EXPECT_NE(display->program, 0u);
  // GL reports a uniform it cannot find as -1, so 0 is a valid location, while a program or
  // texture name of 0 means there is none.
  EXPECT_GE(display->samplerLocation, 0);
  EXPECT_NE(display->texture, 0u);
  EXPECT_EQ(LVGLOpenGLES::kQuadIndices[0], 2);
  // With five floats to a vertex the second one starts at index 5, which puts its y at 6 and its v
  // at 9. The top edge samples texture row 0, and so the first line of the screen comes out on
  // top.
  EXPECT_EQ(LVGLOpenGLES::kQuad[6], 1.0f) << "the second vertex's y: the top";
  EXPECT_EQ(LVGLOpenGLES::kQuad[9], 0.0f) << "its v: texture row 0";

  // The last stop pass: the screen, EGL, then the window.
  display->stop0();
  display->stop3();
  EXPECT_EQ(display->screen.get(), nullptr);
  EXPECT_EQ(display->driver.window(), nullptr);
  EXPECT_FALSE(display->opengles.hasContext());
}

TEST_F(LVGLOpenGLESDisplay, TheFrameFillsTheWindowWithItsFirstLineAtTheTop) {
  make();
  ASSERT_NE(display->display(), nullptr);
  const std::vector<std::int32_t> size = window_layer::window_property(display->driver.window(), window_layer::kSize);
  EXPECT_EQ(size, (std::vector<std::int32_t>{800, 480})) << "the window of the texture's size";
  const auto f = frame();
  EXPECT_EQ(at(f, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(at(f, 799, 0), (Rgb{255, 0, 0}));
  // Row 1 already shows the background, which proves that the red row is neither scaled nor
  // smeared.
  EXPECT_EQ(at(f, 400, 1), (Rgb{0xE5, 0xE8, 0xEB}));
  // The button covers 300 to 499 by 200 to 279. Ten pixels in from its corner the point clears the
  // rounding and the centred text.
  EXPECT_EQ(at(f, 310, 210), (Rgb{0x2D, 0x72, 0xD2})) << "the button";

  filesystem::create_dir("screenshots");
  EXPECT_TRUE(window_layer::write_png("screenshots/lvgl_opengles_window.png", width(), height(), f));
}

TEST_F(LVGLOpenGLESDisplay, AFlushUploadsOnlyItsArea) {
  make();
  const auto before = frame();
  std::vector<lv_color_t> block(100, lv_color_hex(0x00FF00));
  // Both corners belong to the area: 10 to 19 and 20 to 29 make 10 x 10, the 100 pixels of the
  // block.
  const lv_area_t area{10, 20, 19, 29};
  display->flush(&area, block.data());
  const auto after = frame();
  int changed = 0;
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) {
      const bool inside = x >= 10 && x <= 19 && y >= 20 && y <= 29;
      if (inside) {
        EXPECT_EQ(at(after, x, y), (Rgb{0, 255, 0})) << x << "," << y;
      }
      // Counted over the whole screen. Exactly 100 means that each pixel inside changed and none
      // outside did, which the colour check above could not show by itself.
      if (!(at(after, x, y) == at(before, x, y))) ++changed;
    }
  EXPECT_EQ(changed, 100);
}

TEST_F(LVGLOpenGLESDisplay, ATouchScriptOnTheButtonTogglesTheIOAndTheButtonIsRedrawn) {
  make();
  // Press at the button's centre, lift 80 ms later.
  tick();  // the click's change is stamped after the page's first update
  chip->setScript({{0, 1, 0, 400, 240, 0}, {80, 0, 1, 400, 240, 0}, {120, 0, 3, 0, 0, 0}});
  // Five steps of 40 ms cover 200 ms, past the script's last entry at 120 ms, so the press and the
  // lift fall into separate reads.
  for (int i = 0; i < 5; ++i) step();
  EXPECT_TRUE(display->lamp.value.get());
  step();
  EXPECT_EQ(at(frame(), 310, 210), (Rgb{0xCD, 0x42, 0x46})) << "checked, on the screen";
}

TEST_F(LVGLOpenGLESDisplay, WithoutAWindowTheTimersRunWithoutADisplay) {
  window_layer::fault(window_layer::Call::CreateWindow).failNext(1);
  make();
  EXPECT_TRUE(display->isStarted());
  EXPECT_EQ(display->display(), nullptr);
  EXPECT_EQ(display->screen.get(), nullptr) << "no screen built";
  int runs = 0;
  // The callback is a plain function pointer and cannot capture, so the counter travels as user
  // data. With a period of 0 the timer is due on each pass, which makes two steps two runs.
  lv_timer_create([](lv_timer_t* timer) { ++*static_cast<int*>(timer->user_data); }, 0, &runs);
  step();
  step();
  EXPECT_EQ(runs, 2);
}

TEST_F(LVGLOpenGLESDisplay, AnEGLFailureIsLoggedAndTheSetUpGoesOnWithoutAContext) {
  window_layer::egl_fault(window_layer::EglCall::ChooseConfig).failNext(1, 0x3005);
  // The capture starts before make, since the message is written while the display is being set
  // up.
  test::CapturedOutput output;
  make();
  EXPECT_TRUE(output.contains("Error: eglChooseConfig EGLConfig argument does not name a valid EGLConfig"));
  EXPECT_FALSE(display->opengles.hasContext());
  EXPECT_EQ(display->program, 0u);
  ASSERT_NE(display->display(), nullptr) << "the layer runs, its flushes reach no screen";
  // Nothing is checked after this step: it is enough that a routine run gets through with no GL
  // context behind the flushes.
  step();
}

TEST_F(LVGLOpenGLESDisplay, OnAVirtualDisplayAClickInTheWindowTogglesTheIO) {
  ASSERT_TRUE(test::VirtualDisplay::installed()) << "Xvfb is not installed (scripts/install-deps.sh)";
  // The server has to be up before make opens the window, or the window would have no display to
  // appear on.
  server = std::make_unique<test::VirtualDisplay>(device.dir());
  ASSERT_TRUE(server->up()) << server->err();
  make();
  ASSERT_FALSE(window_layer::offscreen(display->driver.window()));
  // A window's back buffer is undefined after a swap: the quad drawn again
  // shows what the window shows.
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, LVGLOpenGLES::kQuadIndices);
  const auto f = frame();
  EXPECT_EQ(at(f, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(at(f, 310, 210), (Rgb{0x2D, 0x72, 0xD2}));
  filesystem::create_dir("screenshots");
  EXPECT_TRUE(window_layer::write_png("screenshots/lvgl_opengles_on_display.png", width(), height(), f));

  const unsigned long window = window_layer::native_window(display->driver.window());
  using test::PointerEvent;
  ASSERT_TRUE(test::send_pointer_event(server->name(), window, PointerEvent::Move, 400, 240));
  ASSERT_TRUE(test::send_pointer_event(server->name(), window, PointerEvent::Press, 400, 240));
  // Pointer events arrive from another process at no fixed moment, so the steps repeat until the
  // panel shows the press. The release is sent only then; sent at once, both could fall between
  // two polls and no press would be seen.
  EXPECT_TRUE(test::wait_until(
      [&] {
        step();
        return chip->current().event == 0;
      },
      std::chrono::seconds(10)));
  ASSERT_TRUE(test::send_pointer_event(server->name(), window, PointerEvent::Release, 400, 240));
  EXPECT_TRUE(test::wait_until(
      [&] {
        step();
        return display->lamp.value.get();
      },
      std::chrono::seconds(10)));
  // Event 1 is the lift, so the click went through the panel model and did not reach the button by
  // a shorter way.
  EXPECT_EQ(chip->current().event, 1);
}

}  // namespace
