#pragma once
// Accounts that own configuration directories and files and run the
// program: files and directories made with an owner and a mode, the
// program run as one of them in each of its modes, and what lies on disk
// before and after, down to owners, modes and inodes. Tests that use them
// run as root; the accounts are bare numbers, none is added to the machine.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// ---- Who ------------------------------------------------------------------

struct Account {
  uid_t uid;
  gid_t gid;
  gid_t extraGroup;  // a supplementary group, or 0 for none
};
constexpr Account kRoot{0, 0, 0};

// The words that run a program as `who`.
std::vector<std::string> AsAccount(const Account& who);

// What a file may grow to in a run: a program that fills the disk stops at
// it (SIGXFSZ) instead.
constexpr rlim_t kFileLimit = rlim_t{16} << 20;

// Runs in the program's process before exec: the usual umask, the file size
// limit and, unless it is root, the account's ids.
std::function<void()> Preparation(Account who);

// ---- Making -----------------------------------------------------------------

// Gives `path` an owner and a mode; a link (its own owner) is made with
// PutLink. Each throws std::runtime_error when it cannot.
void Own(const std::string& path, const Account& who, mode_t mode);
// A new directory; its path.
std::string MakeDirectory(const std::string& path, const Account& who, mode_t mode);
void PutFile(const std::string& path, const std::string& bytes, const Account& who, mode_t mode);
void PutLink(const std::string& path, const std::string& target, const Account& who);

// ---- What is on disk ------------------------------------------------------

// An entry as lstat sees it: what it holds, whose it is, and which inode.
struct Node {
  char kind = '?';    // 'f' file, 'd' directory, 'l' symbolic link, 'p' FIFO, '?' other
  std::string bytes;  // a file's bytes, a link's target
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // type and permission bits
  nlink_t links = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Node&) const = default;
};
std::string Describe(const Node& node);

// Every entry below `dir`, by its path relative to it; links are not
// followed.
using Tree = std::map<std::string, Node>;
Tree Inspect(const std::string& dir);
// Every entry as it was: the same names, bytes, owners, modes and inodes.
::testing::AssertionResult Unchanged(const Tree& before, const Tree& after);

// The lines of a run's output that are about `path`.
std::vector<std::string> LinesAbout(const std::string& output, const std::string& path);

// ---- A run ------------------------------------------------------------------

enum class Mode { Yes, DryRun, Batch };
const char* ModeName(Mode mode);

struct RunResult {
  bool ended = false;  // ended by itself in time, not by a signal
  int status = -1;
  std::string output;  // standard output and error, or what the terminal got
  std::string errors;  // standard error alone (not for Mode::Batch)
  std::vector<std::string> screens;
};

// The program over `dir` as `who`; with a swap command, the fault build
// that runs it at step `swapAt`. `before` goes in front of the program's
// words (strace and its options), for the command-line modes only.
RunResult RunProgram(Mode mode, const std::string& dir, const Account& who,
                     const std::string& swapAt = "", const std::string& swapCommand = "",
                     const std::vector<std::string>& before = {});
