// The ways the program stops early, shared by every layer: a run-time
// failure of the services underneath, a content failure of the encoded
// file, and a deliberate end. The terminal throws ProgramEnd when an ending
// signal arrives; each front end's trap catches them all. (The keys
// running out is no throw: the dialogue returns to the trap.)
#pragma once

#include <cstdint>
#include <optional>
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

// The encoded file is not what it should be. `message` is the dialogue's
// line ("ERROR: ..."), printed by the trap, with `offset` after it when the
// message ends with one; the program then ends. Whatever unwinds on the
// way (the decoder's output) is settled before the trap prints.
struct ContentFailure {
  std::string message;
  std::optional<int64_t> offset;
};

// Thrown to end the program on purpose: a break at the line input, a
// signal, or the end of the keys where a caller has no other way to say so
// (Console::readKey, readLine).
struct ProgramEnd {};
