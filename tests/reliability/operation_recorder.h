#pragma once
// The file-system operations a run of the real executable makes, read from
// strace's log of its system calls, for the persistence model.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persistence_model.h"
#include "reliability_support.h"

// strace's options for a log the recorder reads: every call that changes a
// file, a name or a descriptor's position, descriptors decoded to paths.
std::vector<std::string> RecordingStraceOptions(const std::string& logPath);

// Turns the log, line by line, into operations on the files under `root`,
// starting from what `root` holds when the recorder is made (before the
// run). Whatever is outside `root` (the terminal, libraries) is left out. A
// call the model cannot follow (a directory made or renamed under `root`, a
// copy inside the kernel, a thread's call cut in two) stops the recording
// with Problem(), rather than leave a gap in what the model sees.
class OperationRecorder {
 public:
  explicit OperationRecorder(const std::string& root);

  // False, with Problem(), once a line cannot be followed.
  bool Take(const std::string& line);
  const OperationLog& Log() const { return log_; }
  const std::string& Problem() const { return problem_; }

  // One line of strace's log read as a call.
  struct TracedCall;

 private:
  struct Node {
    char Kind = 'f';  // 'f' file, 'd' directory, 'l' symbolic link
    InodeId Inode = -1;
    std::string Target;  // of a link
  };
  struct Descriptor {
    char Kind = 'o';  // 'f' a file under root, 'd' a directory under root, 'o' other
    InodeId Inode = -1;
    std::string Path;  // of a directory
    bool Append = false;
    std::shared_ptr<uint64_t> Position = std::make_shared<uint64_t>(0);
  };

  // What a call of one name does to the model; false when it cannot be
  // followed. EvenIfFailed: the call is taken when it failed too.
  struct Handler {
    bool (OperationRecorder::*Apply)(const TracedCall& call) = nullptr;
    bool EvenIfFailed = false;
  };
  static const std::map<std::string, Handler>& Handlers();

  bool Close(const TracedCall& call);
  bool CloseRange(const TracedCall& call);
  bool Open(const TracedCall& call);
  bool Duplicate(const TracedCall& call);
  bool Read(const TracedCall& call);
  bool Seek(const TracedCall& call);
  bool Write(const TracedCall& call);
  bool WriteAtOffset(const TracedCall& call);
  bool Truncate(const TracedCall& call);
  bool Flush(const TracedCall& call);
  bool FlushAll(const TracedCall& call);
  // A call that changes a file in a way the model does not follow.
  bool Unfollowed(const TracedCall& call);
  bool Link(const TracedCall& call);
  bool Rename(const TracedCall& call);
  bool Unlink(const TracedCall& call);
  bool SetAttributes(const TracedCall& call);
  bool MakeDirectoryOrLink(const TracedCall& call);

  // Argument n as strace printed it; empty past the last.
  static std::string Argument(const TracedCall& call, size_t n);
  // The descriptor in argument n, if the recorder knows it; FileAt only
  // when it is a file under root.
  Descriptor* DescriptorAt(const TracedCall& call, size_t n);
  Descriptor* FileAt(const TracedCall& call, size_t n);
  // The path named by the directory descriptor in argument `dirArg` (-1:
  // none) and the name in argument `nameArg`.
  std::string PathAt(const TracedCall& call, int dirArg, size_t nameArg) const;
  const Node* NodeAt(const std::string& path) const;
  // An operation on the entry `path` names.
  static FsOperation EntryAt(const std::string& path);

  void Scan(const std::string& directory);
  bool Under(const std::string& path) const;
  // The path a call's directory descriptor and name make, absolute and
  // without "." and "..".
  std::string PathOf(const std::string& directory, const std::string& name) const;
  // Follows links under root; empty (with a problem) when they loop.
  std::string Resolve(const std::string& path, bool followLast);
  void Add(FsOperation op, bool sameCall = false);
  void WriteAt(InodeId inode, uint64_t offset, uint64_t bytes, bool sameCall);
  bool Fail(const std::string& why);

  std::string root_;
  std::map<std::string, Node> nodes_;  // by absolute path
  std::map<InodeId, uint64_t> sizes_;
  std::map<long, Descriptor> descriptors_;
  InodeId nextInode_ = 1;
  OperationLog log_;
  std::string line_;  // the call being taken, for the operations it makes
  std::string problem_;
};

// A run of the program under strace on a pseudo-terminal, every key wait
// answered with Enter, and the operations it made under `root`.
struct RecordedRun {
  BatchRun Run;
  OperationLog Log;
  std::string Problem;  // why the log could not be followed; empty when it could
};

// Runs `command` (the executable and its arguments: batch mode, or any other
// way of running the program) and records it. `environment` is added to the
// program's environment; `straceOptions` adds strace options, such as a
// fault injected into a call. `beforeExec` runs before strace starts (its
// standard output, which the program gets too, moved elsewhere).
RecordedRun RecordRun(const std::vector<std::string>& command, const std::string& root,
                      const std::vector<std::string>& environment = {},
                      const std::vector<std::string>& straceOptions = {},
                      std::function<void()> beforeExec = {});
