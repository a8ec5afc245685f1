/*
 * Draws a menu, waits for one key and acts on it, over and over. Decoding is a callback run inside
 * the loop, so once it returns the next pass redraws the whole screen.
 */
#include "shell/main_menu.h"

#include <string>

#include "shell/console.h"
#include "shell/failure.h"

namespace {
constexpr int kMenuForeground = 1;   // blue
// The attribute byte has three bits for the background, so 15 comes out as 15 & 7 = 7.
constexpr int kMenuBackground = 15;  // shows as light grey
constexpr int kClosingForeground = 7;
constexpr int kClosingBackground = 0;
}  // namespace

MainMenu::MainMenu(Console& console, Failure& failure, std::function<void()> decodeCommand)
    : console_(console), failure_(failure), decodeCommand_(std::move(decodeCommand)) {}

void MainMenu::run() {
  for (;;) {
    char choice = drawAndReadChoice();
    if (choice == 'D') {
      decodeCommand_();
    } else if (choice == 'Q') {
      console_.printText("Quit", true);
      closingScreen();
    }
  }
}

char MainMenu::drawAndReadChoice() {
  // Set again on each pass, since the command may have left other colours behind.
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
  // Upper-casing makes "d" and "D" the same choice for run.
  return Console::upperCase(console_.readKey())[0];
}

void MainMenu::closingScreen() {
  console_.setColours(kClosingForeground, kClosingBackground);
  console_.clearScreen();
  console_.printText("Thank you for using QVNCODES.", true);
  // Must not return: this method is declared noreturn, and run has no other way out after Q.
  failure_.endProgram();
}
