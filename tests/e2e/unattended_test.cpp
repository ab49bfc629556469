// The plain command-line mode of the POSIX build, with plain pipes: the
// table of directories, and two runs at once on one directory.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/config_files.h"
#include "support/file_checks.h"
#include "support/json_report.h"
#include "support/piped_program.h"
#include "support/scratch_files.h"
#include "tmux_harness.h"
#include "unattended_cases.h"

namespace {

class UnattendedTest : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(UnattendedTest, PrintsEachOutcomeAndLeavesTheDirectoryAsItSays) {
  RunUnattendedCase({{TIRVEN_EXE}, {}, true}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Directories, UnattendedTest, ::testing::ValuesIn(UnattendedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same table with --quiet: only the files that changed or need
// attention, and errors.
class UnattendedQuietTest : public ::testing::TestWithParam<UnattendedCase> {};

TEST_P(UnattendedQuietTest, PrintsOnlyWhatChangedOrNeedsAttention) {
  RunUnattendedCase({{TIRVEN_EXE}, {}, true}, GetParam(), ReportForm::Quiet);
}

INSTANTIATE_TEST_SUITE_P(Directories, UnattendedQuietTest, ::testing::ValuesIn(UnattendedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The same table with --json: every line valid under the schema in doc/,
// read with jq as a script would, each file's outcome word and the summary.
class UnattendedJsonTest : public ::testing::TestWithParam<UnattendedCase> {
 protected:
  void SetUp() override {
    if (!JsonToolsProblem().empty()) GTEST_SKIP() << JsonToolsProblem();
  }
};

TEST_P(UnattendedJsonTest, GivesEachOutcomeAsAWordAndASummary) {
  RunUnattendedCase({{TIRVEN_EXE}, {}, true}, GetParam(), ReportForm::Json);
}

INSTANTIATE_TEST_SUITE_P(Directories, UnattendedJsonTest, ::testing::ValuesIn(UnattendedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A hatch file of some 50 MiB in the old layout, and its conversion.
struct LargeHatch {
  std::string old, converted;
};

LargeHatch MakeLargeHatch(const std::string& dir) {
  TempDir demo;
  EXPECT_TRUE(MakeDemoConfig(demo.Path()));
  const std::string four = ReadFileBytes(demo.PathOf("hatch.tvn"));
  LargeHatch hatch;
  // 61,000 copies of four records: never a whole number of new records.
  for (int i = 0; i < 61000; ++i) hatch.old += four;
  hatch.converted = Converted(SpecOf("hatch.tvn"), hatch.old);
  WriteFileBytes(dir + "/hatch.tvn", hatch.old);
  return hatch;
}

PipedOptions YesRun(const std::string& dir) {
  PipedOptions options;
  options.Argv = {TIRVEN_EXE, "--yes", dir};
  options.Environment = {"PATH=/usr/bin:/bin"};
  return options;
}

void ExpectOneConversion(const std::string& dir, const LargeHatch& hatch,
                         const std::vector<PipedResult>& runs) {
  int converted = 0, already = 0;
  for (const PipedResult& run : runs) {
    EXPECT_EQ(run.Status, 0) << run.Errors;
    converted += run.Output.find("hatch.tvn: converted 244000 records") != std::string::npos;
    already += run.Output.find("hatch.tvn: already converted") != std::string::npos;
  }
  EXPECT_EQ(converted, 1);
  EXPECT_EQ(already, static_cast<int>(runs.size()) - 1);
  const DirectorySnapshot expected = {{"hatch.tvn", FileEntry(hatch.converted)},
                                      {"hatch.bak", FileEntry(hatch.old)}};
  EXPECT_TRUE(SameFiles(SnapshotDirectory(dir), expected));
}

// Started together on a large file, the two runs take turns: one converts,
// the other then finds the file converted.
TEST(UnattendedRuns, TwoAtOnceConvertTheFileOnce) {
  TempDir scratch;
  const std::string dir = scratch.Subdir("cfg");
  const LargeHatch hatch = MakeLargeHatch(dir);
  PipedProgram first(YesRun(dir)), second(YesRun(dir));
  ExpectOneConversion(dir, hatch, {first.Finish(), second.Finish()});
}

// While another holds the directory, a run says so, naming the holder, and
// waits (up to a minute unless told otherwise); then both convert in turn.
// The test holds the lock itself, so the wait is certain.
TEST(UnattendedRuns, WaitForTheDirectoryAndSaySo) {
  TempDir scratch;
  const std::string dir = scratch.Subdir("cfg");
  const LargeHatch hatch = MakeLargeHatch(dir);
  // Close-on-exec: a run that kept the descriptor would hold the lock too.
  const int held = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  PipedProgram first(YesRun(dir)), second(YesRun(dir));
  std::string self = ReadFileBytes("/proc/self/comm");
  if (!self.empty() && self.back() == '\n') self.pop_back();
  const std::string waiting = "tirven-update: waiting for another run to finish with " + dir +
                              "/, held by process " + std::to_string(getpid()) + " (" + self +
                              "); giving up after 60 s\n";
  EXPECT_TRUE(first.WaitForErrors(waiting));
  EXPECT_TRUE(second.WaitForErrors(waiting));
  EXPECT_TRUE(SameFiles(SnapshotDirectory(dir), {{"hatch.tvn", FileEntry(hatch.old)}}));
  close(held);
  ExpectOneConversion(dir, hatch, {first.Finish(), second.Finish()});
}

// The screens with no terminal at all (cron, `ssh host cmd`): the runtime
// error of a missing console, with a word first on what to use instead.
TEST(NoTerminal, TheScreensSayToUseYes) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"/FORCE", "cfg/"}, {"-SFI"}}) {
    TempDir scratch;
    PipedOptions options;
    options.Argv = {TIRVEN_EXE};
    options.Argv.insert(options.Argv.end(), arguments.begin(), arguments.end());
    options.WorkingDirectory = scratch.Path();
    const PipedResult run = RunPiped(options);
    SCOPED_TRACE(options.Argv.size() > 1 ? options.Argv[1] : "interactive");
    EXPECT_EQ(run.Status, 254);
    EXPECT_EQ(run.Errors,
              "tirven-update: no terminal; to convert without one use: tirven-update --yes DIR\n");
    EXPECT_NE(run.Output.find("File not open, program aborted."), std::string::npos) << run.Output;
  }
}

// A signal that comes while a file is rewritten waits until it is whole:
// the run then ends as the signal ends it, the file converted and its
// backup made, with nothing half done.
TEST(UnattendedRuns, ASignalWaitsUntilTheFileIsWhole) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir scratch;
    const std::string dir = scratch.Subdir("cfg");
    const LargeHatch hatch = MakeLargeHatch(dir);
    PipedProgram run(YesRun(dir));
    // The hidden new file is there from the first record on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access((dir + "/.hatch.tvn.new").c_str(), F_OK) != 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(access((dir + "/.hatch.tvn.new").c_str(), F_OK), 0) << "no conversion seen";
    kill(run.Pid(), sig);
    const PipedResult result = run.Finish();
    EXPECT_EQ(result.Status, 128 + sig) << result.Output << result.Errors;
    EXPECT_TRUE(SameFiles(SnapshotDirectory(dir), {{"hatch.tvn", FileEntry(hatch.converted)},
                                                   {"hatch.bak", FileEntry(hatch.old)}}));
  }
}

}  // namespace
