#include "update/conversion.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/process.h"
#include "textui/dialog.h"
#include "textui/draw.h"
#include "textui/status_line.h"
#include "update/program_state.h"

uint16_t IoResultCode = 0;

namespace {

// Record I/O goes in blocks of about a mebibyte, whole records each.
constexpr size_t kBlockBytes = size_t{1} << 20;

void ShowOutcome(const KeySet& exitKeys, const std::vector<std::string>& lines,
                 const std::string& button, uint8_t align = 0) {
  DialogBox dialog;
  DialogInit(dialog, exitKeys);
  dialog.Align = align;
  for (const std::string& line : lines) DialogAddLine(dialog, line);
  DialogAddButton(dialog, button);
  DialogRun(dialog);
  DialogDone(dialog);
}

std::string Shown(const std::string& shownName) {
  return Program.ConfigDir + shownName;
}

ConversionOutcome Outcome(OutcomeKind kind, const SearchRecord& found) {
  ConversionOutcome outcome;
  outcome.Kind = kind;
  outcome.Path = found.Path;
  outcome.Name = found.Name;
  outcome.Size = found.Size;
  return outcome;
}

// The directory's lock for as long as one file's conversion runs.
class DirectoryLock {
 public:
  DirectoryLock(FileServices& files, const std::string& path, const std::function<void()>& waiting)
      : files_(files), lock_(files.LockDirectory(path, waiting)) {}
  ~DirectoryLock() { files_.UnlockDirectory(lock_); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  FileServices& files_;
  FileHandle lock_;
};

// The probe and the size tests: the outcome when the file is not one to
// convert, else nothing, with `found` filled.
std::optional<ConversionOutcome> Probe(const ConversionSpec& spec, const std::string& directory,
                                       FileServices& files, SearchRecord& found) {
  if (files.FindFirstEntry(directory + spec.FileName, faArchive, found) != 0) {
    ConversionOutcome missing;
    missing.Path = directory + spec.FileName;
    missing.Name = spec.FileName;
    return missing;
  }
  // The size is 64 bits wide, so a file of 4 GiB or more is judged by its
  // real size, never by a truncated one.
  if (found.Size % spec.NewSize == 0) return Outcome(OutcomeKind::AlreadyConverted, found);
  if (found.Size % spec.OldSize != 0) return Outcome(OutcomeKind::Damaged, found);
  return std::nullopt;
}

// What a conversion has made so far, so that a failure can take it back.
struct Rewrite {
  FileServices& files;
  std::string path;     // the file the probe found, as it named it
  std::string backup;   // the backup name made for this conversion
  std::string newFile;  // the new file, until it is renamed over the old name
  FileHandle oldHandle = kNoFile;
  FileHandle newHandle = kNoFile;

  ConversionOutcome Fail(uint16_t code, const SearchRecord& found) {
    if (oldHandle != kNoFile) files.Close(oldHandle);
    if (newHandle != kNoFile) files.Close(newHandle);
    if (!newFile.empty()) files.Remove(newFile);
    // The backup goes only while the old file still has its own name; if
    // something else took that name away, the backup is the one copy left.
    SearchRecord still;
    if (!backup.empty() && files.FindFirstEntry(path, faArchive | faHidden, still) == 0)
      files.Remove(backup);
    HoldTerminationSignals(false);
    ConversionOutcome failed = Outcome(OutcomeKind::Failed, found);
    failed.Code = code;
    return failed;
  }
};

enum class BackupOutcome { Made, ShareViolation, TooMany };

// The names a file's backup may take, in the order they are tried: the
// first name, then the stem with 1 to 9; never a name ending in '0'.
std::vector<std::string> BackupNames(const ConversionSpec& spec) {
  std::vector<std::string> names = {spec.BackupName};
  for (char digit = '1'; digit <= '9'; ++digit) names.push_back(spec.BackupStem + digit);
  return names;
}

// Gives the file its backup name: the first name, else the stem with 1 to 9.
// At most ten names are tried; a name ending in '0' is never used.
// Any other failure to make a name counts as that name being taken.
BackupOutcome MakeBackup(const ConversionSpec& spec, FileServices& files,
                         const std::string& directory, const std::string& path,
                         std::string& backup) {
  const std::vector<std::string> names = BackupNames(spec);
  for (const std::string& name : names) {
    const uint16_t code = files.AddName(path, directory + name);
    if (code == 0) {
      backup = name;
      return BackupOutcome::Made;
    }
    // Only the first name tells a file in use apart.
    if (code == 162 && name == names.front()) return BackupOutcome::ShareViolation;
  }
  return BackupOutcome::TooMany;
}

// A hidden name beside the file for the records being written, so that it
// can take the file's place in one step; one left behind by a crash is never
// reused.
uint16_t CreateNewFile(FileServices& files, const SearchRecord& found, Rewrite& rewrite) {
  const std::string ownName = found.Path.substr(found.Directory.size());
  uint16_t code = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = found.Directory + "." + ownName + ".new";
    if (attempt > 0) name += std::to_string(attempt);
    code = files.CreateExclusive(name, rewrite.newHandle);
    if (code == 0) {
      rewrite.newFile = name;
      return 0;
    }
    rewrite.newHandle = kNoFile;
    if (code != 5) break;
  }
  return code;
}

}  // namespace

void ShowNotFound(const std::string& shownName) {
  ShowOutcome({kEnter, kEsc}, {Shown(shownName), "not found"}, "Continue");
}

void ShowAlreadyUpdated(const std::string& shownName) {
  ShowOutcome({kEnter, kEsc, 'C'},
              {Shown(shownName), "", "has already been updated or does not need to be updated."},
              "Continue");
}

void ShowCorrupt(const std::string& shownName) {
  ShowOutcome({kEnter, kEsc}, {Shown(shownName), "is corrupt"}, "Abort");
}

void ShowShareViolation(const std::string& shownName) {
  ShowOutcome({kEnter, kEsc}, {Shown(shownName), "share violation"}, "Abort");
}

void ShowTooManyBackups(const std::string& shownName) {
  ShowOutcome({kEnter, kEsc}, {"Too many backup files for", Shown(shownName)}, "Abort");
}

void ShowCompleted() {
  ShowOutcome(
      {kEnter, kEsc},
      {"Update procedure completed", "", "Please run TSETUP Index to complete", "update procedure"},
      "Ok");
}

ConversionOutcome ConvertConfigFile(const ConversionSpec& spec, const std::string& directory,
                                    FileServices& files, const ConversionHooks& hooks) {
  const DirectoryLock lock(files, directory + spec.FileName, hooks.Waiting);
  SearchRecord found;
  if (std::optional<ConversionOutcome> refused = Probe(spec, directory, files, found))
    return *refused;
  const std::string& path = found.Path;

  // The file's own name keeps the complete old file until the complete new
  // one replaces it in one step; a signal waits until then.
  HoldTerminationSignals(true);
  Rewrite rewrite{files, path, {}, {}};
  std::string backupName;
  const BackupOutcome backup = MakeBackup(spec, files, directory, path, backupName);
  if (backup != BackupOutcome::Made) {
    HoldTerminationSignals(false);
    return Outcome(backup == BackupOutcome::ShareViolation ? OutcomeKind::ShareViolation
                                                           : OutcomeKind::TooManyBackups,
                   found);
  }
  rewrite.backup = directory + backupName;
  if (hooks.Started) hooks.Started();

  // The old records are read through the backup name: it is the one name
  // that keeps them whatever happens to the file's own name meanwhile.
  if (uint16_t code = files.OpenExisting(rewrite.backup, rewrite.oldHandle)) {
    rewrite.oldHandle = kNoFile;
    return rewrite.Fail(code, found);
  }
  if (uint16_t code = CreateNewFile(files, found, rewrite)) return rewrite.Fail(code, found);

  const size_t perBlock = std::max<size_t>(1, kBlockBytes / spec.OldSize);
  std::vector<uint8_t> oldBlock(perBlock * spec.OldSize);
  std::vector<uint8_t> newBlock(perBlock * spec.NewSize);
  uint64_t written = 0;
  for (;;) {
    size_t got = 0;
    if (uint16_t code = files.Read(rewrite.oldHandle, oldBlock.data(), oldBlock.size(), got))
      return rewrite.Fail(code, found);
    // Record N of the new file comes from record N of the old one; a partial
    // record at the end is no record.
    const size_t records = got / spec.OldSize;
    if (records == 0) break;
    std::fill(newBlock.begin(), newBlock.begin() + records * spec.NewSize, 0);
    for (size_t r = 0; r < records; ++r)
      spec.ConvertRecord(&oldBlock[r * spec.OldSize], &newBlock[r * spec.NewSize]);
    if (uint16_t code = files.Write(rewrite.newHandle, newBlock.data(), records * spec.NewSize))
      return rewrite.Fail(code, found);
    written += records;
    if (got < oldBlock.size()) break;
  }

  // The mode and owner of the old file go to the new one before its flush,
  // which makes them durable with the records: set after it, a power cut
  // could leave the converted file under the name with a fresh file's mode.
  if (uint16_t code = files.CopyAttributes(rewrite.newHandle, path))
    return rewrite.Fail(code, found);
  if (uint16_t code = files.Flush(rewrite.newHandle)) return rewrite.Fail(code, found);
  const uint16_t closedOld = files.Close(rewrite.oldHandle);
  rewrite.oldHandle = kNoFile;
  if (closedOld != 0) return rewrite.Fail(closedOld, found);
  const uint16_t closedNew = files.Close(rewrite.newHandle);
  rewrite.newHandle = kNoFile;
  if (closedNew != 0) return rewrite.Fail(closedNew, found);
  // The backup name must outlast a power cut before the old file loses its
  // own name: a linked file's backup is in another directory than the file.
  if (uint16_t code = files.FlushDirectory(rewrite.backup)) return rewrite.Fail(code, found);
  if (uint16_t code = files.ReplaceName(rewrite.newFile, path)) return rewrite.Fail(code, found);
  // The converted file now holds the name and the backup the old records:
  // nothing may be removed any more.
  HoldTerminationSignals(false);
  ConversionOutcome converted = Outcome(OutcomeKind::Converted, found);
  converted.Backup = backupName;
  converted.Records = written;
  if (uint16_t code = files.FlushDirectory(path)) {
    converted.Kind = OutcomeKind::Failed;
    converted.Code = code;
  }
  return converted;
}

ConversionOutcome PlanConversion(const ConversionSpec& spec, const std::string& directory,
                                 FileServices& files, const ConversionHooks& hooks) {
  // Under the lock, so that a run converting meanwhile is not caught half way.
  const DirectoryLock lock(files, directory + spec.FileName, hooks.Waiting);
  SearchRecord found;
  if (std::optional<ConversionOutcome> refused = Probe(spec, directory, files, found))
    return *refused;
  // In the conversion's order: a backup name first, then the file opened
  // as the conversion opens it (a read-only file stops it there); opening
  // and closing it changes nothing.
  ConversionOutcome planned = Outcome(OutcomeKind::TooManyBackups, found);
  for (const std::string& name : BackupNames(spec)) {
    if (files.CheckNewName(directory + name) == 0) {
      planned.Backup = name;
      break;
    }
  }
  if (planned.Backup.empty()) return planned;
  FileHandle handle = kNoFile;
  if (const uint16_t code = files.OpenExisting(found.Path, handle)) {
    planned.Kind = OutcomeKind::Failed;
    planned.Code = code;
    planned.Backup.clear();
    return planned;
  }
  files.Close(handle);
  planned.Kind = OutcomeKind::Converted;
  planned.Records = found.Size / spec.OldSize;
  return planned;
}

ConversionOutcome ConvertAndShow(const ConversionSpec& spec, FileServices& files) {
  ConversionHooks hooks;
  hooks.Waiting = [] {
    ShowStatus("Waiting for another run to finish with this directory", Colours.StatusColour,
               Colours.StatusHighlightColour);
  };
  hooks.Started = [&spec] {
    Program.ConvertedAny = true;
    ShowStatus(spec.StatusText, Colours.StatusColour, Colours.StatusHighlightColour);
  };
  const ConversionOutcome outcome = ConvertConfigFile(spec, Program.ConfigPath, files, hooks);
  IoResultCode = outcome.Code;
  switch (outcome.Kind) {
    case OutcomeKind::NotFound:
      ShowNotFound(spec.ShownName);
      break;
    case OutcomeKind::AlreadyConverted:
      ShowAlreadyUpdated(spec.ShownName);
      break;
    case OutcomeKind::Damaged:
      ShowCorrupt(spec.ShownName);
      break;
    case OutcomeKind::ShareViolation:
      ShowShareViolation(spec.ShownName);
      break;
    case OutcomeKind::TooManyBackups:
      ShowTooManyBackups(spec.ShownName);
      break;
    case OutcomeKind::Converted:
      ShowCompleted();
      break;
    case OutcomeKind::Failed:
      break;
  }
  return outcome;
}

void ConvertFile(const ConversionSpec& spec) {
  const ConversionOutcome outcome = ConvertAndShow(spec, PlatformFiles());
  if (outcome.Kind == OutcomeKind::Failed) RunError(outcome.Code);
}
