#pragma once
// Process services: the command line, the environment, end-of-program
// handlers, the exit code and the platform's report of a runtime error.

#include <cstdint>
#include <string>
#include <vector>

// The command line as the program was started; set once by main.
void SetCommandLine(int argc, char** argv);
// Argument n: 0 is the program path; past the count, empty.
std::string CommandArgument(int n);

// The first environment variable whose name matches without regard to case,
// else empty.
std::string EnvironmentValue(const std::string& name);
// The same search over a given environment block ("NAME=value" entries).
std::string FindEnvironmentValue(const char* const* environment, const std::string& name);

// The active ANSI code page; 0 on a platform that has none.
int ActiveCodePage();

// True on Windows: the help's examples are for cmd and Task Scheduler there,
// for a POSIX shell and cron elsewhere.
extern const bool kOnWindows;

using ExitProc = void (*)();

// What the end of the program reads: the exit code and a pending runtime
// error, the way a language runtime keeps them.
struct ProcessState {
  int ExitCode = 0;
  bool ErrorPending = false;
  uint16_t ErrorNumber = 0;
  uint32_t ErrorAddress = 0;
  std::vector<uint32_t> Trace;  // code addresses at the moment of the error
  std::vector<ExitProc> ExitProcs;
  std::vector<ExitProc> FinalProcs;
};
extern ProcessState Process;

// End-of-program handlers, run by Halt in the reverse order of registration.
void AddExitProc(ExitProc proc);
// Run after every end-of-program handler: puts the console back.
void AddFinalProc(ExitProc proc);

// Ends the program: the end-of-program handlers (last registered first), the
// final procedures, the platform's report of a pending runtime error on
// standard output, then the process exits with Process.ExitCode.
[[noreturn]] void Halt(int exitCode);

// A fatal runtime error: records the error number and its code address and
// ends the program through Halt; the handler that reports it (installed by
// the program) sets exit code 254. The one way the program stops on a
// failure it does not test for itself.
[[noreturn]] void RunError(uint16_t number);

// The process and file services' state back as a new process has it
// (tests, benchmarks).
void ResetPlatformState();

// Runs the handlers as Halt does, without ending the process (tests).
void RunExitProcs();
// "Runtime error N at $XXXXXXXX", a trace of code addresses and an empty line.
std::string PlatformErrorReport(const ProcessState& state);

// Up to `max` return addresses of the calling code, innermost first,
// skipping `skip` frames.
std::vector<uint32_t> CaptureCodeAddresses(int skip, int max);

// Writes bytes to standard output, looping on partial writes; false when
// not all of them could be written (a full disk, a closed pipe), with why
// in the system's words in `failure` when one is given.
bool WriteStandardOutput(const std::string& text, std::string* failure = nullptr);
// The same on standard error.
bool WriteStandardError(const std::string& text, std::string* failure = nullptr);

// A write to a closed pipe fails with an error the writer can report,
// instead of ending the program with SIGPIPE (nothing to do on Windows,
// which has no such signal).
void KeepRunningOnBrokenPipe();

// The command-line mode's way with the signals that end a program (Ctrl-C,
// Ctrl-\, SIGTERM, SIGHUP; on Windows Ctrl-C and Ctrl-Break, and closing
// the console): each is only noted, so that the run can end between two
// files, the file being converted finished, flushed and reported first. A
// signal the program was started with ignored stays ignored.
void NoteTerminationSignals();
// The signal noted since, else 0.
int TerminationNoted();
// The exit status of a program that `sig` ended, as a shell shows it
// (128 + the signal; on Windows the status Ctrl-C gives a console program).
int SignalledExitStatus(int sig);
// Ends the program as `sig` ends programs: the signal raised again with its
// default action (on Windows the status above).
[[noreturn]] void EndAsSignalled(int sig);

// While held, the signals that end or stop the program (Ctrl-C, Ctrl-\,
// SIGTERM, SIGHUP, Ctrl-Z) wait: a file being rewritten is finished (or put
// back) before the program ends or stops.
void HoldTerminationSignals(bool hold);

// Accounts and rights. On POSIX, root may take another account's rights
// for the rest of the run; Windows has no such change, and no account here
// is root.
struct Account {
  uint32_t User = 0;
  uint32_t Group = 0;
  std::string Name;     // empty for a number the account database does not know
  bool Listed = false;  // the account database knows it
};
// True when the process runs with root's rights.
bool RunningAsRoot();
// The account the process acts as now.
uint32_t RunningUser();
// The account a name or a number stands for; false for a name no account
// has (a number always stands for its account, listed or not, its group
// then `group`).
bool FindAccount(const std::string& nameOrNumber, uint32_t group, Account& account);
// Takes the account's rights for good: its groups (the account database's
// list where it is listed, else its group alone), its group, its user.
// Empty, or what failed in the system's words.
std::string TakeRightsOf(const Account& account);
