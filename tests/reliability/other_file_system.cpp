// A configuration file reached through a followed symbolic link on another
// file system than the configuration directory, where its backup is: the
// conversion keeps a copy as the backup, and a restore, which puts a
// backup back only by renaming it over the file in one step, cannot cross
// to the file's file system. It says so and leaves both files whole.

#include <sys/stat.h>
#include <unistd.h>

#include "reliability_support.h"
#include "support/piped_program.h"
#include "support/scratch_files.h"
#include "update/conversion.h"

namespace {

PipedResult RunWith(const std::string& option, const std::string& dir, bool dryRun = false,
                    bool json = false) {
  PipedOptions options;
  options.Argv = {ProgramPath(), option};
  if (dryRun) options.Argv.push_back("--dry-run");
  if (json) options.Argv.push_back("--json");
  options.Argv.push_back(dir);
  options.Environment = ProgramEnvironment();
  return RunPiped(options);
}

TEST(OtherFileSystem, ARestoreThatCannotCrossSaysSoAndLeavesBothFilesWhole) {
  std::string why;
  if (!Tmpfs::Available(why)) GTEST_SKIP() << why;
  const Tmpfs elsewhere("size=4m,mode=0755");
  ASSERT_TRUE(elsewhere.Mounted());
  TempDir root;
  const std::string config = root.Subdir("config");
  const ConversionSpec& hatch = SpecOf("hatch.tvn");
  const ConversionSpec& areas = SpecOf("fareas.tvn");
  const std::string oldHatch = OldRecords(hatch, 3), oldAreas = OldRecords(areas, 2);
  WriteFileBytes(config + "/hatch.tvn", oldHatch);
  const std::string linked = elsewhere.Path() + "/fareas.tvn";
  WriteFileBytes(linked, oldAreas);
  ASSERT_EQ(symlink(linked.c_str(), (config + "/fareas.tvn").c_str()), 0);

  const PipedResult converted = RunWith("--yes", config);
  ASSERT_EQ(converted.Status, 0) << converted.Output << converted.Errors;
  ASSERT_EQ(ReadFileBytes(linked), Converted(areas, oldAreas));
  ASSERT_EQ(ReadFileBytes(config + "/fareas.bak"), oldAreas);

  const PipedResult dry = RunWith("--restore", config, true);
  EXPECT_EQ(dry.Status, 1) << dry.Errors;
  EXPECT_NE(dry.Output.find(config + "/fareas.tvn: is the conversion of fareas.bak, but would not "
                                     "be put back: fareas.bak is on another file system"),
            std::string::npos)
      << dry.Output;
  const PipedResult restored = RunWith("--restore", config);
  EXPECT_EQ(restored.Status, 1) << restored.Errors;
  const std::string dir = config + "/";
  EXPECT_NE(restored.Output.find(dir + "hatch.tvn: put back to hatch.bak"), std::string::npos)
      << restored.Output;
  EXPECT_NE(restored.Output.find(dir + "fareas.tvn: is the conversion of fareas.bak, but not put "
                                       "back: fareas.bak is on another file system than the file"),
            std::string::npos)
      << restored.Output;
  EXPECT_EQ(restored.Errors, "");
  // Both whole, the link still a link; the file that could be restored was.
  EXPECT_EQ(ReadFileBytes(linked), Converted(areas, oldAreas));
  EXPECT_EQ(ReadFileBytes(config + "/fareas.bak"), oldAreas);
  struct stat st;
  EXPECT_TRUE(lstat((config + "/fareas.tvn").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes(config + "/hatch.tvn"), oldHatch);
  EXPECT_FALSE(Exists(config + "/hatch.bak"));

  const PipedResult json = RunWith("--restore", config, false, true);
  EXPECT_EQ(json.Status, 1) << json.Errors;
  EXPECT_NE(json.Output.find("\"name\":\"fareas.tvn\",\"path\":\"" + dir +
                             "fareas.tvn\",\"outcome\":\"other_file_system\",\"changed\":false,"
                             "\"backup\":\"fareas.bak\"}"),
            std::string::npos)
      << json.Output;
  EXPECT_NE(json.Output.find("\"other_file_system\":1,"), std::string::npos) << json.Output;

  const PipedResult verified = RunWith("--verify", config);
  EXPECT_EQ(verified.Status, 0) << verified.Output;
  EXPECT_NE(verified.Output.find(dir + "fareas.tvn: is the conversion of fareas.bak"),
            std::string::npos)
      << verified.Output;
}

}  // namespace
