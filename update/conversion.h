#pragma once
// The conversion as the screens run it: the status line while records are
// written and the dialog that tells each outcome.

#include <cstdint>
#include <string>

#include "platform/file_services.h"
#include "update/file_procedure.h"

// The result code of the last file operation of a conversion.
extern uint16_t IoResultCode;

// The interactive and batch conversion over `files`: the status line while
// records are written and the outcome's dialog, none for a failure.
ConversionOutcome ConvertAndShow(const ConversionSpec& spec, FileServices& files);
// The same, where a failure stops the program with its runtime error, the
// configuration directory put back as it was. False when the user gave up
// waiting for another run (Esc): a batch stops there.
bool ConvertFile(const ConversionSpec& spec, FileServices& files);

void ShowNotFound(const std::string& shownName);
void ShowAlreadyUpdated(const std::string& shownName);
void ShowCorrupt(const std::string& shownName);
void ShowShareViolation(const std::string& shownName);
void ShowTooManyBackups(const std::string& shownName);
void ShowCompleted();
