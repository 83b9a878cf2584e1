// The retained-mode display's pixels: the manager's frames read from the
// memory image its flushes fill, with the display's theme on a page of a tab
// view, a button, a card and a keyboard; the areas a change redraws; the
// pointer on the objects under it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/ValueField.h"
#include "graphics/LVGLComponent.h"
#include "graphics/lv_sim.h"
#include "std/filesystem.h"
#include "std/platform/window_layer.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/TestRoot.h"

namespace {

using namespace std::chrono_literals;
using Clock = LVGLComponent::Clock;

// These must agree with the width and height given to the display as text in the fixture, because
// the image is indexed with kW as its row length.
constexpr int kW = 800, kH = 480;

// Packs a colour as 0xRRGGBB and drops the alpha: channels 0x2D, 0x72 and 0xD2 give 0x2D72D2.
uint32_t rgb(lv_color_t c) { return (uint32_t(c.ch.red) << 16) | (uint32_t(c.ch.green) << 8) | c.ch.blue; }

// Flushes land in a memory image of the screen; the page is a tab view, a
// button bound to a field, a card and a keyboard.
class PaintedLVGL : public LVGLComponent {
 public:
  using LVGLComponent::LVGLComponent;

  void flush(const lv_area_t* area, lv_color_t* pixels) override {
    // The area's corners are inclusive, so columns 450 to 599 are 150 wide. The source rows lie
    // packed at that width while the image's rows are kW apart: an area starting at (450, 20)
    // lands from index 20 * 800 + 450 = 16450.
    const int w = area->x2 - area->x1 + 1;
    for (int y = area->y1; y <= area->y2; ++y)
      std::copy_n(pixels + (y - area->y1) * w, w, image.begin() + y * kW + area->x1);
    flushed.push_back(*area);
    // The layer treats its buffer as busy until it is told that the flush is over, so leaving this
    // out would hold up later drawing.
    lv_disp_flush_ready(display()->driver);
  }
  void readInput(lv_indev_data_t* data) override {
    // Leaving data alone is how a release is reported: the layer prepares each read as released at
    // the last point.
    if (!touching) return;
    data->state = LV_INDEV_STATE_PRESSED;
    data->point = touch_at;
  }
  void renderLVO(LVO& scr) override {
    if (!with_page) return;
    lv_obj_t* s = scr.get();
    tabview = lv_tabview_create(s, LV_DIR_TOP, 50);
    lv_obj_set_size(tabview, 400, 240);
    lv_tabview_add_tab(tabview, "Alpha");
    lv_tabview_add_tab(tabview, "Beta");

    button = &scr.button().pos(450, 20).size(150, 60);
    lv_label_set_text(lv_label_create(button->get()), "Go");
    button->bind(lamp, [this](LVO& b) { b.checked(lamp.get()); });
    button->onClicked([this](LVO&) { ++clicks; });

    card = lv_obj_create(s);
    lv_obj_set_pos(card, 450, 120);
    lv_obj_set_size(card, 150, 80);

    // 200 rows aligned to the bottom of 480 take rows 280 to 479.
    keys = lv_keyboard_create(s);
    lv_obj_set_size(keys, kW, 200);
    lv_obj_align(keys, LV_ALIGN_BOTTOM_MID, 0, 0);
  }

  // Starts black, a colour the light page's ground does not have, so an area that was never
  // flushed stands out.
  std::vector<lv_color_t> image = std::vector<lv_color_t>(kW * kH, lv_color_black());
  std::vector<lv_area_t> flushed;
  bool with_page = true;
  bool touching = false;
  lv_point_t touch_at{0, 0};
  ValueField<bool> lamp;
  int clicks = 0;
  lv_obj_t* tabview = nullptr;
  LVO* button = nullptr;
  lv_obj_t* card = nullptr;
  lv_obj_t* keys = nullptr;
};

class LVGLPixels : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    lv_deinit();
  }
  void TearDown() override {
    // The page's objects go first, while the library still exists. The root's background work is
    // told to stop before it is joined.
    lvgl.screen.destroy();
    lv_deinit();
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  // The periods and the routines are parallel lists, so the index of the matching period picks the
  // routine. It throws when the display has registered none, rather than running another node's.
  std::function<void()>& routine() {
    for (std::size_t i = 0; i < root.routine_periods.size(); ++i)
      if (root.routine_periods[i] == LVGLComponent::kRoutinePeriod) return root.routines[i];
    throw std::out_of_range("no 5 ms routine");
  }
  void started() {
    root.init();
    routine()();
    // A failed ASSERT leaves only this function, not the test that called it, and t_ then stays
    // unset.
    ASSERT_TRUE(lvgl.isStarted());
    t_ = lvgl.lastTickTime();
  }
  // One routine run after the layer's clock moved on by the input's period.
  void step() {
    lvgl.tick(t_ += 40ms);
    routine()();
  }
  uint32_t at(int x, int y) const { return rgb(lvgl.image[y * kW + x]); }
  // The flushed areas' bounds since the last call.
  lv_area_t flushedBounds() {
    // Starts inside out so that the first area replaces all four bounds. Flushes of {450, 20, 599,
    // 49} and {450, 50, 599, 79} give {450, 20, 599, 79}; with no flush the inverted bounds come
    // back and match no real area.
    lv_area_t b{kW, kH, -1, -1};
    for (auto& a : lvgl.flushed) {
      b.x1 = std::min(b.x1, a.x1), b.y1 = std::min(b.y1, a.y1);
      b.x2 = std::max(b.x2, a.x2), b.y2 = std::max(b.y2, a.y2);
    }
    lvgl.flushed.clear();
    return b;
  }
  // Whether a colour occurs in an area of the image.
  bool has(const lv_area_t& a, uint32_t color) const {
    for (int y = a.y1; y <= a.y2; ++y)
      for (int x = a.x1; x <= a.x2; ++x)
        if (at(x, y) == color) return true;
    return false;
  }

  test::DeviceRoot device;
  test::TestRoot root;
  // Declared after the root it hangs on, so it is destroyed before it.
  PaintedLVGL lvgl{test::named(&root, "lvgl").set("width/value", "800").set("height/value", "480")};
  Clock::time_point t_;
};

TEST_F(LVGLPixels, TheFirstFlushCoversTheWholeScreenInItsBackground) {
  // Set before started, because the page is built in the first routine run.
  lvgl.with_page = false;
  started();
  ASSERT_FALSE(lvgl.flushed.empty());
  const lv_area_t first = lvgl.flushed.front();
  EXPECT_EQ(first.x1, 0);
  EXPECT_EQ(first.y1, 0);
  EXPECT_EQ(first.x2, kW - 1);
  EXPECT_EQ(first.y2, kH - 1);
  // Collecting the colours of all the pixels also catches gaps, since a pixel the flush missed
  // would add black to the set.
  std::set<uint32_t> colors;
  for (lv_color_t c : lvgl.image) colors.insert(rgb(c));
  EXPECT_EQ(colors, std::set<uint32_t>{0xE5E8EB}) << "the hidden keyboard popup draws nothing";
  EXPECT_EQ(lvgl.image[0].ch.alpha, 0xFF);

  lvgl.flushed.clear();
  routine()();
  EXPECT_TRUE(lvgl.flushed.empty()) << "nothing changed, nothing drawn";
}

TEST_F(LVGLPixels, TheThemeColoursTheTabViewButtonCardAndKeyboard) {
  started();
  // The tab view on its panel ground; the checked tab with its own text,
  // ground and bottom border; the other tab on the panel.
  EXPECT_EQ(at(200, 150), 0xC5CBD3u);
  lv_obj_t* tabs = lv_tabview_get_tab_btns(lvgl.tabview);
  lv_area_t checked{}, other{};
  ASSERT_TRUE(lv_btnmatrix_get_btn_area(tabs, 0, &checked));
  ASSERT_TRUE(lv_btnmatrix_get_btn_area(tabs, 1, &other));
  EXPECT_EQ(at(checked.x1 + 3, checked.y1 + 3), 0x9DA5B0u);
  // Four rows, y2 - 3 to y2, make up the border. The row at y2 - 4 must be the tab's ground again.
  for (int y = checked.y2 - 3; y <= checked.y2; ++y) EXPECT_EQ(at((checked.x1 + checked.x2) / 2, y), 0x147EB3u) << y;
  EXPECT_EQ(at((checked.x1 + checked.x2) / 2, checked.y2 - 4), 0x9DA5B0u) << "the border is 4 pixels, at the bottom";
  EXPECT_EQ(at(checked.x1, checked.y1 + 3), 0x9DA5B0u) << "no left border";
  // The search stops above the border because the border has the text's colour: with those rows
  // included it would succeed on a tab without text.
  EXPECT_TRUE(has({checked.x1, checked.y1, checked.x2, static_cast<lv_coord_t>(checked.y2 - 4)}, 0x147EB3))
      << "the tab's text";
  EXPECT_EQ(at(other.x1 + 3, other.y1 + 3), 0xC5CBD3u);
  EXPECT_EQ(at((other.x1 + other.x2) / 2, other.y2), 0xC5CBD3u) << "no border under an unchecked tab";

  // The button: primary ground, white text.
  EXPECT_EQ(at(460, 30), 0x2D72D2u);
  EXPECT_TRUE(has({450, 20, 599, 79}, 0xFFFFFF));
  // The card: its ground and border.
  EXPECT_EQ(at(525, 160), 0xABB3BFu);
  // The card's top edge is row 120, so rows 120 and 121 are border and row 122 is the first of its
  // ground.
  EXPECT_EQ(at(525, 120), 0xF6F8F9u);
  EXPECT_EQ(at(525, 121), 0xF6F8F9u);
  EXPECT_EQ(at(525, 122), 0xABB3BFu) << "a 2-pixel border";
  // The keyboard: the panel ground and its keys' 16-pixel text.
  EXPECT_EQ(at(400, 282), 0xC5CBD3u);
  EXPECT_EQ(lv_obj_get_style_text_font(lvgl.keys, LV_PART_ITEMS), &lv_font_montserrat_16);
  lv_area_t key{};
  ASSERT_TRUE(lv_btnmatrix_get_btn_area(lvgl.keys, lv_sim_find_btn(lvgl.keys, "w"), &key));
  const uint32_t key_ground = at((key.x1 + key.x2) / 2, key.y1 + 2);
  EXPECT_EQ(key_ground, 0xF6F8F9u);
  // Measures the height of the key's letter as the span of rows holding a pixel unlike the key's
  // ground. Without ink the result is -1 - 480 + 1 = -480, which cannot pass for a height.
  int top = kH, bottom = -1;
  // Between the rounded corners.
  for (int y = key.y1; y <= key.y2; ++y)
    for (int x = key.x1 + 8; x <= key.x2 - 8; ++x)
      if (at(x, y) != key_ground) top = std::min(top, y), bottom = std::max(bottom, y);
  lv_font_glyph_dsc_t w16{}, w14{};
  ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_montserrat_16, &w16, 'w', 0));
  ASSERT_TRUE(lv_font_get_glyph_dsc(&lv_font_montserrat_14, &w14, 'w', 0));
  // If both font sizes drew this letter equally high, the measured height could not tell them
  // apart.
  ASSERT_LT(w14.box_h, w16.box_h);
  EXPECT_EQ(bottom - top + 1, w16.box_h);

  filesystem::create_dir("screenshots");
  // The writer takes the bottom row first.
  std::vector<std::uint8_t> rgba;
  for (int y = kH - 1; y >= 0; --y) {
    // Copies the colours as raw bytes, 3200 to a row, and so relies on a colour being four bytes
    // in the channel order the writer takes.
    const auto* row = reinterpret_cast<const std::uint8_t*>(lvgl.image.data() + y * kW);
    rgba.insert(rgba.end(), row, row + kW * 4);
  }
  EXPECT_TRUE(window_layer::write_png("screenshots/lvgl_theme_page.png", kW, kH, rgba));
}

TEST_F(LVGLPixels, ABoundValueRedrawsOnlyItsButtonBeforeTheTimersRun) {
  started();
  lvgl.flushed.clear();
  // Moves the test's clock on, so that the change below is stamped later than the page's last
  // update and counts as new.
  tick();
  lvgl.lamp.set(true);
  // The layer's own clock is not ticked here: this single run has to apply the value to the button
  // and draw it.
  routine()();
  const lv_area_t b = flushedBounds();
  // The bounds are exactly the button's, 450 + 150 - 1 = 599 and 20 + 60 - 1 = 79. A wider redraw
  // would fail here even though the picture were right.
  EXPECT_EQ(b.x1, 450);
  EXPECT_EQ(b.y1, 20);
  EXPECT_EQ(b.x2, 599);
  EXPECT_EQ(b.y2, 79);
  EXPECT_EQ(at(460, 30), 0xCD4246u) << "checked: the secondary colour";

  tick();
  lvgl.lamp.set(false);
  routine()();
  EXPECT_EQ(at(460, 30), 0x2D72D2u);
}

TEST_F(LVGLPixels, APressDarkensTheButtonAndTheReleaseClicksIt) {
  started();
  lvgl.touching = true;
  // The button's centre. The colour is sampled at (460, 30), away from the label.
  lvgl.touch_at = {525, 50};
  step();
  const lv_color_t pressed = lvgl.image[30 * kW + 460];
  EXPECT_LT(pressed.ch.red, 0x2D);
  EXPECT_LT(pressed.ch.green, 0x72);
  EXPECT_LT(pressed.ch.blue, 0xD2);
  // The press alone must not count as a click; that comes with the release.
  EXPECT_EQ(lvgl.clicks, 0);

  lvgl.touching = false;
  step();
  EXPECT_EQ(at(460, 30), 0x2D72D2u);
  EXPECT_EQ(lvgl.clicks, 1);

  // A tap on the second tab shows its page and checks its button.
  lv_area_t second{};
  ASSERT_TRUE(lv_btnmatrix_get_btn_area(lv_tabview_get_tab_btns(lvgl.tabview), 1, &second));
  lvgl.touching = true;
  // The sums are ints, and a braced list does not allow narrowing them to the coordinate type
  // without a cast.
  lvgl.touch_at = {static_cast<lv_coord_t>((second.x1 + second.x2) / 2), static_cast<lv_coord_t>((second.y1 + second.y2) / 2)};
  step();
  lvgl.touching = false;
  step();
  EXPECT_EQ(lv_tabview_get_tab_act(lvgl.tabview), 1);
  EXPECT_EQ(at(second.x1 + 3, second.y1 + 3), 0x9DA5B0u);
}

TEST_F(LVGLPixels, ThemeRolesOfBothModesAndARestyleRedrawsEverything) {
  struct Roles {
    bool dark;
    uint32_t screen, text, card, grey, panel, tab_border, tab_text, tab_bg;
  };
  for (const Roles& r : {Roles{false, 0xDCE0E5, 0x2F343C, 0xABB3BF, 0xF6F8F9, 0xC5CBD3, 0x147EB3, 0x147EB3, 0x9DA5B0},
                         Roles{true, 0x15171A, 0xFAFAFA, 0x282B30, 0x2F3237, 0x15171A, 0x282B30, 0x282B30, 0x282B30}}) {
    const lv_theme_default_palette_t p = lv_theme_default_palette(r.dark);
    EXPECT_EQ(rgb(p.screen), r.screen) << r.dark;
    EXPECT_EQ(rgb(p.text), r.text) << r.dark;
    EXPECT_EQ(rgb(p.card), r.card) << r.dark;
    EXPECT_EQ(rgb(p.grey), r.grey) << r.dark;
    EXPECT_EQ(rgb(p.panel), r.panel) << r.dark;
    EXPECT_EQ(rgb(p.tab_border), r.tab_border) << r.dark;
    EXPECT_EQ(rgb(p.tab_text), r.tab_text) << r.dark;
    EXPECT_EQ(rgb(p.tab_bg), r.tab_bg) << r.dark;
  }

  started();
  const lv_theme_t* theme = lv_disp_get_theme(lvgl.display());
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(rgb(theme->color_primary), 0x2D72D2u);
  EXPECT_EQ(rgb(theme->color_secondary), 0xCD4246u);
  EXPECT_FALSE(theme->dark);
  EXPECT_EQ(theme->font_normal, &lv_font_montserrat_14);
  // An object without a parent is a screen, and it takes the theme's ground when created. That
  // ground is 0xDCE0E5, while the display's own screen shows 0xE5E8EB, so the display sets its own
  // over the theme's.
  lv_obj_t* bare = lv_obj_create(nullptr);
  EXPECT_EQ(rgb(lv_obj_get_style_bg_color(bare, LV_PART_MAIN)), 0xDCE0E5u) << "the theme's own screen ground";
  lv_obj_del(bare);

  lvgl.flushed.clear();
  // Only the dark flag differs from the theme in use. Objects that already exist have to take the
  // new styles, so the next run must flush the whole screen and not just single widgets.
  lv_theme_default_init(lvgl.display(), lv_color_hex(0x2D72D2), lv_color_hex(0xCD4246), true, &lv_font_montserrat_14);
  routine()();
  const lv_area_t b = flushedBounds();
  EXPECT_EQ(b.x1, 0);
  EXPECT_EQ(b.y1, 0);
  EXPECT_EQ(b.x2, kW - 1);
  EXPECT_EQ(b.y2, kH - 1);
  EXPECT_EQ(at(525, 160), 0x282B30u) << "the card in the dark card role";
  EXPECT_EQ(at(200, 150), 0x15171Au) << "the tab view on the dark panel";
}

}  // namespace

namespace {

// The widgets' own parts, drawn by the layer on a display of its own with
// the same theme.
class LvWidgetPixels : public ::testing::Test {
 protected:
  // The order matters: the library first, then the buffer and the driver's defaults, then the
  // driver's own fields, which the defaults would overwrite, then the registration. The theme is
  // set before the screen is made, as objects are styled on creation.
  void SetUp() override {
    lv_deinit();
    lv_init();
    // The size is counted in pixels, not bytes: 20000 for 200 x 100, which holds a full frame.
    lv_disp_draw_buf_init(&buf_, frame_.data(), nullptr, static_cast<uint32_t>(frame_.size()));
    lv_disp_drv_init(&drv_);
    drv_.hor_res = 200;
    drv_.ver_res = 100;
    drv_.draw_buf = &buf_;
    // The flush callback is a plain function pointer, so it finds the fixture and its image
    // through this field.
    drv_.user_data = this;
    drv_.flush_cb = [](lv_disp_drv_t* drv, const lv_area_t* a, lv_color_t* px) {
      auto* self = static_cast<LvWidgetPixels*>(drv->user_data);
      const int w = a->x2 - a->x1 + 1;
      for (int y = a->y1; y <= a->y2; ++y) std::copy_n(px + (y - a->y1) * w, w, self->image_.begin() + y * 200 + a->x1);
      lv_disp_flush_ready(drv);
    };
    // The library goes on using the driver and its buffer by pointer after this call. Both are
    // members for that reason, and TearDown shuts the library down while they still exist.
    lv_disp_t* disp = lv_disp_drv_register(&drv_);
    lv_disp_set_theme(disp, lv_theme_default_init(disp, lv_color_hex(0x2D72D2), lv_color_hex(0xCD4246), false,
                                                  &lv_font_montserrat_14));
    scr_ = lv_obj_create(nullptr);
    // A black ground makes blending easy to compute and differs from the image's white start, so
    // an undrawn pixel is not mistaken for the screen.
    lv_obj_set_style_bg_color(scr_, lv_color_hex(0x000000), 0);
    lv_scr_load(scr_);
  }
  void TearDown() override { lv_deinit(); }
  uint32_t at(int x, int y) const { return rgb(image_[y * 200 + x]); }

  std::vector<lv_color_t> frame_ = std::vector<lv_color_t>(200 * 100);
  std::vector<lv_color_t> image_ = std::vector<lv_color_t>(200 * 100, lv_color_white());
  lv_disp_draw_buf_t buf_{};
  lv_disp_drv_t drv_{};
  lv_obj_t* scr_ = nullptr;
};

TEST_F(LvWidgetPixels, BarImageCheckboxAndAFlexRowDrawWhereTheyBelong) {
  // A bar at 25 of 0..100: its indicator covers the first quarter.
  lv_obj_t* bar = lv_bar_create(scr_);
  lv_obj_set_pos(bar, 0, 0);
  lv_obj_set_size(bar, 100, 10);
  // Square ends on both the bar and its indicator keep the edge at column 25 sharp: 25 of 100 over
  // 100 pixels fills columns 0 to 24.
  lv_obj_set_style_radius(bar, 0, 0);
  lv_obj_set_style_radius(bar, 0, LV_PART_INDICATOR);
  lv_bar_set_value(bar, 25, LV_ANIM_OFF);

  // A 2 x 2 image: red, green / blue, half-transparent white.
  static const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  // Static along with its pixels, because the image object refers to the descriptor when it is
  // drawn, well after the source was set.
  static const lv_img_dsc_t image{{LV_IMG_CF_TRUE_COLOR_ALPHA, 2, 2}, sizeof pixels, pixels};
  lv_obj_t* img = lv_img_create(scr_);
  lv_img_set_src(img, &image);
  lv_obj_set_pos(img, 150, 0);

  lv_obj_t* cb = lv_checkbox_create(scr_);
  lv_obj_set_pos(cb, 0, 40);
  lv_obj_add_state(cb, LV_STATE_CHECKED);

  // A row of two 20-pixel boxes, 10 apart, centred in 100 pixels.
  lv_obj_t* row = lv_obj_create(scr_);
  // Padding and border would shrink the space the boxes are centred in. Without them it is the
  // full 100 x 30.
  lv_obj_set_style_pad_all(row, 0, 0);
  lv_obj_set_style_border_width(row, 0, 0);
  lv_obj_set_style_bg_opa(row, LV_OPA_TRANSP, 0);
  lv_obj_set_style_pad_column(row, 10, 0);
  lv_obj_set_pos(row, 100, 70);
  lv_obj_set_size(row, 100, 30);
  lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
  lv_obj_set_layout(row, LV_LAYOUT_FLEX);
  lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
  lv_obj_t* boxes[2];
  for (lv_obj_t*& box : boxes) {
    box = lv_obj_create(row);
    lv_obj_set_size(box, 20, 20);
  }
  lv_timer_handler();

  EXPECT_EQ(at(10, 5), 0x2D72D2u) << "indicator";
  EXPECT_EQ(at(24, 5), 0x2D72D2u);
  EXPECT_EQ(at(25, 5), 0xF6F8F9u) << "the bar's ground past the value";
  EXPECT_EQ(at(150, 0), 0xFF0000u);
  EXPECT_EQ(at(151, 0), 0x00FF00u);
  EXPECT_EQ(at(150, 1), 0x0000FFu);
  // Alpha 128 of 255 over black leaves 255 * 128 / 255 = 128, or 0x80, in each channel.
  EXPECT_EQ(at(151, 1), 0x808080u) << "half of white over the black screen";
  EXPECT_EQ(at(152, 0), 0x000000u) << "nothing beyond the image";
  EXPECT_EQ(at(cb->coords.x1 + 5, cb->coords.y1 + 2), 0x2D72D2u) << "the checked marker";
  // The boxes and their gap take 20 + 10 + 20 = 50 of 100 pixels, which leaves 25 on each side:
  // 100 + 25 = 125, and 30 further on 155. Vertically it is 70 + (30 - 20) / 2 = 75.
  EXPECT_EQ(boxes[0]->coords.x1, 125);
  EXPECT_EQ(boxes[1]->coords.x1, 155);
  EXPECT_EQ(boxes[0]->coords.y1, 75);
  EXPECT_EQ(at(135, 85), 0xABB3BFu) << "a box";
  // The first box ends at column 144 and the second starts at 155, so 150 lies between them and
  // shows through the transparent row.
  EXPECT_EQ(at(150, 85), 0x000000u) << "the gap between them shows the screen";
}

}  // namespace
