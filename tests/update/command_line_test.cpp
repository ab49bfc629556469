#include "update/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ReadRequest, TheFirstArgumentChoosesTheMode) {
  struct Case {
    Case(std::vector<std::string> a, RunKind k, bool d = false, std::string dir = {},
         std::string m = {})
        : arguments(std::move(a)),
          kind(k),
          dryRun(d),
          directory(std::move(dir)),
          message(std::move(m)) {}
    std::vector<std::string> arguments;
    RunKind kind;
    bool dryRun;
    std::string directory;  // Unattended: the directory given, if any
    std::string message;    // Mistake
  };
  const Case cases[] = {
      {{}, RunKind::Screens},
      {{"/FORCE", "/cfg/"}, RunKind::Screens},
      {{"-sfi"}, RunKind::Screens},
      // What the screens do not name starts them all the same.
      {{"/force", "--yes"}, RunKind::Screens},
      {{"-x"}, RunKind::Screens},
      {{"--"}, RunKind::Screens},
      {{"-h", "more"}, RunKind::Screens},
      {{"--help"}, RunKind::Help},
      {{"--help", "more"}, RunKind::Help},
      {{"-h"}, RunKind::Help},
      {{"/?"}, RunKind::Help},
      {{"--version"}, RunKind::Version},
      {{"--yes"}, RunKind::Unattended},
      {{"--yes", "/srv/cfg"}, RunKind::Unattended, false, "/srv/cfg"},
      {{"-y", "/srv/cfg/"}, RunKind::Unattended, false, "/srv/cfg/"},
      {{"--yes", "--dry-run", "cfg"}, RunKind::Unattended, true, "cfg"},
      {{"--dry-run", "--yes", "cfg"}, RunKind::Unattended, true, "cfg"},
      {{"-y", "cfg", "-n"}, RunKind::Unattended, true, "cfg"},
      {{"-yn", "cfg"}, RunKind::Unattended, true, "cfg"},
      // A dry run changes nothing, so it needs no --yes.
      {{"-n", "cfg"}, RunKind::Unattended, true, "cfg"},
      // After "--" a name that looks like an option is a directory.
      {{"--yes", "--", "-odd"}, RunKind::Unattended, false, "-odd"},
      {{"--yes", "--help"}, RunKind::Help},
      {{"--frobnicate"}, RunKind::Mistake, false, "", "unknown option --frobnicate"},
      {{"--yes", "--frobnicate"}, RunKind::Mistake, false, "", "unknown option --frobnicate"},
      {{"-y", "-q"}, RunKind::Mistake, false, "", "unknown option -q"},
      {{"--yes", "a", "b"}, RunKind::Mistake, false, "", "one directory at a time: a and b"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& argument : c.arguments) shown += " [" + argument + "]";
    SCOPED_TRACE(shown);
    const CommandLineRequest request = ReadRequest(c.arguments);
    EXPECT_EQ(request.Kind, c.kind);
    EXPECT_EQ(request.Message, c.message);
    if (c.kind != RunKind::Unattended) continue;
    EXPECT_EQ(request.DryRun, c.dryRun);
    EXPECT_EQ(request.HaveDirectory, !c.directory.empty());
    EXPECT_EQ(request.Directory, c.directory);
  }
}

TEST(ReadRequest, UserNamesWhoseRightsTheRunTakes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string user;
    std::string message;  // a mistake
  };
  const Case cases[] = {
      {{"--yes", "--user", "tirven", "cfg"}, "tirven", ""},
      {{"--yes", "cfg", "--user=998"}, "998", ""},
      // The word after --user is the user, even one that looks like an option.
      {{"-n", "--user", "--yes", "cfg"}, "--yes", ""},
      {{"--yes", "cfg", "--user"}, "", "--user needs a user"},
      {{"--yes", "--user=", "cfg"}, "", "--user needs a user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const CommandLineRequest request = ReadRequest(c.arguments);
    EXPECT_EQ(request.Message, c.message);
    EXPECT_EQ(request.Kind, c.message.empty() ? RunKind::Unattended : RunKind::Mistake);
    EXPECT_EQ(request.User, c.user);
    if (c.message.empty()) {
      EXPECT_EQ(request.Directory, "cfg");
    }
  }
}

TEST(ReadRequest, WaitSaysHowLongALockIsWaitedFor) {
  using std::chrono::seconds;
  struct Case {
    std::vector<std::string> arguments;
    std::optional<seconds> wait;  // nothing: for ever
    std::string message;          // a mistake
  };
  const Case cases[] = {
      {{"--yes", "cfg"}, seconds(60), ""},
      {{"--yes", "--wait", "0", "cfg"}, seconds(0), ""},
      {{"-n", "cfg", "--wait=90"}, seconds(90), ""},
      {{"--yes", "--wait", "forever", "cfg"}, std::nullopt, ""},
      {{"--yes", "--wait", "999999999", "cfg"}, seconds(999999999), ""},
      {{"--yes", "cfg", "--wait"}, seconds(60), "--wait needs a number of seconds, or forever"},
      {{"--yes", "--wait", "cfg"}, seconds(60), "--wait needs a number of seconds, or forever"},
      {{"--yes", "--wait=", "cfg"}, seconds(60), "--wait needs a number of seconds, or forever"},
      {{"--yes", "--wait", "-1", "cfg"},
       seconds(60),
       "--wait needs a number of seconds, or forever"},
      {{"--yes", "--wait", "1.5", "cfg"},
       seconds(60),
       "--wait needs a number of seconds, or forever"},
      {{"--yes", "--wait", "1000000000", "cfg"},
       seconds(60),
       "--wait needs a number of seconds, or forever"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLineRequest request = ReadRequest(c.arguments);
    EXPECT_EQ(request.Message, c.message);
    EXPECT_EQ(request.Kind, c.message.empty() ? RunKind::Unattended : RunKind::Mistake);
    if (c.message.empty()) {
      EXPECT_EQ(request.Wait, c.wait);
      EXPECT_EQ(request.Directory, "cfg");
    }
  }
}

}  // namespace
