/*
 * Registers system-wide key and mouse-button shortcuts by grabbing them on the X root window, and
 * picks their presses and releases out of GDK's event stream. Adding one parses its text, grabs it
 * under four lock-key combinations and stores a record with its handler; the event filter then
 * matches events against those records. The filter holds a raw pointer to the object, so it is
 * removed before the object goes.
 */
#include "platform/shell/accelerator.h"
#include "platform/shell/gtk_internal.h"

// After our headers: Xlib defines macros (Status, None, Bool) that clash with them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

namespace quor::platform::shell::gtk {
namespace {

// Lock keys that must not stop a shortcut: Caps Lock, Num Lock, both.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class X11Shortcuts final : public Shortcuts {
 public:
  X11Shortcuts(GdkDisplay* gdk, Display* x) : gdk_(gdk), x_(x), root_(DefaultRootWindow(x)) {
    // A held key then sends repeated presses with no releases between them, so the down mark in
    // each record is enough to drop the repeats.
    XkbSetDetectableAutoRepeat(x_, True, nullptr);
    gdk_window_add_filter(nullptr, filter, this);
  }
  ~X11Shortcuts() override {
    clear();
    gdk_window_remove_filter(nullptr, filter, this);
  }

  quor::Status add(const std::string& accelerator, std::function<void(bool)> handler) override {
    auto a = QUOR_TRY(parse_accelerator(accelerator));
    unsigned mods = (a.control ? ControlMask : 0) | (a.shift ? ShiftMask : 0) | (a.alt ? Mod1Mask : 0) |
                    (a.super ? Mod4Mask : 0);
    Grab grab{mods, 0, 0, std::move(handler), false};
    gdk_x11_display_error_trap_push(gdk_);
    if (a.button) {
      grab.button = static_cast<unsigned>(*a.button);
      // X matches modifiers exactly, so each lock state needs its own grab: Control+Shift is 5 and
      // is grabbed as 5, 7, 21 and 23.
      for (unsigned extra : kIgnored)
        XGrabButton(x_, grab.button, mods | extra, root_, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                    GrabModeAsync, None, None);
    } else {
      KeySym sym = XStringToKeysym(a.key.c_str());
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x_, sym);
      if (!code) {
        gdk_x11_display_error_trap_pop_ignored(gdk_);
        return fail("this keyboard has no " + a.key + " key");
      }
      grab.keycode = code;
      for (unsigned extra : kIgnored) XGrabKey(x_, code, mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
    }
    // Grab errors arrive asynchronously; this round trip brings them in while the trap is still
    // set, so a refusal is seen here.
    XSync(x_, False);
    if (gdk_x11_display_error_trap_pop(gdk_)) {
      // Some of the four grabs may have succeeded before one was refused, so all are undone.
      release(grab);
      return fail("another program holds that shortcut");
    }
    grabs_.push_back(std::move(grab));
    return ok();
  }

  void clear() override {
    for (auto& g : grabs_) release(g);
    grabs_.clear();
  }

 private:
  struct Grab {
    unsigned mods;
    // Zero for a button shortcut, as button is zero for a key; release and filter tell the two
    // kinds apart by these zeros.
    unsigned keycode;
    unsigned button;
    std::function<void(bool)> handler;
    bool down;
  };

  void release(const Grab& g) {
    gdk_x11_display_error_trap_push(gdk_);
    for (unsigned extra : kIgnored) {
      if (g.button) XUngrabButton(x_, g.button, g.mods | extra, root_);
      else XUngrabKey(x_, g.keycode, g.mods | extra, root_);
    }
    XSync(x_, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* e = static_cast<XEvent*>(native);
    bool key = e->type == KeyPress || e->type == KeyRelease;
    bool button = e->type == ButtonPress || e->type == ButtonRelease;
    if (!key && !button) return GDK_FILTER_CONTINUE;
    unsigned state = (key ? e->xkey.state : e->xbutton.state) & ~(LockMask | Mod2Mask);
    bool pressed = e->type == KeyPress || e->type == ButtonPress;
    for (auto& g : self->grabs_) {
      // A key's release matches whatever the modifiers, since Control may be let go before the
      // key; its press must match them exactly.
      bool same = key ? (g.keycode && g.keycode == e->xkey.keycode && (pressed ? state == g.mods : true))
                      : (g.button && g.button == e->xbutton.button);
      if (!same) continue;
      if (pressed == g.down) return GDK_FILTER_REMOVE;  // auto-repeat
      g.down = pressed;
      if (g.handler) g.handler(pressed);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* gdk_;
  Display* x_;
  ::Window root_;
  std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<Shortcuts> make_x11_shortcuts() {
  GdkDisplay* display = gdk_display_get_default();
  // Null under another GDK backend such as Wayland, or with no display open.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_unique<X11Shortcuts>(display, gdk_x11_display_get_xdisplay(display));
}

}  // namespace quor::platform::shell::gtk
