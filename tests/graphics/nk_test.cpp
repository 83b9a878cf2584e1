// The immediate-mode layer on its own: layout, clipping, input and popups.

#include "graphics/nk.h"

#include <gtest/gtest.h>

#include <vector>

#include "NkFixture.h"
#include "graphics/nk_sim.h"

namespace {

using test::NkFixture;

struct Cell {
  float x, y, w, h;
};

class NkLayout : public NkFixture {
 protected:
  // The rectangles of the labels "0", "1", ... drawn by `draw`, read from the
  // text commands (left aligned, so x is the cell's left edge).
  std::vector<struct nk_rect> labels(int n) {
    std::vector<struct nk_rect> out;
    for (int i = 0; i < n; ++i) {
      const nk_command* c = textCommand(std::to_string(i));
      EXPECT_NE(c, nullptr) << i;
      if (c) out.push_back(c->rect);
    }
    return out;
  }
};

TEST_F(NkLayout, DynamicRowsShareTheWidthAndWrap) {
  // Default style: window border 2, padding 4, spacing 4; font 14 px.
  frame([&](ScreenGUI&) {
    nk_layout_row_dynamic(&ctx_, 30, 3);
    for (int i = 0; i < 5; ++i) nk_label(&ctx_, std::to_string(i).c_str(), NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
    nk_layout_row_dynamic(&ctx_, 0, 1);
    nk_label(&ctx_, "5", NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
    nk_label(&ctx_, "6", NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
  });
  const auto r = labels(7);
  ASSERT_EQ(r.size(), 7u);
  const float left = 1 + 2 + 4, top = 1 + 2 + 4;
  const float content = 798 - 2 * 2 - 2 * 4;
  const float cell = (content - 2 * 4) / 3;
  EXPECT_FLOAT_EQ(r[0].x, left);
  EXPECT_FLOAT_EQ(r[0].y, top);
  EXPECT_FLOAT_EQ(r[1].x, left + cell + 4);
  EXPECT_FLOAT_EQ(r[2].x, left + 2 * (cell + 4));
  // The fourth label starts a second row like the first.
  EXPECT_FLOAT_EQ(r[3].x, left);
  EXPECT_FLOAT_EQ(r[3].y, top + 30 + 4);
  EXPECT_FLOAT_EQ(r[4].x, left + cell + 4);
  // Height 0: font 14 + padding 8.
  EXPECT_FLOAT_EQ(r[5].y, top + 2 * (30 + 4));
  EXPECT_FLOAT_EQ(r[6].y, top + 2 * (30 + 4) + 22 + 4);
}

TEST_F(NkLayout, PushedRatiosAndLayoutSpaces) {
  frame([&](ScreenGUI&) {
    nk_layout_row_begin(&ctx_, NK_DYNAMIC, 20, 3);
    nk_layout_row_push(&ctx_, 0.25f);
    nk_label(&ctx_, "0", NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
    nk_layout_row_push(&ctx_, 0.5f);
    nk_label(&ctx_, "1", NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
    nk_layout_row_end(&ctx_);
    nk_layout_space_begin(&ctx_, NK_DYNAMIC, 100, 2);
    nk_layout_space_push(&ctx_, nk_rect(0.5f, 0.5f, 0.5f, 0.5f));
    nk_label(&ctx_, "2", NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
    nk_layout_space_end(&ctx_);
    nk_label(&ctx_, "3", NK_TEXT_ALIGN_LEFT | NK_TEXT_ALIGN_TOP);
  });
  const auto r = labels(4);
  ASSERT_EQ(r.size(), 4u);
  const float left = 7, top = 7, content = 798 - 12;
  const float shared = content - 2 * 4;
  EXPECT_FLOAT_EQ(r[0].x, left);
  EXPECT_FLOAT_EQ(r[1].x, left + 0.25f * shared + 4);
  const float space_top = top + 20 + 4;
  EXPECT_FLOAT_EQ(r[2].x, left + 0.5f * content);
  EXPECT_FLOAT_EQ(r[2].y, space_top + 50);
  // After the space, a widget without a row gets a full-width row of its own.
  EXPECT_FLOAT_EQ(r[3].x, left);
  EXPECT_FLOAT_EQ(r[3].y, space_top + 100 + 4);
}

TEST_F(NkLayout, WidgetsOutsideTheirPanelAreNotDrawn) {
  bool group_open = true;
  frame([&](ScreenGUI&) {
    nk_layout_row_dynamic(&ctx_, 470, 1);
    nk_label(&ctx_, "tall", NK_TEXT_LEFT);
    // The next row starts below the window: neither it nor the group shows.
    nk_layout_row_dynamic(&ctx_, 40, 2);
    nk_label(&ctx_, "below", NK_TEXT_LEFT);
    group_open = nk_group_begin(&ctx_, "", 0);
    if (group_open) nk_group_end(&ctx_);
  });
  EXPECT_EQ(count("tall"), 1);
  EXPECT_EQ(count("below"), 0);
  EXPECT_FALSE(group_open);
}

TEST_F(NkFixture, ButtonReportsAPressWhenReleasedOverIt) {
  std::vector<int> pressed;
  const auto page = [&](ScreenGUI&) {
    nk_layout_row_dynamic(&ctx_, 40, 2);
    if (nk_button_label(&ctx_, "A")) pressed.push_back(0);
    if (nk_button_label(&ctx_, "B")) pressed.push_back(1);
  };
  frame(page);
  EXPECT_TRUE(pressed.empty());

  tap("B");
  frame(page);
  EXPECT_EQ(pressed, std::vector<int>{1});
  // The tap is over: the next frame reports nothing.
  frame(page);
  EXPECT_EQ(pressed, std::vector<int>{1});

  // Held down: drawn pressed, no press yet; the release reports it.
  hold("A");
  frame(page);
  EXPECT_EQ(pressed, std::vector<int>{1});
  EXPECT_EQ(backgroundOf("A")->color, ctx_.style.button.active.color);
  release();
  frame(page);
  EXPECT_EQ(pressed, (std::vector<int>{1, 0}));
  EXPECT_EQ(backgroundOf("A")->color, ctx_.style.button.hover.color);

  // A tap between the buttons hits neither.
  struct nk_rect a, b;
  ASSERT_TRUE(nk_sim_find_text(&ctx_, "A", &a));
  ASSERT_TRUE(nk_sim_find_text(&ctx_, "B", &b));
  tapAt(static_cast<int>((a.x + b.x + b.w) / 2 + 1), static_cast<int>(a.y) - 30);
  frame(page);
  EXPECT_EQ(pressed.size(), 2u);
}

TEST_F(NkFixture, AnOpenPopupTakesAllInput) {
  bool popup_open = false;
  std::vector<std::string> pressed;
  const auto page = [&](ScreenGUI&) {
    nk_layout_row_dynamic(&ctx_, 40, 1);
    if (nk_button_label(&ctx_, "under")) pressed.push_back("under");
    if (popup_open && nk_popup_begin(&ctx_, NK_POPUP_STATIC, "p", 0, nk_rect(100, 100, 300, 200))) {
      nk_layout_row_dynamic(&ctx_, 40, 1);
      if (nk_button_label(&ctx_, "inside")) pressed.push_back("inside");
      nk_popup_end(&ctx_);
    }
  };
  frame(page);
  popup_open = true;
  // The popup shows in this frame but is not yet on top for the tap.
  tap("under");
  frame(page);
  EXPECT_EQ(pressed, std::vector<std::string>{"under"});
  ASSERT_EQ(count("inside"), 1);

  // Now it is: a tap on the window underneath reaches nothing.
  tap("under");
  frame(page);
  EXPECT_EQ(pressed, std::vector<std::string>{"under"});
  tap("inside");
  frame(page);
  EXPECT_EQ(pressed, (std::vector<std::string>{"under", "inside"}));

  // Popups draw after their window, whatever the order of the calls.
  const auto& c = commands();
  std::size_t under = 0, inside = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i].text == "under") under = i;
    if (c[i].text == "inside") inside = i;
  }
  EXPECT_LT(under, inside);

  popup_open = false;
  frame(page);
  // The popup left; the window takes input again after one frame.
  frame(page);
  tap("under");
  frame(page);
  EXPECT_EQ(pressed.back(), "under");
}

TEST_F(NkFixture, PopupBeginFailsWhereNoPopupCanOpen) {
  std::vector<bool> results;
  frame([&](ScreenGUI&) {
    results.push_back(nk_popup_begin(&ctx_, NK_POPUP_STATIC, "one", 0, nk_rect(0, 0, 100, 100)));
    // Inside a popup.
    results.push_back(nk_popup_begin(&ctx_, NK_POPUP_STATIC, "nested", 0, nk_rect(0, 0, 50, 50)));
    nk_popup_end(&ctx_);
    // A second popup of the same window in the same frame.
    results.push_back(nk_popup_begin(&ctx_, NK_POPUP_STATIC, "two", 0, nk_rect(0, 0, 100, 100)));
  });
  // Outside any window.
  results.push_back(nk_popup_begin(&ctx_, NK_POPUP_STATIC, "three", 0, nk_rect(0, 0, 100, 100)));
  nk_clear(&ctx_);
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, false}));
}

TEST_F(NkFixture, TableLeavesHoverAndPressedBordersTransparent) {
  nk_color table[NK_COLOR_COUNT];
  for (int i = 0; i < NK_COLOR_COUNT; ++i) table[i] = nk_rgba(i, i, i, 255);
  nk_style_from_table(&ctx_, table);
  const auto& b = ctx_.style.button;
  EXPECT_EQ(b.normal.color, table[NK_COLOR_BUTTON]);
  EXPECT_EQ(b.hover.color, table[NK_COLOR_BUTTON_HOVER]);
  EXPECT_EQ(b.active.color, table[NK_COLOR_BUTTON_ACTIVE]);
  EXPECT_EQ(b.border_color, table[NK_COLOR_BORDER]);
  EXPECT_EQ(b.border_color_hover, nk_rgba(0, 0, 0, 0));
  EXPECT_EQ(b.border_color_active, nk_rgba(0, 0, 0, 0));
  EXPECT_EQ(ctx_.style.text.color, table[NK_COLOR_TEXT]);
  EXPECT_EQ(ctx_.style.progress.cursor_normal.color, table[NK_COLOR_SLIDER_CURSOR]);
  EXPECT_EQ(ctx_.style.window.fixed_background.color, table[NK_COLOR_WINDOW]);
  EXPECT_EQ(ctx_.style.chart.background.color, table[NK_COLOR_CHART]);
}

}  // namespace
