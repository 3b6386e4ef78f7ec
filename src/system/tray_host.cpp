#include "system/tray_host.h"

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace tray_host {
Kinds present() { return Kind::native; }
Kind kind_qt_would_use(Kinds) { return Kind::native; }
void watch_for_loss(Kind, QObject*, std::function<void()>) {}
}  // namespace tray_host

#else

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "system/x_connection.h"

namespace {

// Asked on the UI thread at a close: a panel that hangs must not freeze the program for long. KWin
// takes a window whose close goes unanswered for about 2 s for hung and ends the program; kded5's
// watcher was seen not answering for 12-18 s at login.
constexpr int dbus_timeout_ms = 500;

const QString watcher_service = QStringLiteral("org.kde.StatusNotifierWatcher");

// The same question Qt asks before it makes a D-Bus tray icon: is a watcher there, and does it
// know of a host that shows items.
bool status_notifier_host() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusConnectionInterface* daemon = bus.interface();
  if (daemon == nullptr || !daemon->isServiceRegistered(watcher_service).value()) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(watcher_service, QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << watcher_service << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, dbus_timeout_ms);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

void watch_status_notifier(QObject* owner, const std::function<void()>& gone) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The panels that show items run the watcher themselves (XFCE's, waybar, LXQt's, GNOME's
  // extension) or beside it: Plasma's kded5 outlives a crashed plasmashell and keeps the item for the
  // shell that restarts (while still saying a host is there).
  auto* names =
      new QDBusServiceWatcher(watcher_service, bus, QDBusServiceWatcher::WatchForUnregistration, owner);
  QObject::connect(names, &QDBusServiceWatcher::serviceUnregistered, owner, gone);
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
xcb_atom_t tray_selection(xcb_connection_t* c, bool only_if_exists) {
  const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(display_screen());
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, only_if_exists, name.size(), name.constData()), nullptr),
      &std::free);
  return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool xembed_tray() {
  xcb_connection_t* c = qt_x_connection();
  if (c == nullptr) return false;
  const xcb_atom_t selection = tray_selection(c, true);
  if (selection == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
  return owner && owner->owner != XCB_NONE;
}

// Qt reads every event of its connection, and hands each to native event filters first: the
// selection's changes come this way, and go on to Qt, which ignores them.
class SelectionLoss final : public QObject, public QAbstractNativeEventFilter {
 public:
  SelectionLoss(QObject* owner, xcb_atom_t selection, std::uint8_t notify_type, std::function<void()> gone)
      : QObject(owner), selection_(selection), notify_type_(notify_type), gone_(std::move(gone)) {
    qApp->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != notify_type_) return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    // No owner: released, or its window or client gone. A tray that hands over to another is not.
    if (notify->selection == selection_ && notify->owner == XCB_NONE)
      QMetaObject::invokeMethod(this, gone_, Qt::QueuedConnection);
    return false;
  }

 private:
  xcb_atom_t selection_;
  std::uint8_t notify_type_;
  std::function<void()> gone_;
};

void watch_xembed(QObject* owner, const std::function<void()>& gone) {
  xcb_connection_t* c = qt_x_connection();
  if (c == nullptr) return;
  // Qt's connection has XFixes already, for the clipboard.
  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (xfixes == nullptr || !xfixes->present) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int n = display_screen(); n > 0 && screens.rem > 0; --n) xcb_screen_next(&screens);
  if (screens.rem == 0) return;
  const xcb_atom_t selection = tray_selection(c, false);
  if (selection == XCB_ATOM_NONE) return;
  new SelectionLoss(owner, selection, xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY, gone);
  xcb_xfixes_select_selection_input(c, screens.data->root, selection,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(c);
}

}  // namespace

namespace tray_host {

Kinds present() {
  Kinds kinds;
  if (status_notifier_host()) kinds |= Kind::status_notifier;
  if (xembed_tray()) kinds |= Kind::xembed;
  return kinds;
}

Kind kind_qt_would_use(Kinds present_kinds) {
  // Qt prefers the D-Bus item whenever a host is registered, and otherwise docks into the X11 tray.
  if (present_kinds.testFlag(Kind::status_notifier)) return Kind::status_notifier;
  if (present_kinds.testFlag(Kind::xembed)) return Kind::xembed;
  return Kind::none;
}

void watch_for_loss(Kind kind, QObject* owner, std::function<void()> gone) {
  if (kind == Kind::status_notifier) watch_status_notifier(owner, gone);
  if (kind == Kind::xembed) watch_xembed(owner, gone);
}

}  // namespace tray_host

#endif
