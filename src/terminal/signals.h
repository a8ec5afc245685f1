// Signals, turned into flags that the program polls: SIGTERM, SIGHUP, SIGINT
// and SIGQUIT ask the program to end (files written and closed, terminal
// restored); SIGWINCH says the window changed size. SIGPIPE and SIGXFSZ are
// ignored, so a closed terminal or a file-size limit shows up as a failed write.
#pragma once

void installSignalHandlers();
// True once an ending signal has arrived.
bool stopRequested();
// Throws ProgramEnd if an ending signal has arrived.
void checkStop();
// True once after each change of the window size.
bool takeResize();
