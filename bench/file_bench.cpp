// Whole-file conversion against a copy of the same file, through the
// screens' conversion and through `tirven-update --yes`, and the peak memory
// of the program converting the file in batch mode and in --yes mode.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench.h"
#include "old_records.h"
#include "platform/file_services.h"
#include "pty_run.h"
#include "support/memory_console.h"
#include "support/process_usage.h"
#include "support/scratch_files.h"
#include "textui/console.h"
#include "textui/draw.h"
#include "update/conversion.h"
#include "update/entry.h"
#include "update/program_state.h"

extern char** environ;

namespace {

// The spread of a row's rounds, after its median: " (rounds 0.91 to 1.22)".
std::string Rounds(const std::vector<double>& ratios) {
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  return " (rounds " + Fixed(*low, 2) + " to " + Fixed(*high, 2) + ")";
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool Run(const std::vector<std::string>& command) {
  std::vector<char*> args;
  std::vector<std::string> copy = command;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `cp f g && sync g`: the copy the conversion is held against.
double TimeCopy(const std::string& from, const std::string& to) {
  const double start = NowSeconds();
  const bool ok = Run({"cp", from, to}) && Run({"sync", to});
  const double seconds = NowSeconds() - start;
  unlink(to.c_str());
  return ok ? seconds : -1;
}

// ConvertAndShow's whole path over the platform's files; then the old
// file is put back under its name for the next round.
double TimeConversion(const std::string& dir, const ConversionSpec& spec, uint64_t records) {
  // Enter answers the outcome dialog.
  MemoryConsole console;
  console.AnswerWhenDry(PcKey{13, 0});
  StartConsole(console);
  Program.BatchMode = true;
  Program.ConfigDir = Program.ConfigDirOnDisk = dir + "/";
  const double start = NowSeconds();
  const uint16_t code = ConvertAndShow(spec, PlatformFiles()).Code;
  const double seconds = NowSeconds() - start;
  ScreenDone();
  ResetProgramState();
  const std::string file = dir + "/" + spec.FileName;
  const std::string backup = dir + "/" + spec.BackupName;
  const bool converted = code == 0 && FileSize(file) == records * spec.NewSize &&
                         FileSize(backup) == records * spec.OldSize;
  unlink(file.c_str());
  if (rename(backup.c_str(), file.c_str()) != 0) {
    std::fprintf(stderr, "tirven-bench: cannot put %s back\n", file.c_str());
    std::exit(2);
  }
  if (!converted) {
    Progress("  conversion of " + spec.FileName + " failed with code " + std::to_string(code));
    return -1;
  }
  return seconds;
}

std::string Rate(uint64_t bytes, double seconds) {
  return Fixed(static_cast<double>(bytes) / seconds / 1e6, 0) + " MB/s";
}

int RepeatsFor(const BenchOptions& options, uint64_t size) {
  if (size >= kGiB) return options.Repeats1G;
  if (size >= 64 * kMiB) return options.Repeats64M;
  return options.Repeats1M;
}

void MeasureThroughput(const BenchOptions& options, const std::string& dir,
                       const ConversionSpec& spec, uint64_t size, uint64_t records,
                       std::vector<BenchRow>& rows) {
  const std::string file = dir + "/" + spec.FileName;
  const std::string copy = dir + "/copy.bin";
  const uint64_t bytes = records * spec.OldSize;
  // Both read the file from the page cache: it was just written, and the
  // first copy reads it again before anything is timed.
  TimeCopy(file, copy);
  std::vector<double> copies, conversions, ratios;
  const int repeats = RepeatsFor(options, size);
  for (int round = 0; round < repeats; ++round) {
    // Taking turns at going first, so that neither always finds the disk
    // busy with the other's aftermath.
    double copySeconds = -1, convertSeconds = -1;
    if (round % 2 == 0) copySeconds = TimeCopy(file, copy);
    convertSeconds = TimeConversion(dir, spec, records);
    if (round % 2 == 1) copySeconds = TimeCopy(file, copy);
    copies.push_back(copySeconds);
    conversions.push_back(convertSeconds);
    // The ratio of each round on its own, the two side by side in time:
    // other work on the machine then weighs on both alike.
    if (copySeconds > 0 && convertSeconds > 0) ratios.push_back(copySeconds / convertSeconds);
  }
  BenchRow row;
  row.Part = "1 throughput";
  row.Measure = spec.FileName + " " + SizeText(size) + ": ConvertAndShow vs cp + sync";
  row.Target = size >= 64 * kMiB ? ">= 0.8" : "";
  if (ratios.size() != static_cast<size_t>(repeats)) {
    row.Result = "cp or conversion failed";
    if (!row.Target.empty()) row.Met = 0;
  } else {
    const double ratio = Median(ratios);
    row.Result = Rate(bytes, Median(conversions)) + " vs " + Rate(bytes, Median(copies)) +
                 ": ratio " + Fixed(ratio, 2) + Rounds(ratios);
    if (!row.Target.empty()) row.Met = ratio >= 0.8 ? 1 : 0;
  }
  rows.push_back(row);
  Progress("  " + row.Measure + ": " + row.Result);
}

void MeasureMemory(const BenchOptions& options, const std::string& dir, const ConversionSpec& spec,
                   uint64_t size, uint64_t records, std::vector<BenchRow>& rows,
                   std::vector<long>& peaks) {
  PtyScript script;
  script.Arguments = {"/FORCE", dir + "/"};
  // Enter answers every dialog. (Assigned as a count and a character: GCC 12
  // warns falsely about a one-character literal here.)
  script.MoreKeys.assign(1, '\r');
  const PtyResult run = RunInPty(options.Executable, script);
  const std::string file = dir + "/" + spec.FileName;
  BenchRow row;
  row.Part = "2 memory";
  row.Measure = "peak resident memory, batch mode, " + spec.FileName + " " + SizeText(size);
  row.Target = "< 8 MiB";
  if (!run.Ok) {
    row.Result = "run failed: " + run.Error;
    row.Met = 0;
  } else if (FileSize(file) != records * spec.NewSize) {
    row.Result = "the file was not converted";
    row.Met = 0;
  } else if (run.PeakKiB <= 0) {
    row.Result = "no VmHWM read";
    row.Met = 0;
  } else {
    row.Result = Fixed(static_cast<double>(run.PeakKiB) / 1024.0, 2) +
                 " MiB VmHWM (wait4 ru_maxrss " +
                 Fixed(static_cast<double>(run.MaxRssKiB) / 1024.0, 2) + " MiB)";
    row.Met = run.PeakKiB < 8 * 1024 ? 1 : 0;
    peaks.push_back(run.PeakKiB);
  }
  rows.push_back(row);
  Progress("  " + row.Measure + ": " + row.Result);
}

// One run of `tirven-update --yes` over the directory, as a script runs
// it: no terminal, its lines to /dev/null. Its time, and the high-water
// mark of its memory, read from /proc every 2 ms while it runs (the
// program takes its buffers at the start of the file, so the last reading
// is its peak); the old file is put back for the next round.
struct YesRun {
  double Seconds = -1;
  long PeakKiB = -1;
};

// `command` (found on PATH) run to its end as a script runs it, its time
// and memory watched: Seconds stays -1 unless it exits with 0.
YesRun TimeCommand(std::vector<std::string> command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (std::string& a : command) args.push_back(a.data());
  args.push_back(nullptr);
  YesRun run;
  pid_t pid = 0;
  const double start = NowSeconds();
  const bool spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return run;
  int status = 0;
  for (;;) {
    const long peak = PeakResidentKiB(pid);
    if (peak > 0) run.PeakKiB = peak;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double seconds = NowSeconds() - start;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.Seconds = seconds;
  return run;
}

// The old file back under its name, for the next round.
void PutBack(const std::string& dir, const ConversionSpec& spec) {
  const std::string file = dir + "/" + spec.FileName;
  const std::string backup = dir + "/" + spec.BackupName;
  unlink(file.c_str());
  if (rename(backup.c_str(), file.c_str()) != 0) {
    std::fprintf(stderr, "tirven-bench: cannot put %s back\n", file.c_str());
    std::exit(2);
  }
}

bool IsConverted(const std::string& dir, const ConversionSpec& spec, uint64_t records) {
  return FileSize(dir + "/" + spec.FileName) == records * spec.NewSize &&
         FileSize(dir + "/" + spec.BackupName) == records * spec.OldSize;
}

YesRun TimeYesRun(const BenchOptions& options, const std::string& dir, const ConversionSpec& spec,
                  uint64_t records) {
  YesRun run = TimeCommand({options.Executable, "--yes", dir});
  if (!IsConverted(dir, spec, records)) run.Seconds = -1;
  PutBack(dir, spec);
  return run;
}

// --yes against the same copy, and its memory: the script mode must keep
// the throughput and the memory of the screens' conversion.
void MeasureYes(const BenchOptions& options, const std::string& dir, const ConversionSpec& spec,
                uint64_t size, uint64_t records, std::vector<BenchRow>& rows) {
  const std::string file = dir + "/" + spec.FileName;
  const std::string copy = dir + "/copy.bin";
  const uint64_t bytes = records * spec.OldSize;
  TimeCopy(file, copy);
  std::vector<double> copies, runs, ratios;
  long peak = -1;
  const int repeats = RepeatsFor(options, size);
  for (int round = 0; round < repeats; ++round) {
    double copySeconds = -1;
    if (round % 2 == 0) copySeconds = TimeCopy(file, copy);
    const YesRun run = TimeYesRun(options, dir, spec, records);
    if (round % 2 == 1) copySeconds = TimeCopy(file, copy);
    copies.push_back(copySeconds);
    runs.push_back(run.Seconds);
    peak = std::max(peak, run.PeakKiB);
    if (copySeconds > 0 && run.Seconds > 0) ratios.push_back(copySeconds / run.Seconds);
  }
  BenchRow row;
  row.Part = "1 throughput";
  row.Measure = spec.FileName + " " + SizeText(size) + ": tirven-update --yes vs cp + sync";
  row.Target = ">= 0.8";
  if (ratios.size() != static_cast<size_t>(repeats)) {
    row.Result = "cp or --yes failed";
    row.Met = 0;
  } else {
    const double ratio = Median(ratios);
    row.Result = Rate(bytes, Median(runs)) + " vs " + Rate(bytes, Median(copies)) + ": ratio " +
                 Fixed(ratio, 2) + Rounds(ratios);
    row.Met = ratio >= 0.8 ? 1 : 0;
  }
  rows.push_back(row);
  Progress("  " + row.Measure + ": " + row.Result);

  BenchRow memory;
  memory.Part = "2 memory";
  memory.Measure = "peak resident memory, --yes, " + spec.FileName + " " + SizeText(size);
  memory.Target = "< 8 MiB";
  if (peak <= 0) {
    memory.Result = "no VmHWM read";
    memory.Met = 0;
  } else {
    memory.Result = Fixed(static_cast<double>(peak) / 1024.0, 2) + " MiB VmHWM";
    memory.Met = peak < 8 * 1024 ? 1 : 0;
  }
  rows.push_back(memory);
  Progress("  " + memory.Measure + ": " + memory.Result);
}

// --verify on a converted file and its backup against reading the same two
// files whole (`cat BACKUP FILE >/dev/null`, both from the page cache), and
// its memory: it recomputes the conversion of the backup block by block and
// holds neither file whole. The peak is kept for the growth row.
void MeasureVerify(const BenchOptions& options, const std::string& dir, const ConversionSpec& spec,
                   uint64_t size, uint64_t records, std::vector<BenchRow>& rows,
                   std::vector<long>& peaks) {
  const std::string file = dir + "/" + spec.FileName;
  const std::string backup = dir + "/" + spec.BackupName;
  BenchRow row;
  row.Part = "7 verify";
  row.Measure = spec.FileName + " " + SizeText(size) + ": --verify vs cat backup file >/dev/null";
  row.Target = size >= kGiB ? "<= 1.5x" : "";
  BenchRow memory;
  memory.Part = "7 verify";
  memory.Measure = "peak resident memory, --verify, " + spec.FileName + " " + SizeText(size);
  memory.Target = "< 8 MiB";
  if (TimeCommand({options.Executable, "--yes", dir}).Seconds < 0 ||
      !IsConverted(dir, spec, records)) {
    row.Result = memory.Result = "the file could not be converted";
    row.Met = memory.Met = 0;
    rows.push_back(row);
    rows.push_back(memory);
    return;
  }
  // Both read the files from the page cache.
  TimeCommand({"cat", backup, file});
  std::vector<double> cats, verifies, ratios;
  long peak = -1;
  const int repeats = RepeatsFor(options, size);
  for (int round = 0; round < repeats; ++round) {
    double catSeconds = -1;
    if (round % 2 == 0) catSeconds = TimeCommand({"cat", backup, file}).Seconds;
    const YesRun verify = TimeCommand({options.Executable, "--verify", dir});
    if (round % 2 == 1) catSeconds = TimeCommand({"cat", backup, file}).Seconds;
    cats.push_back(catSeconds);
    verifies.push_back(verify.Seconds);
    peak = std::max(peak, verify.PeakKiB);
    if (catSeconds > 0 && verify.Seconds > 0) ratios.push_back(verify.Seconds / catSeconds);
  }
  PutBack(dir, spec);
  const uint64_t bytes = records * (spec.OldSize + spec.NewSize);
  if (ratios.size() != static_cast<size_t>(repeats)) {
    row.Result = "cat or --verify failed";
    row.Met = 0;
  } else {
    const double ratio = Median(ratios);
    row.Result = Rate(bytes, Median(verifies)) + " vs " + Rate(bytes, Median(cats)) + ": " +
                 Fixed(ratio, 2) + "x" + Rounds(ratios);
    if (!row.Target.empty()) row.Met = ratio <= 1.5 ? 1 : 0;
  }
  rows.push_back(row);
  Progress("  " + row.Measure + ": " + row.Result);
  if (peak <= 0) {
    memory.Result = "no VmHWM read";
    memory.Met = 0;
  } else {
    memory.Result = Fixed(static_cast<double>(peak) / 1024.0, 2) + " MiB VmHWM";
    memory.Met = peak < 8 * 1024 ? 1 : 0;
    peaks.push_back(peak);
  }
  rows.push_back(memory);
  Progress("  " + memory.Measure + ": " + memory.Result);
}

// The growth of a peak from the 1 MiB files to the 1 GiB ones, the largest
// of the five each. VmHWM counts pages; a few of them may differ from run to
// run.
void PeakGrowth(const std::string& part, const std::string& what, const std::vector<long>& small,
                const std::vector<long>& large, std::vector<BenchRow>& rows) {
  if (small.empty() || large.empty()) return;
  const long low = *std::max_element(small.begin(), small.end());
  const long high = *std::max_element(large.begin(), large.end());
  BenchRow row;
  row.Part = part;
  row.Measure = what + " from 1 MiB to 1 GiB files (largest of the five each)";
  row.Result = Fixed(static_cast<double>(std::max(0L, high - low)) / 1024.0, 2) + " MiB (" +
               Fixed(static_cast<double>(low) / 1024.0, 2) + " -> " +
               Fixed(static_cast<double>(high) / 1024.0, 2) + " MiB)";
  row.Target = "constant (< 0.5 MiB)";
  row.Met = high - low < 512 ? 1 : 0;
  rows.push_back(row);
}

}  // namespace

void RunFileBench(const BenchOptions& options, std::vector<BenchRow>& rows) {
  const bool throughput = options.WantPart("throughput");
  const bool memory = options.WantPart("memory");
  const bool verify = options.WantPart("verify");
  if (!throughput && !memory && !verify) return;
  std::vector<long> smallPeaks, largePeaks, smallVerifyPeaks, largeVerifyPeaks;
  for (uint64_t size : options.Sizes) {
    const bool measureMemory = memory && (size == kMiB || size == kGiB);
    const bool measureVerify = verify && (size == kMiB || size == kGiB);
    if (!throughput && !measureMemory && !measureVerify) continue;
    for (const std::string& name : BatchOrder()) {
      if (!options.Files.empty() &&
          std::find(options.Files.begin(), options.Files.end(), name) == options.Files.end())
        continue;
      const ConversionSpec& spec = SpecOf(name);
      const TempDir files(options.ScratchDir);
      const std::string dir = files.Path();
      const uint64_t records = RecordCountFor(spec, size);
      // The old file, the backup link, the new file and the copy.
      const uint64_t needed = records * (2 * spec.OldSize + spec.NewSize) + 256 * kMiB;
      if (FreeBytes(dir) < needed) {
        rows.push_back(
            {"1 throughput", name + " " + SizeText(size), "not enough disk space", "", 0});
        continue;
      }
      Progress("1/2 " + name + " " + SizeText(size) + ": writing " + std::to_string(records) +
               " records");
      if (!WriteOldFile(dir + "/" + spec.FileName, spec, records)) {
        rows.push_back(
            {"1 throughput", name + " " + SizeText(size), "cannot write the file", "", 0});
        continue;
      }
      if (throughput) MeasureThroughput(options, dir, spec, size, records, rows);
      if (throughput && size >= kGiB) MeasureYes(options, dir, spec, size, records, rows);
      if (measureMemory) {
        MeasureMemory(options, dir, spec, size, records, rows,
                      size == kMiB ? smallPeaks : largePeaks);
      }
      if (measureVerify) {
        MeasureVerify(options, dir, spec, size, records, rows,
                      size == kMiB ? smallVerifyPeaks : largeVerifyPeaks);
      }
    }
  }
  PeakGrowth("7 verify", "--verify's peak RSS growth", smallVerifyPeaks, largeVerifyPeaks, rows);
  PeakGrowth("2 memory", "peak RSS growth", smallPeaks, largePeaks, rows);
}
