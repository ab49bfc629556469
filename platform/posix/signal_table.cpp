/*
 * Installs the program's signal handlers from kHandledSignals and keeps, in one static
 * SignalState, the dispositions and signal stack it replaced, so that RestoreSignalDispositions
 * can put them back. Only signals whose Caught flag is set are restored or caught again.
 * DefaultSignalAction and CatchSignalAgain let a handler hand its signal to the default action and
 * later take it back. NoteSignalsThatEnd and HoldRewriteSignals act directly on the live
 * dispositions and signal mask, apart from the saved state.
 */
#include "platform/posix/signal_table.h"

#include <cstddef>
#include <iterator>

namespace {

constexpr size_t kSignalCount = std::size(kHandledSignals);

// What InstallSignalHandlers found and set, in plain storage a signal
// handler may read.
struct SignalState {
  SignalHandlers Handlers;
  struct sigaction Found[kSignalCount] = {};
  bool Caught[kSignalCount] = {};  // the program's handler is installed
  stack_t FoundStack = {};
  bool StackSet = false;
};
SignalState signals;

// Room for the kernel's signal frame (large with wide vector registers) and
// the crash handler's few calls, many times over.
alignas(64) char crashStack[64 * 1024];

SignalHandler HandlerOf(SignalRole role) {
  switch (role) {
    case SignalRole::Termination:
      return signals.Handlers.Termination;
    case SignalRole::Stop:
      return signals.Handlers.Stop;
    case SignalRole::Continue:
      return signals.Handlers.Continue;
    case SignalRole::Resize:
      return signals.Handlers.Resize;
    case SignalRole::Crash:
      return signals.Handlers.Crash;
  }
  // Reached only for a value outside the enum; a null handler makes Catch fail, so the signal is
  // left as found.
  return nullptr;
}

bool Catch(const HandledSignal& entry) {
  struct sigaction action {};
  action.sa_handler = HandlerOf(entry.Role);
  sigemptyset(&action.sa_mask);
  // A crash handler ends with the signal raised again: SA_RESETHAND gives it
  // its default action on entry, SA_NODEFER lets the raise act at once.
  action.sa_flags =
      entry.Role == SignalRole::Crash ? SA_RESETHAND | SA_NODEFER | SA_ONSTACK : SA_RESTART;
  // A role with no handler is not caught, so RestoreSignalDispositions leaves that signal
  // untouched.
  return action.sa_handler != nullptr && sigaction(entry.Number, &action, nullptr) == 0;
}

bool FoundIgnored(const struct sigaction& found) {
  // With SA_SIGINFO the handler lives in sa_sigaction, so sa_handler cannot be compared with
  // SIG_IGN.
  return (found.sa_flags & SA_SIGINFO) == 0 && found.sa_handler == SIG_IGN;
}

}  // namespace

void InstallSignalHandlers(const SignalHandlers& handlers) {
  // Undoes an earlier install first, so that a second call records the original dispositions
  // rather than its own handlers.
  RestoreSignalDispositions();
  signals.Handlers = handlers;
  stack_t stack{};
  stack.ss_sp = crashStack;
  stack.ss_size = sizeof crashStack;
  // The previous signal stack is kept so it can be put back, but only if this one was set.
  signals.StackSet = sigaltstack(&stack, &signals.FoundStack) == 0;
  for (size_t i = 0; i < kSignalCount; ++i) {
    const HandledSignal& entry = kHandledSignals[i];
    // A signal whose disposition cannot be read is left alone and stays uncaught.
    if (sigaction(entry.Number, nullptr, &signals.Found[i]) != 0) continue;
    if (KeptIgnored(entry.Role) && FoundIgnored(signals.Found[i])) continue;
    signals.Caught[i] = Catch(entry);
  }
}

void RestoreSignalDispositions() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (!signals.Caught[i]) continue;
    sigaction(kHandledSignals[i].Number, &signals.Found[i], nullptr);
    signals.Caught[i] = false;
  }
  if (signals.StackSet) sigaltstack(&signals.FoundStack, nullptr);
  signals.StackSet = false;
}

void DefaultSignalAction(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void CatchSignalAgain(int sig) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    // Only signals this module caught get their handler back; others keep whatever action they
    // have.
    if (kHandledSignals[i].Number == sig && signals.Caught[i]) Catch(kHandledSignals[i]);
  }
}

void NoteSignalsThatEnd(SignalHandler handler) {
  for (const HandledSignal& entry : kHandledSignals) {
    if (entry.Role != SignalRole::Termination) continue;
    struct sigaction found {};
    // The current disposition may already be the installed handler; it is replaced unless it is
    // ignored.
    if (sigaction(entry.Number, nullptr, &found) != 0 || FoundIgnored(found)) continue;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(entry.Number, &action, nullptr);
  }
}

void HoldRewriteSignals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (const HandledSignal& entry : kHandledSignals) {
    if (HeldWhileRewriting(entry.Role)) sigaddset(&set, entry.Number);
  }
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}
