#include "core/settings_json.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace settings_json {

namespace {

// A whole number too large for 64 bits is held as a binary value with this subtype, its bytes
// being the number's decimal text. JSON text never yields a binary value, so this cannot clash
// with anything read from a file.
constexpr std::uint64_t kBigIntegerSubtype = 0x6269;  // "bi"

// Integer texts longer than this are refused, as Python's int() refuses them.
constexpr std::size_t kMaxIntegerDigits = 4300;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*), the JSON grammar of a whole number.
bool is_integer_token(std::string_view token) {
  std::string_view digits = token;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '0' && digits.size() > 1)) return false;
  for (char c : digits)
    if (!is_digit(c)) return false;
  return true;
}

// Whether nlohmann reads the integer token exactly (as int64 when negative, uint64 otherwise).
bool fits_64_bits(std::string_view token) {
  const bool negative = token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // No leading zeros, so equal lengths compare like the numbers.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

struct BigIntegers {
  // Input with every big integer replaced by "0", empty when there was none to replace.
  std::string rewritten;
  // (index among all numbers of the document, original text), in document order.
  std::vector<std::pair<std::size_t, std::string>> numbers;
};

// nlohmann turns an integer beyond 64 bits into a double, and one beyond double range into an
// error before a SAX handler sees its text, so such integers are lifted out before parsing and put
// back by their position in the sequence of numbers. The scan only needs to agree with the real
// lexer on valid input: wherever they could disagree the document is broken, and the parser
// rejects it anyway.
std::optional<BigIntegers> take_out_big_integers(std::string_view bytes) {
  BigIntegers result;
  std::size_t copied_up_to = 0;
  std::size_t number_index = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && !is_digit(c)) continue;

    // The longest run of characters that can occur in a number token.
    std::size_t end = i;
    while (end < bytes.size() && (is_digit(bytes[end]) || bytes[end] == '-' || bytes[end] == '+' ||
                                  bytes[end] == '.' || bytes[end] == 'e' || bytes[end] == 'E'))
      ++end;
    const std::string_view token = bytes.substr(i, end - i);
    if (is_integer_token(token) && !fits_64_bits(token)) {
      const std::size_t digit_count = token.size() - (token.front() == '-' ? 1 : 0);
      if (digit_count > kMaxIntegerDigits) return std::nullopt;
      result.rewritten.append(bytes.substr(copied_up_to, i - copied_up_to));
      result.rewritten += '0';
      copied_up_to = end;
      result.numbers.emplace_back(number_index, std::string(token));
    }
    ++number_index;
    i = end - 1;
  }
  if (!result.numbers.empty()) result.rewritten.append(bytes.substr(copied_up_to));
  return result;
}

// Builds the tree like nlohmann's own DOM parser, but refuses excess depth as soon as it is seen
// (nlohmann copies, compares and writes a tree recursively: a hostile depth would overflow the stack)
// and puts the lifted big integers back in place.
// Not Json::parse with a depth callback: it rescans the parent at each '}' (20 s for 80,000 {}).
class Builder final : public nlohmann::json_sax<Json> {
 public:
  explicit Builder(std::vector<std::pair<std::size_t, std::string>> big_integers)
      : big_integers_(std::move(big_integers)) {}

  Json take_root() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool val) override { return put(val); }
  bool number_integer(number_integer_t val) override { return put_number(val); }
  bool number_unsigned(number_unsigned_t val) override { return put_number(val); }
  bool number_float(number_float_t val, const string_t& /*raw*/) override {
    // nlohmann already refuses an overflow such as 1E400; keep refusing if a later version does not.
    if (!std::isfinite(val)) return false;
    return put_number(val);
  }
  bool string(string_t& val) override { return put(std::move(val)); }
  bool binary(binary_t& /*val*/) override { return false; }

  bool start_object(std::size_t /*elements*/) override { return open(Json::object()); }
  bool key(string_t& val) override {
    // operator[] finds an existing member, so a repeated name keeps its first place and
    // the value assigned next replaces the earlier one.
    member_ = &(*open_.back())[val];
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*ex*/) override {
    return false;
  }

 private:
  template <typename T>
  bool put_number(T val) {
    const std::size_t index = numbers_seen_++;
    if (next_big_ < big_integers_.size() && big_integers_[next_big_].first == index) {
      const std::string& digits = big_integers_[next_big_++].second;
      return put(Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype));
    }
    return put(val);
  }

  template <typename T>
  bool put(T&& val) {
    place(std::forward<T>(val));
    return true;
  }

  // Stores a value where the document is at and returns where it now lives. Pointers to open
  // containers stay valid: only the innermost open container ever grows.
  template <typename T>
  Json* place(T&& val) {
    if (open_.empty()) {
      root_ = Json(std::forward<T>(val));
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<T>(val));
      return &parent.back();
    }
    *member_ = Json(std::forward<T>(val));
    return member_;
  }

  bool open(Json container) {
    if (open_.size() >= max_depth) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<std::pair<std::size_t, std::string>> big_integers_;
  std::size_t next_big_ = 0;
  std::size_t numbers_seen_ = 0;
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

// Python's float repr: the shortest digits that read back to the same double, positional unless
// the decimal exponent is below -4 or 16 and above, and a whole number keeps a ".0".
std::string float_text(double val) {
  if (std::isnan(val)) return "NaN";
  if (std::isinf(val)) return val < 0 ? "-Infinity" : "Infinity";

  char buf[64];
  // 64 chars hold any double, so this cannot run out of room.
  const char* end = std::to_chars(buf, buf + sizeof buf, val, std::chars_format::scientific).ptr;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  // sci is "[-]d[.ddd]e(+|-)dd[d]", the form Python uses for large and small exponents too.
  const std::size_t e_pos = sci.find('e');
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (exponent < -4 || exponent >= 16) return std::string(sci);

  std::string_view mantissa = sci.substr(0, e_pos);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

// Puts null in place of every value that nlohmann's dump() writes otherwise than the file (a real
// number: other digits than the shortest in some cases, 1e+15 for 1000000000000000.0; a big integer,
// held as binary) and of every null, and keeps their file texts in document order.
void numbers_to_null(Json& value, std::vector<std::string>& texts) {
  if (value.is_structured()) {
    for (Json& element : value) numbers_to_null(element, texts);
  } else if (value.is_number_float()) {
    texts.push_back(float_text(value.get<double>()));
    value = nullptr;
  } else if (is_big_integer(value)) {
    const auto& digits = value.get_binary();
    texts.emplace_back(digits.begin(), digits.end());
    value = nullptr;
  } else if (value.is_null() || value.is_binary() || value.is_discarded()) {
    texts.emplace_back("null");
    value = nullptr;
  }
}

// nlohmann's dump(2) with the texts above in place of its nulls, eol between lines, or everything on
// one line with ", " and ": " between elements.
std::string write(const Json& value, std::string_view eol, bool one_line) {
  Json copy = value;
  std::vector<std::string> texts;
  numbers_to_null(copy, texts);
  const std::string dumped = copy.dump(2);
  std::string out;
  std::size_t next_text = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const char c = dumped[i];
    if (in_string) {
      out += c;
      if (c == '\\')
        out += dumped[++i];
      else if (c == '"')
        in_string = false;
    } else if (c == 'n') {  // outside strings only null has an n
      out += texts[next_text++];
      i += 3;
    } else if (c != '\n') {
      in_string = c == '"';
      out += c;
    } else if (!one_line) {
      out += eol;
    } else {
      while (i + 1 < dumped.size() && dumped[i + 1] == ' ') ++i;
      if (out.back() == ',') out += ' ';
    }
  }
  return out;
}

}  // namespace

Json defaults() { return Json{{"interval_minutes", default_interval_minutes}}; }

std::optional<Json> parse(std::string_view bytes) {
  // nlohmann would skip a byte-order mark silently; the file format forbids one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Valid JSON never holds a raw NUL, but nlohmann's lexer takes one for the end of the input
  // and would accept whatever came before it.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    std::optional<BigIntegers> big = take_out_big_integers(bytes);
    if (!big) return std::nullopt;
    const std::string_view input = big->numbers.empty() ? bytes : std::string_view(big->rewritten);
    Builder builder(std::move(big->numbers));
    // The lexer itself refuses invalid UTF-8, NaN, Infinity and numbers beyond double range.
    if (!Json::sax_parse(input.begin(), input.end(), &builder)) return std::nullopt;
    Json root = builder.take_root();
    if (!root.is_object()) return std::nullopt;
    return root;
  } catch (...) {
    // Only allocation can fail here; an unusable file is what the caller gets told.
    return std::nullopt;
  }
}

std::string dump(const Json& value, std::string_view eol) { return write(value, eol, false); }

bool is_big_integer(const Json& value) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kBigIntegerSubtype &&
         is_integer_token(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string to_entry_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
      return "None";
    default: {
      // Numbers (big ones too) as in the file; containers on one line, never a whole number.
      return write(value, {}, true);
    }
  }
}

std::string interval_entry_text(const Json& settings) {
  const auto stored = settings.find("interval_minutes");
  return to_entry_text(stored != settings.end() ? *stored : Json(default_interval_minutes));
}

}  // namespace settings_json
