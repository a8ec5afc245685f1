// The decoder's helper thread (the writer behind the decoding): started
// with every signal blocked, so that only the main thread acts on signals.
#pragma once

#include <functional>
#include <thread>

// Runs `body` on a thread of its own with every signal blocked. Returns a
// thread that is not joinable if none could be started: the caller then
// does the work itself.
std::thread startHelperThread(std::function<void()> body);
