#pragma once
// The device page the display tests show: labels in both fonts, a button
// (plain or in the theme's red), a progress bar and, on demand, a popup, or
// what the test draws instead. It
// counts its frames and presses and keeps where its button was drawn, so a
// test can touch it; a test reads these while the display's thread draws.

#include <atomic>
#include <functional>
#include <mutex>

#include "devices/Device.h"
#include "graphics/ScreenGUI.h"
#include "graphics/nk_sim.h"

namespace test {

class PageDevice : public Device {
 public:
  using Device::Device;
  void renderScreen(ScreenGUI& gui) override {
    ++frames;
    if (draw) {
      draw(gui);
      return;
    }
    gui.rowDynamic(1, 40).fontNormal().label("H");
    gui.rowDynamic(1, 140).fontLarge().label("H");
    gui.fontNormal().rowDynamic(2, 50);
    if (redButton ? gui.button("Press", "red") : gui.button("Press")) ++presses;
    gui.progress(30, 100);
    if (showPopup) gui.popup(popupOpen, "Popup", "A message", {});
    if (requestFrame) gui.clicked();
    struct nk_rect found {};
    if (nk_sim_find_text(gui.context, "Press", &found)) {
      std::lock_guard<std::mutex> lock(mutex_);
      button_ = found;
      buttonSeen_ = true;
    }
  }
  // The centre of the button's text as last drawn; false before.
  bool buttonCentre(int& x, int& y) {
    std::lock_guard<std::mutex> lock(mutex_);
    x = static_cast<int>(button_.x + button_.w / 2);
    y = static_cast<int>(button_.y + button_.h / 2);
    return buttonSeen_;
  }

  std::atomic<int> frames{0};
  std::atomic<int> presses{0};
  std::atomic<bool> requestFrame{false};
  std::atomic<bool> redButton{false};
  std::atomic<bool> showPopup{false};
  // Set before the display starts: drawn instead of the page above.
  std::function<void(ScreenGUI&)> draw;
  bool popupOpen = true;

 private:
  std::mutex mutex_;
  struct nk_rect button_ {};
  bool buttonSeen_ = false;
};

}  // namespace test
