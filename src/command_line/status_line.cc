#include "command_line/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/write_all.h"

namespace {

constexpr char kEraseLine[] = "\r\x1b[K";

// The terminal's width; 80 when it cannot be had.
int columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// How many characters `text` shows: UTF-8 continuation bytes count for none.
size_t shownLength(std::string_view text) {
  size_t length = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++length;
  }
  return length;
}

}  // namespace

StatusLine::StatusLine(int fd, Clock& clock, bool on) : fd_(fd), clock_(clock), on_(on) {}

StatusLine::~StatusLine() { end(); }

void StatusLine::begin(std::string_view label) {
  end();
  label_.clear();
  for (unsigned char c : label) label_.push_back(c < 32 || c == 127 ? '?' : static_cast<char>(c));
  if (on_) started_ = clock_.now();
}

void StatusLine::update(double percent) {
  if (!on_) return;
  const Clock::time_point now = clock_.now();
  if (now - started_ < kDelay) return;
  if (drawn_ && now - lastDraw_ < kInterval) return;
  // The whole percent below: a share done is never negative, so dropping the
  // fraction is the floor (and needs no maths library).
  const long whole = static_cast<long>(percent);
  const std::string percentText = ": " + std::to_string(whole) + "%";
  writeAll(fd_, "\r" + fitted(percentText) + percentText + "\x1b[K");
  drawn_ = true;
  lastDraw_ = now;
}

void StatusLine::end() {
  if (!drawn_) return;
  writeAll(fd_, kEraseLine);
  drawn_ = false;
}

std::string StatusLine::fitted(const std::string& percentText) const {
  // One column is left free, so that the terminal never wraps the line.
  const size_t room = static_cast<size_t>(columns(fd_)) - 1;
  const size_t need = percentText.size();
  if (shownLength(label_) + need <= room) return label_;
  if (room <= need + 3) return "";
  // The end of the label says most: "..." and as much of it as fits.
  const size_t keep = room - need - 3;
  size_t start = label_.size();
  size_t kept = 0;
  while (start > 0 && kept < keep) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(label_[start]) & 0xC0) == 0x80) --start;
    ++kept;
  }
  return "..." + label_.substr(start);
}
