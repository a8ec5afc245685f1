// The progress line: when it changes the screen (against the pass-by-pass
// rule: an update at every multiple of 300 and on the last positions before
// the declared size), the row it draws once the file holds the bytes before
// it, and the percentage.
#include "core/progress_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dialogue/console.h"
#include "dialogue/screen_status.h"
#include "support/scripted_keys.h"

namespace {

class ProgressLineTest : public ::testing::Test {
 protected:
  Screen screen;
  NullDisplay display;
  ScriptedKeys keys;
  Console console{screen, display, keys};
  ScreenStatus status{console};

  std::string row(int r) const {
    std::string text = screen.rowText(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};

TEST_F(ProgressLineTest, DrawsOnTheRowAboveAndComesBackBelow) {
  console.moveCursor(6, 1);
  ProgressLine line(status, 100);
  line.update(47);  // not due
  line.tellUpTo(47);
  EXPECT_EQ(row(5), "");
  line.update(98);
  line.tellUpTo(98);
  EXPECT_EQ(screen.rowText(5).substr(0, 17), "Working...  97 % ");
  EXPECT_EQ(console.currentRow(), 6);
  line.update(101);
  line.tellUpTo(101);
  EXPECT_EQ(row(5), "Working...  100 %");
  EXPECT_EQ(console.currentRow(), 6);
}

// The command line's progress follows the line: told a percentage only as
// it is drawn, once the file holds the bytes before it.
TEST_F(ProgressLineTest, TheWatcherIsToldWhatIsDrawnWhenItIsDrawn) {
  struct Watcher : ExtractionStatus {
    void progress(double percent) override { told.push_back(percent); }
    void notice(std::string_view) override {}
    std::vector<double> told;
  } watcher;
  console.moveCursor(6, 1);
  ProgressLine line(watcher, 1000);
  line.update(300);
  line.update(600);
  EXPECT_EQ(watcher.told, std::vector<double>{});
  line.tellUpTo(299);
  EXPECT_EQ(watcher.told, std::vector<double>{});
  line.tellUpTo(599);
  EXPECT_EQ(watcher.told, std::vector<double>{29});
  line.tellUpTo(600);
  EXPECT_EQ(watcher.told, (std::vector<double>{29, 59}));
}

TEST_F(ProgressLineTest, AnUpdateIsDrawnOnceTheBytesBeforeItAreWritten) {
  console.moveCursor(6, 1);
  ProgressLine line(status, 1000);
  line.update(1);
  line.update(300);
  line.update(600);
  EXPECT_TRUE(line.waiting());
  line.tellUpTo(0);
  EXPECT_EQ(row(5), "");
  // The bytes before 300 are written, not the one at 300 itself: the line
  // drawn is the one of position 300.
  line.tellUpTo(300);
  EXPECT_EQ(row(5), "Working...  29 %");
  EXPECT_TRUE(line.waiting());
  line.tellUpTo(5000);
  EXPECT_EQ(row(5), "Working...  59 %");
  EXPECT_FALSE(line.waiting());
  EXPECT_EQ(console.currentRow(), 6);
}

TEST_F(ProgressLineTest, IsDueAtMultiplesOf300AndOnTheLastPositions) {
  console.moveCursor(6, 1);
  ProgressLine line(status, 1000);
  for (int64_t p : {300, 600, 900, 998, 999, 1000, 1001, 1200}) EXPECT_TRUE(line.due(p)) << p;
  for (int64_t p : {1, 299, 301, 997}) EXPECT_FALSE(line.due(p)) << p;
}

// Where the screen changes when every pass updates the line, as the
// description has it: an update is due at multiples of 300 and where fewer
// than 3 bytes are left, and changes the screen when it is the first or
// shows another percentage.
std::vector<int64_t> changesPassByPass(int32_t size, int64_t last) {
  std::vector<int64_t> changes;
  bool drawn = false;
  double shown = 0;
  for (int64_t p = 1; p <= last; ++p) {
    if (p % 300 != 0 && size - p >= 3) continue;
    const double percent = progressPercent(p, size);
    if (drawn && percent == shown) continue;
    changes.push_back(p);
    drawn = true;
    shown = percent;
  }
  return changes;
}

TEST_F(ProgressLineTest, NextChangeNeverPassesAChangeOfTheScreen) {
  for (int32_t size :
       {-5, 0, 1, 2, 3, 4, 100, 101, 299, 300, 301, 1000, 5000, 30001, 200000, 1000003}) {
    SCOPED_TRACE(size);
    console.moveCursor(6, 1);
    ProgressLine line(status, size);
    const int64_t last = std::max(size, 0) + 2;
    const std::vector<int64_t> changes = changesPassByPass(size, last);
    auto next = changes.begin();
    for (int64_t p = 1; p <= last; ++p) {
      while (next != changes.end() && *next < p) ++next;
      const int64_t nextChange = line.nextChange(p);
      if (next == changes.end()) {
        EXPECT_TRUE(nextChange > last || nextChange >= size - 2) << "position " << p;
      } else if (*next < size - 2) {
        // Before the last positions, exactly where the screen changes.
        ASSERT_EQ(nextChange, *next) << "position " << p;
      } else {
        ASSERT_LE(nextChange, *next) << "position " << p;
      }
      line.update(p);
    }
  }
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
