// The terminal is always put back: after a normal end, a runtime error, a
// Ctrl-C, SIGTERM or SIGHUP, a crash, and while the program is stopped by
// Ctrl-Z; and a terminal that refuses raw mode is never drawn on. The
// settings are those from before the start; autowrap, the cursor's
// visibility and Alt-sends-escape are as they were found on a terminal that
// saves modes, and at their defaults on one that does not; colours are reset
// and the cursor, when the program gave it a shape, has its default shape
// again.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "reliability_support.h"
#include "support/scratch_files.h"
#include "support/terminal_modes.h"
#include "update/conversion.h"

namespace {

// The text of the last "ESC [ ... <final>" sequence with that final byte.
std::string LastSequence(const std::string& output, char final) {
  std::string last;
  for (size_t at = output.find("\x1b["); at != std::string::npos;
       at = output.find("\x1b[", at + 1)) {
    size_t end = at + 2;
    while (end < output.size() && output[end] >= 0x20 && output[end] <= 0x3F) ++end;
    if (end < output.size() && output[end] == final) last = output.substr(at, end - at + 1);
  }
  return last;
}

::testing::AssertionResult TerminalPutBack(const PtySession& session) {
  std::string difference;
  if (!SameTerminalSettings(session.AttributesAtStart(), session.Attributes(), difference))
    return ::testing::AssertionFailure() << "terminal settings differ: " << difference;
  const std::string& output = session.Output();
  // Found all set, and all reset: each comes back.
  for (const bool found : {true, false}) {
    const PrivateModes modes = {{7, found}, {25, found}, {1036, found}};
    if (PrivateModesAfter(output, modes, true) != modes)
      return ::testing::AssertionFailure()
             << "the modes are not put back as found " << (found ? "set" : "reset");
  }
  const PrivateModes defaults = {{7, true}, {25, true}, {1036, false}};
  if (PrivateModesAfter(output, {{7, false}, {25, false}, {1036, true}}, false) != defaults)
    return ::testing::AssertionFailure()
           << "a terminal that does not save modes is not left at their defaults";
  if (LastSequence(output, 'm') != "\x1b[0m")
    return ::testing::AssertionFailure()
           << "colours left as " << LastSequence(output, 'm').substr(1);
  const std::string shape = LastSequence(output, 'q');
  if (!shape.empty() && shape != "\x1b[0 q")
    return ::testing::AssertionFailure() << "cursor shape left as " << shape.substr(1);
  return ::testing::AssertionSuccess();
}

// While the program runs: raw input, autowrap off, and in interactive mode
// the cursor hidden.
::testing::AssertionResult TerminalTakenOver(const PtySession& session, bool interactive) {
  const termios now = session.Attributes();
  if ((now.c_lflag & (ICANON | ECHO)) != 0)
    return ::testing::AssertionFailure() << "input is not raw";
  if ((now.c_lflag & ISIG) == 0)
    return ::testing::AssertionFailure() << "Ctrl-C and Ctrl-Z are off";
  if (LastPrivateMode(session.Output(), 7) != 'l')
    return ::testing::AssertionFailure() << "autowrap is on";
  if (interactive && LastPrivateMode(session.Output(), 25) != 'l')
    return ::testing::AssertionFailure() << "the cursor shows";
  return ::testing::AssertionSuccess();
}

enum class Ending { Normal, RuntimeError, CtrlC, Term, HangUp, CtrlZ, Crash };

struct EndCase {
  const char* name;
  Ending ending;
  bool interactive;
  int crash = 0;  // the signal of a Crash
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalRestore : public ::testing::TestWithParam<EndCase> {};

TEST_P(TerminalRestore, PutsTheTerminalBack) {
  const EndCase& c = GetParam();
  TempDir dir;
  WriteConfiguration(dir.Path(), ConfigurationOf({{"hatch.tvn", 3}, {"MGICFILE.TVN", 2}}));
  PtyOptions options;
  options.Environment = ProgramEnvironment();
  if (c.interactive) {
    options.Argv = {ProgramPath()};
    options.Environment.push_back("TIRVEN=" + dir.ConfigDir());
  } else {
    options.Argv = {ProgramPath(), "/FORCE", dir.ConfigDir()};
  }
  if (c.ending == Ending::RuntimeError) {
    // No file may grow: the first conversion fails with a disk write error.
    options.BeforeExec = [] {
      signal(SIGXFSZ, SIG_IGN);
      rlimit rl{};
      getrlimit(RLIMIT_FSIZE, &rl);
      rl.rlim_cur = 0;
      setrlimit(RLIMIT_FSIZE, &rl);
    };
  } else if (c.ending == Ending::Crash) {
    // The default action of a crash signal dumps core: none is left behind.
    options.BeforeExec = [] {
      const rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
    };
  }
  PtySession session;
  ASSERT_TRUE(session.Start(options)) << session.Error();
  ASSERT_TRUE(session.WaitForKeyWait()) << "no confirmation";
  EXPECT_TRUE(TerminalTakenOver(session, c.interactive));

  int expectedSignal = 0;
  switch (c.ending) {
    case Ending::CtrlC:
      session.Send("\x03");
      expectedSignal = SIGINT;
      break;
    case Ending::Term:
      session.Kill(SIGTERM);
      expectedSignal = SIGTERM;
      break;
    case Ending::HangUp:
      session.Kill(SIGHUP);
      expectedSignal = SIGHUP;
      break;
    case Ending::Crash:
      session.Kill(c.crash);
      expectedSignal = c.crash;
      break;
    case Ending::CtrlZ: {
      session.Send("\x1a");
      ASSERT_TRUE(session.WaitForStop()) << "Ctrl-Z did not stop the program";
      EXPECT_TRUE(TerminalPutBack(session)) << "while stopped";
      // fg: the program takes the terminal again and waits where it was.
      session.KillGroup(SIGCONT);
      ASSERT_TRUE(session.WaitForKeyWait()) << "no key wait after continuing";
      EXPECT_TRUE(TerminalTakenOver(session, c.interactive)) << "after continuing";
      [[fallthrough]];
    }
    case Ending::Normal:
    case Ending::RuntimeError: {
      // Yes, then Enter on every dialog. In the menu: the first item, its
      // outcome, then Esc.
      const std::vector<std::string> keys = c.interactive
                                                ? std::vector<std::string>{"\r", "\r", "\r", "\x1b"}
                                                : std::vector<std::string>{"\r"};
      size_t next = 0;
      do {
        session.Send(next < keys.size() ? keys[next] : "\r");
        ++next;
      } while (session.WaitForKeyWait());
      break;
    }
  }
  PtyExit exit;
  ASSERT_TRUE(session.WaitForExit(exit)) << "the program did not end";
  if (expectedSignal != 0) {
    EXPECT_FALSE(exit.Exited);
    EXPECT_EQ(exit.Signal, expectedSignal);
  } else if (c.ending == Ending::RuntimeError) {
    EXPECT_TRUE(exit.Exited && exit.Code == 254) << "exit " << exit.Code;
    EXPECT_TRUE(EndsInRuntimeError(session.Output(), 101, "Disk write error"));
  } else {
    EXPECT_TRUE(exit.Exited && exit.Code == 0) << "exit " << exit.Code;
  }
  EXPECT_TRUE(TerminalPutBack(session));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalRestore,
    ::testing::Values(EndCase{"NormalEndBatch", Ending::Normal, false},
                      EndCase{"NormalEndInteractive", Ending::Normal, true},
                      EndCase{"RuntimeErrorBatch", Ending::RuntimeError, false},
                      EndCase{"RuntimeErrorInteractive", Ending::RuntimeError, true},
                      EndCase{"CtrlCBatch", Ending::CtrlC, false},
                      EndCase{"CtrlCInteractive", Ending::CtrlC, true},
                      EndCase{"SigtermBatch", Ending::Term, false},
                      EndCase{"SigtermInteractive", Ending::Term, true},
                      EndCase{"SighupBatch", Ending::HangUp, false},
                      EndCase{"SighupInteractive", Ending::HangUp, true},
                      EndCase{"CtrlZAndContinueBatch", Ending::CtrlZ, false},
                      EndCase{"CtrlZAndContinueInteractive", Ending::CtrlZ, true},
                      EndCase{"SigsegvBatch", Ending::Crash, false, SIGSEGV},
                      EndCase{"SigsegvInteractive", Ending::Crash, true, SIGSEGV},
                      EndCase{"SigabrtInteractive", Ending::Crash, true, SIGABRT},
                      EndCase{"SigbusInteractive", Ending::Crash, true, SIGBUS},
                      EndCase{"SigfpeInteractive", Ending::Crash, true, SIGFPE},
                      EndCase{"SigillInteractive", Ending::Crash, true, SIGILL}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

// A seccomp filter that fails every request to set a terminal's settings
// with EIO, as the kernel fails them for a background job in an orphaned
// process group; reading them still works. The requests are told by their
// low 16 bits: TCSETS, TCSETSW, TCSETSF and their termios2 forms ('T'
// 0x2B to 0x2D).
constexpr sock_filter kTerminalSettingsRefused[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    // The request's low word (both machines are little-endian).
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xFFFF),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCSETS, 6, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCSETSW, 5, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TCSETSF, 4, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x542B, 3, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x542C, 2, 0),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x542D, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
};

// Installs the filter on this process and what it starts; async-signal-safe.
bool RefuseTerminalSettings() {
  sock_fprog program{};
  program.len = static_cast<unsigned short>(std::size(kTerminalSettingsRefused));
  program.filter = const_cast<sock_filter*>(kTerminalSettingsRefused);
  return kAuditArch != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// Whether a process here may install the filter (a container's own filter
// may forbid it).
bool CanRefuseTerminalSettings() {
  const pid_t child = fork();
  if (child == 0) _exit(RefuseTerminalSettings() ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A terminal that will not take raw mode is never drawn on: the program
// says so and why, with what to use instead, and stops with the runtime
// error for a console that cannot be had, the terminal as it was.
TEST(TerminalRestore, ATerminalThatRefusesRawModeIsNotDrawnOn) {
  if (!CanRefuseTerminalSettings()) GTEST_SKIP() << "seccomp filters cannot be installed here";
  for (const bool interactive : {false, true}) {
    SCOPED_TRACE(interactive ? "interactive" : "batch");
    TempDir dir;
    const Configuration files = ConfigurationOf({{"hatch.tvn", 3}, {"MGICFILE.TVN", 2}});
    WriteConfiguration(dir.Path(), files);
    PtyOptions options;
    options.Environment = ProgramEnvironment();
    if (interactive) {
      options.Argv = {ProgramPath()};
      options.Environment.push_back("TIRVEN=" + dir.ConfigDir());
    } else {
      options.Argv = {ProgramPath(), "/FORCE", dir.ConfigDir()};
    }
    options.BeforeExec = [] {
      if (!RefuseTerminalSettings()) _exit(126);
    };
    PtySession session;
    ASSERT_TRUE(session.Start(options)) << session.Error();
    PtyExit exit;
    ASSERT_TRUE(session.WaitForExit(exit)) << "the program did not end";
    const std::string& output = session.Output();
    EXPECT_TRUE(exit.Exited && exit.Code == 254) << "exit " << exit.Code << "\n" << output;
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "drawn on: " << output;
    EXPECT_NE(output.find("tirven-update: the terminal refuses raw mode (Input/output error); "
                          "to convert without the screens use: tirven-update --yes DIR\r\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("File not open, program aborted."), std::string::npos) << output;
    EXPECT_NE(output.find("Runtime error 103 at $"), std::string::npos) << output;
    std::string difference;
    EXPECT_TRUE(SameTerminalSettings(session.AttributesAtStart(), session.Attributes(), difference))
        << difference;
    EXPECT_TRUE(ConvertedExactly(dir.Path(), files, {}));
  }
}

// A signal that comes while a file is being rewritten waits until the file
// is whole: strace raises it as the program flushes its first new file (the
// hatch file's). The hatch file is converted completely, then the signal
// takes effect with the terminal put back; after Ctrl-Z the program goes on
// when continued.
TEST(TerminalRestore, SignalDuringARewriteWaitsUntilTheFileIsWhole) {
  if (!StraceProblem().empty()) GTEST_SKIP() << StraceProblem();
  for (const char* sig : {"SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGTSTP"}) {
    SCOPED_TRACE(sig);
    TempDir dir, logDir;
    const Configuration files =
        ConfigurationOf({{"hatch.tvn", 3}, {"MGICFILE.TVN", 2}, {"fareas.tvn", 2}});
    WriteConfiguration(dir.Path(), files);
    const std::string log = logDir.PathOf("strace.log");
    PtyOptions options;
    options.Argv = SignalledAtFirstCall(log, "fsync", sig, dir.ConfigDir());
    options.Environment = ProgramEnvironment();
    options.ProgramIsChild = true;
    PtySession session;
    ASSERT_TRUE(session.Start(options)) << session.Error();
    ASSERT_TRUE(session.WaitForKeyWait());
    session.Send("\r");
    PtyExit exit;
    if (std::string(sig) == "SIGTSTP") {
      ASSERT_TRUE(WaitForLogLine(session, log, "--- stopped by SIGTSTP ---")) << ReadFileBytes(log);
      EXPECT_TRUE(ConvertedExactly(dir.Path(), files, {"hatch.tvn"})) << "while stopped";
      EXPECT_TRUE(TerminalPutBack(session)) << "while stopped";
      session.KillGroup(SIGCONT);
      ASSERT_TRUE(session.AnswerEveryWait("\r", exit));
      EXPECT_TRUE(exit.Exited && exit.Code == 0) << "exit " << exit.Code;
      EXPECT_TRUE(ConvertedExactly(dir.Path(), files, {"hatch.tvn", "MGICFILE.TVN", "fareas.tvn"}));
    } else {
      ASSERT_TRUE(session.WaitForExit(exit));
      EXPECT_FALSE(exit.Exited) << "exit " << exit.Code;
      EXPECT_STREQ(sigabbrev_np(exit.Signal), sig + 3);
      EXPECT_TRUE(ConvertedExactly(dir.Path(), files, {"hatch.tvn"}));
    }
    EXPECT_TRUE(TerminalPutBack(session));
  }
}

}  // namespace
