// Process services for Windows.

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/console_events.h"

namespace {

// What the console event handler shares with the main thread.
struct EventState {
  EventState() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  void (*restoreConsole)() = nullptr;
  bool held = false;  // HoldTerminationSignals; main thread only
};

EventState& Events() {
  static EventState state;
  return state;
}

// The exit code Windows gives a console program that Ctrl-C ends.
constexpr UINT kControlCExit = 0xC000013A;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  EventState& state = Events();
  // Waits while a file is being rewritten or the console changed. Ending
  // the process from here takes the main thread down with it.
  EnterCriticalSection(&state.lock);
  if (state.restoreConsole != nullptr) state.restoreConsole();
  ExitProcess(kControlCExit);
}

}  // namespace

void InstallConsoleEventHandler(void (*restoreConsole)()) {
  Events().restoreConsole = restoreConsole;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ConsoleEventLock::ConsoleEventLock() {
  EnterCriticalSection(&Events().lock);
}
ConsoleEventLock::~ConsoleEventLock() {
  LeaveCriticalSection(&Events().lock);
}

std::string EnvironmentValue(const std::string& name) {
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return {};
  // The block is "NAME=value" entries, each ended by a NUL, then one more NUL.
  std::vector<const char*> entries;
  for (const char* entry = block; *entry != '\0'; entry += strlen(entry) + 1) {
    entries.push_back(entry);
  }
  entries.push_back(nullptr);
  std::string value = FindEnvironmentValue(entries.data(), name);
  FreeEnvironmentStringsA(block);
  return value;
}

const bool kOnWindows = true;

int ActiveCodePage() {
  return static_cast<int>(GetACP());
}

std::vector<uint32_t> CaptureCodeAddresses(int skip, int max) {
  std::vector<void*> frames(static_cast<size_t>(max > 0 ? max : 0));
  if (frames.empty()) return {};
  // One more frame for this function itself, as on the other platforms.
  const WORD count = RtlCaptureStackBackTrace(
      static_cast<DWORD>(skip + 1), static_cast<DWORD>(frames.size()), frames.data(), nullptr);
  std::vector<uint32_t> addresses;
  for (WORD i = 0; i < count; ++i) {
    addresses.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frames[i])));
  }
  return addresses;
}

namespace {

// The system's text for an error number, without its full stop.
std::string SystemErrorText(DWORD error) {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' '))
    --length;
  return length > 0 ? std::string(text, length) : "system error " + std::to_string(error);
}

bool WriteAll(DWORD which, const std::string& text, std::string* failure) {
  const HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (failure != nullptr) *failure = "no such handle";
    return text.empty();
  }
  size_t done = 0;
  while (done < text.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1 << 20));
    DWORD written = 0;
    if (!WriteFile(out, text.data() + done, chunk, &written, nullptr) || written == 0) {
      if (failure != nullptr) *failure = SystemErrorText(GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

// The signal the command-line mode noted; the console event handler's
// thread writes it.
volatile LONG notedSignal = 0;

BOOL WINAPI NoteConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&notedSignal, event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this handler returns: it waits, and the run
      // ends itself after the file it converts.
      InterlockedExchange(&notedSignal, SIGTERM);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool WriteStandardOutput(const std::string& text, std::string* failure) {
  return WriteAll(STD_OUTPUT_HANDLE, text, failure);
}

bool WriteStandardError(const std::string& text, std::string* failure) {
  return WriteAll(STD_ERROR_HANDLE, text, failure);
}

void KeepRunningOnBrokenPipe() {}

void NoteTerminationSignals() {
  InterlockedExchange(&notedSignal, 0);
  SetConsoleCtrlHandler(NoteConsoleEvent, TRUE);
}

int TerminationNoted() {
  return static_cast<int>(InterlockedCompareExchange(&notedSignal, 0, 0));
}

int SignalledExitStatus(int) {
  return static_cast<int>(kControlCExit);
}

void EndAsSignalled(int sig) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(SignalledExitStatus(sig)));
}

void Halt(int exitCode) {
  // A Ctrl-C from here on waits for the end that is already under way.
  EnterCriticalSection(&Events().lock);
  Process.ExitCode = exitCode;
  RunExitProcs();
  if (Process.ErrorPending) WriteStandardOutput(PlatformErrorReport(Process));
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(Process.ExitCode));
}

void HoldTerminationSignals(bool hold) {
  EventState& state = Events();
  if (hold == state.held) return;
  state.held = hold;
  if (hold) {
    EnterCriticalSection(&state.lock);
  } else {
    LeaveCriticalSection(&state.lock);
  }
}

// Windows keeps rights by account, not by process: a run acts as whoever
// started it.
bool RunningAsRoot() {
  return false;
}

uint32_t RunningUser() {
  return 0;
}

bool FindAccount(const std::string&, uint32_t, Account& account) {
  account = Account{};
  return false;
}

std::string TakeRightsOf(const Account&) {
  return "a run on Windows acts as the account that started it";
}
