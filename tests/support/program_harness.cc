/*
 * Turns text into key presses, runs the program with them on a screen held in the result, and
 * gives trimmed views of what it leaves there. The text overload converts its keys and hands over
 * to the key-list one.
 */
#include "support/program_harness.h"

#include "dialogue/program.h"
#include "support/scripted_keys.h"

std::vector<Key> typed(std::string_view text) {
  std::vector<Key> keys;
  // Taken as unsigned, so bytes above 127 do not turn negative.
  for (unsigned char c : text) keys.push_back(Key::character(c == '\n' ? kKeyEnter : c));
  return keys;
}

std::string ProgramRun::row(int r) const {
  std::string text = screen.rowText(r);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> ProgramRun::rows() const {
  std::vector<std::string> all;
  // Empty rows are dropped only at the end, so index i still holds screen row i + 1.
  for (int r = 1; r <= Screen::kRows; ++r) all.push_back(row(r));
  while (!all.empty() && all.back().empty()) all.pop_back();
  return all;
}

std::vector<std::string> ProgramRun::rowsFrom(std::string_view prefix) const {
  std::vector<std::string> all = rows();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].starts_with(prefix)) return {all.begin() + static_cast<long>(i), all.end()};
  }
  return {};
}

ProgramRun runProgram(const std::vector<Key>& keys, const DecodeKernel& kernel,
                      const Pipeline& pipeline) {
  ProgramRun run;
  NullDisplay display;
  KeysThatRunOut keyList(keys);
  run.accessName = runProgram(run.screen, display, keyList, kernel, pipeline);
  run.beeps = display.beeps;
  return run;
}

ProgramRun runProgram(std::string_view keys, const DecodeKernel& kernel, const Pipeline& pipeline) {
  return runProgram(typed(keys), kernel, pipeline);
}
