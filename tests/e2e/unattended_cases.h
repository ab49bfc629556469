#pragma once
// The plain command-line mode (--yes, --dry-run) through a real executable
// with plain pipes and no terminal: a table of configuration directories,
// what each run must print, its exit status, and the directory afterwards.
// The POSIX build and the Windows build under Wine run the same table.

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

enum class FileState { Old, New, Damaged };

// How the run is told where the configuration is.
enum class DirectoryForm {
  WithSeparator,     // --yes DIR/
  WithoutSeparator,  // --yes DIR
  TirvenOnly,        // --yes, TIRVEN=DIR
  Neither,           // --yes, no TIRVEN
  Missing,           // --yes DIR/nowhere
};

struct UnattendedCase {
  explicit UnattendedCase(const char* caseName) : name(caseName) {}
  UnattendedCase& Files(std::map<std::string, FileState> f) { return files = std::move(f), *this; }
  UnattendedCase& Taken(std::vector<std::string> t) { return taken = std::move(t), *this; }
  UnattendedCase& Form(DirectoryForm f) { return form = f, *this; }
  UnattendedCase& ReadOnly(std::string file) { return readOnly = std::move(file), *this; }
  UnattendedCase& Exit(int status) { return exit = status, *this; }
  UnattendedCase& Lines(std::vector<std::string> l) { return lines = std::move(l), *this; }
  UnattendedCase& Error(std::string text) { return error = std::move(text), *this; }
  UnattendedCase& Converted(std::map<std::string, std::string> c) {
    return converted = std::move(c), *this;
  }
  UnattendedCase& Outcomes(std::vector<std::string> o) { return outcomes = std::move(o), *this; }
  UnattendedCase& HoldLock(std::vector<std::string> a) {
    return holdLock = true, arguments = std::move(a), *this;
  }

  const char* name;
  std::map<std::string, FileState> files;  // a file not named is not there
  std::vector<std::string> taken;          // names already there (earlier backups)
  DirectoryForm form = DirectoryForm::WithSeparator;
  // A file made read-only; where the tests run as root, the directory goes
  // to another user who then runs the program.
  std::string readOnly;
  int exit = 0;
  // Standard output, line by line; '@' stands for the directory as shown.
  std::vector<std::string> lines;
  std::string error;  // a text standard error must hold ('@' as above); empty: nothing
  // The files converted, each with the backup name it gets.
  std::map<std::string, std::string> converted;
  // The outcome words --json gives each file, in order (a dry run says
  // would_convert for converted).
  std::vector<std::string> outcomes;
  // The test holds the directory's lock while the program runs with
  // `arguments` added; '%' in `lines` stands for the holder as named. The
  // Windows build does not see the lock of a POSIX process.
  bool holdLock = false;
  std::vector<std::string> arguments;
};

inline void PrintTo(const UnattendedCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<UnattendedCase>& UnattendedCases();

// How to start one build of the program: the words before the program's own
// arguments ({exe} or {"wine", exe}) and what it needs in its environment.
struct ProgramUnderTest {
  std::vector<std::string> Command;
  std::vector<std::string> Environment;  // added to the test's own, TIRVEN removed
  bool Posix = true;
};

// How the run reports: lines for people, --quiet (only the files that
// changed or need attention), or --json.
enum class ReportForm { Lines, Quiet, Json };

// Builds the case's directory in a scratch directory, runs the program
// (with --dry-run first, which must change nothing and say the same in its
// "would" form, then for real) and checks output, exit status and files.
void RunUnattendedCase(const ProgramUnderTest& program, const UnattendedCase& c,
                       ReportForm form = ReportForm::Lines);
