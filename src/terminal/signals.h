// Signals, turned into flags that the program polls. SIGTERM, SIGHUP, SIGINT
// and SIGQUIT ask the program to end (files written and closed, terminal
// restored), after which it ends by that same signal. SIGTSTP, SIGTTIN and
// SIGTTOU stop it: the terminal is handed back first and taken again when
// SIGCONT continues it. SIGWINCH says the window changed size. A signal that
// the parent left ignored stays ignored. SIGPIPE and SIGXFSZ are ignored, so
// a closed terminal or a file-size limit shows up as a failed write.
#pragma once

#include <csignal>

void installSignalHandlers();

// The ending signal that arrived first (0 if none).
int endingSignal();
// True once an ending signal has arrived.
bool stopRequested();
// Takes the terminal's hang-up as a SIGHUP (unless the parent left SIGHUP
// ignored): the input is gone for good, and the program ends by it.
void noteHangUp();
// Ends the process by the ending signal that arrived: its default action
// restored, unblocked and raised. Exit status 128 + N if that ever returns.
[[noreturn]] void reraiseEndingSignal();

// Acts on the signals that arrived: an ending signal throws ProgramEnd; a
// stop hands the terminal back, stops the process and, once it continues,
// takes the terminal again and redraws. Called between the steps of long
// work (the encoded file's reader calls it at every refill of its
// read-ahead), so it also lets the terminal draw what is due.
void checkStop();

// The terminal's part of checkStop(), registered by the terminal while it
// holds the screen.
class SignalPoll {
 public:
  // Acts on stops and continues, and draws what is due. Never throws.
  virtual void poll() = 0;

 protected:
  ~SignalPoll() = default;
};
void setSignalPoll(SignalPoll* poll);
// Takes `poll` away again, if it is still the one registered.
void releaseSignalPoll(SignalPoll* poll);

// True if a stop, a continue or a window change is waiting to be acted on:
// a cheap test for the places that poll.
bool signalsWaiting();
// The job-control stop signal that arrived (0 if none), taken once. A
// SIGCONT that comes after it cancels it: it is then no longer there to take.
int takeStopSignal();
// True once after each SIGCONT.
bool takeContinue();
// Stops the process by `signal`'s default action, the stop signal just taken;
// returns once it continues, or at once if a SIGCONT came after the take (or
// the system discards the stop).
void stopProcess(int signal);
// True once after each change of the window size.
bool takeResize();

// Every signal the program acts on, for masks that keep them from slipping
// in between a check of the flags and a wait.
void addHandledSignals(sigset_t* set);

// Blocks the signals the program acts on while it checks their flags, and
// unblocks them only inside ppoll (with previous()), so none can slip in
// between the check and the wait.
class SignalGuard {
 public:
  SignalGuard() {
    sigset_t blocked;
    sigemptyset(&blocked);
    addHandledSignals(&blocked);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalGuard() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;
  const sigset_t* previous() const { return &previous_; }

 private:
  sigset_t previous_;
};
