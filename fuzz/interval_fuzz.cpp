// Any text as the typed interval: never a crash, an accepted value is in range and reads back from
// its own digits, and blanks around the text change nothing.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interval.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& text) {
  std::fprintf(stderr, "%s: \"%s\"\n", what, text.toUtf8().constData());
  std::abort();
}

bool same(interval::Parsed a, interval::Parsed b) { return a.check == b.check && a.minutes == b.minutes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the rest is read: as UTF-8 (what a user types) or as raw UTF-16,
  // which also reaches lone surrogates and characters outside the BMP.
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const auto rest_size = qsizetype(size - 1);
  QString text;
  if ((data[0] & 1) != 0) {
    std::u16string units(std::size_t(rest_size / 2), u'\0');
    std::memcpy(units.data(), rest, units.size() * sizeof(char16_t));  // the input is not aligned
    text = QString::fromStdU16String(units);
  } else {
    text = QString::fromUtf8(rest, rest_size);
  }

  const interval::Parsed parsed = interval::parse(text);
  if (parsed.check == interval::Check::ok) {
    if (parsed.minutes < 1 || parsed.minutes > interval::max_minutes) fail("accepted out of range", text);
    if (!same(interval::parse(QString::number(parsed.minutes)), parsed))
      fail("its digits read differently", text);
  } else if (parsed.minutes != 0) {
    fail("a refused text carries minutes", text);
  }
  const QString padded = QStringLiteral(" \t\u3000") + text + QStringLiteral("\u00A0\n");
  if (!same(interval::parse(padded), parsed)) fail("blanks around the text changed the result", text);
  return 0;
}
