#include "system/files.h"

#include <QFileInfo>
#include <QSaveFile>

#include "system/platform.h"

namespace files {

bool is_regular(const QString& path) { return QFileInfo(path).isFile(); }

std::unique_ptr<QFile> open_regular(const QString& path, QIODevice::OpenMode mode) {
  return platform::open_regular_file(path, mode);
}

std::optional<QByteArray> read_regular(const QString& path, qint64 max_bytes) {
  const std::unique_ptr<QFile> file = open_regular(path, QIODevice::ReadOnly);
  if (!file || file->size() > max_bytes) return std::nullopt;
  // One byte more than allowed tells a file that grew while it was read.
  QByteArray bytes = file->read(max_bytes + 1);
  if (file->error() != QFileDevice::NoError || bytes.size() > max_bytes) return std::nullopt;
  return bytes;
}

bool write_whole(const QString& path, std::string_view bytes, qint64 unreadable_above) {
  // Only a regular file is replaced. The new file would otherwise be renamed over what the path
  // leads to: a link to /dev/zero would replace the device.
  if (QFileInfo::exists(path) && !is_regular(path)) return false;
  QSaveFile file(path);
  // Unbuffered, so that a full disk fails the write itself. Buffered, every byte is reported
  // written, and Qt 6.4's commit() renames the file over the old one even when its final flush
  // fails: an empty settings file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return write_in_place(path, bytes, unreadable_above);
  const auto size = qint64(bytes.size());
  if (file.write(bytes.data(), size) != size || !platform::sync_file(file)) {
    file.cancelWriting();
    file.commit();  // removes the new file, keeps the old one
    return false;
  }
  return file.commit();
}

bool write_in_place(const QString& path, std::string_view bytes, qint64 unreadable_above) {
  const std::unique_ptr<QFile> file = open_regular(path, QIODevice::ReadWrite | QIODevice::Unbuffered);
  if (!file) return false;
  const qint64 old_size = file->size();
  const auto new_size = qint64(bytes.size());

  if (new_size > old_size) {
    const QByteArray room(new_size - old_size, ' ');
    if (!file->seek(old_size) || file->write(room) != room.size() || !platform::sync_file(*file)) {
      file->resize(old_size);
      return false;
    }
  }

  QByteArray content(bytes.data(), qsizetype(bytes.size()));
  if (old_size > new_size && old_size <= unreadable_above) content.append(old_size - new_size, ' ');
  if (!file->seek(0) || file->write(content) != content.size() || !platform::sync_file(*file)) return false;

  return old_size <= new_size || (file->resize(new_size) && platform::sync_file(*file));
}

}  // namespace files
