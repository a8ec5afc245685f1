// The decoder's helper threads (the writer behind the decoding, the
// decoding workers): started with every signal blocked, so that only the
// main thread acts on signals; and how many processors they may run on.
#pragma once

#include <functional>
#include <thread>

// Runs `body` on a thread of its own with every signal blocked. Returns a
// thread that is not joinable if none could be started: the caller then
// does the work itself.
std::thread startHelperThread(std::function<void()> body);

// How many processors this process may run on (its affinity mask); 1 if
// that cannot be told.
int usableProcessors();
