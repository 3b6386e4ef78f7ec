#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <string_view>

class QWidget;

// Everything that differs between Windows and Linux, each behind one function.
namespace platform {

// The operating system's default alert sound: MessageBeep(MB_OK) on Windows, the X bell on Linux.
// Safe to call from any thread. Defined beside the widgets (beep.cpp), whose toolkit rings the bell;
// main hands it to ReminderApp, and tests hand in a counter instead.
void alert_beep();

// Keeps a question box in front until it is answered, and findable; call before the box is shown.
// On Windows a program that is not in the foreground cannot take it, and a new window opens below
// the user's work: the box stays above every other window (topmost), gets a taskbar button of its
// own although its owner, the main window, may sit hidden in the tray, and flashes that button until
// the user comes to it. It takes the keyboard only when the program has it already, as Windows
// allows; otherwise the keys stay with the user's work. Elsewhere the box is kept above other
// windows too: the desktops there mostly bring a new box to the front with the keyboard (which the
// box's key guard makes safe), but some refuse it the keyboard now and then and stack it below the
// user's work. Defined beside the widgets (keep_in_front.cpp).
void keep_in_front(QWidget* box);

// Call just before hiding a window that may have the keyboard (into the tray). On X11, when that
// window holds the input focus, the focus is let go and the window unmapped in one step of the
// server, so that the window manager sees the focus leave a window it still manages and cannot give
// it back before the unmap: openbox 3.6 forgets a focused window it unmanages without taking it out
// of _NET_ACTIVE_WINDOW, and with no other window to focus, the root went on naming the hidden window
// as the active one; a task bar (lxqt-panel) then took the first click on the window's button, once
// the window was back minimised, for one to minimise it. Nothing elsewhere. Defined beside the
// widgets (window_state.cpp).
void unmap_letting_go_of_focus(QWidget* window);

// Before a hidden window is shown again as a normal one. X11 maps a window in the state its WM_HINTS
// ask for, and Qt writes them only when its own idea of the state changes: a window minimised while
// hidden and then restored by the window manager (a task list's click) still asks to start
// minimised, so it would come back minimised at every later show. Nothing to do elsewhere.
// Defined beside the widgets (window_state.cpp).
void map_normal_next(QWidget* window);

// Call first in main. Makes standard output fit for the diagnostic lines: on Linux, descriptors 0
// to 2 are kept off the files the program opens and a vanished reader cannot end the process; on
// Windows, a windowed program started from a console writes to that console, and the C runtime
// leaves line endings alone.
void prepare_standard_output();

// The text line ending: CR LF on Windows, LF elsewhere.
std::string_view line_ending();

// Writes one line (UTF-8) and its line ending to standard output, flushed; dropped when there is no
// standard output (a windowed start). On a Windows console the text goes as UTF-16, so that Chinese
// folder names show whatever the console's code page; a pipe or a file gets the UTF-8 bytes.
void print_line(std::string_view line);

// A path in the form SDL's file functions take: UTF-8 on Windows (not the ANSI code page that
// QFile::encodeName gives there), the file system's encoding elsewhere.
QByteArray sdl_file_name(const QString& path);

// Opens path if it is a regular file after following links, without creating or truncating it and
// without ever blocking: on Linux it is opened non-blocking and checked again on what was opened,
// in case the name was switched after the check. nullptr otherwise.
std::unique_ptr<QFile> open_regular_file(const QString& path, QIODevice::OpenMode mode);

// Every byte written to the open file so far is on the disk, or false.
bool sync_file(QFileDevice& file);

// A wake-up that one thread sends and another waits for with a timeout: an eventfd watched by
// poll() on Linux (whose timeout follows a clock sped up by libfaketime, as sleeping does), an event
// object on Windows. Once sent it stays sent until reset, so every later wait ends at once too.
class WakeUp {
 public:
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  // Waits at most ms milliseconds, or less (a signal): true only when the wake-up was sent. Should
  // the system refuse the wake-up's handle, this is a plain sleep.
  bool wait(int ms);

  // From any thread, any number of times.
  void send();

  // Unsent again, for a wake-up that serves more than once.
  void reset();

 private:
  std::intptr_t handle_;
};

}  // namespace platform
