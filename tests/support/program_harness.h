// Runs the whole program (menu, Decode command, failure trap) on a screen
// model with scripted keys, in the current directory, and keeps the final
// screen for the test to look at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/select.h"
#include "core/pipeline.h"
#include "support/file_fixtures.h"  // the fixtures' files, for the tests that run the program
#include "terminal/keys.h"
#include "terminal/screen.h"

// Keys from text: every byte is one ordinary key, "\n" included (Enter).
std::vector<Key> typed(std::string_view text);

struct ProgramRun {
  Screen screen;
  int beeps = 0;
  std::string accessName;  // AccessName when the program ended

  // Row `row` (1-based) without its trailing blanks.
  std::string row(int row) const;
  // Rows 1-25 without trailing blanks, trailing empty rows dropped.
  std::vector<std::string> rows() const;
  // The rows from the first one that starts with `prefix` on.
  std::vector<std::string> rowsFrom(std::string_view prefix) const;
};

// Runs the program until it ends, decoding with `kernel` and moving the
// bytes as `pipeline` says (as main does unless told); when the keys run
// out, it ends as it does when piped keys run out (no key, no throw).
ProgramRun runProgram(const std::vector<Key>& keys, const DecodeKernel& kernel = bestKernel(),
                      const Pipeline& pipeline = Pipeline{});
ProgramRun runProgram(std::string_view keys, const DecodeKernel& kernel = bestKernel(),
                      const Pipeline& pipeline = Pipeline{});
