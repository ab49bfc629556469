#include "update/file_procedure.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/process.h"

std::vector<std::string> BackupNames(const ConversionSpec& spec, const std::string& prefix) {
  std::vector<std::string> names = {prefix + spec.BackupName};
  for (char digit = '1'; digit <= '9'; ++digit) names.push_back(prefix + spec.BackupStem + digit);
  return names;
}

namespace {

// Record I/O goes in blocks of about a mebibyte, whole records each.
constexpr size_t kBlockBytes = size_t{1} << 20;

ConversionOutcome Outcome(OutcomeKind kind, const SearchRecord& found) {
  ConversionOutcome outcome;
  outcome.Kind = kind;
  outcome.Name = found.Name;
  outcome.Size = found.Size;
  outcome.LinkTarget = found.LinkTarget;
  outcome.Refusal = found.Refusal;
  return outcome;
}

ConversionOutcome Failure(uint16_t code, const SearchRecord& found) {
  ConversionOutcome failed =
      Outcome(code == kFileChanged ? OutcomeKind::Changed : OutcomeKind::Failed, found);
  failed.Code = code == kFileChanged ? 0 : code;
  return failed;
}

// How a lock is waited for: `name` is the file's, empty for the directory.
LockWait WaitFor(const std::string& name, const ConversionHooks& hooks) {
  LockWait wait;
  wait.Limit = hooks.WaitLimit;
  wait.KeepWaiting = hooks.KeepWaiting;
  if (hooks.Waiting) {
    wait.Started = [name, &hooks](const std::string& holder) {
      hooks.Waiting(LockNote{name, holder});
    };
  }
  return wait;
}

ConversionOutcome GaveUp(const SearchRecord& found, const std::string& name, const LockResult& lock,
                         const ConversionHooks& hooks) {
  ConversionOutcome outcome = Outcome(OutcomeKind::GaveUpWaiting, found);
  outcome.Lock = LockNote{name, lock.Holder, 0, hooks.WaitLimit};
  return outcome;
}

// The directory's lock for as long as one file's conversion runs.
class DirectoryLock {
 public:
  DirectoryLock(FileServices& files, const ConfigDirectory& directory, const ConversionHooks& hooks)
      : files_(files), hooks_(hooks) {
    result_.State = LockState::CannotLock;
    if (directory.Handle == kNoFile) return;
    result_ = files.LockDirectory(directory.Handle, WaitFor("", hooks));
    if (result_.State == LockState::CannotLock && hooks.CannotLock)
      hooks.CannotLock(LockNote{"", "", result_.Code});
  }
  ~DirectoryLock() { files_.UnlockDirectory(result_.Lock); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  bool Held() const { return result_.State == LockState::Locked; }
  // The outcome when the wait for the lock was given up: the file named as
  // a file not found is, for nothing was looked up.
  std::optional<ConversionOutcome> GaveUpOn(const ConversionSpec& spec,
                                            const ConfigDirectory& directory) const {
    if (result_.State != LockState::GaveUp) return std::nullopt;
    ConversionOutcome outcome = GaveUp(SearchRecord{}, "", result_, hooks_);
    outcome.Name = directory.NamePrefix + spec.FileName;
    return outcome;
  }

 private:
  FileServices& files_;
  const ConversionHooks& hooks_;
  LockResult result_;
};

// The file the probe found, open (and locked) until the conversion is over.
struct ProbedFile {
  explicit ProbedFile(FileServices& services) : files(services) {}
  ~ProbedFile() { files.CloseEntry(file); }
  ProbedFile(const ProbedFile&) = delete;
  ProbedFile& operator=(const ProbedFile&) = delete;

  FileServices& files;
  SearchRecord found;
  OpenedFile file;
};

// Runs after one that converted the same file meanwhile may find it
// changed more than once; past this it says so.
constexpr int kProbeTries = 3;

// The probe, the link rule and the size tests, under the file's own lock
// (another run may be converting it from another directory): the outcome
// when the file is not one to convert, else nothing, with `probed` open.
// `directoryLocked`: the directory's lock is held, so a file beside it that
// cannot be locked is news.
std::optional<ConversionOutcome> Probe(const ConversionSpec& spec, const ConfigDirectory& directory,
                                       FileServices& files, const ConversionHooks& hooks,
                                       bool directoryLocked, ProbedFile& probed) {
  for (int attempt = 0;; ++attempt) {
    files.CloseEntry(probed.file);
    probed.found = SearchRecord{};
    const uint16_t code =
        directory.Handle == kNoFile
            ? kNoMoreFiles
            : files.OpenEntry(directory.Handle, directory.NamePrefix + spec.FileName, faArchive,
                              probed.found, probed.file);
    if (code == kNoMoreFiles) {
      ConversionOutcome missing;
      missing.Name = directory.NamePrefix + spec.FileName;
      return missing;
    }
    if (code == kLinkRefused) return Outcome(OutcomeKind::LinkRefused, probed.found);
    // Nothing could be looked at.
    if (code != 0 && probed.found.Name.empty()) return Failure(code, probed.found);
    // The size is 64 bits wide, so a file of 4 GiB or more is judged by
    // its real size, never by a truncated one.
    const uint64_t size = probed.found.Size;
    if (size % spec.NewSize == 0) return Outcome(OutcomeKind::AlreadyConverted, probed.found);
    if (size % spec.OldSize != 0) return Outcome(OutcomeKind::Damaged, probed.found);
    if (code != 0) return Failure(code, probed.found);
    const LockResult locked = files.LockFile(probed.file, WaitFor(probed.found.Name, hooks));
    if (locked.State == LockState::GaveUp)
      return GaveUp(probed.found, probed.found.Name, locked, hooks);
    if (locked.State == LockState::Failed) return Failure(locked.Code, probed.found);
    if (locked.State == LockState::CannotLock && attempt == 0 && hooks.CannotLock &&
        (directoryLocked || probed.file.OwnsDirectory))
      hooks.CannotLock(LockNote{probed.found.Name, "", locked.Code});
    const uint16_t still = files.CheckUnchanged(probed.file, size);
    if (still == 0) break;
    if (still != kFileChanged || attempt + 1 == kProbeTries) return Failure(still, probed.found);
  }
  // A file the run may not replace keeping what it has is refused before
  // anything is made.
  if (probed.file.WriteCode != 0) return Failure(probed.file.WriteCode, probed.found);
  return std::nullopt;
}

// Removes (or with `remove` false, only finds) what a run that did not
// finish left beside the probed file: its hidden new files, the hidden
// copies of a backup that never got its name (where the backup is a copy,
// not a second name), and for a file
// still in the old layout (`unconverted`, with the file's lock held) a
// backup name that is only a second name of that very file: the run died
// after it made the backup and before the new file took the file's name.
// The directories are flushed after a removal, so that a power cut cannot
// bring a removed name back after the conversion made its own.
void ClearLeftovers(const ConversionSpec& spec, const ConfigDirectory& directory,
                    FileServices& files, const ProbedFile& probed, bool unconverted, bool remove,
                    ConversionOutcome& outcome) {
  if (probed.file.Handle == kNoFile || probed.file.Directory == kNoFile) return;
  std::vector<std::string> hidden;
  uint16_t code = files.LeftNewFiles(probed.file, remove, hidden);
  for (const std::string& name : hidden) outcome.Leftovers.push_back(Leftover{name, false});
  const bool hiddenGone = remove && !hidden.empty();
  bool backupGone = false;
  if (directory.Handle != kNoFile) {
    for (const std::string& name : BackupNames(spec, directory.NamePrefix)) {
      OpenedFile backup;
      backup.Directory = directory.Handle;
      backup.Name = name;
      const uint16_t found = files.LeftNewFiles(backup, remove, hidden);
      if (code == 0) code = found;
      for (const std::string& copy : hidden) outcome.Leftovers.push_back(Leftover{copy, false});
      backupGone = backupGone || (remove && !hidden.empty());
    }
  }
  if (unconverted && directory.Handle != kNoFile) {
    for (const std::string& name : BackupNames(spec, directory.NamePrefix)) {
      if (files.NamesSameFile(directory.Handle, name, probed.file.Handle) != 0) continue;
      const uint16_t removed =
          remove ? files.RemoveName(directory.Handle, name, probed.file.Handle) : 0;
      if (removed == 0) {
        outcome.Leftovers.push_back(Leftover{name, true});
        backupGone = remove;
      } else if (code == 0 && removed != kFileChanged) {
        code = removed;
      }
    }
  }
  if (hiddenGone) {
    const uint16_t flushed = files.FlushDirectory(probed.file.Directory);
    if (code == 0) code = flushed;
  }
  if (backupGone && (!hiddenGone || directory.Handle != probed.file.Directory)) {
    const uint16_t flushed = files.FlushDirectory(directory.Handle);
    if (code == 0) code = flushed;
  }
  outcome.LeftoverCode = code;
}

// The directory's lock taken, the file probed under its own, and what a
// crashed run left beside it removed (or, with `remove` false, only
// found): the outcome when there is nothing to convert, else nothing, with
// `probed` open and `cleared` holding the leftovers.
std::optional<ConversionOutcome> Prepare(const ConversionSpec& spec,
                                         const ConfigDirectory& directory, FileServices& files,
                                         const ConversionHooks& hooks, const DirectoryLock& lock,
                                         bool remove, ProbedFile& probed,
                                         ConversionOutcome& cleared) {
  if (std::optional<ConversionOutcome> gaveUp = lock.GaveUpOn(spec, directory)) return gaveUp;
  if (std::optional<ConversionOutcome> refused =
          Probe(spec, directory, files, hooks, lock.Held(), probed)) {
    if (refused->Kind == OutcomeKind::AlreadyConverted)
      ClearLeftovers(spec, directory, files, probed, false, remove, *refused);
    return refused;
  }
  ClearLeftovers(spec, directory, files, probed, true, remove, cleared);
  return std::nullopt;
}

// `outcome` with the leftovers `cleared` found.
ConversionOutcome WithLeftovers(ConversionOutcome outcome, const ConversionOutcome& cleared) {
  outcome.Leftovers = cleared.Leftovers;
  outcome.LeftoverCode = cleared.LeftoverCode;
  return outcome;
}

// One rewrite of a file: the backup name and the new file it makes, taken
// back on every way out unless the new file took the file's name.
class Rewrite {
 public:
  Rewrite(FileServices& files, const ConfigDirectory& directory, ProbedFile& probed)
      : files_(files), directory_(directory), probed_(probed) {
    // The file's own name keeps the complete old file until the complete
    // new one replaces it in one step; a signal waits until then.
    HoldTerminationSignals(true);
  }
  ~Rewrite() {
    TakeBack();
    HoldTerminationSignals(false);
  }
  Rewrite(const Rewrite&) = delete;
  Rewrite& operator=(const Rewrite&) = delete;

  // Gives the file its backup name: the first name, else the stem with 1
  // to 9. Any other failure to make a name counts as that name being taken;
  // only the first name tells a file in use apart. When no name could be
  // had, the outcome keeps the first code that was not a name taken: the
  // true cause, for those who can be told more than the dialog says.
  std::optional<ConversionOutcome> MakeBackup(const ConversionSpec& spec) {
    const std::vector<std::string> names = BackupNames(spec, directory_.NamePrefix);
    uint16_t cause = 0;
    for (const std::string& name : names) {
      const uint16_t code =
          files_.AddName(probed_.file, probed_.found.Size, directory_.Handle, name, backupCopied_);
      if (code == 0) {
        backup_ = name;
        return std::nullopt;
      }
      if (code == kFileChanged) return Fail(code);
      if (code == kShareViolation && name == names.front())
        return Outcome(OutcomeKind::ShareViolation, probed_.found);
      if (cause == 0 && code != kNameTaken) cause = code;
    }
    ConversionOutcome none = Outcome(OutcomeKind::TooManyBackups, probed_.found);
    none.Code = cause;
    return none;
  }

  // A hidden name beside the file for the records being written, so that
  // it can take the file's place in one step; one left behind by a crash is
  // never reused. Private until it has the old file's owner, group and
  // mode, which it gets before a record is written.
  uint16_t CreateNewFile() {
    uint16_t code = 0;
    for (int attempt = 0; attempt < kHiddenNewNames; ++attempt) {
      const std::string name = HiddenNewName(probed_.file.Name, attempt);
      code = files_.CreateExclusive(probed_.file.Directory, name, newHandle_);
      if (code == 0) {
        newFile_ = name;
        const uint16_t kept = files_.CopyAttributes(newHandle_, probed_.file.Handle);
        if (kept != 0)
          refusal_ =
              "its owner, group, permissions, ACL entries or extended attributes "
              "cannot be given to the new file";
        return kept;
      }
      newHandle_ = kNoFile;
      if (code != kNameTaken) break;
    }
    return code == kNameTaken ? kAccessDenied : code;
  }

  // The records, block by block: no more than the size the probe found.
  uint16_t WriteRecords(const ConversionSpec& spec, uint64_t& written) {
    const size_t perBlock = std::max<size_t>(1, kBlockBytes / spec.OldSize);
    std::vector<uint8_t> oldBlock(perBlock * spec.OldSize);
    std::vector<uint8_t> newBlock(perBlock * spec.NewSize);
    uint64_t left = probed_.found.Size / spec.OldSize;
    while (left > 0) {
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, perBlock));
      size_t got = 0;
      if (uint16_t code =
              files_.Read(probed_.file.Handle, oldBlock.data(), wanted * spec.OldSize, got))
        return code;
      // Record N of the new file comes from record N of the old one; a
      // file that shrank meanwhile is no longer the file found.
      const size_t records = got / spec.OldSize;
      if (records < wanted) return kFileChanged;
      std::fill(newBlock.begin(), newBlock.begin() + records * spec.NewSize, 0);
      for (size_t r = 0; r < records; ++r)
        spec.ConvertRecord(&oldBlock[r * spec.OldSize], &newBlock[r * spec.NewSize]);
      if (uint16_t code = files_.Write(newHandle_, newBlock.data(), records * spec.NewSize))
        return code;
      written += records;
      left -= records;
    }
    return 0;
  }

  // Flushes the new file and makes it take the file's name, when the name
  // still holds the file found, as it was found.
  uint16_t Finish() {
    if (uint16_t code = files_.Flush(newHandle_)) return code;
    if (uint16_t code = files_.CheckUnchanged(probed_.file, probed_.found.Size)) return code;
    // The backup name must outlast a power cut before the old file loses
    // its own name.
    if (uint16_t code = files_.FlushDirectory(directory_.Handle)) return code;
    if (uint16_t code = files_.ReplaceName(probed_.file, newFile_, newHandle_)) return code;
    // The converted file now holds the name and the backup the old
    // records: nothing may be removed any more.
    newFile_.clear();
    made_ = backup_;
    backup_.clear();
    files_.Close(newHandle_);
    newHandle_ = kNoFile;
    return 0;
  }

  // The backup name the old file keeps, once the new file took its name.
  const std::string& Backup() const { return made_; }

  // Takes back what was made; says which names are left when one cannot go.
  ConversionOutcome Fail(uint16_t code) {
    const bool touched = !newFile_.empty() || !backup_.empty();
    TakeBack();
    ConversionOutcome failed = Failure(code, probed_.found);
    failed.Touched = touched;
    failed.Left = left_;
    if (!refusal_.empty()) failed.Refusal = refusal_;
    return failed;
  }

 private:
  void TakeBack() {
    if (!newFile_.empty() && files_.RemoveName(probed_.file.Directory, newFile_, newHandle_) != 0)
      left_.push_back(newFile_);
    if (newHandle_ != kNoFile) files_.Close(newHandle_);
    // The backup goes only while the old file still has its own name; if
    // something else took that name away, the backup is the one copy left.
    if (!backup_.empty()) {
      // A copy is a file of its own: its name is the one made here.
      const bool removed =
          files_.CheckUnchanged(probed_.file, kAnySize) == 0 &&
          (backupCopied_ ? files_.Remove(directory_.Handle, backup_)
                         : files_.RemoveName(directory_.Handle, backup_, probed_.file.Handle)) == 0;
      if (!removed) left_.push_back(backup_);
    }
    newFile_.clear();
    newHandle_ = kNoFile;
    backup_.clear();
  }

  FileServices& files_;
  const ConfigDirectory& directory_;
  ProbedFile& probed_;
  std::string backup_;         // the backup name made, in the configuration directory
  bool backupCopied_ = false;  // the backup is a copy, not a second name
  std::string made_;           // the backup name, once the conversion is done
  std::string newFile_;        // the new file, beside the file, until it takes its name
  FileHandle newHandle_ = kNoFile;
  std::vector<std::string> left_;
  std::string refusal_;  // why the new file could not be what the old one is
};

}  // namespace

ConversionOutcome ConvertConfigFile(const ConversionSpec& spec, const ConfigDirectory& directory,
                                    FileServices& files, const ConversionHooks& hooks) {
  const DirectoryLock lock(files, directory, hooks);
  ProbedFile probed(files);
  ConversionOutcome cleared;
  if (std::optional<ConversionOutcome> stop =
          Prepare(spec, directory, files, hooks, lock, true, probed, cleared))
    return *stop;

  Rewrite rewrite(files, directory, probed);
  if (std::optional<ConversionOutcome> refused = rewrite.MakeBackup(spec))
    return WithLeftovers(*refused, cleared);
  ConversionOutcome converted =
      WithLeftovers(Outcome(OutcomeKind::Converted, probed.found), cleared);
  if (hooks.Started) hooks.Started();
  const auto failed = [&](uint16_t code) { return WithLeftovers(rewrite.Fail(code), cleared); };
  if (uint16_t code = rewrite.CreateNewFile()) return failed(code);
  if (uint16_t code = rewrite.WriteRecords(spec, converted.Records)) return failed(code);
  if (uint16_t code = rewrite.Finish()) return failed(code);
  converted.Backup = rewrite.Backup();
  // Then the file's directory is flushed, so that the name holds the
  // converted file after a power cut too.
  if (uint16_t code = files.FlushDirectory(probed.file.Directory)) {
    converted.Kind = OutcomeKind::Failed;
    converted.Code = code;
  }
  return converted;
}

ConversionOutcome PlanConversion(const ConversionSpec& spec, const ConfigDirectory& directory,
                                 FileServices& files, const ConversionHooks& hooks) {
  // Under the locks, so that a run converting meanwhile is not caught half
  // way.
  const DirectoryLock lock(files, directory, hooks);
  ProbedFile probed(files);
  ConversionOutcome cleared;
  if (std::optional<ConversionOutcome> stop =
          Prepare(spec, directory, files, hooks, lock, false, probed, cleared))
    return *stop;
  ConversionOutcome planned =
      WithLeftovers(Outcome(OutcomeKind::TooManyBackups, probed.found), cleared);
  // A backup name the run would remove first is free for its conversion.
  const auto removable = [&planned](const std::string& name) {
    return std::any_of(
        planned.Leftovers.begin(), planned.Leftovers.end(),
        [&name](const Leftover& left) { return left.SecondName && left.Name == name; });
  };
  for (const std::string& name : BackupNames(spec, directory.NamePrefix)) {
    const uint16_t code = removable(name) ? 0 : files.CheckNewName(directory.Handle, name);
    if (code == 0) {
      planned.Backup = name;
      planned.Kind = OutcomeKind::Converted;
      planned.Code = 0;
      planned.Records = probed.found.Size / spec.OldSize;
      break;
    }
    if (planned.Code == 0 && code != kNameTaken) planned.Code = code;
  }
  return planned;
}

namespace {

// --verify reads both files in blocks of about this much: small enough
// that what a read has just copied is still in the processor's cache when
// it is converted and compared.
constexpr size_t kVerifyBlockBytes = size_t{128} << 10;

// Reads up to `bytes` from `handle`, fewer only at its end.
uint16_t ReadBlock(FileServices& files, FileHandle handle, std::vector<uint8_t>& block,
                   size_t bytes, size_t& got) {
  block.resize(bytes);
  return files.Read(handle, block.data(), bytes, got);
}

// How many leading records of the converted file `converted` (open at its
// start) agree with the conversion of the old file `backup`; `whole` true
// when all do and the two hold as many records.
uint16_t Agreement(const ConversionSpec& spec, FileServices& files, FileHandle backup,
                   FileHandle converted, uint64_t& agreed, bool& whole) {
  const size_t perBlock =
      std::max<size_t>(1, kVerifyBlockBytes / std::max(spec.OldSize, spec.NewSize));
  std::vector<uint8_t> oldBlock, newBlock, ownBlock;
  agreed = 0;
  whole = false;
  for (;;) {
    size_t oldGot = 0, ownGot = 0;
    if (uint16_t code = ReadBlock(files, backup, oldBlock, perBlock * spec.OldSize, oldGot))
      return code;
    if (uint16_t code = ReadBlock(files, converted, ownBlock, perBlock * spec.NewSize, ownGot))
      return code;
    const size_t oldRecords = oldGot / spec.OldSize, ownRecords = ownGot / spec.NewSize;
    // The block converted whole and compared in one go; where it differs,
    // record by record up to the first that does.
    const size_t both = std::min(oldRecords, ownRecords);
    newBlock.assign(both * spec.NewSize, 0);
    for (size_t r = 0; r < both; ++r)
      spec.ConvertRecord(&oldBlock[r * spec.OldSize], &newBlock[r * spec.NewSize]);
    if (!std::equal(newBlock.begin(), newBlock.end(), ownBlock.begin())) {
      const auto differs = std::mismatch(newBlock.begin(), newBlock.end(), ownBlock.begin());
      agreed += static_cast<uint64_t>(differs.first - newBlock.begin()) / spec.NewSize;
      return 0;
    }
    agreed += both;
    if (oldRecords != ownRecords || oldGot % spec.OldSize != 0) return 0;
    if (oldRecords < perBlock) {
      whole = true;
      return 0;
    }
  }
}

}  // namespace

namespace {

// The converted file and the backup whose conversion it is, both open: what
// a restore does then, 0 or the error.
using OnMatch = std::function<uint16_t(const OpenedFile& converted, const OpenedFile& backup)>;

VerifyOutcome Verify(const ConversionSpec& spec, const ConfigDirectory& directory,
                     FileServices& files, const ConversionHooks& hooks, const OnMatch& onMatch) {
  VerifyOutcome outcome;
  outcome.Name = directory.NamePrefix + spec.FileName;
  const DirectoryLock lock(files, directory, hooks);
  if (std::optional<ConversionOutcome> gaveUp = lock.GaveUpOn(spec, directory)) {
    outcome.Kind = VerifyKind::GaveUpWaiting;
    outcome.Lock = gaveUp->Lock;
    return outcome;
  }
  if (directory.Handle == kNoFile) return outcome;
  const auto failed = [&outcome](uint16_t code) {
    outcome.Kind = VerifyKind::Failed;
    outcome.Code = code;
    return outcome;
  };
  const auto open = [&](const std::string& name, ProbedFile& entry) {
    return files.OpenEntry(directory.Handle, name, faArchive, entry.found, entry.file);
  };
  ProbedFile own(files);
  const uint16_t found = open(directory.NamePrefix + spec.FileName, own);
  if (found == kNoMoreFiles) return outcome;
  outcome.Name = own.found.Name.empty() ? outcome.Name : own.found.Name;
  if (found != 0 && own.file.Handle == kNoFile) return failed(found);
  const uint64_t size = own.found.Size;
  if (size % spec.NewSize != 0) {
    outcome.Kind = size % spec.OldSize == 0 ? VerifyKind::NotConverted : VerifyKind::Damaged;
    return outcome;
  }
  const LockResult locked = files.LockFile(own.file, WaitFor(own.found.Name, hooks));
  if (locked.State == LockState::GaveUp) {
    outcome.Kind = VerifyKind::GaveUpWaiting;
    outcome.Lock = LockNote{own.found.Name, locked.Holder, 0, hooks.WaitLimit};
    return outcome;
  }
  outcome.Kind = VerifyKind::NoBackup;
  uint64_t best = 0;
  for (const std::string& name : BackupNames(spec, directory.NamePrefix)) {
    ProbedFile backup(files);
    if (open(name, backup) != 0 || backup.file.Handle == kNoFile) continue;
    // The converted file is read from its start for each backup.
    if (uint16_t code = files.Rewind(own.file.Handle)) return failed(code);
    uint64_t agreed = 0;
    bool whole = false;
    if (uint16_t code = Agreement(spec, files, backup.file.Handle, own.file.Handle, agreed, whole))
      return failed(code);
    if (whole) {
      outcome.Kind = VerifyKind::Matches;
      outcome.Backup = backup.found.Name;
      outcome.Record = 0;
      if (onMatch) {
        const uint16_t code = onMatch(own.file, backup.file);
        if (code == kNotSameDevice) {
          outcome.Kind = VerifyKind::OtherFileSystem;
          return outcome;
        }
        if (code != 0) return failed(code);
        outcome.Restored = true;
      }
      return outcome;
    }
    if (outcome.Kind == VerifyKind::NoBackup || agreed > best) {
      outcome.Kind = VerifyKind::MatchesNone;
      outcome.Backup = backup.found.Name;
      outcome.Record = agreed + 1;
      best = agreed;
    }
  }
  return outcome;
}

}  // namespace

VerifyOutcome VerifyConfigFile(const ConversionSpec& spec, const ConfigDirectory& directory,
                               FileServices& files, const ConversionHooks& hooks) {
  return Verify(spec, directory, files, hooks, nullptr);
}

VerifyOutcome RestoreConfigFile(const ConversionSpec& spec, const ConfigDirectory& directory,
                                FileServices& files, bool dryRun, const ConversionHooks& hooks) {
  return Verify(spec, directory, files, hooks,
                [&](const OpenedFile& converted, const OpenedFile& backup) -> uint16_t {
                  // The rename cannot cross file systems (a followed link
                  // to another one): a dry run says so too.
                  if (uint16_t code = files.SameFileSystem(converted.Handle, backup.Handle))
                    return code;
                  if (dryRun) return 0;
                  // The old file takes its name again in one step: the name
                  // holds the converted file until then, the old one after.
                  HoldTerminationSignals(true);
                  uint16_t code = files.RestoreName(backup, converted);
                  HoldTerminationSignals(false);
                  if (code != 0) return code;
                  code = files.FlushDirectory(converted.Directory);
                  if (code == 0 && backup.Directory != converted.Directory)
                    code = files.FlushDirectory(backup.Directory);
                  return code;
                });
}
