#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QRect>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWindow>

#include "app/reminder_app.h"
#include "core/tray_image.h"
#include "shared_names.h"
#include "system/platform.h"
#include "system/tray_host.h"

namespace {

// A Wayland client can ask to be minimised, but is never told when it is shown again (from a dock,
// say), nor can it ask to be un-minimised.
bool on_wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

void ReminderApp::setup_tray() {
  // The icon itself is made at the first close at which there is a notification area (hide_to_tray):
  // Qt binds an icon for good to the kind of area present when it is made, so one made at start would
  // never use a panel that comes up after the program (the login race, a panel restarted). The
  // image is drawn then too: reading and resampling the icon file is the costliest step of start-up.
  tray_menu_ = new QMenu(window_);
  tray_menu_->addAction(QStringLiteral("显示"), window_, [this] { show_window(); });
  tray_menu_->addAction(QStringLiteral("退出"), window_, [this] { quit_app(); });
}

void ReminderApp::window_activated() {
  // Shown again, whoever did it (a dock, a task bar).
  minimised_at_close_ = false;
  // While a question or error box is open the window ignores every key and click, so whenever it
  // gets the focus (a click on it, the window manager focusing it as it maps) the newest box
  // takes it instead.
  if (QWidget* box = newest_box()) {
    box->raise();
    box->activateWindow();
  }
}

void ReminderApp::hide_to_tray() {
  const tray_host::Kinds present = tray_host::present();
  tray_host::Kind kind = tray_host::kind_qt_would_use(present);
  // Once made, the icon shows only in the kind of area it was made for.
  if (tray_icon_ != nullptr) kind = present.testFlag(tray_kind_) ? tray_kind_ : tray_host::Kind::none;
  // Without a notification area a hidden window could be neither brought back nor quit, so it is
  // only minimised until an icon can be shown.
  if (kind == tray_host::Kind::none) {
    minimise_window();
    return;
  }
  hide_keeping_place();
  if (tray_icon_ == nullptr) {
    // tests/probe/probe.cpp times the icon's construction (both of QSystemTrayIcon's constructors).
    tray_icon_ = new QSystemTrayIcon(window_);
    tray_kind_ = kind;
    // Its area may go away while the window is hidden in it (a panel ends, crashes or restarts).
    tray_host::watch_for_loss(kind, tray_icon_, [this] { tray_gone(); });
    tray_icon_->setObjectName(QStringLiteral("reminder"));
    tray_icon_->setToolTip(QStringLiteral(REMINDER_NAME));
    tray_icon_->setContextMenu(tray_menu_);
    // Activating the icon itself (a click or a double click) shows the window.
    QObject::connect(tray_icon_, &QSystemTrayIcon::activated, window_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                         show_window();
                     });
    tray_icon_->setIcon(
        QIcon(QPixmap::fromImage(tray_image::make(QDir(app_dir_).filePath(REMINDER_ICON_FILE)))));
    tray_icon_->show();
  }
}

void ReminderApp::tray_gone() {
  // Hidden there, the window could be neither brought back nor quit, and starting the program again
  // would start a second one. Shown or minimised, it stays as it is: the next close asks anew.
  if (window_->isHidden()) minimise_window();
}

void ReminderApp::minimise_window() {
  // On Wayland Qt may still take a window shown again from the dock for minimised, and would not
  // ask again.
  if (on_wayland()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  // A hidden window is mapped minimised from the start (X11: iconic from its first map), so it
  // never takes the focus; at the place it was left, where restore_window shows it.
  keep_place();
  window_->showMinimized();
  minimised_at_close_ = true;
}

void ReminderApp::show_window() {
  QMetaObject::invokeMethod(
      window_, [this] { bring_window_forward(); }, Qt::QueuedConnection);
}

void ReminderApp::hide_keeping_place() {
  // Every hide records the place, so that keep_place never hands back one from an earlier hide.
  hidden_at_ = window_->geometry().topLeft();
  platform::unmap_letting_go_of_focus(window_);
  window_->hide();
}

void ReminderApp::keep_place() {
  // A hidden window is mapped at the place it was left (X11; a Wayland compositor places it itself):
  // a position set on the native window is one the window manager keeps (a user-given position)
  // rather than placing the window anew. The widget is given the place too: where its geometry and
  // the native window's differ, showing it sets the native geometry again, after the state, and Qt
  // then maps a window shown minimised as a normal one.
  if (window_->isHidden() && window_->windowHandle() != nullptr) {
    window_->setGeometry(QRect(hidden_at_, window_->size()));
    window_->windowHandle()->setPosition(hidden_at_);
  }
}

void ReminderApp::restore_window() {
  const bool minimised = window_->isMinimized() || minimised_at_close_;
  minimised_at_close_ = false;
  // Mapped anew, a minimised Wayland window is shown.
  if (minimised && on_wayland()) hide_keeping_place();
  keep_place();
  if (window_->isHidden()) platform::map_normal_next(window_);
  window_->showNormal();
}

QWidget* ReminderApp::newest_box() const {
  QWidget* newest = nullptr;
  for (QMessageBox* box : window_->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
    if (box->isVisible()) newest = box;
  return newest;
}

void ReminderApp::bring_window_forward() {
  restore_window();
  window_->raise();
  window_->setFocus();
  // An open question or error box is modal to the window, which then ignores every click: the boxes
  // come to the front with it, and the newest takes the focus instead, so the user sees why. The
  // window manager may focus the window only once it is mapped, after this: window_activated
  // forwards that too.
  for (QMessageBox* box : window_->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
    if (box->isVisible()) box->raise();
  QWidget* box = newest_box();
  // Wayland compositors (KWin, mutter) refuse a window's request for the focus without a token
  // from the focused program; a box mapped anew is given it.
  if (box != nullptr && on_wayland()) {
    box->hide();
    box->show();
  }
  (box != nullptr ? box : window_)->activateWindow();
}

void ReminderApp::quit_app() {
  running_ = false;
  if (tray_icon_ != nullptr) tray_icon_->hide();
  // exit() rather than quit(): quit() first asks every window to close, which only hides ours.
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
