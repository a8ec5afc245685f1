// The file services: the only way the program touches the file system. Two
// numbered files (1 the encoded file, 2 the output file), positioned reads and
// writes, removal by exact name, closing. Every failure is a RuntimeFailure.
// Names are the screen's and lead where the rules of files/names.h say.
// No data is kept here: every read and every write goes to the file system at
// once, so nothing written is lost however the program ends.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/names.h"
#include "files/output_sink.h"

class Files {
 public:
  static constexpr int kMaxFiles = 2;

  Files();
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Opens an existing file for reading (the existence test, and the encoded
  // file for its reads). Fails for a
  // missing file or directory, a bad name, a directory, an unreadable file,
  // or a number already in use.
  void openForReading(const std::string& name, int number, NameOrigin origin);
  // Opens a file for positioned reads and writes, creating it if missing and
  // never truncating it. Read-write is asked for, then write-only, then
  // read-only; a file without any write permission bit opens read-only. Fails
  // as openForReading does, and when the file is the one open under the
  // other number (by device and inode, whatever name reaches it), and, for
  // a stored name, when it is the file of standard input, output or error.
  void openPositioned(const std::string& name, int number, NameOrigin origin);
  // The command line's output. An existing FIFO or character device named
  // by a given name is opened as a stream, waiting for a reader as a shell's
  // ">" does; anything else that exists but is no ordinary file, or an old
  // file that is the encoded file, standard input's, output's or error's, or
  // read-only, is refused. Otherwise the bytes go to a new file in the name's
  // folder, unnamed where the file system allows it, else under a hidden
  // name; it takes the name only through commitReplacement, and is discarded
  // when the file is closed before that. With `keepOld` an existing name
  // fails (EEXIST), now and when put in place. The missing folders of a
  // stored name are made (takeCreatedFolders). True when a new file awaits
  // commitReplacement, false for a stream.
  bool openOutput(const std::string& name, int number, NameOrigin origin, bool keepOld);
  // Puts the new file of openOutput in place over its name, in one step.
  // Fails, leaving the old file as it was, when that cannot be done.
  void commitReplacement(int number);
  // False: openOutput uses a hidden name as where the file system has no
  // unnamed files (for the tests of that way).
  void setUnnamedFiles(bool allowed) { unnamedFiles_ = allowed; }
  // The folders that openOutput made since the last call, as paths from
  // where stored names lead.
  std::vector<std::string> takeCreatedFolders();
  // Standard input as a file read in order, once: positions only go
  // forward, apart from the last 64 KiB given, which may be asked for again.
  void openStandardInput(int number);
  // Standard output as a file written in order. Fails when it is the file
  // open under the other number.
  void openStandardOutput(int number);
  // A file that takes every write and keeps nothing (for a test run).
  void openDiscard(int number);
  // Stored names lead from `directory` (a path from the current directory)
  // instead of the current directory. Fails when it is no directory.
  void setStoredNamesBase(const std::string& directory);

  // Up to `count` bytes from `position` into `buffer`; returns how many were
  // read: fewer at the end of the file (0 past it), and fewer when reading
  // fails part way, in which case the bytes before the failure are returned
  // and the failure is thrown by the next read from there. A read that
  // fails at `position` itself fails.
  size_t readAt(int number, int64_t position, uint8_t* buffer, size_t count);

  // Writes at `position` (1-based), handing the bytes to the file system at
  // once. When it takes none of the rest (disk full, file-size limit, device
  // error) the file is closed at once, holding every byte it took, and the
  // write fails; a refused write (a file open for reading only, write access
  // denied, a read-only medium) fails and leaves the file open.
  void writeAt(int number, int64_t position, const uint8_t* data, size_t count);
  // How another thread writes to the open file `number` without touching
  // this table: the descriptor stays open until the file is closed here.
  OutputSink sink(int number);
  // The failure of a sink's write with `error`, thrown as writeAt throws it:
  // the file is closed first when it cannot take more.
  [[noreturn]] void failWrite(int number, int error);

  // Reserves room on the medium for `bytes` bytes from `position` on
  // (FALLOC_FL_KEEP_SIZE: the size stays what was written), so that the
  // writes after it cost the file system less. Only an ordinary file open
  // for writing; where the file system refuses (full, no such call, a
  // quota) the part it reserved is given back at once and the file is as
  // it was: the writes then take their course as without it. Fails only
  // for a number not open.
  void reserve(int number, int64_t position, int64_t bytes);
  // Gives back what a reservation holds past the file's end, the room
  // reserved and never written. Done too before the file is closed, so a
  // number no longer open has nothing to give back.
  void giveBack(int number);

  // Cuts the file to length 0 when it is open for writing; a file open for
  // reading only is left as it is (its first write then fails). True if the
  // file is empty now, false if it still holds bytes.
  bool makeEmpty(int number);

  // The size of the open file where it is known: an ordinary file's as it
  // is now, a stream's once its end has been read; nothing otherwise.
  std::optional<int64_t> knownSize(int number);

  // Closes the file; a number not open is ignored.
  void closeFile(int number);
  // Deletes the file of exactly that name, never a pattern, never what a
  // symbolic link points to. Fails if there is none, if it has no write
  // permission bit, if it is a directory, or if it is open in this program
  // (standard input, output and error included).
  void removeFile(const std::string& name, NameOrigin origin);
  // As removeFile, but a name that leads to nothing is no failure: false
  // then, true once the file is removed. Every other failure still throws.
  bool removeIfPresent(const std::string& name, NameOrigin origin);
  // Closes every open file; failures are ignored.
  void closeAllFiles();

 private:
  struct OpenFile {
    int fd = -1;
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    bool writable = false;
    bool reserved = false;  // room reserved past the end may remain (reserve)
    // Read or written in order (a pipe, a terminal, /dev/null), with the
    // last bytes read kept from `keptStart` on.
    bool stream = false;
    std::vector<uint8_t> kept;
    int64_t keptStart = 1;
    bool streamEnded = false;  // a read gave nothing: the end of the stream
    int64_t streamRead = 0;    // the bytes read from the stream so far
    // A new file of openOutput not yet in place: the folder it goes to, the
    // name it takes there, and its hidden name (none when unnamed).
    bool pending = false;
    bool keepOld = false;
    int folder = -1;
    std::string leaf;
    std::string partName;
  };
  void openStream(int number, int standardFd, const std::string& name);
  size_t readStream(OpenFile& file, int64_t position, uint8_t* buffer, size_t count);
  // The slot of a file number; any number but 1 and 2 fails.
  OpenFile& slot(int number);
  // The slot of a number that must be free, or open.
  OpenFile& freeSlot(int number);
  OpenFile& openSlot(int number);
  // Whether the file with this identity is open under either number.
  bool isOpenHere(dev_t device, ino_t inode) const;
  // Whether it is the file of standard input, output or error.
  bool isStandardStream(dev_t device, ino_t inode) const;
  // Closes the descriptor and empties the slot; a new file not yet in place
  // goes with it.
  void release(OpenFile& file);
  // giveBack for an open file's slot.
  static void giveBack(OpenFile& file);
  // Removes a new file not yet in place; never fails.
  static void discardPending(OpenFile& file);
  // Records an open descriptor in `file`.
  void occupy(OpenFile& file, int fd, const std::string& name, const struct stat& status,
              bool writable);

  std::array<OpenFile, kMaxFiles> files_{};
  std::string storedBase_;  // where stored names lead from; empty: "."
  // The files of standard input, output and error when the program started:
  // a stored name never replaces one (the screen may be going to it).
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  std::vector<Identity> streams_;
  std::vector<std::string> createdFolders_;
  bool unnamedFiles_ = true;
};
