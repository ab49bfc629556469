// tirven-bench: measures what users pay for against the physical limits and
// prints one table, also written as Markdown with the machine's facts.
//
//   tirven-bench [--exe=PATH] [--scratch=DIR] [--results=DIR|--no-results] [--strict]
//                [--sizes=1M,64M,1G] [--files=hatch.tvn,...]
//                [--parts=throughput,memory,verify,records,terminal,idle,startup]

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench.h"
#include "platform/file_services.h"
#include "platform/process.h"
#include "support/scratch_files.h"
#include "textui/console.h"
#include "textui/draw.h"
#include "update/conversion.h"
#include "update/program_state.h"

namespace {

// Splits on the separator and drops empty pieces, so "1M,,64M," gives two parts and a stray comma
// never yields an empty size, part or file name.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// A decimal count with an optional K, M or G suffix that shifts by 10, 20 or 30 bits: "64M" gives
// 64 << 20 = 67108864. Any other text after the digits, lower-case suffixes included, ends the run
// with status 2.
uint64_t ParseSize(const std::string& text) {
  char* end = nullptr;
  const uint64_t value = std::strtoull(text.c_str(), &end, 10);
  const std::string unit = end;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  if (unit.empty()) return value;
  std::fprintf(stderr, "tirven-bench: bad size %s\n", text.c_str());
  std::exit(2);
}

// Returns what follows the first colon on the first line starting with `key`, with leading blanks
// and tabs removed; "unknown" when no line matches or the file cannot be read. "MemTotal:
// 16318480 kB" gives "16318480 kB", which strtol in MachineFacts reads as 16318480.
std::string FirstLineWith(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      const size_t colon = line.find(':');
      std::string value = colon == std::string::npos ? line : line.substr(colon + 1);
      while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.erase(0, 1);
      return value;
    }
  }
  return "unknown";
}

// The file system type and device of the mount that holds `path`.
std::string FileSystemOf(const std::string& path) {
  std::error_code error;
  // Symlinks are resolved so the path can be compared with mount points as the kernel lists them.
  const std::string real = std::filesystem::weakly_canonical(path, error).string();
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best, bestType, bestSource;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, field;
    // A mountinfo line starts with mount ID, parent ID, major:minor, root and mount point.
    fields >> id >> parent >> device >> root >> mountPoint;
    // Skips the mount options and the optional fields up to the "-" separator; the file system
    // type and the source follow it.
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    // "/" holds every path, so it is the fallback. The longest matching mount point wins, and ">="
    // lets a later line for the same point replace an earlier one.
    const bool inside =
        real == mountPoint || mountPoint == "/" || real.rfind(mountPoint + "/", 0) == 0;
    if (inside && mountPoint.size() >= best.size()) {
      best = mountPoint;
      bestType = type;
      bestSource = source;
    }
  }
  // No mount line was read at all.
  if (bestType.empty()) return "unknown";
  return bestType + " (" + bestSource + " on " + best + ")";
}

std::string Today(const char* format) {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, format, std::localtime(&now));
  return text;
}

std::string HostName() {
  char name[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays NUL-terminated even when it
  // is cut short.
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  std::string host = name;
  for (char& c : host) {
    // Anything but letters, digits and '-' becomes '-', so the name can go into the results file
    // name: "box.local" becomes "box-local".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
  }
  return host.empty() ? "host" : host;
}

std::string CompilerName() {
#if defined(__clang__)
  return std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#else
  return "unknown";
#endif
}

// The 1-, 5- and 15-minute load averages: other work on the machine skews
// every figure, and the copy's as much as the conversion's.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::vector<std::pair<std::string, std::string>> MachineFacts(const BenchOptions& options,
                                                              const std::string& startLoad) {
  utsname system{};
  uname(&system);
  // MemTotal is in KiB; dividing by 1024 * 1024 gives GiB.
  const long kib = std::strtol(FirstLineWith("/proc/meminfo", "MemTotal").c_str(), nullptr, 10);
  return {
      {"Date", Today("%Y-%m-%d %H:%M %Z")},
      {"Host", HostName()},
      {"CPU", FirstLineWith("/proc/cpuinfo", "model name")},
      {"Cores", std::to_string(std::thread::hardware_concurrency())},
      {"Memory", Fixed(static_cast<double>(kib) / (1024.0 * 1024.0), 1) + " GiB"},
      {"Kernel", std::string(system.sysname) + " " + system.release},
      {"Scratch file system", FileSystemOf(options.ScratchDir)},
      {"Compiler", CompilerName()},
      {"Build type", TIRVEN_BENCH_BUILD_TYPE},
      {"Load average at the start", startLoad},
      {"Load average at the end", LoadAverage()},
  };
}

std::string Verdict(int met) {
  // Met is 1 for a met target, 0 for a missed one (shown in bold), and -1 for an information row
  // with an empty cell.
  return met == 1 ? "yes" : met == 0 ? "**NO**" : "";
}

std::string Table(const std::vector<BenchRow>& rows) {
  std::string table = "| Part | Measure | Result | Target | Met |\n|---|---|---|---|---|\n";
  for (const BenchRow& row : rows) {
    table += "| " + row.Part + " | " + row.Measure + " | " + row.Result + " | " + row.Target +
             " | " + Verdict(row.Met) + " |\n";
  }
  return table;
}

std::string ResultsPath(const std::string& dir) {
  const std::string stem = dir + "/" + Today("%Y-%m-%d") + "-" + HostName();
  std::string path = stem + ".md";
  // A second run on the same day and host writes "...-2.md", a third "...-3.md", so earlier
  // results are never overwritten.
  for (int n = 2; std::filesystem::exists(path); ++n) path = stem + "-" + std::to_string(n) + ".md";
  return path;
}

}  // namespace

bool BenchOptions::WantPart(const std::string& part) const {
  // An empty list means every part is wanted.
  return Parts.empty() || std::find(Parts.begin(), Parts.end(), part) != Parts.end();
}

double NowSeconds() {
  using namespace std::chrono;
  // A monotonic clock: only differences between two readings mean anything.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string SizeText(uint64_t bytes) {
  // Only exact multiples get a unit: 1.5 GiB shows as "1536 MiB", and 1000 bytes as "1000 B".
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " B";
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  // An even count averages the two middle values: {4, 1, 3, 2} sorts to 1 2 3 4 and gives (2 + 3)
  // / 2 = 2.5. An empty list gives 0.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Progress(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

uint64_t FreeBytes(const std::string& path) {
  struct statvfs fs {};
  if (statvfs(path.c_str(), &fs) != 0) return 0;
  // Blocks available to unprivileged users times the fragment size. A failed statvfs gives 0,
  // which the file part reports as not enough disk space.
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

int main(int argc, char** argv) {
  BenchOptions options;
  options.Executable = TIRVEN_BENCH_EXE;
  options.ResultsDir = TIRVEN_BENCH_RESULTS;
  std::string scratchRoot = TIRVEN_BENCH_SCRATCH;
  options.Sizes = {kMiB, 64 * kMiB, kGiB};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Returns the text after `name` when the argument starts with it, otherwise nullptr, so each
    // flag is matched by its prefix.
    auto value = [&](const char* name) -> const char* {
      const size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
    };
    if (const char* v = value("--exe=")) {
      options.Executable = v;
    } else if (const char* v = value("--scratch=")) {
      scratchRoot = v;
    } else if (const char* v = value("--results=")) {
      options.ResultsDir = v;
    } else if (arg == "--strict") {
      options.Strict = true;
    } else if (arg == "--no-results") {
      options.ResultsDir.clear();
    } else if (const char* v = value("--sizes=")) {
      options.Sizes.clear();
      for (const std::string& size : Split(v, ',')) options.Sizes.push_back(ParseSize(size));
    } else if (const char* v = value("--parts=")) {
      options.Parts = Split(v, ',');
    } else if (const char* v = value("--files=")) {
      options.Files = Split(v, ',');
    } else {
      std::fprintf(
          stderr,
          "usage: tirven-bench [--exe=PATH] [--scratch=DIR] [--results=DIR|--no-results] [--strict]"
          " [--sizes=1M,64M,1G]\n"
          "       [--files=hatch.tvn,...]\n"
          "       [--parts=throughput,memory,verify,records,terminal,idle,startup]\n");
      return 2;
    }
  }
  std::error_code error;
  // A failure here is ignored; if the root is still unusable, TempDir's failure is caught below.
  std::filesystem::create_directories(scratchRoot, error);
  const std::string startLoad = LoadAverage();
  std::vector<BenchRow> rows;
  std::vector<std::pair<std::string, std::string>> facts;
  // Any exception from the parts ends the run with status 2 and no table.
  try {
    // A directory of this run's own, removed at the end.
    const TempDir scratch(scratchRoot);
    options.ScratchDir = scratch.Path();
    Progress("tirven-bench: scratch " + options.ScratchDir + ", " +
             Fixed(static_cast<double>(FreeBytes(options.ScratchDir)) / 1e9, 1) + " GB free");
    // Called whatever --parts says: it decides for itself among throughput, memory and verify.
    RunFileBench(options, rows);
    if (options.WantPart("records")) RunRecordBench(options, rows);
    if (options.WantPart("terminal")) RunTerminalBench(options, rows);
    if (options.WantPart("idle")) RunIdleBench(options, rows);
    if (options.WantPart("startup")) RunStartupBench(options, rows);
    // Gathered after the parts, so the end load average reflects the work just measured.
    facts = MachineFacts(options, startLoad);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tirven-bench: %s\n", failure.what());
    return 2;
  }
  // The scratch root is removed only when nothing else is left in it.
  if (std::filesystem::is_empty(scratchRoot, error)) std::filesystem::remove(scratchRoot, error);

  std::string report = "# tirven-update benchmarks\n\n";
  for (const auto& [name, value] : facts) report += "- " + name + ": " + value + "\n";
  report +=
      "\nThroughput in MB/s (10^6 bytes) of the old file; the ratio is the copy's time over the "
      "conversion's.\n\n";
  report += Table(rows);
  std::printf("\n%s", report.c_str());
  if (!options.ResultsDir.empty()) {
    std::filesystem::create_directories(options.ResultsDir);
    const std::string path = ResultsPath(options.ResultsDir);
    // The result of the write is not checked.
    std::ofstream(path) << report;
    std::printf("\nwritten to %s\n", path.c_str());
  }
  int missed = 0;
  // Only rows with a missed target count; information rows (-1) and met rows (1) add nothing.
  for (const BenchRow& row : rows) missed += row.Met == 0;
  if (missed > 0) std::printf("%d target(s) missed\n", missed);
  // Status 1 only with --strict and at least one miss; usage errors and failed runs have already
  // returned 2.
  return options.Strict && missed > 0 ? 1 : 0;
}
