#include <QWidget>

#include "system/platform.h"

#ifdef _WIN32

void platform::let_go_of_focus(QWidget*) {}

#else

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

void platform::let_go_of_focus(QWidget* window) {
  if (QGuiApplication::platformName() != QLatin1String("xcb") || window->windowHandle() == nullptr) return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
  // Only the program's own focus is let go: another program's is never touched.
  if (!focus || focus->focus != id) return;
  // To no window: the window manager, told by the focus events, picks the next one (or none) and says
  // so in _NET_ACTIVE_WINDOW, while it still manages this window. The unmap that follows on the same
  // connection reaches it after them.
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
  xcb_flush(c);
}

#endif
