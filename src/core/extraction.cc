#include "core/extraction.h"

#include <algorithm>
#include <optional>

#include "core/format.h"
#include "core/pipeline.h"
#include "core/reader.h"
#include "files/access_report.h"
#include "files/files.h"
#include "terminal/ending.h"

namespace {
constexpr int kEncodedFile = 1;
constexpr int kOutputFile = 2;
// Reserving less than this saves nothing measurable (docs/performance.md).
constexpr int64_t kLeastReservation = int64_t{4} << 20;

// Room reserved for the output while it is decoded, given back once the
// decoding is done (its writer thread joined), however it ends: a file cut
// short or a failure leaves no reserved blocks past its end.
class OutputReservation {
 public:
  OutputReservation(Files& files, int64_t position, int64_t bytes) : files_(files) {
    if (bytes >= kLeastReservation) files_.reserve(kOutputFile, position, bytes);
  }
  // The file may be closed already: closing gave it back.
  ~OutputReservation() { files_.giveBack(kOutputFile); }
  OutputReservation(const OutputReservation&) = delete;
  OutputReservation& operator=(const OutputReservation&) = delete;

 private:
  Files& files_;
};
}  // namespace

// The encoded file as the reader's byte source.
class FileByteSource : public ByteSource {
 public:
  FileByteSource(Files& files, int number) : files_(files), number_(number) {}
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    return files_.readAt(number_, position, buffer, count);
  }

 private:
  Files& files_;
  int number_;
};

Extraction::Extraction(Files& files, std::string& accessName, ExtractionStatus& status,
                       const DecodeKernel& kernel, const Pipeline& pipeline, StopCheck stopCheck)
    : files_(files),
      accessName_(accessName),
      status_(status),
      kernel_(kernel),
      pipeline_(pipeline),
      stopCheck_(std::move(stopCheck)) {}

Extraction::~Extraction() = default;

void Extraction::openEncoded(const std::string& name, NameOrigin origin) {
  accessName_ = name;
  // The existence test opens the file for reading, and the reads use that
  // open: nothing is ever written to it, so it is never opened for writing.
  files_.openForReading(name, kEncodedFile, origin);
  startReading();
  // A file may be read at any position, by the decoding workers too.
  reader_->shareSource();
}

void Extraction::openEncodedInput() {
  accessName_ = kStandardStreamName;
  files_.openStandardInput(kEncodedFile);
  startReading();
}

void Extraction::startReading() {
  source_ = std::make_unique<FileByteSource>(files_, kEncodedFile);
  reader_ = std::make_unique<EncodedReader>(*source_, pipeline_.readAhead);
  reader_->onRefill(stopCheck_);
}

void Extraction::readHeader() {
  reader_->findHeaderRun();
  reader_->seekMarker(qvn::kNameMarker);
  entryName_ = reader_->readField();
  accessName_ = entryName_;
  reader_->seekMarker(qvn::kSizeMarker);
  payload_ = Payload{};
  payload_.DeclaredSize = roundToLong(fieldValue(reader_->readField()));
}

void Extraction::openOutput(const std::string& name, NameOrigin origin) {
  accessName_ = name;
  outputName_ = name;
  // An old file of that name goes first; if there is none, or it cannot
  // go, the extraction goes on all the same. No old file is the common
  // case, and no failure: nothing is thrown for it.
  try {
    files_.removeIfPresent(name, origin);
  } catch (const RuntimeFailure&) {
  }
  files_.openPositioned(name, kOutputFile, origin);
  // An old file that could not be removed but opened for writing is
  // replaced all the same: emptied, now that it is known not to be the
  // encoded file.
  emptied_ = files_.makeEmpty(kOutputFile);
  outputOpen();
}

void Extraction::openOutputWhenDone(const std::string& name, NameOrigin origin, OldFile oldFile) {
  accessName_ = name;
  outputName_ = name;
  pending_ = files_.openOutput(name, kOutputFile, origin, oldFile == OldFile::Keep);
  outputOpen();
}

void Extraction::commitOutput() {
  if (pending_) {
    accessName_ = outputName_;
    files_.commitReplacement(kOutputFile);
    pending_ = false;
  }
  close();
}

void Extraction::openStandardOutput() {
  accessName_ = kStandardStreamName;
  files_.openStandardOutput(kOutputFile);
  outputOpen();
}

void Extraction::openDiscard() {
  files_.openDiscard(kOutputFile);
  outputOpen();
}

void Extraction::outputOpen() { accessName_ = kBothFilesOpen; }

void Extraction::decode() {
  reader_->seekMarker(qvn::kBlockOpen);
  // The declared bytes still to come, or what the encoded file still holds
  // (two characters to a byte at least), whichever is fewer.
  int64_t expected = int64_t{payload_.DeclaredSize} - payload_.WritePosition + 1;
  std::optional<int64_t> encodedSize;
  try {
    encodedSize = files_.knownSize(kEncodedFile);
  } catch (const RuntimeFailure&) {
    // Unknown: the declared size alone.
  }
  if (encodedSize) expected = std::min(expected, (*encodedSize - reader_->ReadPosition + 1) / 2);
  const OutputReservation reservation(files_, payload_.WritePosition, expected);
  decodePayload(*reader_, files_, kOutputFile, payload_, status_, kernel_, pipeline_);
  failIfNotReplaced();
  if (pending_) {
    files_.closeFile(kEncodedFile);
  } else {
    close();
  }
}

// An old file that could be neither removed nor emptied fails at the first
// write; with no byte to write it fails here, as that write would have: it
// still holds its old bytes.
void Extraction::failIfNotReplaced() const {
  if (!emptied_)
    throw RuntimeFailure("\"" + outputName_ + "\" kept its old bytes", "Read-only file");
}

SalvageResult Extraction::salvage(const std::function<void(const SalvageRegion&)>& report) {
  const SalvageResult result = salvagePayload(*reader_, files_, kOutputFile, payload_.DeclaredSize,
                                              kernel_, pipeline_, report);
  failIfNotReplaced();
  commitOutput();
  return result;
}

void Extraction::close() {
  files_.closeFile(kEncodedFile);
  files_.closeFile(kOutputFile);
}
