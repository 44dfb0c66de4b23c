#pragma once
// Pointer events for tests that drive an editor window as a user would.

#include <X11/Xlib.h>

// Sends a button press or release, or a motion with button 1 held, at
// (px, py) to window w, and waits until the server has handled it.
inline void sendPointer(Display *x, Window w, int type, int px, int py, unsigned button,
                        Time time) {
  XEvent e{};
  e.type = type;
  e.xany.window = w;
  if (type == MotionNotify) {
    e.xmotion.x = px;
    e.xmotion.y = py;
    e.xmotion.state = Button1Mask;
    e.xmotion.same_screen = True;
  } else {
    e.xbutton.x = px;
    e.xbutton.y = py;
    e.xbutton.button = button;
    e.xbutton.time = time;
    e.xbutton.same_screen = True;
  }
  XSendEvent(x, w, False, 0, &e);
  XSync(x, False);
}
