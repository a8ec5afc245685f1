// The program as a whole: every component built and wired together, then run
// from the first menu to the end. The entry point and the tests' harness both
// start the program here, so each component is in every run.
#pragma once

#include <string>

#include "core/kernel/kernel.h"
#include "core/pipeline.h"
#include "terminal/keys.h"
#include "terminal/screen.h"

// Runs the program on `screen`, shown by `display`, with keys from `keys`,
// decoding letter pairs with `kernel` and moving the bytes as `pipeline`
// says (with the helper threads unless told), until it ends: Quit, a failure report, a break, the
// end of the keys, an ending signal. The files are closed when it returns. Returns AccessName as it
// stood at the end. An exception that is not one of the program's own failures (a bug) is not
// reported on the screen: it leaves this function, after the files were closed.
std::string runProgram(Screen& screen, Display& display, KeySource& keys,
                       const DecodeKernel& kernel, const Pipeline& pipeline = Pipeline{});
