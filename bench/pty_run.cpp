/*
 * Starts the program in a pseudo-terminal session, optionally behind strace, and drives it by key
 * waits until it exits or one shared deadline passes. The environment is ours, with TERM and the
 * script's entries laid over it. At each key wait the loop samples peak memory, takes the first
 * frame and the idle CPU at the first wait, and sends the next scripted key. The output, timings
 * and exit status are then judged into Ok or an Error text.
 */
#include "pty_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench.h"
#include "support/process_usage.h"
#include "support/pty_session.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Our own environment with the script's entries put in, each replacing an
// entry of the same name.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  for (const std::string& entry : added) {
    // The name keeps its '=' so that replacing TERM does not also drop an entry such as TERMINAL.
    // Entries later in `added` win over earlier ones, which lets the script override TERM=xterm.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    environment.push_back(entry);
  }
  return environment;
}

}  // namespace

PtyResult RunInPty(const std::string& executable, const PtyScript& script) {
  PtyResult result;
  PtyOptions options;
  if (!script.StraceLog.empty()) {
    options.Argv = {"strace",      "-f", "-qq",           "-e", "trace=write", "-e",
                    "signal=none", "-o", script.StraceLog};
    options.ProgramIsChild = true;
  }
  options.Argv.push_back(executable);
  options.Argv.insert(options.Argv.end(), script.Arguments.begin(), script.Arguments.end());
  // The program draws only on a terminal it knows can: the pseudo-terminal
  // here is one, whatever the benchmark itself runs in.
  std::vector<std::string> environment = {"TERM=xterm"};
  environment.insert(environment.end(), script.Environment.begin(), script.Environment.end());
  options.Environment = EnvironmentWith(environment);
  options.Columns = script.Columns;
  options.Rows = script.Rows;

  // One deadline covers every key wait and the final exit wait; timeLeft never goes below zero.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(script.TimeoutSeconds));
  auto timeLeft = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  PtySession session;
  if (!session.Start(options)) {
    result.Error = session.Error();
    return result;
  }
  const pid_t program = session.ProgramPid();
  // `wait` counts key waits from zero and selects Keys[wait], then MoreKeys once the script is
  // used up.
  for (size_t wait = 0; session.WaitForKeyWait(timeLeft()); ++wait) {
    result.PeakKiB = std::max(result.PeakKiB, PeakResidentKiB(program));
    if (wait == 0) {
      result.FirstFrameSeconds = Seconds(session.LastOutputAt() - session.StartedAt());
      result.FirstFrame = session.Output();
      if (script.IdleSeconds > 0) {
        const long long ticks = CpuTicks(program);
        const double scheduled = ScheduledSeconds(program);
        const auto idleStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(script.IdleSeconds));
        // Clock ticks become seconds by the ticks-per-second rate: 5 ticks at 100 per second are
        // 0.05 s.
        result.IdleStatCpuSeconds = static_cast<double>(CpuTicks(program) - ticks) /
                                    static_cast<double>(sysconf(_SC_CLK_TCK));
        result.IdleSchedCpuSeconds = ScheduledSeconds(program) - scheduled;
        result.IdleWallSeconds = Seconds(Clock::now() - idleStart);
      }
    }
    const std::string& key = wait < script.Keys.size() ? script.Keys[wait] : script.MoreKeys;
    // With no key to send the program waits on until the time runs out.
    if (key.empty()) break;
    // A failed send is recorded, but the loop goes on, so the run still ends by exit or timeout.
    if (!session.Send(key)) result.Error = "could not send a key";
  }
  PtyExit exit;
  // False when the time ran out; the program is then killed.
  const bool finished = session.WaitForExit(exit, timeLeft());
  result.WallSeconds = Seconds(Clock::now() - session.StartedAt());
  result.Output = session.Output();
  result.KeyWaits = session.KeyWaits();
  // On a timeout MaxRssKiB and ExitStatus stay at -1.
  if (!finished) {
    result.Error = "timed out after " + Fixed(script.TimeoutSeconds, 0) + " s";
    return result;
  }
  result.MaxRssKiB = session.Usage().ru_maxrss;
  // A signal gives 128 plus its number, as shells report it: signal 9 gives 137.
  result.ExitStatus = exit.Exited ? exit.Code : 128 + exit.Signal;
  if (result.Error.empty()) {
    if (result.ExitStatus != 0) {
      result.Error = "exit status " + std::to_string(result.ExitStatus);
    } else if (result.KeyWaits < static_cast<int>(script.Keys.size())) {
      result.Error = "the program ended with keys of the script left";
    } else {
      result.Ok = true;
    }
  }
  return result;
}
