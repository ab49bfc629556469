#include "update/entry.h"

#include "errors/runtime_error.h"
#include "platform/common/dos_names.h"
#include "platform/file_services.h"
#include "platform/process.h"
#include "textui/console.h"
#include "textui/draw.h"
#include "textui/status_line.h"
#include "update/command_line.h"
#include "update/conversion.h"
#include "update/program_state.h"
#include "update/rights.h"
#include "update/unattended.h"
#include "update/update_sequence.h"

ProgramState Program;

const char* const kNoticeText = "Keep a copy of your configuration directory before you convert.";

namespace {
// The screens refused on a terminal that cannot draw them; nothing touched.
constexpr int kExitCannotDraw = 2;

// What the screens say when they can have no console. A terminal that is
// there but cannot be taken over is named with its reason, not called
// missing.
std::string NoConsoleAdvice(const std::string& failure) {
  if (failure.empty())
    return "tirven-update: no terminal; to convert without one use: tirven-update --yes DIR\n";
  return "tirven-update: " + failure +
         "; to convert without the screens use: tirven-update --yes DIR\n";
}
// --help's or --version's text on standard output; a text that could not
// be written whole (a full disk) is said on standard error, and the exit
// status says so too.
int WriteAnswer(const std::string& text) {
  std::string failure;
  if (WriteStandardOutput(text, &failure)) return 0;
  WriteStandardError("tirven-update: write error: " + failure + "\n");
  return kExitReportLost;
}
}  // namespace

std::string UpperStr(const std::string& text) {
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

std::string AddBackslash(const std::string& text) {
  if (text.empty() || text.back() == '\\' || text.back() == '/') return text;
  return text + "\\";
}

std::string CannotDrawMessage(const std::string& terminal) {
  return "tirven-update: this terminal (" + terminal +
         ") cannot draw the screens; to convert without them use: tirven-update --yes DIR\n";
}

std::string ConfigPathFromEnvironment() {
  return AddBackslash(EnvironmentValue("TIRVEN")).substr(0, 255);
}

// Upper-casing changes neither the length nor the separators, so the shown
// form is the spelled one upper-cased.
std::string ConfigDirFromEnvironment() {
  return UpperStr(ConfigPathFromEnvironment());
}

// The configuration directory of the screens as it is used on disk: batch
// mode's second argument as it stands, else TIRVEN with a separator.
std::string ScreensConfigPath() {
  return BatchModeAsked() ? BatchDirectoryArgument() : ConfigPathFromEnvironment();
}

std::string TakeRightsForScreens(FileServices& files) {
  const std::string path = ScreensConfigPath();
  const std::string directory(DirectoryPrefix(path, kNameSeparator == '\\'));
  FileHandle handle = kNoFile;
  DirectoryFacts facts;
  // A directory that cannot be opened holds no file: each is not found.
  if (files.OpenDirectory(directory, handle, facts) != 0) return "";
  const RightsChoice rights = TakeRightsFor(directory.empty() ? "." : directory, facts, "");
  files.CloseDirectory(handle);
  Program.ActingAs = rights.Said;
  if (!Program.ActingAs.empty()) Program.ActingAs[0] = UpperStr(Program.ActingAs).front();
  return rights.Refusal;
}

void DrawTitleScreen() {
  SwitchCentring({false, false});
  const int w = Console.ScreenColumns, h = Console.ScreenRows;
  const auto inner = static_cast<int16_t>(w - 2);
  PutText(1, 1, 113, Ch(213) + RepeatChar('\xCD', inner) + Ch(184), 0);
  PutText(1, 2, 113, Ch(179) + RepeatChar(' ', inner) + Ch(179), 0);
  PutText(1, 3, 113, Ch(179) + RepeatChar(' ', inner) + Ch(179), 0);
  PutText(1, 4, 113, Ch(212) + RepeatChar('\xCD', inner) + Ch(190), 0);
  PutText(1, h - 1, 1, RepeatChar('\xCD', static_cast<int16_t>(w)), 0);
  PutText(1, h, 1, "", w);
  PutText(3, 2, 112, " UPDATE TIRVEN version 4.33 to version " + TargetVersion, 0);
  PutText(3, 3, 112, std::string(" ") + kNoticeText, 0);
  // An offset ComputeScreenGeometry did not set is 0: a flag turned on here
  // moves nothing.
  SwitchCentring({true, true});
}

void SetProgramColours() {
  SetMenuColours(11, 1, 30, 113, 7, 3, 7, 14);
  SetDialogColours(112, 30, 16, 112);
}

void StartUp() {
  InstallRuntimeErrorHandler();
  SelectFrameSet();
}

namespace {

// The first row below the title bar.
constexpr int kBelowTitleBar = 5;

// How the screens leave the console, on every way out they come to: the
// title bar stays, the rest is cleared, and the cursor waits below the
// title bar for what comes next (the shell's prompt, or a runtime error's
// report, which Halt writes after this). A signal leaves the same
// (SetEndRow).
void LeaveTitleBar() {
  if (Console.Device == nullptr || Console.Restored) return;
  SetCursorShape(CursorUnderline);
  SetTextWindow(1, kBelowTitleBar, Console.ScreenColumns, Console.ScreenRows);
  Console.CurrentAttr = 7;
  ClearWindow();
  CursorTo(1, 1);
}

// Everything after ScreenInit.
void RunOnConsole(FileServices& files) {
  InitTextUi();
  ReadCommandLine();
  if (!Program.BatchMode) {
    SetCursorShape(CursorHidden);
    ClearWindow();
    FillScreen('\xB1', 7);
    DrawTitleScreen();
    AddExitProc(LeaveTitleBar);
  }
  // Batch mode's own end leaves an empty screen, the cursor at the top.
  SetEndRow(Program.BatchMode ? 1 : kBelowTitleBar);
  SetProgramColours();
  if (!Program.ActingAs.empty())
    ShowStatus(Program.ActingAs, Colours.StatusColour, Colours.StatusHighlightColour);
  // The shown form: batch mode's argument as it stands, TIRVEN's
  // upper-cased.
  Program.ConfigDirOnDisk = ScreensConfigPath();
  Program.ConfigDir =
      Program.BatchMode ? Program.ConfigDirOnDisk : UpperStr(Program.ConfigDirOnDisk);
  AskToUpdate(files);
  if (!Program.BatchMode) LeaveTitleBar();
  ScreenDone();
}

}  // namespace

int ProgramMain(int argc, char** argv) {
  SetCommandLine(argc, argv);
  // Files are opened for reading and writing, shared with no one, in
  // every mode.
  FileMode = 66;
  const CommandLineRequest request = ReadRequest(std::vector<std::string>(argv + 1, argv + argc));
  // Every mode reaches the configuration through these, the platform's or
  // what a test build put in their place.
  FileServices& files = PlatformFiles();
  switch (request.Kind) {
    case RunKind::Help:
      return WriteAnswer(UsageText(kOnWindows));
    case RunKind::Version:
      return WriteAnswer(VersionText());
    case RunKind::Mistake:
      WriteStandardError("tirven-update: " + request.Message + "\nTry 'tirven-update --help'.\n");
      return kExitUsage;
    case RunKind::Unattended:
      return RunUnattended(request, files);
    case RunKind::Screens:
      break;
  }
  StartUp();
  MainSequence(files);
  Halt(0);
}

void MainSequence(FileServices& files) {
  TextUi.NoConsoleAdvice = NoConsoleAdvice;
  // Cursor moves and colours shown as text would help no one: refuse before
  // the console is touched, and say what does work there.
  const std::string cannotDraw = ConsoleCannotDraw();
  if (!cannotDraw.empty()) {
    WriteStandardError(CannotDrawMessage(cannotDraw));
    Halt(kExitCannotDraw);
  }
  // Whose rights the screens act with: taken before anything in the
  // configuration directory is opened, and before the console is touched,
  // so that a refusal is one line on standard error.
  const std::string refusal = TakeRightsForScreens(files);
  if (!refusal.empty()) {
    WriteStandardError("tirven-update: " + refusal + "\n");
    Halt(kExitCannotDraw);
  }
  ScreenInit();
  RunOnConsole(files);
}

void MainSequence(ConsoleDevice& device, FileServices& files) {
  ScreenInit(device);
  RunOnConsole(files);
}

void ResetProgramState() {
  ResetPlatformState();
  ResetTextUiState();
  Program = ProgramState{};
  IoResultCode = 0;
}
