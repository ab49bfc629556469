#pragma once
// The file procedure every mode shares: one configuration record file
// converted from the old layout to the new one, with its backup, or what
// that would do. It shows nothing; its outcome says what happened, and the
// mode that asked tells it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "update/file_specs.h"

enum class OutcomeKind {
  NotFound,
  AlreadyConverted,
  Damaged,         // the size is no whole number of old records
  ShareViolation,  // the backup name could not be made: the file is in use
  TooManyBackups,  // no backup name could be made
  Converted,
  Failed,       // a file operation failed; what the conversion made is taken back
  Changed,      // another process moved or changed the file while it was converted
  LinkRefused,  // a symbolic link the run may not follow
  // Another process held the directory's lock or the file's longer than
  // the run would wait, or the user gave up waiting: nothing was done.
  // Stays last: the command-line report counts every kind up to it.
  GaveUpWaiting,
};

// A lock a conversion waits for, gave up on or goes without: the
// directory's, or the file's own.
struct LockNote {
  std::string Name;    // empty: the directory's lock; else the file's, by the name found
  std::string Holder;  // "process 1234 (tirven-update)"; empty where that cannot be known
  uint16_t Code = 0;   // no lock to be had: 0 where the file system has none, else why
  // Given up: how long the run would wait (ConversionHooks::WaitLimit).
  std::chrono::milliseconds Limit = kWaitForever;
};

// A name a run that did not finish left beside a configuration file, which
// a later run removes before it converts.
struct Leftover {
  // In the file's own directory (a hidden new file) or the directory's (a
  // backup name, or a hidden copy made for one).
  std::string Name;
  // A backup name that is only a second name of the unconverted file;
  // else one of the file's hidden new files or a backup's hidden copy.
  bool SecondName = false;
};

struct ConversionOutcome {
  OutcomeKind Kind = OutcomeKind::NotFound;
  std::string Name;   // the name the probe found in the directory (a link's own name)
  uint64_t Size = 0;  // the size the probe found
  // A followed link: where it points. A refused one: why it was refused.
  std::string LinkTarget;
  std::string Refusal;
  // Converted: the name the old file is kept under, in the directory, and
  // the records written. A Failed outcome that has them failed only in the
  // last flush of the directory, after the converted file took its name.
  std::string Backup;
  uint64_t Records = 0;
  uint16_t Code = 0;  // Failed: the code of the operation that failed
  // Failed or Changed: whether the conversion had made anything, and the
  // names it made and could not take back.
  bool Touched = false;
  std::vector<std::string> Left;
  // GaveUpWaiting: the lock, and who held it.
  LockNote Lock;
  // What a run that did not finish left beside the file, removed before
  // the file was converted (by PlanConversion: what would be removed).
  std::vector<Leftover> Leftovers;
  uint16_t LeftoverCode = 0;  // a leftover that could not be removed: why
};

// What a conversion tells its caller on the way.
struct ConversionHooks {
  // Another run is converting in the same directory, or the same file from
  // another directory (or another process holds the lock): this one waits
  // for it, up to WaitLimit, while KeepWaiting (asked about every 100 ms)
  // says so.
  std::function<void(const LockNote& lock)> Waiting;
  std::chrono::milliseconds WaitLimit = kWaitForever;
  std::function<bool()> KeepWaiting;
  // The directory or the file cannot be locked: the conversion goes on
  // without that lock.
  std::function<void(const LockNote& lock)> CannotLock;
  // The backup name is made; the records are about to be written.
  std::function<void()> Started;
};

// The configuration directory of a run: the leading part of every path
// shown (as the user gave it, separator included), and the directory itself,
// opened once; every name is looked up in it.
struct ConfigDirectory {
  std::string Path;
  FileHandle Handle = kNoFile;  // kNoFile: it could not be opened, no file is found
  // Put before every name in the directory: the screens take the
  // directory as a leading part of each path, and it may end in part of a
  // name ("/FORCE cfg" makes "cfghatch.tvn").
  std::string NamePrefix;
};

// Converts the file `spec` names in `directory` over `files`, holding the
// directory's lock and the file's own from the probe to the last flush.
// Shows nothing.
ConversionOutcome ConvertConfigFile(const ConversionSpec& spec, const ConfigDirectory& directory,
                                    FileServices& files, const ConversionHooks& hooks = {});
// What ConvertConfigFile would do now, changing nothing: the same probe,
// link rule and size tests, and for a file to convert the first backup name
// free now and the records there are, or the code the opening of the file
// for writing would stop it with (a read-only file).
ConversionOutcome PlanConversion(const ConversionSpec& spec, const ConfigDirectory& directory,
                                 FileServices& files, const ConversionHooks& hooks = {});

// The names a file's backup may take, in the order they are tried: the
// first name, then the stem with 1 to 9; never a name ending in '0'. Each
// with `prefix` before it.
std::vector<std::string> BackupNames(const ConversionSpec& spec, const std::string& prefix = "");

// What a converted file is, as --verify finds it, changing nothing.
enum class VerifyKind {
  NotFound,
  NotConverted,  // still in the old layout
  Damaged,       // a whole number of neither layout's records
  Matches,       // the conversion of the backup Backup
  MatchesNone,   // the conversion of no backup: changed since
  NoBackup,      // converted, and no backup name is there
  // RestoreConfigFile: the conversion of the backup Backup, which is on
  // another file system than the file and cannot take its name in one
  // step; both are left as they were.
  OtherFileSystem,
  Failed,         // a file operation failed (Code)
  GaveUpWaiting,  // a lock was held past the wait; stays last (the report counts up to it)
};

struct VerifyOutcome {
  VerifyKind Kind = VerifyKind::NotFound;
  std::string Name;     // the name found in the directory
  std::string Backup;   // Matches: the backup; MatchesNone: the one that agrees longest
  uint64_t Record = 0;  // MatchesNone: the first record (from 1) that differs from Backup's
  uint16_t Code = 0;
  LockNote Lock;
  // RestoreConfigFile, Matches: the backup took the file's name again (for
  // a dry run: would take it).
  bool Restored = false;
};

// Compares the file `spec` names in `directory` with the conversion of each
// of its backups, in the order of BackupNames, block by block; under the
// directory's lock and the file's own.
VerifyOutcome VerifyConfigFile(const ConversionSpec& spec, const ConfigDirectory& directory,
                               FileServices& files, const ConversionHooks& hooks = {});

// Puts the converted file `spec` names back to the old file it came from:
// the backup whose conversion it is, found as VerifyConfigFile finds it,
// takes the file's name in one step, and the directory is flushed. A file
// that matches no backup is not touched. `dryRun`: only says what it would
// restore.
VerifyOutcome RestoreConfigFile(const ConversionSpec& spec, const ConfigDirectory& directory,
                                FileServices& files, bool dryRun,
                                const ConversionHooks& hooks = {});
