// The command-line mode ends between two files, never inside one: a signal
// that comes while a file is converted, and a report that can no longer be
// written (a full disk, a pipe whose reader is gone). strace's log of the
// run shows that the file at hand was renamed and its directory flushed,
// and that no file was started after it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "operation_recorder.h"
#include "reliability_support.h"

namespace {

// The run converted hatch.tvn, the first file, flushed its directory after
// the rename, and made no other change after it: no file started.
::testing::AssertionResult FirstFileFinishedAndNoOther(const OperationLog& log,
                                                       const std::string& dir) {
  const std::vector<FsOperation>& ops = log.Operations;
  size_t renamed = ops.size();
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].Kind == OpKind::Rename && ops[i].ToDirectory == dir && ops[i].ToName == "hatch.tvn")
      renamed = i;
  }
  if (renamed == ops.size())
    return ::testing::AssertionFailure() << "hatch.tvn was never renamed into " << dir;
  bool flushed = false;
  for (size_t i = renamed + 1; i < ops.size(); ++i) {
    const FsOperation& op = ops[i];
    if (op.Kind == OpKind::FlushDirectory && op.Directory == dir) {
      flushed = true;
    } else if (op.Kind != OpKind::FlushFile && op.Kind != OpKind::FlushFileData &&
               op.Kind != OpKind::FlushDirectory) {
      return ::testing::AssertionFailure() << "a change after hatch.tvn took its name: " << op.Call;
    }
  }
  if (!flushed)
    return ::testing::AssertionFailure() << "the directory was not flushed after the rename";
  return ::testing::AssertionSuccess();
}

class EndBetweenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
    char* real = realpath(scratch_.Path().c_str(), nullptr);
    root_ = real;
    free(real);
    dir_ = root_ + "/cfg";
    scratch_.Subdir("cfg");
    WriteConfiguration(dir_, files_);
  }

  TempDir scratch_;
  std::string root_, dir_;
  const Configuration files_ = SmallFiles();
};

// The fault build's swap hook sends the signal just before the new file
// takes the name, while the signals wait: the rename, the flush of the
// directory and the file's line come first, then the run ends as the
// signal ends programs.
TEST_F(EndBetweenFiles, ASignalDuringAFileWaitsForItsRenameFlushAndLine) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    WriteConfiguration(dir_, files_);
    for (const std::string& name : BatchOrder())
      unlink((dir_ + "/" + SpecOf(name).BackupName).c_str());
    const RecordedRun run = RecordRun(
        {TIRVEN_FAULTS_EXE, "--yes", dir_}, root_,
        {"TIRVEN_SWAP_AT=rename", "TIRVEN_SWAP_COMMAND=kill -" + std::to_string(sig) + " $PPID"});
    ASSERT_EQ(run.Problem, "");
    EXPECT_TRUE(run.Run.Finished);
    EXPECT_FALSE(run.Run.Exit.Exited);
    EXPECT_EQ(run.Run.Exit.Signal, sig);
    EXPECT_NE(run.Run.Output.find(dir_ + "/hatch.tvn: converted 3 records; old file kept as "
                                         "hatch.bak"),
              std::string::npos)
        << run.Run.Output;
    EXPECT_EQ(run.Run.Output.find("MGICFILE"), std::string::npos) << run.Run.Output;
    EXPECT_TRUE(FirstFileFinishedAndNoOther(run.Log, dir_));
    EXPECT_TRUE(ConvertedExactly(dir_, files_, {"hatch.tvn"}));
  }
}

// Standard output on a full disk or a pipe with no reader: the write of
// the first file's line fails after that file is whole; the run says so on
// standard error, starts no other file, and ends with 4.
TEST_F(EndBetweenFiles, AReportThatCannotBeWrittenStopsTheRunAfterTheFileAtHand) {
  struct Case {
    const char* what;
    void (*output)();  // makes standard output, before strace starts
  };
  const Case cases[] = {
      {">/dev/full",
       [] {
         const int full = open("/dev/full", O_WRONLY);
         if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(125);
       }},
      {"| head -0",
       [] {
         int ends[2];
         if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(125);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteConfiguration(dir_, files_);
    for (const std::string& name : BatchOrder())
      unlink((dir_ + "/" + SpecOf(name).BackupName).c_str());
    const RecordedRun run = RecordRun({ProgramPath(), "--yes", dir_}, root_, {}, {}, c.output);
    ASSERT_EQ(run.Problem, "");
    EXPECT_TRUE(run.Run.Finished);
    EXPECT_TRUE(run.Run.Exit.Exited) << "ended by signal " << run.Run.Exit.Signal;
    EXPECT_EQ(run.Run.Exit.Code, 4);
    // Standard error is still the terminal.
    EXPECT_NE(run.Run.Output.find("tirven-update: write error: "), std::string::npos)
        << run.Run.Output;
    EXPECT_TRUE(FirstFileFinishedAndNoOther(run.Log, dir_));
    EXPECT_TRUE(ConvertedExactly(dir_, files_, {"hatch.tvn"}));
  }
}

}  // namespace
