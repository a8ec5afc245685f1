// The main menu: the program's main loop and its closing screen. D runs the
// command attached to it, Q quits, any other key redraws the menu.
#pragma once

#include <functional>

class Console;
class Failure;

class MainMenu {
 public:
  MainMenu(Console& console, Failure& failure, std::function<void()> decodeCommand);
  // Runs menu passes until Q; then shows the closing screen and ends the
  // program (throws ProgramEnd). Never returns.
  [[noreturn]] void run();

 private:
  // Draws the menu and waits for one key; returns it upper-cased.
  char drawAndReadChoice();
  [[noreturn]] void closingScreen();

  Console& console_;
  Failure& failure_;
  std::function<void()> decodeCommand_;
};
