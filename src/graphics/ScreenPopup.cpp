/*
 * Shows a modal dialog with an edit field and an on-screen keyboard, and writes the typed text
 * back to the value it was opened for. An edit call fills the text buffer, then opened() stores
 * the target and shows the popup. While it is open, render() draws it; a pressed key goes into a
 * queue, and feedInput() later hands that queue to Nuklear, whose edit field changes the buffer on
 * the following render(). OK runs apply(), which picks the parser from the target's type, closes
 * the popup and emits an event; Cancel just closes.
 */
#include "graphics/ScreenPopup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "graphics/nk.h"
#include "graphics/nkio.h"

namespace {

// Key rows; the first character of a key is what it types.
const std::vector<std::vector<const char*>> kNumericKeys = {
    {"7", "8", "9", "e"}, {"4", "5", "6", "."}, {"1", "2", "3", "-"}, {"0"}};
const std::vector<std::vector<const char*>> kLowerKeys = {
    {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"},
    {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"},
    {"a", "s", "d", "f", "g", "h", "j", "k", "l", " "},
    {"AB", "z", "x", "c", "v", "b", "n", "m", ",", "."}};
// The AB key has to stay in this set too: it is what switches back to lower case.
const std::vector<std::vector<const char*>> kUpperKeys = {
    {"!", "@", "#", "$", "%", "^", "&", "*", "(", ")"},
    {"Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P"},
    {"A", "S", "D", "F", "G", "H", "J", "K", "L", ":"},
    {"AB", "Z", "X", "C", "V", "B", "N", "M", "\"", "?"}};

constexpr float kKeyRowHeight = 70;
constexpr float kEditRowHeight = 60;
constexpr float kLabelRowHeight = 30;

// The whole text as a double: an optional sign, then nan (with an optional
// parenthesised part), inf or infinity in any case, or a decimal number with
// an optional exponent. False for anything else (a text cut short after its
// exponent mark or sign included).
bool popup_parse_double(const std::string& text, double& out) {
  // strtod skips leading white space, so it is refused here; trailing characters are caught by the
  // end check below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  // strtod would also read hexadecimal numbers.
  if (text.find_first_of("xXpP") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // For "1.5e" strtod stops after "1.5", so end falls short of the text and the input is refused.
  if (end != text.c_str() + text.size()) return false;
  out = value;
  return true;
}

// Takes an optional sign and at least one decimal digit, with no spaces; out is written only on
// success.
bool popup_parse_int(const std::string& text, int& out) {
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  if (at == text.size()) return false;
  for (std::size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // strtoll sets errno on overflow but does not reset it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // With a 32-bit int, 2147483648 still fits long long and is stopped by the INT_MAX test; a
  // number too long even for long long is stopped by ERANGE.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

ScreenPopup::ScreenPopup(const VTree& tree) : BasePopup(tree) {}

ScreenPopup::~ScreenPopup() = default;

// Common last step of the edit calls, after the text is set. upperCase is not reset here, so the
// letter keys come back in the case they were left in.
void ScreenPopup::opened(IOBase* io, int kind, int layout) {
  target = io;
  entryKind = kind;
  keyLayout = layout;
  closed = false;
  focusRequest = true;
  show();
}

void ScreenPopup::editFloat(IO<double>& io) {
  // Sixteen significant digits show 0.1 as 0.1; seventeen would give 0.10000000000000001.
  setText(fmt::format("{:.16g}", io.value.get()));
  opened(&io, Float, Numeric);
}

void ScreenPopup::editInteger(IO<int>& io) {
  setText(nkio::int_text(io.value.get()));
  opened(&io, Integer, Numeric);
}

void ScreenPopup::editString(IO<std::string>& io) {
  setText(io.value.get());
  opened(&io, Text, Letters);
}

// Cuts the value to kTextSize - 1 bytes to leave room for the terminator. length must match the
// text, because Nuklear edits by length.
void ScreenPopup::setText(const std::string& value) {
  length = static_cast<int>(std::min(value.size(), kTextSize - 1));
  std::memcpy(text, value.data(), static_cast<std::size_t>(length));
  text[length] = '\0';
}

void ScreenPopup::clearText() { setText(""); }

void ScreenPopup::close() {
  closed = true;
  hide();
}

// An empty or unparsable text leaves the value as it was, yet the popup still closes and the event
// is still sent, so the event does not prove a change.
void ScreenPopup::apply() {
  const std::string value = textValue();
  if (target && !value.empty()) {
    if (auto* real = dynamic_cast<IO<double>*>(target)) {
      double parsed = 0;
      if (popup_parse_double(value, parsed)) real->value.set(parsed);
    } else if (auto* integer = dynamic_cast<IO<int>*>(target)) {
      int parsed = 0;
      if (popup_parse_int(value, parsed)) integer->value.set(parsed);
    } else if (auto* string = dynamic_cast<IO<std::string>*>(target)) {
      string->value.set(value);
    }
  }
  // Closing comes before the event, so a handler that opens the popup again is not undone.
  close();
  emit(EVENT_APPLIED);
}

// Nuklear expects these calls between nk_input_begin and nk_input_end. Queued characters go in
// ahead of queued keys, whatever order they were pressed in.
void ScreenPopup::feedInput(nk_context* context) {
  while (!pendingCharacters.empty()) {
    nk_input_char(context, pendingCharacters.front());
    pendingCharacters.pop_front();
  }
  while (!pendingKeys.empty()) {
    const auto key = static_cast<nk_keys>(pendingKeys.front());
    pendingKeys.pop_front();
    // Nuklear counts changes of the key state, so without the release the next backspace would go
    // unnoticed.
    nk_input_key(context, key, true);
    nk_input_key(context, key, false);
  }
}

void ScreenPopup::keyRows(nk_context* ctx) {
  if (keyLayout == Hidden) {
    nk_layout_row_dynamic(ctx, kKeyRowHeight, 1);
    nk_label(ctx, "", NK_TEXT_LEFT);
    return;
  }
  const bool letters = keyLayout == Letters;
  // The set is chosen before the loop, so a case switch in mid-loop shows on the next render().
  const auto& rows = letters ? (upperCase ? kUpperKeys : kLowerKeys) : kNumericKeys;
  for (const auto& row : rows) {
    // Columns share the width equally, so the lone "0" of the numeric keys fills its row.
    nk_layout_row_dynamic(ctx, kKeyRowHeight, static_cast<int>(row.size()));
    for (const char* key : row) {
      // Handled apart, since the general branch would type its first character, an A.
      if (letters && std::strcmp(key, "AB") == 0) {
        if (nkio::highlight_button(ctx, key, upperCase, nkio::accent)) {
          upperCase = !upperCase;
          focusRequest = true;
        }
        continue;
      }
      const bool pressed = letters ? nkio::highlight_button(ctx, key, false, nkio::accent) : nk_button_label(ctx, key);
      if (pressed) {
        pendingCharacters.push_back(key[0]);
        // Clicking a key takes the focus from the edit field; the next render() gives it back.
        focusRequest = true;
      }
    }
  }
}

void ScreenPopup::render(nk_context* ctx) {
  if (!open || !ctx) return;
  const struct nk_rect rect = entryKind == Text ? nk_rect(25, 2, 730, 475) : nk_rect(165, 2, 450, 475);
  // nk_popup_end may only follow a successful begin, hence the early return.
  if (!nk_popup_begin(ctx, NK_POPUP_STATIC, "", NK_WINDOW_NO_SCROLLBAR, rect)) return;

  nk_layout_row_dynamic(ctx, kLabelRowHeight, 1);
  nk_label(ctx, target ? target->getLabel().c_str() : "", NK_TEXT_CENTERED);

  nk_layout_row_begin(ctx, NK_DYNAMIC, kEditRowHeight, 4);
  nk_layout_row_push(ctx, 0.15f);
  // Hiding the keys also hides Cancel and OK, so this button is what brings them back. The rows
  // below read keyLayout afterwards and follow in the same pass.
  if (nkio::highlight_button(ctx, "H", keyLayout == Hidden, nkio::accent)) {
    if (keyLayout == Hidden)
      keyLayout = entryKind == Text ? Letters : Numeric;
    else
      keyLayout = Hidden;
  }
  nk_layout_row_push(ctx, 0.55f);
  if (focusRequest) {
    // Applies to the next edit widget, so it must come before nk_edit_string.
    nk_edit_focus(ctx, 0);
    focusRequest = false;
  }
  nk_edit_string(ctx, static_cast<nk_flags>(NK_EDIT_FIELD) | NK_EDIT_AUTO_SELECT, text, &length, kEditMax, nk_filter_default);
  // Nuklear does not terminate the buffer. The index stays inside it as long as kEditMax is below
  // kTextSize.
  text[length] = '\0';
  nk_layout_row_push(ctx, 0.15f);
  if (nk_button_label(ctx, "\xC3\x97")) clearText();  // ×
  nk_layout_row_push(ctx, 0.15f);
  if (nk_button_label(ctx, "\xC2\xAB")) {  // «
    pendingKeys.push_back(NK_KEY_BACKSPACE);
    focusRequest = true;
  }
  nk_layout_row_end(ctx);

  keyRows(ctx);

  if (keyLayout != Hidden) {
    nk_layout_row_begin(ctx, NK_DYNAMIC, kEditRowHeight, 3);
    nk_layout_row_push(ctx, 0.4f);
    nk_label(ctx, "", NK_TEXT_LEFT);
    nk_layout_row_push(ctx, 0.3f);
    if (nk_button_label(ctx, "Cancel")) {
      // No return here: the row and the popup must still be ended below.
      close();
      nk_popup_close(ctx);
    }
    nk_layout_row_push(ctx, 0.3f);
    if (nkio::accent_button(ctx, "OK")) {
      apply();
      nk_popup_close(ctx);
    }
    nk_layout_row_end(ctx);
  }
  nk_popup_end(ctx);
}
