// What the fuzz targets share: a check that stops the target with its
// reason, a scratch folder made once per run and a fresh one for each
// input's program run, and the input read as a recipe a byte at a time.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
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

// `folder`, emptied of what the last input left, as the current folder
// for one input; once it goes, the folder the fuzzer started in (which it
// names its files from) is current again and `folder` is removed.
class ScratchRun {
 public:
  ScratchRun(std::filesystem::path folder, const char* target)
      : folder_(std::move(folder)), target_(target) {
    startDir_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fuzzRequire(startDir_ >= 0, target_, "cannot open the current directory");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    fuzzRequire(std::filesystem::create_directory(folder_, ec), target_,
                "cannot make the scratch directory");
    fuzzRequire(chdir(folder_.c_str()) == 0, target_, "cannot enter the scratch directory");
  }
  ~ScratchRun() {
    fuzzRequire(fchdir(startDir_) == 0, target_, "cannot go back to the starting directory");
    ::close(startDir_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  ScratchRun(const ScratchRun&) = delete;
  ScratchRun& operator=(const ScratchRun&) = delete;

 private:
  std::filesystem::path folder_;
  const char* target_;
  int startDir_ = -1;
};

// Reads the input a byte at a time; 0 once it runs out.
struct Recipe {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool more() const { return at < size; }
};
