#include "decode/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "decode/format.h"
#include "decode/quiet_scan.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"

namespace {

constexpr int kProgressInterval = 300;  // the progress line is due at multiples of this
constexpr int kProgressTail = 3;        // ... and on the last positions before the declared size

// Whether the progress line is due at the top of the pass.
bool progressDue(const Payload& payload) {
  return payload.WritePosition % kProgressInterval == 0 ||
         payload.DeclaredSize - payload.WritePosition < kProgressTail;
}

void progressLine(Console& console, double percent) {
  console.moveCursor(console.currentRow() - 1, 1);
  console.printText("Working... ", false);
  console.printNumber(percent, false);
  console.printText("% ", true);
}

// The progress line as far as the screen can tell: nothing else writes to the
// screen while the data are decoded, so an update that shows the percentage
// already shown would leave every cell and the cursor as they are. Such
// updates are left out; all the others are drawn.
class Progress {
 public:
  explicit Progress(Console& console) : console_(console) {}

  // The update at the top of a pass.
  void update(const Payload& payload) {
    if (!progressDue(payload)) return;
    const double percent = progressPercent(payload.WritePosition, payload.DeclaredSize);
    if (drawn_ && percent == shown_) return;
    progressLine(console_, percent);
    shown_ = percent;
    drawn_ = true;
  }

  // The first write position from `payload`'s on at which an update would
  // change the screen; passes before it may skip the update. On the last
  // positions before the declared size every position counts.
  int64_t nextChange(const Payload& payload) const {
    const int64_t size = payload.DeclaredSize;
    const int64_t tailStart = size - kProgressTail + 1;
    int64_t position = payload.WritePosition;
    if (drawn_ && size > 0 && shown_ >= 0) {
      // For a positive size the percentage only grows, and it cannot pass
      // the one shown before the position where it reaches the next whole
      // number.
      position = std::max(position, static_cast<int64_t>((shown_ + 1) * static_cast<double>(size) / 100));
    }
    for (;;) {
      if (position >= tailStart) return position;
      const int64_t due = (position + kProgressInterval - 1) / kProgressInterval * kProgressInterval;
      position = std::min(due, tailStart);
      if (position == tailStart || !drawn_ ||
          progressPercent(position, payload.DeclaredSize) != shown_) {
        return position;
      }
      ++position;
    }
  }

 private:
  Console& console_;
  bool drawn_ = false;  // whether the line has been drawn yet
  double shown_ = 0;    // the percentage it shows
};

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, const Payload& payload, Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
}

// Takes the passes that need nothing of the exact loop below (valid pairs
// and ordinary block ends, before write position `limit` and within the
// declared size) straight from the read-ahead. Stops at anything else.
void decodeQuietRun(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                    int64_t limit) {
  std::array<uint8_t, 4096> output;
  for (;;) {
    // Nothing decoded is waiting here, so the read-ahead may be refilled,
    // which may end the program.
    // The byte that would go past the declared size is the exact pass's: it
    // prints the size message instead.
    const int64_t end = std::min(limit, static_cast<int64_t>(payload.DeclaredSize) + 1);
    const size_t room = static_cast<size_t>(
        std::clamp<int64_t>(end - payload.WritePosition, 0, static_cast<int64_t>(output.size())));
    if (room == 0) return;
    const std::span<const uint8_t> input = reader.readAhead();
    const QuietScan scan = quietScan(input, room, output.data(), payload.RunningChecksum);
    reader.skip(scan.used);
    if (scan.decoded > 0) {
      files.writeAt(outputNumber, payload.WritePosition, output.data(), scan.decoded);
      payload.WritePosition += static_cast<int64_t>(scan.decoded);
    }
    if (scan.stopped) return;
  }
}

}  // namespace

double progressPercent(int64_t writePosition, int32_t declaredSize) {
  // An empty file is complete from the start.
  if (declaredSize == 0) return 100;
  return std::floor(static_cast<double>(100 * writePosition - 100) / declaredSize);
}

void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   Console& console, Failure& failure) {
  Progress progress(console);
  int64_t limit = progress.nextChange(payload);
  for (;;) {
    decodeQuietRun(reader, files, outputNumber, payload, limit);

    // One pass, byte by byte.
    progress.update(payload);
    if (payload.WritePosition >= limit) limit = progress.nextChange(payload);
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
