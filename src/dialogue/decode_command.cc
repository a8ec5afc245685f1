/*
 * Takes one extraction from the file-name prompt to the closing keypress. The console supplies the
 * name and the answers, while an Extraction does the file work in order: open the encoded file,
 * read its header and, after a Y, open the output and decode. Exceptions are not caught here but
 * pass to the caller.
 */
#include "dialogue/decode_command.h"

#include <optional>
#include <string>
#include <utility>

#include "core/extraction.h"
#include "dialogue/console.h"
#include "dialogue/failure.h"
#include "dialogue/screen_status.h"

DecodeCommand::DecodeCommand(Console& console, Files& files, Failure& failure,
                             const DecodeKernel& kernel, const Pipeline& pipeline,
                             StopCheck stopCheck)
    : console_(console),
      files_(files),
      failure_(failure),
      kernel_(kernel),
      pipeline_(pipeline),
      stopCheck_(std::move(stopCheck)) {}

void DecodeCommand::runDecode() {
  console_.printText("Decode", true);
  console_.printText("", true);
  console_.printText("", true);
  const std::optional<std::string> baseName =
      console_.nextLine("File to decode: (I will add the .QVN) ");
  if (!baseName) return;
  const std::string encodedName = *baseName + ".QVN";

  ScreenStatus status(console_);
  Extraction extraction(files_, failure_.AccessName, status, kernel_, pipeline_, stopCheck_);
  extraction.openEncoded(encodedName, NameOrigin::Typed);
  extraction.readHeader();

  console_.printText("", true);
  console_.printText("Would you like to extract '" + extraction.entryName() + "' of size", false);
  // The number brings its own leading sign position and trailing blank, so 1234 shows as "of size
  // 1234 ? ".
  console_.printNumber(static_cast<int64_t>(extraction.declaredSize()), false);
  console_.printText("? ", false);
  for (;;) {
    // Keys other than Y and N print nothing; the wait just goes on.
    const std::optional<std::string> answer = console_.nextKey();
    if (!answer) return;
    const std::string key = Console::upperCase(*answer);
    if (key == "N") {
      extraction.close();
      return;
    }
    if (key == "Y") break;
  }

  // The question's line ends; the progress line later overwrites the next.
  console_.printText("", true);
  console_.printText("", true);
  extraction.openOutput(extraction.entryName(), NameOrigin::Stored);
  extraction.decode();

  console_.printText("", true);
  console_.printText("Okay.", true);
  console_.printText("Press a key...", true);
  // Which key comes does not matter, but if the keys run out here, keysEnded() turns true and the
  // menu loop stops too.
  console_.nextKey();
}
