// Whole-screen comparisons for tests: the 25 row texts of a screen model with
// trailing blanks trimmed, against the rows a test expects.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/screen.h"

// The 25 rows of `screen`, each without its trailing blanks.
std::vector<std::string> screenRows(const Screen& screen);

// The whole screen `top` describes: its rows first, then empty rows up to 25.
std::vector<std::string> screenOf(std::vector<std::string> top);

// Succeeds when the screen shows exactly `expected` (rows trimmed as above;
// rows not given must be blank). A failure lists the rows that differ.
::testing::AssertionResult screenShows(const Screen& screen, std::vector<std::string> expected);
