// What the fuzz targets share: a check that stops the target with its
// reason, a scratch folder made once per run, and the input read as a recipe
// a byte at a time.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Stops the target `target` with `what` when `condition` fails: the fuzzer
// keeps the input that did it.
inline void fuzzRequire(bool condition, const char* target, std::string_view what) {
  if (!condition) {
    std::fprintf(stderr, "%s: %.*s\n", target, static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

// A new folder in the temporary folder, named from `prefix`.
inline std::filesystem::path makeScratchFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  return std::filesystem::path(buffer.data());
}

// Reads the input a byte at a time; 0 once it runs out.
struct Recipe {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool more() const { return at < size; }
};
