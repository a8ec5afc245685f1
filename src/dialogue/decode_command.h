// The Decode command: asks for the encoded file's base name, reads its
// header, asks whether to extract the entry, prepares the output file, runs
// the payload decoder and reports completion.
#pragma once

#include "core/extraction.h"

class Console;
class Failure;
class Files;
struct DecodeKernel;
struct Pipeline;

class DecodeCommand {
 public:
  // The payload's letter pairs are taken with `kernel`, its bytes read and
  // written as `pipeline` says; `stopCheck` runs between the steps of long
  // work.
  DecodeCommand(Console& console, Files& files, Failure& failure, const DecodeKernel& kernel,
                const Pipeline& pipeline, StopCheck stopCheck);
  // One extraction, from the menu's "Your choice: " line back to the menu.
  // Every failure ends the program instead of returning. When the keys run
  // out it returns where it stands (the console's keysEnded() tells so); the
  // program's end closes any file still open.
  void runDecode();

 private:
  Console& console_;
  Files& files_;
  Failure& failure_;
  const DecodeKernel& kernel_;
  const Pipeline& pipeline_;
  StopCheck stopCheck_;
};
