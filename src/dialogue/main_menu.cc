/*
 * Redraws the menu and acts on one key per pass until Q is pressed or the keys run out. The
 * attached command runs inside the loop and comes back to it by returning; what it throws passes
 * through run(). Only Q leads to the closing screen.
 */
#include "dialogue/main_menu.h"

#include <string>

#include "dialogue/console.h"

namespace {
constexpr int kMenuForeground = 1;   // blue
constexpr int kMenuBackground = 15;  // shows as light grey
constexpr int kClosingForeground = 7;
constexpr int kClosingBackground = 0;
}  // namespace

MainMenu::MainMenu(Console& console, std::function<void()> decodeCommand)
    : console_(console), decodeCommand_(std::move(decodeCommand)) {}

void MainMenu::run() {
  for (;;) {
    const std::optional<char> choice = drawAndReadChoice();
    if (!choice) return;
    if (*choice == 'D') {
      decodeCommand_();
      // The command returns normally in both cases, so the console has to be asked; another pass
      // would clear the screen that is meant to stay as it stands.
      if (console_.keysEnded()) return;
    } else if (*choice == 'Q') {
      console_.printText("Quit", true);
      closingScreen();
      return;
    }
  }
}

std::optional<char> MainMenu::drawAndReadChoice() {
  console_.setColours(kMenuForeground, kMenuBackground);
  console_.clearScreen();
  const char* lines[] = {
      "QVNCODES - decoder for QVN-encoded files",
      "---------------------------------------------------------------",
      "",
      "Make backups of your originals, since things tend to get",
      "overwritten when you mistype the name.",
      "",
      "[D]ecode",
      "[Q]uit",
      "",
  };
  for (const char* line : lines) console_.printText(line, true);
  console_.printText("Your choice: ", false);
  const std::optional<std::string> key = console_.nextKey();
  if (!key) return std::nullopt;
  // nextKey() gives exactly one character, so [0] exists; a key without one gives '\0', which
  // matches no choice and redraws the menu.
  return Console::upperCase(*key)[0];
}

void MainMenu::closingScreen() {
  console_.setColours(kClosingForeground, kClosingBackground);
  console_.clearScreen();
  console_.printText("Thank you for using QVNCODES.", true);
}
