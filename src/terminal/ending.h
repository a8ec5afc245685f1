// The two ways the program stops early, shared by every layer: a run-time
// failure of the services underneath, and a deliberate end. The terminal
// throws ProgramEnd when the keys run out or an ending signal arrives; the
// shell's failure trap catches both.
#pragma once

#include <stdexcept>

// A failure of the services underneath (console, files, arithmetic). The
// text is for debugging only; the user sees the report worded from
// AccessName.
struct RuntimeFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown to end the program on purpose: Quit, a content failure after its
// message, a break at the line input, the end of piped keys, a signal.
struct ProgramEnd {};
