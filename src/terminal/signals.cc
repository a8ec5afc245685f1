#include "terminal/signals.h"

#include <unistd.h>

#include "terminal/ending.h"

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

volatile sig_atomic_t g_ending = 0;  // the first ending signal
volatile sig_atomic_t g_stop = 0;    // a stop signal not yet acted on
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_continues = 0;  // SIGCONTs so far (it may wrap)
sig_atomic_t g_continuesAtTake = 0;     // g_continues when the stop was taken
volatile sig_atomic_t g_resize = 0;
bool g_hangUpHandled = false;  // SIGHUP was not left ignored
SignalPoll* g_poll = nullptr;

// The first decides how the program ends, however many come before it acts.
void onEnding(int signal) {
  if (g_ending == 0) g_ending = signal;
}
void onStop(int signal) { g_stop = signal; }
// A continue cancels a stop not yet acted on, as the system does with a
// stop signal still pending when SIGCONT comes.
void onContinue(int) {
  g_stop = 0;
  g_continued = 1;
  g_continues = g_continues + 1;
}
void onResize(int) { g_resize = 1; }

// The stop signals and SIGCONT, held while the handler of any of them runs.
// The system may deliver a continue that comes just after a stop before the
// stop's handler has run (their frames nest, the later one on top); held,
// it waits until the stop's handler is done, so the flags see them in the
// order they were sent, and a continue still cancels the stop before it.
sigset_t jobControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  sigaddset(&set, SIGCONT);
  return set;
}

void handle(int signal, void (*handler)(int), const sigset_t* held = nullptr) {
  struct sigaction action {};
  action.sa_handler = handler;
  if (held != nullptr) {
    action.sa_mask = *held;
  } else {
    sigemptyset(&action.sa_mask);
  }
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns with EINTR
  sigaction(signal, &action, nullptr);
}

bool leftIgnored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Handles `signal` unless the parent left it ignored (nohup, a background
// job of a shell without job control); true if it is handled.
bool handleUnlessIgnored(int signal, void (*handler)(int), const sigset_t* held = nullptr) {
  if (leftIgnored(signal)) return false;
  handle(signal, handler, held);
  return true;
}

void unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void installSignalHandlers() {
  for (int s : kEndingSignals) {
    const bool handled = handleUnlessIgnored(s, onEnding);
    if (s == SIGHUP) g_hangUpHandled = handled;
  }
  const sigset_t jobControl = jobControlSignals();
  for (int s : kStopSignals) handleUnlessIgnored(s, onStop, &jobControl);
  handle(SIGCONT, onContinue, &jobControl);
  handle(SIGWINCH, onResize);
  handle(SIGPIPE, SIG_IGN);
  handle(SIGXFSZ, SIG_IGN);
}

int endingSignal() { return g_ending; }

bool stopRequested() { return g_ending != 0; }

void noteHangUp() {
  if (g_hangUpHandled && g_ending == 0) g_ending = SIGHUP;
}

void reraiseEndingSignal() {
  const int signal = g_ending;
  handle(signal, SIG_DFL);
  unblock(signal);
  ::raise(signal);
  ::_exit(128 + signal);
}

void checkStop() {
  if (g_ending) throw ProgramEnd{};
  if (g_poll != nullptr) {
    g_poll->poll();
    return;
  }
  if (int signal = takeStopSignal()) stopProcess(signal);
  takeContinue();
}

void setSignalPoll(SignalPoll* poll) { g_poll = poll; }

void releaseSignalPoll(SignalPoll* poll) {
  if (g_poll == poll) g_poll = nullptr;
}

bool signalsWaiting() { return g_stop != 0 || g_continued != 0 || g_resize != 0; }

int takeStopSignal() {
  // Counted first: a continue from here on shows in the count, whether or
  // not it came in time to clear the flag.
  g_continuesAtTake = g_continues;
  const int signal = g_stop;
  g_stop = 0;
  return signal;
}

bool takeContinue() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

// The stop is raised while it is blocked, so that it waits as a pending
// signal: a continue that comes from then on discards it, as the system
// does. A continue that came between the take and the raise shows in the
// count, and the waiting stop is discarded by ignoring it for a moment.
// Only then is it unblocked, and the process stops, unless a continue has
// come in between.
void stopProcess(int signal) {
  struct sigaction previous {};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigset_t stopOnly;
  sigemptyset(&stopOnly);
  sigaddset(&stopOnly, signal);
  sigset_t mask;
  sigprocmask(SIG_BLOCK, &stopOnly, &mask);
  sigaction(signal, &byDefault, &previous);
  ::raise(signal);
  if (g_continues != g_continuesAtTake) {
    struct sigaction ignore = byDefault;
    ignore.sa_handler = SIG_IGN;
    sigaction(signal, &ignore, nullptr);
  } else {
    // The stop itself and SIGCONT get through, so that the process stops
    // here and the continue is seen before this returns.
    sigset_t open = stopOnly;
    sigaddset(&open, SIGCONT);
    sigprocmask(SIG_UNBLOCK, &open, nullptr);
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  sigaction(signal, &previous, nullptr);
}

bool takeResize() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}

void addHandledSignals(sigset_t* set) {
  for (int s : kEndingSignals) sigaddset(set, s);
  for (int s : kStopSignals) sigaddset(set, s);
  sigaddset(set, SIGCONT);
  sigaddset(set, SIGWINCH);
}
