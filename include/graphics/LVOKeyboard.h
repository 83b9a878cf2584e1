#pragma once
// The on-screen keyboard of the retained-mode display: a dimmed backdrop over
// the whole display with a panel holding a title, a one-line text area with a
// units label, and a keyboard. Text and number inputs open it when they get
// the focus; its OK key writes the typed text into the input, its close key, a
// click on the backdrop or the loss of the text area's focus close it without
// writing. One exists per display; the first one rendered is the `Instance`.

#include <string>

#include "graphics/LVO.h"
#include "graphics/lv.h"

class LVOKeyboard {
 public:
  // The first keyboard rendered; none before, and none again once it is gone.
  static LVOKeyboard* Instance;

  LVOKeyboard() = default;
  LVOKeyboard(const LVOKeyboard&) = delete;
  LVOKeyboard& operator=(const LVOKeyboard&) = delete;
  virtual ~LVOKeyboard();

  // Builds the popup into the parent, hidden; returns the panel's wrapper.
  virtual LVO& renderKeyboardLVO(LVO& parent);

  LVOKeyboard& setTitle(const std::string& title);
  LVOKeyboard& setUnits(const std::string& units);
  // The input being edited: its focus is taken off, the input devices forget
  // it, and its text is copied into the popup.
  LVOKeyboard& setTarget(LVO& input);
  LVOKeyboard& clearTarget();
  LVOKeyboard& numericMode();  // number pad, 420 wide
  LVOKeyboard& textMode();     // letters, 700 wide
  LVOKeyboard& show();
  // Shows the popup 200 ms later, from the GUI layer's timers.
  LVOKeyboard& showDelayed();
  LVOKeyboard& hide();
  // Writes the typed text into the target, whose value-changed handlers follow.
  LVOKeyboard& apply();

  LVO* getTarget() const { return target_; }
  lv_obj_t* getBackdrop() const { return backdrop_; }
  lv_obj_t* getPanel() const { return panel_; }
  lv_obj_t* getTitle() const { return title_; }
  lv_obj_t* getTextarea() const { return textarea_; }
  lv_obj_t* getUnits() const { return units_; }
  lv_obj_t* getKeyboard() const { return keyboard_; }
  bool isShown() const;

 private:
  LVOKeyboard& setMode(lv_keyboard_mode_t mode, lv_coord_t panelWidth);
  static void showTimer(lv_timer_t* timer);

  lv_obj_t* backdrop_ = nullptr;
  lv_obj_t* panel_ = nullptr;
  lv_obj_t* title_ = nullptr;
  lv_obj_t* textarea_ = nullptr;
  lv_obj_t* units_ = nullptr;
  lv_obj_t* keyboard_ = nullptr;
  LVO* target_ = nullptr;
  lv_timer_t* timer_ = nullptr;
};
