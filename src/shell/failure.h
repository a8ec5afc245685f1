// How the program fails and ends. A run-time failure (console, files,
// arithmetic, memory) is thrown as RuntimeFailure and unwinds to the one trap,
// which reports it worded from AccessName alone. A content failure prints its
// own message and ends through failAndEnd. Every way out, failures included,
// runs the end actions once, in order; the program then ends with status 0
// (unless an ending signal brought it there: the entry point ends by it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/ending.h"

class Console;

class Failure {
 public:
  explicit Failure(Console& console);

  // The name of the file that a run-time failure concerns; "~" means both
  // files are open and the report cannot tell which one is at fault.
  std::string AccessName;

  // Runs `body` under the run-time failure trap: a RuntimeFailure or a
  // std::bad_alloc is reported by ErrorReport; ProgramEnd simply ends.
  // Either way, and when `body` returns, the end actions run. Any other
  // exception is a bug, not a file problem: the end actions run and it is
  // thrown on, for the entry point to deal with.
  void armTrap(const std::function<void()>& body);

  // Prints `message` without ending the line, then `offset` as a number if
  // given, ends the line, sets grey on black and ends the program.
  [[noreturn]] void failAndEnd(std::string_view message,
                               std::optional<int64_t> offset = std::nullopt);

  // The report of a run-time failure: one line worded from AccessName.
  void ErrorReport();

  // Adds an action to run when the program ends.
  void atProgramEnd(std::function<void()> action);

  // Ends the program: unwinds to the trap, which runs the end actions.
  [[noreturn]] void endProgram();

  // Runs the end actions, each once, in the order they were added; an action
  // that throws does not stop the others. Later calls do nothing.
  void runEndActions();

 private:
  Console& console_;
  std::vector<std::function<void()>> endActions_;
  bool ended_ = false;
};

inline constexpr char kBothFilesOpen[] = "~";

// The longest name a report shows whole: the longest file name most file
// systems take. A longer one (a path, or a stored name no file system takes)
// would fill the screen and push the report's "ERROR: " row off it.
inline constexpr size_t kLongestReportedName = 255;
// `name` as a report shows it: whole up to kLongestReportedName bytes, else
// its start, "..." and its end, that many bytes in all.
std::string shortenedName(std::string_view name);
