/*
 * Reads the program's arguments and produces its help and version texts. ReadRequest walks the
 * arguments once to collect options and operands, then checks how they combine in a fixed order.
 * The first problem found becomes a Mistake request with a message. A line with no command-line
 * option gives back the default request, which leaves the arguments to the screens.
 * BatchModeAsked, BatchDirectoryArgument and ReadCommandLine read the screens' own words straight
 * from CommandArgument.
 */
#include "update/command_line.h"

#include "platform/process.h"
#include "textui/draw.h"
#include "update/entry.h"
#include "update/program_state.h"
#include "update/version.h"

// UsageText prints this first, then the platform's examples and the line for reporting problems.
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
    "                 a file changed since its conversion, or whose backup is\n"
    "                 on another file system, is left alone\n"
    "      --json     with the above: one JSON object per file and a summary on\n"
    "                 standard output, with fixed outcome words (man page)\n"
    "  -q, --quiet    with the above: only the files that changed or need\n"
    "                 attention, and errors\n"
    "      --help     show this text\n"
    "  -V, --version  show the program's version\n"
    "\n"
    "Converts MGICFILE.TVN, hatch.tvn, fareas.tvn, grpfile.tvn and nodefile.tvn\n"
    "from the 4.33/5.x/6.x layout to the 6.01 layout. Each old file is kept\n"
    "under a backup name (hatch.bak, or hatch.ba1 to hatch.ba9 when taken).\n"
    "/FORCE puts DIR/ in front of each file name as it is, so it must end in a\n"
    "path separator; after --yes, DIR may end in one or not. The options of\n"
    "--yes may stand anywhere; -- ends them. Two runs on one\n"
    "directory take turns: the second waits until the first is done (the\n"
    "screens until Esc gives up), and says which process it waits for.\n"
    "\n"
    "A run killed at any moment (kill -9, a power cut) leaves every file whole,\n"
    "old or converted. The next run removes what it left beside a file (hidden\n"
    "new files such as .hatch.tvn.new, a backup's hidden copy, a backup name\n"
    "that is only a second name of the unconverted file), says so in one line\n"
    "each, and ends as one run that never crashed would. After a restore that\n"
    "was killed, run --restore again.\n"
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
    "the file then left as it was; 4 when the report could not be written\n"
    "(a full disk, a closed pipe): no file is started after. Ctrl-C, SIGTERM\n"
    "and SIGHUP wait for the file at hand and its line, then end the run\n"
    "(128 + the signal). --verify: 0 when every converted file is\n"
    "the conversion of a backup, 1 otherwise; --restore: 0 when every\n"
    "converted file was put back, 1 when one was left alone. The screens end\n"
    "with 0, 2 on a terminal that cannot draw them or rights that cannot be\n"
    "taken safely, or 254 after a fatal error.\n";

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

// windows chooses cmd examples over shell examples.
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

// Short options, alone or together: -y, -n, -q, -V, -yq.
bool IsShortOptions(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] != '-' &&
         argument.find_first_not_of("ynqV", 1) == std::string::npos;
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

// The words the screens give a meaning to as the first argument.
bool IsScreensWord(const std::string& argument) {
  // "/FORCE" has to match exactly, while "-SFI" matches in any case.
  return argument == "/FORCE" || UpperStr(argument) == "-SFI";
}

}  // namespace

// Kind stays Unattended for --verify and --restore as well, and the flags tell them apart. --help
// and --version end the walk at once, while an option before them that is missing its value has
// already returned a Mistake.
CommandLineRequest ReadRequest(const std::vector<std::string>& arguments) {
  CommandLineRequest request;
  request.Kind = RunKind::Unattended;
  // The first option of the command-line mode given, and whether one says
  // what to do (--json, --quiet, --user and --wait only say how).
  std::string firstOption;
  bool action = false;
  bool helpAsked = false;
  std::string unknownShort;  // a word like an option the screens may take, the first one
  std::vector<std::string> operands;
  const auto option = [&](const std::string& name, bool acts) {
    if (firstOption.empty()) firstOption = name;
    action = action || acts;
  };
  bool options = true;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A bare "-", an empty word and every word after "--" count as operands.
    if (!options || argument == "-" || argument.empty() || argument[0] != '-') {
      operands.push_back(argument);
    } else if (argument == "--") {
      options = false;
    } else if (argument == "--help") {
      return Request(RunKind::Help);
    } else if (argument == "--version") {
      return Request(RunKind::Version);
    } else if (argument == "--yes") {
      option(argument, true);
    } else if (argument == "--dry-run") {
      option(argument, true);
      request.DryRun = true;
    } else if (argument == "--verify") {
      option(argument, true);
      request.Verify = true;
    } else if (argument == "--restore") {
      option(argument, true);
      request.Restore = true;
    } else if (argument == "--json") {
      option(argument, false);
      request.Json = true;
    } else if (argument == "--quiet") {
      option(argument, false);
      request.Quiet = true;
    } else if (argument == "--user" || argument.rfind("--user=", 0) == 0) {
      option("--user", false);
      if (argument == "--user" && i + 1 == arguments.size()) return Mistake("--user needs a user");
      // "--user=" and "--wait=" are both 7 characters long, so substr(7) is the value.
      request.User = argument == "--user" ? arguments[++i] : argument.substr(7);
      if (request.User.empty()) return Mistake("--user needs a user");
    } else if (argument == "--wait" || argument.rfind("--wait=", 0) == 0) {
      option("--wait", false);
      if (argument == "--wait" && i + 1 == arguments.size()) return Mistake(kWaitNeeds);
      if (!ReadWait(argument == "--wait" ? arguments[++i] : argument.substr(7), request.Wait))
        return Mistake(kWaitNeeds);
    } else if (argument[1] == '-') {
      return Mistake("unknown option " + argument);
    } else if (IsShortOptions(argument)) {
      // A V anywhere, as in "-yV", asks for the version and ignores the letters beside it.
      if (argument.find('V') != std::string::npos) return Request(RunKind::Version);
      for (const char letter : argument.substr(1)) {
        // Every letter except q counts as saying what to do, so "-q" alone still needs an action.
        option(std::string("-") + letter, letter != 'q');
        if (letter == 'n') request.DryRun = true;
        if (letter == 'q') request.Quiet = true;
      }
    } else {
      // -h, and the words the screens may take (-SFI, and any other they
      // start with all the same).
      if (argument == "-h") helpAsked = true;
      // The word is also kept as an operand. An unknown short word in first place is not reported
      // when the screens take it.
      if (unknownShort.empty() && !(i == 0 && IsScreensWord(argument))) unknownShort = argument;
      operands.push_back(argument);
    }
  }
  if (firstOption.empty()) {
    // A user who asks for help gets help, not a full-screen program.
    if (arguments.size() == 1 && (arguments[0] == "-h" || arguments[0] == "/?"))
      return Request(RunKind::Help);
    // Every other line keeps the meaning the screens give its first
    // argument.
    return {};
  }
  // Example: "-SFI --yes" is refused here, before any check on the other words.
  if (IsScreensWord(arguments[0]))
    return Mistake(arguments[0] + " is for the screens; it does not go with " + firstOption);
  // Help wins over an unknown word, which wins over the operand count. "--yes -h" asks for help,
  // while "--yes -x DIR" reports -x.
  if (helpAsked) return Request(RunKind::Help);
  if (!unknownShort.empty()) return Mistake("unknown option " + unknownShort);
  if (operands.size() > 1)
    return Mistake("one directory at a time: " + operands[0] + " and " + operands[1]);
  // Example: "--json DIR" says how to report but not what to do, so it is refused naming --json.
  if (!action) return Mistake(firstOption + " needs --yes, --dry-run, --verify or --restore");
  // --restore with --dry-run is allowed; only --verify refuses it.
  if (request.Verify && request.DryRun) return Mistake("--verify changes nothing: no --dry-run");
  if (request.Verify && request.Restore) return Mistake("--verify or --restore, not both");
  if (!operands.empty()) {
    request.HaveDirectory = true;
    request.Directory = operands[0];
  }
  return request;
}

bool BatchModeAsked() {
  return CommandArgument(1) == "/FORCE";
}

// The second argument, cut to 255 characters, is used as a prefix with no separator added.
std::string BatchDirectoryArgument() {
  return CommandArgument(2).substr(0, 255);
}

// TextViaConsole follows -SFI, sending the dialog lines and the highlighted menu item through the
// console's text path.
void ReadCommandLine() {
  const std::string first = CommandArgument(1);
  Program.BatchMode = first == "/FORCE";
  Program.SfiMode = UpperStr(first) == "-SFI";
  TextUi.TextViaConsole = Program.SfiMode;
}
