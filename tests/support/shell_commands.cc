/*
 * Builds the sh command lines that run the program in a terminal, and reads back the files those
 * runs leave. Both sides use relative paths, so they must share the current directory.
 */
#include "support/shell_commands.h"

#include "support/binary_runner.h"
#include "support/eventually.h"
#include "support/file_fixtures.h"

std::string programCommand() { return qvncodesBinary(); }

std::string recordedRun(const std::string& command) {
  return "stty -g > before.stty; " + command +
         "; echo \"exit=$?\"; stty -g > after.stty; echo finished; sleep 60";
}

::testing::AssertionResult settingsRestored() {
  const std::string before = readFile("before.stty");
  const std::string after = readFile("after.stty");
  // Two empty recordings would compare equal, so an empty first one counts as a failure.
  if (!before.empty() && before == after) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the terminal's settings were\n  " << before << "and are\n  " << after;
}

// exec keeps the process id, so the $$ written before it is also the program's.
std::string programWritingPid(const std::string& pidFile, const std::string& arguments) {
  return "sh -c 'echo $$ > " + pidFile + "; exec " + programCommand() +
         (arguments.empty() ? "" : " " + arguments) + "'";
}

// The shell creates the file before echo fills it, so the closing line feed is what shows that the
// number is whole.
pid_t readPid(const std::string& path) {
  std::string text;
  const bool written = eventually([&] {
    text = readFile(path);
    return !text.empty() && text.back() == '\n';
  });
  return written ? static_cast<pid_t>(std::stol(text)) : -1;
}
