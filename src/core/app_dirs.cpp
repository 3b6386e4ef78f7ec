#include "core/app_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <filesystem>
#include <system_error>

namespace app_dirs {

namespace {

// Reads the package origin only from a regular, small file holding an absolute directory that
// exists; anything else means we were not started by the package's launcher.
QString package_origin(const QString& exe_dir) {
  QFile marker(join(exe_dir, package_marker));
  if (!QFileInfo(marker).isFile() || !marker.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = marker.read(4096);
  // UTF-8 from the Linux launcher; UTF-16 with a byte-order mark from the Windows one.
  QStringDecoder decode(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
  const QString origin = QString(decode(bytes)).trimmed();
  if (origin.isEmpty() || !QDir::isAbsolutePath(origin) || !QFileInfo(origin).isDir()) return {};
  return QDir::cleanPath(origin);
}

// Entry names in the order the file system lists them; a directory that cannot be read lists as
// far as it could.
std::string listing(const QString& dir) {
  namespace fs = std::filesystem;
  std::string out = "[";
  std::error_code ec;
  bool first = true;
  // From UTF-16: a narrow path would lose the characters outside the ANSI code page on Windows.
  for (fs::directory_iterator it(fs::path(dir.toStdU16String()), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!first) out += ", ";
    first = false;
    const std::u8string name = it->path().filename().u8string();
    out += '\'';
    out.append(name.begin(), name.end());
    out += '\'';
  }
  return out + "]";
}

}  // namespace

Dirs resolve(const QString& exe_dir) {
  const QString dir = QDir::cleanPath(QDir(exe_dir).absolutePath());
  if (const QString origin = package_origin(dir); !origin.isEmpty()) return {dir, origin};
  return {dir, dir};
}

QString join(const QString& dir, const char* name) {
  return dir.endsWith(u'/') ? dir + QLatin1String(name) : dir + u'/' + QLatin1String(name);
}

std::vector<std::string> diagnostic_lines(const QString& app_dir) {
  const QString icon_path = join(app_dir, "freedom.ico");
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
