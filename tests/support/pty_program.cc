/*
 * Forks the program onto the slave side of a pseudo-terminal and drives it from the master side.
 * What it draws gathers in one growing string, which waitFor searches from the start, so text that
 * came before the call counts too. waitForEnd polls the process without reading the terminal, and
 * notes that it was reaped, which the destructor relies on.
 */
#include "support/pty_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/binary_runner.h"

PtyProgram::PtyProgram() : PtyProgram(std::vector<std::string>{}) {}

PtyProgram::PtyProgram(const std::vector<std::string>& arguments, int inputFd,
                       const std::string& errorFile, bool controlling) {
  std::vector<std::string> words{qvncodesBinary()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into words, which must not change from here until execv.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(terminal_.master);
    // A session of its own, the terminal its controlling terminal and its
    // standard input, output and error.
    if (controlling) {
      // _exit keeps the child from running the test process's exit handlers or flushing its
      // buffers; 126 marks a failed set-up, 127 a failed exec.
      if (::login_tty(terminal_.slave) != 0) ::_exit(126);
    } else {
      if (::setsid() < 0) ::_exit(126);
      for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(terminal_.slave, fd) < 0) ::_exit(126);
      }
      ::close(terminal_.slave);
    }
    // Must follow the terminal's set-up above, which would otherwise replace this input.
    if (inputFd >= 0 && ::dup2(inputFd, 0) < 0) ::_exit(126);
    if (!errorFile.empty()) {
      const int fd = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // While the test held a slave open itself, the master would not report the end when the program
  // closes its own.
  terminal_.closeSlave();
}

PtyProgram::~PtyProgram() {
  closeTerminal();
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ADD_FAILURE() << "qvncodes on a pseudo-terminal (process " << pid_
                  << ") still running at the test's end: killed";
  }
}

void PtyProgram::send(const std::string& keys) {
  if (::write(terminal_.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    throw std::runtime_error("write to the terminal");
  }
}

bool PtyProgram::waitFor(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (drawn_.find(text) != std::string::npos) return true;
    drain(50);
  }
  // The last drain may have brought the text just as time ran out.
  return drawn_.find(text) != std::string::npos;
}

void PtyProgram::drain(int ms) { terminal_.readSome(drawn_, ms); }

void PtyProgram::closeTerminal() { terminal_.closeMaster(); }

std::optional<int> PtyProgram::waitForEnd(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + scaledLimit(limit);
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      return WIFEXITED(status)     ? WEXITSTATUS(status)
             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                   : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}
