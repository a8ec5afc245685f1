/*
 * Writes text into a Screen and turns a Screen into row strings for comparison. screenShows() pads
 * the expected rows to the same count as the screen's, so one vector comparison decides and the
 * row loop only runs to explain a mismatch.
 */
#include "support/screen_rows.h"

void putText(Screen& screen, int row, int column, std::string_view text) {
  screen.moveTo(row, column);
  for (char c : text) screen.put(static_cast<uint8_t>(c));
}

std::vector<std::string> screenRows(const Screen& screen) {
  std::vector<std::string> rows;
  for (int row = 1; row <= Screen::kRows; ++row) {
    std::string text = screen.rowText(row);
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

std::vector<std::string> screenOf(std::vector<std::string> top) {
  top.resize(Screen::kRows);
  return top;
}

::testing::AssertionResult screenShows(const Screen& screen, std::vector<std::string> expected) {
  // Must come before screenOf(), whose resize would silently drop surplus rows.
  if (expected.size() > static_cast<size_t>(Screen::kRows)) {
    return ::testing::AssertionFailure() << "more than " << Screen::kRows << " rows expected";
  }
  std::vector<std::string> actual = screenRows(screen);
  expected = screenOf(std::move(expected));
  if (actual == expected) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << "the screen differs:\n";
  for (int i = 0; i < Screen::kRows; ++i) {
    if (actual[i] == expected[i]) continue;
    failure << "  row " << (i + 1) << " shows \"" << actual[i] << "\"\n"
            << "  row " << (i + 1) << " wants \"" << expected[i] << "\"\n";
  }
  return failure;
}
