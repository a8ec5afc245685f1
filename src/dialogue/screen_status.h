// The dialogue's side of an extraction's status: the progress line drawn as
// "Working... N %" on the row above the cursor, and a notice printed as a
// line, on the console.
#pragma once

#include <string_view>

#include "core/status.h"

class Console;

class ScreenStatus : public ExtractionStatus {
 public:
  explicit ScreenStatus(Console& console) : console_(console) {}
  void progress(double percent) override;
  void notice(std::string_view message) override;

 private:
  Console& console_;
};
