#include "decode/decoder.h"

#include <algorithm>
#include <span>

#include "decode/format.h"
#include "decode/output_writer.h"
#include "decode/pipeline.h"
#include "decode/progress_line.h"
#include "decode/quiet_scan.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"

namespace {

// When fewer bytes than this are left in the read-ahead, the fast path reads
// on before it scans, so that the end of the read-ahead seldom cuts a pair or
// an ordinary block end ("]", the digits, "^", a line break, "[") in two.
constexpr size_t kScanMargin = 64;

// Compares a checksum field with the running checksum; a mismatch ends the
// program with the position just after the field's "^", once the output
// holds every byte decoded.
void checkChecksumField(EncodedReader& reader, const Payload& payload, OutputWriter& output,
                        Failure& failure) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    output.flush();
    failure.failAndEnd("ERROR: Checksum error at file offset ", reader.ReadPosition);
  }
}

// Why the fast path stopped.
enum class QuietRunEnd {
  AtTheEnd,   // the output reached the position it was to stop at
  ExactPass,  // the byte-by-byte pass has to take what comes next
};

// Takes the passes that need nothing of the exact pass (valid pairs and
// ordinary block ends, for output positions before `end`) straight from the
// read-ahead. Every byte it decodes is added to the output before the
// read-ahead is refilled (the refill hook may end the program).
QuietRunEnd decodeQuietRun(EncodedReader& reader, OutputWriter& output, Payload& payload,
                           int64_t end, const DecodeKernel& kernel) {
  while (payload.WritePosition < end) {
    const std::span<uint8_t> room = output.room();
    const size_t space =
        static_cast<size_t>(std::min<int64_t>(end - payload.WritePosition, static_cast<int64_t>(room.size())));
    const QuietScan scan =
        kernel.quietScan(reader.readAhead(kScanMargin), space, room.data(), payload.RunningChecksum);
    reader.skip(scan.used);
    payload.WritePosition += static_cast<int64_t>(scan.decoded);
    output.add(scan.decoded);
    // A stop near the end of the read-ahead may be at a pair or block end
    // that it cuts: that is scanned again once the read-ahead is refilled.
    if (scan.stop == ScanStop::ExactPass && !reader.refillDue(kScanMargin)) {
      return QuietRunEnd::ExactPass;
    }
  }
  return QuietRunEnd::AtTheEnd;
}

// The block loop, byte by byte where the fast path leaves off.
void decodeBlocks(EncodedReader& reader, OutputWriter& output, Payload& payload,
                  Console& console, Failure& failure, const DecodeKernel& kernel) {
  ProgressLine progress(console, payload.DeclaredSize);
  // The fast path stops where the progress line next changes, so that the
  // line is drawn before any byte after that position is decoded.
  int64_t limit = progress.nextChange(payload.WritePosition);
  // The byte that would go past the declared size is the exact pass's: it
  // prints the size message instead.
  const int64_t sizeEnd = static_cast<int64_t>(payload.DeclaredSize) + 1;
  for (;;) {
    const int64_t stopAt = std::min(limit, sizeEnd);
    output.flushComing(stopAt);
    const QuietRunEnd stop = decodeQuietRun(reader, output, payload, stopAt, kernel);

    // The top of a pass: the progress line, then, unless the fast path can
    // go on, one pass byte by byte.
    if (progress.draws(payload.WritePosition)) {
      output.flush();
      progress.update(payload.WritePosition);
    }
    if (payload.WritePosition >= limit) {
      limit = progress.nextChange(payload.WritePosition);
      if (stop == QuietRunEnd::AtTheEnd && limit > payload.WritePosition &&
          payload.WritePosition < sizeEnd) {
        continue;
      }
    }
    uint8_t x = reader.readByte();
    if (x == qvn::kBlockClose) {
      checkChecksumField(reader, payload, output, failure);
      reader.seekMarker(qvn::kBlockOpen);
      continue;
    }
    if (x == qvn::kDataEnd) {
      reader.seekMarker(qvn::kBlockClose);
      checkChecksumField(reader, payload, output, failure);
      output.flush();
      return;
    }
    uint8_t y = reader.readByte();
    int h = qvn::highNibble(x);
    int l = qvn::lowNibble(y);
    if (!qvn::isNibble(h) || !qvn::isNibble(l)) {
      output.flush();
      failure.failAndEnd("ERROR: Error in input file at offset ", reader.ReadPosition);
    }
    uint8_t v = static_cast<uint8_t>(16 * h + l);
    payload.RunningChecksum = qvn::nextChecksum(payload.RunningChecksum, v);
    if (payload.WritePosition > payload.DeclaredSize) {
      // The output already holds every declared byte: this one is not written.
      output.flush();
      console.printText("ERROR: Error in file size; output file truncated.", true);
      return;
    }
    output.put(v);
    payload.WritePosition += 1;
  }
}

// While the payload is decoded: the reader reads ahead on its thread (if
// `ahead`), and flushes the output before it prints the end of the file;
// both undone however the decoding ends.
class PayloadReading {
 public:
  PayloadReading(EncodedReader& reader, OutputWriter& output, bool ahead) : reader_(reader) {
    if (ahead) reader_.startReadingAhead();
    reader_.beforeEnding([&output] { output.flush(); });
  }
  ~PayloadReading() {
    reader_.beforeEnding(nullptr);
    reader_.stopReadingAhead();
  }
  PayloadReading(const PayloadReading&) = delete;
  PayloadReading& operator=(const PayloadReading&) = delete;

 private:
  EncodedReader& reader_;
};

}  // namespace

void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   Console& console, Failure& failure, const DecodeKernel& kernel,
                   const Pipeline& pipeline) {
  // The byte after the declared size is never written.
  OutputWriter output(files, outputNumber, payload.WritePosition, payload.DeclaredSize, pipeline);
  // One helper thread at a time. Where the flushes (one per percent of the
  // declared size) are far enough apart for the writer thread to take
  // pieces, it writes and the decoder reads for itself; elsewhere the reader
  // thread reads ahead. Both at once took some 40 % more processor time than
  // either alone (each thread's bytes move from one processor's cache to the
  // other's), 1.2 to 1.4 times that of the program without threads, for a
  // little more speed.
  const bool writerThread = pipeline.threads && payload.DeclaredSize / 100 >=
                                                    static_cast<int64_t>(2 * pipeline.smallestPiece);
  PayloadReading reading(reader, output, pipeline.threads && !writerThread);
  try {
    decodeBlocks(reader, output, payload, console, failure, kernel);
  } catch (const ProgramEnd&) {
    // An ending signal, acted on at a refill: what was decoded is written
    // first, and a write that fails is reported instead, as it would have
    // been if every byte were written at once.
    output.flush();
    throw;
  }
}
