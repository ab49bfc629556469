#pragma once

#include "platform/file_services.h"

// The confirmation question, then every file in batch order or the pick
// menu, then the closing instructions when a conversion started; every
// file reached through `files`.
void AskToUpdate(FileServices& files);
void RunConversionMenu(FileServices& files);
void ShowFinishSteps();
