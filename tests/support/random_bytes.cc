/*
 * Fills a string front to back with successive draws from one seeded generator.
 */
#include "support/random_bytes.h"

std::string randomBytes(size_t count, unsigned seed) {
  RandomBytes source(seed);
  std::string bytes(count, '\0');
  for (char& byte : bytes) byte = static_cast<char>(source.next());
  return bytes;
}
