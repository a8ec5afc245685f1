// The encoded file reader on bytes in memory: the header run, marker
// searches and their two end-of-file messages, fields, and the read-ahead
// with its exact positions, by the reader's own reads and by its helper
// thread.
#include "core/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/format.h"
#include "dialogue/console.h"
#include "dialogue/failure.h"
#include "support/memory_source.h"
#include "terminal/keys.h"
#include "terminal/screen.h"

using namespace std::string_literals;

namespace {

const std::string kNoQvn = "ERROR: This file contains no QVN-encoded information";
const std::string kUnexpectedEnd = "ERROR: Unexpected end of file";

class NoKeys : public KeySource {
 public:
  Key readKey() override { throw ProgramEnd{}; }
  void discardTypeAhead() override {}
};

// A reader over `bytes` whose content failures print on a screen model.
class ReaderTest : public ::testing::Test {
 protected:
  void open(std::string bytes) {
    source = std::make_unique<MemorySource>(std::move(bytes));
    reader = std::make_unique<EncodedReader>(*source);
  }

  // Runs `step` under the failure trap, as the program does, which prints a
  // content failure's message; true if the step did not finish.
  bool endsTheProgram(const std::function<void()>& step) {
    bool finished = false;
    failure.armTrap([&] {
      step();
      finished = true;
    });
    return !finished;
  }

  // Row 1 of the screen without its trailing blanks.
  std::string firstRow() const {
    std::string row = screen.rowText(1);
    return row.substr(0, row.find_last_not_of(' ') + 1);
  }

  Screen screen;
  NullDisplay display;
  NoKeys keys;
  Console console{screen, display, keys};
  Failure failure{console};
  std::unique_ptr<MemorySource> source;
  std::unique_ptr<EncodedReader> reader;
};

struct HeaderCase {
  const char* label;
  std::string bytes;
  int64_t positionAfter;  // ReadPosition after the fifth "&"; 0 when it fails
};

TEST_F(ReaderTest, FindsTheHeaderRun) {
  const std::vector<HeaderCase> cases = {
      {"five at the start", "&&&&&*N^", 6},
      {"after leading text", "Text & more && text\r\n&&&&&*N^", 27},
      {"four, a blank, one more is no run", "&&&& &*N^#3^[GbGcGd/]109^", 0},
      {"the lone one after the blank can start a run", "&&&& &&&&&*N^", 11},
      {"seven: the run ends at the fifth", "&&&&&&&*N^", 6},
      {"Ctrl-Z inside the run only breaks it", "&&&\x1a&&&&&*N^", 10},
      {"0 inside the run only breaks it", "&&&\0&&&&&*N^"s, 10},
      {"Ctrl-Z before any \"&\" ends the search", "ab\x1a&&&&&*N^", 0},
      {"0 before any \"&\" ends the search", "ab\0&&&&&*N^"s, 0},
      {"four at the very end", "&&&&", 0},
      {"only blocks", "*N^#3^[GbGcGd/]109^", 0},
      {"empty file", "", 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    screen.clear();
    open(c.bytes);
    if (c.positionAfter == 0) {
      EXPECT_TRUE(endsTheProgram([&] { reader->findHeaderRun(); }));
      EXPECT_EQ(firstRow(), kNoQvn);
      EXPECT_EQ(screen.cursorRow(), 2);
    } else {
      reader->findHeaderRun();
      EXPECT_EQ(reader->ReadPosition, c.positionAfter);
    }
  }
}

TEST_F(ReaderTest, ReadsTheHeaderAfterALongRun) {
  open("&&&&&&&*N^\r\n#3^[");
  reader->findHeaderRun();
  reader->seekMarker(qvn::kNameMarker);
  EXPECT_EQ(reader->readField(), "N");
  reader->seekMarker(qvn::kSizeMarker);
  EXPECT_EQ(reader->readField(), "3");
  EXPECT_EQ(reader->ReadPosition, 16);
}

struct FieldCase {
  const char* label;
  std::string bytes;  // read from the start up to the first "^"
  std::string field;
};

TEST_F(ReaderTest, FieldsKeepEveryByteUpToTheCaret) {
  const std::vector<FieldCase> cases = {
      {"empty", "^rest", ""},
      {"Ctrl-Z and 0 are field characters",
       "A\x1a"
       "B\0C^"s,
       "A\x1a"
       "B\0C"s},
      {"blanks, line breaks, markers", " a*b#[/]&\r\n^", " a*b#[/]&\r\n"},
      {"high bytes", "\xff\x80^", "\xff\x80"},
      {"the longest field", std::string(kMaxFieldLength, 'x') + "^",
       std::string(kMaxFieldLength, 'x')},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.label);
    open(c.bytes);
    EXPECT_EQ(reader->readField(), c.field);
    EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(c.field.size()) + 2);
  }
}

TEST_F(ReaderTest, AFieldTooLongIsARunTimeFailure) {
  open(std::string(kMaxFieldLength + 1, 'x') + "^");
  EXPECT_THROW(reader->readField(), RuntimeFailure);
}

TEST_F(ReaderTest, AFieldRunningOffTheEndFailsWithoutReadingOnAndOn) {
  open("&&&&&*NAME");
  reader->findHeaderRun();
  reader->seekMarker(qvn::kNameMarker);
  EXPECT_THROW(reader->readField(), RuntimeFailure);
  EXPECT_LE(source->reads.size(), 2u);
}

struct SeekCase {
  const char* label;
  std::string bytes;
  uint8_t marker;
};

TEST_F(ReaderTest, TheEndWhileSeekingAnotherMarkerIsUnexpected) {
  const std::vector<SeekCase> cases = {
      {"name field, then the file ends", "&&&&&*N^", qvn::kSizeMarker},
      {"Ctrl-Z before the size field", "&&&&&*N^\x1a#3^", qvn::kSizeMarker},
      {"0 before the name field", "&&&&&\0*N^"s, qvn::kNameMarker},
      {"no block", "&&&&&*N^#3^\r\n", qvn::kBlockOpen},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.label);
    screen.clear();
    open(c.bytes);
    reader->findHeaderRun();
    EXPECT_TRUE(endsTheProgram([&] { reader->seekMarker(c.marker); }));
    EXPECT_EQ(firstRow(), kUnexpectedEnd);
    EXPECT_EQ(screen.cursorRow(), 2);
  }
}

TEST_F(ReaderTest, SeekMarkerConsumesTheMarker) {
  open("ab[cd");
  reader->seekMarker(qvn::kBlockOpen);
  EXPECT_EQ(reader->ReadPosition, 4);
  EXPECT_EQ(reader->readByte(), 'c');
}

// Bytes that differ from their neighbours and from one buffer to the next.
std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + i * 7 % 251);
  return bytes;
}

constexpr size_t kBuffer = Pipeline{}.readAhead;

TEST_F(ReaderTest, ReadByteGoesThroughEveryByteThenGivesZeros) {
  const std::string bytes = patternBytes(2 * kBuffer + 5);
  open(bytes);
  for (size_t i = 0; i < bytes.size(); ++i) {
    ASSERT_EQ(reader->readByte(), static_cast<uint8_t>(bytes[i])) << "position " << i + 1;
    ASSERT_EQ(reader->ReadPosition, static_cast<int64_t>(i) + 2);
  }
  for (int64_t past = 1; past <= 3; ++past) {
    EXPECT_EQ(reader->readByte(), 0);
    EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(bytes.size()) + 1 + past);
  }
  EXPECT_TRUE(reader->readAhead().empty());
  // Three reads, each at the position after the one before, and one where
  // the short third one stopped, which finds the end there.
  EXPECT_EQ(source->reads, (std::vector<MemorySource::Read>{{1, kBuffer},
                                                            {kBuffer + 1, kBuffer},
                                                            {2 * kBuffer + 1, kBuffer},
                                                            {2 * kBuffer + 6, kBuffer}}));
}

TEST_F(ReaderTest, ReadAheadAndSkipKeepPositionsExact) {
  const std::string bytes = patternBytes(2 * kBuffer + 100);
  open(bytes);
  // The read-ahead holds the file's bytes from `position` on.
  auto expectAt = [&](std::span<const uint8_t> ahead, int64_t position) {
    EXPECT_EQ(std::string(ahead.begin(), ahead.end()), bytes.substr(position - 1, ahead.size()));
  };

  // A few bytes one by one, then the rest of the first buffer in one go.
  reader->readByte();
  reader->readByte();
  std::span<const uint8_t> ahead = reader->readAhead();
  EXPECT_EQ(ahead.size(), kBuffer - 2);
  expectAt(ahead, 3);
  reader->skip(ahead.size() - 1);
  EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(kBuffer));
  // The last byte of the buffer by itself, then a byte of the next one.
  EXPECT_EQ(reader->readAhead().size(), 1u);
  EXPECT_EQ(reader->readByte(), static_cast<uint8_t>(bytes[kBuffer - 1]));
  EXPECT_EQ(reader->readByte(), static_cast<uint8_t>(bytes[kBuffer]));

  // The second buffer: skip over part of it, then read the byte after.
  ahead = reader->readAhead();
  EXPECT_EQ(ahead.size(), kBuffer - 1);
  expectAt(ahead, kBuffer + 2);
  reader->skip(1000);
  EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(kBuffer) + 1002);
  EXPECT_EQ(reader->readByte(), static_cast<uint8_t>(bytes[kBuffer + 1001]));
  reader->skip(reader->readAhead().size());

  // The short last buffer, and past it nothing.
  ahead = reader->readAhead();
  EXPECT_EQ(ahead.size(), 100u);
  expectAt(ahead, 2 * kBuffer + 1);
  reader->skip(99);
  EXPECT_EQ(reader->readByte(), static_cast<uint8_t>(bytes.back()));
  EXPECT_TRUE(reader->readAhead().empty());
  EXPECT_EQ(reader->readByte(), 0);
  EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(bytes.size()) + 2);
  EXPECT_EQ(source->reads, (std::vector<MemorySource::Read>{{1, kBuffer},
                                                            {kBuffer + 1, kBuffer},
                                                            {2 * kBuffer + 1, kBuffer},
                                                            {2 * kBuffer + 101, kBuffer}}));
}

TEST_F(ReaderTest, ReadAheadWithAMarginReadsTheBytesLeftAgainWithTheNextOnes) {
  const std::string bytes = patternBytes(2 * kBuffer + 100);
  open(bytes);
  int refills = 0;
  reader->onRefill([&refills] { ++refills; });
  EXPECT_TRUE(reader->refillDue(64));  // nothing read yet
  reader->skip(reader->readAhead(64).size() - 10);
  EXPECT_EQ(refills, 1);
  // Ten bytes left: enough for a margin of ten, not for one of eleven.
  EXPECT_FALSE(reader->refillDue(10));
  EXPECT_EQ(reader->readAhead(10).size(), 10u);
  EXPECT_TRUE(reader->refillDue(11));
  std::span<const uint8_t> ahead = reader->readAhead(11);
  EXPECT_EQ(refills, 2);
  EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(kBuffer - 9));
  ASSERT_EQ(ahead.size(), kBuffer);
  EXPECT_EQ(std::string(ahead.begin(), ahead.end()), bytes.substr(kBuffer - 10, kBuffer));
  // The short last piece: once it is read, the file holds nothing more to
  // refill from, however few bytes are left.
  reader->skip(ahead.size() - 1);
  ahead = reader->readAhead(64);
  EXPECT_EQ(ahead.size(), 111u);
  reader->skip(ahead.size() - 5);
  EXPECT_FALSE(reader->refillDue(64));
  EXPECT_EQ(reader->readAhead(64).size(), 5u);
  EXPECT_EQ(reader->readByte(), static_cast<uint8_t>(bytes[bytes.size() - 5]));
  EXPECT_EQ(refills, 3);
  EXPECT_EQ(source->reads, (std::vector<MemorySource::Read>{
                               {1, kBuffer}, {kBuffer - 9, kBuffer}, {2 * kBuffer - 10, kBuffer}}));
}

TEST_F(ReaderTest, SearchesAndFieldsRunAcrossTheBufferBoundary) {
  open(std::string(kBuffer - 3, '.') + "&&&&&*LONG.NAME^#12^");
  reader->findHeaderRun();
  reader->seekMarker(qvn::kNameMarker);
  EXPECT_EQ(reader->readField(), "LONG.NAME");
  reader->seekMarker(qvn::kSizeMarker);
  EXPECT_EQ(reader->readField(), "12");
  EXPECT_EQ(reader->ReadPosition, static_cast<int64_t>(kBuffer - 3 + 21));
}

TEST_F(ReaderTest, TheRefillHookRunsInsideALongSearch) {
  // A search through several buffers of junk comes back to the program on
  // every refill, so it can act on signals and write pending output.
  open(std::string(3 * kBuffer + 10, ' ') + "[");
  int refills = 0;
  reader->onRefill([&refills] { ++refills; });
  reader->seekMarker(qvn::kBlockOpen);
  EXPECT_EQ(refills, 4);
}

TEST_F(ReaderTest, AnEmptySourceGivesZerosAndAnEmptyReadAhead) {
  open("");
  EXPECT_TRUE(reader->readAhead().empty());
  EXPECT_EQ(reader->ReadPosition, 1);
  EXPECT_EQ(reader->readByte(), 0);
  EXPECT_EQ(reader->readByte(), 0);
  EXPECT_EQ(reader->ReadPosition, 3);
  EXPECT_TRUE(reader->readAhead().empty());
}

// A medium that fails part way: every byte before the bad spot is read, by
// readByte and by the read-ahead alike, and the failure comes where the
// reading reaches the spot, not at the read that first ran into it.
TEST_F(ReaderTest, AReadThatFailsPartWayGivesEveryByteBeforeTheFailure) {
  const std::string bytes = patternBytes(3 * kBuffer);
  for (const int64_t bad : {int64_t{1}, int64_t{2}, int64_t{kBuffer} / 2, int64_t{kBuffer},
                            int64_t{kBuffer} + 1, int64_t{2 * kBuffer} + 77}) {
    SCOPED_TRACE("unreadable from " + std::to_string(bad));
    open(bytes);
    source->unreadableFrom = bad;
    // Byte by byte, with a look at the read-ahead now and then.
    for (int64_t position = 1; position < bad; ++position) {
      if (position % 4099 == 0) {
        const std::span<const uint8_t> ahead = reader->readAhead(64);
        ASSERT_LE(position + static_cast<int64_t>(ahead.size()), bad);
        ASSERT_EQ(std::string(ahead.begin(), ahead.end()),
                  bytes.substr(static_cast<size_t>(position - 1), ahead.size()));
      }
      ASSERT_EQ(reader->readByte(), static_cast<uint8_t>(bytes[static_cast<size_t>(position - 1)]));
    }
    EXPECT_EQ(reader->ReadPosition, bad);
    EXPECT_THROW(reader->readByte(), RuntimeFailure);
  }
}

}  // namespace

// A source that remembers where in memory each read was asked to go.
class PlacementSource : public MemorySource {
 public:
  using MemorySource::MemorySource;
  size_t readAt(int64_t position, uint8_t* buffer, size_t count) override {
    placements.push_back({position, reinterpret_cast<uintptr_t>(buffer) % 64});
    return MemorySource::readAt(position, buffer, count);
  }
  std::vector<std::pair<int64_t, uintptr_t>> placements;  // position, address mod 64
};

// Each read lands at the same offset mod 64 as its place in the file, however
// the refills fall: the system's copy is several times faster so.
TEST_F(ReaderTest, EveryReadLandsAtItsFileOffsetMod64) {
  PlacementSource placed(patternBytes(5000));
  EncodedReader placedReader(placed, 256);
  // Skips of every length from 1 to 63 leave the refills at every offset.
  for (size_t step = 1; placedReader.ReadPosition < 5000; step = step % 63 + 1) {
    const std::span<const uint8_t> ahead = placedReader.readAhead(64);
    placedReader.skip(std::min(step, ahead.size()));
  }
  ASSERT_GT(placed.placements.size(), 20u);
  std::vector<bool> offsets(64);
  for (const auto& [position, address] : placed.placements) {
    EXPECT_EQ(address, static_cast<uintptr_t>(position - 1) % 64) << "read at " << position;
    offsets[static_cast<size_t>(position - 1) % 64] = true;
  }
  EXPECT_GT(std::count(offsets.begin(), offsets.end(), true), 8);
}
