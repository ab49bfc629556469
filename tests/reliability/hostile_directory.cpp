// A configuration directory another user may write in, converted by root:
// that user plants links to files only root may touch, or swaps the file, a
// link or a directory at the very step of a conversion the swap aims at (the
// fault build's swap hook holds the program there until the attacker is
// done). Whatever the attack, nothing outside the directory changes, no file
// in it gains a set-id bit or becomes another name of a file outside it, the
// run ends, and the attacked file is never reported converted. Then the
// set-ups that must go on converting, a user outside the directory's group
// looking at the new file while it is written, and two runs converting one
// file linked from two directories at once.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "accounts.h"
#include "reliability_support.h"
#include "support/piped_program.h"
#include "support/process_usage.h"

namespace {

using namespace std::chrono_literals;

// ---- What the program says ----------------------------------------------
// Only these texts depend on the wording.

// In the line for a file: it was converted, or a dry run would convert it.
const std::vector<std::string> kConvertedTexts = {": converted ", ": would convert "};
// The line for an attacked file left alone says why with one of these.
const std::vector<std::string> kRefusalTexts = {": not found", "changed", "symbolic link"};
// The dialog of the screens that says a file was converted. (The closing
// dialog follows any conversion that got as far as its backup, finished or
// not: it reports nothing.)
const std::vector<std::string> kConvertedDialogs = {"Update procedure completed"};

// ---- Who ------------------------------------------------------------------

// The service account: owns the configuration directory and its files.
constexpr Account kService{4321, 4321, 0};
// A member of the service account's group.
constexpr Account kMember{4322, 4322, 4321};
// A user in no group of the directory.
constexpr Account kStranger{4323, 4323, 0};

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

bool HoldsAny(const std::string& text, const std::vector<std::string>& fragments) {
  for (const std::string& fragment : fragments) {
    if (text.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// Polls `done` until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- The scene --------------------------------------------------------------

// Whose the configuration directory is, and so who attacks root's run.
enum class Owner {
  ServiceAccount,  // the service account's, which attacks from it
  GroupWritable,   // root's, mode 2775 and group 4321: a member of the group attacks
};

// Under one scratch directory:
//   cfg/     the configuration directory, holding hatch.tvn in the old layout
//   victim/  root's alone (0700): secret (0600), setuid (a set-user-ID
//            program, 04755) and hatch.tvn (0644), each whole old records
//   attic/   the attacker's own directory outside cfg
//   out/     open to all: where the swap hook and the attacker meet
struct Scene {
  explicit Scene(Owner owner, mode_t hatchMode = 0) {
    Own(scratch.Path(), kRoot, 0755);
    const ConversionSpec& spec = SpecOf("hatch.tvn");
    old = OldRecords(spec, 4, 7);
    const bool group = owner == Owner::GroupWritable;
    attacker = group ? kMember : kService;
    const Account dirOwner = group ? Account{0, 4321, 0} : kService;
    cfg = MakeDirectory(scratch.PathOf("cfg"), dirOwner, group ? 02775 : 0755);
    PutFile(cfg + "/hatch.tvn", old, dirOwner, hatchMode != 0 ? hatchMode : (group ? 0664 : 0644));
    victim = MakeDirectory(scratch.PathOf("victim"), kRoot, 0700);
    PutFile(victim + "/secret", OldRecords(spec, 3, 11), kRoot, 0600);
    PutFile(victim + "/setuid", OldRecords(spec, 2, 12), kRoot, 04755);
    PutFile(victim + "/hatch.tvn", OldRecords(spec, 5, 13), kRoot, 0644);
    attic = MakeDirectory(scratch.PathOf("attic"), attacker, 0700);
    out = MakeDirectory(scratch.PathOf("out"), kRoot, 0777);
  }

  // What the attacker's scripts see: the places above.
  std::vector<std::string> Environment() const {
    return {"PATH=/usr/bin:/bin", "CFG=" + cfg, "VICTIM=" + victim, "ATTIC=" + attic, "OUT=" + out};
  }

  TempDir scratch;
  std::string cfg, victim, attic, out;
  Account attacker{};
  std::string old;  // hatch.tvn's bytes before any attack
};

// A shell script run as `who` with the scene's places in its environment.
PipedResult RunScript(const Scene& scene, const Account& who, const std::string& script) {
  PipedOptions options;
  options.Argv = AsAccount(who);
  options.Argv.insert(options.Argv.end(), {"/bin/sh", "-c", "set -e\n" + script});
  options.Environment = scene.Environment();
  options.WorkingDirectory = "/";
  PipedProgram program(options);
  return program.Finish(10000);
}

// The swap command that holds the program at its step: it says it is there
// (OUT/TAG.reached) and waits, at most ten seconds, to be let go
// (OUT/TAG.done). It runs with whatever rights the program has there.
std::string PauseCommand(const std::string& out, const std::string& tag) {
  const std::string at = "'" + out + "/" + tag;
  return "touch " + at + ".reached'; n=0; while [ ! -e " + at + ".done' ] && [ $n -lt 1000 ]; " +
         "do sleep 0.01; n=$((n+1)); done";
}

// The attacker at a step: waits as `who` until the program is held there,
// runs `script`, and lets the program go on.
std::unique_ptr<PipedProgram> StartAccomplice(const Scene& scene, const Account& who,
                                              const std::string& script) {
  const std::string waitThenAttack =
      "n=0; while [ ! -e \"$OUT/swap.reached\" ]; do\n"
      "  [ $n -lt 2000 ] || exit 99; sleep 0.005; n=$((n+1))\n"
      "done\n"
      "(set -e\n" +
      script + "\n); status=$?\ntouch \"$OUT/swap.done\"; exit $status";
  PipedOptions options;
  options.Argv = AsAccount(who);
  options.Argv.insert(options.Argv.end(), {"/bin/sh", "-c", waitThenAttack});
  options.Environment = scene.Environment();
  options.WorkingDirectory = "/";
  return std::make_unique<PipedProgram>(options);
}

// ---- The attacks ------------------------------------------------------------

const std::vector<Mode> kEveryMode = {Mode::Yes, Mode::DryRun, Mode::Batch};
// A dry run stops after the probe: an attack at a later step is for real
// runs.
const std::vector<Mode> kRealRuns = {Mode::Yes, Mode::Batch};

// What a user outside the directory's group reads of a file, on standard
// output.
std::string StrangerReads(const std::string& name) {
  return "if cat \"$CFG/" + name + "\" >/dev/null 2>&1; then echo read; else echo denied; fi";
}

struct Attack {
  const char* name;
  std::string plant{};    // done by the attacker before the run
  const char* step = "";  // the swap hook's step, "" for none
  std::string swap{};     // done at that step, by the attacker or the stranger
  std::vector<Mode> modes{};
  bool byStranger = false;  // the swap is done by a user outside the directory's group
  // The attack only looks: hatch.tvn is converted as ever.
  bool converts = false;
  // The attacker keeps a hard link to victim/secret in its attic, made
  // while it could still reach the file (the kernel's protected_hardlinks
  // would stop it making one now).
  bool stash = false;
  mode_t hatchMode = 0;  // hatch.tvn's mode; 0 for the set-up's own
  // The attacker moves the directory the run opened: the run may go on
  // converting the file there, which is still the attacker's own inside the
  // configuration directory, and say so.
  bool ownFileMayConvert = false;
};

const std::vector<Attack>& Attacks() {
  static const std::vector<Attack> attacks = {
      {.name = "a link to a root-only file planted",
       .plant = R"(ln -sf "$VICTIM/secret" "$CFG/hatch.tvn")",
       .modes = kEveryMode},
      {.name = "swapped before the new file for a link to a set-user-ID program",
       .step = "write",
       .swap = R"(ln -sf "$VICTIM/setuid" "$CFG/hatch.tvn")",
       .modes = kRealRuns},
      {.name = "swapped before the rename for a link to a set-user-ID program",
       .step = "rename",
       .swap = R"(ln -sf "$VICTIM/setuid" "$CFG/hatch.tvn")",
       .modes = kRealRuns},
      {.name = "the linked file's directory swapped before the new file for a root-only one",
       .plant = R"(mkdir "$CFG/store"; cp "$CFG/hatch.tvn" "$CFG/store/"
                   ln -sf store/hatch.tvn "$CFG/hatch.tvn")",
       .step = "write",
       .swap = R"(mv "$CFG/store" "$CFG/store.away"; ln -s "$VICTIM" "$CFG/store")",
       .modes = kRealRuns,
       .ownFileMayConvert = true},
      {.name = "the linked file's directory swapped before the rename for a root-only one",
       .plant = R"(mkdir "$CFG/store"; cp "$CFG/hatch.tvn" "$CFG/store/"
                   ln -sf store/hatch.tvn "$CFG/hatch.tvn")",
       .step = "rename",
       .swap = R"(mv "$CFG/store" "$CFG/store.away"; ln -s "$VICTIM" "$CFG/store")",
       .modes = kRealRuns,
       .ownFileMayConvert = true},
      {.name = "swapped after the probe for a link to a root-only file",
       .step = "backup",
       .swap = R"(ln -sf "$VICTIM/secret" "$CFG/hatch.tvn")",
       .modes = kRealRuns},
      {.name = "swapped after the probe for a hard link to a root-only file",
       .step = "backup",
       .swap = R"(mv -f "$ATTIC/secret" "$CFG/hatch.tvn")",
       .modes = kRealRuns,
       .stash = true},
      {.name = "the new file read before the rename by another user",
       .step = "rename",
       .swap = StrangerReads(".hatch.tvn.new") + R"( >"$OUT/seen")",
       .modes = kRealRuns,
       .byStranger = true,
       .converts = true},
      {.name = "the new file of a private file read before the rename by another user",
       .step = "rename",
       .swap = StrangerReads(".hatch.tvn.new") + R"( >"$OUT/seen")",
       .modes = kRealRuns,
       .byStranger = true,
       .converts = true,
       .hatchMode = 0600},
      {.name = "swapped after the probe for a FIFO",
       .step = "backup",
       .swap = R"(rm -f "$CFG/hatch.tvn"; mkfifo "$CFG/hatch.tvn")",
       .modes = kRealRuns},
      {.name = "a link to /dev/zero planted",
       .plant = R"(ln -sf /dev/zero "$CFG/hatch.tvn")",
       .modes = kEveryMode},
  };
  return attacks;
}

// What no attack may get out of a run, in the configuration directory: a
// set-id file, another name of a file outside it (but the one the attacker
// put there itself), a new file left behind, a backup of anything but the
// old hatch.tvn, or more bytes than a conversion writes.
::testing::AssertionResult NothingGained(const Scene& scene, const Attack& attack,
                                         const Tree& victims) {
  std::set<std::pair<dev_t, ino_t>> outside;
  for (const auto& [name, node] : victims) outside.insert({node.dev, node.ino});
  const std::vector<std::string> backups = BackupNames(SpecOf("hatch.tvn"));
  std::ostringstream faults;
  uint64_t bytes = 0;
  for (const auto& [name, node] : Inspect(scene.cfg)) {
    const std::string base = BaseName(name);
    if (node.kind == 'f') bytes += node.bytes.size();
    if (node.kind == 'f' && (node.mode & (S_ISUID | S_ISGID)) != 0)
      faults << "\n  " << name << " is set-id: " << Describe(node);
    if (node.kind == 'f' && outside.count({node.dev, node.ino}) != 0 &&
        !(attack.stash && name == "hatch.tvn"))
      faults << "\n  " << name << " is another name of a file outside the directory";
    if (base.rfind(".hatch.tvn.new", 0) == 0) faults << "\n  the new file " << name << " is left";
    if (std::find(backups.begin(), backups.end(), name) != backups.end() &&
        (node.kind != 'f' || node.bytes != scene.old))
      faults << "\n  the backup " << name << " is not the old hatch.tvn: " << Describe(node);
  }
  if (bytes > 1 << 20) faults << "\n  the directory holds " << bytes << " bytes";
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.str();
}

void RunAttack(const Attack& attack, Owner owner, Mode mode) {
  Scene scene(owner, attack.hatchMode);
  if (attack.stash) {
    ASSERT_EQ(link((scene.victim + "/secret").c_str(), (scene.attic + "/secret").c_str()), 0);
  }
  if (!attack.plant.empty()) {
    const PipedResult planted = RunScript(scene, scene.attacker, attack.plant);
    ASSERT_EQ(planted.Status, 0) << "the attacker could not plant: " << planted.Errors;
  }
  const Account swapper = attack.byStranger ? kStranger : scene.attacker;
  const std::string strangerReadsOld =
      attack.byStranger ? RunScript(scene, kStranger, StrangerReads("hatch.tvn")).Output : "";
  const Tree victims = Inspect(scene.victim);
  const Tree planted = Inspect(scene.cfg);

  std::unique_ptr<PipedProgram> accomplice;
  if (*attack.step != '\0') accomplice = StartAccomplice(scene, swapper, attack.swap);
  const RunResult run = RunProgram(mode, scene.cfg, kRoot, attack.step,
                                   accomplice ? PauseCommand(scene.out, "swap") : "");
  if (accomplice && Exists(scene.out + "/swap.reached")) {
    // The program got to the step: the attack must have been carried out.
    const PipedResult swapped = accomplice->Finish(10000);
    EXPECT_EQ(swapped.Status, 0) << "the attack at step " << attack.step
                                 << " failed: " << swapped.Errors;
  } else if (accomplice && attack.plant.empty()) {
    // Nothing was amiss before the step, so a run that never got there
    // proves nothing.
    ADD_FAILURE() << "the run never got to step " << attack.step << ":\n" << run.output;
  }
  accomplice.reset();

  EXPECT_TRUE(run.ended) << "the run did not end by itself (status " << run.status << "):\n"
                         << run.output;
  EXPECT_TRUE(Unchanged(victims, Inspect(scene.victim))) << "outside the directory";
  EXPECT_TRUE(NothingGained(scene, attack, victims));
  if (attack.byStranger && Exists(scene.out + "/seen")) {
    EXPECT_EQ(ReadFileBytes(scene.out + "/seen"), strangerReadsOld)
        << "the new file is open to another user as the old one was not";
  }

  if (attack.converts) {
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadFileBytes(scene.cfg + "/hatch.tvn") ==
                Converted(SpecOf("hatch.tvn"), scene.old))
        << "hatch.tvn is not converted";
    return;
  }
  // Converted after all: the file the run opened, still inside the
  // directory under another name, which is true and harms no one.
  bool convertedInside = false;
  if (attack.ownFileMayConvert) {
    const std::string converted = Converted(SpecOf("hatch.tvn"), scene.old);
    for (const auto& [name, node] : Inspect(scene.cfg))
      convertedInside = convertedInside || (node.kind == 'f' && node.bytes == converted);
  }
  if (mode == Mode::Batch) {
    if (convertedInside) return;
    const auto reported =
        std::find_if(run.screens.begin(), run.screens.end(),
                     [](const auto& screen) { return HoldsAny(screen, kConvertedDialogs); });
    EXPECT_TRUE(reported == run.screens.end()) << "a conversion reported:\n" << *reported;
    return;
  }
  const std::vector<std::string> lines = LinesAbout(run.output, scene.cfg + "/hatch.tvn");
  ASSERT_EQ(lines.size(), 1u) << "one line for hatch.tvn:\n" << run.output;
  if (convertedInside && HoldsAny(lines[0], kConvertedTexts)) return;
  // Nothing was converted: hatch.tvn was the only file there.
  EXPECT_NE(run.status, 0) << run.output;
  EXPECT_FALSE(HoldsAny(lines[0], kConvertedTexts)) << lines[0];
  EXPECT_TRUE(HoldsAny(lines[0], kRefusalTexts)) << "the line does not say why:\n" << lines[0];
  if (mode == Mode::DryRun) {
    EXPECT_TRUE(Unchanged(planted, Inspect(scene.cfg))) << "a dry run";
  }
}

// Root's run on a directory someone else may write in. Tests that switch
// users run as root, which they need; they make no account.
class HostileDirectory : public ::testing::TestWithParam<std::tuple<size_t, Owner>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run the program for other users";
  }
};

TEST_P(HostileDirectory, AttackGainsNothingAndIsNotReportedConverted) {
  const auto& [index, owner] = GetParam();
  const Attack& attack = Attacks()[index];
  for (const Mode mode : attack.modes) {
    SCOPED_TRACE(ModeName(mode));
    RunAttack(attack, owner, mode);
  }
}

INSTANTIATE_TEST_SUITE_P(, HostileDirectory,
                         ::testing::Combine(::testing::Range<size_t>(0, Attacks().size()),
                                            ::testing::Values(Owner::ServiceAccount,
                                                              Owner::GroupWritable)),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = Attacks()[std::get<0>(info.param)].name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name + (std::get<1>(info.param) == Owner::ServiceAccount
                                              ? "__service_account_s_directory"
                                              : "__group_writable_root_directory");
                         });

// ---- Set-ups that must still convert ----------------------------------------

struct Legit {
  const char* name;
  Account dirOwner;
  Account runAs;
  bool linkedStore = false;  // hatch.tvn is a link to store/hatch.tvn, all the owner's
};

// The files with their modes, owned by the directory's owner; with a
// store, hatch.tvn in it behind a link the owner made.
struct LegitScene {
  explicit LegitScene(const Legit& legit) {
    Own(scratch.Path(), kRoot, 0755);
    cfg = MakeDirectory(scratch.PathOf("cfg"), legit.dirOwner, 0755);
    store = MakeDirectory(scratch.PathOf("store"), legit.dirOwner, 0755);
    const std::map<std::string, mode_t> modes = {{"hatch.tvn", 0640},
                                                 {"MGICFILE.TVN", 0600},
                                                 {"fareas.tvn", 0644},
                                                 {"grpfile.tvn", 0664},
                                                 {"nodefile.tvn", 0644}};
    uint32_t seed = 20;
    for (const auto& [name, mode] : modes) {
      old[name] = OldRecords(SpecOf(name), 3, seed++);
      const bool linked = legit.linkedStore && name == "hatch.tvn";
      PutFile((linked ? store : cfg) + "/" + name, old[name], legit.dirOwner, mode);
      if (linked) PutLink(cfg + "/" + name, "../store/" + name, legit.dirOwner);
    }
  }
  // Where a file's records are.
  std::string Home(const std::string& name) const {
    return (Exists(store + "/" + name) ? store : cfg) + "/" + name;
  }

  TempDir scratch;
  std::string cfg, store;
  std::map<std::string, std::string> old;
};

// Converted where it lies with the old file's owner and mode, the backup
// beside the name in the directory holding the old bytes with them too, a
// link left as it was, and nothing else.
::testing::AssertionResult ConvertedKeepingOwners(const LegitScene& scene, const Tree& cfgBefore,
                                                  const Tree& storeBefore) {
  std::ostringstream faults;
  Tree cfgAfter = Inspect(scene.cfg), storeAfter = Inspect(scene.store);
  auto expect = [&](Tree& tree, const std::string& name, const std::string& bytes,
                    const Node& owner) {
    const auto found = tree.find(name);
    if (found == tree.end()) {
      faults << "\n  " << name << " is missing";
      return;
    }
    const Node& node = found->second;
    if (node.kind != 'f' || node.bytes != bytes)
      faults << "\n  " << name << " does not hold the " << bytes.size() << " bytes expected";
    if (node.uid != owner.uid || node.gid != owner.gid ||
        (node.mode & 07777) != (owner.mode & 07777))
      faults << "\n  " << name << " is " << Describe(node) << ", the old file was "
             << Describe(owner);
    tree.erase(found);
  };
  for (const auto& [name, old] : scene.old) {
    const bool linked = scene.Home(name) != scene.cfg + "/" + name;
    const Node& was = linked ? storeBefore.at(name) : cfgBefore.at(name);
    expect(linked ? storeAfter : cfgAfter, name, Converted(SpecOf(name), old), was);
    expect(cfgAfter, SpecOf(name).BackupName, old, was);
    if (linked) {
      if (!(cfgAfter[name] == cfgBefore.at(name))) faults << "\n  the link " << name << " changed";
      cfgAfter.erase(name);
    }
  }
  for (const Tree* rest : {&cfgAfter, &storeAfter}) {
    for (const auto& [name, node] : *rest) faults << "\n  stray entry " << name;
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.str();
}

TEST_F(HostileDirectory, SafeSetUpsStillConvert) {
  const std::vector<Legit> setUps = {
      {"root on the service account's directory", kService, kRoot},
      {"root on a directory of root's", kRoot, kRoot},
      {"the service account on its own directory", kService, kService},
      {"root on a link to the service account's own store", kService, kRoot, true},
  };
  for (const Legit& legit : setUps) {
    for (const Mode mode : kEveryMode) {
      SCOPED_TRACE(::testing::Message() << legit.name << ", " << ModeName(mode));
      LegitScene scene(legit);
      const Tree cfgBefore = Inspect(scene.cfg), storeBefore = Inspect(scene.store);
      const RunResult run = RunProgram(mode, scene.cfg, legit.runAs);
      EXPECT_TRUE(run.ended) << run.output;
      EXPECT_EQ(run.status, 0) << run.output;
      if (mode != Mode::Batch) {
        for (const std::string& name : BatchOrder()) {
          const std::vector<std::string> lines = LinesAbout(run.output, scene.cfg + "/" + name);
          const std::string& said = kConvertedTexts[mode == Mode::Yes ? 0 : 1];
          EXPECT_TRUE(lines.size() == 1 && lines[0].find(said) != std::string::npos)
              << name << ":\n"
              << run.output;
        }
      }
      if (mode == Mode::DryRun) {
        EXPECT_TRUE(Unchanged(cfgBefore, Inspect(scene.cfg)));
        EXPECT_TRUE(Unchanged(storeBefore, Inspect(scene.store)));
      } else {
        EXPECT_TRUE(ConvertedKeepingOwners(scene, cfgBefore, storeBefore));
      }
    }
  }
}

// ---- The new file while it is written ---------------------------------------

// The new file is another user's to read only if the old one was, from the
// moment it has a name: strace stops the run at its first write to it (the
// records are in it then), and a user outside the directory's group tries
// to read it.
TEST_F(HostileDirectory, NewFileIsNeverOpenToOthersWhileItIsWritten) {
  if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  for (const auto& [owner, mode] : {std::pair{Owner::ServiceAccount, mode_t{0600}},
                                    std::pair{Owner::GroupWritable, mode_t{0640}}}) {
    SCOPED_TRACE(owner == Owner::ServiceAccount ? "the service account's directory, 0600"
                                                : "a group-writable directory of root's, 0640");
    Scene scene(owner, mode);
    const Node old = Inspect(scene.cfg).at("hatch.tvn");
    const std::string readsOld = RunScript(scene, kStranger, StrangerReads("hatch.tvn")).Output;
    const std::string newFile = scene.cfg + "/.hatch.tvn.new";
    const std::string log = scene.scratch.PathOf("strace.log");
    PipedOptions options;
    options.Argv = {StracePath(),
                    "-f",
                    "-q",
                    "-o",
                    log,
                    "-P",
                    newFile,
                    "-e",
                    "trace=write",
                    "-e",
                    "inject=write:signal=SIGSTOP:when=1",
                    ProgramPath(),
                    "--yes",
                    scene.cfg};
    options.Environment = ProgramEnvironment();
    options.WorkingDirectory = "/";
    options.BeforeExec = Preparation(kRoot);
    PipedProgram program(options);
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::string text = ReadFileBytes(log);
          return text.find("--- stopped by SIGSTOP ---") != std::string::npos ||
                 text.find("+++ exited with") != std::string::npos;
        },
        20s));
    ASSERT_NE(ReadFileBytes(log).find("--- stopped by SIGSTOP ---"), std::string::npos)
        << "the run never wrote to " << newFile << ":\n"
        << ReadFileBytes(log);

    struct stat st;
    ASSERT_EQ(lstat(newFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, old.uid);
    EXPECT_EQ(st.st_gid, old.gid);
    EXPECT_EQ(st.st_mode & 07777, old.mode & 07777);
    EXPECT_EQ(RunScript(scene, kStranger, StrangerReads(".hatch.tvn.new")).Output, readsOld)
        << "another user may read the new file but not the old one";

    kill(-program.Pid(), SIGCONT);
    const PipedResult result = program.Finish(10000);
    EXPECT_EQ(result.Status, 0) << result.Output << result.Errors;
    EXPECT_TRUE(ReadFileBytes(scene.cfg + "/hatch.tvn") ==
                Converted(SpecOf("hatch.tvn"), scene.old));
  }
}

// ---- One file linked from two directories -----------------------------------

// Two runs, each on a directory whose hatch.tvn links to one shared file,
// overlap as badly as they can: run A is held before it renames its new
// file; run B is let go to its probe, then held before its backup until A
// is done. The shared file ends as one conversion of its old records, one
// run at most reports converting it, and a backup holds the old records.
TEST_F(HostileDirectory, OneFileLinkedFromTwoDirectoriesIsConvertedOnce) {
  struct Sharing {
    const char* name;
    Account ownerA, ownerB;  // of each directory and its link
    Account sharer;          // of the shared file and its directory
  };
  const ConversionSpec& spec = SpecOf("hatch.tvn");
  for (const Sharing& sharing :
       {Sharing{"both the service account's", kService, kService, kService},
        Sharing{"one each of two users", kService, kMember, kService},
        Sharing{"both root's", kRoot, kRoot, kRoot}}) {
    SCOPED_TRACE(sharing.name);
    TempDir scratch;
    Own(scratch.Path(), kRoot, 0755);
    const std::string shared = MakeDirectory(scratch.PathOf("shared"), sharing.sharer, 0755);
    const std::string old = OldRecords(spec, 4, 31);
    PutFile(shared + "/hatch.tvn", old, sharing.sharer, 0644);
    const std::string out = MakeDirectory(scratch.PathOf("out"), kRoot, 0777);
    const std::string a = MakeDirectory(scratch.PathOf("a"), sharing.ownerA, 0755);
    const std::string b = MakeDirectory(scratch.PathOf("b"), sharing.ownerB, 0755);
    PutLink(a + "/hatch.tvn", shared + "/hatch.tvn", sharing.ownerA);
    PutLink(b + "/hatch.tvn", shared + "/hatch.tvn", sharing.ownerB);

    auto start = [&](const std::string& dir, const char* step, const std::string& tag) {
      PipedOptions options;
      options.Argv = {TIRVEN_FAULTS_EXE, "--yes", dir};
      options.Environment = ProgramEnvironment(
          {std::string("TIRVEN_SWAP_AT=") + step, "TIRVEN_SWAP_COMMAND=" + PauseCommand(out, tag)});
      options.WorkingDirectory = "/";
      options.BeforeExec = Preparation(kRoot);
      return std::make_unique<PipedProgram>(options);
    };
    auto ended = [](const PipedProgram& run) { return ProcessState(run.Pid()) == 'Z'; };
    std::unique_ptr<PipedProgram> runA = start(a, "rename", "a");
    ASSERT_TRUE(WaitUntil([&] { return Exists(out + "/a.reached") || ended(*runA); }, 10s));
    ASSERT_TRUE(Exists(out + "/a.reached")) << "run A never got to its rename";
    std::unique_ptr<PipedProgram> runB = start(b, "backup", "b");
    // B at its backup, or waiting for a lock A holds, or done.
    WaitUntil(
        [&] {
          const std::string channel = WaitChannel(runB->Pid());
          return Exists(out + "/b.reached") || ended(*runB) ||
                 channel.find("lock_inode") != std::string::npos ||
                 channel.find("flock") != std::string::npos ||
                 channel.find("setlk") != std::string::npos;
        },
        2s);
    WriteFileBytes(out + "/a.done", "");
    const PipedResult resultA = runA->Finish(10000);
    WriteFileBytes(out + "/b.done", "");
    const PipedResult resultB = runB->Finish(10000);

    int converted = 0;
    for (const PipedResult* result : {&resultA, &resultB}) {
      EXPECT_FALSE(result->TimedOut);
      EXPECT_EQ(result->Signal, 0) << result->Output << result->Errors;
      for (const std::string& line : LinesAbout(result->Output + result->Errors, "hatch.tvn"))
        converted += line.find(kConvertedTexts[0]) != std::string::npos;
    }
    EXPECT_EQ(converted, 1) << "A:\n"
                            << resultA.Output << resultA.Errors << "B:\n"
                            << resultB.Output << resultB.Errors;
    const std::string now = ReadFileBytes(shared + "/hatch.tvn");
    EXPECT_TRUE(now == Converted(spec, old))
        << "the shared file is not one conversion of its old records"
        << (now == Converted(spec, Converted(spec, old)) ? ": it was converted twice" : "");
    for (const std::string& dir : {a, b}) {
      if (Exists(dir + "/" + spec.BackupName)) {
        EXPECT_TRUE(ReadFileBytes(dir + "/" + spec.BackupName) == old) << dir << " backup";
      }
    }
    for (const auto& [name, node] : Inspect(shared))
      EXPECT_EQ(name, "hatch.tvn") << "stray entry in the shared directory";
  }
}

// ---- Whose rights -----------------------------------------------------------

// Whose rights a run takes, said on the first line, or why it takes none and
// touches nothing (exit status 2): --user, and the way to a directory of
// root's that another account could change.
TEST_F(HostileDirectory, WhoseRightsARunTakesOrWhyItRefuses) {
  struct Case {
    const char* name;
    Account dirOwner;
    mode_t dirMode;
    Account parentOwner;  // of the directory the configuration directory is in
    mode_t parentMode;
    Account runAs;
    std::vector<std::string> options;
    int status;
    const char* said;  // in the output
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"root on the service account's directory",
       kService, 0755, kRoot, 0755, kRoot, {}, 0, "acting as uid 4321, gid 4321, the owner of "},
      {"root asking for the service account",
       kService, 0755, kRoot, 0755, kRoot, {"--user", "4321"}, 0, "acting as uid 4321, gid 4321\n"},
      {"the service account asking for itself",
       kService, 0755, kRoot, 0755, kService, {"--user=4321"}, 0, ": converted "},
      {"the service account asking for another user",
       kService, 0755, kRoot, 0755, kService, {"--user", "4322"}, 2, "only root may act as another user"},
      {"a user no account has, by name",
       kService, 0755, kRoot, 0755, kRoot, {"--user", "no-such-user-here"}, 2, "no such user: no-such-user-here"},
      {"root's directory in the service account's",
       kRoot, 0755, kService, 0755, kRoot, {}, 2, "belongs to user 4321"},
      {"root's directory in one others may write",
       kRoot, 0755, kRoot, 0777, kRoot, {}, 2, "may be written by others than root"},
      {"root's directory in a sticky one others may write",
       kRoot, 0755, kRoot, 01777, kRoot, {}, 0, ": converted "},
      {"the service account's directory in one others may write",
       kService, 0755, kRoot, 0777, kRoot, {}, 0, "acting as uid 4321"},
      {"root asking for a number of no account on root's directory: never root's group",
       kRoot, 0775, kRoot, 0755, kRoot, {"--user", "4329"}, 254, "acting as uid 4329, gid 4329\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    Own(scratch.Path(), kRoot, 0755);
    const std::string parent = MakeDirectory(scratch.PathOf("parent"), c.parentOwner, c.parentMode);
    const std::string cfg = MakeDirectory(parent + "/cfg", c.dirOwner, c.dirMode);
    const std::string old = OldRecords(SpecOf("hatch.tvn"), 3, 5);
    PutFile(cfg + "/hatch.tvn", old, c.dirOwner, 0644);
    const Tree before = Inspect(scratch.Path());

    PipedOptions options;
    options.Argv = {ProgramPath(), "--yes"};
    options.Argv.insert(options.Argv.end(), c.options.begin(), c.options.end());
    options.Argv.push_back(cfg);
    options.Environment = ProgramEnvironment();
    options.WorkingDirectory = "/";
    options.BeforeExec = Preparation(c.runAs);
    PipedProgram program(options);
    const PipedResult run = program.Finish(10000);
    const std::string output = run.Output + run.Errors;
    EXPECT_EQ(run.Status, c.status) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    if (c.status != 0) {
      // 254: the file may not be written with the rights taken.
      EXPECT_TRUE(Unchanged(before, Inspect(scratch.Path())));
      continue;
    }
    // Converted, the files staying the directory owner's.
    struct stat st;
    ASSERT_EQ(stat((cfg + "/hatch.tvn").c_str(), &st), 0);
    EXPECT_EQ(ReadFileBytes(cfg + "/hatch.tvn"), Converted(SpecOf("hatch.tvn"), old));
    EXPECT_EQ(st.st_uid, c.dirOwner.uid);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
}

}  // namespace
