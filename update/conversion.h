#pragma once
// The conversion of one configuration record file from the old layout to
// the new one, with its backup, and the dialogs that tell its outcome.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_services.h"
#include "update/file_specs.h"

// The result code of the last file operation of a conversion.
extern uint16_t IoResultCode;

enum class OutcomeKind {
  NotFound,
  AlreadyConverted,
  Damaged,         // the size is no whole number of old records
  ShareViolation,  // the backup name could not be made: the file is in use
  TooManyBackups,  // no backup name could be made
  Converted,
  Failed,  // a file operation failed; what the conversion made is taken back
};

struct ConversionOutcome {
  OutcomeKind Kind = OutcomeKind::NotFound;
  std::string Path;      // the file as the probe found it, or as named when not found
  uint64_t Size = 0;     // the size the probe found
  std::string Backup;    // Converted: the name the old file is kept under, in the directory
  uint64_t Records = 0;  // Converted: the records written
  uint16_t Code = 0;     // Failed: the code of the operation that failed
};

// Converts the file `spec` names in `directory` (the leading part of its
// path, separator included) over `files`. `started` runs once the backup
// name is made, before the first record is written. Shows nothing.
ConversionOutcome ConvertConfigFile(const ConversionSpec& spec, const std::string& directory,
                                    FileServices& files, const std::function<void()>& started = {});

// The interactive and batch conversion over `files`: the status line while
// records are written and the outcome's dialog, none for a failure.
ConversionOutcome ConvertAndShow(const ConversionSpec& spec, FileServices& files);
// The same over the platform's files; a failure stops the program with its
// runtime error, the configuration directory put back as it was.
void ConvertFile(const ConversionSpec& spec);

void ShowNotFound(const std::string& shownName);
void ShowAlreadyUpdated(const std::string& shownName);
void ShowCorrupt(const std::string& shownName);
void ShowShareViolation(const std::string& shownName);
void ShowTooManyBackups(const std::string& shownName);
void ShowCompleted();
