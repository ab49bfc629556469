#include "platform/posix/signal_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/process.h"

namespace {

void OnTermination(int) {}
void OnStop(int) {}
void OnContinue(int) {}
void OnResize(int) {}
void Found(int) {}

// Says that it ran, then ends the program as the program's own crash
// handler does.
void OnCrash(int sig) {
  constexpr char kRan[] = "crash handler ran\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kRan, sizeof kRan - 1);
  DefaultSignalAction(sig);
  raise(sig);
}

constexpr SignalHandlers kHandlers = {.Termination = OnTermination,
                                      .Stop = OnStop,
                                      .Continue = OnContinue,
                                      .Resize = OnResize,
                                      .Crash = OnCrash};

struct sigaction Disposition(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now;
}

void SetHandler(int sig, SignalHandler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// The test process's dispositions and signal mask are put back after each
// test, whatever it did to them.
class SignalTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const HandledSignal& entry : kHandledSignals)
      before_[entry.Number] = Disposition(entry.Number);
    sigprocmask(SIG_SETMASK, nullptr, &mask_);
  }
  void TearDown() override {
    RestoreSignalDispositions();
    for (const auto& [sig, action] : before_) sigaction(sig, &action, nullptr);
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
  }

  std::map<int, struct sigaction> before_;
  sigset_t mask_;
};

TEST_F(SignalTable, EachSignalGetsItsRolesHandlerAndWhatWasFoundComesBack) {
  // Found: SIGINT and SIGTSTP ignored, as a shell without job control
  // starts a background job; SIGQUIT and SIGSEGV with a handler of their
  // own; SIGHUP ignored; the rest as they are.
  SetHandler(SIGINT, SIG_IGN);
  SetHandler(SIGTSTP, SIG_IGN);
  SetHandler(SIGQUIT, Found);
  SetHandler(SIGSEGV, Found);
  SetHandler(SIGHUP, SIG_IGN);
  std::map<int, struct sigaction> found;
  for (const HandledSignal& entry : kHandledSignals)
    found[entry.Number] = Disposition(entry.Number);
  stack_t stackFound{};
  sigaltstack(nullptr, &stackFound);

  InstallSignalHandlers(kHandlers);
  struct Case {
    int sig;
    SignalHandler handler;
  };
  const Case installed[] = {
      {SIGINT, SIG_IGN},  {SIGTERM, OnTermination}, {SIGHUP, SIG_IGN},    {SIGQUIT, OnTermination},
      {SIGTSTP, SIG_IGN}, {SIGCONT, OnContinue},    {SIGWINCH, OnResize}, {SIGSEGV, OnCrash},
      {SIGABRT, OnCrash}, {SIGBUS, OnCrash},        {SIGFPE, OnCrash},    {SIGILL, OnCrash},
  };
  for (const Case& c : installed) {
    SCOPED_TRACE(sigabbrev_np(c.sig));
    const struct sigaction now = Disposition(c.sig);
    EXPECT_EQ(now.sa_handler, c.handler);
    if (c.handler == OnCrash) {
      EXPECT_EQ(now.sa_flags & (SA_RESETHAND | SA_NODEFER | SA_ONSTACK),
                SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    } else if (c.handler != SIG_IGN) {
      EXPECT_NE(now.sa_flags & SA_RESTART, 0) << "interrupted calls are not restarted";
    }
  }
  stack_t stackNow{};
  sigaltstack(nullptr, &stackNow);
  EXPECT_EQ(stackNow.ss_flags & SS_DISABLE, 0) << "no stack of their own for the crash handlers";

  // Taken away for a stop, then given back.
  DefaultSignalAction(SIGTERM);
  EXPECT_EQ(Disposition(SIGTERM).sa_handler, SIG_DFL);
  CatchSignalAgain(SIGTERM);
  EXPECT_EQ(Disposition(SIGTERM).sa_handler, OnTermination);
  // A signal kept ignored is not caught again.
  CatchSignalAgain(SIGTSTP);
  EXPECT_EQ(Disposition(SIGTSTP).sa_handler, SIG_IGN);

  RestoreSignalDispositions();
  for (const HandledSignal& entry : kHandledSignals) {
    SCOPED_TRACE(sigabbrev_np(entry.Number));
    const struct sigaction now = Disposition(entry.Number);
    EXPECT_EQ(now.sa_handler, found[entry.Number].sa_handler);
    // The C library may add flags of its own (SA_RESTORER) to any it sets.
    constexpr int kFlags = SA_RESTART | SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    EXPECT_EQ(now.sa_flags & kFlags, found[entry.Number].sa_flags & kFlags);
  }
  sigaltstack(nullptr, &stackNow);
  EXPECT_EQ(stackNow.ss_flags, stackFound.ss_flags);
  EXPECT_EQ(stackNow.ss_sp, stackFound.ss_sp);
}

// Ending and stopping wait while a file is rewritten; continuing, a resize
// and a crash do not.
TEST_F(SignalTable, HoldingBlocksTheSignalsThatEndOrStopTheProgram) {
  struct Case {
    int sig;
    bool held;
  };
  const Case cases[] = {
      {SIGINT, true},   {SIGTERM, true},  {SIGHUP, true},    {SIGQUIT, true},
      {SIGTSTP, true},  {SIGCONT, false}, {SIGWINCH, false}, {SIGSEGV, false},
      {SIGABRT, false}, {SIGBUS, false},  {SIGFPE, false},   {SIGILL, false},
  };
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  HoldTerminationSignals(true);
  sigset_t held;
  sigprocmask(SIG_SETMASK, nullptr, &held);
  for (const Case& c : cases)
    EXPECT_EQ(sigismember(&held, c.sig) == 1, c.held) << sigabbrev_np(c.sig);
  HoldTerminationSignals(false);
  sigset_t after;
  sigprocmask(SIG_SETMASK, nullptr, &after);
  for (const Case& c : cases) EXPECT_EQ(sigismember(&after, c.sig), 0) << sigabbrev_np(c.sig);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void WriteToAnInaccessiblePage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

volatile int recursionEnd = -1;

int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == recursionEnd) return 0;
  return Recurse(depth + 1) + frame[0];
}

void OverflowTheStack() {
  Recurse(0);
}

// Real faults, not sent signals: the crash handler runs (after a stack
// overflow too, on its own stack), and the program still dies of the
// fault's own signal.
TEST_F(SignalTable, ACrashRunsTheHandlerThenEndsByItsSignal) {
  struct Case {
    const char* name;
    void (*crash)();
    int sig;
  };
  const Case cases[] = {
      {"a write to an inaccessible page", WriteToAnInaccessiblePage, SIGSEGV},
      {"abort", std::abort, SIGABRT},
      {"a stack overflow", OverflowTheStack, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address sanitizer keeps stack overflows for itself.
    if (kAddressSanitizer && c.crash == OverflowTheStack) continue;
    EXPECT_EXIT(
        {
          InstallSignalHandlers(kHandlers);
          c.crash();
        },
        ::testing::KilledBySignal(c.sig), "crash handler ran");
  }
}

}  // namespace
