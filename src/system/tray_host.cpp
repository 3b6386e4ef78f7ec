#include "system/tray_host.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace tray_host {
unsigned present() { return native; }
Kind kind_qt_would_use(unsigned) { return native; }
}  // namespace tray_host

#else

#include <xcb/xcb.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QString>
#include <cstdlib>
#include <memory>

namespace {

// Asked on the UI thread at a close: a panel that hangs must not freeze the program for long. KWin
// takes a window whose close goes unanswered for about 2 s for hung and ends the program; kded5's
// watcher was seen not answering for 12-18 s at login.
constexpr int dbus_timeout_ms = 500;

// The same question Qt asks before it makes a D-Bus tray icon: is a watcher there, and does it
// know of a host that shows items.
bool status_notifier_host() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  QDBusConnectionInterface* daemon = bus.interface();
  if (daemon == nullptr || !daemon->isServiceRegistered(watcher).value()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, dbus_timeout_ms);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// The screen number of $DISPLAY (":1.0" is screen 0), which names the tray's selection.
int display_screen() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const QByteArray text(display);
  const int colon = text.lastIndexOf(':');
  const int dot = text.indexOf('.', colon < 0 ? 0 : colon);
  return dot < 0 ? 0 : text.mid(dot + 1).toInt();
}

// A classic tray owns the selection _NET_SYSTEM_TRAY_S<screen> of the X display.
bool xembed_tray() {
  // Not on Wayland or offscreen (whose X11 interface, when there is one, has no connection).
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 != nullptr ? x11->connection() : nullptr;
  if (c == nullptr) return false;
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(display_screen());
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, name.size(), name.constData()), nullptr), &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}

}  // namespace

namespace tray_host {

unsigned present() {
  unsigned kinds = none;
  if (status_notifier_host()) kinds |= status_notifier;
  if (xembed_tray()) kinds |= xembed;
  return kinds;
}

Kind kind_qt_would_use(unsigned present_kinds) {
  // Qt prefers the D-Bus item whenever a host is registered, and otherwise docks into the X11 tray.
  if (present_kinds & status_notifier) return status_notifier;
  if (present_kinds & xembed) return xembed;
  return none;
}

}  // namespace tray_host

#endif
