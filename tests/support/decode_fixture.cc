/*
 * Takes one payload from encoded source to decoded bytes, with progress and messages on a screen
 * model. The reader and the files exist only between open() and close(), so open() comes first,
 * then readHeader() or skipHeader() to reach the first block and set the declared size, then a
 * decode, then close() for the result.
 */
#include "support/decode_fixture.h"

#include <filesystem>
#include <string_view>

#include "core/format.h"
#include "dialogue/screen_status.h"
#include "files/access_report.h"
#include "support/file_fixtures.h"

DecodeFixture::DecodeFixture(ByteSource& source, Display* display)
    : source_(source),
      console_(screen, display != nullptr ? *display : noDisplay_, keys_),
      failure_(console_) {
  console_.moveCursor(10, 1);
}

// Declared ahead of the private members, the reader would otherwise be destroyed after them.
DecodeFixture::~DecodeFixture() { reader.reset(); }

void DecodeFixture::open(size_t readAhead) {
  // Both files are open, as in the Decode command.
  failure_.AccessName = kBothFilesOpen;
  std::filesystem::remove("OUT.BIN");
  files_.emplace();
  files_->openPositioned("OUT.BIN", 2, NameOrigin::Stored);
  reader.emplace(source_, readAhead);
  reader->shareSource();
}

void DecodeFixture::readHeader() {
  reader->findHeaderRun();
  reader->seekMarker(qvn::kNameMarker);
  // The name is read only to get past it: the output is OUT.BIN whatever the header says.
  reader->readField();
  reader->seekMarker(qvn::kSizeMarker);
  payload.DeclaredSize = roundToLong(fieldValue(reader->readField()));
  reader->seekMarker(qvn::kBlockOpen);
}

void DecodeFixture::skipHeader(int32_t declaredSize) {
  reader->seekMarker(qvn::kBlockOpen);
  payload.DeclaredSize = declaredSize;
}

namespace {

// The dialogue's status, told on to a watcher too.
struct WatchedStatus : ExtractionStatus {
  WatchedStatus(Console& console, ExtractionStatus* also) : screen(console), watcher(also) {}
  void progress(double percent) override {
    screen.progress(percent);
    if (watcher != nullptr) watcher->progress(percent);
  }
  // Notices go to the screen alone; the watcher hears only progress.
  void notice(std::string_view message) override { screen.notice(message); }
  ScreenStatus screen;
  ExtractionStatus* watcher;
};

}  // namespace

void DecodeFixture::decode(const DecodeKernel& kernel, const Pipeline& pipeline,
                           ExtractionStatus* watcher) {
  WatchedStatus status(console_, watcher);
  // 2 is the file number that open() gave OUT.BIN.
  decodePayload(*reader, *files_, 2, payload, status, kernel, pipeline);
}

void DecodeFixture::decodeUnderTrap(const DecodeKernel& kernel, const Pipeline& pipeline,
                                    ExtractionStatus* watcher) {
  failure_.armTrap([&] { decode(kernel, pipeline, watcher); });
}

std::string DecodeFixture::close() {
  files_->closeAllFiles();
  reader.reset();
  files_.reset();
  return readFile("OUT.BIN");
}

std::string DecodeFixture::row(int row) const {
  std::string text = screen.rowText(row);
  // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}
