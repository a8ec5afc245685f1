// The tables the kernels share: each byte's value as a high and as a low
// letter, how the search for the next "[" takes each byte, and the checksum
// fields as the encoder writes them. They are data only, the same for every
// instruction set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/format.h"
#include "core/kernel/checksum.h"

namespace qvn::kernel {

// Each byte's value as a high letter and as a low letter, -1 if it is not
// one.
struct NibbleTables {
  std::array<int8_t, 256> high{};
  std::array<int8_t, 256> low{};
  constexpr NibbleTables() {
    for (int b = 0; b < 256; ++b) {
      const int h = qvn::highNibble(static_cast<uint8_t>(b));
      const int l = qvn::lowNibble(static_cast<uint8_t>(b));
      high[b] = static_cast<int8_t>(qvn::isNibble(h) ? h : -1);
      low[b] = static_cast<int8_t>(qvn::isNibble(l) ? l : -1);
    }
  }
};
inline constexpr NibbleTables kNibbles;

// How the search for the next "[" after a block takes each byte.
enum class SearchByte : uint8_t { Skipped, BlockOpen, EndOfFile };
inline constexpr std::array<SearchByte, 256> kSearchBytes = [] {
  std::array<SearchByte, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b == qvn::kBlockOpen) table[b] = SearchByte::BlockOpen;
    if (qvn::isEndOfFileByte(static_cast<uint8_t>(b))) table[b] = SearchByte::EndOfFile;
  }
  return table;
}();

// The checksum field as the encoder writes it, for each value r of the
// running checksum mod 1000: "]", the digits of r without leading zeros,
// "^", as the eight bytes read at the "]" hold them, and the mask of the
// bytes that count. A block end that reads so needs no digit parse; any
// other is left to the code that parses it.
struct FieldTexts {
  std::array<uint64_t, kFieldModulus> text{};
  std::array<uint64_t, kFieldModulus> mask{};
  constexpr FieldTexts() {
    for (unsigned r = 0; r < kFieldModulus; ++r) {
      uint8_t bytes[5] = {qvn::kBlockClose};
      int length = 1;
      for (unsigned power = r >= 100 ? 100 : r >= 10 ? 10 : 1; power > 0; power /= 10) {
        bytes[length++] = static_cast<uint8_t>('0' + r / power % 10);
      }
      bytes[length++] = qvn::kFieldEnd;
      for (int i = 0; i < length; ++i) {
        text[r] |= uint64_t{bytes[i]} << (8 * i);
        mask[r] |= uint64_t{0xFF} << (8 * i);
      }
    }
  }
  // The bits of `word`, the eight bytes from a "]" on, that differ from
  // the field of the running value `c` (below kFieldDomain): none if it
  // reads so.
  uint64_t differences(uint64_t word, uint64_t c) const {
    const uint32_t r = fieldOf(c);
    return (word ^ text[r]) & mask[r];
  }
};
inline constexpr FieldTexts kFieldTexts;

}  // namespace qvn::kernel

namespace qvn::kernel {

// For a group of N pairs (below sixteen) taken at once: the weight
// 2^(N-1-i) of pair i in its 16-bit lane, 0 past the group, so that one
// multiply-add of the lanes gives the weighted sum of the group, whatever
// the lanes past it hold.
template <size_t N>
struct ShortWeights {
  alignas(32) static constexpr std::array<int16_t, 16> lanes = [] {
    std::array<int16_t, 16> w{};
    for (size_t i = 0; i < N; ++i) w[i] = static_cast<int16_t>(1 << (N - 1 - i));
    return w;
  }();
};

}  // namespace qvn::kernel
