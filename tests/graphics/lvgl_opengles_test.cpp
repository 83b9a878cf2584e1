// The retained-mode display's pointer: the touch-panel controller polled on
// each input read, through the panel model on the simulated bus.

#include "graphics/LVGLOpenGLES.h"

#include <gtest/gtest.h>

#include <memory>

#include "devices/SimulatedI2C.h"
#include "sim/FT5X26Chip.h"

namespace {

using Reading = sim::FT5X26Chip::Reading;

struct LVGLOpenGLESInput : test::SimulatedI2C {
  std::shared_ptr<sim::FT5X26Chip> chip = std::make_shared<sim::FT5X26Chip>([this] { return board->nowNs(); });
  std::unique_ptr<LVGLOpenGLES> display;

  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(56, chip);
    display = std::make_unique<LVGLOpenGLES>(test::named(&root, "lvgl"), bus);
    open();
  }
  lv_indev_data_t data{};
};

TEST_F(LVGLOpenGLESInput, TheTouchChildSitsOnTheBusAtAddress56Hidden) {
  EXPECT_EQ(bus.findChild("touch"), static_cast<Vertex*>(&display->touch));
  EXPECT_EQ(std::string(display->touch.getName()), "touch");
  EXPECT_EQ(display->touch.address.value.get(), 56);
  EXPECT_TRUE(display->touch.hidden.get());
}

TEST_F(LVGLOpenGLESInput, APressAtTheScriptsPointAndTheReleaseWhereItWasLastPressed) {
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
  chip->setNoAnswer(true);
  display->readInput(&data);
  EXPECT_EQ(data.state, LV_INDEV_STATE_PRESSED);
  EXPECT_EQ(data.point.x, 100);
  chip->setNoAnswer(false);
  display->readInput(&data);
  EXPECT_EQ(data.state, LV_INDEV_STATE_RELEASED);
  EXPECT_EQ(data.point.x, 100);
}

}  // namespace
