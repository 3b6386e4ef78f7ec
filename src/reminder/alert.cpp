#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include "app/reminder_app.h"
#include "shared_names.h"
#include "system/files.h"
#include "system/platform.h"
#include "system/sound_output.h"
#include "ui/key_guard.h"

void ReminderApp::show_reminder() {
  play_reminder_sound();
  QMetaObject::invokeMethod(
      window_, [this] { show_reminder_dialog(); }, Qt::QueuedConnection);
}

void ReminderApp::play_reminder_sound() {
  const QString path = QDir(app_dir_).filePath(REMINDER_SOUND_FILE);
  // Only a regular file: the mixer would block for good opening a FIFO, holding the sound lock.
  if (!files::is_regular(path)) {
    beep_();
    return;
  }
  // The output opens on a thread of its own when it is not open yet, so neither the worker nor the
  // UI thread waits for the sound server; a clip that cannot play beeps from there.
  sound_output::play(platform::sdl_file_name(path).toStdString());
}

void ReminderApp::prepare_reminder_sound(std::chrono::milliseconds within) {
  // Without a clip there is nothing to open the output for.
  if (files::is_regular(QDir(app_dir_).filePath(REMINDER_SOUND_FILE))) sound_output::prepare(within);
}

void ReminderApp::make_window_modal(QMessageBox* box) {
  // Modal to the main window only: the tray icon and its menu stay usable, so 退出 works while a
  // box waits for its answer.
  box->setWindowModality(Qt::WindowModal);
  // QMessageBox makes a window-modal box a Qt::Sheet (macOS's kind), and Qt's Wayland plugin draws
  // no title bar on one: on GNOME the boxes showed bare. A dialog again, its other flags kept (X11
  // and Windows treat the two kinds alike).
  box->setWindowFlags((box->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
}

void ReminderApp::show_reminder_dialog() {
  // Not exec(): each alert gets its own dialog, and an answer takes effect when it is given even
  // while a later dialog is open. tests/probe/probe.cpp takes this constructor for the dialog's start
  // and QWidget::show for the moment it is shown: keep both.
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("定时提醒"),
                              QStringLiteral("时间到了！\n\n是否继续提醒？"),
                              QMessageBox::Yes | QMessageBox::No, window_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  make_window_modal(box);
  box->setDefaultButton(QMessageBox::Yes);
  QAbstractButton* no = box->button(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
  no->setText(QStringLiteral("否"));
  QObject::connect(box, &QMessageBox::finished, window_, [this, box, no] {
    if (box->clickedButton() == no) stop_reminder();
  });
  // The box takes the keyboard from whatever the user is typing in: keys already on their way must
  // not answer it unseen.
  key_guard::install(box);
  // A box over a minimised window would stay hidden with it on some desktops (GNOME on Wayland): the
  // window comes back with its question. A window hidden in the tray stays hidden.
  if (window_->isVisible() && (window_->isMinimized() || minimised_at_close_)) restore_window();
  platform::keep_in_front(box);
  box->show();
}

void ReminderApp::test_reminder() { show_reminder(); }

void ReminderApp::test_pressed() {
  // Opening the output takes longer than a click lasts: started at the press, it is open or nearly so
  // when the release plays the clip. A press released elsewhere plays nothing, and the output is
  // released again.
  prepare_reminder_sound(sound_output::press_hold);
}
