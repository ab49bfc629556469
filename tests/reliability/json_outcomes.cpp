// The --json outcomes that only another process or another owner brings
// about: a file changed while it is converted (the fault build's swap hook
// appends to it just before the rename), and a link into a file of another
// owner. Each object is valid under the schema, with its outcome word.

#include <unistd.h>

#include "accounts.h"
#include "reliability_support.h"
#include "support/json_report.h"
#include "support/piped_program.h"

namespace {

// Runs `program --yes --json DIR` as root; the report, checked.
JsonReport RunJson(const std::string& program, const std::string& dir,
                   const std::vector<std::string>& environment, int exit) {
  PipedOptions options;
  options.Argv = {program, "--yes", "--json", dir};
  options.Environment = ProgramEnvironment(environment);
  options.WorkingDirectory = "/";
  const PipedResult run = RunPiped(options);
  EXPECT_EQ(run.Status, exit) << run.Output << run.Errors;
  JsonReport report;
  EXPECT_TRUE(CheckJsonReport(run.Output, report));
  return report;
}

class JsonOutcomes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!JsonToolsProblem().empty()) GTEST_SKIP() << JsonToolsProblem();
  }
};

TEST_F(JsonOutcomes, AFileChangedWhileItIsConverted) {
  TempDir scratch;
  const std::string dir = scratch.Subdir("cfg");
  const std::string old = OldRecords(SpecOf("hatch.tvn"), 3);
  WriteFileBytes(dir + "/hatch.tvn", old);
  const JsonReport report = RunJson(
      TIRVEN_FAULTS_EXE, dir,
      {"TIRVEN_SWAP_AT=rename", "TIRVEN_SWAP_COMMAND=printf x >>'" + dir + "/hatch.tvn'"}, 1);
  ASSERT_FALSE(report.Outcomes.empty());
  EXPECT_EQ(report.Outcomes.front(), "changed_meanwhile");
  EXPECT_FALSE(report.Changed);
  EXPECT_EQ(ReadFileBytes(dir + "/hatch.tvn"), old + "x");
}

TEST_F(JsonOutcomes, ALinkIntoAFileOfAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the linked file another owner";
  const Account other{4331, 4331, 0};
  TempDir scratch;
  Own(scratch.Path(), kRoot, 0755);
  const std::string dir = MakeDirectory(scratch.PathOf("cfg"), kRoot, 0755);
  const std::string elsewhere = MakeDirectory(scratch.PathOf("other"), other, 0755);
  const std::string old = OldRecords(SpecOf("hatch.tvn"), 3);
  PutFile(elsewhere + "/hatch.tvn", old, other, 0644);
  PutLink(dir + "/hatch.tvn", elsewhere + "/hatch.tvn", kRoot);
  const JsonReport report = RunJson(ProgramPath(), dir, {}, 1);
  ASSERT_FALSE(report.Outcomes.empty());
  EXPECT_EQ(report.Outcomes.front(), "link_refused");
  EXPECT_EQ(ReadFileBytes(elsewhere + "/hatch.tvn"), old);
}

}  // namespace
