// The payload decoder: nothing read is lost when a refill ends the program,
// and the progress percentage.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "decode/format.h"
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

TEST(DecodePayloadTest, EveryPairReadIsWrittenWhenARefillEndsTheProgram) {
  // A signal is acted on when the read-ahead is refilled; by then every pair
  // read so far must have reached the output.
  ScratchDir scratch;
  std::string encoded = "x[";
  for (int i = 0; i < 50000; ++i) encoded += "Ga";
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
    payload.DeclaredSize = 50000;
    EXPECT_THROW(decodePayload(reader, files, 2, payload, console, failure), ProgramEnd);
    pairsRead = (reader.ReadPosition - 3) / 2;
    files.closeAllFiles();
  }
  EXPECT_GT(pairsRead, 30000);
  EXPECT_EQ(readFile("OUT.BIN"), std::string(static_cast<size_t>(pairsRead), '`'));
}

TEST(ProgressPercentTest, Table) {
  struct Case {
    int64_t writePosition;
    int32_t declaredSize;
    double percent;
  };
  for (const Case& c : std::vector<Case>{
           {1, 100, 0},
           {46, 100, 45},
           {100, 100, 99},
           {101, 100, 100},
           {1, 3, 0},
           {4, 3, 100},
           {1, 0, 100},
           {5, 0, 100},
           // Past 21,474,836 bytes the product no longer wraps.
           {30'000'001, 60'000'000, 50},
           {2'000'000'001, 2'000'000'000, 100},
       }) {
    EXPECT_EQ(progressPercent(c.writePosition, c.declaredSize), c.percent)
        << c.writePosition << " of " << c.declaredSize;
  }
  // A negative size shows 0 (the division gives -0).
  EXPECT_EQ(progressPercent(1, -5), 0);
}

}  // namespace
