#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The settings file format. Files already stored rely on it, byte for byte:
// - a JSON object in UTF-8, without a byte-order mark (a file with one is refused), nested at most
//   max_depth containers deep (a deeper one is refused);
// - members in the order read; a name given twice keeps its first place and its last value;
// - an indent of 2 spaces, ": " after a name, "," at the end of a line, {} and [] when empty, the
//   platform's line ending between lines and none after the last;
// - in texts only the escapes JSON requires: \" \\ \b \f \n \r \t, and \u00xx (lowercase) for the
//   other characters below U+0020; "/", U+007F and all non-ASCII as themselves;
// - whole numbers as their digits, also beyond 64 bits (kept digit for digit, up to 4300 of them);
//   real numbers as Python's repr writes them: the shortest digits that read back the same,
//   positional with ".0" on a whole one from 1e-4 to below 1e16 (45.0, 1000000000000000.0), else
//   with an exponent of at least two digits (1e+16, 1e-05); NaN and Infinity are refused.
namespace settings_json {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t max_depth = 512;

// The real file is tens of bytes; a larger one than this is unreadable, never read whole.
inline constexpr long long max_file_bytes = 1 << 20;

// The interval a new user starts with, and the one read from a file that holds none.
inline constexpr int default_interval_minutes = 30;

// The mapping used whenever there is no usable file: {"interval_minutes": 30}.
Json defaults();

// Reads the bytes of a settings file. nullopt when they are not a usable settings object: not UTF-8,
// a byte-order mark, broken or empty JSON, a top level that is not an object, NaN or Infinity or a
// number out of double range, or nesting deeper than max_depth. Never throws.
// A whole number beyond 64 bits keeps its digits (see is_big_integer).
std::optional<Json> parse(std::string_view bytes);

// Writes a value in the file format; eol separates the lines.
std::string dump(const Json& value, std::string_view eol);

// True for a whole number too large for 64 bits, held with its exact digits.
bool is_big_integer(const Json& value);

// The text that the interval entry shows for a stored value: the digits of a whole number (also a
// big one), a text as it is, a real number in its canonical form (45.0, 2.5), anything else in a
// form that is not a whole number.
std::string to_entry_text(const Json& value);

// The text the interval entry starts with for a settings object: its interval, or the default one.
std::string interval_entry_text(const Json& settings);

}  // namespace settings_json
