/*
 * Drives a tmux server through its command line: each action is one tmux process run through popen
 * and led to the right server by the session's socket name. The constructor starts the server with
 * a detached window, and the other methods send keys or read the pane as text. The destructor ends
 * the server, then looks in /proc for processes of the window that outlived it.
 */
#include "support/tmux_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "support/binary_runner.h"

namespace {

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

// Together with the process id, this keeps the socket names of sessions apart, within one test
// program and between several running at once.
int g_sessions = 0;

}  // namespace

// sh has no escape inside single quotes, so a quote in the text closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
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
  socket_ = "qvncodes-test-" + std::to_string(getpid()) + "-" + std::to_string(g_sessions++);
  std::string config = "/tmp/" + socket_ + ".conf";
  // With escape-time 0 tmux passes a lone Esc on at once instead of waiting to see whether it
  // begins a longer key sequence.
  std::ofstream(config) << "set -g status off\nset -g escape-time 0\n";
  run("tmux -L " + socket_ + " -f " + config + " new-session -d -x " + std::to_string(columns) +
      " -y " + std::to_string(rows) + " " + shellQuote(command) + " 2>&1");
  std::remove(config.c_str());
}

namespace {

// The processes of session `session` (the window's, which tmux starts in a
// session of their own), from /proc.
std::vector<std::pair<pid_t, std::string>> sessionProcesses(pid_t session) {
  std::vector<std::pair<pid_t, std::string>> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // pid (comm) state ppid pgrp session ...
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // A command name may hold spaces and parentheses itself, so the fields are counted from the
    // last ")": "42 (a) b) S 1 42 42" gives state S, parent 1, group 42 and session 42.
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0, group = 0, sid = 0;
    // A zombie has already ended and only waits for its parent to collect it, so it does not count
    // as running.
    if (fields >> state >> parent >> group >> sid && sid == session && state != 'Z') {
      const size_t open = stat.find('(');
      found.emplace_back(static_cast<pid_t>(std::stol(name)),
                         stat.substr(open + 1, close - open - 1));
    }
  }
  return found;
}

}  // namespace

TmuxSession::~TmuxSession() {
  // Has to be asked before kill-server, as no server is left to answer afterwards.
  const std::string pane = format("#{pane_pid}");
  tmux("kill-server");
  const pid_t session = static_cast<pid_t>(std::atol(pane.c_str()));
  // With no answer atol gives 0; stopping here keeps the kill below to sessions a window can own.
  if (session <= 1) return;
  const auto deadline = std::chrono::steady_clock::now() + scaledLimit(std::chrono::seconds(2));
  while (!sessionProcesses(session).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The processes are listed afresh, so one that ended during the last wait is neither killed nor
  // reported.
  for (const auto& [pid, name] : sessionProcesses(session)) {
    ::kill(pid, SIGKILL);
    ADD_FAILURE() << name << " (process " << pid
                  << ") of the tmux window still running after its terminal hung up: killed";
  }
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return run("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void TmuxSession::sendKeys(const std::string& keys) { tmux("send-keys " + keys); }

// With -l tmux types the text as it stands: "Enter" is five letters here, but one key in
// sendKeys().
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

// The deadline is tested before each look, so a timeout of zero gives false without reading the
// screen.
bool TmuxSession::waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}
