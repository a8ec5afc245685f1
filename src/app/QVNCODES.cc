// QVNCODES: extracts the one file held in a QVN-encoded file.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "command_line/arguments.h"
#include "command_line/command_line.h"
#include "core/kernel/select.h"
#include "core/pipeline.h"
#include "dialogue/program.h"
#include "files/names.h"
#include "terminal/screen.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"

namespace {

constexpr char kUsage[] =
    "Usage: qvncodes\n"
    "       qvncodes [OPTION]... FILE...\n"
    "       qvncodes --help | --version\n"
    "\n"
    "Extracts the one file held in a QVN-encoded file, checking every letter\n"
    "pair and block checksum. The decoded file is written under the name stored\n"
    "in the encoded file; an old file of that name is replaced.\n"
    "\n"
    "Without arguments, a dialogue on the terminal works on NAME.QVN in the\n"
    "current folder. Keys: D decodes, Q quits. At the prompt, type the encoded\n"
    "file's name without .QVN and press Enter; answer Y to extract, N to go back.\n"
    "\n"
    "With FILEs, each one is decoded in turn, with no menu and no screen. FILE is\n"
    "a path, used as given (no .QVN added); \"-\" reads standard input.\n"
    "\n"
    "  -C, --directory=DIR  write the decoded files in DIR\n"
    "  -o, --output=NAME    write under NAME instead of the stored name (one FILE\n"
    "                       only); -o - writes the data to standard output\n"
    "  -c, --stdout         the same as -o -\n"
    "  -n, --no-clobber     keep an existing file (that FILE is then a failure)\n"
    "  -t, --test           check every pair, checksum and stored name; write nothing\n"
    "  -l, --list           print each FILE's declared size, a tab and stored name\n"
    "  -S, --salvage        decode a damaged FILE past its bad blocks, keep good bytes\n"
    "                       in place, and report each damaged region and a summary\n"
    "  -v, --verbose        say, for each FILE, the name written and its size\n"
    "  -q, --quiet          no progress line on standard error\n"
    "  -T, --threads=N      use at most N threads (1: all in one; 0, the default:\n"
    "                       as many as the processors allow)\n"
    "  -h, --help           print this help and exit\n"
    "      --version        print the version and exit\n"
    "      --               end the options\n"
    "\n"
    "Each problem is one line on standard error, \"qvncodes: FILE: \" and the\n"
    "dialogue's message, and the system's reason after \": \" where there is one.\n"
    "After a problem with one FILE, the next is still done. Exit status: 0 when\n"
    "every FILE was done without a problem, 1 when any had one, 2 for a usage\n"
    "error, 128+N when signal N ended the program (141, quietly: a closed pipe).\n"
    "\n"
    "    for f in archive/*.QVN; do qvncodes -C out \"$f\" || echo \"$f\" >> bad.txt; done\n"
    "    zcat DATA.QVN.gz | qvncodes -o - - | sha256sum\n"
    "\n"
    "Scripted dialogue: when standard input is not a terminal, keys are read from\n"
    "it (a line feed is Enter) and the program ends when they run out; when\n"
    "standard output is not a terminal, the final screen is written to it as text:\n"
    "\n"
    "    printf 'dDATA\\ny' | qvncodes > screen.txt\n"
    "\n"
    "Every problem ends the dialogue with a row that begins \"ERROR: \"; the exit\n"
    "status is 0 all the same (1 only when the final screen cannot be written),\n"
    "so a script tests the screen:\n"
    "\n"
    "    if grep -q '^ERROR: ' screen.txt; then echo failed; fi\n"
    "\n"
    "The manual page, man qvncodes (man/qvncodes.1 in the source tree), describes\n"
    "both ways of use, the file rules and every message.\n";

// Writes `text` to standard output; false, after saying so, if it cannot.
bool printToStandardOutput(const char* text) {
  std::fputs(text, stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "qvncodes: cannot write to standard output: %s\n", std::strerror(errno));
    return false;
  }
  return true;
}

// Whether the parent left SIGPIPE ignored: then a closed pipe is a failed
// write, said and ended with status 1, as other tools do then.
bool pipeSignalLeftIgnored() {
  struct sigaction current {};
  return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Ends the process as a write to a closed pipe does by default: by SIGPIPE.
[[noreturn]] void endByPipeSignal() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(SIGPIPE);
  std::_Exit(kClosedPipeStatus);
}

// Runs the dialogue on the terminal; returns the exit status.
int runDialogue() {
  std::string internalError;
  int screenError = 0;
  {
    Terminal terminal;
    // Too small a window is not one of the program's endings: status 1.
    if (!terminal.start()) return 1;
    Screen screen;
    try {
      // The pairs are decoded with the best code this processor has.
      runProgram(screen, terminal, terminal, bestKernel());
      screenError = terminal.finish(screen);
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
  // A final screen that a script will never see is a failure.
  if (screenError != 0) {
    std::fprintf(stderr, "qvncodes: cannot write the final screen to standard output: %s\n",
                 std::strerror(screenError));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  switch (arguments.kind) {
    case Arguments::Kind::Help: return printToStandardOutput(kUsage) ? 0 : 1;
    case Arguments::Kind::Version:
      return printToStandardOutput("qvncodes " QVNCODES_VERSION "\n") ? 0 : 1;
    case Arguments::Kind::UsageError:
      std::fprintf(stderr, "qvncodes: %s\nTry 'qvncodes --help'.\n",
                   visibleText(arguments.error).c_str());
      return 2;
    case Arguments::Kind::Dialogue: installSignalHandlers(); return runDialogue();
    case Arguments::Kind::Files: break;
  }
  const bool pipeSignalIgnored = pipeSignalLeftIgnored();
  installSignalHandlers();
  const CommandLine& line = arguments.commandLine;
  CommandLineIo io;
  io.closedPipeEndsQuietly = !pipeSignalIgnored;
  io.progress = !line.quiet && line.action != FileAction::List && isatty(STDERR_FILENO) == 1;
  io.stopCheck = checkStop;
  const int status = runCommandLine(line, io, bestKernel(), Pipeline{});
  if (endingSignal() != 0) reraiseEndingSignal();
  if (status == kClosedPipeStatus) endByPipeSignal();
  return status;
}
