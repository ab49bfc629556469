// The persistence model and the recorder on small hand-made logs: a
// conversion in the safe order passes, and each way of getting the order
// wrong fails, with the state it fails in.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "operation_recorder.h"
#include "persistence_model.h"
#include "support/faulty_files.h"

namespace {

const std::string kConfig = "/c", kShared = "/s";
constexpr InodeId kOld = 1, kNew = 2, kCopy = 3;

FsOperation Entry(OpKind kind, const std::string& dir, const std::string& name, InodeId inode) {
  FsOperation op;
  op.Kind = kind;
  op.Directory = dir;
  op.Name = name;
  op.Inode = inode;
  return op;
}
FsOperation Link(const std::string& dir, const std::string& name, InodeId inode) {
  return Entry(OpKind::Link, dir, name, inode);
}
FsOperation Create(const std::string& dir, const std::string& name, InodeId inode) {
  return Entry(OpKind::Create, dir, name, inode);
}
FsOperation Unlink(const std::string& dir, const std::string& name, InodeId inode) {
  return Entry(OpKind::Unlink, dir, name, inode);
}
FsOperation Rename(const std::string& dir, const std::string& from, const std::string& to,
                   InodeId inode) {
  FsOperation op = Entry(OpKind::Rename, dir, from, inode);
  op.ToDirectory = dir;
  op.ToName = to;
  return op;
}
FsOperation OnFile(OpKind kind, InodeId inode, uint64_t offset = 0, uint64_t length = 0,
                   bool sameCall = false) {
  FsOperation op;
  op.Kind = kind;
  op.Inode = inode;
  op.Offset = offset;
  op.Length = length;
  op.SameCall = sameCall;
  return op;
}
FsOperation Write(InodeId inode, uint64_t offset, uint64_t length) {
  return OnFile(OpKind::Write, inode, offset, length);
}
// The size a write past the end gives the file, in the same call.
FsOperation Grow(InodeId inode, uint64_t size) {
  return OnFile(OpKind::SetSize, inode, 0, size, true);
}
FsOperation Truncate(InodeId inode, uint64_t size) {
  return OnFile(OpKind::SetSize, inode, 0, size);
}
FsOperation Mode(InodeId inode) {
  return OnFile(OpKind::SetAttributes, inode);
}
FsOperation Fsync(InodeId inode) {
  return OnFile(OpKind::FlushFile, inode);
}
FsOperation Fdatasync(InodeId inode) {
  return OnFile(OpKind::FlushFileData, inode);
}
FsOperation FsyncDir(const std::string& dir) {
  FsOperation op;
  op.Kind = OpKind::FlushDirectory;
  op.Directory = dir;
  return op;
}
FsOperation Sync() {
  FsOperation op;
  op.Kind = OpKind::FlushAll;
  return op;
}

using Ops = std::vector<FsOperation>;
Ops operator+(Ops a, const Ops& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// hatch.tvn, three old records of 214 bytes, in `dir`.
OperationLog LogOf(const Ops& ops, const std::string& dir = kConfig) {
  OperationLog log;
  log.Start.Entries[{dir, "hatch.tvn"}] = kOld;
  log.Start.Sizes[kOld] = 642;
  log.Operations = ops;
  return log;
}

CheckedFile Hatch(const std::string& dir = kConfig) {
  return {dir, "hatch.tvn", kConfig, {"hatch.bak", "hatch.ba1"}};
}

// The new records of hatch.tvn in its directory, from the hidden name on.
Ops NewRecords(const std::string& dir = kConfig) {
  return {Create(dir, ".hatch.tvn.new", kNew), Write(kNew, 0, 726), Grow(kNew, 726)};
}

const Ops kSafe = {Link(kConfig, "hatch.bak", kOld),
                   Create(kConfig, ".hatch.tvn.new", kNew),
                   Write(kNew, 0, 726),
                   Grow(kNew, 726),
                   Mode(kNew),
                   Fsync(kNew),
                   FsyncDir(kConfig),
                   Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew),
                   FsyncDir(kConfig)};

struct Case {
  const char* what;
  OperationLog log;
  std::string dir;      // of hatch.tvn
  std::string failure;  // empty: every state passes; else what the first failing state shows
};

TEST(PersistenceModel, EachOrderOfOperationsPassesOrFailsAsItShould) {
  const Case cases[] = {
      {"the safe order", LogOf(kSafe), kConfig, ""},
      {"no flush of the new file before the rename",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld)} + NewRecords() +
             Ops{Mode(kNew), FsyncDir(kConfig),
                 Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew), FsyncDir(kConfig)}),
       kConfig, "holds neither its complete old file nor its complete new one"},
      {"no flush of the directory after the link",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld)} + NewRecords() +
             Ops{Mode(kNew), Fsync(kNew), Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew),
                 FsyncDir(kConfig)}),
       kConfig, "no backup name holds the old records"},
      {"mode set after the flush of the new file",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld)} + NewRecords() +
             Ops{Fsync(kNew), Mode(kNew), FsyncDir(kConfig),
                 Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew), FsyncDir(kConfig)}),
       kConfig, "holds neither"},
      {"fdatasync, which does not promise the mode",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld)} + NewRecords() +
             Ops{Mode(kNew), Fdatasync(kNew), FsyncDir(kConfig),
                 Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew), FsyncDir(kConfig)}),
       kConfig, "holds neither"},
      {"no flush of the directory after the rename",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld)} + NewRecords() +
             Ops{Mode(kNew), Fsync(kNew), FsyncDir(kConfig),
                 Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew)}),
       kConfig, "was converted when the run ended, and the conversion is lost"},
      {"sync in place of every flush",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld)} + NewRecords() +
             Ops{Mode(kNew), Sync(), Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew), Sync()}),
       kConfig, ""},
      {"new records written straight into the file's own name",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld), FsyncDir(kConfig),
                 Unlink(kConfig, "hatch.tvn", kOld), Create(kConfig, "hatch.tvn", kNew),
                 Write(kNew, 0, 726), Grow(kNew, 726), Fsync(kNew), FsyncDir(kConfig)}),
       kConfig, "hatch.tvn names nothing"},
      {"the old file rewritten in place",
       LogOf(Ops{Truncate(kOld, 0), Write(kOld, 0, 726), Grow(kOld, 726), Fsync(kOld)}), kConfig,
       "holds neither"},
      {"a backup copied, flushed, then named",
       LogOf(Ops{Create(kConfig, ".hatch.bak.new", kCopy), Write(kCopy, 0, 642), Grow(kCopy, 642),
                 Fsync(kCopy), Rename(kConfig, ".hatch.bak.new", "hatch.bak", kCopy)} +
             NewRecords() +
             Ops{Mode(kNew), Fsync(kNew), FsyncDir(kConfig),
                 Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew), FsyncDir(kConfig)}),
       kConfig, ""},
      {"a backup copy named before its flush",
       LogOf(Ops{Create(kConfig, ".hatch.bak.new", kCopy), Write(kCopy, 0, 642), Grow(kCopy, 642),
                 Rename(kConfig, ".hatch.bak.new", "hatch.bak", kCopy), Fsync(kCopy)} +
             NewRecords() +
             Ops{Mode(kNew), Fsync(kNew), FsyncDir(kConfig),
                 Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew), FsyncDir(kConfig)}),
       kConfig, "backup hatch.bak holds something else than the complete old hatch.tvn"},
      {"a linked file: its backup's directory flushed before the rename in its own",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld), FsyncDir(kConfig)} + NewRecords(kShared) +
                 Ops{Mode(kNew), Fsync(kNew), Rename(kShared, ".hatch.tvn.new", "hatch.tvn", kNew),
                     FsyncDir(kShared)},
             kShared),
       kShared, ""},
      {"a linked file: only its own directory flushed, the backup's rename kept first",
       LogOf(Ops{Link(kConfig, "hatch.bak", kOld), FsyncDir(kShared)} + NewRecords(kShared) +
                 Ops{Mode(kNew), Fsync(kNew), Rename(kShared, ".hatch.tvn.new", "hatch.tvn", kNew),
                     FsyncDir(kShared), FsyncDir(kConfig)},
             kShared),
       kShared, "no backup name holds the old records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CrashCheck check = CheckCrashStates(c.log, {Hatch(c.dir)});
    const CrashCheck whole = CheckCrashStates(c.log, {Hatch(c.dir)}, Enumeration::WholeDirectory);
    EXPECT_EQ(check.ReducedPoints, 0u);
    EXPECT_EQ(whole.FailingStates > 0, check.FailingStates > 0);
    if (c.failure.empty()) {
      EXPECT_EQ(check.FailingStates, 0u) << check.Summary() << "\n"
                                         << (check.Failures.empty() ? "" : check.Failures[0]);
    } else {
      ASSERT_GT(check.FailingStates, 0u) << check.Summary();
      EXPECT_NE(check.Failures[0].find(c.failure), std::string::npos) << check.Failures[0];
    }
  }
}

// The states of the safe order, counted by hand: the link is in doubt until
// the first directory flush, the rename until the second; the new file's
// writes and mode matter only once the rename may have given it the name,
// and by then they are flushed. The data and size of one write are one call.
TEST(PersistenceModel, CountsEveryCombinationOfTheOperationsInDoubt) {
  const CrashCheck check = CheckCrashStates(LogOf(kSafe), {Hatch()});
  EXPECT_EQ(check.CrashPoints, 9u);
  // Before anything: 1. Link in doubt, up to the first flush: 2 at each of
  // 5 points. Then 1; the rename in doubt: 2; all durable: 1.
  EXPECT_EQ(check.StatesChecked, 1u + 5 * 2 + 1 + 2 + 1);
  EXPECT_EQ(check.FailingStates, 0u);
  // Those of the whole log: the link and the new name in doubt until the
  // first directory flush, the write's data and size and the mode until the
  // file's flush, the rename until the second directory flush.
  const CrashCheck whole = CheckCrashStates(LogOf(kSafe), {Hatch()}, Enumeration::WholeDirectory);
  EXPECT_EQ(whole.StatesChecked, 1u + 2 + 4 + 16 + 32 + 4 + 1 + 2 + 1);
  EXPECT_EQ(whole.StatesChecked, static_cast<uint64_t>(whole.StatesCovered));
}

// More writes in doubt than every combination of them can be built for:
// the reduced family still finds the state that fails, and says it was used.
TEST(PersistenceModel, ManyLostWritesAreStillCaught) {
  Ops ops = {Link(kConfig, "hatch.bak", kOld), FsyncDir(kConfig),
             Create(kConfig, ".hatch.tvn.new", kNew)};
  for (uint64_t block = 0; block < kExhaustiveLimit + 4; ++block) {
    ops.push_back(Write(kNew, block * 100, 100));
    ops.push_back(Grow(kNew, (block + 1) * 100));
  }
  ops = ops + Ops{Mode(kNew), Rename(kConfig, ".hatch.tvn.new", "hatch.tvn", kNew),
                  FsyncDir(kConfig), Fsync(kNew)};
  const CrashCheck check = CheckCrashStates(LogOf(ops), {Hatch()});
  EXPECT_GT(check.ReducedPoints, 0u);
  ASSERT_GT(check.FailingStates, 0u);
  EXPECT_NE(check.Failures[0].find("holds neither"), std::string::npos) << check.Failures[0];
}

// A few lines of strace's log as the recorder meets them: the operations it
// makes of them, with descriptors followed to files and positions kept.
TEST(OperationRecorder, TurnsTracedCallsIntoOperations) {
  TempDir root;
  root.Subdir("c");
  root.Write("c/hatch.tvn", std::string(642, 'x'));
  char* real = realpath(root.Path().c_str(), nullptr);
  const std::string c = std::string(real) + "/c";
  free(real);
  OperationRecorder recorder(root.Path());
  const std::string lines[] = {
      "7 write(1</dev/pts/3>, \"\"..., 20) = 20",
      "7 --- SIGWINCH {si_signo=SIGWINCH, si_code=SI_KERNEL} ---",
      "7 linkat(AT_FDCWD</>, \"" + c + "/hatch.tvn\", AT_FDCWD</>, \"" + c +
          "/hatch.bak\", AT_SYMLINK_FOLLOW) = 0",
      "7 openat(AT_FDCWD</>, \"" + c + "/.hatch.tvn.new\", O_WRONLY|O_CREAT|O_EXCL, 0666) = 6</x>",
      "7 openat(AT_FDCWD</>, \"" + c + "/missing\", O_RDONLY) = -1 ENOENT (No such file)",
      "7 write(6</x>, \"\"..., 500) = 500",
      "7 lseek(6</x>, 0, SEEK_CUR) = 500",
      "7 write(6</x>, \"\\\"a, b)\\\"\"..., 226) = 226",
      "7 pwrite64(6</x>, \"\"..., 10, 100) = 10",
      "7 fchmod(6</x>, 0640) = 0",
      "7 fsync(6</x>) = 0",
      "7 close(6</x>) = 0",
      "7 openat(AT_FDCWD</>, \"" + c + "\", O_RDONLY|O_DIRECTORY) = 6</x>",
      "7 fsync(6</x>) = 0",
      "7 rename(\"" + c + "/.hatch.tvn.new\", \"" + c + "/hatch.tvn\") = 0",
  };
  for (const std::string& line : lines) ASSERT_TRUE(recorder.Take(line)) << recorder.Problem();

  struct Expected {
    OpKind kind;
    std::string name;
    uint64_t offset, length;
  };
  const Expected expected[] = {
      {OpKind::Link, "hatch.bak", 0, 0},
      {OpKind::Create, ".hatch.tvn.new", 0, 0},
      {OpKind::Write, "", 0, 500},
      {OpKind::SetSize, "", 0, 500},
      {OpKind::Write, "", 500, 226},
      {OpKind::SetSize, "", 0, 726},
      {OpKind::Write, "", 100, 10},
      {OpKind::SetAttributes, "", 0, 0},
      {OpKind::FlushFile, "", 0, 0},
      {OpKind::FlushDirectory, "", 0, 0},
      {OpKind::Rename, ".hatch.tvn.new", 0, 0},
  };
  const OperationLog& log = recorder.Log();
  ASSERT_EQ(log.Operations.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(log.Operations[i].Call);
    EXPECT_EQ(log.Operations[i].Kind, expected[i].kind);
    EXPECT_EQ(log.Operations[i].Name, expected[i].name);
    EXPECT_EQ(log.Operations[i].Offset, expected[i].offset);
    EXPECT_EQ(log.Operations[i].Length, expected[i].length);
  }
  const InodeId old = log.Start.Entries.at({c, "hatch.tvn"});
  EXPECT_EQ(log.Start.Sizes.at(old), 642u);
  EXPECT_EQ(log.Operations[0].Inode, old);
  EXPECT_EQ(log.Operations[9].Directory, c);
  EXPECT_EQ(log.Operations[10].ToName, "hatch.tvn");
  EXPECT_EQ(log.Operations[10].Inode, log.Operations[1].Inode);
  EXPECT_TRUE(log.Operations[3].SameCall);
  EXPECT_FALSE(log.Operations[4].SameCall);

  // What it cannot follow stops it, rather than leave a gap.
  EXPECT_FALSE(recorder.Take("7 mkdir(\"" + c + "/sub\", 0777) = 0"));
  EXPECT_NE(recorder.Problem().find("mkdir"), std::string::npos) << recorder.Problem();
  OperationRecorder cut(root.Path());
  EXPECT_FALSE(cut.Take("7 write(6</x>, \"\"..., 5"));
}

}  // namespace
