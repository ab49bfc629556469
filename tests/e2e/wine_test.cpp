// The Windows build under Wine in a real terminal: the same screens, keys,
// files and exit codes as the POSIX build. Wine's prefix is set up before
// these tests start (tests/e2e/wine_prefix.sh). Where Wine or the Windows
// build is not installed, every test here is skipped with the reason, unless
// TIRVEN_REQUIRE_WINE=1; a Wine that is there and cannot run the program is
// always a failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/config_files.h"
#include "support/piped_program.h"
#include "tmux_harness.h"
#include "unattended_cases.h"
#include "update/conversion.h"

namespace {

namespace fs = std::filesystem;

const std::string kWindowsExe = TIRVEN_WIN_EXE;

struct WineCheck {
  bool Runs = false;
  bool Installed = false;  // Wine and the Windows build are both here
  std::string Why;         // why the Windows build cannot be run
};

const WineCheck& CheckWine() {
  static const WineCheck check = []() {
    WineCheck result;
    if (RunCommand({"sh", "-c", "command -v wine"}) != 0) {
      result.Why = "Wine is not installed (apt-get install wine wine64)";
      return result;
    }
    if (!fs::exists(kWindowsExe)) {
      result.Why = "no Windows build at " + kWindowsExe + " (make windows)";
      return result;
    }
    result.Installed = true;
    setenv("WINEDEBUG", "-all", 0);
    std::string output;
    const int status =
        RunCommand({"timeout", "300", "wine", kWindowsExe, "--version"}, &output, true);
    result.Runs = status == 0 && output.starts_with("tirven-update ");
    if (!result.Runs) {
      result.Why = "Wine cannot run " + kWindowsExe + " (status " + std::to_string(status) +
                   "): " + output.substr(0, output.find('\n'));
    }
    return result;
  }();
  return check;
}

bool WineRequired() {
  const char* required = std::getenv("TIRVEN_REQUIRE_WINE");
  return required != nullptr && std::string(required) == "1";
}

// Skips the test where Wine or the Windows build is not installed, unless
// Wine is required; fails it where they are there and Wine cannot run it.
void NeedWine() {
  const WineCheck& wine = CheckWine();
  if (wine.Runs) return;
  if (!wine.Installed && !WineRequired()) GTEST_SKIP() << wine.Why;
  FAIL() << wine.Why << (wine.Installed ? "" : " (TIRVEN_REQUIRE_WINE=1)");
}

SessionOptions UnderWine(std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), kWindowsExe);
  return SessionOptions("wine").Args(std::move(arguments)).Env("WINEDEBUG", "-all");
}

::testing::AssertionResult LastRowIs(TerminalSession& session, const std::string& text) {
  return session.WaitUntil(
      [&](const std::vector<std::string>& screen) { return TrimRight(screen.back()) == text; },
      "\"" + text + "\" on the last row");
}

::testing::AssertionResult Gone(TerminalSession& session, const std::string& text) {
  return session.WaitUntil(
      [&](const std::vector<std::string>& screen) {
        return std::none_of(screen.begin(), screen.end(), [&](const std::string& row) {
          return row.find(text) != std::string::npos;
        });
      },
      "\"" + text + "\" to go");
}

// Wine's console host puts the terminal's settings back a moment after the
// program has ended, so they are waited for instead of read once at its end.
::testing::AssertionResult TerminalSettingsReturn(TerminalSession& session) {
  const std::string before = session.SttyBefore();
  const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
  std::string now;
  while (true) {
    now = session.SttyNow();
    if (now == before) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(25ms);
  }
  return ::testing::AssertionFailure() << "the terminal settings stay\n"
                                       << now << "\ninstead of\n"
                                       << before;
}

// CellsAre, but for Wine's console, which shows its default attribute, 7,
// in the terminal's default colours.
::testing::AssertionResult WineCellsAre(const ScreenCells& screen, int column, int row,
                                        const std::string& glyphs, uint8_t attribute) {
  if (attribute != 7) return CellsAre(screen, column, row, glyphs, attribute);
  const int width = static_cast<int>(std::count_if(glyphs.begin(), glyphs.end(), [](char c) {
    return (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  }));
  if (row < 1 || row > screen.Rows || column < 1 || column + width - 1 > screen.Columns)
    return ::testing::AssertionFailure() << "cells outside the screen at row " << row;
  if (screen.TextAt(column, row, width) != glyphs)
    return ::testing::AssertionFailure()
           << "row " << row << " reads \"" << screen.TextAt(1, row, screen.Columns) << "\"";
  for (int at = column; at < column + width; ++at) {
    const TerminalCell& cell = screen.At(at, row);
    if (cell.Fg != 39 || cell.Bg != 49)
      return ::testing::AssertionFailure() << "column " << at << ", row " << row << ": fg "
                                           << cell.Fg << " bg " << cell.Bg << ", expected 39/49";
  }
  return ::testing::AssertionSuccess();
}

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override { NeedWine(); }
};

class WineSizeTest : public ::testing::TestWithParam<ConsoleSize> {
 protected:
  void SetUp() override { NeedWine(); }
};

TEST_P(WineSizeTest, TitleScreenFillsTheConsoleAndOnlyTheTitleBarStays) {
  const auto [w, h] = GetParam();
  TempDir scratch;
  TerminalSession session(UnderWine().Size(GetParam()).In(scratch.Path()));
  ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));

  ScreenCells screen = session.ScreenWithColours();
  EXPECT_TRUE(CellsAre(screen, 1, 1, "╒" + Repeat("═", w - 2) + "╕", 113));
  EXPECT_TRUE(CellsAre(screen, 3, 2, " UPDATE TIRVEN version 4.33 to version 6.01", 112));
  EXPECT_TRUE(CellsAre(screen, 1, 4, "╘" + Repeat("═", w - 2) + "╛", 113));
  EXPECT_TRUE(WineCellsAre(screen, 1, 5, Repeat("▒", w), 7));
  EXPECT_TRUE(CellsAre(screen, 1, h - 1, Repeat("═", w), 1));
  EXPECT_TRUE(CellsAre(screen, 1, h, Repeat(" ", w), 1));
  EXPECT_FALSE(session.Cursor().Visible);

  session.SendKeys({"Escape"});
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 0);
  screen = session.ScreenWithColours();
  EXPECT_TRUE(CellsAre(screen, 1, 1, "╒" + Repeat("═", w - 2) + "╕", 113));
  EXPECT_TRUE(CellsAre(screen, 1, 4, "╘" + Repeat("═", w - 2) + "╛", 113));
  for (int row = 5; row <= h; ++row) EXPECT_TRUE(WineCellsAre(screen, 1, row, Repeat(" ", w), 7));
  const CursorState cursor = session.Cursor();
  EXPECT_EQ(cursor.Column, 1);
  EXPECT_EQ(cursor.Row, 5);
  EXPECT_TRUE(cursor.Visible);
  EXPECT_TRUE(TerminalSettingsReturn(session));
}

INSTANTIATE_TEST_SUITE_P(Sizes, WineSizeTest,
                         ::testing::Values(ConsoleSize{80, 25}, ConsoleSize{100, 30}), SizeName);

// --help's examples are for cmd and Task Scheduler on Windows.
TEST_F(WineTest, HelpShowsExamplesForCmdAndTaskScheduler) {
  std::string output;
  ASSERT_EQ(RunCommand({"timeout", "300", "wine", kWindowsExe, "--help"}, &output), 0) << output;
  EXPECT_NE(output.find("schtasks /create"), std::string::npos) << output;
  EXPECT_EQ(output.find("crontab"), std::string::npos) << output;
}

TEST_F(WineTest, ConfirmationDialogAnswersToItsKeys) {
  struct Case {
    std::vector<std::string> Keys;
    bool OpensMenu;
  };
  const Case cases[] = {
      {{"Enter"}, true},
      {{"y"}, true},
      {{"N"}, false},
      {{"Escape"}, false},
      {{"Tab", "Enter"}, false},
      {{"Right", "Left", "Enter"}, true},
      {{"BTab", "Enter"}, false},      // Shift-Tab: back from Yes round to No
      {{"F1", "M-z", "Enter"}, true},  // F1 and Alt-Z are read and ignored
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& key : c.Keys) name += key + " ";
    SCOPED_TRACE(name);
    TempDir scratch;
    const std::string config = scratch.Subdir("cfg");
    ASSERT_TRUE(MakeDemoConfig(config));
    const DirectorySnapshot before = SnapshotDirectory(config);
    TerminalSession session(UnderWine().In(scratch.Path()).Env("TIRVEN", config));
    ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
    session.SendKeys(c.Keys);
    if (c.OpensMenu) {
      ASSERT_TRUE(session.WaitForText("Convert -> 6.01"));
      session.SendKeys({"Escape"});
    }
    const std::optional<int> rc = session.WaitForExit();
    ASSERT_TRUE(rc.has_value()) << session.Dump();
    EXPECT_EQ(*rc, 0);
    if (!c.OpensMenu) {
      for (const std::string& row : session.Screen())
        EXPECT_EQ(row.find("Convert -> 6.01"), std::string::npos) << session.Dump();
    }
    EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
  }
}

// Answers the confirmation and every outcome dialog of a batch run.
void RunBatch(TerminalSession& session) {
  ASSERT_TRUE(session.WaitForText("configuration files to version 6.01 format ?"));
  session.SendKeys({"Enter"});
  for (const ConversionSpec* spec : SpecsInBatchOrder()) {
    SCOPED_TRACE(spec->FileName);
    // Each file's outcome dialog is the same: the status line tells them apart.
    ASSERT_TRUE(LastRowIs(session, spec->StatusText));
    ASSERT_TRUE(session.WaitForText("Update procedure completed"));
    session.SendKeys({"Enter"});
  }
  ASSERT_TRUE(session.WaitForText("Please finish the updating procedure with the following steps"));
  session.SendKeys({"Enter"});
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 0);
}

TEST_F(WineTest, BatchModeWritesWhatThePosixBuildWrites) {
  TempDir scratch;
  const std::string windowsDir = scratch.Subdir("win");
  const std::string posixDir = scratch.Subdir("posix");
  ASSERT_TRUE(MakeDemoConfig(windowsDir));
  ASSERT_TRUE(MakeDemoConfig(posixDir));
  const DirectorySnapshot before = SnapshotDirectory(windowsDir);
  ASSERT_TRUE(SameFiles(SnapshotDirectory(posixDir), before));
  ASSERT_EQ(SpecsInBatchOrder().size(), 5u);

  {
    SCOPED_TRACE("the Windows build");
    TerminalSession session(UnderWine({"/FORCE", windowsDir + "/"}).In(scratch.Path()));
    RunBatch(session);
  }
  {
    SCOPED_TRACE("the POSIX build");
    TerminalSession session(
        SessionOptions(TIRVEN_EXE).Args({"/FORCE", posixDir + "/"}).In(scratch.Path()));
    RunBatch(session);
  }

  const DirectorySnapshot windows = SnapshotDirectory(windowsDir);
  EXPECT_TRUE(SameFiles(windows, SnapshotDirectory(posixDir)));
  // And both are the conversion itself: every file converted, every old
  // file kept under its backup name.
  DirectorySnapshot expected = before;
  for (const ConversionSpec* spec : SpecsInBatchOrder()) ApplyConversion(expected, *spec);
  EXPECT_TRUE(SameFiles(windows, expected));
}

// /FORCE's argument is a plain prefix: with "DIR/zz" the files are
// DIR/zzhatch.tvn and so on, and the file rewritten is the one found, never
// DIR/zzzzhatch.tvn, which the prefix in front of the name found would make.
TEST_F(WineTest, BatchPrefixWithoutSeparatorConvertsTheFilesItNames) {
  TempDir scratch;
  const std::string demo = scratch.Subdir("demo");
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(demo));
  for (const ConversionSpec* spec : SpecsInBatchOrder()) {
    fs::copy_file(demo + "/" + spec->FileName, config + "/zz" + spec->FileName);
    fs::copy_file(demo + "/" + spec->FileName, config + "/zzzz" + spec->FileName);
    // A decoy a record longer than the file, so that the two cannot pass for each other.
    std::ofstream(config + "/zzzz" + spec->FileName, std::ios::app)
        << std::string(spec->OldSize, 'd');
  }
  const DirectorySnapshot before = SnapshotDirectory(config);

  TerminalSession session(UnderWine({"/FORCE", config + "/zz"}).In(scratch.Path()));
  RunBatch(session);

  DirectorySnapshot expected = before;
  for (const ConversionSpec* spec : SpecsInBatchOrder()) ApplyConversion(expected, *spec, "zz");
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), expected));
}

TEST_F(WineTest, MenuRoadWithFunctionKeys) {
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  const DirectorySnapshot before = SnapshotDirectory(config);
  const ConversionSpec& hatch = SpecOf("hatch.tvn");

  TerminalSession session(UnderWine().In(scratch.Path()).Env("TIRVEN", config));
  ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("Convert -> 6.01"));
  ASSERT_TRUE(LastRowIs(session, SpecOf("MGICFILE.TVN").MenuDescription));
  // Keys the menu reads and ignores, then down two items and back up one
  // with Shift-Tab: the hatch item.
  session.SendKeys({"F1", "M-z", "S-F6", "F7", "Down", "Down", "BTab"});
  ASSERT_TRUE(LastRowIs(session, hatch.MenuDescription));
  ASSERT_TRUE(session.WaitForText("Convert -> 6.01")) << "the menu is still open";

  // F3 ends the menu like Enter.
  session.SendKeys({"F3"});
  ASSERT_TRUE(session.WaitForText("Update procedure completed"));
  EXPECT_TRUE(LastRowIs(session, hatch.StatusText));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(Gone(session, "Update procedure completed"));
  ASSERT_TRUE(LastRowIs(session, hatch.MenuDescription));
  session.SendKeys({"Escape"});
  ASSERT_TRUE(session.WaitForText("Please finish the updating procedure with the following steps"));
  session.SendKeys({"Enter"});
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 0);

  DirectorySnapshot expected = before;
  ApplyConversion(expected, hatch);
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), expected));
}

// Ctrl-C in the menu ends the program (STATUS_CONTROL_C_EXIT) as Esc would
// leave the console: the title bar kept, the rest cleared, the shell's
// prompt below the title bar.
TEST_F(WineTest, CtrlCInTheMenuLeavesTheTitleBarAndThePromptBelowIt) {
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  SessionOptions options = UnderWine().In(scratch.Path()).Env("TIRVEN", config);
  options.Before = "trap : INT";
  options.After = "printf 'PROMPT$ '";
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
  session.SendKeys({"Enter"});
  ASSERT_TRUE(session.WaitForText("Convert -> 6.01"));
  session.SendKeys({"C-c"});
  ASSERT_EQ(session.WaitForExit(), 0xC000013A & 0xFF) << session.Dump();
  ASSERT_TRUE(session.WaitUntil(
      [](const std::vector<std::string>& screen) { return TrimRight(screen[4]) == "PROMPT$"; },
      "the prompt on row 5"))
      << session.Dump();
  const std::vector<std::string> screen = session.Screen();
  EXPECT_NE(screen[1].find(" UPDATE TIRVEN version 4.33 to version 6.01"), std::string::npos);
  for (size_t row = 5; row < screen.size(); ++row)
    EXPECT_EQ(TrimRight(screen[row]), "") << "row " << row + 1 << "\n" << session.Dump();
}

// A console smaller than 80 x 25 shows the notice alone; keys typed at it
// answer nothing, Esc leaves, and nothing is touched. (Wine's console on a
// terminal keeps the size it started with, so growing it cannot be shown
// here.)
TEST_F(WineTest, ASmallConsoleShowsTheNoticeAndOnlyEscAnswers) {
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  const DirectorySnapshot before = SnapshotDirectory(config);
  TerminalSession session(UnderWine().Size({60, 20}).In(scratch.Path()).Env("TIRVEN", config));
  ASSERT_TRUE(session.WaitForText("tirven-update needs at least 80 x 25;"));
  EXPECT_EQ(TrimRight(session.Row(10)),
            std::string(11, ' ') + "tirven-update needs at least 80 x 25;");
  EXPECT_EQ(TrimRight(session.Row(11)), std::string(18, ' ') + "this terminal is 60 x 20");
  session.SendKeys({"Enter", "y"});
  EXPECT_FALSE(session.WaitForExit(1s).has_value()) << "a key answered the hidden confirmation";
  for (const std::string& row : session.Screen())
    EXPECT_EQ(row.find("Welcome"), std::string::npos) << session.Dump();
  session.SendKeys({"Escape"});
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
}

TEST_F(WineTest, ReadOnlyConfigurationFileIsAFatalError) {
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  // The first file batch mode converts; Wine shows a file without write
  // permission as read-only, and Windows writes no read-only file.
  const ConversionSpec& first = *SpecsInBatchOrder().front();
  const std::string readOnly = config + "/" + first.FileName;
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const DirectorySnapshot before = SnapshotDirectory(config);

  TerminalSession session(UnderWine({"/FORCE", config + "/"}).In(scratch.Path()));
  ASSERT_TRUE(session.WaitForText("configuration files to version 6.01 format ?"));
  session.SendKeys({"Enter"});
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 254);

  const std::vector<std::string> screen = session.Screen();
  const auto report = std::find_if(screen.begin(), screen.end(), [](const std::string& row) {
    return TrimRight(row) == "File access denied, program aborted.";
  });
  ASSERT_NE(report, screen.end()) << session.Dump();
  ASSERT_NE(report + 1, screen.end());
  EXPECT_TRUE(std::regex_match(TrimRight(*(report + 1)),
                               std::regex("Error address : [0-9A-F]{4}:[0-9A-F]{4}")))
      << session.Dump();

  // Nothing made for the conversion is left, and the file is as it was.
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
  struct stat st {};
  ASSERT_EQ(stat(readOnly.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

// The locks of the Windows build, the directory's named mutex and the
// file's byte range: Wine keeps a byte range locked elsewhere (a POSIX lock
// on the same byte) from the program too. The first run waits for the
// file's lock holding the directory's; a second gives up on the directory
// after --wait 1, naming no holder, which Windows does not tell; once the
// file is let go, the first converts.
TEST_F(WineTest, ARunGivesUpOnALockAnotherRunHolds) {
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  const DirectorySnapshot before = SnapshotDirectory(config);
  const std::string shown = config + "/";
  const int hatch = open((config + "/hatch.tvn").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hatch, 0);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0x7FFFFFFFFFFFFFFE;  // the byte the Windows build locks
  range.l_len = 1;
  // Held by this descriptor alone, so that reading the file does not let go.
  ASSERT_EQ(fcntl(hatch, F_OFD_SETLK, &range), 0);

  auto run = [&](const std::string& wait) {
    PipedOptions options;
    options.Argv = {"wine", kWindowsExe, "--yes", "--wait", wait, shown};
    for (char** entry = environ; *entry != nullptr; ++entry) options.Environment.push_back(*entry);
    return options;
  };
  PipedProgram first(run("forever"));
  ASSERT_TRUE(first.WaitForErrors("tirven-update: waiting for another run to finish with " + shown +
                                  "hatch.tvn, held by another process\n"));
  const PipedResult second = RunPiped(run("1"));
  EXPECT_EQ(second.Status, 3) << second.Output << second.Errors;
  EXPECT_EQ(second.Output, shown + "hatch.tvn: gave up after waiting 1 s for the lock on " + shown +
                               ", held by another process; left as it was, and the " +
                               "run stops here\n");
  EXPECT_EQ(second.Errors, "tirven-update: waiting for another run to finish with " + shown +
                               ", held by another process; giving up after 1 s\n");
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));

  close(hatch);
  const PipedResult converted = first.Finish();
  EXPECT_EQ(converted.Status, 0) << converted.Output << converted.Errors;
  EXPECT_NE(converted.Output.find(shown + "hatch.tvn: converted 4 records"), std::string::npos)
      << converted.Output;
}

// What a crashed run left, --verify and --restore through the Windows
// build: a hidden new file, the hidden copy of a backup and a backup name
// that is a second name of the unconverted file are removed, each told in
// a line; --verify tells a converted file from one edited since; --restore
// puts back the one it may and leaves the edited one alone.
TEST_F(WineTest, CrashLeftoversVerifyAndRestore) {
  const ConversionSpec& hatch = SpecOf("hatch.tvn");
  const ConversionSpec& areas = SpecOf("fareas.tvn");
  const std::string oldHatch = OldRecords(hatch, 3), oldAreas = OldRecords(areas, 2);
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  const std::string shown = config + "/";
  WriteFileBytes(shown + "hatch.tvn", oldHatch);
  WriteFileBytes(shown + "fareas.tvn", oldAreas);
  WriteFileBytes(shown + ".hatch.tvn.new", "half a new file");
  WriteFileBytes(shown + ".fareas.bak.new", "half a copy");
  ASSERT_EQ(link((shown + "hatch.tvn").c_str(), (shown + "hatch.bak").c_str()), 0);
  const auto run = [&](const std::string& option) {
    PipedOptions options;
    options.Argv = {"wine", kWindowsExe, option, shown};
    for (char** entry = environ; *entry != nullptr; ++entry) options.Environment.push_back(*entry);
    options.Environment.push_back("WINEDEBUG=-all");
    return RunPiped(options);
  };
  const auto has = [](const PipedResult& result, const std::string& line) {
    return result.Output.find(line + "\n") != std::string::npos;
  };

  const PipedResult converted = run("--yes");
  EXPECT_EQ(converted.Status, 0) << converted.Output << converted.Errors;
  for (const std::string& line :
       {shown + "hatch.tvn: removed .hatch.tvn.new, left by a run that did not finish",
        shown + "hatch.tvn: removed hatch.bak, a second name of the unconverted file left by a "
                "run that did not finish",
        shown + "fareas.tvn: removed .fareas.bak.new, left by a run that did not finish",
        shown + "hatch.tvn: converted 3 records; old file kept as hatch.bak"})
    EXPECT_TRUE(has(converted, line)) << line << " in\n" << converted.Output;
  DirectorySnapshot expected = {{"hatch.tvn", FileEntry(oldHatch)},
                                {"fareas.tvn", FileEntry(oldAreas)}};
  ApplyConversion(expected, hatch);
  ApplyConversion(expected, areas);
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), expected));

  const PipedResult verified = run("--verify");
  EXPECT_EQ(verified.Status, 0) << verified.Output << verified.Errors;
  EXPECT_TRUE(has(verified, shown + "hatch.tvn: is the conversion of hatch.bak"))
      << verified.Output;
  EXPECT_TRUE(has(verified, shown + "fareas.tvn: is the conversion of fareas.bak"))
      << verified.Output;

  std::string edited = ReadFileBytes(shown + "fareas.tvn");
  edited[areas.NewSize + 3] ^= 0x55;
  WriteFileBytes(shown + "fareas.tvn", edited);
  const std::string notMatching =
      shown +
      "fareas.tvn: matches no backup (changed since it was converted, first difference in record "
      "2 of the conversion of fareas.bak)";
  const PipedResult changed = run("--verify");
  EXPECT_EQ(changed.Status, 1) << changed.Output << changed.Errors;
  EXPECT_TRUE(has(changed, notMatching)) << changed.Output;

  const PipedResult restored = run("--restore");
  EXPECT_EQ(restored.Status, 1) << restored.Output << restored.Errors;
  EXPECT_TRUE(has(restored,
                  shown + "hatch.tvn: put back to hatch.bak, the old file it is the conversion of"))
      << restored.Output;
  EXPECT_TRUE(has(restored, notMatching +
                                "; not restored: it was changed after the conversion, and "
                                "restoring would lose that change"))
      << restored.Output;
  expected.erase("hatch.bak");
  expected["hatch.tvn"] = FileEntry(oldHatch);
  expected["fareas.tvn"] = FileEntry(edited);
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), expected));
  const PipedResult after = run("--verify");
  EXPECT_TRUE(has(after, shown + "hatch.tvn: not converted")) << after.Output;
}

// The plain command-line mode of the Windows build with plain pipes: the
// same directories, lines, exit statuses and files as the POSIX build.
class WineUnattendedTest : public ::testing::TestWithParam<UnattendedCase> {
 protected:
  void SetUp() override { NeedWine(); }
};

TEST_P(WineUnattendedTest, PrintsWhatThePosixBuildPrints) {
  RunUnattendedCase({{"wine", kWindowsExe}, {"WINEDEBUG=-all"}, false}, GetParam());
}

// The cases whose set-up a Windows program sees as a POSIX one does.
std::vector<UnattendedCase> PortableCases() {
  std::vector<UnattendedCase> cases;
  for (const UnattendedCase& c : UnattendedCases()) {
    if (!c.holdLock) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Directories, WineUnattendedTest, ::testing::ValuesIn(PortableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
