#pragma once
// Headless frames of the immediate-mode layer as the display draws them: an
// 800 x 480 display, one bordered window at (1, 1) two pixels smaller, a
// ScreenGUI per frame handed to the page, and taps that land on what the last
// frame drew.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/ScreenGUI.h"
#include "graphics/nk.h"
#include "graphics/nk_sim.h"

namespace test {

class NkFixture : public testing::Test {
 protected:
  static constexpr int kWidth = 800;
  static constexpr int kHeight = 480;

  void SetUp() override { nk_init_default(&ctx_, nullptr); }
  void TearDown() override { nk_free(&ctx_); }

  // One frame; the presses it saw are added to presses_.
  void frame(const std::function<void(ScreenGUI&)>& page) {
    nk_input_begin(&ctx_);
    for (auto& input : pending_) input();
    pending_.clear();
    nk_input_end(&ctx_);
    {
      ScreenGUI gui(&ctx_, 0.1, kWidth, kHeight);
      gui.get(EVENT_BUTTON_PRESSED).connect([this] { ++presses_; });
      if (nk_begin(&ctx_, "main", nk_rect(1, 1, kWidth - 2, kHeight - 2), NK_WINDOW_BORDER | NK_WINDOW_NO_SCROLLBAR))
        page(gui);
      nk_end(&ctx_);
      gui.writeAlpha(alpha_);
    }
    nk_clear(&ctx_);
  }

  // A tap in the next frame on the nth text of the last frame that reads `text`.
  void tap(const std::string& text, int nth = 0) {
    struct nk_rect r;
    ASSERT_TRUE(nk_sim_find_text(&ctx_, text, &r, nth)) << "no visible \"" << text << "\"";
    const int x = static_cast<int>(r.x + r.w / 2), y = static_cast<int>(r.y + r.h / 2);
    pending_.push_back([this, x, y] { nk_sim_tap(&ctx_, x, y); });
  }
  void tapAt(int x, int y) {
    pending_.push_back([this, x, y] { nk_sim_tap(&ctx_, x, y); });
  }
  // The pointer goes down on the text and stays down.
  void hold(const std::string& text) {
    struct nk_rect r;
    ASSERT_TRUE(nk_sim_find_text(&ctx_, text, &r));
    const int x = static_cast<int>(r.x + r.w / 2), y = static_cast<int>(r.y + r.h / 2);
    pending_.push_back([this, x, y] {
      nk_input_motion(&ctx_, x, y);
      nk_input_button(&ctx_, NK_BUTTON_LEFT, x, y, true);
    });
  }
  void release() {
    pending_.push_back([this] {
      const auto pos = ctx_.input.mouse.pos;
      nk_input_button(&ctx_, NK_BUTTON_LEFT, static_cast<int>(pos.x), static_cast<int>(pos.y), false);
    });
  }

  const std::vector<nk_command>& commands() const { return nk_last_commands(&ctx_); }
  int count(const std::string& text) const { return nk_sim_count_text(&ctx_, text); }
  // The last frame's command that draws `text`.
  const nk_command* textCommand(const std::string& text) const {
    for (const auto& c : commands())
      if (c.type == NK_COMMAND_TEXT && c.text == text) return &c;
    return nullptr;
  }
  // The filled rectangle right before `text`: the background of its widget.
  const nk_command* backgroundOf(const std::string& text) const { return lastBefore(text, NK_COMMAND_RECT_FILLED); }
  // The stroked rectangle right before `text`: the border of its widget.
  const nk_command* borderOf(const std::string& text) const { return lastBefore(text, NK_COMMAND_RECT); }
  // The last command of the type drawn before `text`.
  const nk_command* lastBefore(const std::string& text, nk_command_type type) const {
    const nk_command* last = nullptr;
    for (const auto& c : commands()) {
      if (c.type == NK_COMMAND_TEXT && c.text == text) return last;
      if (c.type == type) last = &c;
    }
    return nullptr;
  }

  nk_context ctx_;
  int presses_ = 0;
  float alpha_ = 0;
  std::vector<std::function<void()>> pending_;
};

}  // namespace test
