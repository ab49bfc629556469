// The terminal modes a shell had before the program are the ones it has
// after: Alt-sends-escape (1036) and autowrap (7), set by the shell one way
// or the other. tmux neither keeps mode 1036 nor saves and restores modes,
// so the pane's own output (the shell's and the program's, through
// pipe-pane) is read as a terminal that saves modes reads it; tmux's own
// autowrap flag is read where tmux can tell.

#include <gtest/gtest.h>

#include <string>

#include "support/terminal_modes.h"
#include "tmux_harness.h"

namespace {

struct ModesCase {
  const char* Name;
  const char* ShellSets;  // what the shell sends before the program
  PrivateModes Found;
};
void PrintTo(const ModesCase& c, std::ostream* out) {
  *out << c.Name;
}

class TerminalModesTest : public ::testing::TestWithParam<ModesCase> {};

TEST_P(TerminalModesTest, ModesAreAsTheShellLeftThem) {
  const ModesCase& c = GetParam();
  TempDir scratch;
  const std::string log = scratch.Path() + "/pane-output";
  SessionOptions options(TIRVEN_EXE);
  options.In(scratch.Path());
  options.Before = "tmux pipe-pane -O 'cat > " + log + "'\nprintf '" + c.ShellSets + "'";
  TerminalSession session(options);
  ASSERT_TRUE(session.WaitForText("Welcome to the TIRVEN update utility"));
  // While the program runs: autowrap off, whatever the shell had.
  EXPECT_EQ(session.Format("#{wrap_flag}"), "0");
  session.SendKeys({"Escape"});
  ASSERT_EQ(session.WaitForExit(), 0) << session.Dump();

  // The pane's output from the shell's settings on, as a terminal that
  // saves modes reads it.
  std::string output;
  ASSERT_TRUE(session.WaitUntil(
      [&](const std::vector<std::string>&) {
        output = ReadFileBytes(log);
        return output.find("\x1b[?7;25;1036r") != std::string::npos;
      },
      "the program's last output in the pane's log"));
  const PrivateModes start = {{7, true}, {25, true}, {1036, false}};
  EXPECT_EQ(PrivateModesAfter(output, start, true), c.Found);
  // tmux saves no modes: it can only show autowrap back on.
  if (c.Found.at(7)) {
    EXPECT_EQ(session.Format("#{wrap_flag}"), "1");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, TerminalModesTest,
    ::testing::Values(ModesCase{"AltSendsEscapeOnAutowrapOn",
                                "\\033[?1036h",
                                {{7, true}, {25, true}, {1036, true}}},
                      ModesCase{"AltSendsEscapeOffAutowrapOff",
                                "\\033[?1036l\\033[?7l",
                                {{7, false}, {25, true}, {1036, false}}},
                      ModesCase{"Defaults", "", {{7, true}, {25, true}, {1036, false}}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
