#pragma once
// The signals the program handles on a POSIX system, in one table with what
// each does. The handlers are installed from it, the dispositions found
// before them are put back from it, and the signals that wait while a file
// is rewritten are taken from it.

#include <signal.h>

enum class SignalRole {
  Termination,  // ends the program as the signal would, the terminal put back
  Stop,         // stops it with the terminal put back; raw mode again on continuing
  Continue,     // takes the terminal again after a stop
  Resize,       // the terminal changed its size: a repaint
  Crash,        // a fault: the terminal put back, then the signal's default action
};

struct HandledSignal {
  int Number;
  SignalRole Role;
};

inline constexpr HandledSignal kHandledSignals[] = {
    {SIGINT, SignalRole::Termination}, {SIGTERM, SignalRole::Termination},
    {SIGHUP, SignalRole::Termination}, {SIGQUIT, SignalRole::Termination},
    {SIGTSTP, SignalRole::Stop},       {SIGCONT, SignalRole::Continue},
    {SIGWINCH, SignalRole::Resize},    {SIGSEGV, SignalRole::Crash},
    {SIGABRT, SignalRole::Crash},      {SIGBUS, SignalRole::Crash},
    {SIGFPE, SignalRole::Crash},       {SIGILL, SignalRole::Crash},
};

// Ending or stopping the program waits while a file is rewritten, so that
// the file is whole first. A crash cannot wait.
constexpr bool HeldWhileRewriting(SignalRole role) {
  return role == SignalRole::Termination || role == SignalRole::Stop;
}

// A termination or stop signal the program was started with ignored (nohup,
// a background job of a shell without job control) stays ignored: whoever
// started it asked for that.
constexpr bool KeptIgnored(SignalRole role) {
  return role == SignalRole::Termination || role == SignalRole::Stop;
}

using SignalHandler = void (*)(int);

// The program's handler for each role.
struct SignalHandlers {
  SignalHandler Termination = nullptr;
  SignalHandler Stop = nullptr;
  SignalHandler Continue = nullptr;
  SignalHandler Resize = nullptr;
  SignalHandler Crash = nullptr;
};

// Gives every signal of the table its role's handler and keeps the
// dispositions found. The crash handlers run on a stack of their own, so
// that they run after an overflow of the program's stack too; by the time
// one runs its signal has its default action again and is not blocked, so
// that raising it again ends the program at once. The other handlers
// restart interrupted system calls.
void InstallSignalHandlers(const SignalHandlers& handlers);

// Puts back every disposition InstallSignalHandlers found, and the signal
// stack it found.
void RestoreSignalDispositions();

// Gives `sig` its default action, or its handler from InstallSignalHandlers
// again; safe in a signal handler.
void DefaultSignalAction(int sig);
void CatchSignalAgain(int sig);

// The command-line mode's handler for the signals that end the program: it
// only notes the signal, and interrupted system calls restart. A signal
// found ignored stays ignored.
void NoteSignalsThatEnd(SignalHandler handler);

// Blocks or unblocks the signals held while a file is rewritten.
void HoldRewriteSignals(bool hold);
