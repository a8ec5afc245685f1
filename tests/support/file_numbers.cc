/*
 * Reaches files by number through the Files object it is handed, and keeps no state of its own.
 * Whether a number is taken is learned by trying to open a temporary file under it.
 */
#include "support/file_numbers.h"

#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "dialogue/failure.h"
#include "files/names.h"

uint8_t byteAt(Files& files, int number, int64_t position) {
  uint8_t byte = 0;
  return files.readAt(number, position, &byte, 1) == 1 ? byte : 0;
}

void writeByte(Files& files, int number, int64_t position, uint8_t byte) {
  files.writeAt(number, position, &byte, 1);
}

bool numberInUse(Files& files, int number) {
  // An ordinary file outside the test's directory, whose listing it leaves alone.
  const char* dir = getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qvncodes-number-XXXXXX";
  // Fills in the X's in place, so path then names the new file.
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp " + path);
  close(fd);
  bool inUse = false;
  try {
    files.openForReading(path, number, NameOrigin::Typed);
    files.closeFile(number);
  } catch (const RuntimeFailure&) {
    // Any RuntimeFailure counts as in use.
    inUse = true;
  }
  unlink(path.c_str());
  return inUse;
}
