// How an extraction tells its front end what happens while it runs, as a
// build tells its status: the core draws nothing. The dialogue draws it on
// its screen, the command line on its status line and standard error.
// Content failures are not told here: they are thrown (ContentFailure), with
// their offset, once every byte decoded before them is in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ExtractionStatus {
 public:
  // The percentage of the progress line, "Working... N %" in the dialogue:
  // told only once the file holds every byte before the position it stands
  // for, so that no display is ever ahead of the file.
  virtual void progress(double percent) = 0;
  // A problem after which the extraction goes on, in the dialogue's words
  // ("ERROR: Error in file size; output file truncated.").
  virtual void notice(std::string_view message) = 0;

 protected:
  ~ExtractionStatus() = default;
};

// A status that shows nothing: for work whose progress no one watches.
class SilentStatus : public ExtractionStatus {
 public:
  void progress(double) override {}
  void notice(std::string_view) override {}
};

// A message of the core ("ERROR: ...", the dialogue's words) as one line of
// the command line or the page shows it: without "ERROR: " and the blanks at
// its end, with the offset after one blank.
std::string lineText(std::string_view message, std::optional<int64_t> offset = std::nullopt);
