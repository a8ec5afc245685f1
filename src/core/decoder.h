// The payload decoder: turns the data blocks into the bytes of the output
// file, checks every letter pair and block checksum, keeps the progress line
// up to date, and stops once the data outgrow the declared size. Decoded
// bytes go to the output as they are decoded, through an OutputWriter; with
// the pipeline's threads, a helper thread writes them beside the decoding.
// The progress line is told once every byte before its position is in the
// file; before a failure is thrown or the decoder ends, every byte decoded
// so far is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pipeline.h"

class EncodedReader;
class Files;
struct DecodeKernel;
class ExtractionStatus;

struct Payload {
  int64_t WritePosition = 1;  // position of the next byte of the output file
  int32_t DeclaredSize = 0;
  int RunningChecksum = 0;
};

// Runs the block loop with `reader` just after the first "[", writing to file
// `outputNumber`, taking the pairs with `kernel` and moving the bytes as
// `pipeline` says, telling `status` the progress line and the size notice.
// Returns when the final checksum matched or after the size notice; every
// other outcome is thrown (a content failure as ContentFailure), once the
// output holds every byte decoded before it and the progress line has been
// told them. No helper thread outlives it.
void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   ExtractionStatus& status, const DecodeKernel& kernel,
                   const Pipeline& pipeline = Pipeline{});
