// fieldValue and roundToLong on arbitrary text. RuntimeFailure is the only
// exception either may throw, and where an independent reading applies (a
// plain decimal of at most 15 significant digits read by strtod, or an
// "&H"/"&O"/"&" number read by strtoull) the values agree.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/reader.h"
#include "dialogue/failure.h"

namespace {

#define require(condition)                                              \
  do {                                                                  \
    if (!(condition)) {                                                 \
      std::fprintf(stderr, "field_value_fuzz: %s fails\n", #condition); \
      std::abort();                                                     \
    }                                                                   \
  } while (0)

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What the independent reading expects: a value, or a run-time failure.
struct Expected {
  bool fails = false;
  double value = 0;
};

// A text that, blanks removed, is nothing but a decimal number:
// [+-] digits [. digits] [E|e|D|d [+-] digits], with at least one digit in
// the mantissa and at most 15 from its first non-zero digit on.
std::optional<Expected> plainDecimal(std::string_view text) {
  if (text.size() > 255) return std::nullopt;  // only 255 characters are looked at
  std::string t;
  for (char c : text) {
    if (!isBlank(c)) t.push_back(c);
  }
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  size_t significant = 0;
  bool point = false;
  for (; i < t.size() && (isDigit(t[i]) || (t[i] == '.' && !point)); ++i) {
    if (t[i] == '.') {
      point = true;
      continue;
    }
    ++digits;
    if (significant > 0 || t[i] != '0') ++significant;
  }
  if (digits == 0 || significant > 15) return std::nullopt;
  std::string number = t.substr(0, i);
  if (i < t.size() && std::string_view("EeDd").find(t[i]) != std::string_view::npos) {
    size_t j = i + 1;
    std::string exponent;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) exponent.push_back(t[j++]);
    size_t firstDigit = j;
    for (; j < t.size() && isDigit(t[j]); ++j) exponent.push_back(t[j]);
    if (j != t.size()) return std::nullopt;
    if (j > firstDigit) number += "e" + exponent;
  } else if (i != t.size()) {
    return std::nullopt;
  }
  errno = 0;
  double value = std::strtod(number.c_str(), nullptr);
  if (std::isinf(value)) return Expected{.fails = true};
  return Expected{.value = value};
}

// "&H" hexadecimal, "&O" or "&" octal, digits up to the first that is not one.
std::optional<Expected> basedNumber(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  text = text.substr(start, 255);
  if (text.empty() || text[0] != '&') return std::nullopt;
  int base = 8;
  size_t i = 1;
  if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
    ++i;
  }
  std::string digits;
  for (; i < text.size(); ++i) {
    char c = text[i];
    bool ok =
        base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '7');
    if (!ok) break;
    digits.push_back(c);
  }
  if (digits.empty()) return Expected{.value = 0};
  errno = 0;
  unsigned long long value = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE || value > UINT32_MAX) return Expected{.fails = true};
  if (value <= UINT16_MAX)
    return Expected{.value = static_cast<double>(static_cast<int16_t>(value))};
  return Expected{.value = static_cast<double>(static_cast<int32_t>(value))};
}

// roundToLong against nearbyint (halves to even in the default rounding mode).
void checkRounding(double value) {
  std::optional<int32_t> rounded;
  try {
    rounded = roundToLong(value);
  } catch (const RuntimeFailure&) {
  }
  double expected = std::nearbyint(value);
  bool inRange = expected >= INT32_MIN && expected <= INT32_MAX;
  require(rounded.has_value() == inRange);
  if (rounded) require(static_cast<double>(*rounded) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<double> value;
  try {
    value = fieldValue(text);
  } catch (const RuntimeFailure&) {
  }
  if (value) {
    require(!std::isnan(*value) && !std::isinf(*value));
    checkRounding(*value);
  }

  std::optional<Expected> expected = basedNumber(text);
  if (!expected) expected = plainDecimal(text);
  if (expected) {
    require(value.has_value() == !expected->fails);
    if (value) require(*value == expected->value);
  }

  // The raw bytes as a double too: NaN, infinities and every magnitude.
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    checkRounding(raw);
  }
  return 0;
}
