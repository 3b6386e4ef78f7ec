#pragma once

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QString>

// Qt's own connection to the X display; none on Wayland or offscreen (whose X11 interface, when
// there is one, has no connection).
inline xcb_connection_t* qt_x_connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}
