// The file services: the only way the program touches the file system. Two
// numbered files (1 the encoded file, 2 the output file), positioned reads and
// writes, removal by exact name, closing. Every failure is a RuntimeFailure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Failure;

// Where a name comes from decides how far it may reach.
enum class NameOrigin {
  // Typed by the user: any path; if no file of exactly that name exists, one
  // in the same directory that differs only in the case of ASCII letters is
  // used when there is exactly one.
  Typed,
  // Stored in an encoded file: "\" separates directories like "/", and the
  // name must stay inside the current directory's tree (no absolute or drive
  // names, no ".." component, no symbolic links on the way).
  Stored,
};

class Files {
 public:
  static constexpr int kMaxFiles = 2;

  // Adds closeAllFiles to the end actions of `failure`, and flushAll to the
  // actions before a content failure.
  explicit Files(Failure& failure);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens an existing file for reading (the existence test). Fails for a
  // missing file or directory, a bad name, a directory, an unreadable file,
  // or a number already in use.
  void openForReading(const std::string& name, int number, NameOrigin origin);
  // Opens a file for positioned reads and writes, creating it if missing and
  // never truncating it. Read-write is asked for, then write-only, then
  // read-only; a file without any write permission bit opens read-only. Fails
  // as openForReading does, and when the file is the one open under the
  // other number (by device and inode, whatever name reaches it).
  void openPositioned(const std::string& name, int number, NameOrigin origin);

  // The byte at `position` (1-based); 0 at or past the end of the file.
  uint8_t readByteAt(int number, int64_t position);
  // Up to `count` bytes from `position` into `buffer`; returns how many the
  // file holds there (fewer at the end of the file, 0 past it).
  size_t readAt(int number, int64_t position, uint8_t* buffer, size_t count);

  // Writes at `position` (1-based). Writes are collected and handed to the
  // file system when the buffer fills, on flush, on close and at the latest
  // 100 ms after the first byte pending (flushIfDue). A short write (disk
  // full) closes the file and fails; a refused write fails and leaves it open.
  void writeByteAt(int number, int64_t position, uint8_t byte);
  void writeAt(int number, int64_t position, const uint8_t* data, size_t count);
  void flush(int number);
  void flushAll();
  void flushIfDue(int number);

  // Closes the file (writing what is pending); a number not open is ignored.
  void closeFile(int number);
  // Deletes the file of exactly that name, never a pattern, never what a
  // symbolic link points to. Fails if there is none, if it has no write
  // permission bit, if it is a directory, or if it is open in this program.
  void removeFile(const std::string& name, NameOrigin origin);
  // Closes every open file; pending writes are tried, their failures ignored.
  void closeAllFiles();

  bool isOpen(int number) const;

 private:
  struct OpenFile {
    int fd = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool writable = false;
    std::vector<uint8_t> pending;  // bytes waiting to be written
    int64_t pendingStart = 0;      // position of pending[0]
    std::chrono::steady_clock::time_point pendingSince{};
  };
  // The slot of a file number; any number but 1 and 2 fails.
  OpenFile& slot(int number);
  const OpenFile& slot(int number) const;
  // The slot of a number that must be free, or open.
  OpenFile& freeSlot(int number);
  OpenFile& openSlot(int number);
  // Whether the file with this identity is open under either number.
  bool isOpenHere(dev_t device, ino_t inode) const;
  // Closes the descriptor without writing and empties the slot.
  void release(OpenFile& file);
  // Records an open descriptor in `file`.
  void occupy(OpenFile& file, int fd, const std::string& name, const struct stat& status,
              bool writable);

  std::array<OpenFile, kMaxFiles> files_{};
};
