#include "update/command_line.h"

#include "platform/process.h"
#include "textui/draw.h"
#include "update/entry.h"
#include "update/program_state.h"
#include "update/version.h"

const char* const kUsageText =
    "Usage: tirven-update              convert interactively; the configuration\n"
    "                                  directory is taken from TIRVEN\n"
    "       tirven-update /FORCE DIR/  convert every file in DIR/ in turn, each\n"
    "                                  outcome shown until a key is pressed\n"
    "       tirven-update -SFI         interactive, dialog text through the console\n"
    "       tirven-update --yes [--dry-run] [--user USER] [--wait SECONDS] [DIR]\n"
    "                                  convert every file in DIR (else in TIRVEN)\n"
    "                                  with no screen and no questions\n"
    "       tirven-update --verify [--user USER] [--wait SECONDS] [DIR]\n"
    "                                  say of each converted file whether it is\n"
    "                                  the conversion of one of its backups\n"
    "       tirven-update --restore [--dry-run] [--user USER] [--wait SECONDS] [DIR]\n"
    "                                  put each converted file back to the old\n"
    "                                  file it is the conversion of\n"
    "       tirven-update --help | --version\n"
    "\n"
    "  -y, --yes      convert without a screen: one line per file on standard\n"
    "                 output, no terminal needed (scripts, cron, ssh)\n"
    "  -n, --dry-run  say what --yes would do, and change nothing\n"
    "      --user USER\n"
    "                 act with the rights of USER, a name or a number (root\n"
    "                 only, or the user the program runs as)\n"
    "      --wait SECONDS\n"
    "                 how long to wait for another run (or any process) that\n"
    "                 holds the directory or a file: 60 unless given, 0 not at\n"
    "                 all, forever without a limit; then the run stops\n"
    "      --verify   change nothing; for each file say: not converted, the\n"
    "                 conversion of which backup, matches no backup (changed\n"
    "                 since, with the first record that differs), has no\n"
    "                 backup, or not found\n"
    "      --restore  give each converted file's name back to the backup it is\n"
    "                 the conversion of (as --verify finds it), in one step;\n"
    "                 a file changed since its conversion is left alone\n"
    "      --help     show this text\n"
    "      --version  show the program's version\n"
    "\n"
    "Converts MGICFILE.TVN, hatch.tvn, fareas.tvn, grpfile.tvn and nodefile.tvn\n"
    "from the 4.33/5.x/6.x layout to the 6.01 layout. Each old file is kept\n"
    "under a backup name (hatch.bak, or hatch.ba1 to hatch.ba9 when taken).\n"
    "/FORCE puts DIR/ in front of each file name as it is, so it must end in a\n"
    "path separator; after --yes, DIR may end in one or not. Two runs on one\n"
    "directory take turns: the second waits until the first is done (the\n"
    "screens until Esc gives up), and says which process it waits for.\n"
    "\n"
    "Run as root on a directory that belongs to another user, the program acts\n"
    "with that user's rights (and says so); --user chooses the user. On a\n"
    "directory root owns it keeps root's rights, and refuses to start when\n"
    "another user could change the way to the directory. A configuration file\n"
    "that is a symbolic link is followed only when the link, the directories on\n"
    "its way and the file belong to root or to the user the run acts as.\n"
    "\n"
    "Exit status of --yes: 0 when every file found was converted or already\n"
    "was; 1 when a file was damaged, had no free backup name, was changed by\n"
    "another program while it was converted or is a link not followed (it is\n"
    "left as it was), or when none of the five files is there; 2 for a mistake\n"
    "on the command line, a directory that cannot be used, or rights that\n"
    "cannot be taken safely; 3 when it gave up waiting for a lock (that file\n"
    "and the ones after it left as they were); 254 after a fatal error, or\n"
    "for a file the run may not replace keeping its owner, group and rights,\n"
    "the file then left as it was. --verify: 0 when every converted file is\n"
    "the conversion of a backup, 1 otherwise; --restore: 0 when every\n"
    "converted file was put back, 1 when one was left alone. The screens end with 0, 2 on a "
    "terminal\n"
    "that cannot draw them or rights that cannot be taken safely, or 254\n"
    "after a fatal error.\n";

namespace {

const char* const kPosixExamples =
    "\n"
    "Examples:\n"
    "  TIRVEN=/srv/tirven/cfg tirven-update\n"
    "  tirven-update --yes --dry-run /srv/tirven/cfg\n"
    "  sudo tirven-update --yes --user tirven /srv/tirven/cfg\n"
    "  # crontab: convert at 03:15, the report in a log\n"
    "  15 3 * * * tirven-update --yes /srv/tirven/cfg >>/var/log/tirven-update.log 2>&1\n"
    "  # several nodes, one after the other\n"
    "  for dir in /srv/tirven/node*/cfg; do tirven-update --yes \"$dir\" || echo \"$dir: $?\"; "
    "done\n";

const char* const kWindowsExamples =
    "\n"
    "Examples (cmd):\n"
    "  set TIRVEN=C:\\TIRVEN\\CFG\n"
    "  tirven-update\n"
    "  tirven-update --yes --dry-run C:\\TIRVEN\\CFG\n"
    "  rem Task Scheduler: convert every day at 03:15, the report in a log\n"
    "  schtasks /create /tn tirven-update /sc daily /st 03:15 ^\n"
    "    /tr \"cmd /c tirven-update --yes C:\\TIRVEN\\CFG >>C:\\TIRVEN\\update.log 2>&1\"\n"
    "  rem several nodes, one after the other; say which did not end with 0\n"
    "  for /d %d in (C:\\TIRVEN\\NODE*) do @tirven-update --yes \"%d\\CFG\" || echo %d failed\n";

}  // namespace

const char* const kReportProblems = "tirven-update@example.org";

std::string UsageText(bool windows) {
  return std::string(kUsageText) + (windows ? kWindowsExamples : kPosixExamples) +
         "\nReport problems to: <" + kReportProblems + ">\n";
}

std::string VersionText() {
  return std::string("tirven-update ") + kProgramVersion +
         "\n"
         "Copyright (C) 2026 the tirven-update developers.\n"
         "License MIT: <https://opensource.org/licenses/MIT>.\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n"
         "\n"
         "Converts TIRVEN configuration files to the " +
         TargetVersion + " layout.\n";
}

namespace {

CommandLineRequest Request(RunKind kind) {
  CommandLineRequest request;
  request.Kind = kind;
  return request;
}

CommandLineRequest Mistake(const std::string& message) {
  CommandLineRequest request;
  request.Kind = RunKind::Mistake;
  request.Message = message;
  return request;
}

bool IsUnattendedOption(const std::string& argument) {
  return argument == "--yes" || argument == "--dry-run" || argument == "--verify" ||
         argument == "--restore" ||
         (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' &&
          argument.find_first_not_of("yn", 1) == std::string::npos);
}

const char* const kWaitNeeds = "--wait needs a number of seconds, or forever";

// --wait's value: whole seconds, at most nine digits, or "forever".
bool ReadWait(const std::string& text, std::optional<std::chrono::seconds>& wait) {
  if (text == "forever") {
    wait.reset();
    return true;
  }
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  wait = std::chrono::seconds(std::stol(text));
  return true;
}

// The plain command-line mode: its options in any order, at most one
// directory; "--" ends the options.
CommandLineRequest ReadUnattended(const std::vector<std::string>& arguments) {
  CommandLineRequest request;
  request.Kind = RunKind::Unattended;
  bool options = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--help") {
      return Request(RunKind::Help);
    } else if (options && argument == "--version") {
      return Request(RunKind::Version);
    } else if (options && argument == "--yes") {
    } else if (options && argument == "--dry-run") {
      request.DryRun = true;
    } else if (options && argument == "--verify") {
      request.Verify = true;
    } else if (options && argument == "--restore") {
      request.Restore = true;
    } else if (options && (argument == "--user" || argument.rfind("--user=", 0) == 0)) {
      if (argument == "--user" && i + 1 == arguments.size()) return Mistake("--user needs a user");
      request.User = argument == "--user" ? arguments[++i] : argument.substr(7);
      if (request.User.empty()) return Mistake("--user needs a user");
    } else if (options && (argument == "--wait" || argument.rfind("--wait=", 0) == 0)) {
      if (argument == "--wait" && i + 1 == arguments.size()) return Mistake(kWaitNeeds);
      if (!ReadWait(argument == "--wait" ? arguments[++i] : argument.substr(7), request.Wait))
        return Mistake(kWaitNeeds);
    } else if (options && IsUnattendedOption(argument)) {
      // Short options together: -y, -n, -yn.
      if (argument.find('n') != std::string::npos) request.DryRun = true;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      return Mistake("unknown option " + argument);
    } else if (request.HaveDirectory) {
      return Mistake("one directory at a time: " + request.Directory + " and " + argument);
    } else {
      request.HaveDirectory = true;
      request.Directory = argument;
    }
  }
  if (request.Verify && request.DryRun) return Mistake("--verify changes nothing: no --dry-run");
  if (request.Verify && request.Restore) return Mistake("--verify or --restore, not both");
  return request;
}

}  // namespace

CommandLineRequest ReadRequest(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  const std::string& first = arguments.front();
  if (IsUnattendedOption(first)) return ReadUnattended(arguments);
  if (first == "--help") return Request(RunKind::Help);
  if (first == "--version") return Request(RunKind::Version);
  // A user who asks for help gets help, not a full-screen program.
  if (arguments.size() == 1 && (first == "-h" || first == "/?")) return Request(RunKind::Help);
  // The other options are for the screens; every other first argument
  // keeps the meaning the screens give it.
  if (first.size() > 2 && first.compare(0, 2, "--") == 0) return Mistake("unknown option " + first);
  return {};
}

bool BatchModeAsked() {
  return CommandArgument(1) == "/FORCE";
}

std::string BatchDirectoryArgument() {
  return CommandArgument(2).substr(0, 255);
}

void ReadCommandLine() {
  const std::string first = CommandArgument(1);
  Program.BatchMode = first == "/FORCE";
  Program.SfiMode = UpperStr(first) == "-SFI";
  TextUi.TextViaConsole = Program.SfiMode;
}
