#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

// The program's own file access: nothing it reads can hang it or fill its memory, and no save can
// lose the settings file.
namespace files {

// True when path leads, after following links, to a regular file. FIFOs, devices, sockets and
// directories are never opened: a FIFO would block the opening thread for good.
bool is_regular(const QString& path);

// Opens a regular file (after following links) without ever blocking in the open, and without
// creating or truncating it. nullptr for anything else, or when it cannot be opened.
std::unique_ptr<QFile> open_regular(const QString& path, QIODevice::OpenMode mode);

// The whole content of a regular file of at most max_bytes; nullopt when the file is missing, not
// regular, larger, or fails to read.
std::optional<QByteArray> read_regular(const QString& path, qint64 max_bytes);

// Replaces the file's content with bytes, or makes the file where the path (or its link) leads to
// nothing; false when it could not (nothing is reported). What is not a regular file is left alone.
//
// The bytes go to a new file beside it, which is synced and renamed over the old one only when
// every byte is on disk: until then the old file stays as it was, also on a full disk.
//
// Where no new file can be made there (a folder the program may not write to), the existing file
// is rewritten in place, in an order that shows a reader that ignores trailing white space (JSON)
// the old content or the new one, except while the one overwrite below is under way: first the
// room the new bytes need is taken, as blanks after the old content (on a full disk the file is cut
// back and stays as it was); then the new bytes, padded with blanks to the old length, go over the
// start in one write; last, once that is on disk, the blanks are cut off. A write is not atomic: a
// kill in the middle of one that spans many pages can leave new bytes followed by old ones (seen
// with a 1 MB file; the real file is tens of bytes, one page). An old file larger than
// unreadable_above is not padded: it reads as unreadable before the rewrite, and so does everything
// in between.
bool write_whole(const QString& path, std::string_view bytes, qint64 unreadable_above);

// The in-place rewrite above on its own.
bool write_in_place(const QString& path, std::string_view bytes, qint64 unreadable_above);

}  // namespace files
