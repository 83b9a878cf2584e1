#pragma once
// Pointer events sent to a window of a display server, as the server would
// deliver them to the window's client. Kept apart from the display's headers:
// the server's client library names a type as our display composite does.

#include <string>

namespace test {

enum class PointerEvent { Move, Press, Release };

// Sends one event at (x, y) in window coordinates (the first button for a
// press or release); false when the server cannot be reached.
bool send_pointer_event(const std::string& display_name, unsigned long window, PointerEvent event, int x, int y);

}  // namespace test
