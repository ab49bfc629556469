#pragma once
// What the command line asks for: the plain command-line mode for scripts
// when any of its options is given, in any position (--yes, --dry-run,
// --verify, --restore, --json, --quiet, --user, --wait), help or the
// version, else the screens, which read the first argument themselves
// (/FORCE, -SFI).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// How long the plain command-line mode waits for a lock another process
// holds, unless --wait says otherwise.
constexpr std::chrono::seconds kDefaultWait{60};

enum class RunKind {
  Screens,     // interactive or batch mode, as the first argument says
  Help,        // --help
  Version,     // --version
  Unattended,  // --yes, --dry-run, --verify, --restore: no screen, one line per file
  Mistake,     // a command-line error: Message says which
};

struct CommandLineRequest {
  RunKind Kind = RunKind::Screens;
  bool DryRun = false;
  // --verify: each converted file compared with the conversion of its
  // backups, changing nothing.
  bool Verify = false;
  // --restore: each converted file put back to the backup it is the
  // conversion of (with DryRun: what would be put back).
  bool Restore = false;
  // --json: one JSON object per file and a summary, for programs.
  bool Json = false;
  // --quiet: only the files that changed or need attention, and errors.
  bool Quiet = false;
  bool HaveDirectory = false;
  std::string Directory;
  std::string User;  // --user: whose rights to act with, a name or a number
  // --wait: how long to wait for a lock another process holds; nothing
  // waits for ever.
  std::optional<std::chrono::seconds> Wait = kDefaultWait;
  std::string Message;  // Mistake: the line for standard error, without the program's name
};

// `arguments` without the program's path.
CommandLineRequest ReadRequest(const std::vector<std::string>& arguments);

// The text --help prints: the usage and the options, then the examples for
// cmd and Task Scheduler on Windows, else for a POSIX shell and cron, then
// where to report problems.
std::string UsageText(bool windows);
// What --help prints above the examples.
extern const char* const kUsageText;
// Where to report problems: the address --help and the man page give.
extern const char* const kReportProblems;

// The text --version prints: the program and its version on the first
// line, then the copyright and the licence.
std::string VersionText();

// The screens' reading of the command line, as the program was started:
// BatchMode and SfiMode from the first argument.
void ReadCommandLine();
// Batch mode asked for ("/FORCE" first), and its directory argument, cut
// to 255 characters.
bool BatchModeAsked();
std::string BatchDirectoryArgument();
