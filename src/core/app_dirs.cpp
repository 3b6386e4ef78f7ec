#include "core/app_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "shared_names.h"

namespace app_dirs {

namespace {

// Reads the package origin only from a regular, small file holding an absolute directory that
// exists; anything else means we were not started by the package's launcher.
QString package_origin(const QString& exe_dir) {
  QFile marker(QDir(exe_dir).filePath(REMINDER_PACKAGE_MARKER));
  if (!QFileInfo(marker).isFile() || !marker.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = marker.read(4096);
  // UTF-8 from the Linux launcher; UTF-16 with a byte-order mark from the Windows one.
  QStringDecoder decode(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
  const QString origin = QString(decode(bytes)).trimmed();
  if (origin.isEmpty() || !QDir::isAbsolutePath(origin) || !QFileInfo(origin).isDir()) return {};
  return QDir::cleanPath(origin);
}

// Every entry's name, hidden ones too, in the order the file system lists them: ['a', 'b'].
std::string listing(const QString& dir) {
  const QStringList names = QDir(dir).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
  return (names.isEmpty() ? QString("[]") : "['" + names.join("', '") + "']").toStdString();
}

}  // namespace

Dirs resolve(const QString& exe_dir) {
  const QString dir = QDir::cleanPath(QDir(exe_dir).absolutePath());
  if (const QString origin = package_origin(dir); !origin.isEmpty()) return {dir, origin};
  return {dir, dir};
}

std::vector<std::string> diagnostic_lines(const QString& app_dir) {
  const QString icon_path = QDir(app_dir).filePath(REMINDER_ICON_FILE);
  const std::string files =
      QFileInfo(app_dir).isDir() ? listing(app_dir) : std::string("Directory not found");
  // Paths as the system writes them: C:\\Users\\... on Windows.
  return {
      "App directory: " + QDir::toNativeSeparators(app_dir).toStdString(),
      "Files in app dir: " + files,
      "Icon path: " + QDir::toNativeSeparators(icon_path).toStdString() +
          ", exists: " + (QFileInfo::exists(icon_path) ? "True" : "False"),
  };
}

}  // namespace app_dirs
