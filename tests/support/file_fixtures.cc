/*
 * Moves whole files in binary, so that bytes pass unchanged, and looks into names, trees and
 * running processes through stat calls and /proc. The functions share no state, and relative paths
 * resolve against the current directory.
 */
#include "support/file_fixtures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

off_t pendingOutputSize(pid_t pid) {
  const fs::path here = fs::current_path();
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    // The slash belongs to the prefix, so a sibling such as /tmp/ab does not pass for /tmp/a;
    // pipes and terminals fail the test too.
    if (error || !target.starts_with(here.string() + "/")) continue;
    if (!target.ends_with(" (deleted)") && target.find(".qvncodes-partial") == std::string::npos)
      continue;
    // Going through the /proc entry instead of the link's text reaches the open file even when its
    // name is gone.
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
      return status.st_size;
  }
  return -1;
}

std::string processFile(pid_t pid, const std::string& name) {
  const int fd =
      ::open(("/proc/" + std::to_string(pid) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // Both the end (0) and an error (-1) stop here, and what was gathered so far is returned.
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so a write that fails only then is still seen by the check below.
  out.close();
  if (!out) throw std::runtime_error("could not write the fixture " + path);
}

bool fileExists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

off_t fileSize(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

std::set<std::string> entriesBelow(const std::string& root) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.insert(fs::relative(entry.path(), root).string());
  }
  return entries;
}
