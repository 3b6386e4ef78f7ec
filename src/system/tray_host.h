#pragma once

#include <QFlags>
#include <functional>

class QObject;

// Which notification areas the desktop offers right now. Asked afresh at each close of the window:
// Qt binds a tray icon to the kind that is there when the icon is made, for good, so the icon is made
// only once an area exists, and a panel that starts after the program (at login, or restarted) is
// still used.
namespace tray_host {

enum class Kind {
  none = 0,
  // A StatusNotifier host over D-Bus (KDE Plasma, GNOME's AppIndicator extension, most Wayland panels).
  status_notifier = 1,
  // The classic X11 tray (XEmbed: trayer, XFCE, MATE, xembedsniproxy).
  xembed = 2,
  // The platform's own (Windows' notification area): always there.
  native = 4,
};

Q_DECLARE_FLAGS(Kinds, Kind)

// The kinds present now.
Kinds present();

// The kind a QSystemTrayIcon made now would use, given what is present.
Kind kind_qt_would_use(Kinds present_kinds);

// Calls gone, on the UI thread, whenever the area of this kind goes away (its panel ends, crashes
// or restarts; GNOME's extension is turned off), as the desktop announces it: nothing is polled.
// Qt's icon has no such signal, and registers again by itself when an area comes back. The watch
// lasts as long as owner. The native area is always there: nothing to watch.
void watch_for_loss(Kind kind, QObject* owner, std::function<void()> gone);

}  // namespace tray_host
