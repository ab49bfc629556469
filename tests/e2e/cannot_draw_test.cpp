// A terminal that cannot draw (TERM=dumb, or TERM not set): interactive and
// batch mode refuse to start with one line on standard error, exit code 2,
// nothing touched and nothing drawn; --help and --version still answer.

#include <gtest/gtest.h>

#include "tmux_harness.h"

namespace {

// Each case picks one of two terminals and one of two modes: Set true puts TERM=dumb in the
// environment and false removes TERM, while Batch adds the /FORCE arguments.
struct TermCase {
  const char* Name;
  bool Set;  // TERM=dumb, or TERM unset
  bool Batch;
};
// Lets gtest name a failing case by its Name instead of dumping the struct's bytes.
void PrintTo(const TermCase& c, std::ostream* out) {
  *out << c.Name;
}

class CannotDrawTest : public ::testing::TestWithParam<TermCase> {};

TEST_P(CannotDrawTest, RefusesWithOneLineAndTouchesNothing) {
  const TermCase& c = GetParam();
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  const DirectorySnapshot before = SnapshotDirectory(config);
  const std::string errors = scratch.Path() + "/stderr";

  SessionOptions options(TIRVEN_EXE);
  // TIRVEN points at a real configuration in every case, so the refusal has to come before the
  // program touches that directory.
  options.In(scratch.Path()).Env("TIRVEN", config);
  if (c.Batch) options.Args({"/FORCE", config + "/"});
  if (c.Set) {
    options.Env("TERM", "dumb");
  } else {
    options.Unset.push_back("TERM");
  }
  // The shell redirection sends standard error to a file, so the screen check below sees only what
  // reached the terminal, and the message can be compared byte for byte.
  options.Before = "exec 2> '" + errors + "'";
  TerminalSession session(options);
  const std::optional<int> rc = session.WaitForExit();
  ASSERT_TRUE(rc.has_value()) << session.Dump();
  EXPECT_EQ(*rc, 2);

  // The whole message must match, down to its one trailing newline; the wording in brackets
  // follows Set.
  EXPECT_EQ(ReadFileBytes(errors), std::string("tirven-update: this terminal (") +
                                       (c.Set ? "TERM=dumb" : "TERM not set") +
                                       ") cannot draw the screens; to convert without them use: "
                                       "tirven-update --yes DIR\n");
  // Nothing on the terminal: no cursor moves, no colours, no text.
  for (const std::string& row : session.Screen()) EXPECT_EQ(TrimRight(row), "") << session.Dump();
  // Equal stty settings before and after show that the refusal left the terminal's modes as it
  // found them.
  EXPECT_EQ(session.SttyAfter(), session.SttyBefore());
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
}

INSTANTIATE_TEST_SUITE_P(Terminals, CannotDrawTest,
                         ::testing::Values(TermCase{"DumbInteractive", true, false},
                                           TermCase{"DumbBatch", true, true},
                                           TermCase{"UnsetInteractive", false, false},
                                           TermCase{"UnsetBatch", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --help, --version and --yes never draw: they answer on any terminal.
TEST(CannotDrawTest, HelpVersionAndYesAnswerOnAnyTerminal) {
  TempDir scratch;
  const std::string config = scratch.Subdir("cfg");
  ASSERT_TRUE(MakeDemoConfig(config));
  const DirectorySnapshot before = SnapshotDirectory(config);
  // env either sets TERM=dumb or, with -u, removes TERM for the command that follows it.
  for (const std::vector<std::string>& env : {std::vector<std::string>{"env", "TERM=dumb"},
                                              std::vector<std::string>{"env", "-u", "TERM"}}) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"},
          std::vector<std::string>{"--yes", "--dry-run", config}}) {
      // The trace names each run, for example "TERM=dumb --help", or "TERM --version" for the
      // unset case, since env.back() is then "TERM".
      SCOPED_TRACE(env.back() + " " + arguments.front());
      std::vector<std::string> command = env;
      command.push_back(TIRVEN_EXE);
      command.insert(command.end(), arguments.begin(), arguments.end());
      std::string output;
      EXPECT_EQ(RunCommand(command, &output, true), 0) << output;
      EXPECT_EQ(output.find("cannot draw the screens"), std::string::npos) << output;
      // Each command must still print something; an exit code of 0 with no output would not count
      // as an answer.
      EXPECT_FALSE(output.empty());
    }
  }
  EXPECT_TRUE(SameFiles(SnapshotDirectory(config), before));
}

}  // namespace
