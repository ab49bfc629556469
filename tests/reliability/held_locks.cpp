// Locks held by someone else: anyone who may open the configuration
// directory, or a run that was stopped half way, can hold the lock a run
// waits on. A command-line run waits as long as --wait says, names the
// holder, then leaves the file as it was and stops with exit status 3; the
// screens wait until Esc. A file system without locks is said, not passed
// over.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "reliability_support.h"
#include "support/piped_program.h"

namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// "process 1234 (name)", as the program names a holder.
std::string HolderText(pid_t pid) {
  std::string name = ReadFileBytes("/proc/" + std::to_string(pid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return "process " + std::to_string(pid) + " (" + name + ")";
}

// A process of user nobody that holds an exclusive lock on `path` (the
// directory or a file) until the end of the test. Its name, as any user may
// choose it, would clear a terminal it is shown on.
constexpr char kForeignName[] = "hold\x1b[2J~";
constexpr char kForeignNameShown[] = "hold?[2J~";

class ForeignLock {
 public:
  explicit ForeignLock(const std::string& path) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const char* name = path.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(125);
      prctl(PR_SET_NAME, kForeignName);
      const int fd = open(name, O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "!", 1) != 1) _exit(126);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    locked_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~ForeignLock() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  bool Locked() const { return locked_; }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// All five files in the old layout, in a directory others may open.
Configuration MakeOpenConfiguration(const TempDir& dir) {
  const Configuration files = ConfigurationOf({{"hatch.tvn", 3},
                                               {"MGICFILE.TVN", 2},
                                               {"fareas.tvn", 2},
                                               {"grpfile.tvn", 2},
                                               {"nodefile.tvn", 2}});
  WriteConfiguration(dir.Path(), files);
  if (chmod(dir.Path().c_str(), 0755) != 0) throw std::runtime_error("cannot open the directory");
  return files;
}

PipedOptions YesRun(std::vector<std::string> words, const std::string& dir) {
  PipedOptions options;
  options.Argv = {ProgramPath(), "--yes"};
  options.Argv.insert(options.Argv.end(), words.begin(), words.end());
  options.Argv.push_back(dir);
  options.Environment = ProgramEnvironment();
  return options;
}

size_t LineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Another user holds the directory's lock, or the lock of a file in the
// middle of the batch order: the files before it are converted, that one and
// the ones after it are left as they were, and the run says who held it.
TEST(HeldLocks, ARunGivesUpOnAnotherUsersLockAndSaysWhoHoldsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
  struct Case {
    const char* locked;  // "" for the directory
    const char* wait;
    std::vector<std::string> convertedBefore;
  };
  const Case cases[] = {
      {"", "1", {}},
      {"", "0", {}},
      {"fareas.tvn", "1", {"hatch.tvn", "MGICFILE.TVN"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("locked: ") + (*c.locked ? c.locked : "the directory") + ", --wait " +
                 c.wait);
    TempDir dir;
    const Configuration before = MakeOpenConfiguration(dir);
    const ForeignLock lock(dir.Path() + "/" + c.locked);
    ASSERT_TRUE(lock.Locked());
    const PipedResult run = RunPiped(YesRun({"--wait", c.wait}, dir.Path()));

    const std::string what = dir.ConfigDir() + c.locked;
    const std::string holder =
        "process " + std::to_string(lock.Pid()) + " (" + kForeignNameShown + ")";
    const std::string file = *c.locked ? c.locked : "hatch.tvn";
    const std::string gaveUp =
        std::string(c.wait) == "0"
            ? "the lock on " + what + " is held by " + holder + ", and --wait 0 does not wait"
            : "gave up after waiting 1 s for the lock on " + what + ", held by " + holder;
    EXPECT_EQ(run.Status, 3) << run.Output << run.Errors;
    const std::string finish =
        c.convertedBefore.empty() ? "" : "To finish the update: run KORBA, then TSETUP Index.\n";
    const std::string last =
        dir.ConfigDir() + file + ": " + gaveUp + "; left as it was, and the run stops here\n";
    EXPECT_TRUE(run.Output.ends_with(last + finish)) << run.Output;
    EXPECT_EQ(LineCount(run.Output), c.convertedBefore.size() + 1 + (finish.empty() ? 0 : 1))
        << run.Output;
    EXPECT_EQ(run.Errors, std::string(c.wait) == "0"
                              ? ""
                              : "tirven-update: waiting for another run to finish with " + what +
                                    ", held by " + holder + "; giving up after 1 s\n");
    EXPECT_TRUE(ConvertedExactly(dir.Path(), before, c.convertedBefore));
  }
}

// The pid strace's log gives the line with `text`; 0 when no such line comes.
pid_t WaitForTracedLine(const std::string& log, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kPtyTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream lines(ReadFileBytes(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) return static_cast<pid_t>(std::stol(line));
    }
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

// A run stopped half way through a file (as a debugger or a Ctrl-Z of a
// whole job stops it) holds its locks: the next run gives up on it and
// names it, changing nothing; the stopped run then goes on and converts.
TEST(HeldLocks, ARunGivesUpOnAStoppedRun) {
  if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  TempDir dir, logDir;
  const Configuration before = MakeOpenConfiguration(dir);
  const std::string log = logDir.PathOf("strace.log");
  // Stopped once the first file has its backup name.
  PipedOptions stopped = YesRun({}, dir.Path());
  stopped.Argv.insert(stopped.Argv.begin(),
                      {StracePath(), "-f", "-qq", "-o", log, "-e", "trace=linkat", "-e",
                       "inject=linkat:signal=SIGSTOP:when=1"});
  PipedProgram first(stopped);
  const pid_t program = WaitForTracedLine(log, "--- stopped by SIGSTOP ---");
  ASSERT_GT(program, 0) << "not stopped at its first link";
  const DirectorySnapshot halfWay = SnapshotDirectory(dir.Path());

  const PipedResult second = RunPiped(YesRun({"--wait", "1"}, dir.Path()));
  EXPECT_EQ(second.Status, 3) << second.Output << second.Errors;
  EXPECT_EQ(second.Output, dir.ConfigDir() +
                               "hatch.tvn: gave up after waiting 1 s for the lock on " +
                               dir.ConfigDir() + ", held by " + HolderText(program) +
                               "; left as it was, and the run stops here\n");
  EXPECT_EQ(SnapshotDirectory(dir.Path()), halfWay);

  kill(program, SIGCONT);
  const PipedResult resumed = first.Finish();
  EXPECT_EQ(resumed.Status, 0) << resumed.Output << resumed.Errors;
  EXPECT_TRUE(
      ConvertedExactly(dir.Path(), before,
                       {"hatch.tvn", "MGICFILE.TVN", "fareas.tvn", "grpfile.tvn", "nodefile.tvn"}));
}

// Where flock says the file system has no locks, the run says so once for
// the directory (the files in it go without a lock as well) and converts;
// the screens say it on the status line while they convert.
TEST(HeldLocks, AFileSystemWithoutLocksIsSaid) {
  if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  const std::vector<std::string> noLocks = {
      StracePath(),  "-f",        "-qq",
      "-o",          "/dev/null", "-e",
      "trace=flock", "-e",        "inject=flock:error=ENOLCK"};
  {
    TempDir dir;
    WriteConfiguration(dir.Path(), ConfigurationOf({{"hatch.tvn", 3}}));
    const BatchRun batch = RunBatch(dir.ConfigDir(), [&](PtyOptions& options) {
      options.Argv.insert(options.Argv.begin(), noLocks.begin(), noLocks.end());
      options.ProgramIsChild = true;
    });
    ASSERT_GE(batch.Screens.size(), 2u);
    EXPECT_NE(batch.Screens[1].find("Converting HATCH.TVN, please wait (this file system cannot "
                                    "lock)"),
              std::string::npos)
        << batch.Screens[1];
  }
  TempDir dir;
  const Configuration before = MakeOpenConfiguration(dir);
  PipedOptions options = YesRun({}, dir.Path());
  options.Argv.insert(options.Argv.begin(), noLocks.begin(), noLocks.end());
  const PipedResult run = RunPiped(options);
  EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
  EXPECT_EQ(run.Errors, "tirven-update: " + dir.ConfigDir() +
                            ": this file system cannot lock; converting without a lock\n");
  EXPECT_TRUE(
      ConvertedExactly(dir.Path(), before,
                       {"hatch.tvn", "MGICFILE.TVN", "fareas.tvn", "grpfile.tvn", "nodefile.tvn"}));
}

// Reads the program's output into `screen` until it shows `text`.
bool WaitForScreenText(PtySession& session, TerminalScreen& screen, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kPtyTimeout;
  for (;;) {
    screen.Feed(session.Output().substr(screen.Fed()));
    if (screen.Shows(text)) return true;
    if (session.Ended() || std::chrono::steady_clock::now() >= deadline) return false;
    session.ReadOutput(100);
  }
}

// The screens wait until the lock is free, saying who holds it, and Esc
// gives up: a batch stops there, the menu comes back to pick again. A lock
// let go ends the wait, and the line about it goes: the file the other run
// converted meanwhile is found converted.
TEST(HeldLocks, TheScreensWaitUntilEscOrTheLockIsFree) {
  enum class Then { Esc, LetGo };
  struct Case {
    const char* name;
    bool batch;
    Then then;
  };
  const Case cases[] = {
      {"batch, Esc", true, Then::Esc},
      {"menu, Esc", false, Then::Esc},
      {"batch, let go", true, Then::LetGo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Configuration before = MakeOpenConfiguration(dir);
    const int held = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    PtyOptions options;
    options.Argv = {ProgramPath()};
    if (c.batch) options.Argv.insert(options.Argv.end(), {"/FORCE", dir.ConfigDir()});
    options.Environment = ProgramEnvironment({"TIRVEN=" + dir.Path()});
    PtySession session;
    ASSERT_TRUE(session.Start(options)) << session.Error();
    ASSERT_TRUE(session.WaitForKeyWait()) << "no confirmation";
    session.Send("\r");
    if (!c.batch) {
      ASSERT_TRUE(session.WaitForKeyWait()) << "no menu";
      session.Send("\r");
    }
    TerminalScreen screen;
    const std::string waiting =
        "Waiting: " + HolderText(getpid()) + " holds this directory. Esc gives up";
    ASSERT_TRUE(WaitForScreenText(session, screen, waiting)) << screen.Dump();
    PtyExit exit;
    if (c.then == Then::LetGo) {
      // As the run that held the lock would leave it: the first file
      // converted. Then the lock is let go: unlocked, not closed, for the
      // pseudo-terminal's session leader, forked from this process, shares
      // the descriptor.
      const std::string old = before.at("hatch.tvn");
      WriteFileBytes(dir.PathOf("hatch.bak"), old);
      WriteFileBytes(dir.PathOf("hatch.tvn"), Converted(SpecOf("hatch.tvn"), old));
      ASSERT_EQ(flock(held, LOCK_UN), 0);
      ASSERT_TRUE(session.WaitForKeyWait()) << "no dialog after the wait";
      screen.Feed(session.Output().substr(screen.Fed()));
      EXPECT_TRUE(screen.Shows("has already been updated")) << screen.Dump();
      EXPECT_FALSE(screen.Shows("Esc gives up")) << screen.Dump();
      session.Send("\r");
      ASSERT_TRUE(session.AnswerEveryWait("\r", exit));
      EXPECT_TRUE(exit.Exited && exit.Code == 0) << "exit " << exit.Code;
      EXPECT_TRUE(ConvertedExactly(
          dir.Path(), before,
          {"hatch.tvn", "MGICFILE.TVN", "fareas.tvn", "grpfile.tvn", "nodefile.tvn"}));
      close(held);
      continue;
    }
    session.Send("\x1b");
    if (c.batch) {
      EXPECT_TRUE(WaitForScreenText(session, screen,
                                    "Gave up waiting: HATCH.TVN left as it was; the batch stops "
                                    "here"))
          << screen.Dump();
    } else {
      // The menu again, to pick a file or leave.
      ASSERT_TRUE(session.WaitForKeyWait()) << "no menu after Esc";
      session.Send("\x1b");
    }
    ASSERT_TRUE(session.WaitForExit(exit));
    EXPECT_TRUE(exit.Exited && exit.Code == 0) << "exit " << exit.Code;
    EXPECT_EQ(session.KeyWaits(), c.batch ? 1 : 3);
    close(held);
    EXPECT_TRUE(ConvertedExactly(dir.Path(), before, {}));
  }
}

}  // namespace
