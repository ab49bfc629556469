#pragma once
// The program-wide state of the update utility.

#include <string>

struct ProgramState {
  bool BatchMode = false;  // first argument exactly "/FORCE"
  bool SfiMode = false;    // first argument "-SFI" in any case
  std::string ConfigDir;   // the configuration directory as shown, never used on disk
  // The same directory as the user gave it (with the same separator added
  // and the same cut): the leading part of every configuration file path.
  // The shown form is upper-cased, and on a case-sensitive file system that
  // spelling may name another directory.
  std::string ConfigDirOnDisk;
  bool ConvertedAny = false;  // a conversion has started; never cleared
  // Whose rights the run took, when root took another account's for the
  // configuration directory; shown on the status line.
  std::string ActingAs;
};
extern ProgramState Program;

inline const std::string TargetVersion = "6.01";
