// How the program fails and ends. A run-time failure (console, files,
// arithmetic, memory) is thrown as RuntimeFailure and unwinds to the one trap,
// which reports it worded from AccessName alone. A content failure is thrown
// as ContentFailure, and the trap prints its message. Every way out, failures included,
// runs the end actions once, in order; the program then ends with status 0
// (unless an ending signal brought it there: the entry point ends by it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "terminal/ending.h"

class Console;

class Failure {
 public:
  explicit Failure(Console& console);

  // The name of the file that a run-time failure concerns; "~" means both
  // files are open and the report cannot tell which one is at fault.
  std::string AccessName;

  // Runs `body` under the failure trap: a RuntimeFailure or a
  // std::bad_alloc is reported by ErrorReport, a ContentFailure by
  // report(); ProgramEnd simply ends.
  // Either way, and when `body` returns, the end actions run. Any other
  // exception is a bug, not a file problem: the end actions run and it is
  // thrown on, for the entry point to deal with.
  void armTrap(const std::function<void()>& body);

  // Prints a content failure's message without ending the line, then its
  // offset as a number if it has one, ends the line and sets grey on black.
  void report(const ContentFailure& failure);

  // The report of a run-time failure: one line worded from AccessName.
  void ErrorReport();
  // The report's text, without "ERROR: ": what the command line shows.
  std::string reportText() const;

  // Prints `message` as a line, like a failure's message, but the program
  // goes on (the data longer than their declared size).
  void notice(std::string_view message);

  // A message printed through report() or notice(), kept for the command
  // line: its text without "ERROR: " and without the blank before the
  // offset, and the offset.
  struct Message {
    std::string text;
    std::optional<int64_t> offset;
  };
  // The messages kept since the last call, oldest first.
  std::vector<Message> takeMessages() { return std::exchange(messages_, {}); }

  // Adds an action to run when the program ends.
  void atProgramEnd(std::function<void()> action);

  // Runs the end actions, each once, in the order they were added; an action
  // that throws does not stop the others. Later calls do nothing.
  void runEndActions();

 private:
  Console& console_;
  std::vector<std::function<void()>> endActions_;
  bool ended_ = false;
  std::vector<Message> messages_;
  void keep(std::string_view message, std::optional<int64_t> offset);
};

inline constexpr char kBothFilesOpen[] = "~";

// The longest name a report shows whole: the longest a typed name gives
// (the line input's 255 characters and ".QVN"), which the report shows over
// four rows. A longer one (a stored name of thousands of characters) would
// fill the screen and push the report's "ERROR: " row off it.
inline constexpr size_t kLongestReportedName = 255 + 4;
// `name` as a report shows it: whole up to kLongestReportedName bytes, else
// its start, "..." and its end, that many bytes in all.
std::string shortenedName(std::string_view name);
