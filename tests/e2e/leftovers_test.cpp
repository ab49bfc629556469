// What a run that did not finish left beside a configuration file, through
// the real executable in the plain command-line mode: each name removed is
// told in a line of its own, a dry run only says what it would remove, and
// the directory ends as one clean run leaves it.

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/config_files.h"
#include "support/file_checks.h"
#include "support/piped_program.h"
#include "support/scratch_files.h"

namespace {

// Runs the executable in the plain command-line mode with --yes, adding --dry-run when asked, on
// the given directory, with PATH as the only environment variable.
PipedResult Yes(const std::string& dir, bool dryRun) {
  PipedOptions options;
  options.Argv = {TIRVEN_EXE, "--yes"};
  if (dryRun) options.Argv.push_back("--dry-run");
  options.Argv.push_back(dir);
  options.Environment = {"PATH=/usr/bin:/bin"};
  return RunPiped(options);
}

// One layout of leftovers: what names the trace, plant adds files beside a hatch.tvn that already
// holds the old records, and lines are the report lines expected.
struct LeftoverCase {
  const char* what;
  std::function<void(TempDir&)> plant;
  std::vector<std::string> lines;  // before the file's outcome line; '@' the directory
};

// Replaces every '@' in text with dir, so "@hatch.tvn: removed ..." becomes the directory followed
// by "hatch.tvn: removed ...".
std::string Expand(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
  return text;
}

TEST(Leftovers, EachNameRemovedIsToldAndTheDirectoryEndsAsOneCleanRunLeavesIt) {
  const ConversionSpec& spec = SpecOf("hatch.tvn");
  // Three records in the old layout, so that the end state can be compared with Converted(spec,
  // old) and the backup in full.
  const std::string old = OldRecords(spec, 3);
  const LeftoverCase cases[] = {
      {"a hidden new file",
       [](TempDir& d) { d.Write(".hatch.tvn.new", "half"); },
       {"@hatch.tvn: removed .hatch.tvn.new, left by a run that did not finish"}},
      {"two hidden new files",
       [](TempDir& d) {
         d.Write(".hatch.tvn.new", "half");
         d.Write(".hatch.tvn.new1", "half again");
       },
       {"@hatch.tvn: removed .hatch.tvn.new, left by a run that did not finish",
        "@hatch.tvn: removed .hatch.tvn.new1, left by a run that did not finish"}},
      {"a backup name that is a second name of the unconverted file",
       [](TempDir& d) {
         // A hard link, so hatch.bak is a second name of the unconverted hatch.tvn rather than a
         // copy of it.
         ASSERT_EQ(link(d.PathOf("hatch.tvn").c_str(), d.PathOf("hatch.bak").c_str()), 0);
         d.Write(".hatch.tvn.new", "");
       },
       {"@hatch.tvn: removed .hatch.tvn.new, left by a run that did not finish",
        "@hatch.tvn: removed hatch.bak, a second name of the unconverted file left by a run "
        "that did not finish"}},
      {"the hidden copy of a backup that never got its name",
       [](TempDir& d) { d.Write(".hatch.bak.new", "half a copy"); },
       {"@hatch.tvn: removed .hatch.bak.new, left by a run that did not finish"}},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("hatch.tvn", old);
    c.plant(dir);
    // Taken before any run, so that the dry run can be shown to change nothing.
    const DirectorySnapshot before = SnapshotDirectory(dir.Path());
    // The dry run goes first because the real run removes the leftovers, which would leave a later
    // dry run with nothing to report.
    for (const bool dryRun : {true, false}) {
      const PipedResult run = Yes(dir.ConfigDir(), dryRun);
      EXPECT_EQ(run.Status, 0) << run.Errors;
      std::string expected;
      for (const std::string& line : c.lines) {
        std::string said = Expand(line, dir.ConfigDir());
        // Replaces the 10 characters of ": removed " with the dry run's wording.
        if (dryRun) said.replace(said.find(": removed "), 10, ": would remove ");
        expected += said + "\n";
      }
      // Only the start of the output is compared, because the removal lines come before the file's
      // outcome line.
      EXPECT_EQ(run.Output.substr(0, expected.size()), expected) << run.Output;
      if (dryRun) {
        EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
      }
    }
    // After the real run, only the converted file and its backup remain, whatever was planted.
    EXPECT_EQ(SnapshotDirectory(dir.Path()),
              (DirectorySnapshot{{"hatch.tvn", FileEntry(Converted(spec, old))},
                                 {"hatch.bak", FileEntry(old)}}));
  }
}

}  // namespace
