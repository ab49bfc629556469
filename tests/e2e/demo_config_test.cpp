// The sample configuration tool, tirven-update-sample: what it writes and
// what it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tmux_harness.h"
#include "update/conversion.h"

namespace {

// Two runs into separate directories must give identical snapshots, so the tool's output does not
// depend on when or where it runs.
TEST(DemoConfigTest, WritesEveryRegisteredFileInTheOldLayoutTheSameEveryTime) {
  TempDir scratch;
  const std::string first = scratch.Subdir("first"), second = scratch.Subdir("second");
  ASSERT_TRUE(MakeDemoConfig(first));
  ASSERT_TRUE(MakeDemoConfig(second));
  const DirectorySnapshot files = SnapshotDirectory(first);
  EXPECT_TRUE(SameFiles(SnapshotDirectory(second), files));
  // There is one file for each registered conversion and no extra file.
  ASSERT_EQ(files.size(), ConversionSpecs().size());
  for (const ConversionSpec& spec : ConversionSpecs()) {
    ASSERT_TRUE(files.count(spec.FileName)) << spec.FileName;
    const uint64_t size = files.at(spec.FileName).Size;
    // Old records only: a size the program would take for converted or
    // damaged would make no demo.
    EXPECT_EQ(size % spec.OldSize, 0u) << spec.FileName;
    // A size that is also a whole number of new records could be read as already converted. For
    // example, if OldSize were 100 and NewSize 150, then 300 bytes would fail this check.
    EXPECT_NE(size % spec.NewSize, 0u) << spec.FileName;
    // Each file holds between three and six old records.
    EXPECT_GE(size / spec.OldSize, 3u) << spec.FileName;
    EXPECT_LE(size / spec.OldSize, 6u) << spec.FileName;
  }
}

TEST(DemoConfigTest, RefusesABadDirectoryAndNeverOverwrites) {
  TempDir scratch;
  const std::string plainFile = scratch.Path() + "/plain";
  // A plain file, so that naming it as the directory must fail.
  std::ofstream(plainFile) << "x";
  // A configuration file already there, in another case spelling.
  const std::string taken = scratch.Subdir("taken");
  std::ofstream(taken + "/HATCH.TVN") << "mine";
  const DirectorySnapshot before = SnapshotDirectory(taken);

  struct Case {
    std::string dir;
    std::string message;
  };
  const Case cases[] = {
      {scratch.Path() + "/missing/cfg", "no such directory"},
      {plainFile, "not a directory"},
      {taken, "exists already"},
  };
  for (const Case& c : cases) {
    std::string output;
    // Each bad directory gives exit status 1 and a message that names both the path and the
    // reason.
    EXPECT_EQ(RunCommand({TIRVEN_DEMO_TOOL, c.dir}, &output, true), 1) << c.dir;
    EXPECT_NE(output.find(c.dir), std::string::npos) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
  EXPECT_TRUE(SameFiles(SnapshotDirectory(taken), before));
  // The failed run on missing/cfg must not create missing along the way.
  EXPECT_FALSE(std::filesystem::exists(scratch.Path() + "/missing"));
}

// Only the last part of the path is new here; its parent is the scratch directory.
TEST(DemoConfigTest, MakesANewDirectoryButNotItsParents) {
  TempDir scratch;
  const std::string fresh = scratch.Path() + "/try";
  ASSERT_TRUE(MakeDemoConfig(fresh));
  EXPECT_EQ(SnapshotDirectory(fresh).size(), ConversionSpecs().size());
}

TEST(DemoConfigTest, AnswersHelpVersionAndAMistake) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shown;
  };
  // --help and --version answer with status 0. An unknown option, no directory or two directories
  // give status 2 and the usage line or an error.
  const Case cases[] = {
      {{"--help"}, 0, "Usage: tirven-update-sample DIR"},
      {{"--version"}, 0, "tirven-update-sample "},
      {{"--force"}, 2, "unknown option --force"},
      {{}, 2, "Usage: tirven-update-sample DIR"},
      {{"a", "b"}, 2, "Usage: tirven-update-sample DIR"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{TIRVEN_DEMO_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string output;
    EXPECT_EQ(RunCommand(argv, &output, true), c.status) << output;
    EXPECT_NE(output.find(c.shown), std::string::npos) << output;
  }
}

}  // namespace
