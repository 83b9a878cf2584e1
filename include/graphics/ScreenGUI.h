#pragma once
// The immediate-mode drawing context of one display frame: the display builds
// one per frame over its layer context and hands it to the page shown; the
// page, and the devices and IOs on it, draw themselves by calling these
// operations in order. Every press of a button drawn through it fires
// EVENT_BUTTON_PRESSED on it, so the display learns that the screen was
// touched during the frame.
//
// It lives on the display thread for one frame; nothing in it is locked.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Event.h"
#include "graphics/nk.h"
#include "std/Color.h"

// The two fonts the display bakes when it starts; null until then, and then
// fontNormal and fontLarge keep the current font.
extern nk_font* font_normal;
extern nk_font* font_large;

class ScreenGUI : public EventEmitter<Events> {
 public:
  // One numeric entry popup; the page keeps it across frames.
  struct FloatEditState {
    bool open = false;
    std::string text;   // what was typed so far
    double value = 0;   // the last value entered, or the page's starting value
  };

  using Function = std::function<void()>;
  // A popup body receives the function that closes the popup.
  using PopupBody = std::function<void(const Function& close)>;

  ScreenGUI(nk_context* context, double timeStep, double width, double height);

  nk_context* context;  // not owned
  double timeStep;
  double width, height;
  double alpha = 1.0;  // of the whole frame
  Color background = Color::black;

  // Fires EVENT_BUTTON_PRESSED; true.
  bool clicked();

  // Layout. Heights are pixels; 0 is the minimum row height.
  ScreenGUI& rowDynamic(int columns, int height);
  // One cell per entry, its width a fraction of the row, drawn by its function.
  ScreenGUI& rowTemplate(const std::vector<std::pair<float, Function>>& entries, int height);
  // A panel in the next cell whose content starts with a row of `columns`.
  ScreenGUI& group(const Function& content, int columns);
  // A full-width space in which spacePush places each widget.
  ScreenGUI& layoutSpace(int height, const Function& content);
  // Fractions of the layout space.
  ScreenGUI& spacePush(float x, float y, float width, float height);
  ScreenGUI& spacer();

  // Text. Labels are right aligned unless named otherwise; patterns are {fmt}
  // patterns, and one that does not fit its arguments shows nothing.
  ScreenGUI& label(const std::string& text);
  ScreenGUI& label(const std::string& pattern, double value);
  ScreenGUI& label(const std::string& pattern, const std::string& text, double value);
  ScreenGUI& labelLeft(const std::string& text);
  ScreenGUI& labelCentered(const std::string& text);
  ScreenGUI& fontNormal();
  ScreenGUI& fontLarge();

  // "" when the pattern does not accept the arguments.
  static std::string format(const std::string& pattern, const std::string& text);
  static std::string format(const std::string& pattern, double value);
  static std::string format(const std::string& pattern, const std::string& text, double value);
  // Whole minutes and seconds, rounded up: "01:00" for 59.5 s, "100:00" for
  // 6000 s; a negative time carries a leading "-".
  static std::string formatMinutes(double seconds);
  // Fixed notation keeping about `digits` significant digits before and
  // after the point: (123.456, 4) gives "123.46", (0.5, 3) "0.500".
  static std::string formatSignificant(double value, int digits);

  // "blue", "red", "green", "orange" and "gold" (exactly so) name their
  // theme shades; anything else is the plain button colour.
  static Color namedColor(const std::string& name);

  // Buttons. The ones that answer a bool answer whether they were pressed;
  // every press fires EVENT_BUTTON_PRESSED first.
  bool button(const std::string& label);
  ScreenGUI& button(const Function& onPress, const std::string& label);
  // Shows the colour at rest and while hovered.
  bool button(const std::string& label, const std::string& colorName);
  // Selected: as above. Not selected: the theme's look, the colour only
  // while pressed.
  bool button(const std::string& label, bool selected, const std::string& colorName);

  // value of maximum; below 0 empty, above the maximum full.
  ScreenGUI& progress(double value, double maximum);

  // A modal popup drawn while `open` is true; closing clears it.
  ScreenGUI& popup(bool& open, const std::string& title, const PopupBody& body);
  // The same with a message line and an "Exit" button above the body (the
  // body may be empty).
  ScreenGUI& popup(bool& open, const std::string& title, const std::string& message, const PopupBody& body);
  // A numeric keypad. "Enter" reads the typed text into state.value (text
  // that holds no number leaves it), calls onEnter with it and closes. Before
  // anything is typed the display shows state.value through valuePattern.
  ScreenGUI& popup_float(FloatEditState& state, const std::string& title, const std::string& message,
                         const std::string& valuePattern, const std::function<void(double)>& onEnter);

  // The theme: a page calls both, in this order, at the start of its frame.
  ScreenGUI& applyColors();
  ScreenGUI& applyMetrics();

  // alpha moves towards target by rate (a fraction per call).
  ScreenGUI& fadeAlpha(double target, double rate);
  // background moves towards target by timeStep * rate.
  ScreenGUI& fadeBackground(const Color& target, double rate);
  // The display passes the global alpha of its frame conversion.
  void writeAlpha(float& out) const;
};
