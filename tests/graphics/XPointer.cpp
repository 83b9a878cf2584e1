/*
 * Opens a client connection of its own to the named X server, fills in one motion or button event
 * for the window, sends it and closes the connection again.
 */
#include "XPointer.h"

#include <X11/Xlib.h>

namespace test {

bool send_pointer_event(const std::string& display_name, unsigned long window, PointerEvent kind, int x, int y) {
  ::Display* client = XOpenDisplay(display_name.c_str());
  if (!client) return false;
  XEvent event{};
  long mask = 0;
  if (kind == PointerEvent::Move) {
    event.type = MotionNotify;
    event.xmotion.window = window;
    event.xmotion.x = x;
    event.xmotion.y = y;
    event.xmotion.same_screen = True;
    mask = PointerMotionMask;
  } else {
    event.type = kind == PointerEvent::Press ? ButtonPress : ButtonRelease;
    event.xbutton.window = window;
    event.xbutton.button = Button1;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    mask = kind == PointerEvent::Press ? ButtonPressMask : ButtonReleaseMask;
  }
  const bool sent = XSendEvent(client, window, True, mask, &event) != 0;
  // XSendEvent only queues the request on this connection; the sync flushes it and waits until the
  // server has handled it, before the connection goes.
  XSync(client, False);
  XCloseDisplay(client);
  return sent;
}

}  // namespace test
