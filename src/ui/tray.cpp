#include <QApplication>
#include <QGuiApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <utility>

#include "app/reminder_app.h"
#include "system/tray_host.h"
#include "core/tray_image.h"

namespace {

// Turns the window's close events over to a function; the window stays a plain QWidget.
class CloseHook : public QObject {
 public:
  CloseHook(QObject* parent, std::function<void()> on_close)
      : QObject(parent), on_close_(std::move(on_close)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    event->ignore();
    on_close_();
    return true;
  }

 private:
  std::function<void()> on_close_;
};

// Runs a function whenever the window becomes the active one.
class OnActivate : public QObject {
 public:
  OnActivate(QObject* parent, std::function<void()> on_activate)
      : QObject(parent), on_activate_(std::move(on_activate)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate) on_activate_();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> on_activate_;
};

// A Wayland client can ask to be minimised, but is never told when it is shown again (from a dock,
// say), nor can it ask to be un-minimised.
bool on_wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

void ReminderApp::setup_tray() {
  // The icon itself is made at the first close at which there is a notification area (hide_to_tray):
  // Qt binds an icon for good to the kind of area present when it is made, so one made at start would
  // never use a panel that comes up after the program (the login race, a panel restarted). The
  // image is drawn then too: reading and resampling the icon file is the costliest step of start-up.
  tray_icon = nullptr;
  tray_menu = new QMenu(root);
  tray_menu->addAction(QStringLiteral("显示"), root, [this] { show_window(); });
  tray_menu->addAction(QStringLiteral("退出"), root, [this] { quit_app(); });
}

void ReminderApp::bind_close_to_tray() {
  root->installEventFilter(new CloseHook(root, [this] { hide_to_tray(); }));
  root->installEventFilter(new OnActivate(root, [this] {
    // Shown again, whoever did it (a dock, a task bar).
    minimised_at_close = false;
    // While a question or error box is open the window ignores every key and click, so whenever it
    // gets the focus (a click on it, the window manager focusing it as it maps) the newest box
    // takes it instead.
    if (QWidget* box = newest_box()) {
      box->raise();
      box->activateWindow();
    }
  }));
}

void ReminderApp::hide_to_tray() {
  const unsigned present = tray_host::present();
  // Once made, the icon shows only in the kind of area it was made for.
  const unsigned kind = tray_icon != nullptr ? (present & tray_kind) : tray_host::kind_qt_would_use(present);
  // Without a notification area a hidden window could be neither brought back nor quit, so it is
  // only minimised until an icon can be shown.
  if (kind == tray_host::none) {
    // On Wayland Qt may still take a window shown again from the dock for minimised, and would not
    // ask again.
    if (on_wayland()) root->setWindowState(root->windowState() & ~Qt::WindowMinimized);
    root->showMinimized();
    minimised_at_close = true;
    return;
  }
  root->hide();
  if (tray_icon == nullptr) {
    tray_icon = new QSystemTrayIcon(root);
    tray_kind = kind;
    tray_icon->setObjectName(QStringLiteral("reminder"));
    tray_icon->setToolTip(QStringLiteral("定时提醒器"));
    tray_icon->setContextMenu(tray_menu);
    // Activating the icon itself (a click or a double click) shows the window.
    QObject::connect(tray_icon, &QSystemTrayIcon::activated, root,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                         show_window();
                     });
  }
  if (!_tray_started) {
    tray_icon->setIcon(QIcon(QPixmap::fromImage(tray_image::make(app_dirs::join(app_dir, "freedom.ico")))));
    tray_icon->show();
    _tray_started = true;
  }
}

void ReminderApp::show_window() {
  QMetaObject::invokeMethod(
      root, [this] { _show_window(); }, Qt::QueuedConnection);
}

void ReminderApp::restore_window() {
  const bool minimised = root->isMinimized() || minimised_at_close;
  minimised_at_close = false;
  // Mapped anew, a minimised Wayland window is shown.
  if (minimised && on_wayland()) root->hide();
  // A hidden window is mapped at the place it was left (X11; a Wayland compositor places it itself):
  // a position set on the native window is one the window manager keeps (a user-given position)
  // rather than placing the window anew.
  if (root->isHidden() && root->windowHandle() != nullptr) root->windowHandle()->setPosition(root->geometry().topLeft());
  root->showNormal();
}

QWidget* ReminderApp::newest_box() const {
  QWidget* newest = nullptr;
  for (QMessageBox* box : root->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
    if (box->isVisible()) newest = box;
  return newest;
}

void ReminderApp::_show_window() {
  restore_window();
  root->raise();
  root->setFocus();
  // An open question or error box is modal to the window, which then ignores every click: the boxes
  // come to the front with it, and the newest takes the focus instead, so the user sees why. The
  // window manager may focus the window only once it is mapped, after this: OnActivate forwards
  // that too.
  for (QMessageBox* box : root->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
    if (box->isVisible()) box->raise();
  QWidget* box = newest_box();
  // Wayland compositors (KWin, mutter) refuse a window's request for the focus without a token
  // from the focused program; a box mapped anew is given it.
  if (box != nullptr && on_wayland()) {
    box->hide();
    box->show();
  }
  (box != nullptr ? box : root)->activateWindow();
}

void ReminderApp::quit_app() {
  is_running = false;
  if (tray_icon != nullptr) tray_icon->hide();
  // exit() rather than quit(): quit() first asks every window to close, which only hides ours.
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
