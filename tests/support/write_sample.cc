// Writes the project's sample encoded file: write_sample PATH (make sample
// runs it for SAMPLE.QVN in the project's folder).
#include <cstdio>

#include "support/sample_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_sample PATH\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) return 1;
  const std::string bytes = sampleFile();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}
