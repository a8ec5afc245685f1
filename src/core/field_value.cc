// The numbers in field texts (fieldValue) and their rounding to a whole
// number (roundToLong); both are declared in core/reader.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/reader.h"
#include "terminal/ending.h"

namespace {

constexpr size_t kMaxNumberText = 255;  // characters looked at after the leading blanks
constexpr int kMaxSignificantDigits = 18;
// Far beyond any double's exponent, yet safe to add to in an int.
constexpr int kExponentClamp = 100000;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  return value < base ? value : -1;
}

// Reads the characters of a decimal number one at a time, passing over the
// blanks that may stand anywhere inside it.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  // The next character that is not a blank, or '\0' at the end.
  char peek() {
    while (pos_ < text_.size() && isBlank(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void next() { ++pos_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "&H" hexadecimal, "&O" or plain "&" octal; `text` starts after the "&".
// No blanks inside. Up to 16 bits the value is signed 16-bit, up to 32 bits
// signed 32-bit; more is an overflow.
double basedValue(std::string_view text) {
  int base = 8;
  size_t pos = 0;
  if (!text.empty() && (text[0] == 'H' || text[0] == 'h')) {
    base = 16;
    pos = 1;
  } else if (!text.empty() && (text[0] == 'O' || text[0] == 'o')) {
    pos = 1;
  }
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    int digit = digitValue(text[pos], base);
    if (digit < 0) break;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX)
      throw RuntimeFailure("overflow in a field number", "Number out of range");
  }
  if (value <= UINT16_MAX) return static_cast<int16_t>(static_cast<uint16_t>(value));
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// The kept significant digits and the power of ten that scales them.
struct Decimal {
  bool negative = false;
  bool anyDigit = false;
  std::string digits;  // at most 18, no leading zeros; empty for zero
  int scale = 0;       // value = digits * 10^scale
};

void readMantissa(Cursor& in, Decimal& d) {
  bool point = false;
  for (char c = in.peek(); isDigit(c) || (c == '.' && !point); c = in.peek()) {
    in.next();
    if (c == '.') {
      point = true;
      continue;
    }
    d.anyDigit = true;
    bool significant = c != '0' || !d.digits.empty();
    if (!significant) {
      if (point) --d.scale;  // a leading zero after the point
    } else if (d.digits.size() < kMaxSignificantDigits) {
      d.digits.push_back(c);
      if (point) --d.scale;
    } else if (!point) {
      ++d.scale;  // dropped, but it still counts for the magnitude
    }
  }
}

// An exponent letter, its sign and digits; no digits mean exponent 0.
int readExponent(Cursor& in) {
  char letter = in.peek();
  if (letter != 'E' && letter != 'e' && letter != 'D' && letter != 'd') return 0;
  in.next();
  bool negative = false;
  char c = in.peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.next();
  }
  int exponent = 0;
  for (c = in.peek(); isDigit(c); c = in.peek()) {
    in.next();
    exponent = std::min(exponent * 10 + (c - '0'), kExponentClamp);
  }
  return negative ? -exponent : exponent;
}

// Rounds the kept digits once, to the nearest double.
double decimalToDouble(const Decimal& d) {
  if (d.digits.empty()) return d.negative ? -0.0 : 0.0;
  std::string text = (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.scale);
  double value = std::strtod(text.c_str(), nullptr);
  if (std::isinf(value)) throw RuntimeFailure("overflow in a field number", "Number out of range");
  return value;
}

bool isWhole(double value) { return std::trunc(value) == value; }

// "#" and "!" after a number are accepted; "%" and "&" demand a whole number
// of 16 and 32 bits.
void checkSuffix(char suffix, double value) {
  if (suffix == '%' && !(isWhole(value) && value >= INT16_MIN && value <= INT16_MAX)) {
    throw RuntimeFailure("overflow in a field number", "Number out of range");
  }
  if (suffix == '&' && !(isWhole(value) && value >= INT32_MIN && value <= INT32_MAX)) {
    throw RuntimeFailure("overflow in a field number", "Number out of range");
  }
}

double decimalValue(std::string_view text) {
  Cursor in(text);
  Decimal d;
  char sign = in.peek();
  if (sign == '+' || sign == '-') {
    d.negative = sign == '-';
    in.next();
  }
  readMantissa(in, d);
  if (!d.anyDigit) return 0;  // an exponent letter alone does not start a number
  int exponent = readExponent(in);
  d.scale = std::clamp(d.scale + exponent, -kExponentClamp, kExponentClamp);
  double value = decimalToDouble(d);
  checkSuffix(in.peek(), value);
  return value;
}

}  // namespace

double fieldValue(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  text = text.substr(start, kMaxNumberText);
  if (!text.empty() && text[0] == '&') return basedValue(text.substr(1));
  return decimalValue(text);
}

int32_t roundToLong(double value) {
  // Outside this open range every value rounds outside the 32-bit range (and
  // NaN fails the test); inside it the whole numbers are those of int64_t.
  // (Whole-number arithmetic rather than floor and fmod: the program then
  // needs no maths library, which a run on a small file would pay to load.)
  if (!(value > INT32_MIN - 1.0 && value < INT32_MAX + 1.0)) {
    throw RuntimeFailure("overflow in rounding to a whole number", "Number out of range");
  }
  int64_t below = static_cast<int64_t>(value);  // toward zero
  if (static_cast<double>(below) > value) --below;
  // The fraction value - below is exact in a double, so the half is exact too.
  const double fraction = value - static_cast<double>(below);
  int64_t rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && below % 2 != 0)) rounded = below + 1;
  if (rounded < INT32_MIN || rounded > INT32_MAX) {
    throw RuntimeFailure("overflow in rounding to a whole number", "Number out of range");
  }
  return static_cast<int32_t>(rounded);
}
