// The inner decode loop on an in-memory buffer, apart from any I/O, with
// each of the processor's kernels: letter pairs alone, and the encoded
// text as the encoder writes it (in the block layouts of the program's
// benchmark), in read-ahead sized pieces as the program takes it. Then the
// whole extraction of a file, in this process, with the decoder's writer
// thread and without it, side by side: wall time, and the processor time
// of both threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/select.h"
#include "core/pipeline.h"
#include "core/reader.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"

namespace {

std::string randomBytes(size_t count) { return ::randomBytes(count, 7); }

// Letter pairs alone, one long block as far as the room goes, as the
// program's kernel takes them.
void BM_Pairs(benchmark::State& state, const DecodeKernel* kernel) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::string letters;
  for (char b : randomBytes(bytes)) letters += letterPair(static_cast<unsigned char>(b));
  std::vector<uint8_t> output(bytes);
  for (auto _ : state) {
    int checksum = 0;
    const QuietScan scan = kernel->quietScan(
        std::span(reinterpret_cast<const uint8_t*>(letters.data()), letters.size()), bytes,
        output.data(), checksum);
    benchmark::DoNotOptimize(scan);
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Bytes per second of decoded output. The pieces end just after a "[", so
// that the scan takes every block without the exact pass.
void BM_QuietScan(benchmark::State& state, const DecodeKernel* kernel, size_t blockLength,
                  const char* between) {
  constexpr size_t kPayload = 1 << 20;
  constexpr size_t kPiece = Pipeline{}.readAhead;
  std::string text =
      encodeQvn(randomBytes(kPayload), {.blockLength = blockLength, .betweenBlocks = between});
  text = text.substr(text.find('[') + 1);
  text.resize(text.rfind('[') + 1);
  std::vector<size_t> pieceEnds;
  for (size_t at = 0; at < text.size();) {
    const size_t end = at + kPiece >= text.size() ? text.size() : text.rfind('[', at + kPiece) + 1;
    pieceEnds.push_back(end);
    at = end;
  }
  std::vector<uint8_t> output(64 * 1024);  // the decoder's longest run
  size_t decoded = 0;
  for (auto _ : state) {
    int checksum = 0;
    size_t at = 0;
    decoded = 0;
    for (size_t end : pieceEnds) {
      while (at < end) {
        const QuietScan scan = kernel->quietScan(
            std::span(reinterpret_cast<const uint8_t*>(text.data()) + at, end - at), output.size(),
            output.data(), checksum);
        if (scan.stop == ScanStop::ExactPass) {
          state.SkipWithError("the scan stopped");
          return;
        }
        decoded += scan.decoded;
        at += scan.used;
      }
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded));
}

// The main case of the program's benchmark (50 MB in blocks of 36 bytes on
// CRLF lines), extracted as the program does it: the menu, the Decode
// command, the encoded file read and the output written through the file
// services, in a scratch directory. Each run starts without the old output
// and after a sync, as in bench/extract_bench.cc.
void BM_Extraction(benchmark::State& state, Pipeline pipeline) {
  constexpr size_t kPayload = 50'000'000;
  static ScratchDir* scratch = nullptr;
  if (scratch == nullptr) {
    scratch = new ScratchDir;  // kept for the other runs, removed at exit
    std::atexit([] { delete scratch; });
    writeFile("DATA.QVN", encodeQvn(randomBytes(kPayload), {.name = "PAYLOAD.BIN"}));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::remove("PAYLOAD.BIN");
    sync();
    state.ResumeTiming();
    const ProgramRun run = runProgram("dDATA\ny", bestKernel(), pipeline);
    if (run.rowsFrom("Okay.").empty()) {
      state.SkipWithError("the extraction failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPayload));
}

// The block layouts of the program's benchmark (bench/extract_bench.cc).
struct Layout {
  const char* name;
  size_t blockLength;
  const char* between;
};
const Layout kLayouts[] = {
    {"blocks36", 36, "\r\n"},
    {"blocks8", 8, "\r\n"},
    {"blocks1", 1, "\r\n"},
    {"textlines", 36, "\r\nA line of ordinary text between two blocks of the file.\r\n"},
};

}  // namespace

int main(int argc, char** argv) {
  for (const DecodeKernel* kernel : availableKernels()) {
    const std::string name = kernel->name;
    benchmark::RegisterBenchmark(("BM_Pairs/" + name).c_str(), BM_Pairs, kernel)
        ->Arg(300)
        ->Arg(64 << 10)
        ->Arg(1 << 20);
    for (const Layout& layout : kLayouts) {
      benchmark::RegisterBenchmark(("BM_QuietScan/" + name + "/" + layout.name).c_str(),
                                   BM_QuietScan, kernel, layout.blockLength, layout.between);
    }
  }
  benchmark::RegisterBenchmark("BM_Extraction/OneThread", BM_Extraction, kOneThread)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("BM_Extraction/WriterOnly", BM_Extraction, Pipeline{.workers = 0})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark("BM_Extraction/Threads", BM_Extraction, Pipeline{})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
