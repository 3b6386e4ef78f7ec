/*
 * Checks interval::parse against a table of texts, each with the expected Check and, for accepted
 * ones, the minutes. parse_data() fills the table through one helper per outcome, and parse() runs
 * once for each row. The rows pin down which digits, signs, spaces and underscores are accepted,
 * and which result wins when a text breaks more than one limit.
 */
#include "core/interval.h"

#include <QtTest>

namespace interval {

// Readable names in QCOMPARE failures instead of bare numbers.
char* toString(Check check) {
  switch (check) {
    case Check::ok:
      return qstrdup("ok");
    case Check::invalid_number:
      return qstrdup("invalid_number");
    case Check::not_positive:
      return qstrdup("not_positive");
  }
  return qstrdup("?");
}

}  // namespace interval

namespace {

// Takes whole code points, so one above U+FFFF becomes a surrogate pair: U+1D7D2 gives two QChars.
QString from_code_points(std::initializer_list<char32_t> cps) {
  return QString::fromUcs4(cps.begin(), qsizetype(cps.size()));
}

// Every White_Space character, to wrap around a number.
QString all_white_space() {
  return from_code_points({0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                           0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000});
}

// "1" preceded by zeros, `digits` digits in all.
QString padded_one(int digits) { return QString(digits - 1, u'0') + u'1'; }

}  // namespace

class IntervalTest : public QObject {
  Q_OBJECT

 private slots:
  void parse_data();
  void parse();
};

void IntervalTest::parse_data() {
  using interval::Check;
  // The columns must keep the order and types in which the helpers below stream their values, and
  // the names that parse() fetches.
  QTest::addColumn<QString>("text");
  QTest::addColumn<Check>("check");
  QTest::addColumn<qint64>("minutes");

  const auto ok = [](const char* name, const QString& text, qint64 minutes) {
    QTest::newRow(name) << text << Check::ok << minutes;
  };
  // The 0 only fills the column: parse() compares minutes for ok rows alone.
  const auto not_positive = [](const char* name, const QString& text) {
    QTest::newRow(name) << text << Check::not_positive << qint64(0);
  };
  const auto invalid = [](const char* name, const QString& text) {
    QTest::newRow(name) << text << Check::invalid_number << qint64(0);
  };

  ok("plain", "45", 45);
  ok("spaces around", " 45 ", 45);
  ok("ideographic spaces around", u"\u300045\u3000"_qs, 45);
  ok("no-break spaces around", u"\u00A045\u00A0"_qs, 45);
  ok("every white space character around", all_white_space() + "45" + all_white_space(), 45);
  ok("plus sign", "+45", 45);
  ok("leading zero", "045", 45);
  ok("underscore between digits", "4_5", 45);
  ok("underscores between several digit pairs", "1_2_3", 123);
  ok("full-width digits", u"４５"_qs, 45);
  ok("ASCII and full-width mixed", u"4５"_qs, 45);
  ok("Devanagari digits", u"४५"_qs, 45);
  ok("non-BMP mathematical bold digits", from_code_points({0x1D7D2, 0x1D7D3}), 45);
  ok("largest interval", QString::number(interval::max_minutes), interval::max_minutes);
  ok("largest interval behind zeros", "000" + QString::number(interval::max_minutes), interval::max_minutes);
  ok("4,300 digits", padded_one(4'300), 1);
  // 4,300 digits in 4,301 characters: the limit counts digits, not the underscore.
  ok("4,300 digits and an underscore", "0_" + padded_one(4'299), 1);

  not_positive("zero", "0");
  not_positive("double zero", "00");
  not_positive("plus zero", "+0");
  not_positive("minus zero", "-0");
  not_positive("negative", "-5");
  // Too large a size is invalid_number only for positive numbers; below zero the sign decides,
  // however many digits follow up to the digit limit.
  not_positive("negative beyond the largest interval", "-153722868");
  not_positive("100-digit negative", "-" + QString(100, u'9'));
  not_positive("4,300-digit negative", "-" + padded_one(4'300));

  invalid("empty", "");
  invalid("spaces only", "   ");
  invalid("ideographic space only", u"\u3000"_qs);
  invalid("letters", "abc");
  invalid("decimal point", "4.5");
  invalid("space inside", "4 5");
  invalid("ideographic space inside", u"4\u30005"_qs);
  invalid("space after the sign", "- 5");
  invalid("sign alone", "+");
  invalid("two signs", "+-45");
  invalid("sign after the number", "45-");
  invalid("double underscore", "4__5");
  invalid("leading underscore", "_45");
  invalid("trailing underscore", "45_");
  invalid("underscore after the sign", "+_45");
  invalid("full-width plus", u"＋45"_qs);
  invalid("Chinese numerals", u"四十五"_qs);
  invalid("unit after the number", u"45分钟"_qs);
  invalid("superscript two", u"²"_qs);
  invalid("zero-width space is not white space", u"\u200B45"_qs);
  // 0xD835 is the first half of the pairs that encode the bold digits above; followed by "4"
  // instead of a second half, it is no character.
  invalid("lone surrogate", QString(QChar(0xD835)) + "45");
  invalid("one past the largest interval", QString::number(interval::max_minutes + 1));
  invalid("2^64 + 45, which wraps to 45 in 64 bits", "18446744073709551661");
  invalid("4,301 digits", padded_one(4'301));
  // The digit limit comes before the sign: one digit fewer, as in the row further up, is
  // not_positive.
  invalid("4,301-digit negative", "-" + padded_one(4'301));
}

void IntervalTest::parse() {
  QFETCH(QString, text);
  QFETCH(interval::Check, check);
  QFETCH(qint64, minutes);

  const interval::Parsed parsed = interval::parse(text);
  QCOMPARE(parsed.check, check);
  if (check == interval::Check::ok) QCOMPARE(parsed.minutes, minutes);
}

// Makes no application object; these tests only call a function on strings and need no event loop.
QTEST_APPLESS_MAIN(IntervalTest)

#include "interval_test.moc"
