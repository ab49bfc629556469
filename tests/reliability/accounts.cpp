/*
 * Test helpers that set up files owned by bare numeric accounts, run the program as one of those
 * accounts, and compare on-disk state down to the inode. Own, MakeDirectory, PutFile and PutLink
 * build a fixture and throw on the first failing call. Inspect captures a Tree before and after a
 * run, and Unchanged compares the two. RunProgram drives the batch mode through a terminal and the
 * command-line modes through pipes. Both paths run Preparation in the child before exec.
 */
#include "accounts.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "reliability_support.h"
#include "support/piped_program.h"

namespace fs = std::filesystem;

std::vector<std::string> AsAccount(const Account& who) {
  std::vector<std::string> words = {"setpriv", "--reuid=" + std::to_string(who.uid),
                                    "--regid=" + std::to_string(who.gid)};
  // With no extra group, the supplementary list is cleared rather than left as the caller's.
  words.push_back(who.extraGroup != 0 ? "--groups=" + std::to_string(who.extraGroup)
                                      : "--clear-groups");
  return words;
}

std::function<void()> Preparation(Account who) {
  return [who] {
    // Each step runs in the forked child, so any failure uses _exit and leaves the parent's state
    // and handlers untouched.
    umask(022);
    const rlimit limit{kFileLimit, kFileLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    // Root keeps its ids but still gets the umask and the file size limit.
    if (who.uid == 0) return;
    const gid_t extra = who.extraGroup;
    // The order is required: once setuid drops root, the process can no longer change its groups
    // or gid. A count of 0 clears the supplementary groups.
    if (setgroups(extra != 0 ? 1 : 0, &extra) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0)
      _exit(125);
  };
}

void Own(const std::string& path, const Account& who, mode_t mode) {
  // chmod comes after lchown so that a mode with setuid or setgid bits survives, because chown may
  // clear them. chmod ignores the umask, so the result is exactly `mode`.
  if (lchown(path.c_str(), who.uid, who.gid) != 0 || chmod(path.c_str(), mode) != 0)
    throw std::runtime_error("cannot give " + path + " its owner and mode");
}

std::string MakeDirectory(const std::string& path, const Account& who, mode_t mode) {
  // The directory starts as 0700 and only gets `mode` after its owner is set.
  if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
  Own(path, who, mode);
  return path;
}

void PutFile(const std::string& path, const std::string& bytes, const Account& who, mode_t mode) {
  WriteFileBytes(path, bytes);
  Own(path, who, mode);
}

void PutLink(const std::string& path, const std::string& target, const Account& who) {
  if (symlink(target.c_str(), path.c_str()) != 0 || lchown(path.c_str(), who.uid, who.gid) != 0)
    throw std::runtime_error("cannot make the link " + path);
}

std::string Describe(const Node& node) {
  std::ostringstream text;
  // The mode is masked to its permission bits and printed in octal, so 0100640 shows as 640.
  text << node.kind << " " << node.bytes.size() << " bytes, " << node.uid << ":" << node.gid
       << " mode " << std::oct << (node.mode & 07777) << std::dec << ", " << node.links
       << " links, inode " << node.ino;
  return text.str();
}

Tree Inspect(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    struct stat st;
    // An entry that lstat cannot read, such as one removed during the walk, is left out.
    if (lstat(path.c_str(), &st) != 0) continue;
    Node node;
    node.uid = st.st_uid;
    node.gid = st.st_gid;
    node.mode = st.st_mode;
    node.links = st.st_nlink;
    node.dev = st.st_dev;
    node.ino = st.st_ino;
    if (S_ISREG(st.st_mode)) {
      node.kind = 'f';
      node.bytes = ReadFileBytes(path);
    } else if (S_ISDIR(st.st_mode)) {
      node.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      node.kind = 'l';
      node.bytes = fs::read_symlink(path).string();
    } else if (S_ISFIFO(st.st_mode)) {
      node.kind = 'p';
    }
    // The key is relative to `dir`, which must have no trailing separator. For dir "/t/x",
    // "/t/x/config/a" becomes "config/a".
    tree[path.substr(dir.size() + 1)] = node;
  }
  return tree;
}

::testing::AssertionResult Unchanged(const Tree& before, const Tree& after) {
  std::ostringstream faults;
  for (const auto& [name, node] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      faults << "\n  " << name << " is gone";
    } else if (!(now->second == node)) {
      faults << "\n  " << name << " was " << Describe(node) << ", is " << Describe(now->second)
             << (now->second.bytes != node.bytes ? " (other bytes)" : "");
    }
  }
  // Names that appear only after the run are reported too.
  for (const auto& [name, node] : after) {
    if (before.count(name) == 0) faults << "\n  " << name << " is new: " << Describe(node);
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << faults.str();
}

std::vector<std::string> LinesAbout(const std::string& output, const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.find(path + ":") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Yes:
      return "--yes";
    case Mode::DryRun:
      return "--dry-run";
    case Mode::Batch:
      return "/FORCE";
  }
  return "";
}

RunResult RunProgram(Mode mode, const std::string& dir, const Account& who,
                     const std::string& swapAt, const std::string& swapCommand,
                     const std::vector<std::string>& before) {
  // A swap command switches to the fault build and passes its step and command through the
  // environment.
  const std::string program = swapCommand.empty() ? ProgramPath() : TIRVEN_FAULTS_EXE;
  std::vector<std::string> extra;
  if (!swapCommand.empty())
    extra = {"TIRVEN_SWAP_AT=" + swapAt, "TIRVEN_SWAP_COMMAND=" + swapCommand};
  RunResult run;
  if (mode == Mode::Batch) {
    // Batch mode takes the directory with its separator, and `before` is not used here.
    const BatchRun batch = RunBatch(dir + "/", [&](PtyOptions& options) {
      options.Argv[0] = program;
      options.Environment = ProgramEnvironment(extra);
      // The working directory is "/" so the run never depends on the caller's directory, which the
      // account may not be able to enter.
      options.WorkingDirectory = "/";
      options.BeforeExec = Preparation(who);
    });
    run.ended = batch.Finished && batch.Exit.Exited;
    run.status = batch.Exit.Code;
    run.output = batch.Output;
    run.screens = batch.Screens;
    return run;
  }
  PipedOptions options;
  options.Argv = before;
  options.Argv.insert(options.Argv.end(),
                      {program, mode == Mode::Yes ? "--yes" : "--dry-run", dir});
  options.Environment = ProgramEnvironment(extra);
  options.WorkingDirectory = "/";
  options.BeforeExec = Preparation(who);
  PipedProgram piped(options);
  const PipedResult result = piped.Finish(10000);
  // A run counts as ended only if it started, did not time out and was not stopped by a signal.
  run.ended = result.Started && !result.TimedOut && result.Signal == 0;
  run.status = result.Status;
  // Standard output is followed by standard error, not interleaved.
  run.output = result.Output + result.Errors;
  run.errors = result.Errors;
  return run;
}
