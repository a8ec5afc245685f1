// Pseudo-random bytes for test data. A seed always gives the same bytes: one
// draw of std::mt19937 a byte, its low eight bits.
#pragma once

#include <cstddef>
#include <random>
#include <string>

// The bytes one at a time, for data too big to hold whole.
class RandomBytes {
 public:
  explicit RandomBytes(unsigned seed) : engine_(seed) {}
  unsigned char next() { return static_cast<unsigned char>(engine_()); }

 private:
  std::mt19937 engine_;
};

// The first `count` bytes of `seed`.
std::string randomBytes(size_t count, unsigned seed);
