#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <utility>

#include "app/reminder_app.h"
#include "ui/tray_image.h"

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

}  // namespace

void ReminderApp::setup_tray() {
  // The image is drawn when the icon is first shown (hide_to_tray): the first window does not need
  // it, and reading and resampling the icon file is the costliest step of start-up.
  tray_icon = new QSystemTrayIcon(root);
  tray_icon->setObjectName(QStringLiteral("reminder"));
  tray_icon->setToolTip(QStringLiteral("定时提醒器"));

  auto* menu = new QMenu(root);
  menu->addAction(QStringLiteral("显示"), root, [this] { show_window(); });
  menu->addAction(QStringLiteral("退出"), root, [this] { quit_app(); });
  tray_icon->setContextMenu(menu);

  // Activating the icon itself (a click or a double click) shows the window.
  QObject::connect(tray_icon, &QSystemTrayIcon::activated, root,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                       show_window();
                   });
}

void ReminderApp::bind_close_to_tray() {
  root->installEventFilter(new CloseHook(root, [this] { hide_to_tray(); }));
}

void ReminderApp::hide_to_tray() {
  // Without a notification area a hidden window could be neither brought back nor quit, so it is
  // only minimised until an icon can be shown.
  if (!_tray_started && !QSystemTrayIcon::isSystemTrayAvailable()) {
    root->showMinimized();
    return;
  }
  root->hide();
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

void ReminderApp::_show_window() {
  root->showNormal();
  root->raise();
  root->setFocus();
  // An open question or error box is modal to the window, which then ignores every click: the boxes
  // come to the front with it, and the newest takes the focus instead, so the user sees why.
  QWidget* focus = root;
  for (QMessageBox* box : root->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly)) {
    if (!box->isVisible()) continue;
    box->raise();
    focus = box;
  }
  focus->activateWindow();
}

void ReminderApp::quit_app() {
  is_running = false;
  if (tray_icon != nullptr) tray_icon->hide();
  // exit() rather than quit(): quit() first asks every window to close, which only hides ours.
  QMetaObject::invokeMethod(
      qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}
