// A bare X11 window for the stand-in tests: takes the input focus, prints
// "ready" once mapped, then one line per key press ("<key> <modifiers>",
// the key as its unshifted keysym; modifier keys alone are skipped) until
// Escape arrives.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdio>
#include <string>

int main() {
  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_key_logger: cannot open display\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 200, 100, 0,
                                      BlackPixel(display, screen), WhitePixel(display, screen));
  XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
  XMapRaised(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify) {
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
      XSync(display, False);
      std::printf("ready\n");
      std::fflush(stdout);
    } else if (event.type == KeyPress) {
      const KeySym sym = XkbKeycodeToKeysym(display, event.xkey.keycode, 0, 0);
      if (IsModifierKey(sym))
        continue;
      const char *name = XKeysymToString(sym);
      const unsigned state = event.xkey.state;
      std::string mods;
      if (state & ControlMask)
        mods += "ctrl+";
      if (state & Mod1Mask)
        mods += "alt+";
      if (state & ShiftMask)
        mods += "shift+";
      if (state & Mod4Mask)
        mods += "super+";
      if (!mods.empty())
        mods.pop_back();
      std::printf("%s %s\n", name ? name : "?", mods.empty() ? "-" : mods.c_str());
      std::fflush(stdout);
      if (sym == XK_Escape)
        break;
    }
  }
  XCloseDisplay(display);
  return 0;
}
