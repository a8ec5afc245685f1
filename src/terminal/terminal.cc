#include "terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "terminal/ending.h"
#include "terminal/write_all.h"

namespace {

constexpr char kTooSmall[] =
    "ERROR: This program needs a terminal of at least 80 columns and 24 rows\n";
constexpr int kMinColumns = 80;
constexpr int kMinRows = 24;

// The terminal that `fd` is, opened for writing: the keyboard's own screen
// when standard output goes elsewhere. -1 if it cannot be had.
int openTerminalOf(int fd) {
  char path[256];
  if (::ttyname_r(fd, path, sizeof path) == 0) {
    const int opened = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (opened >= 0) return opened;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  return -1;
}

}  // namespace

Terminal::Terminal(int inputFd, int outputFd, int errorFd, Clock& clock)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      errorFd_(errorFd),
      clock_(clock),
      inputIsTerminal_(::isatty(inputFd) == 1),
      outputIsTerminal_(::isatty(outputFd) == 1),
      decoder_(inputIsTerminal_ ? KeyDecoder::Source::Terminal : KeyDecoder::Source::Pipe) {}

Terminal::~Terminal() {
  if (!finished_) {
    releaseSignalPoll(this);
    if (drawing_ && renderer_.started()) writeAll(drawFd_, Renderer::restoreModes());
    restoreSettings();
  }
  if (ownDrawFd_) ::close(drawFd_);
}

bool Terminal::start() {
  if (outputIsTerminal_) {
    drawFd_ = outputFd_;
  } else if (inputIsTerminal_) {
    drawFd_ = openTerminalOf(inputFd_);
    ownDrawFd_ = drawFd_ >= 0;
  }
  if (drawFd_ >= 0) {
    const WindowSize size = windowSize();
    if (size.columns < kMinColumns || size.rows < kMinRows) {
      writeAll(errorFd_, kTooSmall);
      return false;
    }
    renderer_ = Renderer(size.columns, size.rows);
    drawing_ = true;
  }
  if (inputIsTerminal_) enterRawMode();
  lastDraw_ = clock_.now();
  setSignalPoll(this);
  return true;
}

int Terminal::finish(const Screen& screen) {
  if (finished_) return 0;
  finished_ = true;
  releaseSignalPoll(this);
  const bool modesChanged = renderer_.started();
  if (drawing_) {
    takeWindowChange();
    send(renderer_.finish(screen, endingSignal() != 0));
  }
  // A drawing cut short (a write interrupted by the ending signal, say) may
  // have left the modes changed: they are given back all the same.
  if (modesChanged && !drawing_) writeAll(drawFd_, Renderer::restoreModes() + "\r\n");
  int error = 0;
  if (!outputIsTerminal_ && !writeAll(outputFd_, screenText(screen))) error = errno;
  drawing_ = false;
  restoreSettings();
  return error;
}

void Terminal::abandon(const Screen& screen) {
  if (finished_) return;
  finished_ = true;
  releaseSignalPoll(this);
  if (renderer_.started()) writeAll(drawFd_, renderer_.suspend(screen));
  drawing_ = false;
  restoreSettings();
}

void Terminal::changed(const Screen& screen) {
  if (!drawing_) return;
  noteChange(screen);
  drawIfDue();
}

void Terminal::show(const Screen& screen) {
  if (!drawing_) return;
  noteChange(screen);
  shown_ = true;
  if (keyWaiting()) {
    drawIfDue();
  } else {
    draw(screen);
  }
}

void Terminal::beep() {
  if (!drawing_) return;
  renderer_.bell();
  pending_ = true;
}

Key Terminal::readKey() {
  if (std::optional<Key> key = nextKey()) return *key;
  throw ProgramEnd{};
}

std::optional<Key> Terminal::nextKey() {
  checkStop();
  for (;;) {
    if (auto key = decoder_.next(inputEnded_)) return *key;
    if (inputEnded_) return std::nullopt;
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
  if (::ioctl(drawFd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    // A terminal that does not know its size is taken to fit the screen.
    return {Screen::kColumns, Screen::kRows};
  }
  return {size.ws_col, size.ws_row};
}

void Terminal::poll() {
  actOnSignals();
  if (drawing_) drawIfDue();
}

void Terminal::actOnSignals() {
  if (!signalsWaiting()) return;
  for (;;) {
    if (const int signal = takeStopSignal()) {
      handBack();
      stopProcess(signal);
      takeContinue();
      takeBack();
    } else if (takeContinue()) {
      takeBack();
    } else {
      return;
    }
  }
}

// Whatever the model holds still goes out; then the terminal is left as
// after the end, with the cursor on a fresh line below the screen.
void Terminal::handBack() {
  if (drawing_ && renderer_.started() && lastScreen_ != nullptr) {
    takeWindowChange();
    send(renderer_.suspend(*lastScreen_));
  }
  restoreSettings();
}

// Raw mode again and the whole screen redrawn, as the shell may have
// changed both. In the background the terminal cannot be had: SIGTTOU
// stops the program again, until it is brought to the foreground.
void Terminal::takeBack() {
  const bool raw = !inputIsTerminal_ || enterRawMode();
  if (!drawing_) return;
  const WindowSize size = windowSize();
  takeResize();
  renderer_.redrawAll(size.columns, size.rows);
  if (raw && shown_ && lastScreen_ != nullptr) draw(*lastScreen_);
}

// Every key byte comes as it is typed: no echo, no line editing, no signals
// from Ctrl-C, Ctrl-Z or Ctrl-\, no flow control, CR not turned into LF.
// False if the settings could not be changed.
bool Terminal::enterRawMode() {
  // After a stop that could not be caught (SIGSTOP) the terminal may still
  // be in raw mode: the user's settings are the ones saved before.
  if (!rawMode_ && ::tcgetattr(inputFd_, &savedSettings_) != 0) return false;
  termios raw = savedSettings_;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(inputFd_, TCSANOW, &raw) != 0) return false;
  rawMode_ = true;
  return true;
}

void Terminal::restoreSettings() {
  if (!rawMode_) return;
  rawMode_ = false;
  ::tcsetattr(inputFd_, TCSANOW, &savedSettings_);
}

void Terminal::noteChange(const Screen& screen) {
  lastScreen_ = &screen;
  pending_ = true;
  actOnSignals();
}

void Terminal::drawIfDue() {
  if (!pending_ || !shown_ || lastScreen_ == nullptr) return;
  if (clock_.now() - lastDraw_ < kMinDrawInterval) return;
  draw(*lastScreen_);
}

// Brings the terminal to the model. An update that sends nothing (the
// model's change was the hidden cursor's place, say) does not count as a
// drawing for the interval.
void Terminal::draw(const Screen& screen) {
  lastScreen_ = &screen;
  pending_ = false;
  takeWindowChange();
  const std::string bytes = renderer_.update(screen);
  if (bytes.empty()) return;
  lastDraw_ = clock_.now();
  send(bytes);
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
  if (!writeAll(drawFd_, bytes)) drawing_ = false;
}

// A key is there to be read without waiting.
bool Terminal::keyWaiting() const {
  if (decoder_.holdsKey()) return true;
  if (inputEnded_) return false;
  pollfd p{inputFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// A read of the input would not block.
bool Terminal::inputReady() const {
  pollfd p{inputFd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool Terminal::waitForInput(int timeoutMs) {
  for (;;) {
    checkStop();
    actOnSignals();
    // About to block: the terminal shows the model first.
    const bool resized = takeWindowChange();
    if (drawing_ && lastScreen_ != nullptr && (resized || (pending_ && !inputReady())))
      draw(*lastScreen_);
    SignalGuard guard;
    if (stopRequested() || signalsWaiting()) continue;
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
// ends the program once the keys before it have been read. A terminal that
// hung up ends it as its SIGHUP would (noted here, as a terminal that is not
// the controlling one sends none).
void Terminal::readInput() {
  if (inputEnded_) return;
  uint8_t buffer[4096];
  const ssize_t n = ::read(inputFd_, buffer, sizeof buffer);
  if (n > 0) {
    decoder_.feed(buffer, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN) || inputHungUp_) {
    inputEnded_ = true;
    if (inputIsTerminal_ && inputHungUp_) noteHangUp();
  }
}
