/*
 * Defines a table of unattended-run cases and runs each one against a scratch copy of the demo
 * configuration. RunUnattendedCase builds the configuration directory from the case's file states,
 * taken backup names and read-only file, optionally as another user or while holding the directory
 * lock, and snapshots it. It then runs the program twice, with --dry-run first and then for real,
 * adding --quiet or --json as the report form asks. Each run checks the exit status, stdout (as
 * lines or JSON outcomes), stderr and the resulting file tree. Expected lines use '@' for the
 * directory as printed and '%' for the lock holder, and the '@' in an expected error is filled the
 * same way; these are substituted per run.
 */
#include "unattended_cases.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/config_files.h"
#include "support/file_checks.h"
#include "support/json_report.h"
#include "support/piped_program.h"
#include "support/scratch_files.h"
#include "tmux_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Used as both the uid and the gid when a read-only case has to run as a user other than root.
constexpr uid_t kNobody = 65534;

const char* const kFinish = "To finish the update: run KORBA, then TSETUP Index.";

// The demo configuration's five files hold 4, 4, 5, 3 and 4 records.
const std::map<std::string, FileState> kAllOld = {{"hatch.tvn", FileState::Old},
                                                  {"MGICFILE.TVN", FileState::Old},
                                                  {"fareas.tvn", FileState::Old},
                                                  {"grpfile.tvn", FileState::Old},
                                                  {"nodefile.tvn", FileState::Old}};

// One line per file, in the order the program reports them, followed by the closing instruction.
// The '@' is replaced with the directory when a case runs.
const std::vector<std::string> kAllConverted = {
    "@hatch.tvn: converted 4 records; old file kept as hatch.bak",
    "@MGICFILE.TVN: converted 4 records; old file kept as MGICFILE.BAK",
    "@fareas.tvn: converted 5 records; old file kept as fareas.bak",
    "@grpfile.tvn: converted 3 records; old file kept as grpfile.bak",
    "@nodefile.tvn: converted 4 records; old file kept as nodefile.bak",
    kFinish};

// Maps each converted file to the backup name the first free slot gives, which the expected file
// tree is derived from.
const std::map<std::string, std::string> kFirstBackups = {{"hatch.tvn", "hatch.bak"},
                                                          {"MGICFILE.TVN", "MGICFILE.BAK"},
                                                          {"fareas.tvn", "fareas.bak"},
                                                          {"grpfile.tvn", "grpfile.bak"},
                                                          {"nodefile.tvn", "nodefile.bak"}};

// The JSON outcomes for the same five files in the same order. In a dry run, "converted" becomes
// "would_convert".
const std::vector<std::string> kFiveConverted = {"converted", "converted", "converted", "converted",
                                                 "converted"};
const std::vector<std::string> kHatchConverted = {"converted", "not_found", "not_found",
                                                  "not_found", "not_found"};

// Only hatch.tvn is present, so the other four report not found and the closing line still
// follows.
const std::vector<std::string> kOnlyHatch = {
    "@hatch.tvn: converted 4 records; old file kept as hatch.bak",
    "@MGICFILE.TVN: not found",
    "@fareas.tvn: not found",
    "@grpfile.tvn: not found",
    "@nodefile.tvn: not found",
    kFinish};

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  // Each search resumes after the inserted text, so a replacement that contains `what` is not
  // replaced again. Replace("@a@", "@", "/d/") gives "/d/a/d/".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// What --dry-run says for a line of the real run.
std::string WouldForm(const std::string& line) {
  static const std::regex converted("converted (\\d+) records; old file kept as ");
  if (line == kFinish) return "Then, to finish the update: run KORBA, then TSETUP Index.";
  // The record count is carried over through $1, so "converted 4 records; old file kept as
  // hatch.bak" becomes "would convert 4 records; old file would be kept as hatch.bak". Lines
  // without that phrase, such as "already converted", pass unchanged.
  return std::regex_replace(line, converted,
                            "would convert $1 records; old file would be kept as ");
}

// What --quiet prints of the lines of a run: no line of a file not found
// or already converted, and when no file is there at all, one line that
// says so.
std::vector<std::string> QuietForm(const std::vector<std::string>& lines,
                                   const std::string& shown) {
  const auto ends = [](const std::string& line, const std::string& end) {
    return line.size() >= end.size() &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
  };
  std::vector<std::string> quiet;
  bool anyFound = false;
  for (const std::string& line : lines) {
    // Any line not ending in ": not found", including the closing instruction, counts as a file
    // being present.
    anyFound = anyFound || !ends(line, ": not found");
    if (!ends(line, ": not found") && !ends(line, ": already converted")) quiet.push_back(line);
  }
  // When every line is "not found", quiet mode prints only "<dir>/: none of the five files is
  // there". An empty line list adds nothing.
  if (!lines.empty() && !anyFound) quiet.push_back(shown + ": none of the five files is there");
  return quiet;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, and a final newline does not add an empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Environment(const ProgramUnderTest& program, const std::string& tirven) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // rfind(…, 0) tests for a "TIRVEN=" prefix, so an inherited value never leaks into a case.
    // TIRVEN is added back only when the case passes it through the environment.
    if (std::string(*entry).rfind("TIRVEN=", 0) != 0) environment.push_back(*entry);
  }
  environment.insert(environment.end(), program.Environment.begin(), program.Environment.end());
  if (!tirven.empty()) environment.push_back("TIRVEN=" + tirven);
  return environment;
}

}  // namespace

const std::vector<UnattendedCase>& UnattendedCases() {
  // Built once on first use and returned by reference, so test instantiation and the runner see
  // the same cases. Files left out of a case's Files are simply absent from the directory.
  static const std::vector<UnattendedCase> cases = {
      UnattendedCase("AllFiveOld")
          .Files(kAllOld)
          .Lines(kAllConverted)
          .Converted(kFirstBackups)
          .Outcomes(kFiveConverted),
      UnattendedCase("OldConvertedDamagedAndMissing")
          .Files({{"hatch.tvn", FileState::Old},
                  {"MGICFILE.TVN", FileState::New},
                  {"fareas.tvn", FileState::Damaged},
                  {"nodefile.tvn", FileState::Old}})
          .Taken({"hatch.bak"})
          .Exit(1)
          .Lines({"@hatch.tvn: converted 4 records; old file kept as hatch.ba1",
                  "@MGICFILE.TVN: already converted",
                  "@fareas.tvn: damaged: 12676 bytes is not a whole number of 2535-byte "
                  "records; left as it was",
                  "@grpfile.tvn: not found",
                  "@nodefile.tvn: converted 4 records; old file kept as nodefile.bak", kFinish})
          .Converted({{"hatch.tvn", "hatch.ba1"}, {"nodefile.tvn", "nodefile.bak"}})
          .Outcomes({"converted", "already_converted", "damaged", "not_found", "converted"}),
      UnattendedCase("TenBackupNamesTaken")
          .Files(kAllOld)
          .Taken({"hatch.bak", "hatch.ba1", "hatch.ba2", "hatch.ba3", "hatch.ba4", "hatch.ba5",
                  "hatch.ba6", "hatch.ba7", "hatch.ba8", "hatch.ba9"})
          .Exit(1)
          .Lines({"@hatch.tvn: all ten backup names are taken (hatch.bak, hatch.ba1 to "
                  "hatch.ba9); left as it was",
                  kAllConverted[1], kAllConverted[2], kAllConverted[3], kAllConverted[4], kFinish})
          .Converted({{"MGICFILE.TVN", "MGICFILE.BAK"},
                      {"fareas.tvn", "fareas.bak"},
                      {"grpfile.tvn", "grpfile.bak"},
                      {"nodefile.tvn", "nodefile.bak"}})
          .Outcomes({"no_backup_name", "converted", "converted", "converted", "converted"}),
      UnattendedCase("AllConverted")
          .Files({{"hatch.tvn", FileState::New},
                  {"MGICFILE.TVN", FileState::New},
                  {"fareas.tvn", FileState::New},
                  {"grpfile.tvn", FileState::New},
                  {"nodefile.tvn", FileState::New}})
          .Lines({"@hatch.tvn: already converted", "@MGICFILE.TVN: already converted",
                  "@fareas.tvn: already converted", "@grpfile.tvn: already converted",
                  "@nodefile.tvn: already converted"})
          .Outcomes({"already_converted", "already_converted", "already_converted",
                     "already_converted", "already_converted"}),
      UnattendedCase("NoneOfTheFiles")
          .Exit(1)
          .Lines({"@hatch.tvn: not found", "@MGICFILE.TVN: not found", "@fareas.tvn: not found",
                  "@grpfile.tvn: not found", "@nodefile.tvn: not found"})
          .Outcomes({"not_found", "not_found", "not_found", "not_found", "not_found"}),
      UnattendedCase("DirectoryWithoutSeparator")
          .Files({{"hatch.tvn", FileState::Old}})
          .Form(DirectoryForm::WithoutSeparator)
          .Lines(kOnlyHatch)
          .Converted({{"hatch.tvn", "hatch.bak"}})
          .Outcomes(kHatchConverted),
      UnattendedCase("TirvenOnly")
          .Files({{"hatch.tvn", FileState::Old}})
          .Form(DirectoryForm::TirvenOnly)
          .Lines(kOnlyHatch)
          .Converted({{"hatch.tvn", "hatch.bak"}})
          .Outcomes(kHatchConverted),
      UnattendedCase("NeitherDirectoryNorTirven")
          .Files(kAllOld)
          .Form(DirectoryForm::Neither)
          .Exit(2)
          .Error("tirven-update: no configuration directory: give DIR or set TIRVEN\n"),
      UnattendedCase("DirectoryMissing")
          .Files(kAllOld)
          .Form(DirectoryForm::Missing)
          .Exit(2)
          .Error("nowhere: no such directory\n"),
      UnattendedCase("ReadOnlyFile")
          .Files(kAllOld)
          .ReadOnly("MGICFILE.TVN")
          .Exit(254)
          .Lines({kAllConverted[0]})
          .Error("tirven-update: @MGICFILE.TVN: File access denied (error 5): it is read-only: "
                 "nobody may write it; ")
          .Converted({{"hatch.tvn", "hatch.bak"}})
          .Outcomes({"converted", "failed"}),
      UnattendedCase("LockHeldAndNoWait")
          .Files(kAllOld)
          .HoldLock({"--wait", "0"})
          .Exit(3)
          .Lines({"@hatch.tvn: the lock on @ is held by %, and --wait 0 does not wait; left as "
                  "it was, and the run stops here"})
          .Outcomes({"gave_up_waiting"}),
  };
  return cases;
}

// Each case runs with the same setup for every report form, and only the flags and the checks of
// the output differ.
void RunUnattendedCase(const ProgramUnderTest& program, const UnattendedCase& c, ReportForm form) {
  TempDir scratch;
  const std::string demo = scratch.Subdir("demo");
  ASSERT_TRUE(MakeDemoConfig(demo));
  const std::string root = scratch.Subdir("x");
  const std::string dir = root + "/cfg";
  fs::create_directory(dir);
  std::map<std::string, std::string> old;
  for (const auto& [name, state] : c.files) {
    // Every file starts from the demo bytes. New files are converted in advance, and Damaged files
    // get one extra byte so their length is no longer a whole number of records.
    old[name] = ReadFileBytes(demo + "/" + name);
    std::string bytes = old[name];
    if (state == FileState::New) bytes = Converted(SpecOf(name), bytes);
    if (state == FileState::Damaged) bytes += 'x';
    WriteFileBytes(dir + "/" + name, bytes);
  }
  // Taken backup names are filled with unrelated content. Because the tree is compared afterwards,
  // the program must pick another name and leave these files alone.
  for (const std::string& name : c.taken) WriteFileBytes(dir + "/" + name, "an earlier backup");
  // As root, the read-only mode would not stop a write, so the case switches to another user only
  // when a file is read-only, the program is POSIX and the test runs as root.
  const bool otherUser = !c.readOnly.empty() && program.Posix && geteuid() == 0;
  if (!c.readOnly.empty()) {
    ASSERT_EQ(chmod((dir + "/" + c.readOnly).c_str(), 0444), 0);
  }
  if (otherUser) {
    // Root may write anything: the read-only file stops only another user.
    ASSERT_EQ(chmod(scratch.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(root.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::directory_iterator(dir))
      ASSERT_EQ(chown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  // The same snapshot is the baseline for both runs. The dry run must leave the tree exactly like
  // this, and the real run's expectation is built on top of it.
  const DirectorySnapshot before = SnapshotTree(root);

  std::string argument, tirven;
  switch (c.form) {
    case DirectoryForm::WithSeparator:
      // Every form except Missing names the same directory. Missing names a nonexistent "nowhere"
      // under it, which the expected error text names.
      argument = dir + "/";
      break;
    case DirectoryForm::WithoutSeparator:
      argument = dir;
      break;
    case DirectoryForm::TirvenOnly:
      tirven = dir;
      break;
    case DirectoryForm::Neither:
      break;
    case DirectoryForm::Missing:
      argument = dir + "/nowhere";
      break;
  }
  // The program prints the directory with a trailing separator whichever form was given, so
  // expected lines always use this form.
  const std::string shown = dir + "/";
  // Close-on-exec: the program must not hold the lock too.
  const int held = c.holdLock ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (c.holdLock) {
    // An exclusive flock on the directory, held across both runs, so the dry run and the real run
    // both find it taken.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
  }
  // /proc/self/comm holds this process's name followed by a newline. The result fills '%' in
  // expected lines, for example "process 1234 (name)".
  std::string holder = ReadFileBytes("/proc/self/comm");
  if (!holder.empty() && holder.back() == '\n') holder.pop_back();
  holder = "process " + std::to_string(getpid()) + " (" + holder + ")";

  // The dry run goes first, so it sees the files as set up. The real run then starts from the same
  // tree because the dry run changes nothing.
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "--dry-run" : "for real");
    PipedOptions options;
    options.Argv = program.Command;
    options.Argv.push_back("--yes");
    if (dryRun) options.Argv.push_back("--dry-run");
    if (form == ReportForm::Quiet) options.Argv.push_back("--quiet");
    if (form == ReportForm::Json) options.Argv.push_back("--json");
    options.Argv.insert(options.Argv.end(), c.arguments.begin(), c.arguments.end());
    if (!argument.empty()) options.Argv.push_back(argument);
    options.Environment = Environment(program, tirven);
    options.WorkingDirectory = scratch.Path();
    if (otherUser) {
      options.BeforeExec = [] {
        const gid_t group = kNobody;
        // Groups and gid have to be dropped before the uid, because after setuid the process may
        // no longer change them. Status 125 then shows up as a mismatch with the expected exit.
        if (setgroups(1, &group) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(125);
      };
    }
    const PipedResult run = RunPiped(options);
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.Status, c.exit) << run.Errors;

    std::vector<std::string> expected;
    for (const std::string& line : c.lines) {
      // '@' is replaced first and then '%', and only after that does the dry-run rewording apply,
      // then quiet filtering, so every transform sees real text.
      const std::string real = Replace(Replace(line, "@", shown), "%", holder);
      expected.push_back(dryRun ? WouldForm(real) : real);
    }
    if (form == ReportForm::Quiet) expected = QuietForm(expected, shown);
    if (form != ReportForm::Json) {
      EXPECT_EQ(Lines(run.Output), expected);
    } else if (c.exit == 2) {
      // A run that cannot start reports on standard error alone.
      EXPECT_EQ(run.Output, "");
    } else {
      JsonReport report;
      EXPECT_TRUE(CheckJsonReport(run.Output, report));
      std::vector<std::string> outcomes = c.outcomes;
      for (std::string& outcome : outcomes) {
        // A dry run reports would_convert where the real run reports converted, and every other
        // outcome is the same in both.
        if (dryRun && outcome == "converted") outcome = "would_convert";
      }
      EXPECT_EQ(report.Outcomes, outcomes);
      EXPECT_EQ(report.Mode, dryRun ? "dry_run" : "convert");
      EXPECT_EQ(report.ExitStatus, c.exit);
      // Changed is true only for a real run that converts at least one file.
      EXPECT_EQ(report.Changed, !dryRun && !c.converted.empty());
      // Exit 254 is reported as the run stopping on a failure, and exit 3 as giving up on the
      // lock. Every other exit reports no stop.
      EXPECT_EQ(report.Stopped, c.exit == 254 ? "failed" : c.exit == 3 ? "gave_up_waiting" : "");
    }
    // Holds for every report form: unattended output carries no terminal control bytes.
    EXPECT_EQ(run.Output.find('\x1b'), std::string::npos)
        << "an escape sequence on standard output";
    if (c.error.empty()) {
      EXPECT_EQ(run.Errors, "");
    } else {
      // The expected error only has to appear somewhere in stderr, so a case can give just the
      // start of a longer message. Only '@' is filled in here.
      EXPECT_NE(run.Errors.find(Replace(c.error, "@", shown)), std::string::npos) << run.Errors;
    }

    DirectorySnapshot after = before;
    if (!dryRun) {
      // The expected tree is the snapshot with each listed file converted and its old bytes moved
      // to the named backup, with paths relative to the snapshot root.
      for (const auto& [name, backup] : c.converted)
        ApplyConversion(after, SpecOf(name), "cfg/" + name, "cfg/" + backup);
    }
    EXPECT_TRUE(SameFiles(SnapshotTree(root), after));
  }
  // Closing the descriptor releases the flock taken before the runs.
  if (held >= 0) close(held);
}
