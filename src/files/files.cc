#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "files/names.h"
#include "terminal/ending.h"
#include "terminal/signals.h"

namespace {

constexpr mode_t kAnyRead = S_IRUSR | S_IRGRP | S_IROTH;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr char kSameFile[] = "Same file as the encoded file";
constexpr char kStandardStream[] = "Same file as standard input, output or error";
// The last bytes of a stream given to the reader, kept for it to ask again.
constexpr size_t kStreamKept = size_t{64} << 10;
// The size asked for a pipe on standard output.
constexpr int kPipeSize = 1024 * 1024;

// `reason` is what the command line shows after the report's text.
[[noreturn]] void fail(const std::string& what, const std::string& reason = {}) {
  throw RuntimeFailure(what, reason);
}

[[noreturn]] void failErrno(const std::string& what, int error) {
  throw RuntimeFailure(what + ": " + std::strerror(error), std::strerror(error));
}

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Where a name leads: the directory that holds its last component, and that
// component.
struct Location {
  UniqueFd dir;
  std::string leaf;
  bool followLinks = true;  // whether a symbolic link as the leaf is followed
};

// Opens a directory only to use it as the base of further *at() calls.
int openDirectory(int base, const char* name, bool followLinks) {
  int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (!followLinks) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = openat(base, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The names of the entries of `dir`; none if it cannot be read.
std::vector<std::string> entryNames(int dir) {
  std::vector<std::string> names;
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DirHandle entries(fdopendir(fd));
  if (!entries) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = readdir(entries.get())) names.emplace_back(entry->d_name);
  return names;
}

// Walks to the directory that holds the name's last component, as the name
// rules say it may.
// Stored names start from `storedBase` when one is given.
// With `created`, a stored name's missing folders are made (0777 less the
// umask) and their paths from the start put there.
Location locate(const std::string& name, NameOrigin origin, const std::string& storedBase,
                std::vector<std::string>* created = nullptr) {
  const std::optional<NamePath> path = namePath(name, origin);
  if (!path) {
    fail("invalid file name \"" + name + "\"",
         origin == NameOrigin::Stored ? "Refused name" : "Invalid file name");
  }
  Location location;
  location.followLinks = path->followLinks;
  location.leaf = path->leaf;
  const std::string& start =
      origin == NameOrigin::Stored && !storedBase.empty() ? storedBase : path->start;
  location.dir = UniqueFd(openDirectory(AT_FDCWD, start.c_str(), true));
  if (!location.dir.valid()) failErrno("directory of \"" + name + "\"", errno);
  std::string walked;
  for (const std::string& directory : path->directories) {
    walked += (walked.empty() ? "" : "/") + directory;
    UniqueFd next(openDirectory(location.dir.get(), directory.c_str(), false));
    if (!next.valid() && errno == ENOENT && created != nullptr && origin == NameOrigin::Stored) {
      // Made here, then entered as any folder is: never through a link.
      if (mkdirat(location.dir.get(), directory.c_str(), 0777) == 0) {
        created->push_back(walked);
      } else if (errno != EEXIST) {
        failErrno("make folder \"" + directory + "\" of \"" + name + "\"", errno);
      }
      next = UniqueFd(openDirectory(location.dir.get(), directory.c_str(), false));
    }
    if (!next.valid()) failErrno("directory \"" + directory + "\" of \"" + name + "\"", errno);
    location.dir = std::move(next);
  }
  struct stat status {};
  if (path->caseFallback && fstatat(location.dir.get(), location.leaf.c_str(), &status, 0) != 0 &&
      errno == ENOENT) {
    if (std::optional<std::string> variant =
            caseVariant(location.leaf, entryNames(location.dir.get()))) {
      location.leaf = *variant;
    }
  }
  return location;
}

// Opens the leaf of `location`. O_NONBLOCK keeps a FIFO or a device from
// hanging the open; it changes nothing for an ordinary file.
int openLeaf(const Location& location, int flags, mode_t mode = 0) {
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (!location.followLinks) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = openat(location.dir.get(), location.leaf.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int statLeaf(const Location& location, struct stat& status, bool followLinks) {
  return fstatat(location.dir.get(), location.leaf.c_str(), &status,
                 followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
}

// Why a file that is not an ordinary one is refused.
std::string notOrdinary(const struct stat& status) {
  return S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "Not an ordinary file";
}

struct stat statOpen(int fd, const std::string& name) {
  struct stat status {};
  if (fstat(fd, &status) != 0) failErrno("stat \"" + name + "\"", errno);
  return status;
}

// The status of an open file, which must be an ordinary file.
struct stat ordinaryFile(const UniqueFd& fd, const std::string& name) {
  const struct stat status = statOpen(fd.get(), name);
  if (!S_ISREG(status.st_mode))
    fail("\"" + name + "\" is not an ordinary file", notOrdinary(status));
  return status;
}

// The accesses to ask for, in order, for an existing file with `mode`. The
// permission bits are looked at here, because the program may run with rights
// that ignore them: a file without any write bit is a read-only file.
std::vector<int> accessesFor(mode_t mode) {
  const bool readable = (mode & kAnyRead) != 0;
  const bool writable = (mode & kAnyWrite) != 0;
  if (!writable) return readable ? std::vector<int>{O_RDONLY} : std::vector<int>{};
  if (!readable) return {O_WRONLY};
  return {O_RDWR, O_WRONLY, O_RDONLY};
}

// Errors that refuse one access but leave the next one worth asking for.
bool isAccessRefused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Write errors that leave the file as it was: the write was not allowed.
bool isWriteRefused(int error) {
  return error == EBADF || error == EACCES || error == EPERM || error == EROFS;
}

// Whether `fd` has bytes or its end to read at once.
bool inputReady(int fd) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

// Waits until `fd` has bytes or its end to read, acting on the signals that
// come meanwhile (an ending signal throws ProgramEnd): a pipe that stays
// silent must not keep the program from ending.
void waitForInput(int fd) {
  for (;;) {
    SignalGuard guard;
    checkStop();
    takeResize();
    pollfd p{fd, POLLIN, 0};
    // An error is left for the read to report.
    if (::ppoll(&p, 1, nullptr, guard.previous()) >= 0 || errno != EINTR) return;
  }
}

void checkRange(int64_t position, size_t count) {
  if (position <= 0) fail("file position " + std::to_string(position));
  if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - position)) {
    fail("file position " + std::to_string(position) + " too far");
  }
}

}  // namespace

Files::Files() {
  for (int fd = 0; fd < 3; ++fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0) streams_.push_back({status.st_dev, status.st_ino});
  }
}

Files::~Files() { closeAllFiles(); }

Files::OpenFile& Files::slot(int number) {
  if (number < 1 || number > kMaxFiles) fail("file number " + std::to_string(number));
  return files_[static_cast<size_t>(number - 1)];
}

Files::OpenFile& Files::freeSlot(int number) {
  OpenFile& file = slot(number);
  if (file.fd >= 0) fail("file number " + std::to_string(number) + " is in use");
  return file;
}

Files::OpenFile& Files::openSlot(int number) {
  OpenFile& file = slot(number);
  if (file.fd < 0) fail("file number " + std::to_string(number) + " is not open");
  return file;
}

bool Files::isOpenHere(dev_t device, ino_t inode) const {
  return std::any_of(files_.begin(), files_.end(), [&](const OpenFile& file) {
    return file.fd >= 0 && file.device == device && file.inode == inode;
  });
}

bool Files::isStandardStream(dev_t device, ino_t inode) const {
  return std::any_of(streams_.begin(), streams_.end(), [&](const Identity& stream) {
    return stream.device == device && stream.inode == inode;
  });
}

void Files::release(OpenFile& file) {
  giveBack(file);
  discardPending(file);
  if (file.fd >= 0) ::close(file.fd);
  file = OpenFile{};
}

void Files::discardPending(OpenFile& file) {
  if (file.pending && !file.partName.empty()) unlinkat(file.folder, file.partName.c_str(), 0);
  if (file.folder >= 0) ::close(file.folder);
  file.pending = false;
  file.folder = -1;
  file.partName.clear();
}

void Files::occupy(OpenFile& file, int fd, const std::string& name, const struct stat& status,
                   bool writable) {
  file.fd = fd;
  file.name = name;
  file.device = status.st_dev;
  file.inode = status.st_ino;
  file.writable = writable;
}

void Files::openForReading(const std::string& name, int number, NameOrigin origin) {
  OpenFile& file = freeSlot(number);
  const Location location = locate(name, origin, storedBase_);
  UniqueFd fd(openLeaf(location, O_RDONLY));
  if (!fd.valid()) failErrno("open \"" + name + "\"", errno);
  const struct stat status = ordinaryFile(fd, name);
  if ((status.st_mode & kAnyRead) == 0)
    fail("\"" + name + "\" is not readable", std::strerror(EACCES));
  occupy(file, fd.release(), name, status, false);
}

void Files::openPositioned(const std::string& name, int number, NameOrigin origin) {
  OpenFile& file = freeSlot(number);
  const Location location = locate(name, origin, storedBase_);
  UniqueFd fd;
  int access = O_RDWR;
  struct stat existing {};
  if (statLeaf(location, existing, location.followLinks) == 0) {
    if (!S_ISREG(existing.st_mode))
      fail("\"" + name + "\" is not an ordinary file", notOrdinary(existing));
    int error = EACCES;
    for (int candidate : accessesFor(existing.st_mode)) {
      fd = UniqueFd(openLeaf(location, candidate));
      if (fd.valid()) {
        access = candidate;
        break;
      }
      error = errno;
      if (!isAccessRefused(error)) break;
    }
    if (!fd.valid()) failErrno("open \"" + name + "\"", error);
  } else if (errno == ENOENT) {
    fd = UniqueFd(openLeaf(location, O_RDWR | O_CREAT, 0666));
    if (!fd.valid()) failErrno("create \"" + name + "\"", errno);
  } else {
    failErrno("open \"" + name + "\"", errno);
  }
  const struct stat status = ordinaryFile(fd, name);
  if (isOpenHere(status.st_dev, status.st_ino)) fail("\"" + name + "\" is open already", kSameFile);
  if (origin == NameOrigin::Stored && isStandardStream(status.st_dev, status.st_ino)) {
    fail("\"" + name + "\" is the program's standard input, output or error", kStandardStream);
  }
  occupy(file, fd.release(), name, status, access != O_RDONLY);
}

namespace {

// Hidden names for a new file where no unnamed one can be had.
std::string partName() {
  static unsigned counter = 0;
  return ".qvncodes-partial-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Opens an existing FIFO or character device for writing, waiting for a
// FIFO's reader as a shell's ">" does; an ending signal ends the wait.
int openStreamLeaf(const Location& location) {
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  if (!location.followLinks) flags |= O_NOFOLLOW;
  for (;;) {
    const int fd = openat(location.dir.get(), location.leaf.c_str(), flags);
    if (fd >= 0 || errno != EINTR) return fd;
    checkStop();
  }
}

// Gives the unnamed file `fd` the name `leaf` in `folder`; errno on failure.
bool linkUnnamed(int fd, int folder, const std::string& leaf) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), folder, leaf.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  // Without /proc: the direct way, which needs a privilege.
  return linkat(fd, "", folder, leaf.c_str(), AT_EMPTY_PATH) == 0;
}

// Puts the file `part` in place of `leaf` in `folder`, in one step. An old
// file is swapped with it and then removed: renamed over, it would make
// ext4 write the new file out before the rename returns (measured: a 50 MB
// FILE a third slower).
void replaceInOneStep(int folder, const std::string& part, const std::string& leaf,
                      const std::string& what) {
  struct stat old {};
  if (fstatat(folder, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
    failErrno(what, EISDIR);
  }
  // (A C library without the swap, as the page's WebAssembly build's, renames.)
#ifdef RENAME_EXCHANGE
  if (renameat2(folder, part.c_str(), folder, leaf.c_str(), RENAME_EXCHANGE) == 0) {
    unlinkat(folder, part.c_str(), 0);
    return;
  }
  // No old file, or a file system that cannot swap.
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    failErrno(what, errno);
  }
#endif
  if (renameat(folder, part.c_str(), folder, leaf.c_str()) != 0) failErrno(what, errno);
}

}  // namespace

bool Files::openOutput(const std::string& name, int number, NameOrigin origin, bool keepOld) {
  OpenFile& file = freeSlot(number);
  const Location location = locate(name, origin, storedBase_, &createdFolders_);
  struct stat existing {};
  const bool exists = statLeaf(location, existing, location.followLinks) == 0;
  if (!exists && errno != ENOENT) failErrno("open \"" + name + "\"", errno);
  struct stat entry {};
  const bool entryExists = exists || statLeaf(location, entry, false) == 0;
  if (exists && origin == NameOrigin::Given &&
      (S_ISFIFO(existing.st_mode) || S_ISCHR(existing.st_mode))) {
    // A stream, written in order and never removed or cut.
    UniqueFd fd(openStreamLeaf(location));
    if (!fd.valid()) failErrno("open \"" + name + "\"", errno);
    const struct stat status = statOpen(fd.get(), name);
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
      fail("\"" + name + "\" changed", notOrdinary(status));
    }
    occupy(file, fd.release(), name, status, true);
    file.stream = true;
    return false;
  }
  if (keepOld && entryExists) failErrno("create \"" + name + "\"", EEXIST);
  if (exists) {
    // A symbolic link as a stored name's leaf is not followed: it is
    // replaced, whatever it leads to.
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
      fail("\"" + name + "\" is not an ordinary file", notOrdinary(existing));
    }
    if (S_ISREG(existing.st_mode)) {
      if (isOpenHere(existing.st_dev, existing.st_ino)) {
        fail("\"" + name + "\" is open already", kSameFile);
      }
      if (isStandardStream(existing.st_dev, existing.st_ino)) {
        fail("\"" + name + "\" is the program's standard input, output or error", kStandardStream);
      }
      if ((existing.st_mode & kAnyWrite) == 0) {
        fail("\"" + name + "\" is read-only", "Read-only file");
      }
    }
  }
  UniqueFd folder(fcntl(location.dir.get(), F_DUPFD_CLOEXEC, 3));
  if (!folder.valid()) failErrno("folder of \"" + name + "\"", errno);
  // Unnamed, so that nothing is left behind however the program ends.
  UniqueFd fd;
  if (unnamedFiles_) fd = UniqueFd(openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  std::string hidden;
  if (!fd.valid()) {
    if (unnamedFiles_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      failErrno("create \"" + name + "\"", errno);
    }
    // O_EXCL: created here, never through a link.
    do {
      hidden = partName();
      fd = UniqueFd(
          openat(folder.get(), hidden.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    } while (!fd.valid() && errno == EEXIST);
    if (!fd.valid()) failErrno("create \"" + name + "\"", errno);
  }
  const struct stat status = statOpen(fd.get(), name);
  occupy(file, fd.release(), name, status, true);
  file.pending = true;
  file.keepOld = keepOld;
  file.folder = folder.release();
  file.leaf = location.leaf;
  file.partName = hidden;
  return true;
}

void Files::commitReplacement(int number) {
  OpenFile& file = openSlot(number);
  if (!file.pending) return;
  const std::string what = "put \"" + file.name + "\" in place";
  if (file.partName.empty()) {
    // An unnamed file takes the name itself when the old file is kept (the
    // link fails if anything has it by now), else a hidden name first.
    if (file.keepOld) {
      if (!linkUnnamed(file.fd, file.folder, file.leaf)) failErrno(what, errno);
      file.pending = false;
      return;
    }
    std::string hidden = partName();
    while (!linkUnnamed(file.fd, file.folder, hidden)) {
      if (errno != EEXIST) failErrno(what, errno);
      hidden = partName();
    }
    file.partName = hidden;
  }
  if (file.keepOld) {
    if (linkat(file.folder, file.partName.c_str(), file.folder, file.leaf.c_str(), 0) != 0) {
      failErrno(what, errno);
    }
    unlinkat(file.folder, file.partName.c_str(), 0);
  } else {
    replaceInOneStep(file.folder, file.partName, file.leaf, what);
  }
  file.partName.clear();
  file.pending = false;
}

std::vector<std::string> Files::takeCreatedFolders() { return std::exchange(createdFolders_, {}); }

void Files::openStandardInput(int number) { openStream(number, STDIN_FILENO, "standard input"); }

void Files::openStandardOutput(int number) { openStream(number, STDOUT_FILENO, "standard output"); }

void Files::openDiscard(int number) {
  OpenFile& file = freeSlot(number);
  UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) failErrno("open /dev/null", errno);
  const struct stat status = statOpen(fd.get(), "/dev/null");
  occupy(file, fd.release(), "/dev/null", status, true);
  file.stream = true;
}

void Files::openStream(int number, int standardFd, const std::string& name) {
  OpenFile& file = freeSlot(number);
  UniqueFd fd(fcntl(standardFd, F_DUPFD_CLOEXEC, 3));
  if (!fd.valid()) failErrno("duplicate " + name, errno);
  const struct stat status = statOpen(fd.get(), name);
  // Standard output may be the encoded file itself (qvncodes -o - X >> X).
  if (S_ISREG(status.st_mode) && isOpenHere(status.st_dev, status.st_ino)) {
    fail(name + " is open already", kSameFile);
  }
  // A pipe of 64 KiB wakes its reader for every 64 KiB of a piece of 1 MiB;
  // a larger one lets both sides move a piece at a time (docs/performance.md).
  // Where the system refuses, the pipe stays as it is.
  if (S_ISFIFO(status.st_mode) && standardFd == STDOUT_FILENO) {
    fcntl(fd.get(), F_SETPIPE_SZ, kPipeSize);
  }
  occupy(file, fd.release(), name, status, standardFd != STDIN_FILENO);
  file.stream = true;
}

void Files::setStoredNamesBase(const std::string& directory) {
  UniqueFd fd(openDirectory(AT_FDCWD, directory.c_str(), true));
  if (!fd.valid()) failErrno("directory \"" + directory + "\"", errno);
  storedBase_ = directory;
}

// A stream is read in order, once; the reader may ask again for the last few
// bytes it was given (it reads again what is left of its read-ahead), so the
// last of them are kept.
size_t Files::readStream(OpenFile& file, int64_t position, uint8_t* buffer, size_t count) {
  const int64_t keptEnd = file.keptStart + static_cast<int64_t>(file.kept.size());
  if (position < file.keptStart) fail("read \"" + file.name + "\": before the bytes kept");
  size_t done = 0;
  if (position < keptEnd) {
    done = std::min(count, static_cast<size_t>(keptEnd - position));
    std::memcpy(buffer, file.kept.data() + (position - file.keptStart), done);
    if (done == count) return done;
  }
  // Bytes between the ones kept and `position` are read and left.
  int64_t skip = std::max<int64_t>(0, position - keptEnd);
  while (done < count && !file.streamEnded) {
    uint8_t* into = buffer + done;
    size_t wanted = count - done;
    if (skip > 0) wanted = std::min(wanted, static_cast<size_t>(skip));
    // What came so far is given at once rather than held while the stream
    // is quiet: it may be all there is for a while (a live stream), and an
    // ending signal meanwhile must find it decoded and written.
    if (done > 0 && !inputReady(file.fd)) break;
    waitForInput(file.fd);
    const ssize_t got = ::read(file.fd, into, wanted);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // As for a file: the bytes before the failure are kept, and the
      // next read meets it again.
      if (done > 0) break;
      failErrno("read \"" + file.name + "\"", errno);
    }
    if (got == 0) {
      // A terminal would wait for more after its end of file: asked once.
      file.streamEnded = true;
      break;
    }
    file.streamRead += got;
    if (skip > 0) {
      skip -= got;
      continue;
    }
    done += static_cast<size_t>(got);
  }
  const int64_t end = position + static_cast<int64_t>(done);
  const size_t keep = std::min(done, kStreamKept);
  file.kept.assign(buffer + done - keep, buffer + done);
  file.keptStart = end - static_cast<int64_t>(keep);
  return done;
}

size_t Files::readAt(int number, int64_t position, uint8_t* buffer, size_t count) {
  OpenFile& file = openSlot(number);
  checkRange(position, count);
  if (file.stream) return readStream(file, position, buffer, count);
  // One byte at a time once a larger read has failed: a failing medium may
  // refuse a whole request for one bad spot in it, and every byte before
  // that spot is still to be had.
  bool bytewise = false;
  size_t done = 0;
  while (done < count) {
    const size_t ask = bytewise ? 1 : count - done;
    const ssize_t got = pread(file.fd, buffer + done, ask,
                              static_cast<off_t>(position - 1 + static_cast<int64_t>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      if (!bytewise && ask > 1) {
        bytewise = true;
        continue;
      }
      // What was read before the failure is kept; the next read, from
      // where this one stopped, meets the failure again and reports it.
      if (done > 0) return done;
      failErrno("read \"" + file.name + "\"", errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void Files::writeAt(int number, int64_t position, const uint8_t* data, size_t count) {
  checkRange(position, count);
  const int error = sink(number).write(position, data, count, OutputSink::endingSignal());
  if (error != 0) failWrite(number, error);
}

OutputSink Files::sink(int number) {
  const OpenFile& file = openSlot(number);
  return OutputSink(file.fd, file.stream, file.writable);
}

void Files::failWrite(int number, int error) {
  OpenFile& file = openSlot(number);
  if (!file.writable) fail("\"" + file.name + "\" is open for reading only", "Read-only file");
  const std::string what = "write \"" + file.name + "\"";
  // A refused write leaves the file open. Anything else (a full disk, a
  // file-size limit, a device error) means the file cannot take more: it is
  // closed at once, holding every byte that the file system took.
  if (!isWriteRefused(error)) release(file);
  failErrno(what, error);
}

void Files::reserve(int number, int64_t position, int64_t bytes) {
  OpenFile& file = openSlot(number);
  struct stat status {};
  if (!file.writable || file.stream || bytes <= 0 || position < 1 || fstat(file.fd, &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return;
  }
  file.reserved = true;
  // Not posix_fallocate: where the file system has no fallocate it writes
  // zeros, and it sets the size.
  if (fallocate(file.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(position - 1),
                static_cast<off_t>(bytes)) != 0) {
    // ext4 keeps what it reserved before it ran out of room.
    giveBack(file);
  }
}

void Files::giveBack(int number) {
  OpenFile& file = slot(number);
  if (file.fd >= 0) giveBack(file);
}

void Files::giveBack(OpenFile& file) {
  if (!file.reserved) return;
  file.reserved = false;
  // Cutting the file at its own size frees the blocks past it, and nothing
  // else: no byte written is touched.
  struct stat status {};
  if (fstat(file.fd, &status) != 0) return;
  int result;
  do {
    result = ftruncate(file.fd, status.st_size);
  } while (result != 0 && errno == EINTR);
}

bool Files::makeEmpty(int number) {
  OpenFile& file = openSlot(number);
  if (file.stream) return true;
  // A file that is empty already is left alone: cutting a file to length 0
  // makes some file systems (ext4) write it out in full when it is closed.
  if (statOpen(file.fd, file.name).st_size == 0) return true;
  if (!file.writable) return false;
  int result;
  do {
    result = ftruncate(file.fd, 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0) failErrno("empty \"" + file.name + "\"", errno);
  return true;
}

std::optional<int64_t> Files::knownSize(int number) {
  OpenFile& file = openSlot(number);
  if (file.stream) return file.streamEnded ? std::optional<int64_t>(file.streamRead) : std::nullopt;
  return statOpen(file.fd, file.name).st_size;
}

void Files::closeFile(int number) {
  OpenFile& file = slot(number);
  if (file.fd < 0) return;
  giveBack(file);
  discardPending(file);
  const std::string name = file.name;
  const int fd = file.fd;
  file = OpenFile{};
  if (::close(fd) != 0 && errno != EINTR) failErrno("close \"" + name + "\"", errno);
}

void Files::removeFile(const std::string& name, NameOrigin origin) {
  if (!removeIfPresent(name, origin)) failErrno("remove \"" + name + "\"", ENOENT);
}

bool Files::removeIfPresent(const std::string& name, NameOrigin origin) {
  const Location location = locate(name, origin, storedBase_);
  struct stat entry {};
  if (statLeaf(location, entry, false) != 0) {
    if (errno == ENOENT) return false;
    failErrno("remove \"" + name + "\"", errno);
  }
  // Only an ordinary file or a symbolic link is ever removed: never a
  // FIFO, a device or a socket (the open that follows refuses them).
  if (!S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
    fail("remove \"" + name + "\": not an ordinary file", notOrdinary(entry));
  }
  if ((entry.st_mode & kAnyWrite) == 0) fail("remove \"" + name + "\": read-only");
  const auto inUse = [&](const struct stat& file) {
    return isOpenHere(file.st_dev, file.st_ino) || isStandardStream(file.st_dev, file.st_ino);
  };
  if (inUse(entry)) fail("remove \"" + name + "\": open in this program");
  // A symbolic link itself is removed, but not when it leads to an open file.
  struct stat target {};
  if (S_ISLNK(entry.st_mode) && statLeaf(location, target, true) == 0 && inUse(target)) {
    fail("remove \"" + name + "\": leads to a file open in this program");
  }
  if (unlinkat(location.dir.get(), location.leaf.c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    failErrno("remove \"" + name + "\"", errno);
  }
  return true;
}

void Files::closeAllFiles() {
  for (int number = 1; number <= kMaxFiles; ++number) {
    release(files_[static_cast<size_t>(number - 1)]);
  }
}
