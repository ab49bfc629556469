#include "update/unattended.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "errors/runtime_error.h"
#include "platform/process.h"
#include "update/file_specs.h"
#include "update/rights.h"

namespace {

const char* const kProgram = "tirven-update: ";

void SayError(const std::string& text) {
  WriteStandardError(kProgram + text + "\n");
}

// The file as the user finds it in the directory: the directory given and
// the name found there (a link's own name, not where it points).
std::string ShownPath(const std::string& directory, const ConversionOutcome& outcome) {
  return directory + outcome.Name;
}

// Where a followed link points.
std::string LinkText(const ConversionOutcome& outcome) {
  return outcome.LinkTarget.empty() ? ""
                                    : " (the file the link points to: " + outcome.LinkTarget + ")";
}

// After a conversion that stopped: nothing was made, what it made is gone,
// or what is left.
std::string LeftText(const ConversionOutcome& outcome) {
  if (!outcome.Touched) return "; nothing was changed";
  if (outcome.Left.empty())
    return "; what was made for this file is taken back: the directory is as it was before it";
  std::string names;
  for (const std::string& name : outcome.Left) names += (names.empty() ? "" : ", ") + name;
  return "; these names it made could not be taken back: " + names;
}

std::string HolderText(const LockNote& lock) {
  return lock.Holder.empty() ? "another process" : lock.Holder;
}

std::string SecondsText(std::chrono::milliseconds wait) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s";
}

// The lock a run gave up on, and why the run stops there.
std::string GaveUpText(const std::string& directory, const ConversionOutcome& outcome) {
  const std::string lock = "the lock on " + directory + outcome.Lock.Name;
  const std::string gaveUp =
      outcome.Lock.Limit.count() == 0
          ? lock + " is held by " + HolderText(outcome.Lock) + ", and --wait 0 does not wait"
          : "gave up after waiting " + SecondsText(outcome.Lock.Limit) + " for " + lock +
                ", held by " + HolderText(outcome.Lock);
  return gaveUp + "; left as it was, and the run stops here";
}

// --verify over the five files: one line each; the exit status.
// With `restore`, each file that is the conversion of a backup is put back
// to it (`dryRun`: would be).
int RunVerify(const ConfigDirectory& config, FileServices& files, const ConversionHooks& hooks,
              bool restore, bool dryRun) {
  bool allMatch = true;
  const std::string notRestored =
      restore ? "; not restored: it was changed after the conversion, and restoring would lose "
                "that change"
              : "";
  for (const ConversionSpec* spec : SpecsInBatchOrder()) {
    const VerifyOutcome outcome = restore ? RestoreConfigFile(*spec, config, files, dryRun, hooks)
                                          : VerifyConfigFile(*spec, config, files, hooks);
    std::string line = config.Path + outcome.Name + ": ";
    switch (outcome.Kind) {
      case VerifyKind::NotFound:
        line += "not found";
        break;
      case VerifyKind::NotConverted:
        line += "not converted";
        break;
      case VerifyKind::Damaged:
        line += "damaged: a whole number of neither the old nor the new records";
        allMatch = false;
        break;
      case VerifyKind::Matches:
        line += !restore ? "is the conversion of " + outcome.Backup
                : dryRun
                    ? "would be put back to " + outcome.Backup +
                          ", the old file it is the conversion of"
                    : "put back to " + outcome.Backup + ", the old file it is the conversion of";
        break;
      case VerifyKind::MatchesNone:
        line += "matches no backup (changed since it was converted, first difference in record " +
                std::to_string(outcome.Record) + " of the conversion of " + outcome.Backup + ")" +
                notRestored;
        allMatch = false;
        break;
      case VerifyKind::OtherFileSystem:
        line += "is the conversion of " + outcome.Backup +
                (dryRun ? ", but would not be put back: " : ", but not put back: ") +
                outcome.Backup +
                " is on another file system than the file, and a backup takes the file's name "
                "only in one step" +
                (dryRun ? "" : "; both left as they were");
        allMatch = false;
        break;
      case VerifyKind::NoBackup:
        line += restore ? "has no backup; not restored" : "has no backup";
        allMatch = false;
        break;
      case VerifyKind::GaveUpWaiting: {
        ConversionOutcome gaveUp;
        gaveUp.Lock = outcome.Lock;
        WriteStandardOutput(line + GaveUpText(config.Path, gaveUp) + "\n");
        return kExitGaveUp;
      }
      case VerifyKind::Failed:
        SayError(line + DosErrorText(outcome.Code) + " (error " + std::to_string(outcome.Code) +
                 ")");
        return kExitFatal;
    }
    WriteStandardOutput(line + "\n");
  }
  return allMatch ? kExitConverted : kExitLeftAlone;
}

}  // namespace

std::vector<std::string> LeftoverLines(const std::string& directory,
                                       const ConversionOutcome& outcome, bool dryRun) {
  std::vector<std::string> lines;
  const std::string path = directory + outcome.Name + ": ";
  for (const Leftover& left : outcome.Leftovers) {
    lines.push_back(path + (dryRun ? "would remove " : "removed ") + left.Name +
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
  std::string line = ShownPath(directory, outcome) + ": ";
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
        return line + "cannot make a backup name in " + directory + ": " +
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
      return line + GaveUpText(directory, outcome);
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

int RunUnattended(const CommandLineRequest& request, FileServices& files) {
  // The directory as typed: on a case-sensitive file system another
  // spelling may be another directory.
  std::string directory = request.HaveDirectory ? request.Directory : EnvironmentValue("TIRVEN");
  if (directory.empty()) {
    SayError("no configuration directory: give DIR or set TIRVEN");
    return kExitUsage;
  }
  ConfigDirectory config;
  DirectoryFacts facts;
  if (const uint16_t code = files.OpenDirectory(directory, config.Handle, facts)) {
    SayError(directory + (code == kPathNotFound    ? ": no such directory"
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
    SayError(rights.Refusal);
    return kExitUsage;
  }
  if (!rights.Said.empty()) WriteStandardOutput(directory + ": " + rights.Said + "\n");

  ConversionHooks hooks;
  hooks.WaitLimit = request.Wait ? std::chrono::milliseconds(*request.Wait) : kWaitForever;
  hooks.Waiting = [&directory, &request](const LockNote& lock) {
    SayError("waiting for another run to finish with " + directory + lock.Name + ", held by " +
             HolderText(lock) +
             (request.Wait ? "; giving up after " + SecondsText(*request.Wait) : ""));
  };
  // Each lock the run goes without is named once.
  std::set<std::string> unlocked;
  hooks.CannotLock = [&](const LockNote& lock) {
    const std::string line =
        directory + lock.Name + ": " +
        (lock.Code == 0 ? "this file system cannot lock"
                        : "cannot be locked: " + DosErrorText(lock.Code)) +
        (request.DryRun ? "; going on without a lock" : "; converting without a lock");
    if (unlocked.insert(line).second) SayError(line);
  };
  if (request.Verify || request.Restore) {
    const int status = RunVerify(config, files, hooks, request.Restore, request.DryRun);
    files.CloseDirectory(config.Handle);
    return status;
  }
  bool anyFound = false, anyConverted = false, anyLeft = false, gaveUp = false;
  for (const ConversionSpec* spec : SpecsInBatchOrder()) {
    const ConversionOutcome outcome = request.DryRun
                                          ? PlanConversion(*spec, config, files, hooks)
                                          : ConvertConfigFile(*spec, config, files, hooks);
    for (const std::string& left : LeftoverLines(directory, outcome, request.DryRun))
      WriteStandardOutput(left + "\n");
    const std::string line = OutcomeLine(*spec, directory, outcome, request.DryRun);
    if (outcome.Kind == OutcomeKind::Failed) {
      SayError(line);
      files.CloseDirectory(config.Handle);
      return kExitFatal;
    }
    WriteStandardOutput(line + "\n");
    // The files after it would wait for the same holder: the run stops.
    if (outcome.Kind == OutcomeKind::GaveUpWaiting) {
      gaveUp = true;
      break;
    }
    anyFound = anyFound || outcome.Kind != OutcomeKind::NotFound;
    anyConverted = anyConverted || outcome.Kind == OutcomeKind::Converted;
    anyLeft = anyLeft || outcome.Kind == OutcomeKind::Damaged ||
              outcome.Kind == OutcomeKind::ShareViolation ||
              outcome.Kind == OutcomeKind::TooManyBackups || outcome.Kind == OutcomeKind::Changed ||
              outcome.Kind == OutcomeKind::LinkRefused;
  }
  files.CloseDirectory(config.Handle);
  if (anyConverted) {
    WriteStandardOutput(request.DryRun
                            ? "Then, to finish the update: run KORBA, then TSETUP Index.\n"
                            : "To finish the update: run KORBA, then TSETUP Index.\n");
  }
  if (gaveUp) return kExitGaveUp;
  return anyLeft || !anyFound ? kExitLeftAlone : kExitConverted;
}
