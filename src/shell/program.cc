/*
 * Builds the parts in the order they need each other and runs the menu inside the failure trap.
 * The result is made before the locals are destroyed in reverse order, files before failure.
 */
#include "shell/program.h"

#include "decode/decode_command.h"
#include "shell/console.h"
#include "shell/failure.h"
#include "shell/files.h"
#include "shell/main_menu.h"
#include "terminal/signals.h"

std::string runProgram(Screen& screen, Display& display, KeySource& keys,
                       const DecodeKernel& kernel, const Pipeline& pipeline) {
  Console console(screen, display, keys);
  Failure failure(console);
  Files files(failure);
  DecodeCommand decode(console, files, failure, kernel, pipeline, checkStop);
  MainMenu menu(console, [&decode] { decode.runDecode(); });
  failure.armTrap([&menu] { menu.run(); });
  return failure.AccessName;
}
