/*
 * Drives a tmux server through its command line. Each operation is one tmux command run by a
 * shell, with its standard output as the result; socket_ ties them all to the server the
 * constructor started, and the destructor ends that server. Failures show only as missing or empty
 * output, so callers wait for expected text.
 */
#include "support/tmux_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

// Returns what the command printed, or nothing if it could not be started; the exit status is
// dropped.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

int g_sessions = 0;

}  // namespace

// A single quote cannot stand inside single quotes, so each one closes the quoting, adds an
// escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

TmuxSession::TmuxSession(const std::string& command, int columns, int rows) {
  // The process id keeps test processes running at once apart, the counter the sessions within one
  // process.
  socket_ = "qvncodes-test-" + std::to_string(getpid()) + "-" + std::to_string(g_sessions++);
  std::string config = "/tmp/" + socket_ + ".conf";
  // With no escape time, tmux passes on a lone Escape at once instead of waiting to see whether it
  // begins a longer key sequence.
  std::ofstream(config) << "set -g status off\nset -g escape-time 0\n";
  run("tmux -L " + socket_ + " -f " + config + " new-session -d -x " + std::to_string(columns) +
      " -y " + std::to_string(rows) + " " + shellQuote(command) + " 2>&1");
  std::remove(config.c_str());
}

TmuxSession::~TmuxSession() { tmux("kill-server"); }

std::string TmuxSession::tmux(const std::string& arguments) const {
  return run("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

// Left unquoted, so that the shell splits several key names into separate arguments.
void TmuxSession::sendKeys(const std::string& keys) { tmux("send-keys " + keys); }

void TmuxSession::sendText(const std::string& text) { tmux("send-keys -l " + shellQuote(text)); }

std::string TmuxSession::capture(bool escapes) const {
  return tmux(std::string("capture-pane -p") + (escapes ? " -e" : ""));
}

std::string TmuxSession::history() const { return tmux("capture-pane -p -S -"); }

std::string TmuxSession::format(const std::string& format) const {
  std::string value = tmux("display-message -p " + shellQuote(format));
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The screen is polled every 50 ms; a zero timeout returns false without a look.
  while (std::chrono::steady_clock::now() < deadline) {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
