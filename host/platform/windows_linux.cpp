// Implemented: app windows on X11 with an EWMH window manager (openbox, xfwm4, mutter, kwin...): windows found
// through _NET_CLIENT_LIST (or the window tree when no manager runs) by title and by the owning process
// (_NET_WM_PID checked against our browser's process, its descendants and its process group); frames taken
// away with _MOTIF_WM_HINTS; _NET_WM_STATE_ABOVE, _FULLSCREEN and _MAXIMIZED_* asked of the window manager;
// keyboard focus through _NET_ACTIVE_WINDOW; the F11 key through XTest.
// Not available: Wayland-native windows (XWayland windows work).
#include "platform/windows.h"

#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "platform/x11_linux.h"

namespace {

Atom atom(XDisplay* d, const char* name) { return XInternAtom(d, name, False); }

// The parent process of `pid`, or 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The command name in brackets may itself hold spaces and brackets: the fields after it follow the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0;
  rest >> state >> ppid;
  return static_cast<pid_t>(ppid);
}

bool belongsTo(pid_t pid, pid_t owner) {
  if (pid <= 0 || owner <= 0) return false;
  if (pid == owner || ::getpgid(pid) == owner) return true;
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    pid = parentOf(pid);
    if (pid == owner) return true;
  }
  return false;
}

std::string latin1ToUtf8(const unsigned char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string textProperty(XDisplay* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, atom(d, name), 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data && format == 8 && actual == type)
    out.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::string windowTitle(XDisplay* d, Window w) {
  std::string title = textProperty(d, w, "_NET_WM_NAME", atom(d, "UTF8_STRING"));
  if (!title.empty()) return title;
  XTextProperty tp{};
  if (XGetWMName(d, w, &tp) && tp.value) {
    if (tp.encoding == XA_STRING)
      title = latin1ToUtf8(tp.value, tp.nitems);
    else
      title.assign(reinterpret_cast<char*>(tp.value), tp.nitems);
    XFree(tp.value);
  }
  return title;
}

bool hasWindowManager(XDisplay* d) {
  auto check = cardinalProperty(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.empty()) return false;
  XWindowAttributes a{};
  bool alive = XGetWindowAttributes(d, static_cast<Window>(check[0]), &a) != 0;
  XSync(d, False);
  takeXError();
  return alive;
}

// A client window at or below `w` (the one carrying WM_STATE), for managers without _NET_CLIENT_LIST.
Window clientBelow(XDisplay* d, Window w, int depth) {
  Atom wmState = atom(d, "WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  if (type != None) return w;
  if (depth == 0) return None;
  Window root = None, parent = None, *kids = nullptr;
  unsigned n = 0;
  Window found = None;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && found == None; ++i) found = clientBelow(d, kids[i], depth - 1);
  }
  if (kids) XFree(kids);
  return found;
}

std::vector<Window> topLevelWindows(XDisplay* d) {
  std::vector<Window> out;
  for (unsigned long w : cardinalProperty(d, DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(w);
  if (!out.empty()) return out;
  Window root = None, parent = None, *kids = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    // Top of the stacking order first, as the user sees them.
    for (unsigned i = n; i-- > 0;) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.override_redirect) continue;
      Window client = clientBelow(d, kids[i], 2);
      out.push_back(client != None ? client : kids[i]);
    }
  }
  if (kids) XFree(kids);
  return out;
}

bool sameMachine(XDisplay* d, Window w) {
  std::string machine = textProperty(d, w, "WM_CLIENT_MACHINE", XA_STRING);
  if (machine.empty()) return true;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return true;
  return machine == host;
}

enum StateAction : long { stateRemove = 0, stateAdd = 1 };

void sendState(XDisplay* d, Window w, StateAction action, const char* first, const char* second = nullptr) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, "_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = action;
  e.xclient.data.l[1] = static_cast<long>(atom(d, first));
  e.xclient.data.l[2] = second ? static_cast<long>(atom(d, second)) : 0;
  e.xclient.data.l[3] = 1;  // a normal application asks
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

bool hasState(XDisplay* d, Window w, const char* state) {
  Atom wanted = atom(d, state);
  for (unsigned long a : cardinalProperty(d, w, "_NET_WM_STATE", XA_ATOM))
    if (a == wanted) return true;
  return false;
}

Result<WindowRect> outerRectOf(XDisplay* d, Window w) {
  Window rootWin = DefaultRootWindow(d);
  Window cur = w;
  // Under a reparenting manager the frame is the outer window: climb to the child of the root.
  for (int depth = 0; depth < 16; ++depth) {
    Window root = None, parent = None, *kids = nullptr;
    unsigned n = 0;
    int ok = XQueryTree(d, cur, &root, &parent, &kids, &n);
    if (kids) XFree(kids);
    if (!ok) return makeError("The window is gone.");
    if (parent == rootWin || parent == None) break;
    cur = parent;
  }
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, cur, &a)) return makeError("The window is gone.");
  return WindowRect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

Status finish(XDisplay* d, const char* what) {
  XSync(d, False);
  if (int e = takeXError())
    return makeError(strf("The window could not be %s (X error %d); it may have closed.", what, e));
  return {};
}

}  // namespace

std::optional<WindowHandle> findOwnedWindow(const std::string& title, int ownerPid) {
  auto conn = openX();
  if (!conn) return std::nullopt;
  XDisplay* d = conn->get();
  takeXError();
  std::optional<WindowHandle> found;
  for (Window w : topLevelWindows(d)) {
    std::string name = windowTitle(d, w);
    if (name.empty() || name.find(title) == std::string::npos) continue;
    auto pid = cardinalProperty(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty() || !sameMachine(d, w) || !belongsTo(static_cast<pid_t>(pid[0]), ownerPid)) continue;
    found = w;
    break;
  }
  XSync(d, False);
  takeXError();
  return found;
}

Status placeBorderless(WindowHandle h, const WindowRect& r) {
  auto conn = openX();
  if (!conn) return conn.failure();
  XDisplay* d = conn->get();
  Window w = static_cast<Window>(h);
  takeXError();
  // Motif hints: flags = decorations (2), decorations = none. Every current manager honours them.
  long hints[5] = {2, 0, 0, 0, 0};
  Atom motif = atom(d, "_MOTIF_WM_HINTS");
  XChangeProperty(d, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
  bool managed = hasWindowManager(d);
  if (managed) {
    // A manager keeps a full-screen window on its monitor and ignores moves: when it is full screen on the
    // wrong monitor, it leaves full screen first, moves, and goes full screen again where it now is.
    auto now = outerRectOf(d, w);
    if (now && !(*now == r) && hasState(d, w, "_NET_WM_STATE_FULLSCREEN"))
      sendState(d, w, stateRemove, "_NET_WM_STATE_FULLSCREEN");
  }
  XMapRaised(d, w);
  XMoveResizeWindow(d, w, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  if (managed) sendState(d, w, stateAdd, "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN");
  XRaiseWindow(d, w);
  return finish(d, "placed");
}

Status showMaximized(WindowHandle h) {
  auto conn = openX();
  if (!conn) return conn.failure();
  XDisplay* d = conn->get();
  Window w = static_cast<Window>(h);
  takeXError();
  XMapRaised(d, w);
  if (hasWindowManager(d)) sendState(d, w, stateAdd, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  return finish(d, "maximised");
}

Result<WindowRect> outerRect(WindowHandle h) {
  auto conn = openX();
  if (!conn) return conn.failure();
  takeXError();
  auto r = outerRectOf(conn->get(), static_cast<Window>(h));
  XSync(conn->get(), False);
  takeXError();
  return r;
}

Status bringToFront(WindowHandle h) {
  auto conn = openX();
  if (!conn) return conn.failure();
  XDisplay* d = conn->get();
  Window w = static_cast<Window>(h);
  takeXError();
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) {
    takeXError();
    return makeError("The window is gone.");
  }
  if (hasWindowManager(d)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // asked by a pager-like tool: managers do not refuse it as focus stealing
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }
  XRaiseWindow(d, w);
  if (a.map_state == IsViewable) XSetInputFocus(d, w, RevertToParent, CurrentTime);
  return finish(d, "brought to the front");
}

Status pressF11Key() {
  auto conn = openX();
  if (!conn) return conn.failure();
  XDisplay* d = conn->get();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor))
    return makeError("The X display does not offer the XTest extension, so keys cannot be pressed.");
  KeyCode key = XKeysymToKeycode(d, XK_F11);
  if (key == 0) return makeError("The keyboard map of the X display has no F11 key.");
  takeXError();
  XTestFakeKeyEvent(d, key, True, CurrentTime);
  XTestFakeKeyEvent(d, key, False, CurrentTime);
  return finish(d, "sent the key");
}

bool runningAsRoot() { return ::geteuid() == 0; }
