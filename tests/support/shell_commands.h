// Command lines for sh that start the real program the ways a user's shell
// does, for a TmuxSession, and what they leave behind for the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

// The program under test as a word of a command line.
std::string programCommand();

// Runs `command` in the current directory and records around it: the
// terminal's settings before and after it (stty -g into before.stty and
// after.stty), its exit status as a row "exit=N", then a row "finished" once
// all is recorded. The window then stays open.
std::string recordedRun(const std::string& command);

// Succeeds when the settings recorded after the run are those from before.
::testing::AssertionResult settingsRestored();

// The program, started by an inner shell that first writes its process id
// to `pidFile`, so that the test can signal the program itself; `arguments`
// (redirections included) follow the program's name. It goes inside single
// quotes no better than the program's path and the arguments do.
std::string programWritingPid(const std::string& pidFile = "qvn.pid",
                              const std::string& arguments = "");

// The process id in `path` once it is written out, line end included; -1
// if that has not happened within 10 seconds.
pid_t readPid(const std::string& path = "qvn.pid");
