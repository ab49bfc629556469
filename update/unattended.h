#pragma once
// The plain command-line mode: the five files in the batch order, each as
// batch mode converts it, with no screen and no key; one line per file on
// standard output (or one JSON object, with --json) and an exit status that
// tells the outcomes apart.

#include <string>
#include <vector>

#include "platform/file_services.h"
#include "update/command_line.h"
#include "update/file_procedure.h"

// Exit statuses of the command-line mode.
constexpr int kExitConverted = 0;   // every file found converted, or already
constexpr int kExitLeftAlone = 1;   // a file damaged or without a backup name, or none there
constexpr int kExitUsage = 2;       // a mistake on the command line
constexpr int kExitGaveUp = 3;      // gave up waiting for a lock another process holds
constexpr int kExitReportLost = 4;  // the report could not be written; no file started after
constexpr int kExitFatal = 254;     // a fatal error; that file left as it was

// The line that tells one file's outcome, without its newline. `directory`
// is the one the file was looked for in.
std::string OutcomeLine(const ConversionSpec& spec, const std::string& directory,
                        const ConversionOutcome& outcome, bool dryRun);

// The lines that tell what a run that did not finish had left beside the
// file and this one removed (or would remove), before its outcome line.
std::vector<std::string> LeftoverLines(const std::string& directory,
                                       const ConversionOutcome& outcome, bool dryRun);

// Every outcome word --json may give a file, in every mode, each once.
std::vector<std::string> OutcomeWords();

// Runs the mode over `files`; the exit status. A signal to end (Ctrl-C,
// SIGTERM, SIGHUP) waits until the file at hand is done and reported, then
// ends the program as that signal does.
int RunUnattended(const CommandLineRequest& request, FileServices& files);
