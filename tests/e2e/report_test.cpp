// The command-line mode's report through the real executable with plain
// pipes: command lines with options in every position, a report that
// cannot be written (a full disk, a closed pipe), directory names that
// hold control characters and bytes of no valid UTF-8, and --verify and
// --restore with --json and --quiet.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/config_files.h"
#include "support/file_checks.h"
#include "support/json_report.h"
#include "support/piped_program.h"
#include "support/scratch_files.h"

namespace {

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

PipedResult RunProgram(std::vector<std::string> arguments, std::function<void()> beforeExec = {}) {
  PipedOptions options;
  options.Argv = {TIRVEN_EXE};
  options.Argv.insert(options.Argv.end(), arguments.begin(), arguments.end());
  options.Environment = {"PATH=/usr/bin:/bin"};
  options.BeforeExec = std::move(beforeExec);
  return RunPiped(options);
}

// The five files in the old layout.
void WriteAllOld(const TempDir& dir) {
  for (const std::string& name : BatchOrder()) dir.Write(name, OldRecords(SpecOf(name), 3));
}

// Command lines, each on a directory holding the five files in the old
// layout: '@' stands for the directory, given without its separator.
TEST(CommandLines, OptionsInAnyPositionTheScreensWordsAndMistakes) {
  struct Case {
    std::vector<std::string> arguments;
    int exit;
    std::string output;  // the start of standard output
    std::string errors;  // all of standard error
    bool converts;       // the five files converted
  };
  const std::string usage = "\nTry 'tirven-update --help'.\n";
  const std::string first = "@/hatch.tvn: converted 3 records; old file kept as hatch.bak\n";
  const Case cases[] = {
      {{"@", "--yes"}, 0, first, "", true},
      {{"-q", "@", "--yes"}, 0, first, "", true},
      {{"@", "-n", "--json"}, 0, "{\"type\":\"file\",", "", false},
      {{"--yes", "--", "@"}, 0, first, "", true},
      {{"-V"}, 0, "tirven-update ", "", false},
      {{"@", "--help"}, 0, "Usage: ", "", false},
      {{"@", "--frobnicate"}, 2, "", "tirven-update: unknown option --frobnicate" + usage, false},
      {{"-y", "-x", "@"}, 2, "", "tirven-update: unknown option -x" + usage, false},
      {{"@", "--json"},
       2,
       "",
       "tirven-update: --json needs --yes, --dry-run, --verify or --restore" + usage,
       false},
      {{"/FORCE", "@/", "--yes"},
       2,
       "",
       "tirven-update: /FORCE is for the screens; it does not go with --yes" + usage,
       false},
      {{"--yes", "@", "@"},
       2,
       "",
       "tirven-update: one directory at a time: @ and @" + usage,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    TempDir dir;
    WriteAllOld(dir);
    DirectorySnapshot expected = SnapshotDirectory(dir.Path());
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(Replace(argument, "@", dir.Path()));
    const PipedResult run = RunProgram(arguments);
    EXPECT_EQ(run.Status, c.exit);
    const std::string output = Replace(c.output, "@", dir.Path());
    EXPECT_EQ(run.Output.substr(0, output.size()), output) << run.Output;
    if (output.empty()) {
      EXPECT_EQ(run.Output, "");
    }
    EXPECT_EQ(run.Errors, Replace(c.errors, "@", dir.Path()));
    if (c.converts) {
      for (const std::string& name : BatchOrder()) ApplyConversion(expected, SpecOf(name));
    }
    EXPECT_TRUE(SameFiles(SnapshotDirectory(dir.Path()), expected));
  }
}

// Standard output a full disk (/dev/full), or a pipe whose reader is gone
// (what `| head -0` leaves): the first file is converted whole before its
// line is written, the failed write is said on standard error, the run
// starts no further file and ends with 4, not with SIGPIPE.
TEST(ReportLost, AFullDiskOrAClosedPipeStopsTheRunAfterTheFileAtHand) {
  struct Case {
    const char* what;
    std::function<void()> output;  // makes standard output, in the child
    std::string failure;
  };
  const Case cases[] = {
      {">/dev/full",
       [] {
         const int full = open("/dev/full", O_WRONLY);
         if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(125);
       },
       "No space left on device"},
      {"| head -0",
       [] {
         int ends[2];
         if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) _exit(125);
       },
       "Broken pipe"},
  };
  for (const Case& c : cases) {
    for (const char* form : {"--quiet", "--json"}) {
      SCOPED_TRACE(std::string(c.what) + " " + form);
      TempDir dir;
      WriteAllOld(dir);
      DirectorySnapshot expected = SnapshotDirectory(dir.Path());
      const PipedResult run = RunProgram({"--yes", form, dir.Path()}, c.output);
      EXPECT_EQ(run.Signal, 0);
      EXPECT_EQ(run.Status, 4);
      EXPECT_EQ(run.Errors,
                "tirven-update: write error: " + c.failure + "; no further file is started\n");
      ApplyConversion(expected, SpecOf("hatch.tvn"));
      EXPECT_TRUE(SameFiles(SnapshotDirectory(dir.Path()), expected));
    }
  }
}

// --help and --version on a full disk: said on standard error, not lost
// with a success.
TEST(ReportLost, HelpAndVersionOnAFullDiskEndWithFour) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    const PipedResult run = RunProgram({option}, [] {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(125);
    });
    EXPECT_EQ(run.Status, 4);
    EXPECT_EQ(run.Errors, "tirven-update: write error: No space left on device\n");
  }
}

// Directory names that would forge a line or drive the terminal: each
// file's line is one line, quoted so that a shell reads the name back, and
// the JSON holds the exact name (its bytes in path_hex where they are no
// UTF-8).
TEST(HostileNames, OneLinePerFileAndNoRawControlByte) {
  const std::string names[] = {"node\nhatch.tvn: converted 9 records; old file kept as hatch.bak",
                               "node\x1B[2J\x1B]0;title\x07", "node\xFF\xFE",
                               "node\r\xC2\x9B"
                               "31m"};
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    TempDir scratch;
    const std::string dir = scratch.Subdir(name);
    scratch.Write(name + "/hatch.tvn", OldRecords(SpecOf("hatch.tvn"), 2));

    const PipedResult dry = RunProgram({"--dry-run", dir});
    EXPECT_EQ(dry.Status, 0);
    const std::vector<std::string> lines = Lines(dry.Output);
    ASSERT_EQ(lines.size(), 6u) << dry.Output;
    EXPECT_EQ(lines[0].rfind("'", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("/hatch.tvn': would convert 2 records"), std::string::npos) << lines[0];
    for (const char byte : dry.Output)
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);

    if (!JsonToolsProblem().empty()) continue;  // said below
    const PipedResult json = RunProgram({"--yes", "--json", dir});
    EXPECT_EQ(json.Status, 0);
    JsonReport report;
    EXPECT_TRUE(CheckJsonReport(json.Output, report));
    EXPECT_EQ(Lines(json.Output).size(), 6u);
    EXPECT_EQ(report.Outcomes.front(), "converted");
    for (const char byte : json.Output)
      EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);
    // The path of the first file, exactly, as jq gives it back.
    PipedOptions jq;
    jq.Argv = {"jq", "-j", "select(.type == \"file\") | .path_hex // .path", "-"};
    jq.Environment = {"PATH=/usr/bin:/bin"};
    const std::string path = dir + "/hatch.tvn";
    EXPECT_NE(report.Paths.front(), "");
    const bool utf8 = name.find('\xFF') == std::string::npos;
    TempDir out;
    out.Write("r.jsonl", json.Output);
    jq.Argv.back() = out.PathOf("r.jsonl");
    const PipedResult first = RunPiped(jq);
    if (utf8) {
      EXPECT_EQ(first.Output.substr(0, path.size()), path);
    } else {
      std::string hex;
      for (const char byte : path) {
        const char* digits = "0123456789ABCDEF";
        hex += digits[static_cast<unsigned char>(byte) >> 4];
        hex += digits[static_cast<unsigned char>(byte) & 15];
      }
      EXPECT_EQ(first.Output.substr(0, hex.size()), hex);
    }
  }
  if (!JsonToolsProblem().empty()) GTEST_SKIP() << "--json not checked: " << JsonToolsProblem();
}

// --verify and --restore with --json and --quiet, on a directory that
// holds one file of each kind.
TEST(VerifyReports, EachKindOfFileAsAWordAndQuietOnlyWhatNeedsALook) {
  if (!JsonToolsProblem().empty()) GTEST_SKIP() << JsonToolsProblem();
  TempDir dir;
  WriteAllOld(dir);
  ASSERT_EQ(RunProgram({"--yes", dir.Path()}).Status, 0);
  // hatch edited after its conversion, MGICFILE's backup gone, fareas in
  // the old layout again, grpfile of neither layout, nodefile as converted.
  std::string hatch = dir.Read("hatch.tvn");
  hatch[SpecOf("hatch.tvn").NewSize + 3] ^= 0x55;
  dir.Write("hatch.tvn", hatch);
  ASSERT_EQ(unlink(dir.PathOf("MGICFILE.BAK").c_str()), 0);
  dir.Write("fareas.tvn", dir.Read("fareas.bak"));
  dir.Write("grpfile.tvn", "neither");
  const std::vector<std::string> same = {"matches_none", "no_backup", "not_converted", "damaged"};
  struct Case {
    std::vector<std::string> arguments;
    std::string mode;
    std::string nodefile;  // the outcome of the one file that is the conversion of its backup
    bool changed;
  };
  const Case cases[] = {
      {{"--verify"}, "verify", "matches", false},
      {{"--restore", "--dry-run"}, "restore_dry_run", "would_restore", false},
      {{"--restore"}, "restore", "restored", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--quiet");
    arguments.push_back(dir.Path());
    const PipedResult quiet = RunProgram(arguments);
    EXPECT_EQ(quiet.Status, 1);
    const std::vector<std::string> lines = Lines(quiet.Output);
    // The files that need a look; a file put back changes the directory.
    ASSERT_EQ(lines.size(), c.mode == "verify" ? 3u : 4u) << quiet.Output;
    EXPECT_EQ(lines[0].rfind(dir.Path() + "/hatch.tvn: matches no backup", 0), 0u);
    EXPECT_EQ(lines[1], dir.Path() + "/MGICFILE.TVN: has no backup" +
                            (c.mode == "verify" ? "" : "; not restored"));
    EXPECT_EQ(lines[2].rfind(dir.Path() + "/grpfile.tvn: damaged", 0), 0u);
    if (c.mode == "restore") {
      // The quiet run put nodefile back already: now it is not converted.
      arguments = {"--restore", "--json", dir.Path()};
    } else {
      arguments = c.arguments;
      arguments.push_back("--json");
      arguments.push_back(dir.Path());
    }
    const PipedResult json = RunProgram(arguments);
    EXPECT_EQ(json.Status, 1);
    JsonReport report;
    EXPECT_TRUE(CheckJsonReport(json.Output, report));
    std::vector<std::string> outcomes = same;
    outcomes.push_back(c.mode == "restore" ? "not_converted" : c.nodefile);
    EXPECT_EQ(report.Outcomes, outcomes);
    EXPECT_EQ(report.Mode, c.mode);
    EXPECT_EQ(report.ExitStatus, 1);
    EXPECT_FALSE(report.Changed);
  }
}

}  // namespace
