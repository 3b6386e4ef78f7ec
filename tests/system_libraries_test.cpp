/*
 * Checks how the launcher finds system libraries and reads their versions, mostly on files the
 * test makes itself: loader caches, ELF libraries and C library banners are assembled byte by
 * byte, then damaged in one place per case. The builders rest on put, which writes a value at a
 * fixed offset, and the listed overloads turn results into string lists that Qt Test can compare
 * and print. Damaged input has to yield fewer results or none. The last test leaves the made-up
 * files and reads the libraries of the machine it runs on.
 */
#include "launcher/system_libraries.h"

#include <elf.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "test_support.h"

namespace {

// The map is walked in the order of its keys, so expected lists must be sorted by library name.
QStringList listed(const std::map<std::string, std::string>& entries) {
  QStringList out;
  for (const auto& [name, path] : entries) out << QString::fromStdString(name + "=" + path);
  return out;
}

QStringList listed(const std::set<std::string>& names) {
  QStringList out;
  for (const std::string& name : names) out << QString::fromStdString(name);
  return out;
}

// Writes the value's bytes in the machine's own order at any offset, aligned or not, and fills a
// gap before it with zeros. T must be trivially copyable. Callers name T where the width matters;
// an array is taken whole, so a complete section table goes in with one call.
template <typename T>
void put(QByteArray& bytes, qsizetype at, const T& value) {
  if (bytes.size() < at + qsizetype(sizeof value)) bytes.resize(at + qsizetype(sizeof value), '\0');
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// An ld.so.cache entry of glibc's new format: a library's name, its path, the flags of its kind and
// the glibc-hwcaps subfolder it is in (0: none).
struct CacheEntry {
  QByteArray name, path;
  int32_t flags = 0x0303;  // x86-64, libc6
  uint64_t hwcap = 0;
};

// The new format, with the strings after the entries; offsets count from the new part's start.
QByteArray new_cache(const QList<CacheEntry>& entries, uint32_t declared = UINT32_MAX) {
  // The magic is 20 characters long, which puts the entry count at offset 20. The header takes 48
  // bytes and an entry 24.
  QByteArray cache("glibc-ld.so.cache1.1");
  // UINT32_MAX stands for the true count, so a row that wants a huge false one has to use another
  // value.
  put<uint32_t>(cache, 20, declared == UINT32_MAX ? uint32_t(entries.size()) : declared);
  QByteArray strings;
  const qsizetype strings_at = 48 + 24 * entries.size();
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const qsizetype at = 48 + 24 * i;
    put<int32_t>(cache, at, entries[i].flags);
    // Taken before the name is appended, so it is the offset where the name will start. With a
    // single entry for libfoo.so.1 the strings begin at 48 + 24 = 72, and its path follows at 72 +
    // 12 = 84.
    put<uint32_t>(cache, at + 4, uint32_t(strings_at + strings.size()));
    strings += entries[i].name + '\0';
    put<uint32_t>(cache, at + 8, uint32_t(strings_at + strings.size()));
    strings += entries[i].path + '\0';
    put<uint64_t>(cache, at + 16, entries[i].hwcap);
  }
  put<uint32_t>(cache, 24, uint32_t(strings.size()));
  // With entries the last hwcap has already brought the cache to this length. With none, this pads
  // the header from 28 to 48 bytes.
  cache.resize(strings_at, '\0');
  return cache + strings;
}

// The old format's part before the new one, as glibc before 2.32 wrote them: a header of 16 bytes,
// count entries of 12, then the new part on the next 8-byte boundary.
QByteArray old_part(uint32_t count) {
  QByteArray old("ld.so-1.7.0");
  // The magic has 11 characters; writing at 12 fills the byte between them with zero.
  put<uint32_t>(old, 12, count);
  old.resize(16 + 12 * count, '\1');
  // For three entries, 16 + 36 = 52 bytes are rounded up to 56.
  old.resize((old.size() + 7) / 8 * 8, '\0');
  return old;
}

// A 64-bit x86 library's ELF file with what the launcher reads: the version definitions (the
// file's own base name, FOO_1.0, and FOO_1.2 with its parent FOO_1.0) and, beside them, a version
// needed of libc.so.6 that is no definition. Each field may be spoilt.
struct Elf {
  // The defaults describe a valid library, and a row changes single fields by designated
  // initializers, which have to keep this order if there are several. Where 0 or -1 selects the
  // real value, that number itself cannot be put into the file.
  unsigned char elf_class = ELFCLASS64;
  Elf64_Half machine = EM_X86_64;
  Elf64_Half shentsize = sizeof(Elf64_Shdr);
  Elf64_Half shnum = 4;
  Elf64_Off shoff = 0;           // 0: where the sections are
  Elf64_Word verdef_link = 1;    // the string table's section
  Elf64_Word verdef_info = 3;    // definitions
  Elf64_Off verdef_offset = 0;   // 0: where they are
  Elf64_Word second_name = 0;    // 0: FOO_1.0's offset in the strings
  Elf64_Xword strings_size = 0;  // 0: all of them
  qsizetype cut = -1;            // the file's length, or whole
};

QByteArray elf(const Elf& e) {
  // The length is needed because the text starts with a NUL. The names lie at offsets 1, 13, 21,
  // 29 and 39, so a table cut to 26 bytes leaves five characters of FOO_1.2, namely "FOO_1".
  const QByteArray strings("\0libfoo.so.1\0FOO_1.0\0FOO_1.2\0libc.so.6\0GLIBC_2.99\0", 49);
  auto name = [&](const char* s) { return Elf64_Word(strings.indexOf(s)); };
  QByteArray file;
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = e.elf_class;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = e.machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof header;
  header.e_shentsize = e.shentsize;
  header.e_shnum = e.shnum;
  // Fixed places with room between them: the strings take 64 to 113, the definitions 128 to 220,
  // the needs 256 to 288, and the four section headers start at 320 and end the file at 576.
  // Longer strings or more definitions must still fit before the next part.
  const qsizetype strings_at = sizeof header, verdef_at = 128, verneed_at = 256, sections_at = 320;
  // Only the header's field is changed; the table itself is still written at sections_at.
  header.e_shoff = e.shoff ? e.shoff : sections_at;
  put(file, 0, header);
  // The file ends at strings_at at this point, so this appends the strings.
  file.replace(strings_at, strings.size(), strings);
  // Definitions: the base (the file's soname), FOO_1.0, then FOO_1.2 with its parent.
  const struct {
    Elf64_Half flags, index, aux_count;
    QList<Elf64_Word> names;
  } defs[] = {{VER_FLG_BASE, 1, 1, {name("libfoo.so.1")}},
              {0, 2, 1, {e.second_name ? e.second_name : name("FOO_1.0")}},
              {0, 3, 2, {name("FOO_1.2"), name("FOO_1.0")}}};
  qsizetype at = verdef_at;
  for (int i = 0; i < 3; ++i) {
    // A definition is followed directly by its names: 20 + 8 bytes for one name, 20 + 16 for two.
    const Elf64_Word size = sizeof(Elf64_Verdef) + defs[i].names.size() * sizeof(Elf64_Verdaux);
    // Both offsets count from the start of this record: to its first name, and to the next
    // definition. A zero in the last one ends the chain.
    put(file, at,
        Elf64_Verdef{VER_DEF_CURRENT, defs[i].flags, defs[i].index, defs[i].aux_count, 0,
                     sizeof(Elf64_Verdef), i < 2 ? size : 0});
    for (qsizetype n = 0; n < defs[i].names.size(); ++n) {
      const Elf64_Word next = n + 1 < defs[i].names.size() ? sizeof(Elf64_Verdaux) : 0;
      put(file, at + sizeof(Elf64_Verdef) + n * sizeof(Elf64_Verdaux), Elf64_Verdaux{defs[i].names[n], next});
    }
    at += size;
  }
  put(file, verneed_at, Elf64_Verneed{VER_NEED_CURRENT, 1, name("libc.so.6"), sizeof(Elf64_Verneed), 0});
  put(file, verneed_at + sizeof(Elf64_Verneed), Elf64_Vernaux{0, 0, 4, name("GLIBC_2.99"), 0});
  // The order gives the section numbers that links refer to: 0 is the empty one, 1 the strings, 2
  // the definitions, 3 the needs. After the loop, at is the end of the definitions, which gives
  // their size.
  const Elf64_Shdr sections[] = {
      {},
      {1, SHT_STRTAB, SHF_ALLOC, 0, strings_at, e.strings_size ? e.strings_size : strings.size(), 0, 0, 1, 0},
      {0, SHT_GNU_verdef, SHF_ALLOC, 0, e.verdef_offset ? e.verdef_offset : verdef_at,
       Elf64_Xword(at - verdef_at), e.verdef_link, e.verdef_info, 8, 0},
      {0, SHT_GNU_verneed, SHF_ALLOC, 0, verneed_at, 32, 1, 1, 8, 0},
  };
  put(file, sections_at, sections);
  // Cut only after everything is written, so the header still describes the whole file.
  return e.cut < 0 ? file : file.left(e.cut);
}

}  // namespace

class SystemLibrariesTest : public QObject {
  Q_OBJECT

 private slots:
  void newestVersionOfAFamily_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("newest");
    // In the set's text order 3.4.9 comes last, so taking the last name would give the wrong
    // answer.
    QTest::newRow("numbers, not text: 3.4.28 after 3.4.9")
        << QStringList{"GLIBCXX_3.4.3", "GLIBCXX_3.4.28", "GLIBCXX_3.4.9"} << "GLIBCXX_"
        << "GLIBCXX_3.4.28";
    QTest::newRow("a further part is newer") << QStringList{"GLIBCXX_3.4.1", "GLIBCXX_3.4"} << "GLIBCXX_"
                                             << "GLIBCXX_3.4.1";
    QTest::newRow("2.35 after 2.9") << QStringList{"GLIBC_2.2.5", "GLIBC_2.35", "GLIBC_2.9"} << "GLIBC_"
                                    << "GLIBC_2.35";
    QTest::newRow("only the family") << QStringList{"CXXABI_1.3.99", "GLIBCXX_3.4.30", "GLIBC_2.99"}
                                     << "GLIBCXX_"
                                     << "GLIBCXX_3.4.30";
    // The underscore belongs to the family's name and is what keeps GLIBCXX_ out.
    QTest::newRow("GLIBC_ is not GLIBCXX_") << QStringList{"GLIBCXX_3.4.30", "GLIBC_2.17"} << "GLIBC_"
                                            << "GLIBC_2.17";
    QTest::newRow("none of the family") << QStringList{"CXXABI_1.3"} << "GLIBCXX_"
                                        << "";
    QTest::newRow("nothing") << QStringList{} << "GLIBCXX_"
                             << "";
  }
  void newestVersionOfAFamily() {
    QFETCH(QStringList, names);
    QFETCH(QString, family);
    QFETCH(QString, newest);
    std::set<std::string> set;
    // The set sorts the names, so their order in a row has no influence.
    for (const QString& name : names) set.insert(name.toStdString());
    QCOMPARE(QString::fromStdString(system_libraries::newest(set, family.toStdString())), newest);
  }

  void cacheEntries_data() {
    QTest::addColumn<QByteArray>("cache");
    QTest::addColumn<QStringList>("entries");
    // Of the three libfoo entries the first must win, though a second plain one and one from a
    // subfolder follow. libbar exists only in a subfolder and is kept. The last two have flags
    // other than 0x0303 and are dropped.
    const QList<CacheEntry> usual{
        {"libfoo.so.1", "/lib/x86_64-linux-gnu/libfoo.so.1"},
        {"libfoo.so.1", "/usr/lib/x86_64-linux-gnu/libfoo.so.1"},
        {"libfoo.so.1", "/lib/x86_64-linux-gnu/glibc-hwcaps/x86-64-v3/libfoo.so.1", 0x0303, 1 << 1},
        {"libbar.so.2", "/lib/x86_64-linux-gnu/glibc-hwcaps/x86-64-v3/libbar.so.2", 0x0303, 1 << 1},
        {"libold.so.1", "/lib/i386-linux-gnu/libold.so.1", 0x0003},
        {"libx32.so.1", "/libx32/libx32.so.1", 0x0803},
    };
    const QStringList found{"libbar.so.2=/lib/x86_64-linux-gnu/glibc-hwcaps/x86-64-v3/libbar.so.2",
                            "libfoo.so.1=/lib/x86_64-linux-gnu/libfoo.so.1"};
    // The first plain entry of a name; one of a glibc-hwcaps folder only where there is no plain
    // one; 64-bit x86 only.
    QTest::newRow("the new format") << new_cache(usual) << found;
    // The new part's offsets count from its own start, so the same bytes work unchanged behind the
    // 56 bytes of the old part.
    QTest::newRow("the old format, then the new") << old_part(3) + new_cache(usual) << found;
    QTest::newRow("the old format alone") << old_part(3) << QStringList{};

    // Only the final NUL goes, so the path has to end where the cache does.
    QByteArray unterminated = new_cache({{"libfoo.so.1", "/lib/libfoo.so.1"}});
    unterminated.chop(1);
    QTest::newRow("the last path without its terminator")
        << unterminated << QStringList{"libfoo.so.1=/lib/libfoo.so.1"};
    QByteArray outside =
        new_cache({{"libfoo.so.1", "/lib/libfoo.so.1"}, {"libbar.so.2", "/lib/libbar.so.2"}});
    // The path field of the second entry, which starts at 48 + 24. Only that entry is lost; the
    // first is still found.
    put<uint32_t>(outside, 48 + 24 + 8, 1u << 31);
    QTest::newRow("a path outside the file") << outside << QStringList{"libfoo.so.1=/lib/libfoo.so.1"};
    // 100 entries would need 48 + 2400 bytes. The six real ones are not reported either.
    QTest::newRow("more entries than the file holds") << new_cache(usual, 100) << QStringList{};
    // In 32 bits, 48 + 24 * 4294967294 wraps round to 0, which would pass a check against the
    // file's size.
    QTest::newRow("an entry count that overflows") << new_cache(usual, UINT32_MAX - 1) << QStringList{};
    QTest::newRow("an old part larger than the file")
        << old_part(3).left(16) + QByteArray(64, '\0') << QStringList{};
    QTest::newRow("an old part whose count overflows") << [] {
      QByteArray cache = old_part(0) + new_cache({{"libfoo.so.1", "/lib/libfoo.so.1"}});
      // In 32 bits, 16 + 12 * 4294967295 wraps round to 4, a place inside the file instead of far
      // behind it.
      put<uint32_t>(cache, 12, UINT32_MAX);
      return cache;
    }() << QStringList{};
    QTest::newRow("the new header cut short") << new_cache(usual).left(40) << QStringList{};
    QTest::newRow("the old magic alone") << QByteArray("ld.so-1.7.0") << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
  }
  void cacheEntries() {
    QFETCH(QByteArray, cache);
    QFETCH(QStringList, entries);
    QCOMPARE(listed(system_libraries::cache_entries({cache.constData(), size_t(cache.size())})), entries);
  }

  void versionDefinitions_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("library");
    // Two outcomes are kept apart: false means the file is not accepted as a library at all, while
    // true with an empty list means a library whose definitions could not be read.
    QTest::addColumn<QStringList>("defined");
    const QStringList both{"FOO_1.0", "FOO_1.2"};
    // Never the file's own name (the base definition) nor a version it needs.
    QTest::newRow("definitions, beside needs") << elf({}) << true << both;
    // Reading stops where the chain ends, whatever count is declared. The next row is the reverse:
    // the base definition counts as one of the two, so only FOO_1.0 is left.
    QTest::newRow("more definitions declared than chained") << elf({.verdef_info = 1000}) << true << both;
    QTest::newRow("fewer declared") << elf({.verdef_info = 2}) << true << QStringList{"FOO_1.0"};
    // FOO_1.0 is still named as the parent of FOO_1.2 here, yet it is not expected: only the first
    // name of a definition is its own.
    QTest::newRow("a name outside the strings")
        << elf({.second_name = 4096}) << true << QStringList{"FOO_1.2"};
    // The table ends inside "FOO_1.2": the name ends with it, whatever the file holds after.
    QTest::newRow("a name without its terminator in the table")
        << elf({.strings_size = 26}) << true << QStringList{"FOO_1", "FOO_1.0"};
    QTest::newRow("definitions outside the file")
        << elf({.verdef_offset = 1u << 30}) << true << QStringList{};
    QTest::newRow("a link to no section") << elf({.verdef_link = 9}) << true << QStringList{};
    QTest::newRow("32-bit") << elf({.elf_class = ELFCLASS32}) << false << QStringList{};
    QTest::newRow("another machine") << elf({.machine = EM_AARCH64}) << false << QStringList{};
    // 40 bytes is the size of a section header in a 32-bit ELF file; here it must be 64.
    QTest::newRow("sections of another size") << elf({.shentsize = 40}) << false << QStringList{};
    QTest::newRow("too many sections") << elf({.shnum = 5000}) << false << QStringList{};
    QTest::newRow("sections outside the file")
        << elf({.shoff = Elf64_Off(1) << 40}) << false << QStringList{};
    // 60 headers from offset 320 would end at 4160, far behind the file's 576 bytes.
    QTest::newRow("sections past the end") << elf({.shnum = 60}) << false << QStringList{};
    QTest::newRow("cut before its sections") << elf({.cut = 300}) << false << QStringList{};
    QTest::newRow("cut inside the header") << elf({.cut = 40}) << false << QStringList{};
    QTest::newRow("not ELF") << QByteArray("#!/bin/sh\n") << false << QStringList{};
    QTest::newRow("empty") << QByteArray() << false << QStringList{};
  }
  void versionDefinitions() {
    QFETCH(QByteArray, file);
    QFETCH(bool, library);
    QFETCH(QStringList, defined);
    // Made anew for each row and removed with its content when the function returns.
    QTemporaryDir tmp;
    test_support::write_file(tmp.filePath("libfoo.so.1"), file);
    const auto found = system_libraries::version_definitions(tmp.filePath("libfoo.so.1").toStdString());
    QCOMPARE(found.has_value(), library);
    // For a file that is not accepted there is no set to compare, so the row's list goes unused.
    if (found) QCOMPARE(listed(*found), defined);
  }

  void glibcRelease_data() {
    QTest::addColumn<QByteArray>("libc");
    QTest::addColumn<QString>("release");
    // The byte \x7f stands in a literal of its own because the "E" after it would be read as
    // another hexadecimal digit. The number has to come from behind "release version", not from
    // "2.36-9" before it, and without the full stop that ends the sentence.
    QTest::newRow("the banner")
        << QByteArray(
               "\x7f"
               "ELF...GNU C Library (Debian GLIBC 2.36-9) stable release version 2.36.\n")
        << "2.36";
    QTest::newRow("at the file's end, without the full stop") << QByteArray("release version 2.31") << "2.31";
    // With nothing after the marker there is no number, and the result is empty.
    QTest::newRow("the marker at the file's end") << QByteArray("release version ") << "";
    QTest::newRow("no banner") << QByteArray("GNU C Library") << "";
    QTest::newRow("empty") << QByteArray() << "";
  }
  void glibcRelease() {
    QFETCH(QByteArray, libc);
    QFETCH(QString, release);
    QTemporaryDir tmp;
    test_support::write_file(tmp.filePath("libc.so.6"), libc);
    QCOMPARE(QString::fromStdString(system_libraries::glibc_release(tmp.filePath("libc.so.6").toStdString())),
             release);
  }

  // This machine's own: its loader's cache, its C library and C++ runtime, found and read.
  void thisSystem() {
    // The checks below need a 64-bit x86 system with glibc 2.34 or newer and a libstdc++ that
    // defines GLIBCXX_3.4.30; on an older one this test fails.
    const system_libraries::Finder finder;
    const std::string libc = finder.find("libc.so.6");
    QVERIFY(QFileInfo::exists(QString::fromStdString(libc)));
    const auto glibc = system_libraries::version_definitions(libc);
    QVERIFY(glibc && glibc->count("GLIBC_2.2.5") && glibc->count("GLIBC_2.34"));
    const QString release = QString::fromStdString(system_libraries::glibc_release(libc));
    // The family includes "2." because libc.so.6 also defines names such as GLIBC_PRIVATE, which
    // carry no number. Two independent sources are compared: the version definitions and the
    // banner text.
    QCOMPARE(QString::fromStdString(system_libraries::newest(*glibc, "GLIBC_2.")), "GLIBC_" + release);
    const auto cxx = system_libraries::version_definitions(finder.find("libstdc++.so.6"));
    QVERIFY(cxx && cxx->count("GLIBCXX_3.4.30"));
    // A library that is not found gives an empty path.
    QVERIFY(finder.find("libnot-a-library.so.1").empty());
  }
};

// Temporary folders and file reading work without an application object, so none is created.
QTEST_APPLESS_MAIN(SystemLibrariesTest)
#include "system_libraries_test.moc"
