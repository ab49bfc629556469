// Owners, groups and modes an unprivileged user's run meets in its
// configuration directory (root's run where a set-up says so). A file the
// run could not replace keeping everything it has is refused before anything
// is made, for the true cause; a dry run says the same and ends with the same
// status; a backup name that cannot be made says why; the directory is left
// byte for byte, owner for owner and mode for mode as it was, however often
// the run is repeated. A file whose owner, group, mode, ACL entries and
// extended attributes the run can keep is converted keeping them. A file
// another process changes during the run is left as that process left it,
// and a directory that cannot be listed stops the run with nothing changed.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "accounts.h"
#include "reliability_support.h"

namespace {

// ---- What the program says ----------------------------------------------
// Every text and status the tests expect is here.

const std::string kProgram = "tirven-update: ";

// Why a file is not converted: an error code, its text, and what the
// program adds about this file.
struct Cause {
  int code;
  std::string text;
  std::string why;
};

std::string Said(const Cause& cause) {
  return cause.text + " (error " + std::to_string(cause.code) + ")" +
         (cause.why.empty() ? "" : ": " + cause.why);
}

const Cause kMayNotWrite{5, "File access denied",
                         "the user the run acts as may not write it: Permission denied"};
const Cause kNobodyMayWrite{5, "File access denied", "it is read-only: nobody may write it"};
const Cause kRootsFile{5, "File access denied",
                       "it belongs to root: run as root to keep its owner"};
const Cause kOtherUsersFile{5, "File access denied",
                            "it belongs to user 4322: run as that user or root to keep its owner"};
const Cause kOtherGroup{5, "File access denied",
                        "its group is group 4329, not one of this user's: run as a member or "
                        "root to keep its group"};
const Cause kNoNewFileBeside{
    5, "File access denied",
    "the user the run acts as may not make a new file beside it: Permission denied"};
const Cause kWriteProtected{150, "Disk is write-protected",
                            "it is on a read-only file system: nobody may write it"};
// Nothing more said: a file the user may not read, a directory it may not
// write in.
const Cause kAccessDenied{5, "File access denied", ""};
const Cause kReadError{100, "Disk read error", ""};

// The line on standard error that ends a run or a dry run at `path`.
std::string FatalLine(const std::string& path, const Cause& cause, Mode mode) {
  return kProgram + path + ": " + Said(cause) +
         (mode == Mode::DryRun ? "; the conversion would stop here" : "; nothing was changed") +
         "\n";
}

// The lines on standard output, after "PATH: ".
std::string NoBackupName(const std::string& dir, const Cause& cause) {
  return "cannot make a backup name in " + dir + "/: " + Said(cause) + "; left as it was";
}
std::string ConvertedLine(Mode mode, size_t records) {
  const std::string count = std::to_string(records);
  return mode == Mode::DryRun
             ? "would convert " + count + " records; old file would be kept as hatch.bak"
             : "converted " + count + " records; old file kept as hatch.bak";
}
const std::string kChangedMeanwhile =
    "changed by another process while it was being converted; what was made for this file is "
    "taken back: the directory is as it was before it";

// The screens' dialogs.
const std::string kTooManyBackups = "Too many backup files for";
const std::string kShareViolation = "share violation";
const std::string kCompleted = "Update procedure completed";

// Exit statuses.
constexpr int kConverted = 0;
constexpr int kLeftAlone = 1;
constexpr int kFatal = 254;
// The screens end with this status after a dialog, whatever it said.
constexpr int kScreensDone = 0;

// ---- Who ------------------------------------------------------------------

constexpr gid_t kSharedGroup = 4325;     // a group the user may be a member of
constexpr gid_t kStrangeGroup = 4329;    // a group the user never is in
constexpr Account kUser{4321, 4321, 0};  // the unprivileged user the runs act as
constexpr Account kUserInGroup{4321, 4321, kSharedGroup};
constexpr Account kOtherUser{4322, 4322, 0};

// ---- The set-ups ------------------------------------------------------------

constexpr size_t kRecords = 3;

// A scratch directory of root's holding cfg, the configuration directory,
// whose hatch.tvn has `old` records (in store/ when it is a link), and
// whatever else a set-up makes. What a set-up mounts is unmounted at the end.
struct Place {
  Place() { Own(scratch.Path(), kRoot, 0755); }
  ~Place() {
    for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo) (*undo)();
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  std::string Hatch() const { return cfg + "/hatch.tvn"; }

  TempDir scratch;
  const std::string cfg = scratch.PathOf("cfg");
  const std::string old = OldRecords(SpecOf("hatch.tvn"), kRecords, 7);
  std::vector<std::function<void()>> undos;
};

// Makes the set-up in a place; a reason to skip it when this machine cannot.
using Maker = std::function<std::string(Place&)>;

// cfg and its hatch.tvn, each with its owner and mode.
Maker Plain(Account dirOwner, mode_t dirMode, Account fileOwner, mode_t fileMode) {
  return [=](Place& place) {
    MakeDirectory(place.cfg, dirOwner, 0755);
    PutFile(place.Hatch(), place.old, fileOwner, fileMode);
    Own(place.cfg, dirOwner, dirMode);
    return std::string();
  };
}

// The user's cfg with hatch.tvn a link the user made to the user's own
// file in a store of root's.
std::string LinkIntoRootsStore(Place& place) {
  MakeDirectory(place.cfg, kUser, 0755);
  const std::string store = MakeDirectory(place.scratch.PathOf("store"), kRoot, 0755);
  PutFile(store + "/hatch.tvn", place.old, kUser, 0644);
  PutLink(place.Hatch(), "../store/hatch.tvn", kUser);
  return "";
}

// cfg is a file system of its own, mounted read-only with the user's file.
std::string ReadOnlyFileSystem(Place& place) {
  MakeDirectory(place.cfg, kRoot, 0755);
  if (mount("tirven-test", place.cfg.c_str(), "tmpfs", 0, "size=1m,mode=0755,uid=4321,gid=4321") !=
      0)
    return std::string("cannot mount a file system here: ") + std::strerror(errno);
  const std::string cfg = place.cfg;
  place.undos.push_back([cfg] { umount2(cfg.c_str(), MNT_DETACH); });
  PutFile(place.Hatch(), place.old, kUser, 0644);
  if (mount("tirven-test", place.cfg.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return std::string("cannot make the file system read-only: ") + std::strerror(errno);
  return "";
}

// An access ACL as the kernel keeps it in the extended attribute
// "system.posix_acl_access": version 2, then its entries in tag order, each
// a tag, permissions and an id (none but for named users and groups), all
// little-endian. The owner may read and write, `reader` and everyone else
// read.
std::string AccessAcl(uint32_t reader) {
  constexpr uint16_t kUserObj = 0x01, kNamedUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                     kOther = 0x20;
  constexpr uint32_t kNoId = 0xFFFFFFFF;
  struct Entry {
    uint16_t tag, permissions;
    uint32_t id;
  };
  std::string blob;
  auto put = [&blob](uint32_t value, int bytes) {
    for (int n = 0; n < bytes; ++n) blob += static_cast<char>((value >> (8 * n)) & 0xFF);
  };
  put(2, 4);
  for (const Entry& entry :
       {Entry{kUserObj, 6, kNoId}, Entry{kNamedUser, 4, reader}, Entry{kGroupObj, 4, kNoId},
        Entry{kMask, 4, kNoId}, Entry{kOther, 4, kNoId}}) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return blob;
}

// The user's file with an ACL entry for another user and a note of its own.
std::string WithAclAndNote(Place& place) {
  Plain(kUser, 0755, kUser, 0644)(place);
  const std::string acl = AccessAcl(4329);
  const std::string note = "kept with the file";
  const std::string hatch = place.Hatch();
  const char* path = hatch.c_str();
  if (setxattr(path, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(path, "user.note", note.data(), note.size(), 0) != 0)
    return std::string("this file system keeps no ACL or extended attribute: ") +
           std::strerror(errno);
  return "";
}

// A file's extended attributes, ACL entries among them.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::vector<char> names(65536);
  const ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    const char* name = &names[static_cast<size_t>(at)];
    std::vector<char> value(65536);
    const ssize_t size = lgetxattr(path.c_str(), name, value.data(), value.size());
    attributes[name] = size < 0 ? "(unreadable)" : std::string(value.data(), size);
  }
  return attributes;
}

enum class Outcome {
  Refused,    // a fatal line, nothing changed
  LeftAlone,  // a line on standard output, nothing changed
  Converted,  // keeping owner, group, mode, ACL entries and attributes
};

struct Setting {
  const char* name;
  Account runAs;
  Maker make;
  Outcome outcome;
  Cause cause{};  // Refused: the cause; LeftAlone: why no backup name could be made
};

const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = {
      {"roots_0644_file", kUser, Plain(kUser, 0755, kRoot, 0644), Outcome::Refused, kMayNotWrite},
      {"users_own_0444_file", kUser, Plain(kUser, 0755, kUser, 0444), Outcome::Refused,
       kNobodyMayWrite},
      {"roots_0444_file_run_by_root", kRoot, Plain(kRoot, 0755, kRoot, 0444), Outcome::Refused,
       kNobodyMayWrite},
      {"roots_0666_file", kUser, Plain(kUser, 0755, kRoot, 0666), Outcome::Refused, kRootsFile},
      {"roots_0664_file_of_a_group_the_user_is_in", kUserInGroup,
       Plain(kUser, 0755, Account{0, kSharedGroup, 0}, 0664), Outcome::Refused, kRootsFile},
      {"users_own_file_of_a_group_the_user_is_not_in", kUser,
       Plain(kUser, 0755, Account{4321, kStrangeGroup, 0}, 0644), Outcome::Refused, kOtherGroup},
      {"roots_0600_file", kUser, Plain(kUser, 0755, kRoot, 0600), Outcome::Refused, kAccessDenied},
      {"another_users_0666_file_in_a_sticky_directory_of_roots", kUser,
       Plain(kRoot, 01777, kOtherUser, 0666), Outcome::Refused, kOtherUsersFile},
      {"a_link_to_the_users_file_in_a_store_of_roots", kUser, LinkIntoRootsStore, Outcome::Refused,
       kNoNewFileBeside},
      // The file system refuses to open the file for writing, before any
      // backup name is tried.
      {"a_read_only_file_system", kUser, ReadOnlyFileSystem, Outcome::Refused, kWriteProtected},
      {"users_own_file_in_a_read_only_directory", kUser, Plain(kUser, 0555, kUser, 0644),
       Outcome::LeftAlone, kAccessDenied},
      {"users_own_0664_file_of_a_group_the_user_is_in", kUserInGroup,
       Plain(kUser, 0755, Account{4321, kSharedGroup, 0}, 0664), Outcome::Converted},
      {"a_file_with_an_acl_entry_and_an_extended_attribute", kUser, WithAclAndNote,
       Outcome::Converted},
  };
  return settings;
}

// ---- The checks ---------------------------------------------------------------

// Standard output alone: what a command-line run wrote before its errors.
std::string StandardOutput(const RunResult& run) {
  return run.output.substr(0, run.output.size() - run.errors.size());
}

// Whether a dialog of the screens showed `text`.
::testing::AssertionResult ScreensShow(const RunResult& run, const std::string& text) {
  for (const std::string& screen : run.screens) {
    if (screen.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "no screen shows \"" << text << "\"; the last one:\n"
                                       << (run.screens.empty() ? "(none)" : run.screens.back());
}

// A run that refuses or leaves the file alone: it says so, ends with the
// status a dry run ends with too, and everything below the place is as it
// was `before` the first run.
void ExpectNothingDone(const Setting& setting, const Place& place, const Tree& before, Mode mode) {
  SCOPED_TRACE(ModeName(mode));
  const RunResult run = RunProgram(mode, place.cfg, setting.runAs);
  ASSERT_TRUE(run.ended) << run.output;
  const bool refused = setting.outcome == Outcome::Refused;
  if (mode == Mode::Batch) {
    if (refused) {
      EXPECT_EQ(run.status, kFatal);
      EXPECT_TRUE(EndsInRuntimeError(run.output, setting.cause.code, setting.cause.text));
    } else {
      EXPECT_EQ(run.status, kScreensDone);
      EXPECT_TRUE(ScreensShow(run, kTooManyBackups));
    }
  } else if (refused) {
    EXPECT_EQ(run.status, kFatal) << run.output;
    EXPECT_EQ(run.errors, FatalLine(place.Hatch(), setting.cause, mode));
    EXPECT_EQ(LinesAbout(StandardOutput(run), place.Hatch()), std::vector<std::string>{})
        << run.output;
  } else {
    EXPECT_EQ(run.status, kLeftAlone) << run.output;
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(
        LinesAbout(StandardOutput(run), place.Hatch()),
        std::vector<std::string>{place.Hatch() + ": " + NoBackupName(place.cfg, setting.cause)});
  }
  EXPECT_TRUE(Unchanged(before, Inspect(place.scratch.Path())));
}

// Converted where it lies, keeping its owner, group, mode, ACL entries and
// extended attributes; the old file, with them all, is hatch.bak; nothing
// else is new.
void ExpectConvertedKeepingAll(const Place& place, const Tree& before,
                               const std::map<std::string, std::string>& attributes) {
  const Node& was = before.at("cfg/hatch.tvn");
  Tree after = Inspect(place.scratch.Path());
  for (const char* name : {"cfg/hatch.tvn", "cfg/hatch.bak"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    const Node& now = after.at(name);
    EXPECT_TRUE(now.kind == 'f' && now.bytes == (std::string(name) == "cfg/hatch.tvn"
                                                     ? Converted(SpecOf("hatch.tvn"), place.old)
                                                     : place.old))
        << Describe(now);
    EXPECT_EQ(now.uid, was.uid);
    EXPECT_EQ(now.gid, was.gid);
    EXPECT_EQ(now.mode & 07777, was.mode & 07777);
    EXPECT_EQ(Attributes(place.scratch.PathOf(name)), attributes);
  }
  Tree rest = before;
  rest.erase("cfg/hatch.tvn");
  after.erase("cfg/hatch.tvn");
  after.erase("cfg/hatch.bak");
  EXPECT_TRUE(Unchanged(rest, after)) << "beside the file and its backup";
}

class PermissionSetups : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make the set-ups and run as their users";
  }
};

// A dry run first, then two real runs (a backup name left behind would show
// the second time), then the screens; or, where the file can be converted,
// a dry run, a real run, and the screens on a place of their own.
TEST_P(PermissionSetups, DryRunAndRunsAgreeAndChangeNothingButAConversion) {
  const Setting& setting = Settings()[GetParam()];
  Place place;
  if (const std::string why = setting.make(place); !why.empty()) GTEST_SKIP() << why;
  const Tree before = Inspect(place.scratch.Path());
  if (setting.outcome != Outcome::Converted) {
    for (const Mode mode : {Mode::DryRun, Mode::Yes, Mode::Yes, Mode::Batch})
      ExpectNothingDone(setting, place, before, mode);
    return;
  }
  const auto attributes = Attributes(place.Hatch());
  for (const Mode mode : {Mode::DryRun, Mode::Yes}) {
    SCOPED_TRACE(ModeName(mode));
    const RunResult run = RunProgram(mode, place.cfg, setting.runAs);
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, kConverted) << run.output;
    EXPECT_EQ(LinesAbout(run.output, place.Hatch()),
              std::vector<std::string>{place.Hatch() + ": " + ConvertedLine(mode, kRecords)});
    if (mode == Mode::DryRun) {
      EXPECT_TRUE(Unchanged(before, Inspect(place.scratch.Path())));
    }
  }
  ExpectConvertedKeepingAll(place, before, attributes);

  SCOPED_TRACE(ModeName(Mode::Batch));
  Place screens;
  ASSERT_EQ(setting.make(screens), "");
  const Tree screensBefore = Inspect(screens.scratch.Path());
  const RunResult run = RunProgram(Mode::Batch, screens.cfg, setting.runAs);
  ASSERT_TRUE(run.ended) << run.output;
  EXPECT_EQ(run.status, kScreensDone);
  EXPECT_TRUE(ScreensShow(run, kCompleted));
  ExpectConvertedKeepingAll(screens, screensBefore, attributes);
}

INSTANTIATE_TEST_SUITE_P(, PermissionSetups, ::testing::Range<size_t>(0, Settings().size()),
                         [](const auto& info) { return std::string(Settings()[info.param].name); });

// ---- A file changed during the run --------------------------------------------

struct Change {
  const char* name;
  std::string command;  // run by the program's swap hook, with the run's rights
  std::function<std::string(const std::string&)> leaves;  // the file's bytes after, from before
};

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"appended", R"(printf 'more' >>"$FILE")",
       [](const std::string& old) { return old + "more"; }},
      {"truncated", R"(truncate -s 214 "$FILE")",
       [](const std::string& old) { return old.substr(0, 214); }},
  };
  return changes;
}

class PermissionSetupsChangedMeanwhile
    : public ::testing::TestWithParam<std::tuple<std::string, size_t>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  }
};

// Another process appends to the file or cuts it short at a step between
// the probe and the rename: the run takes back what it made and says the
// file changed; the file is as that process left it, with no backup. (A
// dry run stops at the probe.)
TEST_P(PermissionSetupsChangedMeanwhile, FileIsLeftAsTheOtherProcessLeftIt) {
  const auto& [step, index] = GetParam();
  const Change& change = Changes()[index];
  for (const Mode mode : {Mode::Yes, Mode::Batch}) {
    SCOPED_TRACE(ModeName(mode));
    Place place;
    Plain(kUser, 0755, kUser, 0644)(place);
    Tree expected = Inspect(place.scratch.Path());
    expected.at("cfg/hatch.tvn").bytes = change.leaves(place.old);
    const RunResult run =
        RunProgram(mode, place.cfg, kUser, step, "FILE='" + place.Hatch() + "'; " + change.command);
    ASSERT_TRUE(run.ended) << run.output;
    if (mode == Mode::Batch) {
      EXPECT_EQ(run.status, kScreensDone);
      EXPECT_TRUE(ScreensShow(run, kShareViolation));
    } else {
      EXPECT_EQ(run.status, kLeftAlone) << run.output;
      EXPECT_EQ(LinesAbout(run.output, place.Hatch()),
                std::vector<std::string>{place.Hatch() + ": " + kChangedMeanwhile});
    }
    EXPECT_TRUE(Unchanged(expected, Inspect(place.scratch.Path())));
  }
}

INSTANTIATE_TEST_SUITE_P(, PermissionSetupsChangedMeanwhile,
                         ::testing::Combine(::testing::Values(std::string("backup"),
                                                              std::string("write"),
                                                              std::string("rename")),
                                            ::testing::Range<size_t>(0, Changes().size())),
                         [](const auto& info) {
                           return std::string(Changes()[std::get<1>(info.param)].name) +
                                  "_before_the_" + std::get<0>(info.param);
                         });

// ---- A directory that cannot be listed ----------------------------------------

// Every listing of a directory fails with EIO (strace makes it so): the
// file's backup name cannot be told free in every case spelling, and a file
// not found under its own name cannot be told missing. The run and the dry
// run stop alike, with nothing changed.
TEST(PermissionSetupsUnlistableDirectory, StopsWithNothingChanged) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  Place place;
  Plain(kUser, 0755, kUser, 0644)(place);
  const Tree before = Inspect(place.scratch.Path());
  const std::vector<std::string> strace = {StracePath(),
                                           "-f",
                                           "-qq",
                                           "-o",
                                           "/dev/null",
                                           "-e",
                                           "trace=getdents64",
                                           "-e",
                                           "inject=getdents64:error=EIO"};
  for (const Mode mode : {Mode::DryRun, Mode::Yes}) {
    SCOPED_TRACE(ModeName(mode));
    const RunResult run = RunProgram(mode, place.cfg, kUser, "", "", strace);
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.status, kFatal) << run.output;
    EXPECT_EQ(LinesAbout(StandardOutput(run), place.Hatch()),
              std::vector<std::string>{place.Hatch() + ": " + NoBackupName(place.cfg, kReadError)});
    // The next file, not there under its own name, cannot be told missing:
    // the run stops at the directory it could not list.
    EXPECT_EQ(run.errors, FatalLine(place.cfg + "/", kReadError, mode));
    EXPECT_TRUE(Unchanged(before, Inspect(place.scratch.Path())));
  }
}

}  // namespace
