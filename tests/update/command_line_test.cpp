/*
 * Checks ReadRequest, which turns a program's argument list into a CommandLineRequest: a run kind
 * (screens, help, version, unattended or mistake), a mistake's message, and for an unattended run
 * its flags, directory, user and lock wait. Each test is table-driven: it builds an array of
 * cases, calls ReadRequest once per case, and compares the request's fields with the row. A row
 * that expects a mistake gives only the message, so the fields an unattended run fills are
 * compared only when no mistake is expected.
 */
#include "update/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

// Options in any position, "--" ending them; the screens' own first
// words keep their meaning, and a line with none of the command-line
// mode's options starts the screens as before.
TEST(ReadRequest, TheOptionsChooseTheModeWhereverTheyStand) {
  // A row of the first table; fields left out of a row default to empty strings, so short rows
  // only name the kind.
  struct Case {
    std::vector<std::string> arguments;
    RunKind kind;
    std::string directory = {};  // Unattended: the directory given, if any
    std::string flags = {};      // Unattended: n --dry-run, q --quiet, j --json, v --verify
    std::string message = {};    // Mistake
  };
  // The table pins down the choice of mode. Help or version anywhere wins, even beside --yes, and
  // bundled short options count one by one, so "-yV" is a version request. A lone single-dash word
  // the screens do not know, such as "-x", still starts the screens. After --yes it is an unknown
  // option instead. "--frobnicate" is a mistake in every position.
  const Case cases[] = {
      {{}, RunKind::Screens},
      {{"/FORCE", "/cfg/"}, RunKind::Screens},
      {{"-sfi"}, RunKind::Screens},
      // What the screens do not name starts them all the same.
      {{"-x"}, RunKind::Screens},
      {{"/srv/cfg"}, RunKind::Screens},
      {{"-h", "more"}, RunKind::Screens},
      {{"--"}, RunKind::Screens},
      {{"--", "--yes"}, RunKind::Screens},
      {{"--help"}, RunKind::Help},
      {{"--help", "more"}, RunKind::Help},
      {{"/FORCE", "cfg/", "--help"}, RunKind::Help},
      {{"-h"}, RunKind::Help},
      {{"/?"}, RunKind::Help},
      {{"--yes", "cfg", "-h"}, RunKind::Help},
      {{"--version"}, RunKind::Version},
      {{"-V"}, RunKind::Version},
      {{"cfg", "--yes", "-V"}, RunKind::Version},
      {{"-yV"}, RunKind::Version},
      {{"--yes"}, RunKind::Unattended},
      {{"--yes", "/srv/cfg"}, RunKind::Unattended, "/srv/cfg"},
      {{"/srv/cfg", "--yes"}, RunKind::Unattended, "/srv/cfg"},
      {{"-y", "/srv/cfg/"}, RunKind::Unattended, "/srv/cfg/"},
      {{"--yes", "--dry-run", "cfg"}, RunKind::Unattended, "cfg", "n"},
      {{"--dry-run", "--yes", "cfg"}, RunKind::Unattended, "cfg", "n"},
      {{"-y", "cfg", "-n"}, RunKind::Unattended, "cfg", "n"},
      {{"-yn", "cfg"}, RunKind::Unattended, "cfg", "n"},
      // A dry run changes nothing, so it needs no --yes.
      {{"-n", "cfg"}, RunKind::Unattended, "cfg", "n"},
      {{"-q", "--yes", "cfg"}, RunKind::Unattended, "cfg", "q"},
      {{"cfg", "-qy"}, RunKind::Unattended, "cfg", "q"},
      {{"--quiet", "cfg", "--yes"}, RunKind::Unattended, "cfg", "q"},
      {{"cfg", "--json", "-n"}, RunKind::Unattended, "cfg", "nj"},
      {{"--verify", "--json", "cfg"}, RunKind::Unattended, "cfg", "jv"},
      // A word the screens give no meaning to is the directory.
      {{"/force", "--yes"}, RunKind::Unattended, "/force"},
      // After "--" a name that looks like an option is a directory.
      {{"--yes", "--", "-odd"}, RunKind::Unattended, "-odd"},
      {{"--yes", "--", "--json"}, RunKind::Unattended, "--json"},
      {{"--frobnicate"}, RunKind::Mistake, "", "", "unknown option --frobnicate"},
      {{"cfg", "--frobnicate"}, RunKind::Mistake, "", "", "unknown option --frobnicate"},
      {{"/FORCE", "cfg/", "--frobnicate"}, RunKind::Mistake, "", "", "unknown option --frobnicate"},
      {{"--yes", "--frobnicate"}, RunKind::Mistake, "", "", "unknown option --frobnicate"},
      {{"-y", "-x"}, RunKind::Mistake, "", "", "unknown option -x"},
      {{"-y", "-SFI"}, RunKind::Mistake, "", "", "unknown option -SFI"},
      {{"/FORCE", "cfg/", "--yes"},
       RunKind::Mistake,
       "",
       "",
       "/FORCE is for the screens; it does not go with --yes"},
      {{"-SFI", "-y"}, RunKind::Mistake, "", "", "-SFI is for the screens; it does not go with -y"},
      {{"--json", "cfg"},
       RunKind::Mistake,
       "",
       "",
       "--json needs --yes, --dry-run, --verify or --restore"},
      {{"cfg", "-q"}, RunKind::Mistake, "", "", "-q needs --yes, --dry-run, --verify or --restore"},
      {{"--user", "tirven", "cfg"},
       RunKind::Mistake,
       "",
       "",
       "--user needs --yes, --dry-run, --verify or --restore"},
      {{"--yes", "a", "b"}, RunKind::Mistake, "", "", "one directory at a time: a and b"},
      {{"--verify", "-n"}, RunKind::Mistake, "", "", "--verify changes nothing: no --dry-run"},
  };
  for (const Case& c : cases) {
    // Labels any failure inside this iteration with the argument list, since many rows share the
    // same expected kind.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLineRequest request = ReadRequest(c.arguments);
    EXPECT_EQ(request.Kind, c.kind);
    EXPECT_EQ(request.Message, c.message);
    // Flags and directory have meaning only for an unattended run; for every other kind only Kind
    // and Message are compared.
    if (c.kind != RunKind::Unattended) continue;
    // Each letter in the row's flags string turns one field on. For example "nj" expects DryRun
    // and Json true, and Quiet and Verify false.
    EXPECT_EQ(request.DryRun, c.flags.find('n') != std::string::npos);
    EXPECT_EQ(request.Quiet, c.flags.find('q') != std::string::npos);
    EXPECT_EQ(request.Json, c.flags.find('j') != std::string::npos);
    EXPECT_EQ(request.Verify, c.flags.find('v') != std::string::npos);
    // A row with no directory, such as {"--yes"}, expects HaveDirectory false and an empty
    // Directory.
    EXPECT_EQ(request.HaveDirectory, !c.directory.empty());
    EXPECT_EQ(request.Directory, c.directory);
  }
}

// --user takes its value either as the next word or after "=", and an empty value in either form
// is a mistake.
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
    // The last argument is enough to tell most rows apart in a failure report.
    SCOPED_TRACE(c.arguments.back());
    const CommandLineRequest request = ReadRequest(c.arguments);
    EXPECT_EQ(request.Message, c.message);
    // The expected kind follows from the row. An empty message means an unattended run, because
    // every row carries --yes or -n.
    EXPECT_EQ(request.Kind, c.message.empty() ? RunKind::Unattended : RunKind::Mistake);
    EXPECT_EQ(request.User, c.user);
    if (c.message.empty()) {
      // Checking the directory shows that the word taken as the user was not also read as the
      // directory.
      EXPECT_EQ(request.Directory, "cfg");
    }
  }
}

// Without --wait a lock is waited for 60 seconds. "forever" gives no limit, which shows as an
// empty optional.
TEST(ReadRequest, WaitSaysHowLongALockIsWaitedFor) {
  using std::chrono::seconds;
  struct Case {
    std::vector<std::string> arguments;
    std::optional<seconds> wait;  // nothing: for ever
    std::string message;          // a mistake
  };
  // The rows bound the accepted numbers. 999999999 is taken and 1000000000 is refused. A negative
  // number, a fraction, an empty "=" form, and a missing value are each refused, including when
  // the next word is the directory.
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
      // Wait and Directory are compared only on success. The seconds(60) in the mistake rows is
      // never checked.
      EXPECT_EQ(request.Wait, c.wait);
      EXPECT_EQ(request.Directory, "cfg");
    }
  }
}

}  // namespace
