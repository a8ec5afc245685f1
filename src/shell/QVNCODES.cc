// QVNCODES: extracts the one file held in a QVN-encoded file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "decode/kernel/select.h"
#include "shell/program.h"
#include "terminal/screen.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"

namespace {

constexpr char kUsage[] =
    "Usage: qvncodes\n"
    "       qvncodes --help | --version\n"
    "\n"
    "Extracts the one file held in a QVN-encoded file (NAME.QVN) of the current\n"
    "folder, checking every letter pair and block checksum. The decoded file is\n"
    "written in the current folder under the name stored in the encoded file;\n"
    "an old file of that name is replaced.\n"
    "\n"
    "Keys: D decodes, Q quits. At the prompt, type the encoded file's name\n"
    "without .QVN and press Enter; answer Y to extract, N to go back.\n"
    "\n"
    "Scripted use: when standard input is not a terminal, keys are read from it\n"
    "(a line feed is Enter) and the program ends when they run out; when standard\n"
    "output is not a terminal, the final screen is written to it as text:\n"
    "\n"
    "    printf 'dDATA\\ny' | qvncodes > screen.txt\n"
    "\n"
    "Every problem ends the program with a row that begins \"ERROR: \"; the exit\n"
    "status is 0 all the same, so a script tests the screen:\n"
    "\n"
    "    if grep -q '^ERROR: ' screen.txt; then echo failed; fi\n"
    "\n"
    "The manual page, man qvncodes (man/qvncodes.1 in the source tree), describes\n"
    "the dialogue, the file rules and every message.\n";

// Handles the command line. Returns -1 to go on with the program, or the
// exit status to end with at once; the terminal is not touched either way.
int handleArguments(int argc, char** argv) {
  if (argc == 1) return -1;
  const std::string_view first = argv[1];
  const auto isOption = [](std::string_view a) { return a == "--help" || a == "--version"; };
  if (argc == 2 && isOption(first)) {
    if (first == "--help") {
      std::fputs(kUsage, stdout);
    } else {
      std::printf("qvncodes %s\n", QVNCODES_VERSION);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "qvncodes: cannot write to standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }
  // The first argument that cannot stand where it stands is named.
  const std::string_view unexpected = isOption(first) ? argv[2] : argv[1];
  const bool unknownOption =
      unexpected.starts_with("-") && unexpected != "-" && !isOption(unexpected);
  std::fprintf(stderr, "qvncodes: %s '%s'\n", unknownOption ? "unknown option" : "unexpected argument",
               unexpected.data());
  std::fputs("Try 'qvncodes --help'.\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = handleArguments(argc, argv); status >= 0) return status;
  installSignalHandlers();
  std::string internalError;
  {
    Terminal terminal;
    // Too small a window is not one of the program's endings: status 1.
    if (!terminal.start()) return 1;
    Screen screen;
    try {
      // The pairs are decoded with the best code this processor has.
      runProgram(screen, terminal, terminal, bestKernel());
      terminal.finish(screen);
    } catch (const std::exception& error) {
      internalError = error.what();
      terminal.abandon(screen);
    } catch (...) {
      internalError = "an unknown exception";
      terminal.abandon(screen);
    }
    // Leaving the block restores the terminal if finish() did not run.
  }
  if (!internalError.empty()) {
    std::fprintf(stderr, "qvncodes: internal error: %s\n", internalError.c_str());
    std::abort();
  }
  // Ended by a signal: the end actions have run and the terminal is given
  // back; now the parent learns how it ended.
  if (endingSignal() != 0) reraiseEndingSignal();
  return 0;
}
