// What the program costs on a terminal: the bytes and write calls of a
// scripted session, the CPU it uses while a dialog waits, and the time to
// its first complete frame.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench.h"
#include "bench_consoles.h"
#include "old_records.h"
#include "platform/process.h"
#include "pty_run.h"
#include "support/scratch_files.h"
#include "textui/console.h"
#include "textui/dialog.h"
#include "textui/draw.h"
#include "update/entry.h"
#include "update/program_state.h"
#include "update/update_sequence.h"

namespace {

// The interactive session: Yes at the confirmation, five moves down the
// menu, Enter to convert the item reached, Enter at its outcome, Esc to
// leave the menu, Enter at the closing dialog.
const std::vector<std::string> kSessionKeys = {"\r",     "\x1b[B", "\x1b[B", "\x1b[B", "\x1b[B",
                                               "\x1b[B", "\r",     "\r",     "\x1b",   "\r"};
// Holds the same ten keys as kSessionKeys, for the in-process console: 13 for Enter, 0 with kDown
// for the extended Down key, 27 for Esc. The two lists must stay in step, or the in-process and
// pseudo-terminal sessions differ.
std::vector<PcKey> SessionPcKeys() {
  std::vector<PcKey> keys = {{13, 0}};
  for (int i = 0; i < 5; ++i) keys.push_back({0, kDown});
  keys.insert(keys.end(), {{13, 0}, {13, 0}, {27, 0}, {13, 0}});
  return keys;
}

// A new subdirectory `name` of `session` with the five files; its path.
std::string MakeSessionFiles(const TempDir& session, const std::string& name) {
  const std::string dir = session.Subdir(name);
  for (const std::string& file : BatchOrder()) {
    const ConversionSpec& spec = SpecOf(file);
    // Each file holds about 256 KiB of whole records, never a size the program would take for an
    // already converted file. A failed write ends the benchmark with status 2.
    if (!WriteOldFile(dir + "/" + file, spec, RecordCountFor(spec, 256 * 1024))) {
      std::fprintf(stderr, "tirven-bench: cannot write %s/%s\n", dir.c_str(), file.c_str());
      std::exit(2);
    }
  }
  return dir;
}

// The interactive main sequence, as the program runs it, over a given
// console device instead of the terminal.
void RunSessionInProcess(ConsoleDevice& device) {
  // State is reset before and after, so no earlier run leaks into this one and this one leaks into
  // nothing later; the command line is the program name alone.
  ResetProgramState();
  char program[] = "tirven-update";
  char* argv[] = {program, nullptr};
  SetCommandLine(1, argv);
  MainSequence(device, PlatformFiles());
  ResetProgramState();
}

// write() calls to the terminal (fd 1) in a strace log, and their bytes.
void CountTerminalWrites(const std::string& log, int& calls, uint64_t& bytes) {
  std::ifstream in(log);
  std::string line;
  calls = 0;
  bytes = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("write(1, ");
    // With -f, strace can split a call into an unfinished line and a resumed line; skipping the
    // resumed one counts each call once.
    if (at == std::string::npos || line.find("resumed") != std::string::npos) continue;
    ++calls;
    // strace pads short calls: "write(1, "...", 6)      = 6".
    const size_t equals = line.rfind("= ");
    if (equals != std::string::npos) bytes += std::strtoull(line.c_str() + equals + 2, nullptr, 10);
  }
}

std::string Percent(double value) {
  return Fixed(value, 3) + " %";
}

}  // namespace

// Runs the session three times, each on fresh copies of the files. The in-process run against a
// recording console yields the lower bound of the frames, the pseudo-terminal run gives the bytes,
// and the strace run gives the write count, so the byte count comes from an untraced run.
void RunTerminalBench(const BenchOptions& options, std::vector<BenchRow>& rows) {
  Progress("4 terminal output: scripted session in-process and in a pseudo-terminal");
  // Each run on a fresh copy of the files, in a directory whose path is as
  // long as the others': the dialogs show it.
  const TempDir session(options.ScratchDir);
  const std::string inProcess = MakeSessionFiles(session, "1");
  // TIRVEN points the in-process run at its copy and is removed afterwards; the pseudo-terminal
  // runs get their own copy through the script.
  setenv("TIRVEN", inProcess.c_str(), 1);
  RecordingConsole recorder(80, 25, SessionPcKeys());
  RunSessionInProcess(recorder);
  unsetenv("TIRVEN");
  const FrameBound bound = recorder.Bound();

  PtyScript script;
  script.Environment = {"TIRVEN=" + MakeSessionFiles(session, "2")};
  script.Keys = kSessionKeys;
  const PtyResult run = RunInPty(options.Executable, script);

  script.Environment = {"TIRVEN=" + MakeSessionFiles(session, "3")};
  script.StraceLog = session.PathOf("strace.log");
  const PtyResult traced = RunInPty(options.Executable, script);
  int writes = 0;
  uint64_t tracedBytes = 0;
  CountTerminalWrites(script.StraceLog, writes, tracedBytes);

  BenchRow bytes;
  bytes.Part = "4 terminal";
  bytes.Measure = "bytes written for the scripted session vs the lower bound of its frames";
  bytes.Target = "<= 1.3x";
  // The in-process session must use exactly the scripted keys, neither running dry nor leaving
  // any, or its bound does not describe the same session.
  if (!run.Ok || recorder.RanDry() || recorder.KeysLeft() != 0) {
    bytes.Result = "session failed: " + (run.Ok ? std::string("key script mismatch") : run.Error);
    bytes.Met = 0;
  } else {
    // Example: 13000 bytes written against a bound of 10000 give 1.300x, just within the target.
    const double ratio =
        static_cast<double>(run.Output.size()) / static_cast<double>(bound.Total());
    bytes.Result = std::to_string(run.Output.size()) + " B vs " + std::to_string(bound.Total()) +
                   " B: " + Fixed(ratio, 3) + "x";
    bytes.Met = ratio <= 1.3 ? 1 : 0;
  }
  rows.push_back(bytes);
  // Gives the breakdown of the bound, pushed whatever the outcome above, with no target and Met
  // -1.
  rows.push_back({"4 terminal",
                  "the bound: " + std::to_string(bound.ChangedCells) + " changed cells in " +
                      std::to_string(bound.Runs) + " runs, " + std::to_string(bound.ColourChanges) +
                      " colour changes",
                  std::to_string(bound.CellBytes) + " B cells + " +
                      std::to_string(bound.MoveBytes) + " B moves + " +
                      std::to_string(bound.ColourBytes) + " B colours",
                  "", -1});

  BenchRow calls;
  calls.Part = "4 terminal";
  // Each flush, cursor move and cursor shape counts as one update, plus one at the start and one
  // at the end. So 20 flushes, 10 moves and 4 shapes give 36 updates, and 36 writes make 1.00.
  const int updates =
      recorder.ShowCalls() + recorder.CursorCalls() + recorder.VisibilityCalls() + 2;
  calls.Measure = "write() calls per console update (" + std::to_string(recorder.ShowCalls()) +
                  " cell flushes, " + std::to_string(recorder.CursorCalls()) + " cursor moves, " +
                  std::to_string(recorder.VisibilityCalls()) + " cursor shapes, start, end)";
  calls.Target = "1";
  if (!traced.Ok || writes == 0) {
    calls.Result = "not measured: " + (traced.Ok ? std::string("no strace log") : traced.Error);
    calls.Met = 0;
  } else {
    const double perUpdate = static_cast<double>(writes) / updates;
    calls.Result = std::to_string(writes) + " writes / " + std::to_string(updates) +
                   " updates = " + Fixed(perUpdate, 2);
    // A difference between strace's byte sum and the captured output is shown, but it does not
    // change Met.
    if (tracedBytes != traced.Output.size()) {
      calls.Result += " (strace counts " + std::to_string(tracedBytes) + " B, the terminal got " +
                      std::to_string(traced.Output.size()) + " B)";
    }
    calls.Met = perUpdate <= 1.0 ? 1 : 0;
  }
  rows.push_back(calls);
}

void RunIdleBench(const BenchOptions& options, std::vector<BenchRow>& rows) {
  Progress("5 idle: the confirmation dialog waits " + Fixed(options.IdleSeconds, 0) +
           " s for a key");
  PtyScript script;
  script.Environment = {"TIRVEN=" + options.ScratchDir + "/idle"};
  // The program shows its confirmation dialog; after IdleSeconds of stillness the single key n
  // answers it.
  script.Keys = {"n"};
  script.IdleSeconds = options.IdleSeconds;
  const PtyResult run = RunInPty(options.Executable, script);
  BenchRow row;
  row.Part = "5 idle";
  row.Measure = "CPU while a dialog waits " + Fixed(options.IdleSeconds, 0) +
                " s (utime+stime from /proc/<pid>/stat; schedstat)";
  row.Target = "< 0.5 % of a core";
  if (!run.Ok || run.IdleWallSeconds <= 0) {
    row.Result = "not measured: " + run.Error;
    row.Met = 0;
  } else {
    // Percent of one core: 10 ms of CPU over 10 s of wall time is 0.1 %. Both readings must be
    // under 0.5 %.
    const double stat = 100.0 * run.IdleStatCpuSeconds / run.IdleWallSeconds;
    const double sched = 100.0 * run.IdleSchedCpuSeconds / run.IdleWallSeconds;
    row.Result = Percent(stat) + " (" + Fixed(run.IdleStatCpuSeconds * 1e3, 0) +
                 " ms); schedstat " + Percent(sched) + " (" +
                 Fixed(run.IdleSchedCpuSeconds * 1e6, 0) + " us)";
    row.Met = stat < 0.5 && sched < 0.5 ? 1 : 0;
  }
  rows.push_back(row);
}

void RunStartupBench(const BenchOptions& options, std::vector<BenchRow>& rows) {
  Progress("6 start-up: " + std::to_string(options.StartupRuns) + " runs to the first frame");
  std::vector<double> times;
  std::string error;
  for (int i = 0; i < options.StartupRuns; ++i) {
    PtyScript script;
    script.Environment = {"TIRVEN=" + options.ScratchDir + "/startup"};
    script.Keys = {"n"};
    const PtyResult run = RunInPty(options.Executable, script);
    if (!run.Ok) {
      // Failed runs are skipped and only the last error is kept; the row fails unless every run
      // succeeded.
      error = run.Error;
      continue;
    }
    // The frame is complete when the focused Yes button is on it.
    if (run.FirstFrame.find("Yes") == std::string::npos) {
      error = "the first frame has no Yes";
      continue;
    }
    times.push_back(run.FirstFrameSeconds * 1e3);
  }
  BenchRow row;
  row.Part = "6 start-up";
  row.Measure = "exec to the confirmation dialog fully drawn, median of " +
                std::to_string(options.StartupRuns);
  row.Target = "< 20 ms";
  if (times.size() != static_cast<size_t>(options.StartupRuns)) {
    row.Result = "failed: " + error;
    row.Met = 0;
  } else {
    const auto [low, high] = std::minmax_element(times.begin(), times.end());
    // Median, minimum and maximum are in milliseconds; only the median decides Met.
    const double median = Median(times);
    row.Result = Fixed(median, 2) + " ms (" + Fixed(*low, 2) + " to " + Fixed(*high, 2) + ")";
    row.Met = median < 20 ? 1 : 0;
  }
  rows.push_back(row);
}
