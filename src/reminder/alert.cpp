#include <SDL_mixer.h>

#include <QMessageBox>
#include <QPushButton>

#include "app/files.h"
#include "app/platform.h"
#include "app/reminder_app.h"

void ReminderApp::show_reminder() {
  play_reminder_sound();
  QMetaObject::invokeMethod(
      root, [this] { _show_reminder_dialog(); }, Qt::QueuedConnection);
}

void ReminderApp::play_reminder_sound() {
  const QString path = app_dirs::join(app_dir, "ready_go.mp3");
  // Only a regular file: the mixer would block for good opening a FIFO, holding the sound lock.
  if (!files::is_regular(path)) {
    platform::alert_beep();
    return;
  }
  // One load-and-play at a time (a Test during a scheduled alert): SDL_mixer does not promise that
  // its calls are safe from two threads, and the later clip then replaces the earlier one.
  bool playing = false;
  if (audio_open) {
    std::lock_guard lock(sound_mutex);
    if (Mix_Music* loaded = Mix_LoadMUS(platform::sdl_file_name(path).constData())) {
      Mix_HaltMusic();
      Mix_FreeMusic(music);
      music = loaded;
      playing = Mix_PlayMusic(music, 1) == 0;
    }
  }
  if (!playing) platform::alert_beep();
}

void ReminderApp::_show_reminder_dialog() {
  // Not exec(): each alert gets its own dialog, and an answer takes effect when it is given even
  // while a later dialog is open.
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("定时提醒"),
                              QStringLiteral("时间到了！\n\n是否继续提醒？"),
                              QMessageBox::Yes | QMessageBox::No, root);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Modal to the main window only: the tray icon and its menu stay usable, so 退出 works while a
  // question waits for its answer.
  box->setWindowModality(Qt::WindowModal);
  box->setDefaultButton(QMessageBox::Yes);
  QAbstractButton* no = box->button(QMessageBox::No);
  box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
  no->setText(QStringLiteral("否"));
  QObject::connect(box, &QMessageBox::finished, root, [this, box, no] {
    if (box->clickedButton() == no) stop_reminder();
  });
  box->show();
}

void ReminderApp::test_reminder() { show_reminder(); }
