#pragma once
// The report of a fatal runtime error (RunError, in the process services,
// records it and ends the program): two lines on the console at the end.

#include <cstdint>
#include <string>

// Registered during start-up; at the end of the program it reports a pending
// runtime error on the console and sets exit code 254.
void RuntimeErrorHandler();
void InstallRuntimeErrorHandler();

std::string DosErrorText(uint16_t number);
std::string HexByte(uint8_t value);
std::string HexWord(uint16_t value);
