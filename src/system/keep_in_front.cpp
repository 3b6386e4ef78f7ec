#include <QWidget>

#include "system/platform.h"

#ifdef _WIN32

#include <windows.h>

#include <QWindow>

namespace {

// Whether the window that has the keyboard is one of this program's.
bool program_in_foreground() {
  DWORD owner = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &owner);
  return owner == GetCurrentProcessId();
}

}  // namespace

void platform::keep_in_front(QWidget* box) {
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  const bool in_foreground = program_in_foreground();
  // Windows would refuse it the foreground anyway; asked not to take it, the box leaves the user's
  // window as it was (Qt's refused attempt can still disturb it).
  if (!in_foreground) box->setAttribute(Qt::WA_ShowWithoutActivating);
  // Windows gives an owned window a taskbar button only with WS_EX_APPWINDOW, which Qt never sets:
  // added to the native window once the flags are final (changing them rebuilds the styles).
  const auto hwnd = reinterpret_cast<HWND>(box->winId());
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, GetWindowLongPtrW(hwnd, GWL_EXSTYLE) | WS_EX_APPWINDOW);
  if (in_foreground) return;
  // The taskbar button flashes, and then stays lit, until the user brings the box to the front.
  // Queued: Qt tells of the box becoming visible before it shows the native window, which cannot
  // flash while hidden.
  QObject::connect(
      box->windowHandle(), &QWindow::visibleChanged, box,
      [hwnd](bool visible) {
        if (!visible) return;
        FLASHWINFO flash{sizeof(FLASHWINFO), hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
        FlashWindowEx(&flash);
      },
      Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

#else

void platform::keep_in_front(QWidget* box) {
  // A desktop that refuses the box the keyboard (mutter and muffin when the user typed in another
  // program after the box asked for it) may stack it below that program's window, unseen. Kept
  // above (_NET_WM_STATE_ABOVE on X11), it shows over the user's work either way, and the keys stay
  // where the desktop sends them. Wayland gives a client no say in this: Qt ignores the hint there.
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
}

#endif
