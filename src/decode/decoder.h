// The payload decoder: turns the data blocks into the bytes of the output
// file, checks every letter pair and block checksum, keeps the progress line
// up to date, and stops once the data outgrow the declared size.
#pragma once

#include <cstddef>
#include <cstdint>

class Console;
class EncodedReader;
class Failure;
class Files;

struct Payload {
  int64_t WritePosition = 1;  // position of the next byte of the output file
  int32_t DeclaredSize = 0;
  int RunningChecksum = 0;
};

// Runs the block loop with `reader` just after the first "[", writing to file
// `outputNumber`. Returns when the final checksum matched or after the size
// message; every other outcome ends the program.
void decodePayload(EncodedReader& reader, Files& files, int outputNumber,
                   Payload& payload, Console& console, Failure& failure);

// The percentage shown on the progress line.
double progressPercent(int64_t writePosition, int32_t declaredSize);
