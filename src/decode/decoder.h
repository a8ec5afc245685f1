// The payload decoder: turns the data blocks into the bytes of the output
// file, checks every letter pair and block checksum, keeps the progress line
// up to date, and stops once the data outgrow the declared size. Decoded
// bytes go to the file system as they are decoded: in runs of up to 64 KiB
// where the fast path takes them, one by one where the exact pass does, and
// always before anything more is read, drawn or printed.
#pragma once

#include <cstddef>
#include <cstdint>

class Console;
class EncodedReader;
class Failure;
class Files;
struct DecodeKernel;

struct Payload {
  int64_t WritePosition = 1;  // position of the next byte of the output file
  int32_t DeclaredSize = 0;
  int RunningChecksum = 0;
};

// Runs the block loop with `reader` just after the first "[", writing to file
// `outputNumber` and taking the pairs with `kernel`. Returns when the final
// checksum matched or after the size message; every other outcome ends the
// program.
void decodePayload(EncodedReader& reader, Files& files, int outputNumber, Payload& payload,
                   Console& console, Failure& failure, const DecodeKernel& kernel);
