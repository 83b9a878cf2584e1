/*
 * Wraps a Nuklear context in chainable calls for layout, text, buttons, popups and theme. The
 * interface is immediate: widgets are drawn and their input is read in the same call, so a page
 * repeats its calls for each frame, and lasting state such as a popup's open flag or the typed
 * text lives with the caller. The button calls report a press through clicked(), which emits the
 * event. Sections that take a callback are closed by a guard even when the callback throws.
 */
#include "graphics/ScreenGUI.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "std/x2x.h"

// Shared by all ScreenGUI objects. fontNormal() and fontLarge() test for null because they take
// the address of a member inside the font.
nk_font* font_normal = nullptr;
nk_font* font_large = nullptr;

namespace {

// Ends what was begun also when a page's function throws, so that the layer
// context stays usable for the rest of the frame.
template <typename F>
struct OnExit {
  F f;
  // Runs once per object, so a copied guard would end the same section twice. Make the guard only
  // after the matching begin call has taken effect.
  ~OnExit() { f(); }
};
// Lets `OnExit end{...}` deduce the lambda's type; before C++20 an aggregate needs this guide.
template <typename F>
OnExit(F) -> OnExit<F>;

// Turns a value into whole thousandths, as Nuklear's progress bar counts in integers: 0.25 becomes
// 250. Negative values and NaN give 0. Products from 1.8e19 up, close to 2^64, give the largest
// nk_size, because converting an out-of-range double is undefined.
nk_size scaled(double value) {
  const double product = value * 1000;
  if (!(product > 0)) return 0;  // also NaN
  if (product >= 1.8e19) return static_cast<nk_size>(-1);
  return static_cast<nk_size>(product);
}

}  // namespace

ScreenGUI::ScreenGUI(nk_context* context, double timeStep, double width, double height)
    : context(context), timeStep(timeStep), width(width), height(height) {}

// Returns true so that a button call can emit the event and report the press in one statement.
bool ScreenGUI::clicked() {
  emit(EVENT_BUTTON_PRESSED);
  return true;
}

// ---------------------------------------------------------------------------
// Layout

ScreenGUI& ScreenGUI::rowDynamic(int columns, int height) {
  nk_layout_row_dynamic(context, static_cast<float>(height), columns);
  return *this;
}

// Ratios are fractions of the row's width, for example 0.8 and 0.2. Each push sizes the next
// widget only, so a draw function should place exactly one.
ScreenGUI& ScreenGUI::rowTemplate(const std::vector<std::pair<float, Function>>& entries, int height) {
  nk_layout_row_begin(context, NK_DYNAMIC, static_cast<float>(height), static_cast<int>(entries.size()));
  OnExit end{[this] { nk_layout_row_end(context); }};
  for (const auto& [ratio, draw] : entries) {
    nk_layout_row_push(context, ratio);
    draw();
  }
  return *this;
}

ScreenGUI& ScreenGUI::group(const Function& content, int columns) {
  // nk_group_end() may be called only when the begin call returned true, so the guard sits inside
  // the branch. A group that is not visible skips its content.
  if (nk_group_begin(context, "", NK_WINDOW_NO_SCROLLBAR)) {
    OnExit end{[this] { nk_group_end(context); }};
    nk_layout_row_dynamic(context, 0, columns);
    content();
  }
  return *this;
}

ScreenGUI& ScreenGUI::layoutSpace(int height, const Function& content) {
  // INT_MAX as the widget count spares the caller from announcing how many widgets follow.
  nk_layout_space_begin(context, NK_DYNAMIC, static_cast<float>(height), INT_MAX);
  OnExit end{[this] { nk_layout_space_end(context); }};
  content();
  return *this;
}

// Places the next widget inside layoutSpace(). That space is dynamic, so the numbers are fractions
// of it: x = 0.5 starts half way across.
ScreenGUI& ScreenGUI::spacePush(float x, float y, float width, float height) {
  nk_layout_space_push(context, nk_rect(x, y, width, height));
  return *this;
}

// Uses up one layout cell, so that the next widget lands in the one after it.
ScreenGUI& ScreenGUI::spacer() {
  nk_label(context, "", 0);
  return *this;
}

// ---------------------------------------------------------------------------
// Text

ScreenGUI& ScreenGUI::label(const std::string& text) {
  nk_label(context, text.c_str(), NK_TEXT_RIGHT);
  return *this;
}

// A pattern that does not fit its argument draws a blank label instead of throwing, because
// format() catches the error.
ScreenGUI& ScreenGUI::label(const std::string& pattern, double value) { return label(format(pattern, value)); }

ScreenGUI& ScreenGUI::label(const std::string& pattern, const std::string& text, double value) {
  return label(format(pattern, text, value));
}

ScreenGUI& ScreenGUI::labelLeft(const std::string& text) {
  nk_label(context, text.c_str(), NK_TEXT_LEFT);
  return *this;
}

ScreenGUI& ScreenGUI::labelCentered(const std::string& text) {
  nk_label(context, text.c_str(), NK_TEXT_CENTERED);
  return *this;
}

ScreenGUI& ScreenGUI::fontNormal() {
  nk_style_set_font(context, font_normal ? &font_normal->handle : nullptr);
  return *this;
}

ScreenGUI& ScreenGUI::fontLarge() {
  nk_style_set_font(context, font_large ? &font_large->handle : nullptr);
  return *this;
}

// ---------------------------------------------------------------------------
// Formatting

namespace {

template <typename... Args>
std::string format_or_empty(const std::string& pattern, const Args&... args) {
  try {
    // For example, "{:.1f} bar" with 2.34 gives "2.3 bar". The pattern is known only at run time,
    // so a mistake in it shows up as an exception, which becomes an empty string.
    return fmt::vformat(pattern, fmt::make_format_args(args...));
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string ScreenGUI::format(const std::string& pattern, const std::string& text) {
  return format_or_empty(pattern, text);
}

std::string ScreenGUI::format(const std::string& pattern, double value) { return format_or_empty(pattern, value); }

std::string ScreenGUI::format(const std::string& pattern, const std::string& text, double value) {
  return format_or_empty(pattern, text, value);
}

std::string ScreenGUI::formatMinutes(double seconds) {
  // Has to come before the clamp, which lets NaN through; converting NaN to an integer is
  // undefined.
  if (std::isnan(seconds)) seconds = 0;
  // Beyond this the minutes no longer fit a long long; no display shows it.
  seconds = std::clamp(seconds, -1e15, 1e15);
  // Rounds up, so a countdown shows 00:00 only once no time is left: 89.2 becomes 90 and prints
  // "01:30". The sign is taken after rounding, so -0.5 prints "00:00" and -61.5 prints "-01:01".
  // Minutes do not roll over into hours: 6000 prints "100:00".
  const double t = std::ceil(seconds);
  const long long total = std::llabs(static_cast<long long>(t));
  return fmt::format("{}{:02d}:{:02d}", t < 0 ? "-" : "", total / 60, total % 60);
}

std::string ScreenGUI::formatSignificant(double value, int digits) {
  int e = 0;
  // e is the number of digits before the point minus one, and 0 for values below 10. Zero and
  // non-finite values skip the logarithm, whose result could not be converted to int.
  if (value != 0 && std::isfinite(value)) e = std::max(0, static_cast<int>(std::trunc(std::log10(std::fabs(value)))));
  // Each further digit before the point costs one decimal. With digits = 3, 5 prints "5.000",
  // 123.456 has e = 2 and prints "123.5", and 12345 has e = 4 and prints "12345".
  const int precision = digits < e ? 0 : digits - e;
  return fmt::format("{:.{}f}", value, precision);
}

Color ScreenGUI::namedColor(const std::string& name) {
  if (name == "blue") return Color::blue_4;
  if (name == "red") return Color::red_3;
  if (name == "green") return Color::green_4;
  if (name == "orange") return Color::orange_4;
  if (name == "gold") return Color::gold_4;
  // An unknown name gets the colour that applyColors() gives to ordinary buttons.
  return Color::dark_gray_5;
}

// ---------------------------------------------------------------------------
// Buttons

bool ScreenGUI::button(const std::string& label) {
  if (!nk_button_label(context, label.c_str())) return false;
  return clicked();
}

ScreenGUI& ScreenGUI::button(const Function& onPress, const std::string& label) {
  if (nk_button_label(context, label.c_str())) {
    // The event goes out before the callback runs, so it is emitted even if onPress throws.
    clicked();
    onPress();
  }
  return *this;
}

bool ScreenGUI::button(const std::string& label, const std::string& colorName) {
  // Changes a copy, so the theme's button style stays as it is for the widgets that follow.
  nk_style_button style = context->style.button;
  const nk_style_item colour = nk_style_item_color(namedColor(colorName));
  // Must run before `normal` is overwritten: while held down, the coloured button shows the
  // theme's ordinary background as feedback.
  style.active = style.normal;
  style.normal = colour;
  style.hover = colour;
  if (!nk_button_label_styled(context, &style, label.c_str())) return false;
  return clicked();
}

bool ScreenGUI::button(const std::string& label, bool selected, const std::string& colorName) {
  // A selected button keeps the colour all the time; an unselected one shows it only while held
  // down.
  if (selected) return button(label, colorName);
  nk_style_button style = context->style.button;
  style.active = nk_style_item_color(namedColor(colorName));
  if (!nk_button_label_styled(context, &style, label.c_str())) return false;
  return clicked();
}

ScreenGUI& ScreenGUI::progress(double value, double maximum) {
  const nk_size max = scaled(maximum);
  // Capped so that the bar never exceeds its range: 2.5 of 2 becomes 2000 of 2000. The bar is not
  // modifiable, so the local copy is simply dropped afterwards.
  nk_size current = std::min(scaled(value), max);
  nk_progress(context, &current, max, false);
  return *this;
}

// ---------------------------------------------------------------------------
// Popups

ScreenGUI& ScreenGUI::popup(bool& open, const std::string& title, const PopupBody& body) {
  if (!open) return *this;
  if (!nk_popup_begin(context, NK_POPUP_STATIC, title.c_str(), NK_WINDOW_NO_SCROLLBAR, nk_rect(-1, 0, 796, 480))) {
    open = false;
    return *this;
  }
  OnExit end{[this] { nk_popup_end(context); }};
  // Only lowers the flag, so the body can finish drawing after calling it. The popup itself is
  // closed below, while it is still begun, and the guard ends it afterwards.
  const Function close = [&open] { open = false; };
  body(close);
  if (!open) nk_popup_close(context);
  return *this;
}

ScreenGUI& ScreenGUI::popup(bool& open, const std::string& title, const std::string& message, const PopupBody& body) {
  // Capturing `body` by reference works because the inner popup() calls this lambda before it
  // returns.
  return popup(open, title, [this, message, &body](const Function& close) {
    nk_layout_row_begin(context, NK_DYNAMIC, 64, 3);
    nk_layout_row_push(context, 0.8f);
    nk_label(context, message.c_str(), NK_TEXT_CENTERED);
    nk_layout_row_push(context, 0.2f);
    if (button("Exit", "red")) close();
    // The body may be empty. It still runs in the frame in which Exit was pressed.
    if (body) body(close);
  });
}

ScreenGUI& ScreenGUI::popup_float(FloatEditState& state, const std::string& title, const std::string& message,
                                  const std::string& valuePattern, const std::function<void(double)>& onEnter) {
  // Everything is captured by reference, which holds because the popup runs this lambda at once
  // and does not keep it.
  return popup(state.open, title, message, [&](const Function& close) {
    nk_layout_row_begin(context, NK_DYNAMIC, 5, 0);
    nk_layout_row_begin(context, NK_DYNAMIC, 1000, 3);
    nk_layout_row_push(context, 0.5f);
    group(
        [this] {
          for (int i = 0; i < 12; ++i) button("Test");
        },
        2);
    nk_layout_row_push(context, 0.5f);
    group(
        [&] {
          // Shows the typed text, or the current value while nothing has been typed. It is drawn
          // before the keys, so a key press becomes visible in the next frame.
          button(state.text.empty() ? format(valuePattern, state.value) : state.text);
          rowDynamic(3, 0);
          for (const char* key : {"7", "8", "9", "4", "5", "6", "1", "2", "3", "-", "0", "."}) {
            if (!button(key)) continue;
            const char k = key[0];
            // The minus key toggles the sign at the front at any time, and a second point is
            // ignored. Pressing 1, ".", 5 and "-" gives "-1.5".
            if (k == '-') {
              if (!state.text.empty() && state.text.front() == '-')
                state.text.erase(0, 1);
              else
                state.text.insert(0, 1, '-');
            } else if (k == '.') {
              if (state.text.find('.') == std::string::npos) state.text.push_back('.');
            } else {
              state.text.push_back(k);
            }
          }
          rowDynamic(2, 0);
          if (button("Clear", "red")) state.text.clear();
          if (button("Enter", "blue")) {
            // onEnter receives state.value as it stands after this call, and runs before the
            // popup's flag is lowered.
            x2x::from_json(state.text, state.value);
            onEnter(state.value);
            close();
          }
        },
        1);
  });
}

// ---------------------------------------------------------------------------
// Theme and frame effects

ScreenGUI& ScreenGUI::applyColors() {
  // The array starts uninitialised and nk_style_from_table() reads its colours from it, so each
  // index that it uses needs an entry here.
  nk_color table[NK_COLOR_COUNT];
  table[NK_COLOR_TEXT] = Color::light_gray_5;
  table[NK_COLOR_WINDOW] = Color::dark_gray_1;
  table[NK_COLOR_HEADER] = Color::dark_gray_1;
  table[NK_COLOR_BORDER] = Color::black;
  table[NK_COLOR_BUTTON] = Color::dark_gray_5;
  table[NK_COLOR_BUTTON_HOVER] = Color::dark_gray_5;
  table[NK_COLOR_BUTTON_ACTIVE] = Color::blue_4;
  table[NK_COLOR_TOGGLE] = Color::dark_gray_4;
  table[NK_COLOR_TOGGLE_HOVER] = Color::dark_gray_3;
  table[NK_COLOR_TOGGLE_CURSOR] = Color::blue_4;
  table[NK_COLOR_SELECT] = Color::dark_gray_4;
  table[NK_COLOR_SELECT_ACTIVE] = Color::light_gray_5;
  table[NK_COLOR_SLIDER] = Color::black;
  table[NK_COLOR_SLIDER_CURSOR] = Color::blue_4;
  table[NK_COLOR_SLIDER_CURSOR_HOVER] = Color::blue_4;
  table[NK_COLOR_SLIDER_CURSOR_ACTIVE] = Color::blue_4;
  table[NK_COLOR_PROPERTY] = Color::dark_gray_2;
  table[NK_COLOR_EDIT] = Color::dark_gray_3;
  table[NK_COLOR_EDIT_CURSOR] = Color::blue_4;
  table[NK_COLOR_COMBO] = Color::dark_gray_2;
  table[NK_COLOR_CHART] = Color::dark_gray_2;
  table[NK_COLOR_CHART_COLOR] = Color::dark_gray_1;
  table[NK_COLOR_CHART_COLOR_HIGHLIGHT] = Color::blue_4;
  table[NK_COLOR_SCROLLBAR] = Color::light_gray_5;
  table[NK_COLOR_SCROLLBAR_CURSOR] = Color::dark_gray_4;
  table[NK_COLOR_SCROLLBAR_CURSOR_HOVER] = Color::dark_gray_4;
  table[NK_COLOR_SCROLLBAR_CURSOR_ACTIVE] = Color::dark_gray_4;
  table[NK_COLOR_TAB_HEADER] = Color::dark_gray_2;
  nk_style_from_table(context, table);

  // These refine the style just built from the table, so they must follow nk_style_from_table(),
  // which would overwrite them.
  nk_style& style = context->style;
  style.button.text_active = Color::light_gray_5;
  style.button.border_color_hover = Color::black;
  style.button.border_color_active = Color::black;
  style.chart.border_color = Color::black;
  return *this;
}

// Must run after applyColors(): nk_style_from_table() also resets borders, rounding and padding,
// and would set the window's border colour back to the table's black.
ScreenGUI& ScreenGUI::applyMetrics() {
  nk_style& style = context->style;
  style.button.border = 3;
  style.button.rounding = 6;

  style.checkbox.padding = nk_vec2(0, 0);
  style.checkbox.spacing = 12;
  style.checkbox.border = 6;

  style.slider.rounding = 0;
  style.slider.bar_height = 30;
  style.slider.cursor_size = nk_vec2(30, 30);

  style.progress.rounding = 6;
  style.progress.padding = nk_vec2(0, 0);

  style.window.border_color = Color::blue_4;
  style.window.border = 6;
  style.window.padding = nk_vec2(3, 6);
  style.window.group_border = 0;
  style.window.group_padding = nk_vec2(1, 1);
  style.window.popup_border = 0;
  style.window.popup_padding = nk_vec2(5, 20);
  return *this;
}

// Moves alpha by the fraction `rate` of the remaining distance on each call, regardless of
// timeStep. From 0 towards 1 at rate 0.1 it reaches 0.1, then 0.19; a rate of 1 jumps to the
// target.
ScreenGUI& ScreenGUI::fadeAlpha(double target, double rate) {
  alpha = alpha + (target - alpha) * rate;
  return *this;
}

ScreenGUI& ScreenGUI::fadeBackground(const Color& target, double rate) {
  // Here the rate is per unit of time, unlike in fadeAlpha(): a timeStep of 0.02 and a rate of 5
  // pass 0.1 to lerp().
  background.lerp(target, static_cast<float>(timeStep * rate));
  return *this;
}

void ScreenGUI::writeAlpha(float& out) const { out = static_cast<float>(alpha); }
