#pragma once
// The program entry: the command line, the screen, the title, the
// configuration directory, the update sequence, and the screen put back.

#include <string>

#include "platform/console_device.h"
#include "platform/file_services.h"

// A text with the ASCII letters a to z made upper case.
std::string UpperStr(const std::string& text);
// Appends a backslash to a text that is not empty and does not already end
// in a backslash or a slash.
std::string AddBackslash(const std::string& text);

// The configuration directory from TIRVEN: upper-cased for showing it, and
// as the user spelled it for finding the files.
std::string ConfigDirFromEnvironment();
std::string ConfigPathFromEnvironment();
void DrawTitleScreen();

// As root, takes the rights the screens act with on their configuration
// directory (the owner's, for another account's directory) and keeps the
// line the status line tells it with; the refusal when there are none to
// take safely, else empty.
std::string TakeRightsForScreens(FileServices& files);

// The program: the command line read once, then the mode it asks for.
// The exit status.
int ProgramMain(int argc, char** argv);

// The program's colour scheme for the menu and the message dialogs.
void SetProgramColours();

// The line that refuses to start on a terminal that cannot draw the
// screens, `terminal` naming it ("TERM=dumb").
std::string CannotDrawMessage(const std::string& terminal);

// The main sequence from ScreenInit to ScreenDone, on the platform's
// console; the second form over a given console device (benchmarks). The
// first refuses a console that cannot draw the screens: a line on standard
// error and exit code 2, before the console is touched.
void MainSequence(FileServices& files);
void MainSequence(ConsoleDevice& device, FileServices& files);

// Every piece of program-wide state back as a new process has it, so that a
// test or a benchmark can run the program's parts again.
void ResetProgramState();

// The one-time start-up of the program's units, before the main sequence.
void StartUp();

// The text shown on title row 3, after one blank.
extern const char* const kNoticeText;
