#include "update/unattended.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "errors/runtime_error.h"
#include "platform/process.h"
#include "update/file_specs.h"
#include "update/report_text.h"
#include "update/rights.h"

namespace {

const char* const kProgram = "tirven-update: ";

// ---- Where the report goes --------------------------------------------------

// The run's report: lines for people, or JSON objects for programs, on
// standard output, and errors on standard error; every write checked. Once
// a write fails the report is lost: the failure is said on standard error
// where that still can be written, and the run starts no further file.
class Report {
 public:
  explicit Report(const CommandLineRequest& request) : json_(request.Json), quiet_(request.Quiet) {}

  bool Json() const { return json_; }
  bool Quiet() const { return quiet_; }
  bool Lost() const { return lost_; }

  // A line for people; never with --json. No byte of it reaches the
  // terminal raw, whatever a name in it holds.
  void Line(const std::string& text) {
    if (!json_) Out(PrintableLine(text) + "\n");
  }
  // A JSON object; only with --json.
  void Object(const std::string& object) {
    if (json_) Out(object + "\n");
  }
  // A line on standard error, the program's name before it.
  void Error(const std::string& text) {
    if (errorLost_) return;
    if (!WriteStandardError(kProgram + PrintableLine(text) + "\n")) errorLost_ = lost_ = true;
  }

 private:
  void Out(const std::string& text) {
    if (outputLost_) return;
    std::string why;
    if (WriteStandardOutput(text, &why)) return;
    outputLost_ = lost_ = true;
    Error("write error: " + why + "; no further file is started");
  }

  bool json_, quiet_;
  bool lost_ = false, outputLost_ = false, errorLost_ = false;
};

// The fields of one JSON object, in the order they are added.
class JsonObject {
 public:
  JsonObject& Text(const char* key, const std::string& value) {
    return Raw(key, JsonString(value));
  }
  // A text from the file system: also its exact bytes in hexadecimal when
  // they are no valid UTF-8, since the text then holds U+FFFD in their place.
  JsonObject& Name(const std::string& key, const std::string& value) {
    Raw(key.c_str(), JsonString(value));
    if (!ValidUtf8(value)) Raw((key + "_hex").c_str(), JsonString(HexBytes(value)));
    return *this;
  }
  JsonObject& Number(const char* key, uint64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  JsonObject& Names(const char* key, const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ",") + JsonString(name);
    return Raw(key, "[" + list + "]");
  }
  JsonObject& Error(const char* key, uint16_t code, const std::string& detail = "") {
    JsonObject error;
    error.Number("code", code).Text("text", DosErrorText(code));
    if (!detail.empty()) error.Text("detail", detail);
    return Raw(key, error.Close());
  }
  JsonObject& Raw(const char* key, const std::string& json) {
    body_ += (body_.empty() ? "" : ",") + JsonString(key) + ":" + json;
    return *this;
  }
  JsonObject& Append(const JsonObject& other) {
    body_ += (body_.empty() || other.body_.empty() ? "" : ",") + other.body_;
    return *this;
  }
  std::string Close() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

// What the report says of one file, both ways.
struct FileReport {
  std::string Keyword;             // the outcome, a fixed word for programs
  bool Changed = false;            // the run changed the directory for this file
  bool Attention = false;          // --quiet prints it: it needs a look, or would change something
  std::vector<std::string> Lines;  // for people, on standard output
  std::string ErrorLine;           // for people, on standard error
  JsonObject Fields;               // the object's fields after the outcome
};

void Emit(Report& report, const std::string& directory, const std::string& name,
          const FileReport& file) {
  JsonObject object;
  object.Text("type", "file")
      .Name("directory", directory)
      .Text("name", name)
      .Name("path", directory + name)
      .Text("outcome", file.Keyword)
      .Bool("changed", file.Changed)
      .Append(file.Fields);
  report.Object(object.Close());
  if (!report.Quiet() || file.Changed || file.Attention) {
    for (const std::string& line : file.Lines) report.Line(line);
  }
  if (!file.ErrorLine.empty()) report.Error(file.ErrorLine);
}

// The counts of the summary: every outcome the mode can have, in order.
class Counts {
 public:
  explicit Counts(std::vector<std::string> keywords) : keywords_(std::move(keywords)) {}
  void Add(const std::string& keyword) { ++counts_[keyword]; }
  std::string Json() const {
    JsonObject object;
    for (const std::string& keyword : keywords_) {
      const auto found = counts_.find(keyword);
      object.Number(keyword.c_str(), found == counts_.end() ? 0 : found->second);
    }
    return object.Close();
  }

 private:
  std::vector<std::string> keywords_;
  std::map<std::string, uint64_t> counts_;
};

// Ends the run's report: the last object holds the counts, whether
// anything changed, the exit status, and why the run stopped before the
// last file (`stopped`; empty when it did not). A signal noted by now ends
// the program after it (`signal`), unless a fatal error ends it first.
int Finish(Report& report, const std::string& mode, const Counts& counts, bool changed, int status,
           const std::string& stopped, int& signal) {
  signal = status == kExitFatal ? 0 : TerminationNoted();
  if (signal != 0) {
    status = SignalledExitStatus(signal);
  } else if (report.Lost() && status != kExitFatal) {
    status = kExitReportLost;
  }
  JsonObject object;
  object.Text("type", "summary")
      .Text("mode", mode)
      .Raw("counts", counts.Json())
      .Bool("changed", changed)
      .Number("exit_status", static_cast<uint32_t>(status));
  if (!stopped.empty()) object.Text("stopped", stopped);
  report.Object(object.Close());
  if (report.Lost() && status != kExitFatal && signal == 0) status = kExitReportLost;
  return status;
}

// Why the loop over the files stops before the next one: the report can
// no longer be written, or a signal came; else empty.
std::string StopBeforeNextFile(const Report& report) {
  if (report.Lost()) return "write_error";
  if (TerminationNoted() != 0) return "signal";
  return "";
}

// ---- The lines for people -----------------------------------------------------

// The file as the user finds it in the directory: the directory given and
// the name found there (a link's own name, not where it points).
std::string ShownPath(const std::string& directory, const std::string& name) {
  return QuotedName(directory + name);
}

// Where a followed link points.
std::string LinkText(const ConversionOutcome& outcome) {
  return outcome.LinkTarget.empty()
             ? ""
             : " (the file the link points to: " + QuotedName(outcome.LinkTarget) + ")";
}

// After a conversion that stopped: nothing was made, what it made is gone,
// or what is left.
std::string LeftText(const ConversionOutcome& outcome) {
  if (!outcome.Touched) return "; nothing was changed";
  if (outcome.Left.empty())
    return "; what was made for this file is taken back: the directory is as it was before it";
  std::string names;
  for (const std::string& name : outcome.Left)
    names += (names.empty() ? "" : ", ") + QuotedName(name);
  return "; these names it made could not be taken back: " + names;
}

std::string HolderText(const LockNote& lock) {
  return lock.Holder.empty() ? "another process" : lock.Holder;
}

std::string SecondsText(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
}

// The lock a run gave up on, and why the run stops there.
std::string GaveUpText(const std::string& directory, const LockNote& held) {
  const std::string lock = "the lock on " + QuotedName(directory + held.Name);
  if (TerminationNoted() != 0) {
    return "the run was told to end while it waited for " + lock + ", held by " + HolderText(held) +
           "; left as it was";
  }
  const std::string gaveUp =
      held.Limit.count() == 0
          ? lock + " is held by " + HolderText(held) + ", and --wait 0 does not wait"
          : "gave up after waiting " + SecondsText(held.Limit) + " for " + lock + ", held by " +
                HolderText(held);
  return gaveUp + "; left as it was, and the run stops here";
}

JsonObject LockFields(const LockNote& lock) {
  JsonObject object;
  if (!lock.Holder.empty()) object.Text("holder", lock.Holder);
  if (TerminationNoted() == 0 && lock.Limit != kWaitForever)
    object.Number("waited_seconds",
                  static_cast<uint64_t>(
                      std::chrono::duration_cast<std::chrono::seconds>(lock.Limit).count()));
  return object;
}

// ---- Each file ------------------------------------------------------------------

// A conversion's outcome word for programs: fixed, whatever the line for
// people says.
const char* ConversionKeyword(OutcomeKind kind, bool dryRun) {
  switch (kind) {
    case OutcomeKind::NotFound:
      return "not_found";
    case OutcomeKind::AlreadyConverted:
      return "already_converted";
    case OutcomeKind::Damaged:
      return "damaged";
    case OutcomeKind::ShareViolation:
      return "in_use";
    case OutcomeKind::TooManyBackups:
      return "no_backup_name";
    case OutcomeKind::Converted:
      return dryRun ? "would_convert" : "converted";
    case OutcomeKind::Failed:
      return "failed";
    case OutcomeKind::Changed:
      return "changed_meanwhile";
    case OutcomeKind::LinkRefused:
      return "link_refused";
    case OutcomeKind::GaveUpWaiting:
      return "gave_up_waiting";
  }
  return "failed";
}

// The outcome words of the conversion, as the summary counts them: one for
// each kind, in their order.
std::vector<std::string> ConversionKeywords(bool dryRun) {
  std::vector<std::string> words;
  for (int kind = 0; kind <= static_cast<int>(OutcomeKind::GaveUpWaiting); ++kind)
    words.push_back(ConversionKeyword(static_cast<OutcomeKind>(kind), dryRun));
  return words;
}

FileReport DescribeConversion(const ConversionSpec& spec, const std::string& directory,
                              const ConversionOutcome& outcome, bool dryRun) {
  FileReport file;
  file.Keyword = ConversionKeyword(outcome.Kind, dryRun);
  file.Lines = LeftoverLines(directory, outcome, dryRun);
  const std::string line = OutcomeLine(spec, directory, outcome, dryRun);
  if (outcome.Kind == OutcomeKind::Failed) {
    file.ErrorLine = line;
  } else {
    file.Lines.push_back(line);
  }
  const bool converted = outcome.Kind == OutcomeKind::Converted ||
                         (outcome.Kind == OutcomeKind::Failed && !outcome.Backup.empty());
  file.Changed = !dryRun && (converted || !outcome.Left.empty() || !outcome.Leftovers.empty());
  file.Attention =
      outcome.Kind != OutcomeKind::NotFound && outcome.Kind != OutcomeKind::AlreadyConverted;
  JsonObject& fields = file.Fields;
  if (converted) fields.Number("records", outcome.Records);
  if (!outcome.Backup.empty()) fields.Text("backup", outcome.Backup);
  if (outcome.Kind == OutcomeKind::Damaged) fields.Number("size", outcome.Size);
  if (!outcome.LinkTarget.empty()) fields.Name("link_target", outcome.LinkTarget);
  if (outcome.Kind == OutcomeKind::LinkRefused) fields.Text("reason", outcome.Refusal);
  if (outcome.Kind == OutcomeKind::Failed ||
      (outcome.Kind == OutcomeKind::TooManyBackups && outcome.Code != 0))
    fields.Error("error", outcome.Code,
                 outcome.Kind == OutcomeKind::Failed ? outcome.Refusal : std::string());
  if (!outcome.Left.empty()) fields.Names("left", outcome.Left);
  if (outcome.Kind == OutcomeKind::GaveUpWaiting)
    fields.Raw("lock", LockFields(outcome.Lock).Close());
  if (!outcome.Leftovers.empty()) {
    std::vector<std::string> names;
    for (const Leftover& left : outcome.Leftovers) names.push_back(left.Name);
    fields.Names("leftovers", names);
  }
  if (outcome.LeftoverCode != 0) {
    fields.Error("leftover_error", outcome.LeftoverCode);
    file.Attention = true;
  }
  return file;
}

// A verify's or restore's outcome word for programs.
const char* VerifyKeyword(VerifyKind kind, bool restore, bool dryRun) {
  switch (kind) {
    case VerifyKind::NotFound:
      return "not_found";
    case VerifyKind::NotConverted:
      return "not_converted";
    case VerifyKind::Damaged:
      return "damaged";
    case VerifyKind::Matches:
      return !restore ? "matches" : dryRun ? "would_restore" : "restored";
    case VerifyKind::MatchesNone:
      return "matches_none";
    case VerifyKind::NoBackup:
      return "no_backup";
    case VerifyKind::OtherFileSystem:
      return "other_file_system";
    case VerifyKind::Failed:
      return "failed";
    case VerifyKind::GaveUpWaiting:
      return "gave_up_waiting";
  }
  return "failed";
}

// The outcome words of a verify or a restore, as the summary counts them.
std::vector<std::string> VerifyKeywords(bool restore, bool dryRun) {
  std::vector<std::string> words;
  for (int at = 0; at <= static_cast<int>(VerifyKind::GaveUpWaiting); ++at) {
    const auto kind = static_cast<VerifyKind>(at);
    // Only a restore renames a backup over the file.
    if (kind != VerifyKind::OtherFileSystem || restore)
      words.push_back(VerifyKeyword(kind, restore, dryRun));
  }
  return words;
}

FileReport DescribeVerify(const std::string& directory, const VerifyOutcome& outcome, bool restore,
                          bool dryRun) {
  FileReport file;
  std::string line = ShownPath(directory, outcome.Name) + ": ";
  const std::string notRestored =
      restore ? "; not restored: it was changed after the conversion, and restoring would lose "
                "that change"
              : "";
  file.Keyword = VerifyKeyword(outcome.Kind, restore, dryRun);
  file.Attention = true;
  switch (outcome.Kind) {
    case VerifyKind::NotFound:
      file.Attention = false;
      line += "not found";
      break;
    case VerifyKind::NotConverted:
      file.Attention = false;
      line += "not converted";
      break;
    case VerifyKind::Damaged:
      line += "damaged: a whole number of neither the old nor the new records";
      break;
    case VerifyKind::Matches:
      file.Attention = restore;
      file.Changed = restore && !dryRun;
      line += !restore ? "is the conversion of " + outcome.Backup
              : dryRun ? "would be put back to " + outcome.Backup +
                             ", the old file it is the conversion of"
                       : "put back to " + outcome.Backup + ", the old file it is the conversion of";
      file.Fields.Text("backup", outcome.Backup);
      break;
    case VerifyKind::MatchesNone:
      line += "matches no backup (changed since it was converted, first difference in record " +
              std::to_string(outcome.Record) + " of the conversion of " + outcome.Backup + ")" +
              notRestored;
      file.Fields.Text("backup", outcome.Backup).Number("first_difference", outcome.Record);
      break;
    case VerifyKind::OtherFileSystem:
      line += "is the conversion of " + outcome.Backup +
              (dryRun ? ", but would not be put back: " : ", but not put back: ") + outcome.Backup +
              " is on another file system than the file, and a backup takes the file's name "
              "only in one step" +
              (dryRun ? "" : "; both left as they were");
      file.Fields.Text("backup", outcome.Backup);
      break;
    case VerifyKind::NoBackup:
      line += restore ? "has no backup; not restored" : "has no backup";
      break;
    case VerifyKind::GaveUpWaiting:
      line += GaveUpText(directory, outcome.Lock);
      file.Fields.Raw("lock", LockFields(outcome.Lock).Close());
      break;
    case VerifyKind::Failed:
      file.ErrorLine =
          line + DosErrorText(outcome.Code) + " (error " + std::to_string(outcome.Code) + ")";
      file.Fields.Error("error", outcome.Code);
      return file;
  }
  file.Lines.push_back(line);
  return file;
}

// --verify and --restore over the five files: one line each; the exit
// status.
int RunVerify(const ConfigDirectory& config, FileServices& files, const ConversionHooks& hooks,
              const CommandLineRequest& request, Report& report, int& signal) {
  const bool restore = request.Restore, dryRun = request.DryRun;
  Counts counts(VerifyKeywords(restore, dryRun));
  bool allMatch = true, changed = false;
  int status = -1;
  std::string stopped;
  for (const ConversionSpec* spec : SpecsInBatchOrder()) {
    if (stopped = StopBeforeNextFile(report); !stopped.empty()) break;
    const VerifyOutcome outcome = restore ? RestoreConfigFile(*spec, config, files, dryRun, hooks)
                                          : VerifyConfigFile(*spec, config, files, hooks);
    const FileReport file = DescribeVerify(config.Path, outcome, restore, dryRun);
    counts.Add(file.Keyword);
    changed = changed || file.Changed;
    Emit(report, config.Path, outcome.Name, file);
    if (outcome.Kind == VerifyKind::Failed) {
      status = kExitFatal, stopped = "failed";
      break;
    }
    if (outcome.Kind == VerifyKind::GaveUpWaiting) {
      status = kExitGaveUp, stopped = TerminationNoted() != 0 ? "signal" : "gave_up_waiting";
      break;
    }
    allMatch = allMatch && file.Keyword != "damaged" && file.Keyword != "matches_none" &&
               file.Keyword != "no_backup" && file.Keyword != "other_file_system";
  }
  if (status < 0) status = allMatch ? kExitConverted : kExitLeftAlone;
  return Finish(report,
                !restore ? "verify"
                : dryRun ? "restore_dry_run"
                         : "restore",
                counts, changed, status, stopped, signal);
}

// The conversion of the five files, or with --dry-run what it would do;
// the exit status.
int RunConversion(const ConfigDirectory& config, FileServices& files, const ConversionHooks& hooks,
                  const CommandLineRequest& request, Report& report, int& signal) {
  const std::string& directory = config.Path;
  Counts counts(ConversionKeywords(request.DryRun));
  bool anyFound = false, anyConverted = false, anyLeft = false, changed = false;
  int status = -1;
  std::string stopped;
  for (const ConversionSpec* spec : SpecsInBatchOrder()) {
    if (stopped = StopBeforeNextFile(report); !stopped.empty()) break;
    const ConversionOutcome outcome = request.DryRun
                                          ? PlanConversion(*spec, config, files, hooks)
                                          : ConvertConfigFile(*spec, config, files, hooks);
    const FileReport file = DescribeConversion(*spec, directory, outcome, request.DryRun);
    counts.Add(file.Keyword);
    changed = changed || file.Changed;
    Emit(report, directory, outcome.Name, file);
    if (outcome.Kind == OutcomeKind::Failed) {
      status = kExitFatal, stopped = "failed";
      break;
    }
    // The files after it would wait for the same holder: the run stops.
    if (outcome.Kind == OutcomeKind::GaveUpWaiting) {
      status = kExitGaveUp, stopped = TerminationNoted() != 0 ? "signal" : "gave_up_waiting";
      break;
    }
    anyFound = anyFound || outcome.Kind != OutcomeKind::NotFound;
    anyConverted = anyConverted || outcome.Kind == OutcomeKind::Converted;
    anyLeft = anyLeft || outcome.Kind == OutcomeKind::Damaged ||
              outcome.Kind == OutcomeKind::ShareViolation ||
              outcome.Kind == OutcomeKind::TooManyBackups || outcome.Kind == OutcomeKind::Changed ||
              outcome.Kind == OutcomeKind::LinkRefused;
  }
  // After a fatal error the run is not done: the steps after it wait.
  if (anyConverted && status != kExitFatal) {
    report.Line(request.DryRun ? "Then, to finish the update: run KORBA, then TSETUP Index."
                               : "To finish the update: run KORBA, then TSETUP Index.");
  }
  // --quiet leaves out the lines of files not found: when none is there,
  // one line says so, since the exit status does.
  if (report.Quiet() && !anyFound && stopped.empty())
    report.Line(QuotedName(directory) + ": none of the five files is there");
  if (status < 0) status = anyLeft || !anyFound ? kExitLeftAlone : kExitConverted;
  return Finish(report, request.DryRun ? "dry_run" : "convert", counts, changed, status, stopped,
                signal);
}

// The run, up to its exit status; `signal` the one that is to end it.
int Run(const CommandLineRequest& request, FileServices& files, Report& report, int& signal) {
  // The directory as typed: on a case-sensitive file system another
  // spelling may be another directory.
  std::string directory = request.HaveDirectory ? request.Directory : EnvironmentValue("TIRVEN");
  if (directory.empty()) {
    report.Error("no configuration directory: give DIR or set TIRVEN");
    return kExitUsage;
  }
  ConfigDirectory config;
  DirectoryFacts facts;
  if (const uint16_t code = files.OpenDirectory(directory, config.Handle, facts)) {
    report.Error(QuotedName(directory) + (code == kPathNotFound    ? ": no such directory"
                                          : code == kNotADirectory ? ": not a directory"
                                                                   : ": " + DosErrorText(code)));
    return kExitUsage;
  }
  // The separator the directory is already written with, else the
  // platform's own.
  const size_t separator = directory.find_last_of("/\\");
  if (separator != directory.size() - 1)
    directory += separator == std::string::npos ? kNameSeparator : directory[separator];
  config.Path = directory;
  // Whose rights: taken before anything in the directory is opened.
  const RightsChoice rights = TakeRightsFor(directory, facts, request.User);
  if (!rights.Refusal.empty()) {
    files.CloseDirectory(config.Handle);
    report.Error(rights.Refusal);
    return kExitUsage;
  }
  // Said to people; programs find it on standard error.
  if (!rights.Said.empty()) {
    const std::string said = QuotedName(directory) + ": " + rights.Said;
    if (report.Json()) {
      report.Error(said);
    } else if (!report.Quiet()) {
      report.Line(said);
    }
  }

  ConversionHooks hooks;
  hooks.WaitLimit = request.Wait ? std::chrono::milliseconds(*request.Wait) : kWaitForever;
  hooks.Waiting = [&](const LockNote& lock) {
    report.Error("waiting for another run to finish with " + QuotedName(directory + lock.Name) +
                 ", held by " + HolderText(lock) +
                 (request.Wait ? "; giving up after " + SecondsText(*request.Wait) : ""));
  };
  // A signal to end gives up the wait: nothing of the file is done yet.
  hooks.KeepWaiting = [] { return TerminationNoted() == 0; };
  // Each lock the run goes without is named once.
  std::set<std::string> unlocked;
  hooks.CannotLock = [&](const LockNote& lock) {
    const std::string line =
        QuotedName(directory + lock.Name) + ": " +
        (lock.Code == 0 ? "this file system cannot lock"
                        : "cannot be locked: " + DosErrorText(lock.Code)) +
        (request.DryRun ? "; going on without a lock" : "; converting without a lock");
    if (unlocked.insert(line).second) report.Error(line);
  };
  const int status = request.Verify || request.Restore
                         ? RunVerify(config, files, hooks, request, report, signal)
                         : RunConversion(config, files, hooks, request, report, signal);
  files.CloseDirectory(config.Handle);
  return status;
}

}  // namespace

std::vector<std::string> LeftoverLines(const std::string& directory,
                                       const ConversionOutcome& outcome, bool dryRun) {
  std::vector<std::string> lines;
  const std::string path = ShownPath(directory, outcome.Name) + ": ";
  for (const Leftover& left : outcome.Leftovers) {
    lines.push_back(path + (dryRun ? "would remove " : "removed ") + QuotedName(left.Name) +
                    (left.SecondName ? ", a second name of the unconverted file" : ",") +
                    " left by a run that did not finish");
  }
  if (outcome.LeftoverCode != 0) {
    lines.push_back(path + "cannot remove all that a run that did not finish left beside it: " +
                    DosErrorText(outcome.LeftoverCode) + " (error " +
                    std::to_string(outcome.LeftoverCode) + ")");
  }
  return lines;
}

std::string OutcomeLine(const ConversionSpec& spec, const std::string& directory,
                        const ConversionOutcome& outcome, bool dryRun) {
  std::string line = ShownPath(directory, outcome.Name) + ": ";
  switch (outcome.Kind) {
    case OutcomeKind::NotFound:
      return line + "not found";
    case OutcomeKind::AlreadyConverted:
      return line + "already converted";
    case OutcomeKind::Damaged:
      return line + "damaged: " + std::to_string(outcome.Size) +
             " bytes is not a whole number of " + std::to_string(spec.OldSize) +
             "-byte records; left as it was";
    case OutcomeKind::ShareViolation:
      return line + "in use by another program (share violation); left as it was";
    case OutcomeKind::TooManyBackups:
      if (outcome.Code != 0) {
        return line + "cannot make a backup name in " + QuotedName(directory) + ": " +
               DosErrorText(outcome.Code) + " (error " + std::to_string(outcome.Code) +
               "); left as it was";
      }
      return line + "all ten backup names are taken (" + spec.BackupName + ", " + spec.BackupStem +
             "1 to " + spec.BackupStem + "9); left as it was";
    case OutcomeKind::Changed:
      return line + "changed by another process while it was being converted" + LeftText(outcome);
    case OutcomeKind::LinkRefused:
      return line + "a symbolic link this run does not follow: " + outcome.Refusal +
             "; left as it was";
    case OutcomeKind::Converted:
      if (dryRun) {
        return line + "would convert " + std::to_string(outcome.Records) +
               " records; old file would be kept as " + outcome.Backup + LinkText(outcome);
      }
      return line + "converted " + std::to_string(outcome.Records) + " records; old file kept as " +
             outcome.Backup + LinkText(outcome);
    case OutcomeKind::GaveUpWaiting:
      return line + GaveUpText(directory, outcome.Lock);
    case OutcomeKind::Failed:
      break;
  }
  std::string error = DosErrorText(outcome.Code) + " (error " + std::to_string(outcome.Code) + ")";
  if (!outcome.Refusal.empty()) error += ": " + outcome.Refusal;
  // The converted file took its name; only the flush of the directory that
  // makes it last failed.
  if (!outcome.Backup.empty()) {
    return line + "converted " + std::to_string(outcome.Records) + " records; old file kept as " +
           outcome.Backup + "; but the directory could not be flushed: " + error;
  }
  if (dryRun) return line + error + "; the conversion would stop here";
  return line + error + LeftText(outcome);
}

std::vector<std::string> OutcomeWords() {
  std::vector<std::string> words;
  for (const std::vector<std::string>& mode :
       {ConversionKeywords(false), ConversionKeywords(true), VerifyKeywords(false, false),
        VerifyKeywords(true, true), VerifyKeywords(true, false)}) {
    for (const std::string& word : mode) {
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
  }
  return words;
}

int RunUnattended(const CommandLineRequest& request, FileServices& files) {
  // A closed pipe or a full disk under the report is an error the run
  // reports; a signal to end waits until the file at hand is done.
  KeepRunningOnBrokenPipe();
  NoteTerminationSignals();
  Report report(request);
  int signal = 0;
  const int status = Run(request, files, report, signal);
  if (signal != 0) EndAsSignalled(signal);
  return status;
}
