// A power cut at any point of a conversion. The real executable converts a
// configuration directory once under strace; from the file-system operations
// it made, every state that a power cut after any of them may leave under
// the persistence model (persistence_model.h) is built and checked: each
// file's name holds its complete old file or its complete new one, and the
// old records are never lost. Builds of the program broken on purpose show
// that the check fails where it should.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "operation_recorder.h"
#include "persistence_model.h"
#include "reliability_support.h"
#include "support/faulty_files.h"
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

// Demo-size files: a handful of records each.
Configuration SmallFiles() {
  return ConfigurationOf({{"hatch.tvn", 3},
                          {"MGICFILE.TVN", 2},
                          {"fareas.tvn", 2},
                          {"grpfile.tvn", 2},
                          {"nodefile.tvn", 3}});
}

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
  Checks RunAndCheck(const Scene& scene, const RunMode& mode,
                     const std::vector<std::string>& straceOptions,
                     const std::string& exe = ProgramPath(),
                     const std::vector<std::string>& environment = {}) {
    const RecordedRun run =
        RecordRun(mode.Command(exe, scene.Config()), scene.Root(), environment, straceOptions);
    EXPECT_EQ(run.Problem, "");
    EXPECT_TRUE(run.Run.Finished && run.Run.Exit.Exited && run.Run.Exit.Code == 0)
        << "exit " << run.Run.Exit.Code;
    return {CheckCrashStates(run.Log, scene.Checked()),
            CheckCrashStates(run.Log, scene.Checked(), Enumeration::WholeDirectory)};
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
        const Checks checks =
            RunAndCheck(scene, mode, copies ? kNoLinks : std::vector<std::string>{});
        EXPECT_TRUE(scene.Converted(true));
        std::cout << "[ crash states ] " << what << ": " << checks.ByFile.Summary() << "\n"
                  << "  and again: " << checks.Whole.Summary() << "\n";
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
