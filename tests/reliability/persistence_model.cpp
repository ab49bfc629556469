#include "persistence_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <tuple>

namespace {

using EntryName = std::pair<std::string, std::string>;  // (directory, name)

// What a file holds is told without its bytes: each byte range carries the
// version that wrote it (0 the original bytes, i + 1 the write of operation
// i; a range with no version reads as zeros). Two states of a file hold the
// same bytes when their sizes and the versions within them agree. The
// program writes each byte of a new file once, front to back, so a state
// that kept a different set of its writes holds different bytes; were a
// write to put back bytes that a lost one had changed, the model would count
// the file as changed: too strict, never too lenient. The bytes themselves
// are compared once, on the real files after the run.
using Extents = std::map<uint64_t, std::pair<uint64_t, int>>;  // start -> (end, version)

constexpr int kOriginal = 0;
constexpr uint64_t kEnd = std::numeric_limits<uint64_t>::max();

void SplitAt(Extents& extents, uint64_t at) {
  auto it = extents.upper_bound(at);
  if (it == extents.begin()) return;
  --it;
  const auto [end, version] = it->second;
  if (it->first < at && at < end) {
    it->second.first = at;
    extents[at] = {end, version};
  }
}

// Gives [start, end) the version `version`; a negative one leaves no data.
void Assign(Extents& extents, uint64_t start, uint64_t end, int version) {
  if (start >= end) return;
  SplitAt(extents, start);
  SplitAt(extents, end);
  extents.erase(extents.lower_bound(start), extents.lower_bound(end));
  if (version >= 0) extents[start] = {end, version};
}

struct FileState {
  uint64_t Size = 0;
  Extents Data;
  int Attributes = -1;  // the operation that last changed the mode or owner; -1 none

  // The versions a reader sees, within the size, neighbours of one version
  // joined.
  std::vector<std::tuple<uint64_t, uint64_t, int>> Visible() const {
    std::vector<std::tuple<uint64_t, uint64_t, int>> runs;
    for (const auto& [start, extent] : Data) {
      if (start >= Size) break;
      const uint64_t end = std::min(extent.first, Size);
      if (!runs.empty() && std::get<1>(runs.back()) == start &&
          std::get<2>(runs.back()) == extent.second) {
        std::get<1>(runs.back()) = end;
      } else {
        runs.emplace_back(start, end, extent.second);
      }
    }
    return runs;
  }
  bool operator==(const FileState& other) const {
    return Size == other.Size && Attributes == other.Attributes && Visible() == other.Visible();
  }
};

bool IsDirectoryOperation(OpKind kind) {
  return kind == OpKind::Create || kind == OpKind::Link || kind == OpKind::Rename ||
         kind == OpKind::Unlink;
}

bool IsFileOperation(OpKind kind) {
  return kind == OpKind::Write || kind == OpKind::SetSize || kind == OpKind::SetAttributes;
}

bool IsFlush(OpKind kind) {
  return kind == OpKind::FlushFile || kind == OpKind::FlushFileData ||
         kind == OpKind::FlushDirectory || kind == OpKind::FlushAll;
}

// The file as the operations before `upTo` that `kept` keeps leave it.
FileState Replay(const OperationLog& log, InodeId inode, size_t upTo,
                 const std::function<bool(size_t)>& kept) {
  FileState file;
  if (auto it = log.Start.Sizes.find(inode); it != log.Start.Sizes.end()) {
    file.Size = it->second;
    Assign(file.Data, 0, file.Size, kOriginal);
  }
  for (size_t i = 0; i < upTo; ++i) {
    const FsOperation& op = log.Operations[i];
    if (op.Inode != inode || !IsFileOperation(op.Kind) || !kept(i)) continue;
    if (op.Kind == OpKind::Write) {
      Assign(file.Data, op.Offset, op.Offset + op.Length, static_cast<int>(i) + 1);
    } else if (op.Kind == OpKind::SetSize) {
      // What a shorter file loses is gone, even if it grows again.
      if (op.Length < file.Size) Assign(file.Data, op.Length, kEnd, -1);
      file.Size = op.Length;
    } else {
      file.Attributes = static_cast<int>(i);
    }
  }
  return file;
}

// For each operation, the number of operations after which it is durable:
// at a crash after k operations it is kept for sure when this is at most k.
// An operation no flush covers gets the log's length plus one.
std::vector<size_t> DurableAfter(const OperationLog& log) {
  const std::vector<FsOperation>& ops = log.Operations;
  const size_t never = ops.size() + 1;
  // The first flush after `from` of directory `directory` (or of all).
  auto directoryFlush = [&](size_t from, const std::string& directory) {
    for (size_t f = from + 1; f < ops.size(); ++f) {
      if (ops[f].Kind == OpKind::FlushAll ||
          (ops[f].Kind == OpKind::FlushDirectory && ops[f].Directory == directory))
        return f + 1;
    }
    return never;
  };
  std::vector<size_t> durable(ops.size(), never);
  for (size_t i = 0; i < ops.size(); ++i) {
    const FsOperation& op = ops[i];
    if (IsFlush(op.Kind)) {
      durable[i] = i + 1;
    } else if (IsDirectoryOperation(op.Kind)) {
      durable[i] = directoryFlush(i, op.Directory);
      // A rename between two directories: once both are flushed.
      if (op.Kind == OpKind::Rename && op.ToDirectory != op.Directory)
        durable[i] = std::max(durable[i], directoryFlush(i, op.ToDirectory));
    } else {
      for (size_t f = i + 1; f < ops.size(); ++f) {
        const FsOperation& flush = ops[f];
        const bool covers =
            flush.Kind == OpKind::FlushAll ||
            (flush.Inode == op.Inode &&
             (flush.Kind == OpKind::FlushFile ||
              (flush.Kind == OpKind::FlushFileData && op.Kind != OpKind::SetAttributes)));
        if (covers) {
          durable[i] = f + 1;
          break;
        }
      }
    }
  }
  return durable;
}

std::string Describe(const OperationLog& log, size_t i) {
  const FsOperation& op = log.Operations[i];
  std::string text = "#" + std::to_string(i + 1) + " ";
  // A write is two operations, its data and the size it gives the file.
  if (!op.Call.empty() && op.Kind == OpKind::Write) return text + op.Call + " [data]";
  if (!op.Call.empty() && op.Kind == OpKind::SetSize) return text + op.Call + " [size]";
  if (!op.Call.empty()) return text + op.Call;
  switch (op.Kind) {
    case OpKind::Create:
      return text + "create " + op.Name;
    case OpKind::Link:
      return text + "link " + op.Name;
    case OpKind::Rename:
      return text + "rename " + op.Name + " to " + op.ToName;
    case OpKind::Unlink:
      return text + "unlink " + op.Name;
    case OpKind::Write:
      return text + "write " + std::to_string(op.Length) + " bytes at " +
             std::to_string(op.Offset) + " of file " + std::to_string(op.Inode);
    case OpKind::SetSize:
      return text + "size of file " + std::to_string(op.Inode) + " " + std::to_string(op.Length);
    case OpKind::SetAttributes:
      return text + "mode of file " + std::to_string(op.Inode);
    case OpKind::FlushFile:
      return text + "fsync file " + std::to_string(op.Inode);
    case OpKind::FlushFileData:
      return text + "fdatasync file " + std::to_string(op.Inode);
    case OpKind::FlushDirectory:
      return text + "fsync " + op.Directory;
    case OpKind::FlushAll:
      return text + "sync";
  }
  return text;
}

// The operations, the last few of a long list: those nearest the crash.
std::string List(const OperationLog& log, const std::vector<size_t>& indices) {
  constexpr size_t kShown = 12;
  if (indices.empty()) return "none";
  std::string text;
  const size_t first = indices.size() > kShown ? indices.size() - kShown : 0;
  if (first > 0) text = std::to_string(first) + " earlier ones";
  for (size_t n = first; n < indices.size(); ++n)
    text += (text.empty() ? "" : "; ") + Describe(log, indices[n]);
  return text;
}

// One configuration file under check: its names, and what they name before
// and after the run.
class FileUnderCheck {
 public:
  FileUnderCheck(const OperationLog& log, const CheckedFile& file) : log_(log) {
    own_ = {file.Directory, file.Name};
    names_.insert(own_);
    for (const std::string& backup : file.BackupNames) {
      const EntryName name{file.BackupDirectory, backup};
      backups_.push_back(name);
      names_.insert(name);
    }
    for (const EntryName& name : names_) {
      if (auto it = log.Start.Entries.find(name); it != log.Start.Entries.end())
        startNames_[name] = it->second;
    }
    const auto own = startNames_.find(own_);
    startInode_ = own == startNames_.end() ? -1 : own->second;
    const size_t all = log.Operations.size();
    const std::map<EntryName, InodeId> end = NamesAfter(all, [](size_t) { return true; });
    endInode_ = end.count(own_) ? end.at(own_) : -1;
    for (const EntryName& backup : backups_) {
      if (end.count(backup)) endBackupInodes_.insert(end.at(backup));
    }
  }

  const std::string& Name() const { return own_.second; }
  bool WasThere() const { return startInode_ >= 0; }

  // The operations before `upTo` that can change what this file's names hold.
  std::vector<size_t> RelevantBefore(size_t upTo) const {
    std::vector<size_t> relevant;
    std::set<InodeId> inodes;
    for (const auto& [name, inode] : startNames_) inodes.insert(inode);
    for (size_t i = 0; i < upTo; ++i) {
      const FsOperation& op = log_.Operations[i];
      if (!IsDirectoryOperation(op.Kind)) continue;
      const bool from = names_.count({op.Directory, op.Name}) > 0;
      const bool to = op.Kind == OpKind::Rename && names_.count({op.ToDirectory, op.ToName}) > 0;
      if (!from && !to) continue;
      relevant.push_back(i);
      if (to || op.Kind == OpKind::Create || op.Kind == OpKind::Link) inodes.insert(op.Inode);
    }
    for (size_t i = 0; i < upTo; ++i) {
      const FsOperation& op = log_.Operations[i];
      if (IsFileOperation(op.Kind) && inodes.count(op.Inode)) relevant.push_back(i);
    }
    std::sort(relevant.begin(), relevant.end());
    return relevant;
  }

  // Why the state after `upTo` operations that keeps what `kept` keeps
  // fails, or empty. `ended`: the run had ended at that point.
  std::string Failure(size_t upTo, const std::function<bool(size_t)>& kept, bool ended) const {
    const std::map<EntryName, InodeId> names = NamesAfter(upTo, kept);
    const auto own = names.find(own_);
    if (own == names.end()) return Name() + " names nothing";
    const InodeId held = own->second;
    const bool old = IsOriginal(held, upTo, kept);
    const bool converted =
        endInode_ != startInode_ && held == endInode_ && IsAsAtEnd(held, upTo, kept);
    if (!old && !converted)
      return Name() + " holds neither its complete old file nor its complete new one";
    bool backedUp = false;
    for (const EntryName& backup : backups_) {
      const auto it = names.find(backup);
      if (it == names.end()) continue;
      const bool copy = IsOldCopy(it->second, upTo, kept);
      // A name that was there before the run is none of the run's business.
      if (!copy && !startNames_.count(backup))
        return "backup " + backup.second + " holds something else than the complete old " + Name();
      backedUp = backedUp || copy;
    }
    if (converted && !backedUp)
      return Name() + " holds its new file, and no backup name holds the old records";
    if (ended && endInode_ != startInode_ && !converted)
      return Name() + " was converted when the run ended, and the conversion is lost";
    return "";
  }

 private:
  std::map<EntryName, InodeId> NamesAfter(size_t upTo,
                                          const std::function<bool(size_t)>& kept) const {
    std::map<EntryName, InodeId> names = startNames_;
    for (size_t i = 0; i < upTo; ++i) {
      const FsOperation& op = log_.Operations[i];
      if (!IsDirectoryOperation(op.Kind) || !kept(i)) continue;
      const EntryName from{op.Directory, op.Name};
      if (op.Kind == OpKind::Unlink) {
        names.erase(from);
      } else if (op.Kind == OpKind::Rename) {
        const EntryName to{op.ToDirectory, op.ToName};
        if (to == from) continue;
        names.erase(from);
        if (names_.count(to)) names[to] = op.Inode;
      } else if (names_.count(from)) {
        names[from] = op.Inode;
      }
    }
    return names;
  }

  const FileState& EndState(InodeId inode) const {
    auto it = endStates_.find(inode);
    if (it == endStates_.end()) {
      it = endStates_
               .emplace(inode,
                        Replay(log_, inode, log_.Operations.size(), [](size_t) { return true; }))
               .first;
    }
    return it->second;
  }

  bool IsOriginal(InodeId inode, size_t upTo, const std::function<bool(size_t)>& kept) const {
    if (inode != startInode_) return false;
    static const std::function<bool(size_t)> none = [](size_t) { return false; };
    return Replay(log_, inode, upTo, kept) == Replay(log_, inode, 0, none);
  }

  bool IsAsAtEnd(InodeId inode, size_t upTo, const std::function<bool(size_t)>& kept) const {
    return Replay(log_, inode, upTo, kept) == EndState(inode);
  }

  // The old file itself, or a copy that a backup name holds when the run
  // has ended, in full.
  bool IsOldCopy(InodeId inode, size_t upTo, const std::function<bool(size_t)>& kept) const {
    if (inode == startInode_) return IsOriginal(inode, upTo, kept);
    return endBackupInodes_.count(inode) > 0 && IsAsAtEnd(inode, upTo, kept);
  }

  const OperationLog& log_;
  EntryName own_;
  std::vector<EntryName> backups_;
  std::set<EntryName> names_;
  std::map<EntryName, InodeId> startNames_;
  InodeId startInode_ = -1, endInode_ = -1;
  std::set<InodeId> endBackupInodes_;
  mutable std::map<InodeId, FileState> endStates_;
};

// The choices of what is kept of `doubtful` operations: all of them when
// they are few, else none, all, every prefix, all but one, and one alone.
std::vector<std::vector<bool>> Choices(size_t doubtful) {
  std::vector<std::vector<bool>> choices;
  if (doubtful <= kExhaustiveLimit) {
    for (uint64_t mask = 0; mask < (uint64_t{1} << doubtful); ++mask) {
      std::vector<bool> keep(doubtful);
      for (size_t j = 0; j < doubtful; ++j) keep[j] = (mask >> j) & 1;
      choices.push_back(keep);
    }
    return choices;
  }
  std::set<std::vector<bool>> family;
  for (size_t j = 0; j <= doubtful; ++j) {
    std::vector<bool> prefix(doubtful, false);
    std::fill(prefix.begin(), prefix.begin() + static_cast<long>(j), true);
    family.insert(prefix);
    if (j == doubtful) break;
    std::vector<bool> allBut(doubtful, true), alone(doubtful, false);
    allBut[j] = false;
    alone[j] = true;
    family.insert(allBut);
    family.insert(alone);
  }
  return {family.begin(), family.end()};
}

}  // namespace

CrashState BuildState(const OperationLog& log, size_t upTo,
                      const std::function<bool(size_t)>& kept) {
  CrashState state;
  state.UpTo = upTo;
  state.Names = log.Start.Entries;
  for (size_t i = 0; i < upTo; ++i) {
    const FsOperation& op = log.Operations[i];
    if (!IsDirectoryOperation(op.Kind) || !kept(i)) continue;
    const EntryName from{op.Directory, op.Name};
    if (op.Kind == OpKind::Unlink) {
      state.Names.erase(from);
    } else if (op.Kind == OpKind::Rename) {
      const EntryName to{op.ToDirectory, op.ToName};
      if (to == from) continue;
      state.Names.erase(from);
      state.Names[to] = op.Inode;
    } else {
      state.Names[from] = op.Inode;
    }
  }
  for (const auto& [name, inode] : state.Names) {
    if (state.Files.count(inode)) continue;
    const FileState file = Replay(log, inode, upTo, kept);
    StateFile& made = state.Files[inode];
    made.Size = file.Size;
    made.Attributes = file.Attributes;
    for (const auto& [start, end, version] : file.Visible())
      made.Ranges.push_back({start, end, version});
  }
  return state;
}

std::string CrashCheck::Summary() const {
  char covered[32];
  std::snprintf(covered, sizeof covered, "%.3Lg", StatesCovered);
  std::string text = std::to_string(CrashPoints) + " crash points, " +
                     std::to_string(StatesChecked) + " crash states checked " +
                     (WholeDirectory ? "as states of the whole directory"
                                     : "file by file (the whole directory has " +
                                           std::string(covered) + " at these points)");
  text += ReducedPoints == 0
              ? std::string(", every combination built at every point")
              : ", a reduced family of combinations at " + std::to_string(ReducedPoints) +
                    (WholeDirectory ? " points" : " (point, file) pairs");
  text += ", " + std::to_string(FailingStates) + " failing";
  return text;
}

CrashCheck CheckCrashStates(const OperationLog& log, const std::vector<CheckedFile>& files,
                            Enumeration enumeration,
                            const std::function<void(const CrashState&)>& visit) {
  constexpr size_t kFailuresShown = 5;
  CrashCheck check;
  check.WholeDirectory = enumeration == Enumeration::WholeDirectory;
  const std::vector<FsOperation>& ops = log.Operations;
  const std::vector<size_t> durable = DurableAfter(log);
  std::vector<FileUnderCheck> checked;
  for (const CheckedFile& file : files) {
    checked.emplace_back(log, file);
    if (!checked.back().WasThere()) {
      ++check.FailingStates;
      check.Failures.push_back(file.Name + " was not there before the run");
    }
  }
  for (size_t upTo = 0; upTo <= ops.size(); ++upTo) {
    // A crash falls between two system calls, never inside one.
    if (upTo < ops.size() && upTo > 0 && ops[upTo].SameCall) continue;
    ++check.CrashPoints;
    const bool ended = upTo == ops.size();
    size_t inDoubt = 0;
    for (size_t i = 0; i < upTo; ++i) inDoubt += !IsFlush(ops[i].Kind) && durable[i] > upTo;
    check.StatesCovered += std::pow(2.0L, static_cast<long double>(inDoubt));

    // The states are built file by file. The checks of one file look only
    // at its own name, its backup names and the files these name; an
    // operation on another name, or on a file none of them names in any
    // state so far, changes nothing those checks see. So a state of the
    // whole directory fails exactly when, for some file, what it keeps of
    // that file's operations makes a failing state of that file, and every
    // combination of each file's operations in doubt covers every failing
    // state of the whole directory. (A new file's writes, for one, count
    // only once a rename that may be kept has given it the file's name.)
    // WholeDirectory builds the states of the whole directory instead, to
    // show that both find the same.
    std::vector<std::vector<const FileUnderCheck*>> groups;
    std::vector<std::vector<size_t>> relevant;
    if (enumeration == Enumeration::WholeDirectory) {
      groups.emplace_back();
      for (const FileUnderCheck& file : checked) groups.back().push_back(&file);
      relevant.emplace_back();
      for (size_t i = 0; i < upTo; ++i) {
        if (!IsFlush(ops[i].Kind)) relevant.back().push_back(i);
      }
    } else {
      for (const FileUnderCheck& file : checked) {
        groups.push_back({&file});
        relevant.push_back(file.RelevantBefore(upTo));
      }
    }
    for (size_t g = 0; g < groups.size(); ++g) {
      std::vector<size_t> doubtful, sure;
      for (size_t i : relevant[g]) (durable[i] <= upTo ? sure : doubtful).push_back(i);
      if (doubtful.size() > kExhaustiveLimit) ++check.ReducedPoints;
      for (const std::vector<bool>& keep : Choices(doubtful.size())) {
        ++check.StatesChecked;
        const auto kept = [&](size_t i) {
          if (durable[i] <= upTo) return true;
          const auto at = std::lower_bound(doubtful.begin(), doubtful.end(), i);
          return at != doubtful.end() && *at == i &&
                 keep[static_cast<size_t>(at - doubtful.begin())];
        };
        std::string failure;
        for (const FileUnderCheck* file : groups[g]) {
          if (failure.empty() && file->WasThere()) failure = file->Failure(upTo, kept, ended);
        }
        if (visit) visit(BuildState(log, upTo, kept));
        if (failure.empty()) continue;
        ++check.FailingStates;
        if (check.Failures.size() >= kFailuresShown) continue;
        std::vector<size_t> keptOps = sure, lostOps;
        for (size_t j = 0; j < doubtful.size(); ++j)
          (keep[j] ? keptOps : lostOps).push_back(doubtful[j]);
        std::sort(keptOps.begin(), keptOps.end());
        const std::string when = upTo == 0 ? std::string("before the first operation")
                                           : "after " + Describe(log, upTo - 1);
        check.Failures.push_back("power cut " + when + ": " + failure + "\n    kept: " +
                                 List(log, keptOps) + "\n    lost: " + List(log, lostOps));
      }
    }
  }
  return check;
}
