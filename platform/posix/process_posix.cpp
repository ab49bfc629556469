// Process services for POSIX.

#include <execinfo.h>
#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/accounts.h"
#include "platform/posix/signal_table.h"
#include "platform/process.h"

// Gives the program its process services on POSIX: environment lookup, stack capture, unbuffered
// writes to the standard streams, signal-driven ending and the switch to another account's rights.
// The command-line mode calls NoteTerminationSignals, which swaps in a handler that only stores
// the signal number, and later reads it through TerminationNoted. EndAsSignalled and Halt both
// finish through _exit after flushing the stdio streams. FindAccount fills an Account, and
// TakeRightsOf then applies it: groups first, the user last.
extern char** environ;

std::string EnvironmentValue(const std::string& name) {
  return FindEnvironmentValue(environ, name);
}

const bool kOnWindows = false;

// There is no active ANSI code page here.
int ActiveCodePage() {
  return 0;
}

std::vector<uint32_t> CaptureCodeAddresses(int skip, int max) {
  // One slot more than skip plus max, for this function's own frame; with skip 1 and max 3 the
  // buffer holds 5 frames and indices 2 to 4 are kept.
  std::vector<void*> frames(static_cast<size_t>(max + skip + 1));
  int count = backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<uint32_t> addresses;
  for (int i = skip + 1; i < count && static_cast<int>(addresses.size()) < max; ++i) {
    addresses.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frames[i])));
  }
  return addresses;
}

namespace {

bool WriteAll(int fd, const std::string& text, std::string* failure) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal before any byte moved is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero-byte write counts as a failure, so the loop cannot spin without progress.
      if (failure != nullptr) *failure = n < 0 ? std::strerror(errno) : "nothing was written";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The signal the command-line mode noted; a signal handler writes it.
volatile sig_atomic_t notedSignal = 0;

void NoteSignal(int sig) {
  notedSignal = sig;
}

}  // namespace

bool WriteStandardOutput(const std::string& text, std::string* failure) {
  return WriteAll(STDOUT_FILENO, text, failure);
}

bool WriteStandardError(const std::string& text, std::string* failure) {
  return WriteAll(STDERR_FILENO, text, failure);
}

void KeepRunningOnBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

void NoteTerminationSignals() {
  notedSignal = 0;
  NoteSignalsThatEnd(NoteSignal);
}

int TerminationNoted() {
  return notedSignal;
}

int SignalledExitStatus(int sig) {
  return 128 + sig;
}

// Ends the process so that its parent sees the signal, with exit status 128 plus the signal as a
// fallback, for example 143 for SIGTERM (15).
void EndAsSignalled(int sig) {
  std::fflush(nullptr);
  DefaultSignalAction(sig);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // The signal may be blocked while its own handler runs or while HoldTerminationSignals holds it;
  // unblocking lets the raise act at once.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(SignalledExitStatus(sig));
}

// Runs the exit procedures before the report, so they can still change ExitCode or ErrorPending;
// _exit then skips atexit handlers and static destructors.
void Halt(int exitCode) {
  Process.ExitCode = exitCode;
  RunExitProcs();
  if (Process.ErrorPending) WriteStandardOutput(PlatformErrorReport(Process));
  std::fflush(nullptr);
  _exit(Process.ExitCode);
}

void HoldTerminationSignals(bool hold) {
  HoldRewriteSignals(hold);
}

bool RunningAsRoot() {
  return geteuid() == 0;
}

uint32_t RunningUser() {
  return geteuid();
}

bool FindAccount(const std::string& nameOrNumber, uint32_t group, Account& account) {
  account = Account{};
  // Ten decimal digits at most, so stoul cannot overflow; a string such as "12a" counts as a name.
  const bool number = !nameOrNumber.empty() && nameOrNumber.size() <= 10 &&
                      nameOrNumber.find_first_not_of("0123456789") == std::string::npos;
  std::optional<UserAccount> found;
  if (number) {
    const unsigned long id = std::stoul(nameOrNumber);
    // Values of 32 bits all set are refused, which also takes out the id that setresuid reads as
    // leave unchanged.
    if (id >= 0xFFFFFFFFul) return false;
    found = UserById(static_cast<uid_t>(id));
    // A number with no account entry is still accepted, with the caller's group and Listed left
    // false; for example "1000" with no entry gives User 1000 and Group set to group.
    account.User = static_cast<uint32_t>(id);
    account.Group = group;
  } else {
    found = UserByName(nameOrNumber);
    if (!found) return false;
  }
  if (found) {
    account.User = found->User;
    account.Group = found->Group;
    account.Name = found->Name;
    account.Listed = true;
  }
  return true;
}

std::string TakeRightsOf(const Account& account) {
  const auto group = static_cast<gid_t>(account.Group);
  // The groups first, while root may still set them; the user last, for
  // good: real, effective and saved alike, so that nothing can take root's
  // rights back.
  const int error =
      account.Listed ? JoinGroups(account.Name, group) : (setgroups(1, &group) == 0 ? 0 : errno);
  if (error != 0) return std::string("cannot take the account's groups: ") + std::strerror(error);
  if (setresgid(group, group, group) != 0)
    return std::string("cannot take the account's group: ") + std::strerror(errno);
  const auto user = static_cast<uid_t>(account.User);
  if (setresuid(user, user, user) != 0)
    return std::string("cannot take the account's rights: ") + std::strerror(errno);
  // Once the user is not root, getting root back must fail; a successful setuid(0) means the
  // switch did not hold.
  if (user != 0 && setuid(0) == 0) return "root's rights could be taken back";
  return "";
}
