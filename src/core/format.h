// The encoded format's shared definitions: its marker bytes, the letter-pair
// encoding of a data byte, and the running checksum (with its algebra, in
// core/kernel/checksum.h).
#pragma once

#include <cstdint>

#include "core/kernel/checksum.h"

namespace qvn {

inline constexpr uint8_t kHeaderMarker = '&';  // five in a row open the encoded information
inline constexpr int kHeaderRunLength = 5;
inline constexpr uint8_t kNameMarker = '*';
inline constexpr uint8_t kSizeMarker = '#';
inline constexpr uint8_t kFieldEnd = '^';
inline constexpr uint8_t kBlockOpen = '[';
inline constexpr uint8_t kBlockClose = ']';  // the checksum field follows at once
inline constexpr uint8_t kDataEnd = '/';

// While a marker is sought, these bytes mean the file has ended.
inline constexpr uint8_t kEndOfFileMark = 26;  // Ctrl-Z; the byte 0 counts too
inline constexpr bool isEndOfFileByte(uint8_t b) { return b == kEndOfFileMark || b == 0; }

// A data byte v is written as the high letter 'A' + v / 16 and the low letter
// 'a' + v % 16.
inline constexpr uint8_t kHighBase = 'A';
inline constexpr uint8_t kLowBase = 'a';
inline constexpr int highNibble(uint8_t letter) { return letter - kHighBase; }
inline constexpr int lowNibble(uint8_t letter) { return letter - kLowBase; }
inline constexpr bool isNibble(int n) { return n >= 0 && n <= 15; }

}  // namespace qvn
