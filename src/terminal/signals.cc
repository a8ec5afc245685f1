#include "terminal/signals.h"

#include <csignal>

#include "terminal/ending.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resize = 0;

void onStop(int) { g_stop = 1; }
void onResize(int) { g_resize = 1; }

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns with EINTR
  sigaction(signal, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) handle(s, onStop);
  handle(SIGWINCH, onResize);
  handle(SIGPIPE, SIG_IGN);
  handle(SIGXFSZ, SIG_IGN);
}

bool stopRequested() { return g_stop != 0; }

void checkStop() {
  if (g_stop) throw ProgramEnd{};
}

bool takeResize() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}
