// The numbers of field texts and their rounding to a whole number.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/reader.h"
#include "dialogue/failure.h"

namespace {

struct ValueCase {
  std::string text;
  double value;
};

TEST(FieldValue, ReadsTheNumberOfTheText) {
  const std::vector<ValueCase> cases = {
      // Decimal numbers, blanks skipped in front and ignored inside.
      {"519", 519},
      {" 5 19", 519},
      {" 109", 109},
      {"1 0 9", 109},
      {"0109", 109},
      {"109.5", 109.5},
      {"-1", -1},
      {"- 5", -5},
      {"+5", 5},
      {"\t\r\n 7", 7},
      {"1\t0\r\n9", 109},
      {".5", 0.5},
      {"5.", 5},
      {"0.1", 0.1},
      {"0.000000000000000000000000000001", 1e-30},
      // Exponents: four letters, an optional sign, no digits meaning 0.
      {"1E3", 1000},
      {"1e-2", 0.01},
      {"1e+2", 100},
      {"1.5D2", 150},
      {"1.5d2", 150},
      {"2 E 2", 200},
      {"1e", 1},
      {"1e+", 1},
      {"1E", 1},
      // Reading stops where the number cannot go on.
      {"12abc", 12},
      {"12A", 12},
      {"1,5", 1},
      {"1.2.3", 1.2},
      {"1e5e7", 1e5},
      {"1-2", 1},
      // No digits at all: 0.
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"--5", 0},
      {"E5", 0},
      {".E5", 0},
      {"%", 0},
      {std::string("\0"
                   "5",
                   2),
       0},
      // 18 significant digits; the rest are dropped but keep their place.
      {"123456789012345678901", 123456789012345678000.0},
      // Exactly halfway between two doubles once truncated, so the even one
      // wins; with the dropped ".1" it would round up to ...616.
      {"576460752303423552.1", 576460752303423488.0},
      {"0000576460752303423552.1", 576460752303423488.0},
      {"1234567890123456789.9", 1234567890123456780.0},
      // The edges of a double; underflow is not a failure.
      {"1.7976931348623157E308", DBL_MAX},
      {"2.2250738585072014E-308", DBL_MIN},
      {"4.9E-324", std::numeric_limits<double>::denorm_min()},
      {"1E-400", 0},
      {"1E-99999999999999999999", 0},
      {"0E999999", 0},
      {"0E99999999999999999999", 0},
      // Suffixes after a decimal number.
      {"1%", 1},
      {"1 %", 1},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"1E2%", 100},
      {"1.5!", 1.5},
      {"1.5#", 1.5},
      {"2147483647&", 2147483647},
      {"-2147483648&", -2147483648.0},
      {"1.5E9&", 1.5e9},
      // Hexadecimal and octal: 16 bits signed, up to 32 bits signed.
      {"&H1F", 31},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&H00000000FFFF", -1},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&O177777", -1},
      {"&18", 1},
      {"&", 0},
      {"&H", 0},
      {"&HG", 0},
      {"&O8", 0},
      {"&H 1F", 0},
      {"& 17", 0},
      {"&H1F%", 31},
      {"  &H1F", 31},
      // Only 255 characters after the leading blanks are looked at.
      {std::string(300, ' ') + "7", 7},
      {"1" + std::string(253, ' ') + "2", 12},
      {"1" + std::string(254, ' ') + "2", 1},
      {"&H" + std::string(252, '0') + "1", 1},
      {"&H" + std::string(253, '0') + "1", 0},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(fieldValue(c.text), c.value) << "text: \"" << c.text << "\"";
  }
}

TEST(FieldValue, MinusZeroIsNegativeZero) {
  EXPECT_TRUE(std::signbit(fieldValue("-0")));
  EXPECT_FALSE(std::signbit(fieldValue("0")));
}

TEST(FieldValue, OverflowsAreRunTimeFailures) {
  const std::vector<std::string> texts = {
      "1E400",
      "1D309",
      "-1E400",
      "1.7976931348623159E308",
      "1E99999999999999999999",
      std::string(200, '9') + "E200",
      "&HFFFFFFFFF",
      "&H100000000",
      "&O40000000000",
      "&40000000000",
      "1.5%",
      "40000%",
      "32768%",
      "-32769%",
      "1E5%",
      "2147483648&",
      "-2147483649&",
      "1.5&",
  };
  for (const std::string& text : texts) {
    EXPECT_THROW(fieldValue(text), RuntimeFailure) << "text: \"" << text << "\"";
  }
}

struct RoundCase {
  double value;
  int32_t rounded;
};

TEST(RoundToLong, RoundsToNearestWithHalvesToEven) {
  const std::vector<RoundCase> cases = {
      {0, 0},
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {-0.5, 0},
      {1.5, 2},
      {2.4, 2},
      {2.6, 3},
      {-2.6, -3},
      {0.49999999999999994, 0},
      {2147483647.4, 2147483647},
      {2147483646.5, 2147483646},
      {-2147483648.4, -2147483648},
      {-2147483648.5, -2147483648},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(roundToLong(c.value), c.rounded) << "value: " << c.value;
  }
}

TEST(RoundToLong, OutsideThe32BitRangeIsARunTimeFailure) {
  const std::vector<double> values = {
      2147483647.5,  // rounds to 2147483648
      2147483648.0,
      -2147483648.6,
      -2147483649.0,
      1e10,
      -1e10,
      std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (double value : values) {
    EXPECT_THROW(roundToLong(value), RuntimeFailure) << "value: " << value;
  }
}

}  // namespace
