// The platform-neutral half of the process services: the command line as
// main gave it, the end-of-program handlers and the runtime error report.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/dos_names.h"
#include "platform/common/hex_digits.h"
#include "platform/file_services.h"
#include "platform/process.h"

ProcessState Process;

namespace {
std::vector<std::string> commandLine;
}  // namespace

void SetCommandLine(int argc, char** argv) {
  commandLine.assign(argv, argv + argc);
}

std::string CommandArgument(int n) {
  if (n < 0 || n >= static_cast<int>(commandLine.size())) return {};
  return commandLine[n];
}

std::string FindEnvironmentValue(const char* const* environment, const std::string& name) {
  if (environment == nullptr || name.empty()) return {};
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals != nullptr &&
        EqualIgnoringAsciiCase(std::string_view(*entry, static_cast<size_t>(equals - *entry)),
                               name))
      return std::string(equals + 1);
  }
  return {};
}

void AddExitProc(ExitProc proc) {
  Process.ExitProcs.push_back(proc);
}

void AddFinalProc(ExitProc proc) {
  Process.FinalProcs.push_back(proc);
}

void RunExitProcs() {
  // Each handler is taken off the list before it runs, so a handler that
  // ends the program again does not run twice.
  while (!Process.ExitProcs.empty()) {
    ExitProc proc = Process.ExitProcs.back();
    Process.ExitProcs.pop_back();
    proc();
  }
  while (!Process.FinalProcs.empty()) {
    ExitProc proc = Process.FinalProcs.back();
    Process.FinalProcs.pop_back();
    proc();
  }
}

std::string PlatformErrorReport(const ProcessState& state) {
  std::string report = "Runtime error " + std::to_string(state.ErrorNumber) + " at $" +
                       HexDigits(state.ErrorAddress, 8) + "\n";
  for (uint32_t address : state.Trace) report += "  $" + HexDigits(address, 8) + "\n";
  report += "\n";
  return report;
}

void RunError(uint16_t number) {
  // A second error while the handlers run (say, a console that fails while
  // the report is written) must not start the report over.
  if (Process.ErrorPending) Halt(Process.ExitCode);
  Process.ErrorPending = true;
  Process.ErrorNumber = number;
  Process.Trace = CaptureCodeAddresses(1, 8);
  // The code address of an error is the return address into the code that
  // raised it.
  Process.ErrorAddress = Process.Trace.empty() ? 0 : Process.Trace.front();
  Halt(number);
}

void ResetPlatformState() {
  Process = ProcessState{};
  FileMode = 2;
}
