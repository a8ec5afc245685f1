/*
 * Prints status through the console; each progress call rewrites the row above the cursor, so one
 * must exist.
 */
#include "dialogue/screen_status.h"

#include "dialogue/console.h"

void ScreenStatus::progress(double percent) {
  console_.moveCursor(console_.currentRow() - 1, 1);
  console_.printText("Working... ", false);
  console_.printNumber(percent, false);
  console_.printText("% ", true);
}

void ScreenStatus::notice(std::string_view message) { console_.printText(message, true); }
