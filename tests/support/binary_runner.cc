#include "support/binary_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

const char* qvncodesBinary() { return QVNCODES_BINARY; }

// Which sanitizer the build runs under: GCC says so with macros, clang
// with __has_feature.
#if defined(__has_feature)
#define QVN_HAS_FEATURE(feature) __has_feature(feature)
#else
#define QVN_HAS_FEATURE(feature) 0
#endif
#if defined(__SANITIZE_THREAD__) || QVN_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || QVN_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

bool faultShimWorks() { return !kThreadSanitizer; }

bool addressSpaceLimitsWork() { return !kThreadSanitizer && !kAddressSanitizer; }

std::chrono::milliseconds scaledLimit(std::chrono::milliseconds limit) {
  return limit * (kThreadSanitizer || kAddressSanitizer ? 3 : 1);
}

namespace {

// The child's command line, to name it by.
std::string commandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// Kills a child that outlived its limit, and fails the test naming it.
void killHung(pid_t pid, const std::string& what, std::chrono::milliseconds limit) {
  ::kill(pid, SIGKILL);
  ADD_FAILURE() << what << " (process " << pid << ") still running after " << limit.count()
                << " ms: killed";
}

// Waits for `pid` until `deadline`, then kills it as hung (`limit` said).
int waitUntil(pid_t pid, const std::string& what, std::chrono::steady_clock::time_point deadline,
              std::chrono::milliseconds limit, rusage* usage) {
  int status = 0;
  rusage ignored{};
  rusage* u = usage != nullptr ? usage : &ignored;
  for (;;) {
    const pid_t got = wait4(pid, &status, WNOHANG, u);
    if (got == pid || (got < 0 && errno != EINTR)) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      killHung(pid, what, limit);
      wait4(pid, &status, 0, u);
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

int waitForChild(pid_t pid, const std::string& what, std::chrono::milliseconds limit,
                 rusage* usage) {
  limit = scaledLimit(limit);
  return waitUntil(pid, what, std::chrono::steady_clock::now() + limit, limit, usage);
}

namespace {

// Close-on-exec keeps the spare pipe ends out of the program. If it inherited the write end of its
// own input, it would never see end of file there. The copies dup2 makes on 0, 1 and 2 don't carry
// the flag, so they stay open.
void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

// In the child: says on standard error what could not be done, and ends.
[[noreturn]] void childFails(const char* what) {
  const std::string message =
      std::string("runBinary: ") + what + ": " + std::strerror(errno) + "\n";
  const ssize_t ignored = write(2, message.data(), message.size());
  (void)ignored;
  _exit(127);
}

}  // namespace

BinaryRun runBinary(const BinaryOptions& options) {
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  // The shim takes the place of the shared C library's calls: a run with
  // file faults is of the program linked against it.
  std::vector<std::string> argv{options.fileFaults.empty() ? qvncodesBinary()
                                                           : QVNCODES_SHIM_BINARY};
  argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
  const std::string name = commandLine(argv);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    const auto redirect = [](const std::string& path, int flags, int target) {
      if (path.empty()) return;
      const int fd = open(path.c_str(), flags, 0666);
      if (fd < 0) childFails(path.c_str());
      dup2(fd, target);
      close(fd);
    };
    redirect(options.inputFile, O_RDONLY, 0);
    redirect(options.outputFile, O_WRONLY | O_CREAT | O_TRUNC, 1);
    redirect(options.errorFile, O_WRONLY | O_CREAT | O_TRUNC, 2);
    if (options.ownProcessGroup) setpgid(0, 0);
    for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
    if (options.fileSizeLimit) {
      rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit) {
      rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    for (const std::string& variable : options.environment) putenv(strdup(variable.c_str()));
    if (!options.fileFaults.empty()) {
      setenv("LD_PRELOAD", QVNCODES_FAULT_SHIM, 1);
      // AddressSanitizer wants its runtime first; the shim only passes calls on.
      const char* asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(),
             1);
      for (const std::string& variable : options.fileFaults) putenv(strdup(variable.c_str()));
    }
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) childFails("chdir");
    if (options.user) {
      if (setgroups(0, nullptr) != 0) childFails("setgroups");
      if (setgid(*options.user) != 0) childFails("setgid");
      if (setuid(*options.user) != 0) childFails("setuid");
    }
    execv(args[0], args.data());
    childFails(args[0]);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.onStart) options.onStart(pid);

  // Feeds the input and drains both outputs together, so that neither side
  // can block the other on a full pipe.
  BinaryRun run;
  size_t written = 0;
  int inFd = in[1];
  // A program that ends without reading all its input closes the pipe: the
  // write then fails (EPIPE) instead of killing the test.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  if (options.input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&run.output, &run.errors};
  const std::chrono::milliseconds limit = scaledLimit(options.limit);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  while (inFd >= 0 || outFds[0] >= 0 || outFds[1] >= 0) {
    pollfd p[3] = {{inFd, POLLOUT, 0}, {outFds[0], POLLIN, 0}, {outFds[1], POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!killed && left.count() <= 0) {
      // Its pipes close as it dies (a child of its own holding them is not
      // waited for).
      killHung(pid, name, limit);
      killed = true;
      if (inFd >= 0) close(inFd);
      inFd = -1;
    }
    const int ready =
        poll(p, 3, killed ? 1000 : static_cast<int>(std::max<long long>(left.count(), 1)));
    if (ready < 0) continue;
    if (ready == 0 && killed) break;
    if (inFd >= 0 && p[0].revents) {
      const ssize_t n = write(inFd, options.input.data() + written, options.input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == options.input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (outFds[i] < 0 || !p[i + 1].revents) continue;
      char buffer[65536];
      const ssize_t n = read(outFds[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(outFds[i]);
        outFds[i] = -1;
      }
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
  for (int& fd : outFds) {
    if (fd >= 0) close(fd);
  }
  rusage usage{};
  int status = 0;
  if (killed) {
    wait4(pid, &status, 0, &usage);
  } else {
    status = waitUntil(pid, name, deadline, limit, &usage);
  }
  run.exited = WIFEXITED(status);
  run.status = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.maxRssKb = usage.ru_maxrss;
  return run;
}

std::string BinaryRun::lastRow() const {
  // For "a\nb\n\n" this finds the b at 2, the line feed before it is at 1, and the result is "b".
  const size_t last = output.find_last_not_of('\n');
  if (last == std::string::npos) return "";
  const size_t lineFeed = output.rfind('\n', last);
  const size_t first = lineFeed == std::string::npos ? 0 : lineFeed + 1;
  return output.substr(first, last + 1 - first);
}
