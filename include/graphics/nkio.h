#pragma once
// IO widgets of the immediate-mode display: a style set-up, buttons with
// highlight colours, one row per IO (label and value, editable through the
// keypad popup kept with the frame's context), an on/off selector, value
// labels with an SI prefix for the IO's units, and a popup that chooses the
// unit prefix of a scale factor. Each draws into the current row of the
// current window of the context given first.
//
// The SI prefixes are walked in one fixed order, from "Y" (1e-24) through ""
// (1) to "y" (1e24), so that of two fitting prefixes the one with the
// smaller factor is always chosen: 1 V reads "1V" and 1000 V "1KV".
//
// Threads: the display's refresh thread; IO values are set there. The keypad
// popups kept with contexts and the open units popup are process-wide; the
// IOs and popups they name must outlive their use.

#include <string>
#include <unordered_map>
#include <vector>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "graphics/nk.h"

class ScreenPopup;

namespace nkio {

extern const nk_color accent;       // highlight and accent buttons, active states
extern const nk_color accent_dark;  // the border of a pressed button

// Scale factor (the number that turns base units into prefixed ones) to
// prefix; a factor looked up that is not there is added with "".
extern std::unordered_map<double, std::string> si_prefixes;

// The keypad popup that the widgets drawn with this context open; null when
// the page keeps none.
void set_keypad(nk_context* ctx, ScreenPopup* popup);
ScreenPopup* keypad(nk_context* ctx);

void apply_style(nk_context* ctx);

bool highlight_button(nk_context* ctx, const std::string& text, bool on, nk_color color);
bool accent_button(nk_context* ctx, const std::string& text);
bool colored_button(nk_context* ctx, const std::string& text, nk_color color);

// The IO's editable value by its type: a button IO's label toggles it, a bool
// IO is a checkbox, an int, double or string IO a button that opens the
// keypad on it.
void edit_button(nk_context* ctx, IOBase& io);
// One row of 40 pixels for the IO.
void io_row(nk_context* ctx, IOBase& io);
void on_off_row(nk_context* ctx, IO<bool>& io, const std::string& off, const std::string& on);

// The value in fixed notation with digits - (whole part of log10 |value|)
// decimals, right-aligned.
bool fixed_label(nk_context* ctx, int digits, double value);
std::string fixed_text(int digits, double value);
// The value with an SI prefix before the IO's units, with `digits`
// significant digits; the number alone when the units were never set.
std::string si_text(const IO<double>& io, int digits);
bool si_label(nk_context* ctx, const IO<double>& io, int digits);
bool si_button(nk_context* ctx, const IO<double>& io, int digits);
bool labelled_si_button(nk_context* ctx, const IO<double>& io, int digits, bool on, nk_color color);

// The prefix button of a scale factor IO and, while open, its popup of the
// allowed factors; false. "Cancel" puts back the factor the IO held when the
// popup was opened, also when something else changed it meanwhile.
bool units_popup(nk_context* ctx, IO<double>& factor, const std::string& units, const std::vector<double>& allowed);
// The IO whose units popup is open; null when none.
const IO<double>* open_units_popup();

// Decimal, with the digit grouping of the global locale when it is not the
// classic one.
std::string int_text(int value);

}  // namespace nkio
