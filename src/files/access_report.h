// How a failure of the files underneath is worded: from AccessName alone,
// the name of the file it concerns, as the dialogue's report and the command
// line's lines both show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// AccessName once both files are open: the report cannot tell which one is
// at fault.
inline constexpr char kBothFilesOpen[] = "~";

// The longest name a report shows whole: the longest a typed name gives
// (the line input's 255 characters and ".QVN"), which the report shows over
// four rows. A longer one (a stored name of thousands of characters) would
// fill the screen and push the report's "ERROR: " row off it.
inline constexpr size_t kLongestReportedName = 255 + 4;
// `name` as a report shows it: whole up to kLongestReportedName bytes, else
// its start, "..." and its end, that many bytes in all.
std::string shortenedName(std::string_view name);

// The report's text without "ERROR: ": "Unable to access "NAME"" (the name
// shortened and upper-cased), or "Problems accessing one of the files".
std::string accessReport(std::string_view accessName);

// "a" to "z" become "A" to "Z"; every other byte stays as it is.
std::string upperCase(std::string_view text);
