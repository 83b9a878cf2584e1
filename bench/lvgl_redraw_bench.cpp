// Redraws of the retained-mode display at 1024 x 600 with the display's
// theme: the whole screen (a tab view, a row of buttons, cards and the
// keyboard) and the area of one button.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "graphics/lv.h"

namespace {

// Builds one page of widgets with no real display behind it and times how LVGL draws it again.
// Both cases construct a RedrawPage, whose constructor already draws once, so the loops time
// repeated redraws. Each pass makes something dirty, the screen or a button, and lv_refr_now
// renders it at once into the frame. LVGL's state is global, so only one page may exist at a time.
constexpr int kBenchW = 1024, kBenchH = 600;

struct RedrawPage {
  // 1024 * 600 = 614400 pixels, so a full redraw fits the buffer in one pass instead of strips.
  std::vector<lv_color_t> frame = std::vector<lv_color_t>(kBenchW * kBenchH);
  lv_disp_draw_buf_t draw_buf{};
  // LVGL keeps pointers to the driver and the draw buffer, so both must live as long as the
  // display.
  lv_disp_drv_t driver{};
  lv_obj_t* screen = nullptr;
  lv_obj_t* button = nullptr;
  std::vector<std::string> names;

  RedrawPage() {
    lv_deinit();
    lv_init();
    lv_disp_draw_buf_init(&draw_buf, frame.data(), nullptr, static_cast<uint32_t>(frame.size()));
    lv_disp_drv_init(&driver);
    driver.hor_res = kBenchW;
    driver.ver_res = kBenchH;
    driver.draw_buf = &draw_buf;
    // Nothing shows the pixels, but without this call LVGL would wait for the buffer at a later
    // refresh.
    driver.flush_cb = [](lv_disp_drv_t* drv, const lv_area_t*, lv_color_t*) { lv_disp_flush_ready(drv); };
    lv_disp_t* disp = lv_disp_drv_register(&driver);
    // Widgets are styled by the theme when they are created, so it is set before the first one.
    lv_disp_set_theme(disp, lv_theme_default_init(disp, lv_color_hex(0x2D72D2), lv_color_hex(0xCD4246), false,
                                                  &lv_font_montserrat_14));
    screen = lv_obj_create(nullptr);
    lv_obj_set_size(screen, kBenchW, kBenchH);
    lv_obj_set_style_bg_color(screen, lv_color_hex(0xE5E8EB), 0);

    lv_obj_t* tv = lv_tabview_create(screen, LV_DIR_TOP, 50);
    lv_obj_set_size(tv, 600, 340);
    for (const char* name : {"Channels", "Calibration", "Settings"}) {
      lv_obj_t* page = lv_tabview_add_tab(tv, name);
      for (int i = 0; i < 4; ++i) {
        lv_obj_t* label = lv_label_create(page);
        lv_label_set_text(label, ("Channel " + std::to_string(i) + ": 12.345 nA").c_str());
        lv_obj_set_pos(label, 0, static_cast<lv_coord_t>(i * 30));
      }
    }
    for (int i = 0; i < 4; ++i) {
      lv_obj_t* btn = lv_btn_create(screen);
      lv_obj_set_pos(btn, static_cast<lv_coord_t>(620 + (i % 2) * 200), static_cast<lv_coord_t>(10 + (i / 2) * 80));
      lv_obj_set_size(btn, 180, 60);
      lv_label_set_text(lv_label_create(btn), i == 0 ? "Start" : "Stop");
      if (i == 0) button = btn;
    }
    for (int i = 0; i < 2; ++i) {
      lv_obj_t* card = lv_obj_create(screen);
      lv_obj_set_pos(card, static_cast<lv_coord_t>(620 + i * 200), 180);
      lv_obj_set_size(card, 180, 150);
      lv_label_set_text(lv_label_create(card), "Dose rate");
    }
    lv_obj_t* kb = lv_keyboard_create(screen);
    lv_obj_set_size(kb, kBenchW, 250);
    lv_obj_align(kb, LV_ALIGN_BOTTOM_MID, 0, 0);
    lv_scr_load(screen);
    lv_refr_now(nullptr);
  }
  ~RedrawPage() { lv_deinit(); }
};

void BM_LvglFullScreenRedraw(benchmark::State& state) {
  RedrawPage page;
  for (auto _ : state) {
    // Without this nothing is dirty and the refresh would have no work to time.
    lv_obj_invalidate(page.screen);
    lv_refr_now(nullptr);
    benchmark::DoNotOptimize(page.frame.data());
  }
}
BENCHMARK(BM_LvglFullScreenRedraw)->Unit(benchmark::kMillisecond);

void BM_LvglButtonRedraw(benchmark::State& state) {
  RedrawPage page;
  bool checked = false;
  for (auto _ : state) {
    // A bound value toggles the button: only its area is drawn and flushed.
    checked = !checked;
    // Setting a state the button already has changes nothing, so the passes alternate.
    if (checked) lv_obj_add_state(page.button, LV_STATE_CHECKED);
    else lv_obj_clear_state(page.button, LV_STATE_CHECKED);
    lv_refr_now(nullptr);
    benchmark::DoNotOptimize(page.frame.data());
  }
}
BENCHMARK(BM_LvglButtonRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
