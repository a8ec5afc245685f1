// The command line's front end: decodes, tests or lists each FILE in turn
// through the same extraction as the dialogue (core/extraction.h), with no
// menu and no screen. Each problem is one line on standard error,
// "qvncodes: FILE: " and the dialogue's own message, then ": " and the
// system's reason where there is one; after a problem with one FILE the
// next is still done.
#pragma once

#include <csignal>

#include "command_line/arguments.h"
#include "core/extraction.h"

class Clock;
struct DecodeKernel;
struct Pipeline;

// Where the command line writes: the listing (and the data of -o -) on
// standard output, messages and the progress line on `errorFd`.
struct CommandLineIo {
  int errorFd = 2;
  // Whether to keep the progress line on `errorFd` (a terminal, no -q).
  bool progress = false;
  Clock* clock = nullptr;  // the progress line's; the steady clock if none
  // Acts on the signals that came, between the steps of long work.
  StopCheck stopCheck;
  // Whether a closed pipe on the output ends the run quietly (SIGPIPE's
  // default) rather than as a failure that is said (SIGPIPE left ignored).
  bool closedPipeEndsQuietly = true;
};

// What runCommandLine returns when the pipe that the output goes to was
// closed (and closedPipeEndsQuietly): the caller ends by SIGPIPE.
inline constexpr int kClosedPipeStatus = 128 + SIGPIPE;

// Runs the command line. Returns the exit status: 0 when every FILE was done
// without a problem, 1 when any had one, kClosedPipeStatus when the output's
// pipe was closed (nothing said about it, no further FILE begun). An ending signal stops it after
// the FILE it came in (its bytes written, its files closed); endingSignal() then tells the caller.
int runCommandLine(const CommandLine& commandLine, const CommandLineIo& io,
                   const DecodeKernel& kernel, const Pipeline& pipeline);
