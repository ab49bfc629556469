#include "operation_recorder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "support/faulty_files.h"

namespace {

// Every call that makes, names, writes, moves in, flushes or closes a file,
// and those that copy a descriptor ('?': not every architecture has it).
constexpr const char* kRecordedCalls =
    "trace=?open,openat,?openat2,?creat,close,?close_range,dup,?dup2,dup3,fcntl,read,readv,"
    "write,writev,pwrite64,pwritev,?pwritev2,lseek,ftruncate,truncate,fallocate,fsync,"
    "fdatasync,sync,syncfs,sync_file_range,?link,linkat,?rename,renameat,?renameat2,?unlink,"
    "unlinkat,?chmod,fchmod,fchmodat,?chown,fchown,fchownat,?lchown,?mkdir,mkdirat,?rmdir,"
    "?symlink,symlinkat,copy_file_range,sendfile,splice";

// One traced call: its name, its arguments as strace printed them, and its
// result (false when it failed: a failed call changes nothing).
struct TracedCall {
  std::string Name;
  std::vector<std::string> Arguments;
  bool Succeeded = false;
  long long Result = 0;
  std::string Text;  // the call as printed, without the process id
};

// Steps over a quoted string or a <decoration> starting at `i`.
size_t SkipQuoted(const std::string& line, size_t i) {
  const char close = line[i] == '"' ? '"' : '>';
  for (++i; i < line.size(); ++i) {
    if (line[i] == '\\' && close == '"') {
      ++i;
    } else if (line[i] == close) {
      return i + 1;
    }
  }
  return i;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "1234 name(a, "b", c<d>) = 3<e>" and the like.
bool ParseCall(const std::string& line, TracedCall& call) {
  size_t i = 0;
  while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ' '))
    ++i;
  const size_t nameStart = i;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
    ++i;
  if (i == nameStart || i >= line.size() || line[i] != '(') return false;
  call.Name = line.substr(nameStart, i - nameStart);
  call.Text = line.substr(nameStart);
  call.Arguments.clear();
  size_t start = ++i;
  int depth = 0;
  for (;;) {
    if (i >= line.size()) return false;
    const char c = line[i];
    if (c == '"' || c == '<') {
      i = SkipQuoted(line, i);
      continue;
    }
    if (c == '[' || c == '{' || c == '(') ++depth;
    if ((c == ']' || c == '}' || c == ')') && depth > 0) {
      --depth;
    } else if ((c == ',' && depth == 0) || c == ')') {
      const std::string argument = Trim(line.substr(start, i - start));
      if (!argument.empty() || c == ',') call.Arguments.push_back(argument);
      start = i + 1;
      if (c == ')') break;
    }
    ++i;
  }
  const size_t equals = line.find(" = ", i);
  if (equals == std::string::npos) return false;
  const std::string result = line.substr(equals + 3);
  call.Succeeded = !result.empty() && result[0] != '-' && result[0] != '?';
  call.Result = call.Succeeded ? std::strtoll(result.c_str(), nullptr, 0) : -1;
  return true;
}

// A quoted argument, its escapes undone.
std::string Unquote(const std::string& argument) {
  std::string text;
  if (argument.empty() || argument[0] != '"') return text;
  for (size_t i = 1; i < argument.size() && argument[i] != '"'; ++i) {
    if (argument[i] != '\\' || i + 1 >= argument.size()) {
      text += argument[i];
      continue;
    }
    const char e = argument[++i];
    if (e == 'x' && i + 2 < argument.size()) {
      text += static_cast<char>(std::strtol(argument.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else if (e >= '0' && e <= '7') {
      size_t digits = 1;
      while (digits < 3 && i + digits < argument.size() && argument[i + digits] >= '0' &&
             argument[i + digits] <= '7')
        ++digits;
      text += static_cast<char>(std::strtol(argument.substr(i, digits).c_str(), nullptr, 8));
      i += digits - 1;
    } else {
      const std::string from = "ntrvf", to = "\n\t\r\v\f";
      const size_t at = from.find(e);
      text += at == std::string::npos ? e : to[at];
    }
  }
  return text;
}

// The text inside an argument's <decoration>: a descriptor's path.
std::string Decoration(const std::string& argument) {
  const size_t open = argument.find('<');
  if (open == std::string::npos || argument.back() != '>') return "";
  return argument.substr(open + 1, argument.size() - open - 2);
}

long DescriptorOf(const std::string& argument) {
  if (argument.rfind("AT_FDCWD", 0) == 0) return -100;
  return std::strtol(argument.c_str(), nullptr, 10);
}

bool HasFlag(const std::string& flags, const std::string& flag) {
  size_t at = 0;
  while ((at = flags.find(flag, at)) != std::string::npos) {
    const size_t end = at + flag.size();
    const bool starts = at == 0 || flags[at - 1] == '|';
    const bool ends = end == flags.size() || flags[end] == '|';
    if (starts && ends) return true;
    at = end;
  }
  return false;
}

std::string Normalise(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::vector<std::string> RecordingStraceOptions(const std::string& logPath) {
  return {"-f", "-qq", "-yy", "-s", "0", "-e", "signal=none", "-e", kRecordedCalls, "-o", logPath};
}

OperationRecorder::OperationRecorder(const std::string& root) {
  char* real = realpath(root.c_str(), nullptr);
  root_ = Normalise(real != nullptr ? real : root);
  free(real);
  nodes_[root_] = Node{'d', -1, ""};
  Scan(root_);
}

void OperationRecorder::Scan(const std::string& directory) {
  std::map<std::pair<dev_t, ino_t>, InodeId> seen;
  std::vector<std::string> pending{directory};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) continue;
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        nodes_[path] = Node{'d', -1, ""};
        pending.push_back(path);
      } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        nodes_[path] = Node{'l', -1, std::string(target, n > 0 ? static_cast<size_t>(n) : 0)};
      } else if (S_ISREG(st.st_mode)) {
        // Names that share a file before the run share it in the model too.
        auto [known, isNew] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), nextInode_);
        if (isNew) {
          sizes_[nextInode_] = static_cast<uint64_t>(st.st_size);
          log_.Start.Sizes[nextInode_] = static_cast<uint64_t>(st.st_size);
          ++nextInode_;
        }
        nodes_[path] = Node{'f', known->second, ""};
        log_.Start.Entries[{dir, name}] = known->second;
      }
    }
    closedir(d);
  }
}

bool OperationRecorder::Under(const std::string& path) const {
  return path == root_ || path.rfind(root_ + "/", 0) == 0;
}

std::string OperationRecorder::PathOf(const std::string& directory, const std::string& name) const {
  if (!name.empty() && name[0] == '/') return Normalise(name);
  return Normalise(directory + "/" + name);
}

std::string OperationRecorder::Resolve(const std::string& path, bool followLast) {
  std::string current = path;
  for (int links = 0; links < 40; ++links) {
    // The first link on the way, if any.
    bool replaced = false;
    for (size_t end = current.find('/', 1);; end = current.find('/', end + 1)) {
      const std::string prefix = current.substr(0, end);
      const bool last = end == std::string::npos;
      const auto node = nodes_.find(prefix);
      if (Under(prefix) && node != nodes_.end() && node->second.Kind == 'l' &&
          (!last || followLast)) {
        const std::string& target = node->second.Target;
        const std::string rest = last ? "" : current.substr(end);
        current = PathOf(Parent(prefix), target) + rest;
        current = Normalise(current);
        replaced = true;
        break;
      }
      if (last) break;
    }
    if (!replaced) return current;
  }
  Fail("symbolic links loop at " + path);
  return "";
}

void OperationRecorder::Add(FsOperation op, bool sameCall) {
  op.SameCall = sameCall;
  op.Call = line_;
  log_.Operations.push_back(op);
}

void OperationRecorder::WriteAt(InodeId inode, uint64_t offset, uint64_t bytes, bool sameCall) {
  if (bytes == 0) return;
  FsOperation write;
  write.Kind = OpKind::Write;
  write.Inode = inode;
  write.Offset = offset;
  write.Length = bytes;
  Add(write, sameCall);
  // A write past the end changes the size too, and that change may be kept
  // or lost on its own.
  if (offset + bytes > sizes_[inode]) {
    sizes_[inode] = offset + bytes;
    FsOperation size;
    size.Kind = OpKind::SetSize;
    size.Inode = inode;
    size.Length = offset + bytes;
    Add(size, true);
  }
}

bool OperationRecorder::Fail(const std::string& why) {
  if (problem_.empty()) problem_ = why + " (in: " + line_ + ")";
  return false;
}

bool OperationRecorder::Take(const std::string& line) {
  if (!problem_.empty()) return false;
  if (line.find("<unfinished ...>") != std::string::npos ||
      line.find(" resumed>") != std::string::npos)
    return Fail("a call cut in two by another thread");
  // A signal or an exit is no call.
  const size_t text = line.find_first_not_of("0123456789 ");
  if (text == std::string::npos || line.compare(text, 3, "---") == 0 ||
      line.compare(text, 3, "+++") == 0)
    return true;
  TracedCall call;
  if (!ParseCall(line, call)) {
    line_ = line;
    return Fail("a line the recorder cannot read");
  }
  line_ = call.Text;
  const std::vector<std::string>& a = call.Arguments;
  const std::string& name = call.Name;
  auto argument = [&](size_t n) { return n < a.size() ? a[n] : std::string(); };
  auto descriptor = [&](size_t n) -> Descriptor* {
    const auto it = descriptors_.find(DescriptorOf(argument(n)));
    return it == descriptors_.end() ? nullptr : &it->second;
  };
  // The path named by the directory descriptor in argument `dirArg` (-1:
  // none) and the name in argument `nameArg`.
  auto path = [&](int dirArg, size_t nameArg) {
    const std::string text = Unquote(argument(nameArg));
    std::string base;
    if (dirArg >= 0) {
      const long fd = DescriptorOf(argument(static_cast<size_t>(dirArg)));
      const auto it = descriptors_.find(fd);
      base = it != descriptors_.end() && it->second.Kind == 'd'
                 ? it->second.Path
                 : Decoration(argument(static_cast<size_t>(dirArg)));
    }
    return PathOf(base.empty() ? "/" : base, text);
  };
  auto entryOf = [&](const std::string& p) {
    FsOperation op;
    op.Directory = Parent(p);
    op.Name = BaseName(p);
    return op;
  };
  auto fileOf = [&](const std::string& p) -> const Node* {
    const auto it = nodes_.find(p);
    return it == nodes_.end() ? nullptr : &it->second;
  };

  if (name == "close") {
    descriptors_.erase(DescriptorOf(argument(0)));
    return true;
  }
  if (name == "close_range") {
    if (!call.Succeeded || HasFlag(argument(2), "CLOSE_RANGE_CLOEXEC")) return true;
    const long first = std::strtol(argument(0).c_str(), nullptr, 0);
    const unsigned long last = std::strtoul(argument(1).c_str(), nullptr, 0);
    for (auto it = descriptors_.lower_bound(first);
         it != descriptors_.end() && static_cast<unsigned long>(it->first) <= last;)
      it = descriptors_.erase(it);
    return true;
  }
  if (!call.Succeeded) return true;

  if (name == "open" || name == "openat" || name == "creat" || name == "openat2") {
    const bool at = name == "openat" || name == "openat2";
    const std::string p = Resolve(path(at ? 0 : -1, at ? 1 : 0), false);
    if (p.empty()) return false;
    const std::string flags = name == "creat"     ? "O_WRONLY|O_CREAT|O_TRUNC"
                              : name == "openat2" ? argument(2)
                              : at                ? argument(2)
                                                  : argument(1);
    Descriptor opened;
    if (!Under(p)) {
      descriptors_[call.Result] = opened;
      return true;
    }
    if (name == "openat2" || HasFlag(flags, "O_TMPFILE"))
      return Fail("an open the model does not follow");
    const bool follow = !HasFlag(flags, "O_NOFOLLOW");
    const std::string target = follow ? Resolve(p, true) : p;
    if (target.empty()) return false;
    const Node* node = fileOf(target);
    if (node == nullptr) {
      if (!HasFlag(flags, "O_CREAT")) return Fail("opened a file the model does not know");
      const Node* parent = fileOf(Parent(target));
      if (parent == nullptr || parent->Kind != 'd') return Fail("created in an unknown directory");
      FsOperation create = entryOf(target);
      create.Kind = OpKind::Create;
      create.Inode = nextInode_++;
      sizes_[create.Inode] = 0;
      nodes_[target] = Node{'f', create.Inode, ""};
      Add(create);
      node = &nodes_[target];
    } else if (HasFlag(flags, "O_EXCL") && HasFlag(flags, "O_CREAT")) {
      return Fail("created exclusively a name the model holds taken");
    } else if (node->Kind == 'f' && HasFlag(flags, "O_TRUNC") && !HasFlag(flags, "O_RDONLY") &&
               sizes_[node->Inode] > 0) {
      sizes_[node->Inode] = 0;
      FsOperation truncate;
      truncate.Kind = OpKind::SetSize;
      truncate.Inode = node->Inode;
      Add(truncate);
    }
    if (node->Kind == 'd') {
      opened.Kind = 'd';
      opened.Path = target;
    } else {
      opened.Kind = 'f';
      opened.Inode = node->Inode;
      opened.Append = HasFlag(flags, "O_APPEND");
    }
    descriptors_[call.Result] = opened;
    return true;
  }

  if (name == "dup" || name == "dup2" || name == "dup3" || name == "fcntl") {
    if (name == "fcntl" && argument(1).rfind("F_DUPFD", 0) != 0) return true;
    Descriptor* from = descriptor(0);
    if (from != nullptr) {
      descriptors_[call.Result] = *from;
    } else {
      descriptors_.erase(call.Result);
    }
    return true;
  }

  Descriptor* fd = descriptor(0);
  const bool tracked = fd != nullptr && fd->Kind == 'f';
  if (name == "read" || name == "readv") {
    if (tracked) *fd->Position += static_cast<uint64_t>(call.Result);
    return true;
  }
  if (name == "lseek") {
    if (tracked) *fd->Position = static_cast<uint64_t>(call.Result);
    return true;
  }
  if (name == "write" || name == "writev") {
    if (!tracked) return true;
    const uint64_t at = fd->Append ? sizes_[fd->Inode] : *fd->Position;
    WriteAt(fd->Inode, at, static_cast<uint64_t>(call.Result), false);
    *fd->Position = at + static_cast<uint64_t>(call.Result);
    return true;
  }
  if (name == "pwrite64" || name == "pwritev" || name == "pwritev2") {
    if (!tracked) return true;
    const uint64_t at = std::strtoull(argument(3).c_str(), nullptr, 0);
    WriteAt(fd->Inode, at, static_cast<uint64_t>(call.Result), false);
    return true;
  }
  if (name == "ftruncate" || name == "truncate") {
    InodeId inode = tracked ? fd->Inode : -1;
    if (name == "truncate") {
      const std::string p = Resolve(path(-1, 0), true);
      const Node* node = fileOf(p);
      if (!Under(p) || node == nullptr || node->Kind != 'f') return true;
      inode = node->Inode;
    }
    if (inode < 0) return true;
    FsOperation size;
    size.Kind = OpKind::SetSize;
    size.Inode = inode;
    size.Length = std::strtoull(argument(1).c_str(), nullptr, 0);
    sizes_[inode] = size.Length;
    Add(size);
    return true;
  }
  if (name == "fsync" || name == "fdatasync") {
    if (fd == nullptr || fd->Kind == 'o') return true;
    FsOperation flush;
    if (fd->Kind == 'd') {
      flush.Kind = OpKind::FlushDirectory;
      flush.Directory = fd->Path;
    } else {
      flush.Kind = name == "fsync" ? OpKind::FlushFile : OpKind::FlushFileData;
      flush.Inode = fd->Inode;
    }
    Add(flush);
    return true;
  }
  if (name == "sync" || name == "syncfs") {
    if (name == "syncfs" && (fd == nullptr || fd->Kind == 'o')) return true;
    FsOperation all;
    all.Kind = OpKind::FlushAll;
    Add(all);
    return true;
  }
  // Only starts the write-back: it promises nothing about what is durable.
  if (name == "sync_file_range") return true;
  if (name == "fallocate" || name == "copy_file_range" || name == "sendfile" || name == "splice") {
    if (tracked || (a.size() > 2 && descriptor(2) != nullptr && descriptor(2)->Kind == 'f'))
      return Fail("a change of a file the model does not follow");
    return true;
  }

  if (name == "link" || name == "linkat") {
    const bool at = name == "linkat";
    const std::string oldPath = path(at ? 0 : -1, at ? 1 : 0);
    const std::string newPath = Resolve(path(at ? 2 : -1, at ? 3 : 1), false);
    if (newPath.empty()) return false;
    if (!Under(oldPath) && !Under(newPath)) return true;
    const std::string source = Resolve(oldPath, at && HasFlag(argument(4), "AT_SYMLINK_FOLLOW"));
    const Node* node = fileOf(source);
    if (!Under(newPath) || node == nullptr || node->Kind != 'f')
      return Fail("a link the model does not follow");
    FsOperation link = entryOf(newPath);
    link.Kind = OpKind::Link;
    link.Inode = node->Inode;
    nodes_[newPath] = *node;
    Add(link);
    return true;
  }
  if (name == "rename" || name == "renameat" || name == "renameat2") {
    const bool at = name != "rename";
    const std::string from = Resolve(path(at ? 0 : -1, at ? 1 : 0), false);
    const std::string to = Resolve(path(at ? 2 : -1, at ? 3 : 1), false);
    if (from.empty() || to.empty()) return false;
    if (!Under(from) && !Under(to)) return true;
    const Node* node = fileOf(from);
    if (!Under(from) || !Under(to) || node == nullptr || node->Kind != 'f' ||
        HasFlag(argument(4), "RENAME_EXCHANGE"))
      return Fail("a rename the model does not follow");
    FsOperation rename = entryOf(from);
    rename.Kind = OpKind::Rename;
    rename.ToDirectory = Parent(to);
    rename.ToName = BaseName(to);
    rename.Inode = node->Inode;
    if (from != to) {
      nodes_[to] = *node;
      nodes_.erase(from);
    }
    Add(rename);
    return true;
  }
  if (name == "unlink" || name == "unlinkat") {
    const bool at = name == "unlinkat";
    const std::string p = Resolve(path(at ? 0 : -1, at ? 1 : 0), false);
    if (p.empty()) return false;
    if (!Under(p)) return true;
    const Node* node = fileOf(p);
    if (node == nullptr || node->Kind != 'f' || HasFlag(argument(2), "AT_REMOVEDIR"))
      return Fail("a removal the model does not follow");
    FsOperation unlink = entryOf(p);
    unlink.Kind = OpKind::Unlink;
    unlink.Inode = node->Inode;
    nodes_.erase(p);
    Add(unlink);
    return true;
  }
  if (name == "fchmod" || name == "fchown" || name == "chmod" || name == "chown" ||
      name == "lchown" || name == "fchmodat" || name == "fchownat") {
    InodeId inode = tracked ? fd->Inode : -1;
    const bool byDescriptor = name == "fchmod" || name == "fchown";
    if (!byDescriptor) {
      const bool at = name == "fchmodat" || name == "fchownat";
      const std::string flags = argument(name == "fchownat" ? 4 : 3);
      const bool follow = name != "lchown" && !(at && HasFlag(flags, "AT_SYMLINK_NOFOLLOW"));
      const std::string p = Resolve(path(at ? 0 : -1, at ? 1 : 0), follow);
      const Node* node = fileOf(p);
      if (p.empty() || !Under(p) || node == nullptr) return true;
      inode = node->Kind == 'f' ? node->Inode : -1;
    }
    // A directory's mode or owner is nothing the checks look at.
    if (inode < 0) return true;
    FsOperation attributes;
    attributes.Kind = OpKind::SetAttributes;
    attributes.Inode = inode;
    Add(attributes);
    return true;
  }
  if (name == "mkdir" || name == "mkdirat" || name == "rmdir" || name == "symlink" ||
      name == "symlinkat") {
    for (size_t n = 0; n < a.size(); ++n) {
      if (!a[n].empty() && a[n][0] == '"' && Under(path(-1, n)))
        return Fail("a directory or link made under the configuration");
    }
    return true;
  }
  return true;
}

RecordedRun RecordRun(const std::vector<std::string>& command, const std::string& root,
                      const std::vector<std::string>& environment,
                      const std::vector<std::string>& straceOptions) {
  RecordedRun recorded;
  if (!StraceProblem().empty()) {
    recorded.Problem = StraceProblem();
    return recorded;
  }
  TempDir logs;
  const std::string log = logs.PathOf("strace.log");
  OperationRecorder recorder(root);
  recorded.Run = RunBatch("", [&](PtyOptions& options) {
    options.Argv = {StracePath()};
    for (const std::string& option : RecordingStraceOptions(log)) options.Argv.push_back(option);
    options.Argv.insert(options.Argv.end(), straceOptions.begin(), straceOptions.end());
    options.Argv.insert(options.Argv.end(), command.begin(), command.end());
    options.Environment = ProgramEnvironment(environment);
    options.ProgramIsChild = true;
  });
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!recorder.Take(line)) break;
  }
  recorded.Log = recorder.Log();
  recorded.Problem = recorder.Problem();
  if (recorded.Problem.empty() && recorded.Log.Operations.empty())
    recorded.Problem = "no operation recorded under " + root;
  return recorded;
}
