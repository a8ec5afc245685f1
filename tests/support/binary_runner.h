// Runs the real qvncodes binary as a child process, with the given arguments
// and bytes on standard input, and collects what it wrote to standard output
// and standard error and how it ended.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct BinaryOptions {
  std::vector<std::string> arguments;  // after the program's name
  std::string input;                   // standard input (a pipe)
  // Files that standard input, output or error come from and go to instead
  // of the pipes, when named (output and error are created or emptied).
  std::string inputFile;
  std::string outputFile;
  std::string errorFile;
  std::optional<rlim_t> fileSizeLimit;      // RLIMIT_FSIZE for the child
  std::optional<rlim_t> addressSpaceLimit;  // RLIMIT_AS for the child
  // Added to the child's environment, each "NAME=value".
  std::vector<std::string> environment;
  // Faults of one file, given to the child through the fault shim (see
  // support/fault_shim.cc): each "NAME=value" of the variables it reads.
  // The child is then the program linked against the shared C library,
  // whose calls the shim takes the place of.
  std::vector<std::string> fileFaults;
  // The child leads a process group of its own, as a job of a shell with
  // job control does (in an orphaned group the system discards stops).
  bool ownProcessGroup = false;
  // Signals the child starts with ignored, as a parent may leave them.
  std::vector<int> ignoredSignals;
  // Called with the child's process id as soon as it is started, while the
  // run goes on (for a test that signals it from a thread of its own).
  std::function<void(pid_t)> onStart;
  std::string directory;  // where it runs; empty: the current directory
  // The user it runs as, with the group of the same number and no other
  // groups (given up by a test that runs as root, after the directory is
  // entered).
  std::optional<uid_t> user;
  // The watchdog: a run still going after this long (longer under the
  // sanitizers) is killed, and the test fails naming it.
  std::chrono::milliseconds limit = std::chrono::seconds(15);
};

struct BinaryRun {
  std::string output;  // standard output
  std::string errors;  // standard error
  bool exited = false;
  int status = -1;    // the exit status, when it exited
  int signal = 0;     // the signal that ended it, when it was killed
  long maxRssKb = 0;  // its peak resident memory

  // The last line of standard output that is not empty: the final screen's
  // last row.
  std::string lastRow() const;
};

// The path of the program under test.
const char* qvncodesBinary();
// Whether limits on the program's address space mean what they say: not
// under the sanitizers, which reserve vast shadow memory.
bool addressSpaceLimitsWork();
// Whether the fault shim can stand in for the program's file calls: not
// under ThreadSanitizer, whose runtime in the program takes them first.
bool faultShimWorks();

BinaryRun runBinary(const BinaryOptions& options);

// `limit` as long as the build needs it: longer under the sanitizers.
std::chrono::milliseconds scaledLimit(std::chrono::milliseconds limit);
// Waits for the child `pid` to end and returns its wait status (with its
// use of resources in `usage`, if given). One still running after
// scaledLimit(`limit`) is killed, and the test fails naming it as `what`.
int waitForChild(pid_t pid, const std::string& what,
                 std::chrono::milliseconds limit = std::chrono::seconds(15),
                 rusage* usage = nullptr);
