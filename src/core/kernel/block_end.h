// An ordinary block end read byte by byte, as the scalar kernel reads every
// one and the vector kernels read those that are not like the one before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/format.h"
#include "core/kernel/checksum.h"
#include "core/kernel/tables.h"

namespace qvn::kernel {

// The shape of an ordinary block end at the start of `input`, whatever its
// field: "]", 1 to 9 digits, "^", then bytes but 26 and 0 up to the next
// "[". `length` is how many bytes it covers, through that "[", or 0 for
// anything else (and for a block end that the input cuts); `field` is the
// digits' value.
struct BlockEndShape {
  size_t length = 0;
  unsigned field = 0;
};
inline BlockEndShape blockEndShape(std::span<const uint8_t> input) {
  constexpr size_t kMaxDigits = 9;
  if (input.empty() || input[0] != qvn::kBlockClose) return {};
  const size_t digitsEnd = std::min(input.size(), kMaxDigits + 1);
  size_t i = 1;
  unsigned value = 0;  // below 10^9
  for (; i < digitsEnd; ++i) {
    // Bytes below "0" wrap above 9; ":", just past "9", is 10: no digit.
    const unsigned digit = input[i] - unsigned{'0'};
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (i == 1 || i == input.size() || input[i] != qvn::kFieldEnd) return {};
  for (++i; i < input.size(); ++i) {
    switch (kSearchBytes[input[i]]) {
      case SearchByte::Skipped: break;
      case SearchByte::BlockOpen: return {i + 1, value};
      case SearchByte::EndOfFile: return {};
    }
  }
  return {};
}

// An ordinary block end at the start of `input` for the running checksum
// `checksum` (0 to 9999): returns how many bytes it covers, through the
// next "[", or 0 for anything else (and for a block end that the input
// cuts).
inline size_t blockEnd(std::span<const uint8_t> input, int checksum) {
  const BlockEndShape shape = blockEndShape(input);
  return shape.field == static_cast<unsigned>(checksum % qvn::kChecksumFieldModulus) ? shape.length
                                                                                     : 0;
}

}  // namespace qvn::kernel
