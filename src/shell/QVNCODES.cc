// QVNCODES: extracts the one file held in a QVN-encoded file.
#include "decode/decode_command.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "shell/main_menu.h"
#include "terminal/screen.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"

int main() {
  installSignalHandlers();
  Terminal terminal;
  if (!terminal.start()) return 0;
  Screen screen;
  Console console(screen, terminal, terminal);
  Failure failure(console);
  Files files(failure);
  DecodeCommand decode(console, files, failure);
  MainMenu menu(console, failure, [&decode] { decode.runDecode(); });
  failure.armTrap([&menu] { menu.run(); });
  terminal.finish(screen);
  if (endingSignal() != 0) reraiseEndingSignal();
  return 0;
}
