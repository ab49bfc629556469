#pragma once
// A program run with plain pipes and no terminal at all, the way cron, a
// script or `ssh host cmd` runs it: standard input from /dev/null, standard
// output and standard error read apart, in a session of its own so that it
// has no controlling terminal either.

#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct PipedOptions {
  std::vector<std::string> Argv;         // Argv[0] is the executable, found on PATH
  std::vector<std::string> Environment;  // the whole environment, "NAME=value"
  std::string WorkingDirectory;          // empty: the caller's
  // Runs in the child just before exec (another user, say). Only
  // async-signal-safe calls belong here.
  std::function<void()> BeforeExec;
};

struct PipedResult {
  bool Started = false;
  int Status = -1;  // the exit code, or 128 + the signal that ended it
  int Signal = 0;   // the signal that ended it, or 0
  std::string Output;
  std::string Errors;
  bool TimedOut = false;  // still running when the time ran out, and killed
};

class PipedProgram {
 public:
  explicit PipedProgram(const PipedOptions& options);
  ~PipedProgram();
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  // Reads both pipes until standard error holds `text`; false when the
  // program closed them first or `timeoutMs` passed.
  bool WaitForErrors(const std::string& text, int timeoutMs = 20000);
  // Reads both pipes to their end and waits for the program. When it has
  // not ended after `timeoutMs` (-1: no limit), its process group (it and
  // whatever it started) is killed and the result says so.
  PipedResult Finish(int timeoutMs = -1);
  pid_t Pid() const { return pid_; }

 private:
  // Reads what is there, waiting up to `timeoutMs` (-1: for ever) for
  // something; false once both pipes are closed.
  bool Pump(int timeoutMs);
  void KillAll();

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};  // standard output, standard error
  bool finished_ = false;
  PipedResult result_;
};

// Starts a program and finishes it.
PipedResult RunPiped(const PipedOptions& options);
