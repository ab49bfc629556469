// tirven-update: converts the TIRVEN configuration files to the 6.01 layout.

#include <string>
#include <vector>

#include "platform/file_services.h"
#include "platform/process.h"
#include "update/command_line.h"
#include "update/entry.h"
#include "update/program_state.h"
#include "update/unattended.h"
#include "update/version.h"

int main(int argc, char** argv) {
  SetCommandLine(argc, argv);
  const CommandLineRequest request = ReadRequest(std::vector<std::string>(argv + 1, argv + argc));
  switch (request.Kind) {
    case RunKind::Help:
      WriteStandardOutput(kUsageText);
      return 0;
    case RunKind::Version:
      WriteStandardOutput(std::string("tirven-update ") + kProgramVersion +
                          " (converts to version " + TargetVersion + ")\n");
      return 0;
    case RunKind::Mistake:
      WriteStandardError("tirven-update: " + request.Message + "\nTry 'tirven-update --help'.\n");
      return kExitUsage;
    case RunKind::Unattended:
      return RunUnattended(request, PlatformFiles());
    case RunKind::Screens:
      break;
  }
  StartUp();
  MainSequence();
  Halt(0);
}
