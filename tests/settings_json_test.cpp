/*
 * Checks how settings become JSON text and back, and what text the interval entry gets, through Qt
 * Test's table-driven slots: a slot ending in _data fills rows, then the slot of the same name
 * runs once per row. The dump tests build their values without settings_json::parse, so a failure
 * there points at writing alone; later tests chain parse, dump and to_entry_text. Inputs and
 * expected results travel as QByteArray, because raw bytes and NULs must survive, and small
 * helpers convert at the borders. The tests share no state, so they can run singly and in any
 * order.
 */
#include "core/settings_json.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>
#include <string>
#include <string_view>

using settings_json::Json;

namespace {

// The view borrows the array's memory, so the array must outlive it; a temporary lasts only to the
// end of the full expression. The length is passed along, so a NUL byte inside the input does not
// end it.
std::string_view view(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Copies by length, so that a NUL inside the text would show up in a comparison instead of cutting
// it short.
QByteArray bytes(const std::string& text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Builds a value from JSON text with nlohmann's own reader, so that dump is tested on its own.
Json value(const QByteArray& json) { return Json::parse(view(json)); }

// An object holding one member whose value is `depth - 1` nested arrays or objects.
QByteArray nested(int depth, bool objects) {
  const QByteArray open = objects ? "{\"k\": " : "[";
  const QByteArray close = objects ? "}" : "]";
  QByteArray text = "{\"k\": ";
  // The outer object is level one. For depth 3 with arrays, inner is 2, which gives one "[", the
  // innermost "[]" and one "]": {"k": [[]]}. The depth must be at least 2, as a smaller one still
  // yields two levels.
  const int inner = depth - 1;
  text += open.repeated(inner - 1);
  text += objects ? "{}" : "[]";
  text += close.repeated(inner - 1);
  text += "}";
  return text;
}

}  // namespace

// Lets addColumn and QFETCH carry a Json in a QVariant. It has to stand at global scope and before
// the first use of the type in a table.
Q_DECLARE_METATYPE(Json)

class SettingsJsonTest : public QObject {
  Q_OBJECT

 private slots:
  void dump_data();
  void dump();
  void floatText_data();
  void floatText();
  void parseThenDump_data();
  void parseThenDump();
  void bigIntegers_data();
  void bigIntegers();
  void parseRefuses_data();
  void parseRefuses();
  void depthLimit_data();
  void depthLimit();
  void entryText_data();
  void entryText();
  void entryTextOfContainersIsNoWholeNumber_data();
  void entryTextOfContainersIsNoWholeNumber();
};

// Expected texts are written with "\n"; each is also checked with "\r\n" line breaks.
void SettingsJsonTest::dump_data() {
  QTest::addColumn<Json>("json");
  QTest::addColumn<QByteArray>("expected");

  // Pins the content of the defaults as well as their form, so a change of the default interval
  // has to be made here too.
  QTest::newRow("default mapping") << settings_json::defaults()
                                   << QByteArray("{\n  \"interval_minutes\": 30\n}");
  QTest::newRow("empty object") << Json::object() << QByteArray("{}");
  // The names are deliberately not in alphabetical order: a sorted map would write alpha, mid,
  // zeta.
  QTest::newRow("members keep their order")
      << value(R"({"zeta": 1, "alpha": 2, "mid": 3})")
      << QByteArray("{\n  \"zeta\": 1,\n  \"alpha\": 2,\n  \"mid\": 3\n}");
  // Empty containers stay on one line at whatever depth they occur, while filled ones indent their
  // content by two more spaces.
  QTest::newRow("nested containers")
      << value(R"({"a": {"b": [1, {}, [], {"c": null}], "d": true}, "e": [], "f": {}, "g": false})")
      << QByteArray(
             "{\n"
             "  \"a\": {\n"
             "    \"b\": [\n"
             "      1,\n"
             "      {},\n"
             "      [],\n"
             "      {\n"
             "        \"c\": null\n"
             "      }\n"
             "    ],\n"
             "    \"d\": true\n"
             "  },\n"
             "  \"e\": [],\n"
             "  \"f\": {},\n"
             "  \"g\": false\n"
             "}");
  QTest::newRow("arrays in arrays")
      << value(R"({"m": [[1, 2], [["x"]]]})")
      << QByteArray(
             "{\n  \"m\": [\n    [\n      1,\n      2\n    ],\n    [\n      [\n        \"x\"\n"
             "      ]\n    ]\n  ]\n}");
  QTest::newRow("escaped characters")
      << value(R"({"s": "q\" b\\ \b\f\n\r\t \u0000\u0001\u001f\u001B"})") << QByteArray(R"({
  "s": "q\" b\\ \b\f\n\r\t \u0000\u0001\u001f\u001b"
})");
  QTest::newRow("characters left as they are")
      << value(R"({"s": "/ \u007f \u2028 \u2029 \u00e9 \ud83d\ude00 ~"})")
      << QByteArray("{\n  \"s\": \"/ \x7f \xe2\x80\xa8 \xe2\x80\xa9 \xc3\xa9 \xf0\x9f\x98\x80 ~\"\n}");
  QTest::newRow("chinese text in name and value")
      << value(R"({"interval_minutes": 5, "\u5907\u6ce8": "\u6bcf\u5c0f\u65f6\u4f11\u606f"})")
      << QByteArray(
             "{\n  \"interval_minutes\": 5,\n  \"\xe5\xa4\x87\xe6\xb3\xa8\": "
             "\"\xe6\xaf\x8f\xe5\xb0\x8f\xe6\x97\xb6\xe4\xbc\x91\xe6\x81\xaf\"\n}");
  // The ends of the signed and the unsigned range. A double holds about 16 digits, so writing
  // these by way of one would change their last digits.
  QTest::newRow("64-bit integers")
      << value(R"({"a": 0, "b": -7, "c": -9223372036854775808, "d": 18446744073709551615})")
      << QByteArray(
             "{\n  \"a\": 0,\n  \"b\": -7,\n  \"c\": -9223372036854775808,\n"
             "  \"d\": 18446744073709551615\n}");
  QTest::newRow("float member") << value(R"({"f": 45.0})") << QByteArray("{\n  \"f\": 45.0\n}");
}

void SettingsJsonTest::dump() {
  QFETCH(Json, json);
  QFETCH(QByteArray, expected);

  QCOMPARE(bytes(settings_json::dump(json, "\n")), expected);
  // replace edits in place, hence the copy. It touches line breaks only, because a line break
  // inside a JSON string is written as a backslash and an n.
  QCOMPARE(bytes(settings_json::dump(json, "\r\n")), QByteArray(expected).replace("\n", "\r\n"));
}

// The same text is what the file holds and what the interval entry shows.
void SettingsJsonTest::floatText_data() {
  // The expected texts are those of Python's repr: the fewest digits that read back as the same
  // double, positional from 1e-4 up to but not including 1e16, and otherwise an exponent with a
  // sign and at least two digits.
  QTest::addColumn<double>("number");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("one tenth") << 0.1 << QByteArray("0.1");
  // With 16 digits this would read back as 0.3, which is a different double.
  QTest::newRow("sum needing 17 digits") << 0.30000000000000004 << QByteArray("0.30000000000000004");
  QTest::newRow("fraction") << 1234.5 << QByteArray("1234.5");
  QTest::newRow("whole number keeps .0") << 45.0 << QByteArray("45.0");
  // Comparing texts is what makes this row work, since -0.0 == 0.0 holds for the numbers.
  QTest::newRow("negative zero") << -0.0 << QByteArray("-0.0");
  QTest::newRow("1e15 still positional") << 1e15 << QByteArray("1000000000000000.0");
  // Doubles of this size are 2 apart, so this is the last one before 1e16, where the exponent form
  // begins.
  QTest::newRow("largest positional") << 9999999999999998.0 << QByteArray("9999999999999998.0");
  QTest::newRow("1e16 in exponent form") << 1e16 << QByteArray("1e+16");
  QTest::newRow("1e22") << 1e22 << QByteArray("1e+22");
  QTest::newRow("largest double") << 1.7976931348623157e308 << QByteArray("1.7976931348623157e+308");
  QTest::newRow("1e-4 still positional") << 0.0001 << QByteArray("0.0001");
  QTest::newRow("small with digits") << 0.00012345 << QByteArray("0.00012345");
  QTest::newRow("1e-5 in exponent form") << 1e-5 << QByteArray("1e-05");
  QTest::newRow("negative small") << -2.5e-7 << QByteArray("-2.5e-07");
  QTest::newRow("smallest subnormal") << 5e-324 << QByteArray("5e-324");
}

void SettingsJsonTest::floatText() {
  QFETCH(double, number);
  QFETCH(QByteArray, expected);

  // dump takes a bare number as well as an object; the result is the number's text without any
  // line break.
  QCOMPARE(bytes(settings_json::dump(Json(number), "\n")), expected);
  QCOMPARE(bytes(settings_json::to_entry_text(Json(number))), expected);
}

void SettingsJsonTest::parseThenDump_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("expected");

  // Covers every kind of value, an integer beyond 64 bits and escapes in one text. As input and
  // expected are the same here, the row shows that saving an untouched file changes nothing.
  const QByteArray sample =
      "{\n"
      "  \"interval_minutes\": 5,\n"
      "  \"\xe5\xa4\x87\xe6\xb3\xa8\": \"\xe4\xbc\x91\xe6\x81\xaf / \\\"\\u0007\\n\",\n"
      "  \"big\": -99999999999999999999999,\n"
      "  \"ratio\": 0.30000000000000004,\n"
      "  \"window\": {\n"
      "    \"pos\": [\n"
      "      10,\n"
      "      -20.5\n"
      "    ],\n"
      "    \"tags\": [],\n"
      "    \"extra\": {},\n"
      "    \"ok\": true,\n"
      "    \"none\": null\n"
      "  }\n"
      "}";
  QTest::newRow("file in the written form comes back byte for byte") << sample << sample;
  // No string in the sample holds two spaces in a row, so only the indentation turns into tabs:
  // four spaces become two tabs.
  QTest::newRow("same file with CRLF and tabs")
      << QByteArray(sample).replace("\n", "\r\n").replace("  ", "\t") << sample;
  QTest::newRow("compact input")
      << QByteArray(R"({"a":[1,{"b":2}],"c":{}})")
      << QByteArray("{\n  \"a\": [\n    1,\n    {\n      \"b\": 2\n    }\n  ],\n  \"c\": {}\n}");
  QTest::newRow("escapes come back in canonical form")
      << QByteArray(R"({"s": "\/\u00E9\u001F\ud83d\ude00"})")
      << QByteArray("{\n  \"s\": \"/\xc3\xa9\\u001f\xf0\x9f\x98\x80\"\n}");
  // The form decides the type: 1E16 has an exponent and is a float, while -0 has neither point nor
  // exponent, is an integer and loses its sign. 1e-400 is too small for a double and becomes 0.0,
  // whereas a number too large for one is refused (see parseRefuses_data).
  QTest::newRow("numbers come back in canonical form")
      << QByteArray(R"({"a": 1E16, "b": 0.00001, "c": 45.000, "d": -0, "e": 1e-400, "f": 2.5E-3})")
      << QByteArray(
             "{\n  \"a\": 1e+16,\n  \"b\": 1e-05,\n  \"c\": 45.0,\n  \"d\": 0,\n  \"e\": 0.0,\n"
             "  \"f\": 0.0025\n}");
  // The second "a" overwrites the 1 with 3 but stays in front of "b", where the name first
  // appeared.
  QTest::newRow("repeated name: first place, last value")
      << QByteArray(R"({"a": 1, "b": 2, "a": 3})") << QByteArray("{\n  \"a\": 3,\n  \"b\": 2\n}");
  // Merging would have kept "x": 1 beside "y": 2.
  QTest::newRow("repeated name: later object replaces, not merges")
      << QByteArray(R"({"a": {"x": 1}, "b": 0, "a": {"y": 2}})")
      << QByteArray("{\n  \"a\": {\n    \"y\": 2\n  },\n  \"b\": 0\n}");
  QTest::newRow("repeated name inside nested object")
      << QByteArray(R"({"o": {"k": [1], "j": 0, "k": "last"}})")
      << QByteArray("{\n  \"o\": {\n    \"k\": \"last\",\n    \"j\": 0\n  }\n}");
  // The large integers must return to their own places in the array, and their neighbours must
  // keep their types.
  QTest::newRow("big integers among other numbers")
      << QByteArray(R"({"n": [1, 123456789012345678901234567890, 2.5, -99999999999999999999999, 3]})")
      << QByteArray(
             "{\n  \"n\": [\n    1,\n    123456789012345678901234567890,\n    2.5,\n"
             "    -99999999999999999999999,\n    3\n  ]\n}");
  // The escaped quotes stand right before and after a run of digits. A search for long numbers
  // that took such a quote for the end of the string would change the text.
  QTest::newRow("digits inside strings are left alone")
      << QByteArray(R"({"s": "123456789012345678901234567890 \"99999999999999999999\"", "n": 5})")
      << QByteArray(R"({
  "s": "123456789012345678901234567890 \"99999999999999999999\"",
  "n": 5
})");
}

void SettingsJsonTest::parseThenDump() {
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, expected);

  const std::optional<Json> parsed = settings_json::parse(view(input));
  // QVERIFY leaves the function when it fails, so an empty optional is not dereferenced on the
  // next line.
  QVERIFY(parsed);
  QCOMPARE(bytes(settings_json::dump(*parsed, "\n")), expected);
}

// Whole numbers are exact whatever their size; only those beyond 64 bits need the digit form.
void SettingsJsonTest::bigIntegers_data() {
  QTest::addColumn<QByteArray>("number");
  QTest::addColumn<bool>("big");
  QTest::addColumn<QByteArray>("expected");

  // The first four rows are pairs on either side of a border: the last value that fits in 64 bits
  // is not big, and its neighbour one further out is.
  QTest::newRow("largest unsigned 64-bit")
      << QByteArray("18446744073709551615") << false << QByteArray("18446744073709551615");
  QTest::newRow("one above unsigned 64-bit")
      << QByteArray("18446744073709551616") << true << QByteArray("18446744073709551616");
  QTest::newRow("smallest signed 64-bit")
      << QByteArray("-9223372036854775808") << false << QByteArray("-9223372036854775808");
  QTest::newRow("one below signed 64-bit")
      << QByteArray("-9223372036854775809") << true << QByteArray("-9223372036854775809");
  QTest::newRow("30 digits") << QByteArray("123456789012345678901234567890") << true
                             << QByteArray("123456789012345678901234567890");
  // A one and 400 zeros, where a double ends near 1.8e308. Written as 1E400 the same value is a
  // float and is refused, but as plain digits it is kept exactly.
  const QByteArray beyondDouble = "1" + QByteArray(400, '0');
  QTest::newRow("beyond double range") << beyondDouble << true << beyondDouble;
  // The limit of 4300 counts digits and not the sign, so this text of 4301 characters is still
  // accepted. parseRefuses_data holds the case one digit longer.
  const QByteArray longest = "-" + QByteArray(4300, '7');
  QTest::newRow("longest integer Python reads") << longest << true << longest;
  // A point or an exponent makes the number a float whatever its size, so rounding to a double is
  // expected in these two rows.
  QTest::newRow("large number with exponent is a float")
      << QByteArray("1e30") << false << QByteArray("1e+30");
  QTest::newRow("large number with fraction is a float")
      << QByteArray("123456789012345678901234567890.0") << false << QByteArray("1.2345678901234568e+29");
}

void SettingsJsonTest::bigIntegers() {
  QFETCH(QByteArray, number);
  QFETCH(bool, big);
  QFETCH(QByteArray, expected);

  // The joined text is a temporary that lasts until parse has returned; the result is used after
  // that buffer is gone.
  const std::optional<Json> parsed = settings_json::parse(view("{\"v\": " + number + "}"));
  QVERIFY(parsed);
  // Refers into parsed, which therefore has to stay alive and unchanged for the checks below.
  const Json& v = parsed->at("v");
  QCOMPARE(settings_json::is_big_integer(v), big);
  QCOMPARE(bytes(settings_json::dump(v, "\n")), expected);
  QCOMPARE(bytes(settings_json::to_entry_text(v)), expected);
}

void SettingsJsonTest::parseRefuses_data() {
  QTest::addColumn<QByteArray>("input");

  // nlohmann's own reader would skip this mark, so its refusal is a rule of settings_json::parse.
  QTest::newRow("byte-order mark before a valid object")
      << QByteArray("\xef\xbb\xbf{\"interval_minutes\": 5}");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("only whitespace") << QByteArray("   \n\t");
  QTest::newRow("unclosed object") << QByteArray("{");
  QTest::newRow("trailing comma") << QByteArray(R"({"a": 1,})");
  QTest::newRow("text after the object") << QByteArray(R"({"a": 1} x)");
  QTest::newRow("two objects") << QByteArray("{}{}");
  QTest::newRow("comment") << QByteArray("{/* x */}");
  QTest::newRow("single quotes") << QByteArray("{'a': 1}");
  QTest::newRow("raw line break in string") << QByteArray("{\"a\": \"x\ny\"}");
  // This row and the next four are valid JSON; they are refused because settings must be an
  // object.
  QTest::newRow("top level array") << QByteArray("[1,2]");
  QTest::newRow("top level number") << QByteArray("42");
  QTest::newRow("top level text") << QByteArray("\"text\"");
  QTest::newRow("top level null") << QByteArray("null");
  QTest::newRow("top level true") << QByteArray("true");
  QTest::newRow("NaN") << QByteArray(R"({"a": NaN})");
  QTest::newRow("Infinity") << QByteArray(R"({"a": Infinity})");
  QTest::newRow("-Infinity") << QByteArray(R"({"a": -Infinity})");
  QTest::newRow("float overflow") << QByteArray(R"({"a": 1E400})");
  QTest::newRow("negative float overflow") << QByteArray(R"({"a": -1e999})");
  QTest::newRow("integer longer than Python reads") << QByteArray("{\"a\": " + QByteArray(4301, '9') + "}");
  QTest::newRow("leading zero") << QByteArray(R"({"a": 0123456789012345678901234567890})");
  // The byte 0xff does not occur in UTF-8. The "y" is no hexadecimal digit, so it ends the C++
  // escape.
  QTest::newRow("invalid byte in string") << QByteArray("{\"a\": \"x\xffy\"}");
  QTest::newRow("invalid byte in name") << QByteArray("{\"\xfe\": 1}");
  QTest::newRow("invalid byte outside strings") << QByteArray("{\"a\": 1\x80}");
  QTest::newRow("truncated sequence") << QByteArray("{\"a\": \"\xe4\xb8\"}");
  // 0xc0 0xaf spells "/" in two bytes where UTF-8 allows only one.
  QTest::newRow("overlong encoding") << QByteArray("{\"a\": \"\xc0\xaf\"}");
  QTest::newRow("encoded surrogate") << QByteArray("{\"a\": \"\xed\xa0\x80\"}");
  // Such a text cannot be written back as UTF-8.
  QTest::newRow("unpaired surrogate escape") << QByteArray(R"({"a": "\ud800"})");
  // The length of 9 takes in the NUL after the eight characters of the object. Without it the
  // array would end at the NUL and hold a valid object.
  QTest::newRow("NUL byte after the object") << QByteArray("{\"a\": 1}\0", 9);

  // The size is a multiple of four, so fillRange overwrites every byte left uninitialized here.
  // The fixed seed gives the same bytes on each run.
  QByteArray garbage(100 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator random(20240601);
  random.fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
  // Starts an object and a name, so that the reader gets past the first bytes before it meets the
  // random ones.
  garbage[0] = '{';
  garbage[1] = '"';
  QTest::newRow("100 MB of random bytes") << garbage;
  QTest::newRow("100 MB of digits") << QByteArray("{\"a\": 1" + QByteArray(100 * 1024 * 1024, '0') + "}");
}

void SettingsJsonTest::parseRefuses() {
  QFETCH(QByteArray, input);
  // Refusal means an empty optional; an exception escaping from parse would fail the test too.
  QVERIFY(!settings_json::parse(view(input)));
}

void SettingsJsonTest::depthLimit_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<bool>("accepted");

  // The outer object counts, so this is one object around 511 arrays. The next row is one level
  // deeper and marks the limit.
  QTest::newRow("512 levels of arrays") << nested(512, false) << true;
  QTest::newRow("513 levels of arrays") << nested(513, false) << false;
  QTest::newRow("512 levels of objects") << nested(512, true) << true;
  QTest::newRow("513 levels of objects") << nested(513, true) << false;
  // Input this deep has to end in a refusal and not in an exhausted stack.
  QTest::newRow("100000 levels") << nested(100000, false) << false;
  QTest::newRow("100000 unclosed brackets") << QByteArray("{\"a\": ") + QByteArray(100000, '[') << false;
}

void SettingsJsonTest::depthLimit() {
  QFETCH(QByteArray, input);
  QFETCH(bool, accepted);

  const std::optional<Json> parsed = settings_json::parse(view(input));
  QCOMPARE(parsed.has_value(), accepted);
  if (parsed) {
    // The deepest accepted file still writes back and reads again unchanged.
    const std::string written = settings_json::dump(*parsed, "\n");
    const std::optional<Json> again = settings_json::parse(written);
    QVERIFY(again);
    QCOMPARE(settings_json::dump(*again, "\n"), written);
  }
}

void SettingsJsonTest::entryText_data() {
  QTest::addColumn<QByteArray>("json");
  QTest::addColumn<QByteArray>("expected");

  QTest::newRow("whole number") << QByteArray("30") << QByteArray("30");
  QTest::newRow("negative number") << QByteArray("-5") << QByteArray("-5");
  QTest::newRow("zero") << QByteArray("0") << QByteArray("0");
  QTest::newRow("largest unsigned") << QByteArray("18446744073709551615")
                                    << QByteArray("18446744073709551615");
  // Text is shown without its quotes, so "12" and the number 12 look the same in the entry.
  QTest::newRow("text of digits") << QByteArray(R"("12")") << QByteArray("12");
  QTest::newRow("text kept with spaces and quotes")
      << QByteArray(R"(" 7 \"m\" ")") << QByteArray(" 7 \"m\" ");
  QTest::newRow("empty text") << QByteArray(R"("")") << QByteArray();
  QTest::newRow("fraction") << QByteArray("2.5") << QByteArray("2.5");
  QTest::newRow("whole float") << QByteArray("45.0") << QByteArray("45.0");
  // Truth values and null are shown in Python's spelling, not in JSON's.
  QTest::newRow("true") << QByteArray("true") << QByteArray("True");
  QTest::newRow("false") << QByteArray("false") << QByteArray("False");
  QTest::newRow("null") << QByteArray("null") << QByteArray("None");
}

void SettingsJsonTest::entryText() {
  QFETCH(QByteArray, json);
  QFETCH(QByteArray, expected);
  QCOMPARE(bytes(settings_json::to_entry_text(value(json))), expected);
}

// Their exact form does not matter, only that the entry never reads them as an interval.
void SettingsJsonTest::entryTextOfContainersIsNoWholeNumber_data() {
  QTest::addColumn<QByteArray>("json");

  QTest::newRow("array of one number") << QByteArray("[5]");
  QTest::newRow("object with a number") << QByteArray(R"({"interval_minutes": 5})");
  QTest::newRow("empty array") << QByteArray("[]");
  QTest::newRow("empty object") << QByteArray("{}");
}

void SettingsJsonTest::entryTextOfContainersIsNoWholeNumber() {
  QFETCH(QByteArray, json);
  const QString text = QString::fromStdString(settings_json::to_entry_text(value(json)));
  QVERIFY(!text.contains(QLatin1Char('\n')));
  // The pattern stands for what could be read as a whole number: digits with an optional sign and
  // surrounding spaces. "5" or " +5 " would match and fail the test; "[5]" does not. The text is
  // printed on failure.
  QVERIFY2(!QRegularExpression(QStringLiteral("^\\s*[-+]?\\d+\\s*$")).match(text).hasMatch(),
           qPrintable(text));
}

// Runs without an application object, as no test needs an event loop. The moc output is included
// below because the class with Q_OBJECT is defined in this source file.
QTEST_APPLESS_MAIN(SettingsJsonTest)
#include "settings_json_test.moc"
