#pragma once

// The names the program, the Linux package's launcher and the Windows package share. Macros without
// Qt: the launcher has none, and app/reminder.rc and packaging/windows/*.nsi read these lines too.
#define REMINDER_NAME "定时提醒器"
#define REMINDER_ICON_FILE "freedom.ico"
#define REMINDER_SOUND_FILE "ready_go.mp3"
// Beside the unpacked program: the package file's directory, which holds the settings.
#define REMINDER_PACKAGE_MARKER "package-origin"
// The start of the Linux package's trailer.
#define REMINDER_PACKAGE_TRAILER "REMINDER-PACKAGE"
