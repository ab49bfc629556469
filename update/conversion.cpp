#include "update/conversion.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/common/dos_names.h"
#include "platform/process.h"
#include "textui/console.h"
#include "textui/dialog.h"
#include "textui/draw.h"
#include "textui/status_line.h"
#include "update/program_state.h"

uint16_t IoResultCode = 0;

namespace {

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

ConversionOutcome ConvertAndShow(const ConversionSpec& spec, FileServices& files) {
  // The screens wait until the lock is free, or until Esc; the status line
  // as it was comes back after the wait.
  ConversionHooks hooks;
  bool waited = false;
  hooks.Waiting = [&waited](const LockNote& lock) {
    if (!waited) SaveScreen();
    waited = true;
    // A tilde in a process's name is no highlight.
    std::string holder = lock.Holder.empty() ? "another process" : lock.Holder;
    std::replace(holder.begin(), holder.end(), '~', '?');
    ShowStatus("Waiting: " + holder + " holds " +
                   (lock.Name.empty() ? "this directory" : "this file") + ". ~Esc~ gives up",
               Colours.StatusColour, Colours.StatusHighlightColour);
  };
  hooks.KeepWaiting = [] {
    // Other keys typed meanwhile are dropped, an extended key's code too.
    while (KeyAvailable()) {
      const uint8_t key = GetKey();
      if (key == 0)
        GetKey();
      else if (key == kEsc)
        return false;
    }
    return true;
  };
  // A conversion without a lock says so while it writes.
  bool unlocked = false;
  hooks.CannotLock = [&unlocked](const LockNote&) { unlocked = true; };
  hooks.Started = [&spec, &unlocked] {
    Program.ConvertedAny = true;
    ShowStatus(spec.StatusText + (unlocked ? " (this file system cannot lock)" : ""),
               Colours.StatusColour, Colours.StatusHighlightColour);
  };
  // The directory is opened once for the file's whole conversion, with the
  // rights the run acts with; every name is looked up in it.
  ConfigDirectory directory;
  directory.Path = Program.ConfigDirOnDisk;
  const std::string_view inside = DirectoryPrefix(Program.ConfigDirOnDisk, kNameSeparator == '\\');
  directory.NamePrefix = Program.ConfigDirOnDisk.substr(inside.size());
  DirectoryFacts facts;
  if (files.OpenDirectory(std::string(inside), directory.Handle, facts) != 0)
    directory.Handle = kNoFile;
  ConversionOutcome outcome = ConvertConfigFile(spec, directory, files, hooks);
  if (directory.Handle != kNoFile) files.CloseDirectory(directory.Handle);
  if (waited) RestoreScreen();
  // A link the run may not follow is a file it may not open.
  if (outcome.Kind == OutcomeKind::LinkRefused) outcome.Code = kAccessDenied;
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
    // Another process had the file and changed it meanwhile: on the
    // system the files come from, a share violation.
    case OutcomeKind::ShareViolation:
    case OutcomeKind::Changed:
      ShowShareViolation(spec.ShownName);
      break;
    case OutcomeKind::TooManyBackups:
      ShowTooManyBackups(spec.ShownName);
      break;
    case OutcomeKind::Converted:
      ShowCompleted();
      break;
    // The user gave up with Esc: no dialog to answer, only the status line
    // (which a batch leaves on the screen when it stops).
    case OutcomeKind::GaveUpWaiting:
      ShowStatus("Gave up waiting: " + spec.ShownName + " left as it was" +
                     (Program.BatchMode ? "; the batch stops here" : ""),
                 Colours.StatusColour, Colours.StatusHighlightColour);
      break;
    case OutcomeKind::Failed:
    case OutcomeKind::LinkRefused:
      break;
  }
  return outcome;
}

bool ConvertFile(const ConversionSpec& spec, FileServices& files) {
  const ConversionOutcome outcome = ConvertAndShow(spec, files);
  if (outcome.Kind == OutcomeKind::Failed || outcome.Kind == OutcomeKind::LinkRefused)
    RunError(outcome.Code);
  return outcome.Kind != OutcomeKind::GaveUpWaiting;
}
