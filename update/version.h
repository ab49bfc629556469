#pragma once
// The program's version, as --version prints it. It is written here and
// nowhere else: CMake reads this line for the project's version, and the
// Debian package takes its version from there.

constexpr const char* kProgramVersion = "1.0.0";
