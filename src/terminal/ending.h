// The two ways the program stops early, shared by every layer: a run-time
// failure of the services underneath, and a deliberate end. The terminal
// throws ProgramEnd when the keys run out or an ending signal arrives; the
// shell's failure trap catches both.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

// A failure of the services underneath (console, files, arithmetic). The
// text is for debugging only; the dialogue's report is worded from
// AccessName alone. `reason` says why in the system's words ("No such file
// or directory"), where the failure was met; the command line shows it
// after the report's text. Empty when there is nothing to add.
struct RuntimeFailure : std::runtime_error {
  explicit RuntimeFailure(const std::string& what, std::string why = {})
      : std::runtime_error(what), reason(std::move(why)) {}
  std::string reason;
};

// Thrown to end the program on purpose: Quit, a content failure after its
// message, a break at the line input, the end of piped keys, a signal.
struct ProgramEnd {};
