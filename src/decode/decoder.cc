#include "decode/decoder.h"

#include <algorithm>
#include <span>
#include <vector>

#include "decode/format.h"
#include "decode/progress_line.h"
#include "decode/quiet_scan.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"

namespace {

// The output is written in runs that cover the file's aligned pieces of
// 64 KiB, the writes the file system takes fastest. A run ends early where
// the exact pass or a change of the progress line comes next, or where its
// letters outgrow what was read ahead.
constexpr int64_t kRunSize = 64 * 1024;
// When fewer bytes than this are left in the read-ahead, the fast path reads
// on before it scans, so that the end of the read-ahead seldom cuts a pair or
// an ordinary block end ("]", the digits, "^", a line break, "[") in two.
constexpr size_t kScanMargin = 64;

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, const Payload& payload, Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
}

// Bytes the fast path has decoded, collected for one write at WritePosition.
class OutputRun {
 public:
  OutputRun(Files& files, int number, Payload& payload)
      : files_(files), number_(number), payload_(payload), bytes_(kRunSize) {}

  bool empty() const { return size_ == 0; }
  // Where the next decoded byte goes.
  uint8_t* end() { return bytes_.data() + size_; }
  void add(size_t count) { size_ += count; }
  // The output position of the byte after the run.
  int64_t endPosition() const { return payload_.WritePosition + static_cast<int64_t>(size_); }
  // The position where the aligned piece that the run starts in ends.
  int64_t pieceEnd() const { return (payload_.WritePosition - 1) / kRunSize * kRunSize + kRunSize + 1; }

  // Writes the run and moves WritePosition past it.
  void handOver() {
    if (size_ == 0) return;
    files_.writeAt(number_, payload_.WritePosition, bytes_.data(), size_);
    payload_.WritePosition += static_cast<int64_t>(size_);
    size_ = 0;
  }

 private:
  Files& files_;
  int number_;
  Payload& payload_;
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

// Why the fast path stopped.
enum class QuietRunEnd {
  AtTheEnd,   // the output reached the position it was to stop at
  ExactPass,  // the byte-by-byte pass has to take what comes next
};

// Takes the passes that need nothing of the exact pass (valid pairs and
// ordinary block ends, for output positions before `end`) straight from the
// read-ahead. Every byte it decodes is handed over before the read-ahead is
// refilled (the refill hook may end the program) and before it returns, so
// nothing decoded waits while anything is read, drawn or printed.
QuietRunEnd decodeQuietRun(EncodedReader& reader, OutputRun& run, Payload& payload, int64_t end,
                           const DecodeKernel& kernel) {
  // A run starts with the letters for all of it read ahead, as far as a
  // quarter of the read-ahead holds them, so that it is written whole.
  const size_t runInput = std::max(reader.readAheadSize() / 4, kScanMargin);
  QuietRunEnd stop = QuietRunEnd::AtTheEnd;
  for (;;) {
    const int64_t runEnd = std::min(end, run.pieceEnd());
    if (run.endPosition() >= runEnd) {
      if (runEnd == end) break;
      run.handOver();
      continue;
    }
    const size_t room = static_cast<size_t>(runEnd - run.endPosition());
    const size_t atLeast = run.empty() ? runInput : kScanMargin;
    if (reader.refillDue(atLeast)) run.handOver();
    const QuietScan scan =
        kernel.quietScan(reader.readAhead(atLeast), room, run.end(), payload.RunningChecksum);
    reader.skip(scan.used);
    run.add(scan.decoded);
    // A stop near the end of the read-ahead may be at a pair or block end
    // that it cuts: that is scanned again once the read-ahead is refilled.
    if (scan.stop == ScanStop::ExactPass && !reader.refillDue(kScanMargin)) {
      stop = QuietRunEnd::ExactPass;
      break;
    }
  }
  run.handOver();
  return stop;
}

}  // namespace

void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   Console& console, Failure& failure, const DecodeKernel& kernel) {
  ProgressLine progress(console, payload.DeclaredSize);
  OutputRun run(files, outputNumber, payload);
  // The fast path stops where the progress line next changes, so that the
  // line is drawn before any byte after that position is written.
  int64_t limit = progress.nextChange(payload.WritePosition);
  // The byte that would go past the declared size is the exact pass's: it
  // prints the size message instead.
  const int64_t sizeEnd = static_cast<int64_t>(payload.DeclaredSize) + 1;
  for (;;) {
    const QuietRunEnd stop = decodeQuietRun(reader, run, payload, std::min(limit, sizeEnd), kernel);

    // The top of a pass: the progress line, then, unless the fast path can
    // go on, one pass byte by byte.
    progress.update(payload.WritePosition);
    if (payload.WritePosition >= limit) {
      limit = progress.nextChange(payload.WritePosition);
      if (stop == QuietRunEnd::AtTheEnd && limit > payload.WritePosition &&
          payload.WritePosition < sizeEnd) {
        continue;
      }
    }
    uint8_t x = reader.readByte();
    if (x == qvn::kBlockClose) {
      checkChecksumField(reader, payload, failure);
      reader.seekMarker(qvn::kBlockOpen);
      continue;
    }
    if (x == qvn::kDataEnd) {
      reader.seekMarker(qvn::kBlockClose);
      checkChecksumField(reader, payload, failure);
      return;
    }
    uint8_t y = reader.readByte();
    int h = qvn::highNibble(x);
    int l = qvn::lowNibble(y);
    if (!qvn::isNibble(h) || !qvn::isNibble(l)) {
      failure.failAndEnd("ERROR: Error in input file at offset ", reader.ReadPosition);
    }
    uint8_t v = static_cast<uint8_t>(16 * h + l);
    payload.RunningChecksum = qvn::nextChecksum(payload.RunningChecksum, v);
    if (payload.WritePosition > payload.DeclaredSize) {
      // The output already holds every declared byte: this one is not written.
      console.printText("ERROR: Error in file size; output file truncated.", true);
      return;
    }
    files.writeByteAt(outputNumber, payload.WritePosition, v);
    payload.WritePosition += 1;
  }
}
