#include "decode/decoder.h"

#include <algorithm>
#include <array>
#include <span>

#include "decode/format.h"
#include "decode/progress_line.h"
#include "decode/quiet_scan.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"

namespace {

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, const Payload& payload, Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
}

// Takes the passes that need nothing of the exact loop below (valid pairs
// and ordinary block ends, before write position `end`) straight from the
// read-ahead. Stops at anything else.
void decodeQuietRun(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                    int64_t end, const DecodeKernel& kernel) {
  std::array<uint8_t, 4096> output;
  for (;;) {
    // Nothing decoded is waiting here, so the read-ahead may be refilled,
    // which may end the program.
    const size_t room = static_cast<size_t>(
        std::clamp<int64_t>(end - payload.WritePosition, 0, static_cast<int64_t>(output.size())));
    if (room == 0) return;
    const std::span<const uint8_t> input = reader.readAhead();
    const QuietScan scan = kernel.quietScan(input, room, output.data(), payload.RunningChecksum);
    reader.skip(scan.used);
    if (scan.decoded > 0) {
      files.writeAt(outputNumber, payload.WritePosition, output.data(), scan.decoded);
      payload.WritePosition += static_cast<int64_t>(scan.decoded);
    }
    if (scan.stop == ScanStop::ExactPass) return;
  }
}

}  // namespace

void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   Console& console, Failure& failure, const DecodeKernel& kernel) {
  ProgressLine progress(console, payload.DeclaredSize);
  int64_t limit = progress.nextChange(payload.WritePosition);
  for (;;) {
    // The byte that would go past the declared size is the exact pass's: it
    // prints the size message instead.
    decodeQuietRun(reader, files, outputNumber, payload,
                   std::min(limit, static_cast<int64_t>(payload.DeclaredSize) + 1), kernel);

    // One pass, byte by byte.
    progress.update(payload.WritePosition);
    if (payload.WritePosition >= limit) limit = progress.nextChange(payload.WritePosition);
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
      files.flush(outputNumber);
      console.printText("ERROR: Error in file size; output file truncated.", true);
      return;
    }
    files.writeByteAt(outputNumber, payload.WritePosition, v);
    payload.WritePosition += 1;
  }
}
