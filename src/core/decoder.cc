#include "core/decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "core/format.h"
#include "core/kernel/checksum.h"
#include "core/kernel/kernel.h"
#include "core/pipeline.h"
#include "core/progress_line.h"
#include "core/reader.h"
#include "core/status.h"
#include "core/threads/decode_workers.h"
#include "core/threads/helper_thread.h"
#include "core/threads/output_writer.h"
#include "files/files.h"
#include "terminal/ending.h"

namespace {

// When fewer bytes than this are left in the read-ahead, the fast path reads
// on before it scans, so that the end of the read-ahead seldom cuts a pair or
// an ordinary block end ("]", the digits, "^", a line break, "[") in two.
constexpr size_t kScanMargin = 64;

// The output and the progress line together: the line is told as the
// file takes the bytes before it.
class Progress {
 public:
  Progress(OutputWriter& output, ExtractionStatus& status, int32_t declaredSize)
      : output_(output), line_(status, declaredSize) {}

  ProgressLine& line() { return line_; }

  // The update at the top of the pass that writes the byte at
  // `writePosition`: the bytes before it go to the file as one piece, and
  // the line follows once they are written.
  void update(int64_t writePosition) {
    output_.endPiece();
    line_.update(writePosition);
    catchUp();
  }
  // Draws what the file has caught up with.
  void catchUp() {
    if (line_.waiting()) line_.tellUpTo(output_.writtenTo());
  }
  // Writes every byte decoded so far and draws every update made; if a
  // write fails, the line shows what it would have shown had every byte
  // been written at once, and the failure is thrown.
  void settle() {
    try {
      output_.flush();
    } catch (...) {
      line_.tellUpTo(output_.writtenTo());
      throw;
    }
    line_.tellUpTo(output_.endPosition());
  }

 private:
  OutputWriter& output_;
  ProgressLine line_;
};

// Compares a checksum field with the running checksum; a mismatch is a
// content failure at the position just after the field's "^".
void checkChecksumField(EncodedReader& reader, const Payload& payload) {
  double value = fieldValue(reader.readField());
  if (value != static_cast<double>(payload.RunningChecksum % qvn::kChecksumFieldModulus)) {
    throw ContentFailure{"ERROR: Checksum error at file offset ", reader.ReadPosition};
  }
}

// Why the fast path stopped.
enum class QuietRunEnd {
  AtTheEnd,    // the output reached the position it was to stop at
  ExactPass,   // the byte-by-byte pass has to take what comes next
  ChunkStart,  // the input reached the start of a chunk that workers decoded
};

// Takes the passes that need nothing of the exact pass (valid pairs and
// ordinary block ends, for output positions before `end`) straight from the
// read-ahead, up to input position `inputEnd` at most.
QuietRunEnd decodeQuietRun(EncodedReader& reader, OutputWriter& output, Payload& payload,
                           Progress& progress, int64_t end, int64_t inputEnd,
                           const DecodeKernel& kernel) {
  while (payload.WritePosition < end) {
    if (reader.ReadPosition >= inputEnd) return QuietRunEnd::ChunkStart;
    const std::span<uint8_t> room = output.room();
    const size_t space = static_cast<size_t>(
        std::min<int64_t>(end - payload.WritePosition, static_cast<int64_t>(room.size())));
    std::span<const uint8_t> input = reader.readAhead(kScanMargin);
    input = input.first(static_cast<size_t>(
        std::min<int64_t>(inputEnd - reader.ReadPosition, static_cast<int64_t>(input.size()))));
    const QuietScan scan = kernel.quietScan(input, space, room.data(), payload.RunningChecksum);
    reader.skip(scan.used);
    payload.WritePosition += static_cast<int64_t>(scan.decoded);
    output.add(scan.decoded);
    progress.catchUp();
    // A stop near the end of the read-ahead may be at a pair or block end
    // that it cuts: that is scanned again once the read-ahead is refilled.
    if (scan.stop == ScanStop::ExactPass && !reader.refillDue(kScanMargin)) {
      return QuietRunEnd::ExactPass;
    }
  }
  return QuietRunEnd::AtTheEnd;
}

// Lends the output `count` decoded bytes, with the progress line's updates
// where it changes on the way, as the block loop makes them.
void lendDecoded(const uint8_t* bytes, size_t count, OutputWriter& output, Payload& payload,
                 Progress& progress, int64_t& limit) {
  ProgressLine& line = progress.line();
  while (count > 0) {
    if (payload.WritePosition >= limit) {
      if (line.tells(payload.WritePosition)) progress.update(payload.WritePosition);
      limit = line.nextChange(payload.WritePosition);
    }
    // On the last positions an update is due at each.
    const int64_t untilChange = limit > payload.WritePosition ? limit - payload.WritePosition : 1;
    const size_t n =
        static_cast<size_t>(std::min<int64_t>(untilChange, static_cast<int64_t>(count)));
    output.lend(bytes, n);
    payload.WritePosition += static_cast<int64_t>(n);
    bytes += n;
    count -= n;
    progress.catchUp();
  }
}

// Takes the chunks that the workers decoded, in file order, for as long as
// each starts where the decoding stands with its checksum mod 1000: from
// that state every check the kernel made is the one the decoding would
// make. A chunk that starts further on waits for the decoding; one it has
// passed, or whose guess was wrong, is dropped. A chunk that would write
// past the declared size is left to the decoding too, which stops there.
// The output writes a chunk's bytes from the workers' memory, which is kept
// until it is done with them. Returns where the next chunk starts
// (INT64_MAX past the last).
int64_t takeChunks(EncodedReader& reader, OutputWriter& output, Payload& payload,
                   Progress& progress, int64_t& limit, int64_t sizeEnd, DecodeWorkers& workers) {
  for (;;) {
    workers.release(output.doneTo());
    if (const std::optional<int64_t> until = workers.keptFull()) {
      output.waitUntilDone(*until);
      continue;
    }
    const DecodeWorkers::Chunk* chunk = workers.head();
    if (chunk == nullptr) return INT64_MAX;
    if (chunk->found && chunk->start > reader.ReadPosition) return chunk->start;
    // The output's position after the chunk's bytes, if it was lent any.
    int64_t lentUntil = INT64_MIN;
    if (chunk->found && chunk->start == reader.ReadPosition &&
        chunk->field == payload.RunningChecksum % qvn::kChecksumFieldModulus &&
        payload.WritePosition + static_cast<int64_t>(chunk->scan.decoded) <= sizeEnd) {
      lendDecoded(chunk->output, chunk->scan.decoded, output, payload, progress, limit);
      if (chunk->scan.decoded > 0) lentUntil = output.endPosition();
      // The kernel's checksum began at the field: the chunk's bytes are
      // the run that took it from there to the kernel's end.
      payload.RunningChecksum = qvn::ChecksumRun::taking(chunk->field, chunk->checksum,
                                                         static_cast<int64_t>(chunk->scan.decoded))
                                    .apply(payload.RunningChecksum);
      // The stop check comes once the chunk is in the output.
      reader.skipDecoded(chunk->scan.used);
    }
    workers.keep(lentUntil);
  }
}

// The decoding workers, for a large file whose source may be shared, where
// there are processors for them beside the decoding: they start once the
// decoding alone has taken the pipeline's first bytes, where it stands
// then, and only as many as the layout of the blocks seen so far asks for.
class WorkersOnDemand {
 public:
  WorkersOnDemand(EncodedReader& reader, const Payload& payload, const DecodeKernel& kernel,
                  const Pipeline& pipeline)
      : kernel_(kernel),
        pipeline_(pipeline),
        firstRead_(reader.ReadPosition),
        firstWrite_(payload.WritePosition) {
    if (reader.sharedSource() == nullptr || pipeline.workers <= 0 ||
        payload.DeclaredSize < pipeline.workersFrom) {
      return;
    }
    // One processor is the decoding thread's own.
    most_ = std::min(pipeline.workers, usableProcessors() - 1);
    if (most_ > 0) due_ = firstRead_ + pipeline.workersAfter;
  }

  // The input position where the decoding is to ask for them (INT64_MAX:
  // never).
  int64_t due() const { return due_; }

  // The workers, once they run; started here, if they pay, where the
  // decoding stands: at `reader`'s position, where the running checksum is
  // `payload`'s. Null if they do not run.
  DecodeWorkers* get(EncodedReader& reader, const Payload& payload) {
    if (workers_ || due_ == INT64_MAX) return workers_.get();
    due_ = INT64_MAX;
    const int count = pipeline_.workersByLayout
                          ? workersForLayout(reader.ReadPosition - firstRead_,
                                             payload.WritePosition - firstWrite_, most_)
                          : most_;
    if (count <= 0) return nullptr;
    try {
      workers_ =
          std::make_unique<DecodeWorkers>(*reader.sharedSource(), kernel_, reader.ReadPosition,
                                          payload.RunningChecksum, count, pipeline_.workChunk);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (!workers_->started()) workers_.reset();
    return workers_.get();
  }

 private:
  const DecodeKernel& kernel_;
  const Pipeline& pipeline_;
  const int64_t firstRead_;
  const int64_t firstWrite_;
  int most_ = 0;
  int64_t due_ = INT64_MAX;
  // Stopped, on every way out, before the reader's source closes.
  std::unique_ptr<DecodeWorkers> workers_;
};

// How the block loop ended, when it did not throw.
enum class BlocksEnd {
  DataEnd,       // the final checksum matched
  SizeExceeded,  // the data outgrew the declared size
};

// The block loop, byte by byte where the fast path leaves off. A content
// failure is thrown; the caller settles the output.
BlocksEnd decodeBlocks(EncodedReader& reader, OutputWriter& output, Payload& payload,
                       Progress& progress, const DecodeKernel& kernel, WorkersOnDemand& workers) {
  ProgressLine& line = progress.line();
  // The fast path stops where the progress line next changes, so that the
  // update there comes before any byte after that position is decoded.
  int64_t limit = line.nextChange(payload.WritePosition);
  // The byte that would go past the declared size is the exact pass's: it
  // prints the size message instead.
  const int64_t sizeEnd = static_cast<int64_t>(payload.DeclaredSize) + 1;
  // Where the next chunk that the workers decoded starts, or where they
  // are due to start: the fast path stops there.
  int64_t chunkStart = workers.due();
  for (;;) {
    if (reader.ReadPosition >= chunkStart) {
      DecodeWorkers* running = workers.get(reader, payload);
      chunkStart = running != nullptr
                       ? takeChunks(reader, output, payload, progress, limit, sizeEnd, *running)
                       : workers.due();
    }
    const int64_t stopAt = std::min(limit, sizeEnd);
    const QuietRunEnd stop =
        decodeQuietRun(reader, output, payload, progress, stopAt, chunkStart, kernel);

    // The top of a pass: the progress line, then, unless the fast path can
    // go on, one pass byte by byte.
    if (line.tells(payload.WritePosition)) progress.update(payload.WritePosition);
    if (payload.WritePosition >= limit) {
      limit = line.nextChange(payload.WritePosition);
      if (stop == QuietRunEnd::AtTheEnd && limit > payload.WritePosition &&
          payload.WritePosition < sizeEnd) {
        continue;
      }
    }
    if (stop == QuietRunEnd::ChunkStart) continue;
    uint8_t x = reader.readByte();
    if (x == qvn::kBlockClose) {
      checkChecksumField(reader, payload);
      reader.seekMarker(qvn::kBlockOpen);
      continue;
    }
    if (x == qvn::kDataEnd) {
      reader.seekMarker(qvn::kBlockClose);
      checkChecksumField(reader, payload);
      return BlocksEnd::DataEnd;
    }
    uint8_t y = reader.readByte();
    int h = qvn::highNibble(x);
    int l = qvn::lowNibble(y);
    if (!qvn::isNibble(h) || !qvn::isNibble(l)) {
      throw ContentFailure{"ERROR: Error in input file at offset ", reader.ReadPosition};
    }
    uint8_t v = static_cast<uint8_t>(16 * h + l);
    payload.RunningChecksum = qvn::nextChecksum(payload.RunningChecksum, v);
    if (payload.WritePosition > payload.DeclaredSize) {
      // The output already holds every declared byte: this one is not written.
      return BlocksEnd::SizeExceeded;
    }
    output.put(v);
    payload.WritePosition += 1;
  }
}

}  // namespace

void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   ExtractionStatus& status, const DecodeKernel& kernel, const Pipeline& pipeline) {
  // The workers' memory outlives the output, which may write from it.
  WorkersOnDemand workers(reader, payload, kernel, pipeline);
  // The byte after the declared size is never written.
  OutputWriter output(files, outputNumber, payload.WritePosition, payload.DeclaredSize, pipeline);
  Progress progress(output, status, payload.DeclaredSize);
  BlocksEnd end;
  try {
    end = decodeBlocks(reader, output, payload, progress, kernel, workers);
  } catch (...) {
    // However the decoding ends (a content failure, a failed read, an
    // ending signal acted on at a refill, memory), nothing is shown before
    // what was decoded is written: the output and the progress line settle
    // here, once. A write that fails then is thrown instead, as it would
    // have been had every byte been written as it was decoded.
    progress.settle();
    throw;
  }
  progress.settle();
  if (end == BlocksEnd::SizeExceeded)
    status.notice("ERROR: Error in file size; output file truncated.");
}
