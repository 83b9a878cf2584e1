// The retained-mode GUI manager: its start on the routine, the display and
// frame buffer it makes, the tick it feeds, the work queue, the stop passes
// and the file-system driver of drive "A".

#include "graphics/LVGLComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <thread>

#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"

namespace {

using namespace std::chrono_literals;
using Clock = LVGLComponent::Clock;

// Stands in for a device's component: the hooks a real panel would implement are replaced by
// counters, and renderLVO keeps the raw pointer of one label so a test can check where the page
// ends up.
class TestLVGL : public LVGLComponent {
 public:
  using LVGLComponent::LVGLComponent;
  // Counts the call and then runs the real method, so the display is still made. A count of 1
  // after several routine runs shows that the start happens once.
  void initDisplay() override {
    ++displays;
    LVGLComponent::initDisplay();
  }
  void flush(const lv_area_t*, lv_color_t*) override { lv_disp_flush_ready(&dummy); }
  void readInput(lv_indev_data_t*) override { ++reads; }
  void renderLVO(LVO& screen) override { page = screen.label("page").get(); }

  lv_disp_drv_t dummy{};
  int displays = 0;
  int reads = 0;
  lv_obj_t* page = nullptr;
};

class LVGLComponentTest : public test::ClockedTest {
 protected:
  // LVGL keeps its state in globals shared by the whole process, so it is reset here before the
  // test body starts it again.
  void SetUp() override {
    ClockedTest::SetUp();
    lv_deinit();
  }
  // The order matters: the screen's objects live in LVGL's memory, so they are destroyed before
  // lv_deinit drops it. The async worker is then stopped and joined before the base class tears
  // down.
  void TearDown() override {
    lvgl.screen.destroy();
    lv_deinit();
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  // Finds the routine by its period. routine_periods and routines are parallel lists, so one index
  // serves both. It throws when nothing with that period is registered, which is the case to
  // expect if root.init() has not run.
  std::function<void()>& routine() {
    for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
      if (root.routine_periods[i] == LVGLComponent::kRoutinePeriod) return root.routines[i];
    throw std::out_of_range("no 5 ms routine");
  }
  // Started through the routine, as the device does.
  void started() {
    root.init();
    routine()();
    // A failed ASSERT returns only from this helper; the calling test carries on with its next
    // line.
    ASSERT_TRUE(lvgl.isStarted());
  }

  // Members are destroyed in reverse order, so lvgl goes before the root it was given a pointer
  // to.
  test::DeviceRoot device;
  test::TestRoot root;
  TestLVGL lvgl{test::named(&root, "lvgl").set("width/value", "800").set("height/value", "480").set("detail", "mine")};
};

TEST_F(LVGLComponentTest, TheConfiguredSizeMakesTheDisplayAndItsFrameBuffer) {
  EXPECT_FALSE(lvgl.isStarted());
  EXPECT_EQ(LVGLComponent::instance(), &lvgl);

  started();
  // The fixture configured "mine"; the component's own text must replace it.
  EXPECT_EQ(lvgl.detail.get(), "LVGL manager, controls LVGL display and touch.");
  EXPECT_EQ(lvgl.width.getLabel(), "Width");
  EXPECT_EQ(lvgl.width.detail.get(), "Width of the display.");
  EXPECT_EQ(lvgl.height.getLabel(), "Height");
  EXPECT_EQ(lvgl.height.detail.get(), "Height of the display.");
  ASSERT_EQ(root.routine_priorities.size(), root.routines.size());
  EXPECT_NE(std::find(root.routine_priorities.begin(), root.routine_priorities.end(), 5),
            root.routine_priorities.end());
  EXPECT_EQ(lv_disp_get_hor_res(lvgl.display()), 800);
  EXPECT_EQ(lv_disp_get_ver_res(lvgl.display()), 480);
  // frameBuffer counts pixels, not bytes: 800 * 480 = 384000 entries of 4 bytes each give 1536000.
  EXPECT_EQ(lvgl.frameBuffer.size() * sizeof(lv_color_t), 1536000u);
  EXPECT_EQ(lvgl.drawBuffer.buf1, lvgl.frameBuffer.data());
  EXPECT_EQ(lvgl.drawBuffer.size, 800u * 480u);
  routine()();
  EXPECT_EQ(lvgl.displays, 1) << "started once";

  // The screen: loaded, the display's size, its background, the page and the keyboard.
  ASSERT_NE(lvgl.screen.get(), nullptr);
  EXPECT_EQ(lv_scr_act(), lvgl.screen.get());
  EXPECT_EQ(lv_obj_get_style_width(lvgl.screen.get(), 0), 800);
  EXPECT_EQ(lv_obj_get_style_height(lvgl.screen.get(), 0), 480);
  EXPECT_EQ(lv_color_to32(lv_obj_get_style_bg_color(lvgl.screen.get(), 0)), 0xFFE5E8EBu);
  ASSERT_NE(lvgl.page, nullptr);
  EXPECT_EQ(lv_obj_get_parent(lvgl.page), lvgl.screen.get());
  ASSERT_NE(lvgl.keyboard.getPanel(), nullptr);
  // Compares the screen rather than the direct parent, so the panel may sit inside other objects.
  EXPECT_EQ(lv_obj_get_screen(lvgl.keyboard.getPanel()), lvgl.screen.get());
  EXPECT_EQ(lv_group_get_default(), lvgl.group);
  ASSERT_NE(lvgl.pointer(), nullptr);
  EXPECT_NE(lv_fs_get_drv('A'), nullptr);
  EXPECT_EQ(lv_fs_get_drv('A')->cache_size, 1024);
}

TEST_F(LVGLComponentTest, TheTickKeepsTheFractionsItDrops) {
  started();
  const Clock::time_point t0 = lvgl.lastTickTime();
  const uint32_t before = lv_tick_get();
  // 7.9 ms yields 7 ticks, and the reference time moves on by 7 ms only. At 8.1 ms, 1.1 ms have
  // then passed, which gives the eighth tick. Moving the reference to 7.9 ms would leave 0.2 ms
  // and lose it.
  lvgl.tick(t0 + 7900us);
  EXPECT_EQ(lv_tick_get() - before, 7u);
  // The 0.9 ms left over counts at the next tick.
  lvgl.tick(t0 + 8100us);
  EXPECT_EQ(lv_tick_get() - before, 8u);

  // The reference stands at 8 ms, so 20 ms is a whole 12 ms later and leaves no remainder to
  // disturb the next count.
  Clock::time_point t = t0 + 20ms;
  lvgl.tick(t);
  ASSERT_EQ(lvgl.lastTickTime(), t);
  const uint32_t start = lv_tick_get();
  // Each step is shorter than 1 ms, so rounding every one down would never tick. Ten steps add up
  // to 9.9 ms, hence 9.
  for (int i = 0; i < 10; ++i) lvgl.tick(t += 990us);
  EXPECT_EQ(lv_tick_get() - start, 9u);
}

TEST_F(LVGLComponentTest, BetweenTheStopPassesOnlyQueuedFunctionsRun) {
  started();
  int timer_runs = 0;
  // With period 0 the timer is due at each pass of LVGL's timer handler, so its count tells
  // whether the routine ran that handler. The lambda captures nothing because LVGL takes a plain
  // function pointer; the counter travels in user_data.
  lv_timer_t* timer = lv_timer_create([](lv_timer_t* t) { ++*static_cast<int*>(t->user_data); }, 0, &timer_runs);
  ASSERT_NE(timer, nullptr);
  routine()();
  EXPECT_EQ(timer_runs, 1);

  lvgl.stop0();
  EXPECT_FALSE(lvgl.isStarted());
  int queued = 0;
  lvgl.post([&] { ++queued; });
  const Clock::time_point t0 = Clock::now();
  const uint32_t tick = lv_tick_get();
  // Two calls 50 ms apart: even if the first only set a new reference time, the second would have
  // to advance the tick if ticking were still on.
  lvgl.tick(t0);
  lvgl.tick(t0 + 50ms);
  routine()();
  EXPECT_EQ(queued, 1);
  EXPECT_EQ(timer_runs, 1) << "no timer run after stop0";
  EXPECT_EQ(lv_tick_get(), tick) << "no tick after stop0";
  routine()();
  EXPECT_EQ(queued, 1) << "a posted function runs once";
}

TEST_F(LVGLComponentTest, AFunctionPostedFromAnotherThreadRunsOnTheRoutineUnderTheMutex) {
  started();
  std::atomic<bool> running{true};
  // The evaluation thread ticks all along.
  std::thread ticker([&] {
    while (running.load()) {
      lvgl.tick();
      std::this_thread::yield();
    }
  });
  std::atomic<int> ran{0};
  std::atomic<bool> held{false};
  std::thread poster([&] {
    lvgl.post([&] {
      held = !lvgl.mutex().try_lock();
      ++ran;
    });
  });
  // Joining first guarantees that the function is already queued, so a count of 0 means it is
  // waiting for the routine, not that the post is late.
  poster.join();
  EXPECT_EQ(ran.load(), 0) << "nothing runs before the routine";
  routine()();
  running = false;
  ticker.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(held.load());
}

TEST_F(LVGLComponentTest, DriveAIsTheDeviceRoot) {
  started();
  device.write("/root/config/panel.txt", "0123456789");
  // The drive letter replaces the leading slash: "A:root/config/panel.txt" names
  // /root/config/panel.txt.
  lv_fs_file_t file{};
  ASSERT_EQ(lv_fs_open(&file, "A:root/config/panel.txt", LV_FS_MODE_RD), LV_FS_RES_OK);
  char buffer[16] = {};
  uint32_t count = 0;
  // Seeking to 4 and reading 3 bytes gives "456" and leaves the position at 4 + 3 = 7.
  EXPECT_EQ(lv_fs_seek(&file, 4, LV_FS_SEEK_SET), LV_FS_RES_OK);
  EXPECT_EQ(lv_fs_read(&file, buffer, 3, &count), LV_FS_RES_OK);
  EXPECT_EQ(std::string(buffer, count), "456");
  uint32_t pos = 0;
  EXPECT_EQ(lv_fs_tell(&file, &pos), LV_FS_RES_OK);
  EXPECT_EQ(pos, 7u);
  // Opened "rb": writing changes nothing.
  EXPECT_EQ(lv_fs_write(&file, "x", 1, &count), LV_FS_RES_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
  EXPECT_EQ(device.read("/root/config/panel.txt"), "0123456789");

  // Write mode alone creates the missing file.
  ASSERT_EQ(lv_fs_open(&file, "A:root/config/new.txt", LV_FS_MODE_WR), LV_FS_RES_OK);
  EXPECT_EQ(lv_fs_write(&file, "abc", 3, &count), LV_FS_RES_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
  EXPECT_EQ(device.read("/root/config/new.txt"), "abc");

  ASSERT_EQ(lv_fs_open(&file, "A:root/config/new.txt", lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)), LV_FS_RES_OK);
  EXPECT_EQ(lv_fs_write(&file, "X", 1, &count), LV_FS_RES_OK);
  EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
  EXPECT_EQ(device.read("/root/config/new.txt"), "Xbc") << "rb+ keeps the rest";

  // Out of the root: neither read nor created.
  const std::string outside_before = device.listOutside();
  test::CapturedOutput output;
  std::vector<std::string> escapes = device.escapes("victim.txt");
  for (const std::string& made : device.escapes("made.txt")) escapes.push_back(made);
  // This path leads back to a file that exists inside the root, yet it must be refused as well.
  escapes.push_back("/root/../root/config/panel.txt");
  for (const std::string& escape : escapes) {
    const std::string path = "A:" + escape.substr(1);
    for (lv_fs_mode_t mode : {LV_FS_MODE_RD, LV_FS_MODE_WR, lv_fs_mode_t(LV_FS_MODE_WR | LV_FS_MODE_RD)}) {
      EXPECT_EQ(lv_fs_open(&file, path.c_str(), mode), LV_FS_RES_UNKNOWN) << path;
      EXPECT_EQ(file.file_d, nullptr);
    }
  }
  EXPECT_EQ(device.listOutside(), outside_before);
  // rfind with position 0 is a prefix test. The loop passes on an empty list, so the check after
  // it makes sure that something was reported.
  for (const std::string& message : output.messages()) EXPECT_EQ(message.rfind("Error: ", 0), 0u) << message;
  EXPECT_FALSE(output.messages().empty());
}

}  // namespace
