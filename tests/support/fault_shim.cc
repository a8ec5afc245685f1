// Loaded into the real program with LD_PRELOAD by the tests, to give one
// file the faults of a failing medium and of a slow disk:
//   QVN_FAULT_FILE      the file concerned (a path; compared by device and inode)
//   QVN_FAULT_READ_AT   from this 0-based offset on its bytes cannot be read:
//                       a read that reaches it stops short there (EIO if it
//                       starts there)
//   QVN_FAULT_WHOLE     when set, a read that reaches that offset fails whole
//                       with EIO instead, as some devices fail a request
//   QVN_FAULT_WRITE_US  every write to it first sleeps this many microseconds
//   QVN_FAULT_WRITE_AT  the first write that reaches this 0-based offset stops
//                       short there, and the next write fails with ENOSPC
//                       (a medium that was full for a moment); the writes
//                       after that succeed
//   QVN_FAULT_FALLOCATE every fallocate, on any file, fails with this error
//                       number, after reserving the far half of what it
//                       was asked for, as ext4 keeps what it reserved before
//                       it ran out of room
// It stands in for pread and pwrite, the only calls the program reads and
// writes its files with, and for fallocate, with which it reserves room.
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using FallocateFn = int (*)(int, int, off_t, off_t);

// The file is there before the program starts, and stays: it is looked up
// once.
bool isFaultFile(int fd) {
  static struct stat target {};
  static bool known = false;
  const char* path = std::getenv("QVN_FAULT_FILE");
  if (path == nullptr) return false;
  if (!known) known = ::stat(path, &target) == 0;
  struct stat open {};
  return known && ::fstat(fd, &open) == 0 && target.st_dev == open.st_dev &&
         target.st_ino == open.st_ino;
}

long long number(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? -1 : std::atoll(text);
}

ssize_t faultyPread(PreadFn real, int fd, void* buffer, size_t count, off_t offset) {
  const long long badFrom = number("QVN_FAULT_READ_AT");
  if (badFrom < 0 || !isFaultFile(fd)) return real(fd, buffer, count, offset);
  if (offset >= badFrom || (count > 0 && std::getenv("QVN_FAULT_WHOLE") != nullptr &&
                            offset + static_cast<off_t>(count) > badFrom)) {
    errno = EIO;
    return -1;
  }
  const size_t readable = static_cast<size_t>(badFrom - offset);
  return real(fd, buffer, count < readable ? count : readable, offset);
}

ssize_t faultyPwrite(PwriteFn real, int fd, const void* data, size_t count, off_t offset) {
  static bool failed = false;
  const long long failAt = number("QVN_FAULT_WRITE_AT");
  if (failAt >= 0 && !failed && offset + static_cast<off_t>(count) > failAt && isFaultFile(fd)) {
    if (offset >= failAt) {
      failed = true;
      errno = ENOSPC;
      return -1;
    }
    count = static_cast<size_t>(failAt - offset);
  }
  const long long delay = number("QVN_FAULT_WRITE_US");
  if (delay > 0 && isFaultFile(fd)) {
    timespec pause{static_cast<time_t>(delay / 1000000), static_cast<long>(delay % 1000000) * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  return real(fd, data, count, offset);
}

int faultyFallocate(FallocateFn real, int fd, int mode, off_t offset, off_t length) {
  const long long error = number("QVN_FAULT_FALLOCATE");
  if (error <= 0) return real(fd, mode, offset, length);
  real(fd, mode, offset + length / 2, length - length / 2);
  errno = static_cast<int>(error);
  return -1;
}

}  // namespace

extern "C" {

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static const auto real = reinterpret_cast<FallocateFn>(dlsym(RTLD_NEXT, "fallocate"));
  return faultyFallocate(real, fd, mode, offset, length);
}
int fallocate64(int fd, int mode, off_t offset, off_t length) {
  static const auto real = reinterpret_cast<FallocateFn>(dlsym(RTLD_NEXT, "fallocate64"));
  return faultyFallocate(real, fd, mode, offset, length);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
  return faultyPread(real, fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread64"));
  return faultyPread(real, fd, buffer, count, offset);
}
ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite"));
  return faultyPwrite(real, fd, data, count, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
  static const auto real = reinterpret_cast<PwriteFn>(dlsym(RTLD_NEXT, "pwrite64"));
  return faultyPwrite(real, fd, data, count, offset);
}

}  // extern "C"
