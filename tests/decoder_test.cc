// The payload decoder: nothing read is lost when a refill ends the program.
#include <string>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/format.h"
#include "decode/quiet_scan.h"
#include "decode/reader.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "support/memory_source.h"
#include "support/program_harness.h"
#include "support/qvn_encoder.h"
#include "support/scratch_dir.h"
#include "support/scripted_keys.h"

namespace {

class DecodePayloadTest : public ::testing::TestWithParam<const DecodeKernel*> {};

TEST_P(DecodePayloadTest, EveryPairReadIsWrittenWhenARefillEndsTheProgram) {
  // A signal is acted on when the read-ahead is refilled; by then every pair
  // read so far must have reached the output.
  ScratchDir scratch;
  const int pairs = static_cast<int>(EncodedReader::kReadAheadSize);
  std::string encoded = "x[";
  for (int i = 0; i < pairs; ++i) encoded += "Ga";
  encoded += "/]0^";
  MemorySource source(encoded);
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;
  Console console(screen, display, keys);
  Failure failure(console);
  console.moveCursor(5, 1);
  int64_t pairsRead = 0;
  {
    Files files(failure);
    files.openPositioned("OUT.BIN", 2, NameOrigin::Stored);
    EncodedReader reader(source, failure);
    reader.seekMarker(qvn::kBlockOpen);
    reader.onRefill([] { throw ProgramEnd{}; });
    Payload payload;
    payload.DeclaredSize = pairs;
    EXPECT_THROW(decodePayload(reader, files, 2, payload, console, failure, *GetParam()),
                 ProgramEnd);
    pairsRead = (reader.ReadPosition - 3) / 2;
    files.closeAllFiles();
  }
  EXPECT_GT(pairsRead, 30000);
  EXPECT_EQ(readFile("OUT.BIN"), std::string(static_cast<size_t>(pairsRead), '`'));
}

INSTANTIATE_TEST_SUITE_P(Kernels, DecodePayloadTest, ::testing::ValuesIn(availableKernels()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
