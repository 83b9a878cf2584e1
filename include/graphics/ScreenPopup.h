#pragma once
// The keypad popup of the immediate-mode display: edits one IO value with a
// numeric keypad (integers and floating-point values) or a two-case letter
// keyboard (texts), an edit field, clear and backspace keys, a key that hides
// the keys, and "Cancel" and "OK". The IO widgets (graphics/nkio.h) open it
// on the popup kept with the frame's context; a page that wants editable
// values makes one and keeps it there (nkio::set_keypad).
//
// The keys do not type into the edit field directly: they queue characters
// and keys, which the renderer's input step of the next frame hands to the
// layer as text input and key presses (feedInput), so the field edits them
// as it would typed ones.
//
// Threads: drawn and operated on the display's refresh thread; the target's
// value is set there. The target is not owned: the page keeps it alive while
// the popup is open.

#include <cstddef>
#include <deque>
#include <string>

#include "core/IO.h"
#include "graphics/BasePopup.h"

class ScreenPopup : public BasePopup {
 public:
  enum EntryKind { Text = 0, Float = 1, Integer = 2 };
  enum KeyLayout { Numeric = 0, Letters = 1, Hidden = 3 };
  static constexpr std::size_t kTextSize = 256;
  static constexpr int kEditMax = 64;
  static constexpr Events EVENT_APPLIED = static_cast<Events>(2);

  explicit ScreenPopup(const VTree& tree);
  ~ScreenPopup() override;

  // Open the popup on the IO with its value as text.
  void editFloat(IO<double>& io);
  void editInteger(IO<int>& io);
  void editString(IO<std::string>& io);
  void setText(const std::string& text);
  void clearText();
  // Cancelled: changed and closed.
  void close();
  // The text into the target's value, then closed; fires EVENT_APPLIED.
  void apply();

  void render(nk_context* context) override;
  // The queued characters and keys as the frame's text input and key
  // presses; between nk_input_begin and nk_input_end.
  void feedInput(nk_context* context);

  std::string textValue() const { return std::string(text, static_cast<std::size_t>(length)); }

  char text[kTextSize] = {};
  int length = 0;
  int entryKind = Float;
  int keyLayout = Numeric;
  bool upperCase = false;
  bool focusRequest = true;
  IOBase* target = nullptr;
  bool closed = false;
  std::deque<char> pendingCharacters;
  std::deque<int> pendingKeys;

 private:
  void opened(IOBase* io, int kind, int layout);
  void keyRows(nk_context* context);
};
