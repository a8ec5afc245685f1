#include "support/program_harness.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "shell/program.h"
#include "support/scripted_keys.h"

std::vector<Key> typed(std::string_view text) {
  std::vector<Key> keys;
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
  ScriptedKeys keyList(keys);
  run.accessName = runProgram(run.screen, display, keyList, kernel, pipeline);
  run.beeps = display.beeps;
  return run;
}

ProgramRun runProgram(std::string_view keys, const DecodeKernel& kernel,
                      const Pipeline& pipeline) {
  return runProgram(typed(keys), kernel, pipeline);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}
