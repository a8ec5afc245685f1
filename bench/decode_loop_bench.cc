// The inner decode loop on an in-memory buffer, apart from any I/O.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "support/qvn_encoder.h"

static void BM_DecodePairs(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::mt19937 rng(7);
  std::string letters;
  letters.reserve(bytes * 2);
  for (size_t i = 0; i < bytes; ++i) letters += letterPair(static_cast<unsigned char>(rng()));
  std::vector<uint8_t> output(bytes);
  for (auto _ : state) {
    int checksum = 0;
    size_t n = decodePairs(reinterpret_cast<const uint8_t*>(letters.data()), bytes, output.data(),
                           checksum);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecodePairs)->Arg(300)->Arg(64 << 10)->Arg(1 << 20);
