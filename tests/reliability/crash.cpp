// A crash at every point of a batch conversion: the program is killed
// (SIGKILL, which nothing can catch or hold) on entering each system call
// that changes a file or the terminal, one call at a time, by strace's fault
// injection. After each crash every configuration file is whole, old or
// converted, every backup holds the old bytes, and a second run converts
// what the first did not and removes what the crash left behind: the
// directory then holds what one run that never crashed makes.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "reliability_support.h"
#include "support/scratch_files.h"
#include "update/conversion.h"

namespace {

// Every system call that changes a file, a name or the terminal. A crash
// inside any other call leaves the same state as one at the next of these.
constexpr const char* kChangingCalls =
    "/^((open|creat|link|symlink|rename|unlink|mkdir|chmod|fchmod|chown|fchown|lchown|utime|"
    "utimens|futimes)(at|at2)?|truncate|ftruncate|fallocate|fsync|fdatasync|syncfs|write|"
    "writev|pwrite64|pwritev|pwritev2|close|close_range|copy_file_range|sendfile|splice)$";

// One call of a whole batch run under strace: its name and its first
// argument (for write, the descriptor).
struct Call {
  std::string name;
  std::string firstArgument;
};

// The calls strace logged at `log`, in order.
std::vector<Call> CallsLogged(const std::string& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  const std::regex call(R"(^\d+ +([a-z0-9_]+)\(([^,)]*))");
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, call)) calls.push_back({match[1], match[2]});
  }
  return calls;
}

// strace's options that log every changing call to `log`.
std::vector<std::string> LoggingChangingCalls(const std::string& log) {
  return {StracePath(), "-f", "-qq", "-o", log, "-e", std::string("trace=") + kChangingCalls};
}

// The calls of a whole batch run under strace, in order. `faults` are strace
// options that make some calls fail throughout.
std::vector<Call> CallsOfARun(const std::string& dir, const Configuration& files,
                              const std::vector<std::string>& faults = {}) {
  WriteConfiguration(dir, files);
  const std::string log = dir + "/../strace.log";
  const BatchRun run = RunBatch(dir + "/", [&](PtyOptions& options) {
    std::vector<std::string> strace = LoggingChangingCalls(log);
    strace.insert(strace.end(), faults.begin(), faults.end());
    options.Argv.insert(options.Argv.begin(), strace.begin(), strace.end());
    options.ProgramIsChild = true;
  });
  EXPECT_TRUE(run.Finished && run.Exit.Exited && run.Exit.Code == 0);
  return CallsLogged(log);
}

// The program with `option` (--yes, --restore, --verify) over `dir`, as a
// script runs it, with `strace` (its command and options) in front when
// given.
BatchRun RunWith(const std::string& option, const std::string& dir,
                 const std::vector<std::string>& strace = {}) {
  return RunBatch("", [&](PtyOptions& options) {
    options.Argv = strace;
    options.Argv.insert(options.Argv.end(), {ProgramPath(), option, dir});
    options.ProgramIsChild = !strace.empty();
  });
}

// `files` written into `dir` and converted by one clean run.
void WriteConverted(const std::string& dir, const Configuration& files) {
  WriteConfiguration(dir, files);
  const BatchRun run = RunWith("--yes", dir);
  ASSERT_TRUE(run.Finished && run.Exit.Exited && run.Exit.Code == 0) << run.Output;
}

// Every name in the directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    names[entry.path().filename().string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return names;
}

// What one run that never crashed leaves in the directory.
std::map<std::string, std::string> CleanRun(const Configuration& files,
                                            const std::vector<std::string>& faults = {}) {
  TempDir root;
  const std::string dir = root.PathOf("config");
  EXPECT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteConfiguration(dir, files);
  const BatchRun run = RunBatch(dir + "/", [&](PtyOptions& options) {
    if (faults.empty()) return;
    std::vector<std::string> strace = {StracePath(), "-f", "-qq", "-o", "/dev/null"};
    strace.insert(strace.end(), faults.begin(), faults.end());
    options.Argv.insert(options.Argv.begin(), strace.begin(), strace.end());
    options.ProgramIsChild = true;
  });
  EXPECT_TRUE(run.Finished && run.Exit.Exited && run.Exit.Code == 0);
  return Snapshot(dir);
}

struct CrashPoint {
  std::string call;
  int n;
};

// Kills a batch run at the n-th call of `call`, checks what is left, then
// converts again and checks that everything ends converted; with `clean`,
// that the directory then holds just what that clean run made. (Where the
// backup is a copy, a crash after the copy was made leaves a file of its
// own under the backup name: the second run keeps it and takes the next.)
void CrashAndRecover(const Configuration& files, const CrashPoint& point,
                     const std::vector<std::string>& faults = {},
                     const std::map<std::string, std::string>* clean = nullptr) {
  SCOPED_TRACE(::testing::Message() << "killed at " << point.call << " #" << point.n);
  // As deep below the root as the run that counted the calls: the
  // directory is opened name by name from there.
  TempDir root;
  const std::string dir = root.PathOf("config");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  WriteConfiguration(dir, files);
  const BatchRun crashed = RunBatch(dir + "/", [&](PtyOptions& options) {
    std::vector<std::string> strace = {
        StracePath(),
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "inject=" + point.call + ":signal=SIGKILL:when=" + std::to_string(point.n)};
    strace.insert(strace.end(), faults.begin(), faults.end());
    options.Argv.insert(options.Argv.begin(), strace.begin(), strace.end());
    options.ProgramIsChild = true;
  });
  ASSERT_TRUE(crashed.Finished) << "the killed run did not end";
  ASSERT_FALSE(crashed.Exit.Exited && crashed.Exit.Code == 0) << "the program was not killed";
  ASSERT_TRUE(NothingLost(dir, files, true));

  const BatchRun rerun = RunBatch(dir + "/", [&](PtyOptions& options) {
    if (faults.empty()) return;
    std::vector<std::string> strace = {StracePath(), "-f", "-qq", "-o", "/dev/null"};
    strace.insert(strace.end(), faults.begin(), faults.end());
    options.Argv.insert(options.Argv.begin(), strace.begin(), strace.end());
    options.ProgramIsChild = true;
  });
  ASSERT_TRUE(rerun.Finished);
  EXPECT_TRUE(rerun.Exit.Exited && rerun.Exit.Code == 0) << "second run: exit " << rerun.Exit.Code;
  std::vector<std::string> converted;
  // Nothing a crash left is left after the second run.
  EXPECT_TRUE(NothingLost(dir, files, false, &converted));
  EXPECT_EQ(converted.size(), files.size()) << "not every file converted after the second run";
  if (clean != nullptr) {
    const std::map<std::string, std::string> after = Snapshot(dir);
    std::string names;
    for (const auto& [name, bytes] : after) names += " " + name;
    EXPECT_TRUE(after == *clean) << "the directory differs from one clean run's:" << names;
  }
}

// A crash point at every call `wanted` picks, counted per call as strace
// counts them.
std::vector<CrashPoint> EveryPoint(const std::vector<Call>& calls,
                                   const std::function<bool(const Call&)>& wanted) {
  std::vector<CrashPoint> points;
  std::map<std::string, int> seen;
  for (const Call& call : calls) {
    const int n = ++seen[call.name];
    if (wanted(call)) points.push_back({call.name, n});
  }
  return points;
}

// A crash while the screen is drawn leaves the files as a crash at the next
// file call does.
bool ChangesAFile(const Call& call) {
  const bool toTerminal = call.name.find("write") != std::string::npos &&
                          (call.firstArgument == "1" || call.firstArgument == "2");
  return !toTerminal;
}

bool Any(const Call&) {
  return true;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  }
};

// Demo-size files: one record block each, so that the calls of a whole run
// are few enough to crash at each of them.
Configuration SmallConfiguration() {
  return ConfigurationOf({{"hatch.tvn", 3},
                          {"MGICFILE.TVN", 2},
                          {"fareas.tvn", 2},
                          {"grpfile.tvn", 2},
                          {"nodefile.tvn", 3}});
}

TEST_F(CrashTest, KilledAtEveryCallThatChangesAFileOfTheHatchConversion) {
  // Only the hatch file: every call of its conversion, and those of the
  // start and the dialogs around it.
  const Configuration files{{"hatch.tvn", OldRecords(SpecOf("hatch.tvn"), 3)}};
  TempDir traced;
  ASSERT_EQ(mkdir(traced.PathOf("config").c_str(), 0755), 0);
  const std::vector<Call> calls = CallsOfARun(traced.PathOf("config"), files);
  for (const std::string prefix : {"link", "rename", "fsync", "write"}) {
    ASSERT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [&](const Call& c) { return c.name.rfind(prefix, 0) == 0; }))
        << "no " << prefix << " call in a conversion";
  }
  const std::map<std::string, std::string> clean = CleanRun(files);
  for (const CrashPoint& point : EveryPoint(calls, ChangesAFile)) {
    CrashAndRecover(files, point, {}, &clean);
    if (HasFailure()) break;
  }
}

// Where a file cannot have a second name (a file system without hard links,
// or another user's file under protected hard links) the backup is a copy:
// a crash while it is made must leave no half copy under a backup name.
TEST_F(CrashTest, KilledAtEveryCallWhileTheBackupIsACopy) {
  const std::vector<std::string> noLinks = {"-e", "inject=linkat:error=EPERM"};
  const Configuration files{{"hatch.tvn", OldRecords(SpecOf("hatch.tvn"), 3)}};
  TempDir traced;
  ASSERT_EQ(mkdir(traced.PathOf("config").c_str(), 0755), 0);
  const std::vector<Call> calls = CallsOfARun(traced.PathOf("config"), files, noLinks);
  const auto wanted = [](const Call& c) { return c.name != "linkat" && ChangesAFile(c); };
  for (const CrashPoint& point : EveryPoint(calls, wanted)) {
    CrashAndRecover(files, point, noLinks);
    if (HasFailure()) break;
  }
}

// The calls that make or replace names and flush files, at every occurrence
// in a conversion of all five files.
TEST_F(CrashTest, KilledAtEveryNameAndFlushCallOfABatchRun) {
  const Configuration files = SmallConfiguration();
  TempDir traced;
  ASSERT_EQ(mkdir(traced.PathOf("config").c_str(), 0755), 0);
  const std::vector<Call> calls = CallsOfARun(traced.PathOf("config"), files);
  const auto namesAndFlushes = [](const Call& c) {
    return c.name.find("write") == std::string::npos && c.name.rfind("open", 0) != 0 &&
           c.name.rfind("close", 0) != 0;
  };
  const std::vector<CrashPoint> points = EveryPoint(calls, namesAndFlushes);
  ASSERT_FALSE(points.empty());
  const std::map<std::string, std::string> clean = CleanRun(files);
  for (const CrashPoint& point : points) {
    CrashAndRecover(files, point, {}, &clean);
    if (HasFailure()) break;
  }
}

// A restore of all five files killed at every call that changes a file,
// then a second --restore: after the crash each name holds its complete
// conversion (with its backup) or its complete old file, and after the
// second restore the directory holds what one clean restore leaves, the
// configuration as it was before its conversion; --verify then finds every
// file not converted.
TEST_F(CrashTest, KilledAtEveryCallThatChangesAFileOfARestore) {
  const Configuration files = SmallConfiguration();
  TempDir traced;
  const std::string tracedDir = traced.PathOf("config");
  ASSERT_EQ(mkdir(tracedDir.c_str(), 0755), 0);
  WriteConverted(tracedDir, files);
  const BatchRun restore =
      RunWith("--restore", tracedDir, LoggingChangingCalls(traced.PathOf("log")));
  ASSERT_TRUE(restore.Finished && restore.Exit.Exited && restore.Exit.Code == 0) << restore.Output;
  const std::map<std::string, std::string> clean = Snapshot(tracedDir);
  ASSERT_EQ(clean, files);
  const std::vector<Call> calls = CallsLogged(traced.PathOf("log"));
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(),
                          [](const Call& c) { return c.name.rfind("rename", 0) == 0; }));
  for (const CrashPoint& point : EveryPoint(calls, ChangesAFile)) {
    SCOPED_TRACE(::testing::Message() << "killed at " << point.call << " #" << point.n);
    TempDir root;
    const std::string dir = root.PathOf("config");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteConverted(dir, files);
    const BatchRun killed =
        RunWith("--restore", dir,
                {StracePath(), "-f", "-qq", "-o", "/dev/null", "-e",
                 "inject=" + point.call + ":signal=SIGKILL:when=" + std::to_string(point.n)});
    ASSERT_TRUE(killed.Finished) << "the killed run did not end";
    ASSERT_FALSE(killed.Exit.Exited && killed.Exit.Code == 0) << "the program was not killed";
    ASSERT_TRUE(NothingLost(dir, files, false));
    const BatchRun again = RunWith("--restore", dir);
    EXPECT_TRUE(again.Finished && again.Exit.Exited && again.Exit.Code == 0) << again.Output;
    EXPECT_EQ(Snapshot(dir), clean);
    const BatchRun verify = RunWith("--verify", dir);
    EXPECT_TRUE(verify.Finished && verify.Exit.Exited && verify.Exit.Code == 0) << verify.Output;
    for (const auto& [name, old] : files)
      EXPECT_NE(verify.Output.find(name + ": not converted"), std::string::npos) << verify.Output;
    if (HasFailure()) break;
  }
}

// Every changing call of a conversion of all five files, one of them
// several blocks long: minutes.
class StressCrash : public CrashTest {};

TEST_F(StressCrash, KilledAtEveryCallThatChangesAFileOfABatchRun) {
  Configuration files = SmallConfiguration();
  // Several blocks, so that a crash falls between block writes too.
  files["nodefile.tvn"] = OldRecords(SpecOf("nodefile.tvn"), 6000, 9);
  TempDir traced;
  ASSERT_EQ(mkdir(traced.PathOf("config").c_str(), 0755), 0);
  const std::vector<Call> calls = CallsOfARun(traced.PathOf("config"), files);
  const std::map<std::string, std::string> clean = CleanRun(files);
  for (const CrashPoint& point : EveryPoint(calls, Any)) {
    CrashAndRecover(files, point, {}, &clean);
    if (HasFailure()) break;
  }
}

TEST_F(StressCrash, KilledAtEveryCallOfABatchRunWhileBackupsAreCopies) {
  const std::vector<std::string> noLinks = {"-e", "inject=linkat:error=EPERM"};
  const Configuration files = SmallConfiguration();
  TempDir traced;
  ASSERT_EQ(mkdir(traced.PathOf("config").c_str(), 0755), 0);
  const std::vector<Call> calls = CallsOfARun(traced.PathOf("config"), files, noLinks);
  const auto wanted = [](const Call& c) { return c.name != "linkat"; };
  for (const CrashPoint& point : EveryPoint(calls, wanted)) {
    CrashAndRecover(files, point, noLinks);
    if (HasFailure()) break;
  }
}

}  // namespace
