// --verify through the real executable: a table of directories, each
// converted (or not) and then changed by hand, with the lines and the exit
// status --verify must give; it changes nothing.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/config_files.h"
#include "support/file_checks.h"
#include "support/piped_program.h"
#include "support/scratch_files.h"

namespace {

PipedResult RunWith(std::vector<std::string> arguments, const std::string& dir) {
  PipedOptions options;
  options.Argv = {TIRVEN_EXE};
  options.Argv.insert(options.Argv.end(), arguments.begin(), arguments.end());
  options.Argv.push_back(dir);
  options.Environment = {"PATH=/usr/bin:/bin"};
  return RunPiped(options);
}

struct VerifyCase {
  const char* what;
  std::function<void(TempDir&)> make;  // the directory, converted or not
  int exit;
  std::string hatchLine;  // the hatch file's line, after "DIR/hatch.tvn: "
};

// Each case builds a fresh directory, checks that --verify gives the expected exit status and
// hatch line, and checks that the whole directory is byte for byte as it was before the run.
TEST(Verify, SaysOfEachFileWhatItIsTheConversionOfAndChangesNothing) {
  const ConversionSpec& spec = SpecOf("hatch.tvn");
  const std::string old = OldRecords(spec, 4);
  const std::string older = OldRecords(spec, 3, 7);
  // Every case that converts does it through the real program with --yes, so the backup names and
  // contents --verify later reads are the program's own.
  const auto convert = [](TempDir& d) {
    const PipedResult run = RunWith({"--yes"}, d.ConfigDir());
    ASSERT_EQ(run.Status, 0) << run.Output << run.Errors;
  };
  // `records` converted, then one byte of the converted file changed.
  const auto editedAfterConversion = [&](const std::string& records, size_t at) {
    // Captures records and at by value because the returned lambda runs after this call has
    // returned; convert is the test's local and outlives the table.
    return [&convert, records, at](TempDir& d) {
      d.Write("hatch.tvn", records);
      convert(d);
      std::string bytes = ReadFileBytes(d.PathOf("hatch.tvn"));
      // XOR with 0x55 changes the byte whatever it held; for example, offset 2 * NewSize + 5 falls
      // past the first two records, in record 3, when NewSize is over 5.
      bytes[at] ^= 0x55;
      d.Write("hatch.tvn", bytes);
    };
  };
  const VerifyCase cases[] = {
      {"not converted", [&](TempDir& d) { d.Write("hatch.tvn", old); }, 0, "not converted"},
      {"not found", [](TempDir&) {}, 0, "not found"},
      {"converted",
       [&](TempDir& d) {
         d.Write("hatch.tvn", old);
         convert(d);
       },
       0, "is the conversion of hatch.bak"},
      {"one record edited after the conversion", editedAfterConversion(old, 2 * spec.NewSize + 5),
       1,
       "matches no backup (changed since it was converted, first difference in record 3 of the "
       "conversion of hatch.bak)"},
      {"several blocks of records, one edited in a later block",
       editedAfterConversion(OldRecords(spec, 2000), 1499 * spec.NewSize + 7), 1,
       "matches no backup (changed since it was converted, first difference in record 1500 of "
       "the conversion of hatch.bak)"},
      {"converted from hatch.ba3, hatch.bak an older configuration",
       [&](TempDir& d) {
         // hatch.bak, hatch.ba1 and hatch.ba2 already exist, holding three records rather than
         // four, so the conversion's backup is hatch.ba3 and --verify must find it by its content,
         // not by the first name.
         d.Write("hatch.bak", older);
         d.Write("hatch.ba1", older);
         d.Write("hatch.ba2", older);
         d.Write("hatch.tvn", old);
         convert(d);
       },
       0, "is the conversion of hatch.ba3"},
      {"converted, the backup gone",
       [&](TempDir& d) { d.Write("hatch.tvn", Converted(spec, old)); }, 1, "has no backup"},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    const DirectorySnapshot before = SnapshotDirectory(dir.Path());
    const PipedResult run = RunWith({"--verify"}, dir.ConfigDir());
    EXPECT_EQ(run.Status, c.exit) << run.Output << run.Errors;
    // ConfigDir() already ends in a separator. Only the start of the output is compared, so the
    // hatch line must come first.
    const std::string line = dir.ConfigDir() + "hatch.tvn: " + c.hatchLine + "\n";
    EXPECT_EQ(run.Output.substr(0, line.size()), line) << run.Output;
    EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
  }
}

// Names, bytes, owners and modes.
std::string OwnersAndModes(const std::string& dir) {
  // Uses lstat, so a link is described by its own entry. st_mode is written in decimal and
  // includes the file-type bits.
  std::string all;
  for (const auto& [name, entry] : SnapshotDirectory(dir)) {
    struct stat st;
    EXPECT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
    all += name + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
           std::to_string(st.st_mode) + "\n";
  }
  return all;
}

// One restore case: make builds the directory before the test converts it with --yes, and change
// edits it afterwards.
struct RestoreCase {
  const char* what;
  std::function<void(TempDir&)> make;    // before the conversion
  std::function<void(TempDir&)> change;  // after it
  int exit;
  std::string hatchLine;
  // When false, the restore must leave the directory exactly as it was after change.
  bool asBefore;  // the directory ends as it was before the conversion
};

TEST(Restore, PutsBackTheOldFileItIsTheConversionOfAndNothingElse) {
  const ConversionSpec& spec = SpecOf("hatch.tvn");
  const std::string old = OldRecords(spec, 4);
  const std::string older = OldRecords(spec, 3, 7);
  const auto none = [](TempDir&) {};
  const RestoreCase cases[] = {
      {"converted", [&](TempDir& d) { d.Write("hatch.tvn", old); }, none, 0,
       "put back to hatch.bak, the old file it is the conversion of", true},
      {"converted from hatch.ba3, hatch.bak an older configuration",
       [&](TempDir& d) {
         d.Write("hatch.bak", older);
         d.Write("hatch.ba1", older);
         d.Write("hatch.ba2", older);
         d.Write("hatch.tvn", old);
         // A mode other than the scratch default, so OwnersAndModes shows whether the restored
         // file keeps it.
         ASSERT_EQ(chmod(d.PathOf("hatch.tvn").c_str(), 0640), 0);
       },
       none, 0, "put back to hatch.ba3, the old file it is the conversion of", true},
      {"one record edited after the conversion", [&](TempDir& d) { d.Write("hatch.tvn", old); },
       [&](TempDir& d) {
         std::string bytes = ReadFileBytes(d.PathOf("hatch.tvn"));
         // Offset NewSize + 1 lies in record 2 of the converted file, which is the record the
         // expected line names.
         bytes[spec.NewSize + 1] ^= 0x55;
         d.Write("hatch.tvn", bytes);
       },
       1,
       "matches no backup (changed since it was converted, first difference in record 2 of the "
       "conversion of hatch.bak); not restored: it was changed after the conversion, and "
       "restoring would lose that change",
       false},
      {"the backup missing", [&](TempDir& d) { d.Write("hatch.tvn", old); },
       [](TempDir& d) { ASSERT_EQ(unlink(d.PathOf("hatch.bak").c_str()), 0); }, 1,
       "has no backup; not restored", false},
  };
  for (const RestoreCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir);
    // Owners and modes are taken before the conversion, since a restore that succeeds must bring
    // back these, not the converted file's.
    const std::string original = OwnersAndModes(dir.Path());
    const DirectorySnapshot before = SnapshotDirectory(dir.Path());
    const PipedResult converted = RunWith({"--yes"}, dir.ConfigDir());
    ASSERT_EQ(converted.Status, 0) << converted.Output << converted.Errors;
    c.change(dir);
    const DirectorySnapshot changed = SnapshotDirectory(dir.Path());
    const std::string line = dir.ConfigDir() + "hatch.tvn: " + c.hatchLine + "\n";

    // The dry run must give the same exit status as the real run and leave the directory exactly
    // as it was after change.
    const PipedResult dry = RunWith({"--restore", "--dry-run"}, dir.ConfigDir());
    EXPECT_EQ(dry.Status, c.exit) << dry.Output << dry.Errors;
    EXPECT_EQ(SnapshotDirectory(dir.Path()), changed);

    const PipedResult run = RunWith({"--restore"}, dir.ConfigDir());
    EXPECT_EQ(run.Status, c.exit) << run.Output << run.Errors;
    EXPECT_EQ(run.Output.substr(0, line.size()), line) << run.Output;
    if (c.asBefore) {
      EXPECT_EQ(SnapshotDirectory(dir.Path()), before);
      EXPECT_EQ(OwnersAndModes(dir.Path()), original);
      const PipedResult verify = RunWith({"--verify"}, dir.ConfigDir());
      // The 25 characters are "hatch.tvn: not converted" and its newline, read right after the
      // directory's name.
      EXPECT_EQ(verify.Output.substr(0, dir.ConfigDir().size() + 25),
                dir.ConfigDir() + "hatch.tvn: not converted\n");
    } else {
      // A refused restore, with exit status 1, must leave the edited file and the remaining
      // backups untouched.
      EXPECT_EQ(SnapshotDirectory(dir.Path()), changed);
    }
  }
}

}  // namespace
