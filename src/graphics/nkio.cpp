/*
 * Draws styled buttons, rows for editable values, SI-scaled text and a unit chooser on top of the
 * nk widgets. A click on a number or string is passed to the ScreenPopup that set_keypad
 * registered for the context, while booleans are written on the spot. The label and button helpers
 * for SI values share si_text. One unit chooser can be open at a time across all contexts, and
 * units_popup has to be called again with the same factor for it to be drawn and answered. The
 * mutex covers the keypad map, not the chooser's state.
 */
#include "graphics/nkio.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/ButtonIO.h"
#include "graphics/ScreenGUI.h"
#include "graphics/ScreenPopup.h"

namespace nkio {

const nk_color accent{255, 120, 41, 255};
const nk_color accent_dark{191, 67, 0, 255};

// Each key is the factor a value is multiplied by, not the size of the prefix: 2500 times 1e-3 is
// 2.5, shown with K. Lookups need the exact same double, and operator[] adds an empty entry for a
// factor that is not listed, which then shows no prefix.
std::unordered_map<double, std::string> si_prefixes = {
    {1e-24, "Y"}, {1e-21, "Z"}, {1e-18, "E"}, {1e-15, "P"}, {1e-12, "T"}, {1e-9, "G"},
    {1e-6, "M"},  {1e-3, "K"},  {1.0, ""},    {1e3, "m"},   {1e6, "u"},   {1e9, "n"},
    {1e12, "p"},  {1e15, "f"},  {1e18, "a"},  {1e21, "z"},  {1e24, "y"}};

namespace {

// The order in which the SI text looks for a fitting prefix.
constexpr double kNkioPrefixOrder[] = {1e-24, 1e-21, 1e-18, 1e-15, 1e-12, 1e-9, 1e-6, 1e-3, 1.0,
                                       1e3,   1e6,   1e9,   1e12,  1e15,  1e18, 1e21, 1e24};

std::mutex nkio_mutex;
std::map<const nk_context*, ScreenPopup*>& nkio_keypads() {
  static std::map<const nk_context*, ScreenPopup*> keypads;
  return keypads;
}
// Marks by address whose chooser is open, null when none is. It is compared and handed out here
// but not dereferenced, and it does not own the IO.
const IO<double>* nkio_open_units = nullptr;
double nkio_units_found = 0;  // the factor when the open popup was opened

std::string nkio_general(double value, int digits) { return fmt::format("{:.{}g}", value, std::max(1, digits)); }

std::string nkio_value_text(const IOBase& io) {
  if (const auto* flag = dynamic_cast<const IO<bool>*>(&io)) return flag->value.get() ? "1" : "0";
  if (const auto* integer = dynamic_cast<const IO<int>*>(&io)) return std::to_string(integer->value.get());
  if (const auto* real = dynamic_cast<const IO<double>*>(&io)) return fmt::format("{:.16g}", real->value.get());
  if (const auto* text = dynamic_cast<const IO<std::string>*>(&io)) return text->value.get();
  return "";
}

}  // namespace

// The map keeps a plain pointer and owns nothing, so a popup has to be unregistered with null
// before it is destroyed.
void set_keypad(nk_context* ctx, ScreenPopup* popup) {
  std::lock_guard<std::mutex> lock(nkio_mutex);
  if (popup)
    nkio_keypads()[ctx] = popup;
  else
    nkio_keypads().erase(ctx);
}

ScreenPopup* keypad(nk_context* ctx) {
  std::lock_guard<std::mutex> lock(nkio_mutex);
  const auto found = nkio_keypads().find(ctx);
  return found == nkio_keypads().end() ? nullptr : found->second;
}

void apply_style(nk_context* ctx) {
  // The array starts uninitialised, so a colour index without an assignment below would reach
  // nk_style_from_table with an indeterminate value.
  nk_color table[NK_COLOR_COUNT];
  const auto grey = [](int v) { return nk_rgba(v, v, v, 255); };
  table[NK_COLOR_TEXT] = grey(245);
  table[NK_COLOR_WINDOW] = grey(0);
  table[NK_COLOR_HEADER] = grey(0);
  table[NK_COLOR_BORDER] = grey(235);
  table[NK_COLOR_BUTTON] = grey(70);
  table[NK_COLOR_BUTTON_HOVER] = grey(70);
  table[NK_COLOR_BUTTON_ACTIVE] = accent;
  table[NK_COLOR_TOGGLE] = grey(235);
  table[NK_COLOR_TOGGLE_HOVER] = grey(180);
  table[NK_COLOR_TOGGLE_CURSOR] = accent;
  table[NK_COLOR_SELECT] = grey(235);
  table[NK_COLOR_SELECT_ACTIVE] = grey(245);
  table[NK_COLOR_SLIDER] = grey(235);
  table[NK_COLOR_SLIDER_CURSOR] = accent;
  table[NK_COLOR_SLIDER_CURSOR_HOVER] = accent;
  table[NK_COLOR_SLIDER_CURSOR_ACTIVE] = accent;
  table[NK_COLOR_PROPERTY] = grey(70);
  table[NK_COLOR_EDIT] = grey(180);
  table[NK_COLOR_EDIT_CURSOR] = accent;
  table[NK_COLOR_COMBO] = grey(70);
  table[NK_COLOR_CHART] = grey(70);
  table[NK_COLOR_CHART_COLOR] = grey(45);
  table[NK_COLOR_CHART_COLOR_HIGHLIGHT] = nk_rgba(255, 0, 0, 255);
  table[NK_COLOR_SCROLLBAR] = grey(245);
  table[NK_COLOR_SCROLLBAR_CURSOR] = grey(235);
  table[NK_COLOR_SCROLLBAR_CURSOR_HOVER] = grey(235);
  table[NK_COLOR_SCROLLBAR_CURSOR_ACTIVE] = grey(235);
  table[NK_COLOR_TAB_HEADER] = grey(70);
  nk_style_from_table(ctx, table);

  // These settings follow nk_style_from_table because that call fills the style from the table and
  // would overwrite them.
  nk_style& style = ctx->style;
  style.slider.bar_height = 30;
  style.slider.cursor_size = {30, 30};
  style.button.border = 1;
  style.button.border_color_hover = style.button.border_color;
  style.button.border_color_active = accent_dark;
  style.button.text_active = grey(245);
  style.option.padding = {0, 0};
  style.option.spacing = 12;
  style.option.border = 6;
  style.chart.border_color = grey(180);
  style.chart.border = 1;
  style.window.border = 0;
  style.window.group_border = 0;
  style.window.popup_border = 2;
  style.window.group_padding = {0, 0};
  style.window.popup_padding = {5, 10};
}

// Changes a copy of the button style, so other buttons keep theirs. With on false only the pressed
// look takes the colour; with on true the normal and hover looks take it as well, along with the
// pressed text colour.
bool highlight_button(nk_context* ctx, const std::string& text, bool on, nk_color color) {
  nk_style_button style = ctx->style.button;
  style.active = nk_style_item_color(color);
  style.border_color_active = color;
  if (on) {
    style.normal = style.hover = nk_style_item_color(color);
    style.border_color = style.border_color_hover = color;
    style.text_normal = style.text_hover = style.text_active;
  }
  return nk_button_label_styled(ctx, &style, text.c_str());
}

bool colored_button(nk_context* ctx, const std::string& text, nk_color color) {
  nk_style_button style = ctx->style.button;
  style.normal = style.hover = style.active = nk_style_item_color(color);
  style.border_color = style.border_color_hover = style.border_color_active = color;
  style.text_normal = style.text_hover = style.text_active;
  return nk_button_label_styled(ctx, &style, text.c_str());
}

bool accent_button(nk_context* ctx, const std::string& text) { return colored_button(ctx, text, accent); }

void edit_button(nk_context* ctx, IOBase& io) {
  // ButtonIO is tested first, so an IO that also matches the boolean type gets a push button
  // instead of a checkbox. Without a registered keypad, clicks on numbers and strings do nothing.
  if (auto* button = dynamic_cast<ButtonIO*>(&io)) {
    if (nk_button_label(ctx, button->getLabel().c_str())) button->value.set(!button->value.get());
  } else if (auto* flag = dynamic_cast<IO<bool>*>(&io)) {
    nk_bool checked = flag->value.get();
    if (nk_checkbox_label(ctx, flag->getLabel().c_str(), &checked)) flag->value.set(checked);
  } else if (auto* integer = dynamic_cast<IO<int>*>(&io)) {
    if (nk_button_label(ctx, std::to_string(integer->value.get()).c_str()))
      if (ScreenPopup* popup = keypad(ctx)) popup->editInteger(*integer);
  } else if (auto* real = dynamic_cast<IO<double>*>(&io)) {
    if (nk_button_label(ctx, nkio_general(real->value.get(), 6).c_str()))
      if (ScreenPopup* popup = keypad(ctx)) popup->editFloat(*real);
  } else if (auto* text = dynamic_cast<IO<std::string>*>(&io)) {
    if (nk_button_label(ctx, text->value.get().c_str()))
      if (ScreenPopup* popup = keypad(ctx)) popup->editString(*text);
  }
}

void io_row(nk_context* ctx, IOBase& io) {
  const std::string label = io.getLabel();
  const std::string units = io.units.isUnset() ? std::string() : io.units.get();
  const bool known = dynamic_cast<IO<bool>*>(&io) || dynamic_cast<IO<int>*>(&io) ||
                     dynamic_cast<IO<double>*>(&io) || dynamic_cast<IO<std::string>*>(&io);
  // An IO of another type leaves before any row is laid out, so it takes up no blank space.
  if (!known) return;
  if (io.readonly.get()) {
    nk_layout_row_dynamic(ctx, 40, 1);
    nk_label(ctx, (label + " " + nkio_value_text(io) + units).c_str(), NK_TEXT_LEFT);
  } else if (dynamic_cast<ButtonIO*>(&io) || dynamic_cast<IO<bool>*>(&io)) {
    nk_layout_row_dynamic(ctx, 40, 1);
    edit_button(ctx, io);
  } else {
    nk_layout_row_dynamic(ctx, 40, 2);
    nk_label(ctx, label.c_str(), NK_TEXT_LEFT);
    edit_button(ctx, io);
  }
}

void on_off_row(nk_context* ctx, IO<bool>& io, const std::string& off, const std::string& on) {
  nk_layout_row_dynamic(ctx, 40, 3);
  nk_label_colored(ctx, io.getLabel().c_str(), NK_TEXT_LEFT, ctx->style.text.color);
  // Read once, so both buttons are drawn from the same state even if the first click changes the
  // value.
  const bool value = io.value.get();
  if (highlight_button(ctx, off, !value, accent)) io.value.set(false);
  if (highlight_button(ctx, on, value, accent)) io.value.set(true);
}

// The digits are shared between the whole part and the decimals. For 1234.5 with 5 digits, log10
// is about 3.09, whole is 3 and 2 decimals remain, giving 1234.50. Values below 1 have a negative
// or zero whole and keep all decimals.
std::string fixed_text(int digits, double value) {
  int decimals = digits;
  if (value != 0) {
    const double magnitude = std::log10(std::fabs(value));
    // Infinity and NaN have no finite logarithm, and converting that to int would be undefined, so
    // they count as 0.
    const int whole = std::isfinite(magnitude) ? static_cast<int>(magnitude) : 0;
    decimals = std::max(0, digits - std::max(0, whole));
  }
  return fmt::format("{:.{}f}", value, std::max(0, decimals));
}

bool fixed_label(nk_context* ctx, int digits, double value) {
  nk_label_colored(ctx, fixed_text(digits, value).c_str(), NK_TEXT_RIGHT, ctx->style.text.color);
  return true;
}

std::string si_text(const IO<double>& io, int digits) {
  const double value = io.value.get();
  if (io.units.isUnset()) return nkio_general(value, digits);
  const std::string units = io.units.get();
  // The first fitting factor wins, tried from the smallest up. For 0.0025 with units V, 1e3 is the
  // first to land between 1 and 1000, giving 2.5mV; 1000 already fits at 1e-3 and gives 1KV.
  for (const double factor : kNkioPrefixOrder) {
    const double scaled = std::fabs(value * factor);
    if (scaled >= 1 && scaled <= 1000) return nkio_general(value * factor, digits) + si_prefixes[factor] + units;
  }
  // Zero, NaN and values beyond the prefixes fit no factor and are shown unscaled.
  return nkio_general(value, digits) + units;
}

bool si_label(nk_context* ctx, const IO<double>& io, int digits) {
  nk_label(ctx, si_text(io, digits).c_str(), NK_TEXT_LEFT);
  return true;
}

bool si_button(nk_context* ctx, const IO<double>& io, int digits) {
  return nk_button_label(ctx, si_text(io, digits).c_str());
}

bool labelled_si_button(nk_context* ctx, const IO<double>& io, int digits, bool on, nk_color color) {
  return highlight_button(ctx, io.getLabel() + " " + si_text(io, digits), on, color);
}

// The button shows the current prefix and opens the chooser; the choice reaches the caller through
// factor.value, not the return value.
bool units_popup(nk_context* ctx, IO<double>& factor, const std::string& units, const std::vector<double>& allowed) {
  const double found = factor.value.get();
  if (nk_button_label(ctx, (si_prefixes[found] + units).c_str()) && !nkio_open_units) {
    nkio_open_units = &factor;
    nkio_units_found = found;
    // The click that opened the popup must not press a button in it.
    nk_mouse_button& left = ctx->input.mouse.buttons[NK_BUTTON_LEFT];
    left.down = false;
    left.clicked = 0;
  }
  if (nkio_open_units != &factor) return false;

  if (font_normal) nk_style_set_font(ctx, &font_normal->handle);
  // Each choice gets 90 units of width, centred in 780: three choices make 270, starting at x 255.
  const float width = 90.0f * static_cast<float>(allowed.size());
  // If the popup cannot begin, the marker stays set and the next call tries again; nk_popup_end
  // belongs only to a successful begin.
  if (!nk_popup_begin(ctx, NK_POPUP_STATIC, "", NK_WINDOW_NO_SCROLLBAR, nk_rect((780 - width) / 2, 132, width, 215)))
    return false;
  nk_layout_row_dynamic(ctx, 0, 1);
  nk_label(ctx, "Select Units", NK_TEXT_CENTERED);
  nk_layout_row_dynamic(ctx, 0, static_cast<int>(std::max<std::size_t>(1, allowed.size())));
  bool chosen = false;
  for (const double candidate : allowed) {
    if (highlight_button(ctx, si_prefixes[candidate] + units, candidate == factor.value.get(), accent)) {
      if (factor.value.isUnset() || factor.value.get() != candidate) factor.value.set(candidate);
      nkio_open_units = nullptr;
      nk_popup_close(ctx);
      chosen = true;
      break;
    }
  }
  // Skipped after a choice, since the popup is already closing and a Cancel there could undo it.
  if (!chosen) {
    nk_layout_row_dynamic(ctx, 0, 1);
    if (nk_button_label(ctx, "Cancel")) {
      factor.value.set(nkio_units_found);
      nkio_open_units = nullptr;
      nk_popup_close(ctx);
    }
  }
  nk_popup_end(ctx);
  return false;
}

const IO<double>* open_units_popup() { return nkio_open_units; }

// Digits follow the global C++ locale: one that groups thousands with commas shows 1234567 as
// 1,234,567.
std::string int_text(int value) {
  std::ostringstream out;
  const std::locale global;
  if (global != std::locale::classic()) out.imbue(global);
  out << value;
  return out.str();
}

}  // namespace nkio
