#pragma once

// Shared by the tests that drive a whole ReminderApp on the offscreen platform.

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/reminder_app.h"
#include "fake_beep.h"
#include "test_support.h"

namespace fixture {

using test_support::read_file;
using test_support::write_file;

// A resource directory with the chosen resource files, and a settings file if given.
struct AppDir {
  QTemporaryDir dir;
  QString path(const char* name) const { return QDir(dir.path()).filePath(name); }
  QString settings() const { return path("reminder_config.json"); }

  AppDir& with_clip() {
    QFile::copy(QStringLiteral(RESOURCES_DIR "/ready_go.mp3"), path("ready_go.mp3"));
    return *this;
  }
  AppDir& with_settings(const QByteArray& bytes) {
    write_file(settings(), bytes);
    return *this;
  }
};

// The app is never deleted (workers may still read it); its window is, once no worker can fire.
struct AppDeleter {
  void operator()(ReminderApp* app) const {
    app->stop_reminder();
    delete app->view().window;
  }
};
using AppPtr = std::unique_ptr<ReminderApp, AppDeleter>;

inline AppPtr start_app(const AppDir& dir) {
  return AppPtr(new ReminderApp({dir.dir.path(), dir.dir.path()}, fake_beep::beep));
}
inline AppPtr start_app(const QString& app_dir, const QString& settings_dir) {
  return AppPtr(new ReminderApp({app_dir, settings_dir}, fake_beep::beep));
}

// What a message box showed, and the answer it was given.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;  // texts, in the order of the box's buttons()
  QString default_button;
  Qt::WindowType type = Qt::Widget;  // a dialog: a Qt::Sheet got no title bar on Wayland
  Qt::WindowModality modality = Qt::NonModal;
  bool answered = false;
};

// Runs act on the next modal message box that opens (also one that runs a loop of its own).
inline void on_next_box(std::function<void(QMessageBox*)> act) {
  auto* timer = new QTimer();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

// Answers the next modal message box that appears.
inline void answer_next_box(QMessageBox::StandardButton answer, SeenBox* seen) {
  on_next_box([answer, seen](QMessageBox* box) {
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    seen->default_button = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
    seen->type = box->windowType();
    seen->modality = box->windowModality();
    seen->answered = true;
    box->button(answer)->click();
  });
}

// Visible alert dialogs right now.
inline int open_alert_dialogs() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box != nullptr && box->isVisible() && box->windowTitle() == QStringLiteral("定时提醒"))
      ++n;
  return n;
}

}  // namespace fixture
