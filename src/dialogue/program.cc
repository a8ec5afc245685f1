/*
 * Builds the dialogue's objects, runs the menu under the failure trap and returns the AccessName
 * left at the end.
 */
#include "dialogue/program.h"

#include "dialogue/console.h"
#include "dialogue/decode_command.h"
#include "dialogue/failure.h"
#include "dialogue/main_menu.h"
#include "files/files.h"
#include "terminal/signals.h"

std::string runProgram(Screen& screen, Display& display, KeySource& keys,
                       const DecodeKernel& kernel, const Pipeline& pipeline) {
  Console console(screen, display, keys);
  Failure failure(console);
  Files files;
  // Registered before armTrap(), which runs it while `files` is still alive, also when a failure
  // ends the menu.
  failure.atProgramEnd([&files] { files.closeAllFiles(); });
  DecodeCommand decode(console, files, failure, kernel, pipeline, checkStop);
  MainMenu menu(console, [&decode] { decode.runDecode(); });
  failure.armTrap([&menu] { menu.run(); });
  return failure.AccessName;
}
