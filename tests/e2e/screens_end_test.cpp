// Every way out of the screens leaves the terminal as their own end does:
// the title bar kept, the rest cleared, and the shell's prompt below it
// (below what the shell says of a signal, or below a runtime error's
// report).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tmux_harness.h"

namespace {

const char* const kPrompt = "PROMPT$ ";

struct EndCase {
  const char* Name;
  std::vector<std::string> Keys;  // sent in the menu
  int Signal;                     // else sent to the program, 0 none
  int ExitCode;
  // The rows from row 5 on, before the prompt: what the pane's shell (sh,
  // dash on Debian) says of a signal, or the runtime error's report.
  std::vector<std::string> Below;
  // More rows follow before the prompt: the platform's report of a
  // runtime error, which names code addresses.
  bool MoreFollow = false;
};
void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.Name;
}

class ScreensEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(ScreensEndTest, LeavesTheTitleBarAndThePromptBelowIt) {
  const EndCase& c = GetParam();
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  // The first file of the menu, which no one may write: converting it is a
  // fatal error.
  ASSERT_EQ(chmod((config + "/MGICFILE.TVN").c_str(), 0444), 0);
  SessionOptions options(TIRVEN_EXE);
  options.In(scratch.Path()).Env("TIRVEN", config);
  // The pane's shell outlives a Ctrl-C, as an interactive one does, and
  // then shows its prompt.
  options.Before = "trap : INT";
  options.After = std::string("printf '") + kPrompt + "'";
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
  session.SendKeys({"y"});
  ASSERT_TRUE(session.WaitForText("Convert -> 6.01"));
  session.SendKeys(c.Keys);
  if (c.Signal != 0) {
    ASSERT_EQ(kill(session.ProgramPid(), c.Signal), 0);
  }
  ASSERT_EQ(session.WaitForExit(), c.ExitCode) << session.Dump();

  // The prompt where the cursor stands, on the last row that is not empty.
  int promptRow = 0;
  ASSERT_TRUE(session.WaitUntil(
      [&](const std::vector<std::string>& screen) {
        promptRow = 0;
        for (size_t row = 0; row < screen.size(); ++row) {
          if (TrimRight(screen[row]) == TrimRight(kPrompt)) promptRow = static_cast<int>(row) + 1;
        }
        return promptRow > 0;
      },
      "the prompt"))
      << session.Dump();
  EXPECT_TRUE(
      session.WaitForCursor(1 + static_cast<int>(std::string(kPrompt).size()), promptRow, true));
  const std::vector<std::string> screen = session.Screen();
  EXPECT_EQ(screen[0].rfind("╒═", 0), 0u) << session.Dump();
  EXPECT_NE(screen[1].find(" UPDATE TIRVEN version 4.33 to version 6.01"), std::string::npos);
  EXPECT_NE(screen[2].find(" Keep a copy of your configuration directory"), std::string::npos);
  EXPECT_EQ(screen[3].rfind("╘═", 0), 0u);
  const int first = 5 + static_cast<int>(c.Below.size());
  if (c.MoreFollow) {
    EXPECT_GT(promptRow, first) << session.Dump();
  } else {
    EXPECT_EQ(promptRow, first) << session.Dump();
  }
  for (size_t i = 0; i < c.Below.size(); ++i)
    EXPECT_EQ(TrimRight(screen[4 + i]), c.Below[i]) << session.Dump();
  for (int row = promptRow + 1; row <= session.Rows(); ++row)
    EXPECT_EQ(TrimRight(screen[row - 1]), "") << "row " << row << "\n" << session.Dump();
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, ScreensEndTest,
    ::testing::Values(
        EndCase{"Escape", {"Escape"}, 0, 0, {}}, EndCase{"CtrlC", {"C-c"}, 0, 128 + SIGINT, {}},
        EndCase{"Sigterm", {}, SIGTERM, 128 + SIGTERM, {"Terminated"}},
        EndCase{"Sighup", {}, SIGHUP, 128 + SIGHUP, {"Hangup"}},
        EndCase{
            "RuntimeError", {"Enter"}, 0, 254, {"", "File access denied, program aborted."}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
