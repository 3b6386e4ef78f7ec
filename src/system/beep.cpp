#include "system/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QApplication>
#include <QMetaObject>
#endif

namespace platform {

void alert_beep() {
#ifdef _WIN32
  MessageBeep(MB_OK);
#else
  // The X bell goes through the toolkit's connection, which belongs to the UI thread.
  QMetaObject::invokeMethod(
      qApp, [] { QApplication::beep(); }, Qt::QueuedConnection);
#endif
}

}  // namespace platform
