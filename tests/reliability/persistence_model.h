#pragma once
// What a power cut may leave of a run: from the file-system operations a run
// made, in order, every state a file system may keep when the power fails
// after any of them, and the checks that every configuration file survives
// each such state.
//
// The persistence model is deliberately weaker than any real file system:
// - data written to a file and each change of its size (a write that makes
//   the file longer changes it too) may be lost, one by one and in any
//   combination, until the file is flushed (fsync or fdatasync);
// - a change of a file's mode or owner may be lost until fsync of the file
//   (fdatasync does not promise it);
// - a directory operation (create, link, rename, unlink) may be lost until
//   its directory is flushed (both directories, for a rename from one to
//   another); until then any of them may be kept or lost, whatever became of
//   the operations before or after it in the same or another directory.
//   Flushing a file never makes a name durable: some file systems do so, but
//   nothing promises it;
// - a rename is atomic: both names change, or neither;
// - sync and syncfs make everything durable. sync_file_range only starts the
//   write-back and makes nothing durable.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

using InodeId = int;

enum class OpKind {
  Create,          // Directory/Name now names Inode, a new file
  Link,            // Directory/Name now names Inode too
  Rename,          // Directory/Name moves to ToDirectory/ToName, replacing what that named
  Unlink,          // Directory/Name names nothing any more
  Write,           // Inode's bytes [Offset, Offset + Length)
  SetSize,         // Inode's size becomes Length
  SetAttributes,   // Inode's mode or owner
  FlushFile,       // fsync of Inode
  FlushFileData,   // fdatasync of Inode: its data and size, not its mode or owner
  FlushDirectory,  // fsync of Directory
  FlushAll,        // sync, syncfs
};

struct FsOperation {
  OpKind Kind = OpKind::Write;
  std::string Directory, Name;
  std::string ToDirectory, ToName;
  InodeId Inode = -1;
  uint64_t Offset = 0, Length = 0;
  // Made by the same system call as the operation before it (the data of a
  // write and the size it gave the file): no crash falls between the two.
  bool SameCall = false;
  // The system call as traced, for the report of a failing state.
  std::string Call;
};

// The files before the run: which directory entry names which file, and
// each file's size. Their bytes are version "original".
struct FsImage {
  std::map<std::pair<std::string, std::string>, InodeId> Entries;  // (directory, name) -> file
  std::map<InodeId, uint64_t> Sizes;
};

struct OperationLog {
  FsImage Start;
  std::vector<FsOperation> Operations;
};

// A configuration file whose fate is checked: its own name, and the backup
// names a conversion may give its old records.
struct CheckedFile {
  std::string Directory, Name;
  std::string BackupDirectory;
  std::vector<std::string> BackupNames;
};

struct CrashCheck {
  bool WholeDirectory = false;  // built as states of the whole directory
  uint64_t CrashPoints = 0;     // the moments between two system calls, and before and after all
  // States built and checked: one for each crash point, configuration file
  // and choice of what is kept of the operations that can change that file
  // (WholeDirectory: for each crash point and choice of what is kept of
  // every operation in doubt).
  uint64_t StatesChecked = 0;
  // The crash states of the whole directory at these crash points: every
  // choice of what is kept of every operation in doubt.
  long double StatesCovered = 0;
  // Crash points (for each file) with more operations in doubt than every
  // combination of them could be built for; see kExhaustiveLimit.
  uint64_t ReducedPoints = 0;
  uint64_t FailingStates = 0;
  std::vector<std::string> Failures;  // the first few failing states, each with what was kept
  std::string Summary() const;
};

// Up to this many operations in doubt for one file at one crash point,
// every combination of them is built; above it, a family of combinations
// (none, all, every prefix, all but one, one alone) and ReducedPoints says
// how often.
constexpr size_t kExhaustiveLimit = 16;

// Every state a power cut after any operation of `log` may leave, checked
// for each of `files`:
// - the file's own name holds its complete old file (the original bytes,
//   size, mode and owner) or its complete new one (what it holds when the
//   run has ended, bytes and size, mode and owner);
// - whenever it holds the new one, a backup name holds the complete old
//   records;
// - no backup name the run made holds anything but a complete copy of the
//   old file;
// - once the run has ended, a file it converted stays converted.
// The bytes the run leaves behind are not the model's business: the caller
// checks them once, after the run, against the expected conversion.
// The states are built file by file, from the operations that can change
// what each file's names hold; WholeDirectory builds the states of the whole
// directory instead: far more of them, and the same verdict.
// One state a power cut may leave: what every name under the root names,
// and what each of those files holds.
struct StateFile {
  uint64_t Size = 0;
  // Each range of bytes with the version that wrote it: 0 the file's bytes
  // before the run, i + 1 those operation i wrote. Bytes within the size
  // that no range covers read as zeros.
  struct Range {
    uint64_t Start = 0, End = 0;
    int Version = 0;
  };
  std::vector<Range> Ranges;
  // The operation whose change of mode or owner the file kept last; -1: it
  // has the mode and owner it had before the run, or was made with.
  int Attributes = -1;
};
struct CrashState {
  size_t UpTo = 0;  // the operations made before the power cut
  std::map<std::pair<std::string, std::string>, InodeId> Names;  // (directory, name) -> file
  std::map<InodeId, StateFile> Files;                            // every file a name names
};
// The state after the first `upTo` operations of `log` that keeps those
// `kept` keeps.
CrashState BuildState(const OperationLog& log, size_t upTo,
                      const std::function<bool(size_t)>& kept);

enum class Enumeration { FileByFile, WholeDirectory };
// `visit`, when given, is shown every state built, once it is checked.
CrashCheck CheckCrashStates(const OperationLog& log, const std::vector<CheckedFile>& files,
                            Enumeration enumeration = Enumeration::FileByFile,
                            const std::function<void(const CrashState&)>& visit = {});
