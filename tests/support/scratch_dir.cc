#include "support/scratch_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Gives the owner full access to every directory below `root`, so that a test
// that took away permissions does not keep its files from being removed.
void openUpDirectories(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "qvncodes-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throwErrno("mkdtemp " + pattern);
  path_ = fs::absolute(buffer.data()).string();
  previousDir_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (previousDir_ < 0 || chdir(path_.c_str()) != 0) {
    const int error = errno;
    if (previousDir_ >= 0) close(previousDir_);
    rmdir(path_.c_str());
    errno = error;
    throwErrno("enter a scratch directory in " + path_);
  }
}

ScratchDir::~ScratchDir() {
  if (fchdir(previousDir_) != 0) {
    // The old directory is gone; anywhere outside the scratch directory will do.
    (void)chdir("/");
  }
  close(previousDir_);
  openUpDirectories(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}
