/*
 * Turns a recorded fatal runtime error into two console lines at the end of the program.
 * DosErrorText maps an error number to its text through a fixed table, and HexWord formats the
 * error address. RuntimeErrorHandler, once InstallRuntimeErrorHandler registers it as an exit
 * procedure, prints both lines and sets the exit code.
 */
#include "errors/runtime_error.h"

#include <array>
#include <utility>

#include "errors/message_writer.h"
#include "platform/common/hex_digits.h"
#include "platform/process.h"
#include "textui/console.h"

namespace {

constexpr std::array<std::pair<uint16_t, const char*>, 49> kErrorTexts = {{
    {1, "Invalid DOS functioncode"},
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Invalid file handle"},
    {8, "Not enough memory"},
    {10, "Invalid environment"},
    {11, "Invalid format"},
    {12, "Invalid file access code"},
    {15, "Invalid drive number"},
    {16, "Cannot remove current directory"},
    {17, "Cannot rename across drives"},
    {18, "No more files"},
    {100, "Disk read error"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Invalid numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown media type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check error"},
    {202, "Stack overflow error"},
    {203, "Heap overflow error"},
    {204, "Invalid pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Invalid floating point operation"},
    {208, "Overlay manager not installed"},
    {209, "Overlay file read error"},
    {210, "Object not initialized"},
    {211, "Call to abstract method"},
    {212, "Stream registration error"},
    {213, "Collection index out of range"},
    {214, "Collection overflow error"},
}};

}  // namespace

std::string DosErrorText(uint16_t number) {
  // A linear search over the 49 entries; a number missing from the table, such as 7, gives
  // "Unknown runtime error #7".
  for (const auto& [n, text] : kErrorTexts) {
    if (n == number) return text;
  }
  return "Unknown runtime error #" + std::to_string(number);
}

std::string HexByte(uint8_t value) {
  return HexDigits(value, 2);
}

std::string HexWord(uint16_t value) {
  return HexDigits(value, 4);
}

void RuntimeErrorHandler() {
  // Without a pending error the handler changes nothing, neither the console nor the exit code.
  if (!Process.ErrorPending) return;
  Console.CurrentAttr = 7;
  // The line break starts the report on a fresh line.
  ConsoleWrite("\r\n");
  MessageWrite(0, 0, '!', DosErrorText(Process.ErrorNumber) + ", program aborted.");
  // The address is split into its high and low 16 bits: 0x12345678 prints as 1234:5678.
  MessageWrite(0, 0, '!',
               "Error address : " + HexWord(static_cast<uint16_t>(Process.ErrorAddress >> 16)) +
                   ":" + HexWord(static_cast<uint16_t>(Process.ErrorAddress & 0xFFFF)));
  // Exit code 254 replaces whatever the program had set.
  Process.ExitCode = 254;
}

void InstallRuntimeErrorHandler() {
  AddExitProc(RuntimeErrorHandler);
}
