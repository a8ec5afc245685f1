// The main menu: the program's main loop and its closing screen. D runs the
// command attached to it, Q quits, any other key redraws the menu.
#pragma once

#include <functional>
#include <optional>

class Console;

class MainMenu {
 public:
  MainMenu(Console& console, std::function<void()> decodeCommand);
  // Runs menu passes until Q, then shows the closing screen and returns.
  // Returns at once, the screen as it stands, when the keys run out (here or
  // in the command).
  void run();

 private:
  // Draws the menu and waits for one key; returns it upper-cased, or none
  // when the keys have run out.
  std::optional<char> drawAndReadChoice();
  void closingScreen();

  Console& console_;
  std::function<void()> decodeCommand_;
};
