// A fresh temporary directory for one test. The constructor makes it and
// makes it the current directory; the destructor goes back to the directory
// that was current before and removes the scratch directory with everything
// in it (read-only files and directories included, symbolic links removed
// themselves, never followed).
#pragma once

#include <string>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory's absolute path.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int previousDir_ = -1;  // the directory that was current before
};
