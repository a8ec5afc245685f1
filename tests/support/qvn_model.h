// A plain model of how an extraction ends, for the tests and the fuzzers:
// given the bytes of an encoded file, it walks the format's rules one byte at
// a time (no read-ahead, no fast path) and predicts the outcome of typing the
// file's name and answering Y, in an otherwise empty directory. It reads
// field numbers and names by its own small implementation, never the
// program's, so that the tests that take it as their oracle see faults there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the file services will do with a stored entry name in a directory that
// holds nothing but the encoded file, by the model's own reading of the name
// rules (it calls none of the program's), and what the directory decides.
enum class NameFate {
  Created,  // a plain valid name: the output file is created under it as the screen shows it
  Refused,  // invalid (empty, absolute, drive letter, "..", NUL, a trailing separator,
            // too long, the encoded file)
  Unknown,  // anything else (folders, "." parts): not predicted
};

NameFate nameFate(std::string_view entryName, std::string_view encodedName);

struct ModelOutcome {
  enum class Kind {
    Completed,  // the final checksum matched
    Truncated,  // more data than declared: the size message, then completion
    Failed,     // ended with `message`
  };
  Kind kind = Kind::Failed;
  bool headerRead = false;  // the question was asked
  std::string entryName;    // when the header was read
  int32_t declaredSize = 0;
  NameFate fate = NameFate::Unknown;
  bool outputOpened = false;  // the output file was created and opened
  std::string outputName;     // its name on disk: the entry name as the screen shows it
  std::string output;         // its bytes when the program ends
  // The progress row as it was last drawn ("Working...  45 %"); empty if it
  // was never drawn.
  std::string progressRow;
  // The ending row: the failure message, or "Press a key...".
  std::string message;
  // The rows from the one after the question (or after the prompt, for a
  // failure before the question) to the end of the screen, trailing blanks
  // removed. Only set when the name's fate is known.
  std::vector<std::string> finalRows;
};

// The outcome of "d" + base + Enter + "y" on `encoded`, stored as
// base + ".QVN". Stops predicting (fate Unknown) right after the output
// file's open when the entry name's fate is unknown.
// With `unreadableFrom`, reading the encoded file fails from that 1-based
// position on, as on a failing medium: the read there is a run-time failure.
ModelOutcome modelExtraction(std::string_view encoded, std::string_view encodedName = "DATA.QVN",
                             std::optional<int64_t> unreadableFrom = std::nullopt);
