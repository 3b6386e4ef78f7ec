#include <QWidget>

#include "system/platform.h"

#ifdef _WIN32

void platform::map_normal_next(QWidget*) {}
void platform::unmap_letting_go_of_focus(QWidget*) {}

#else

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "system/x_connection.h"

void platform::map_normal_next(QWidget* window) {
  xcb_connection_t* c = qt_x_connection();
  if (c == nullptr || window->windowHandle() == nullptr) return;
  // WM_HINTS: flags, input, initial_state, then the icon's and the group's fields.
  constexpr std::uint32_t state_hint = 1U << 1;
  constexpr std::uint32_t normal_state = 1;
  constexpr std::size_t fields = 9;
  const auto id = static_cast<xcb_window_t>(window->winId());
  const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, fields),
                             nullptr),
      &std::free);
  if (!reply || reply->format != 32) return;
  std::array<std::uint32_t, fields> hints{};
  const auto length = std::min<std::size_t>(xcb_get_property_value_length(reply.get()) / 4, fields);
  if (length < 3) return;
  std::memcpy(hints.data(), xcb_get_property_value(reply.get()), length * 4);
  if ((hints[0] & state_hint) == 0 || hints[2] == normal_state) return;
  hints[2] = normal_state;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                      static_cast<std::uint32_t>(length), hints.data());
}

void platform::unmap_letting_go_of_focus(QWidget* window) {
  xcb_connection_t* c = qt_x_connection();
  if (c == nullptr || window->windowHandle() == nullptr) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  // One step for the server: the window manager's answer to the focus leaving (it focuses the next
  // window it manages, which is still this one while it is mapped) can only come once it is unmapped.
  xcb_grab_server(c);
  const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
  // Only the program's own focus is let go: another program's is never touched.
  if (focus && focus->focus == id) {
    // To no window: the window manager, told by the focus events, takes the window out of
    // _NET_ACTIVE_WINDOW while it still manages it; the unmap reaches it after them. Qt's hide then
    // finds the window unmapped and withdraws it as always.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_unmap_window(c, id);
  }
  xcb_ungrab_server(c);
  xcb_flush(c);
}

#endif
