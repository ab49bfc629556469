// A power cut at any point of a conversion. The real executable converts a
// configuration directory once under strace; from the file-system operations
// it made, every state that a power cut after any of them may leave under
// the persistence model (persistence_model.h) is built and checked: each
// file's name holds its complete old file or its complete new one, and the
// old records are never lost. Builds of the program broken on purpose show
// that the check fails where it should.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include <set>

#include "operation_recorder.h"
#include "persistence_model.h"
#include "reliability_support.h"
#include "support/faulty_files.h"
#include "support/file_checks.h"
#include "support/piped_program.h"
#include "update/conversion.h"

namespace {

// The ways to run the program over a whole configuration directory: the
// command line for an executable and the directory (without its separator).
struct RunMode {
  const char* Name;
  std::function<std::vector<std::string>(const std::string& exe, const std::string& dir)> Command;
};
const RunMode kRunModes[] = {
    {"batch",
     [](const std::string& exe, const std::string& dir) {
       return std::vector<std::string>{exe, "/FORCE", dir + "/"};
     }},
    {"--yes",
     [](const std::string& exe, const std::string& dir) {
       return std::vector<std::string>{exe, "--yes", dir};
     }},
};

// No hard links here: every backup is a copy.
const std::vector<std::string> kNoLinks = {"-e", "inject=linkat:error=EPERM"};

// Not the mode a new file gets, so that a lost change of mode shows.
constexpr mode_t kMode = 0640;

// A configuration directory, config/, with the five files; one of them is a
// symbolic link to the file itself in shared/, which is converted there
// while its backup is made in config/.
class Scene {
 public:
  Scene(const Configuration& files, const std::string& linked) : files_(files), linked_(linked) {
    char* real = realpath(root_.Path().c_str(), nullptr);
    rootPath_ = real;
    free(real);
    root_.Subdir("config");
    root_.Subdir("shared");
    Configuration here = files;
    here.erase(linked);
    WriteConfiguration(Config(), here);
    WriteConfiguration(Shared(), {{linked, files.at(linked)}});
    EXPECT_EQ(symlink(OwnPath(linked).c_str(), (Config() + "/" + linked).c_str()), 0);
    for (const auto& [name, old] : files) EXPECT_EQ(chmod(OwnPath(name).c_str(), kMode), 0);
  }

  const std::string& Root() const { return rootPath_; }
  const Configuration& Files() const { return files_; }
  std::string Config() const { return rootPath_ + "/config"; }
  std::string Shared() const { return rootPath_ + "/shared"; }
  // Where the file itself is.
  std::string OwnPath(const std::string& name) const {
    return (name == linked_ ? Shared() : Config()) + "/" + name;
  }

  std::vector<CheckedFile> Checked() const {
    std::vector<CheckedFile> checked;
    for (const auto& [name, old] : files_) {
      const std::string own = OwnPath(name);
      checked.push_back({own.substr(0, own.rfind('/')), name, Config(), BackupNames(SpecOf(name))});
    }
    return checked;
  }

  // What the run left on the real files: each file converted (with its
  // mode, when `modes`), its first backup name holding the old bytes, the
  // linked file still a link.
  ::testing::AssertionResult Converted(bool modes) const {
    for (const auto& [name, old] : files_) {
      const ConversionSpec& spec = SpecOf(name);
      if (ReadFileBytes(OwnPath(name)) != ::Converted(spec, old))
        return ::testing::AssertionFailure() << name << " is not converted";
      if (ReadFileBytes(Config() + "/" + spec.BackupName) != old)
        return ::testing::AssertionFailure() << spec.BackupName << " is not the old " << name;
      struct stat st;
      if (modes && (stat(OwnPath(name).c_str(), &st) != 0 || (st.st_mode & 07777) != kMode))
        return ::testing::AssertionFailure() << name << " lost its mode";
    }
    struct stat st;
    if (lstat((Config() + "/" + linked_).c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return ::testing::AssertionFailure() << linked_ << " is no longer a link";
    return ::testing::AssertionSuccess();
  }

 private:
  TempDir root_;
  std::string rootPath_;
  Configuration files_;
  std::string linked_;
};

// A tree's entries and the modes of its files, a symbolic link told by
// where it points with the tree's root written as "ROOT".
struct Tree {
  DirectorySnapshot Entries;
  std::map<std::string, mode_t> Modes;
};
Tree TreeOf(const std::string& root) {
  Tree tree;
  tree.Entries = SnapshotTree(root);
  for (auto& [path, entry] : tree.Entries) {
    if (entry.Kind == 'l' && entry.Bytes.rfind(root, 0) == 0)
      entry.Bytes = "ROOT" + entry.Bytes.substr(root.size());
    struct stat st;
    if (entry.Kind == 'f' && stat((root + "/" + path).c_str(), &st) == 0)
      tree.Modes[path] = st.st_mode & 07777;
  }
  return tree;
}

::testing::AssertionResult SameTree(const Tree& actual, const Tree& expected) {
  ::testing::AssertionResult same = SameFiles(actual.Entries, expected.Entries);
  if (!same) return same;
  for (const auto& [path, mode] : expected.Modes) {
    if (actual.Modes.at(path) != mode)
      return ::testing::AssertionFailure()
             << path << " has mode " << std::oct << actual.Modes.at(path) << ", not " << mode;
  }
  return ::testing::AssertionSuccess();
}

// Every state a power cut may leave of a recorded run, built on disk as a
// scene of its own, where each file's name must hold its complete old file
// or its complete conversion, then run through a second run of the same
// kind (`--yes` after a conversion, `--restore` after a restore): it must
// leave the directory exactly as the recorded run, which never crashed,
// left it (for a conversion: the backup under its first name, no hidden
// file), whether the state held the old file or the converted one. States
// that hold the same files under the same names are built once.
class SecondRuns {
 public:
  // Before the recorded run: the bytes and modes the scene's files have.
  SecondRuns(const Scene& scene, const std::string& option)
      : scene_(scene), option_(option), before_(TreeOf(scene.Root())) {}

  // After the recorded run, before the first state is visited.
  void RunEnded(const OperationLog& log) {
    log_ = &log;
    after_ = TreeOf(scene_.Root());
    const CrashState end = BuildState(log, log.Operations.size(), [](size_t) { return true; });
    for (const auto& [name, inode] : end.Names) endPaths_.emplace(inode, Relative(name));
  }

  void Visit(const CrashState& state) {
    std::string key;
    for (const auto& [name, inode] : state.Names)
      key += Relative(name) + "=" + Describe(state, inode) + ";";
    if (!seen_.insert(key).second) return;
    if (failures_ >= kFailuresShown) return;
    ++built_;
    const std::string problem = BuildAndRunAgain(state);
    if (problem.empty()) return;
    ++failures_;
    ADD_FAILURE() << "power cut after " << state.UpTo << " operations, state " << key << ": "
                  << problem;
  }

  size_t Built() const { return built_; }

 private:
  static constexpr int kFailuresShown = 3;

  std::string Relative(const std::pair<std::string, std::string>& name) const {
    return name.first.substr(scene_.Root().size() + 1) + "/" + name.second;
  }

  // The mode a file of the state has: its mode before the run, the mode it
  // was made with, or the one the run gave it.
  mode_t ModeOf(const CrashState& state, InodeId inode) const {
    const StateFile& file = state.Files.at(inode);
    if (file.Attributes >= 0 && log_->Operations[static_cast<size_t>(file.Attributes)].Call.find(
                                    "chmod") != std::string::npos)
      return after_.Modes.at(endPaths_.at(inode));
    if (log_->Start.Sizes.count(inode)) return before_.Modes.at(StartPath(inode));
    return 0600;
  }

  std::string StartPath(InodeId inode) const {
    for (const auto& [name, id] : log_->Start.Entries) {
      if (id == inode) return Relative(name);
    }
    return "";
  }

  std::string Describe(const CrashState& state, InodeId inode) const {
    const StateFile& file = state.Files.at(inode);
    std::string text = std::to_string(inode) + ":" + std::to_string(file.Size) + ":" +
                       std::to_string(ModeOf(state, inode));
    for (const StateFile::Range& range : file.Ranges) {
      text += ":" + std::to_string(range.Start) + "-" + std::to_string(range.End) + "@" +
              std::to_string(range.Version);
    }
    return text;
  }

  // The bytes of one file of the state: each range from the file it was
  // written to as it was before the run (version 0) or as the run left it
  // (a write puts each byte of a new file once).
  std::string BytesOf(const CrashState& state, InodeId inode) const {
    const StateFile& file = state.Files.at(inode);
    std::string bytes(file.Size, '\0');
    for (const StateFile::Range& range : file.Ranges) {
      const std::string& from = range.Version == 0 ? before_.Entries.at(StartPath(inode)).Bytes
                                                   : after_.Entries.at(endPaths_.at(inode)).Bytes;
      bytes.replace(range.Start, range.End - range.Start,
                    from.substr(range.Start, range.End - range.Start));
    }
    return bytes;
  }

  std::string BuildAndRunAgain(const CrashState& state) const {
    TempDir root;
    char* real = realpath(root.Path().c_str(), nullptr);
    const std::string at = real;
    free(real);
    for (const auto& [path, entry] : before_.Entries) {
      if (entry.Kind == 'd' && mkdir((at + "/" + path).c_str(), 0755) != 0)
        return "cannot make " + path;
      if (entry.Kind == 'l') {
        const std::string target =
            entry.Bytes.rfind("ROOT", 0) == 0 ? at + entry.Bytes.substr(4) : entry.Bytes;
        if (symlink(target.c_str(), (at + "/" + path).c_str()) != 0) return "cannot link " + path;
      }
    }
    std::map<InodeId, std::string> made;
    for (const auto& [name, inode] : state.Names) {
      const std::string path = at + "/" + Relative(name);
      if (auto it = made.find(inode); it != made.end()) {
        if (link(it->second.c_str(), path.c_str()) != 0) return "cannot link " + path;
        continue;
      }
      WriteFileBytes(path, BytesOf(state, inode));
      if (chmod(path.c_str(), ModeOf(state, inode)) != 0) return "cannot chmod " + path;
      made[inode] = path;
    }
    for (const auto& [name, old] : scene_.Files()) {
      const std::string own = scene_.OwnPath(name).substr(scene_.Root().size());
      const std::string held = ReadFileBytes(at + own);
      if (held != old && held != ::Converted(SpecOf(name), old))
        return name + " holds neither its complete old file nor its complete conversion";
    }
    PipedOptions options;
    options.Argv = {ProgramPath(), option_, at + "/config"};
    options.Environment = ProgramEnvironment();
    const PipedResult run = RunPiped(options);
    if (run.Status != 0)
      return "the second run ended with " + std::to_string(run.Status) + ": " + run.Output +
             run.Errors;
    const ::testing::AssertionResult same = SameTree(TreeOf(at), Expected(state));
    if (!same) return std::string("after the second run: ") + same.message() + "\n" + run.Output;
    return "";
  }

  // What the second run leaves: what the run that never crashed left.
  // Where the backup is a copy, a state may hold the complete copy under
  // the first backup name while the file is still unconverted: the second
  // run keeps that file and makes its own backup under the next name.
  Tree Expected(const CrashState& state) const {
    Tree expected = after_;
    if (option_ != "--yes") return expected;
    const std::string& root = scene_.Root();
    for (const CheckedFile& file : scene_.Checked()) {
      const auto own = state.Names.find({file.Directory, file.Name});
      const auto first = state.Names.find({file.BackupDirectory, file.BackupNames[0]});
      if (own == state.Names.end() || first == state.Names.end() || own->second == first->second ||
          !log_->Start.Sizes.count(own->second))
        continue;
      const std::string dir = file.BackupDirectory.substr(root.size() + 1) + "/";
      expected.Entries[dir + file.BackupNames[1]] = expected.Entries.at(dir + file.BackupNames[0]);
      expected.Modes[dir + file.BackupNames[1]] = expected.Modes.at(dir + file.BackupNames[0]);
    }
    return expected;
  }

  const Scene& scene_;
  std::string option_;
  Tree before_, after_;
  const OperationLog* log_ = nullptr;
  std::map<InodeId, std::string> endPaths_;
  std::set<std::string> seen_;
  size_t built_ = 0;
  int failures_ = 0;
};

// Each file eight blocks of records long and ending in a part of a block,
// so that its new file takes many writes.
Configuration LargeFiles() {
  constexpr size_t kBlockBytes = size_t{1} << 20;
  std::map<std::string, size_t> records;
  for (const std::string& name : BatchOrder())
    records[name] = 8 * (kBlockBytes / SpecOf(name).OldSize) + 7;
  return ConfigurationOf(records);
}

class CrashStates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  }

  // Runs the program over the scene and checks every crash state of the
  // run, file by file, and again as states of the whole directory.
  struct Checks {
    CrashCheck ByFile, Whole;
  };
  // `secondRuns`: each state of the whole directory (`wholeDirectory`),
  // else of the family built file by file, is run through a second run.
  Checks RunAndCheck(const Scene& scene, const RunMode& mode,
                     const std::vector<std::string>& straceOptions,
                     const std::string& exe = ProgramPath(),
                     const std::vector<std::string>& environment = {},
                     SecondRuns* secondRuns = nullptr, bool wholeDirectory = false) {
    const RecordedRun run =
        RecordRun(mode.Command(exe, scene.Config()), scene.Root(), environment, straceOptions);
    EXPECT_EQ(run.Problem, "");
    EXPECT_TRUE(run.Run.Finished && run.Run.Exit.Exited && run.Run.Exit.Code == 0)
        << "exit " << run.Run.Exit.Code;
    std::function<void(const CrashState&)> visit;
    if (secondRuns != nullptr) {
      secondRuns->RunEnded(run.Log);
      visit = [secondRuns](const CrashState& state) { secondRuns->Visit(state); };
    }
    return {CheckCrashStates(run.Log, scene.Checked(), Enumeration::FileByFile,
                             wholeDirectory ? nullptr : visit),
            CheckCrashStates(run.Log, scene.Checked(), Enumeration::WholeDirectory,
                             wholeDirectory ? visit : nullptr)};
  }

  // Every crash state of a conversion of `files`, in each run mode, with
  // backups as links and as copies. `wholeDirectory`: every state of the
  // whole directory is built too, not only a family of them.
  void EveryStateKeepsEveryFile(const Configuration& files, bool wholeDirectory) {
    for (const RunMode& mode : kRunModes) {
      for (const bool copies : {false, true}) {
        const std::string what =
            std::string(mode.Name) + (copies ? ", backups as copies" : ", backups as links");
        SCOPED_TRACE(what);
        Scene scene(files, "fareas.tvn");
        // Batch mode makes the same file operations as --yes: the states of
        // one of them are run again.
        std::optional<SecondRuns> secondRuns;
        if (std::string(mode.Name) == "--yes") secondRuns.emplace(scene, "--yes");
        const auto start = std::chrono::steady_clock::now();
        const Checks checks =
            RunAndCheck(scene, mode, copies ? kNoLinks : std::vector<std::string>{}, ProgramPath(),
                        {}, secondRuns ? &*secondRuns : nullptr, wholeDirectory);
        EXPECT_TRUE(scene.Converted(true));
        std::cout << "[ crash states ] " << what << ": " << checks.ByFile.Summary() << "\n"
                  << "  and again: " << checks.Whole.Summary() << "\n";
        if (secondRuns) {
          std::cout
              << "  then a second run over each of the " << secondRuns->Built()
              << " different states, "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s\n";
        }
        EXPECT_EQ(checks.ByFile.FailingStates, 0u);
        for (const std::string& failure : checks.ByFile.Failures) ADD_FAILURE() << failure;
        EXPECT_EQ(checks.Whole.FailingStates, 0u);
        // Every state, not a sample of them.
        EXPECT_EQ(checks.ByFile.ReducedPoints, 0u);
        EXPECT_GT(checks.ByFile.StatesChecked, checks.ByFile.CrashPoints);
        if (wholeDirectory) {
          EXPECT_EQ(checks.Whole.ReducedPoints, 0u);
          EXPECT_EQ(checks.Whole.StatesChecked, static_cast<uint64_t>(checks.Whole.StatesCovered));
        }
      }
    }
  }

  // The program built once more with a fault in its file services, which an
  // environment variable picks. The real files it leaves after the run are
  // right: only a power cut shows each fault.
  void BrokenBuildsAreCaught(const Configuration& files) {
    struct Broken {
      const char* fault;
      const char* failure;  // what the first failing state shows
    };
    const Broken builds[] = {
        {"no-file-flush", "holds neither its complete old file nor its complete new one"},
        {"no-link-directory-flush", "holds its new file, and no backup name holds the old records"},
        {"write-in-place", "names nothing"},
    };
    for (const RunMode& mode : kRunModes) {
      for (const Broken& broken : builds) {
        SCOPED_TRACE(std::string(mode.Name) + ", " + broken.fault);
        Scene scene(files, "fareas.tvn");
        const Checks checks = RunAndCheck(scene, mode, {}, TIRVEN_FAULTS_EXE,
                                          {std::string("TIRVEN_FILE_FAULT=") + broken.fault});
        const CrashCheck& check = checks.ByFile;
        EXPECT_TRUE(scene.Converted(false));
        EXPECT_GT(checks.Whole.FailingStates, 0u);
        std::cout << "[ crash states ] " << mode.Name << ", broken: " << broken.fault << ": "
                  << check.Summary() << "\n";
        ASSERT_GT(check.FailingStates, 0u) << "the checker did not catch " << broken.fault;
        std::cout << "  first failing state: " << check.Failures[0] << "\n";
        EXPECT_NE(check.Failures[0].find(broken.failure), std::string::npos) << check.Failures[0];
      }
    }
  }
};

TEST_F(CrashStates, EveryStateOfASmallConversionKeepsEveryFile) {
  EveryStateKeepsEveryFile(SmallFiles(), true);
}

// A restore of a converted directory: every state a power cut may leave of
// it holds each file's complete conversion or its complete old file, and
// a second --restore then leaves the directory as one clean restore does.
// (The checks of a conversion's backups do not apply: a restore takes the
// backup name away. The states are only built and run again.)
TEST_F(CrashStates, EveryStateOfARestoreEndsAsOneCleanRestoreAfterASecondRun) {
  Scene scene(SmallFiles(), "fareas.tvn");
  PipedOptions convert;
  convert.Argv = {ProgramPath(), "--yes", scene.Config()};
  convert.Environment = ProgramEnvironment();
  const PipedResult converted = RunPiped(convert);
  ASSERT_EQ(converted.Status, 0) << converted.Output << converted.Errors;
  SecondRuns secondRuns(scene, "--restore");
  const RecordedRun run =
      RecordRun({ProgramPath(), "--restore", scene.Config()}, scene.Root(), {}, {});
  ASSERT_EQ(run.Problem, "");
  ASSERT_TRUE(run.Run.Finished && run.Run.Exit.Exited && run.Run.Exit.Code == 0)
      << "exit " << run.Run.Exit.Code << ": " << run.Run.Output;
  for (const auto& [name, old] : scene.Files()) EXPECT_EQ(ReadFileBytes(scene.OwnPath(name)), old);
  secondRuns.RunEnded(run.Log);
  const CrashCheck check =
      CheckCrashStates(run.Log, {}, Enumeration::WholeDirectory,
                       [&secondRuns](const CrashState& state) { secondRuns.Visit(state); });
  std::cout << "[ crash states ] restore: " << check.Summary()
            << "\n  then a second run over each of the " << secondRuns.Built()
            << " different states\n";
  EXPECT_EQ(check.ReducedPoints, 0u);
  // From no file put back to all five, one after the other.
  EXPECT_EQ(secondRuns.Built(), scene.Files().size() + 1);
}

TEST_F(CrashStates, BuildsBrokenOnPurposeAreCaught) {
  BrokenBuildsAreCaught(SmallFiles());
}

// A conversion of all five files, eight blocks of records each, at every
// crash point.
class StressCrashStates : public CrashStates {};

TEST_F(StressCrashStates, EveryStateOfALargeConversionKeepsEveryFile) {
  // Too many of the new files' writes in doubt at once to build every state
  // of the whole directory; file by file, every state is built.
  EveryStateKeepsEveryFile(LargeFiles(), false);
}

// More writes of one file in doubt than every combination of them can be
// built for: the broken builds are caught all the same.
TEST_F(StressCrashStates, BuildsBrokenOnPurposeAreCaughtInALargeConversion) {
  BrokenBuildsAreCaught(LargeFiles());
}

}  // namespace
