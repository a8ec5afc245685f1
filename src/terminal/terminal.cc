#include "terminal/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "terminal/ending.h"
#include "terminal/signals.h"

namespace {

constexpr char kTooSmall[] = "ERROR: This program needs a terminal of at least 80 columns and 24 rows\n";
constexpr int kMinColumns = 80;
constexpr int kMinRows = 24;

// How long an Esc may stand alone before it counts as the Esc key rather
// than the start of a sequence whose other bytes are still on their way.
constexpr int kEscapeTimeoutMs = 75;
// Output that changes the model draws at most this often; waiting for a key
// and ending always draw at once.
constexpr auto kDrawInterval = std::chrono::milliseconds(30);
// Changes come in bursts of thousands while a file is decoded; reading the
// clock on every one of them would cost more than the drawing.
constexpr int kChangesPerClockRead = 64;

// Writes all of `bytes`, through partial writes and interruptions. False
// when the output is gone (EIO, EPIPE and the like) or an ending signal
// interrupted a write that could not go on.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      if (stopRequested()) return false;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && (errno != EINTR || stopRequested())) return false;
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Blocks the signals the program acts on while it checks their flags, and
// unblocks them only inside ppoll, so none can slip in between the check and
// the wait.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH}) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalGuard() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  const sigset_t* previous() const { return &previous_; }

 private:
  sigset_t previous_;
};

}  // namespace

Terminal::Terminal(int inputFd, int outputFd)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      inputIsTerminal_(::isatty(inputFd) == 1),
      outputIsTerminal_(::isatty(outputFd) == 1) {}

Terminal::~Terminal() {
  if (finished_) return;
  if (drawing_ && renderer_.started()) writeAll(outputFd_, Renderer::restoreModes());
  restoreSettings();
}

bool Terminal::start() {
  if (outputIsTerminal_) {
    const WindowSize size = windowSize();
    if (size.columns < kMinColumns || size.rows < kMinRows) {
      writeAll(outputFd_, kTooSmall);
      return false;
    }
    renderer_ = Renderer(size.columns, size.rows);
    drawing_ = true;
  }
  if (inputIsTerminal_) enterRawMode();
  return true;
}

void Terminal::finish(const Screen& screen) {
  if (finished_) return;
  finished_ = true;
  if (drawing_) {
    takeWindowChange();
    send(renderer_.finish(screen));
  } else if (!outputIsTerminal_) {
    writeAll(outputFd_, screenText(screen));
  }
  drawing_ = false;
  restoreSettings();
}

void Terminal::changed(const Screen& screen) {
  if (!drawing_) return;
  lastScreen_ = &screen;
  if (--changesUntilClock_ > 0) return;
  changesUntilClock_ = kChangesPerClockRead;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextDraw_) return;
  nextDraw_ = now + kDrawInterval;
  draw(screen);
}

void Terminal::show(const Screen& screen) {
  if (!drawing_) return;
  lastScreen_ = &screen;
  nextDraw_ = std::chrono::steady_clock::now() + kDrawInterval;
  draw(screen);
}

void Terminal::beep() {
  if (drawing_) renderer_.bell();
}

Key Terminal::readKey() {
  checkStop();
  for (;;) {
    if (auto key = decoder_.next(inputEnded_)) return *key;
    if (inputEnded_) throw ProgramEnd{};
    if (!waitForInput(decoder_.holdsPartial() ? kEscapeTimeoutMs : -1)) {
      // Nothing more came: what is held is all there is of this key.
      if (auto key = decoder_.next(true)) return *key;
      continue;
    }
    readInput();
  }
}

void Terminal::discardTypeAhead() {
  if (!inputIsTerminal_) return;
  ::tcflush(inputFd_, TCIFLUSH);
  decoder_.clear();
}

Terminal::WindowSize Terminal::windowSize() const {
  winsize size{};
  if (::ioctl(outputFd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    // A terminal that does not know its size is taken to fit the screen.
    return {Screen::kColumns, Screen::kRows};
  }
  return {size.ws_col, size.ws_row};
}

// Every key byte comes as it is typed: no echo, no line editing, no signals
// from Ctrl-C, Ctrl-Z or Ctrl-\, no flow control, CR not turned into LF.
void Terminal::enterRawMode() {
  if (::tcgetattr(inputFd_, &savedSettings_) != 0) return;
  termios raw = savedSettings_;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  rawMode_ = true;
  ::tcsetattr(inputFd_, TCSANOW, &raw);
}

void Terminal::restoreSettings() {
  if (!rawMode_) return;
  rawMode_ = false;
  ::tcsetattr(inputFd_, TCSANOW, &savedSettings_);
}

void Terminal::draw(const Screen& screen) {
  takeWindowChange();
  send(renderer_.update(screen));
}

bool Terminal::takeWindowChange() {
  if (!takeResize() || !drawing_) return false;
  const WindowSize size = windowSize();
  renderer_.resize(size.columns, size.rows);
  return true;
}

// One batch of drawing in one write; a terminal that is gone is not drawn
// on again.
void Terminal::send(const std::string& bytes) {
  if (bytes.empty() || !drawing_) return;
  if (!writeAll(outputFd_, bytes)) drawing_ = false;
}

bool Terminal::waitForInput(int timeoutMs) {
  SignalGuard guard;
  for (;;) {
    checkStop();
    if (takeWindowChange() && lastScreen_ != nullptr) send(renderer_.update(*lastScreen_));
    pollfd p{inputFd_, POLLIN, 0};
    timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    const int ready = ::ppoll(&p, 1, timeoutMs < 0 ? nullptr : &timeout, guard.previous());
    if (ready > 0) {
      inputHungUp_ = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      return true;
    }
    if (ready == 0) return false;
    if (errno != EINTR) {
      inputEnded_ = true;  // the input cannot be waited on: take it as ended
      return true;
    }
  }
}

// Reads what is waiting into the decoder. The end of the input (end of
// file, a hung-up terminal's EIO, any other read error) is remembered; it
// ends the program once the keys before it have been read.
void Terminal::readInput() {
  if (inputEnded_) return;
  uint8_t buffer[4096];
  const ssize_t n = ::read(inputFd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN) || inputHungUp_) {
    inputEnded_ = true;
  }
}
