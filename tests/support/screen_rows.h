// Screen models in tests: text put at a place, and whole-screen comparisons
// of the 25 row texts with trailing blanks trimmed against the rows a test
// expects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "terminal/screen.h"

// Puts the bytes of `text` on `screen` from `row`, `column` on, in the
// current colours, as the screen's put() does.
void putText(Screen& screen, int row, int column, std::string_view text);

// The 25 rows of `screen`, each without its trailing blanks.
std::vector<std::string> screenRows(const Screen& screen);

// The whole screen `top` describes: its rows first, then empty rows up to 25.
std::vector<std::string> screenOf(std::vector<std::string> top);

// Succeeds when the screen shows exactly `expected` (rows trimmed as above;
// rows not given must be blank). A failure lists the rows that differ.
::testing::AssertionResult screenShows(const Screen& screen, std::vector<std::string> expected);
