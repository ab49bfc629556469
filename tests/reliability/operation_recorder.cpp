/*
 * Turns an strace log of a program run into a list of file-system operations on a model of the
 * directory tree under a root. The constructor scans that tree into path nodes (directories,
 * links, and regular files sharing inode ids where they share a file) and records starting sizes;
 * RecordRun then runs the command under strace with RecordingStraceOptions and feeds each log line
 * to Take. Take parses a line into a TracedCall and dispatches it by name through the Handlers
 * table. The handlers track open descriptors, offsets and sizes, resolve paths through modelled
 * links, and append FsOperations through Add. Fail keeps the first problem, after which Take
 * refuses every further line.
 */
#include "operation_recorder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "support/faulty_files.h"

// One traced call: its name, its arguments as strace printed them, and its
// result (Succeeded false when it failed: a failed call changes nothing).
struct OperationRecorder::TracedCall {
  std::string Name;
  std::vector<std::string> Arguments;
  bool Succeeded = false;
  // Read with base 0 from the text after " = ", so "3</r/a>" gives 3; a failed call gets -1.
  long long Result = 0;
  std::string Text;  // the call as printed, without the process id
};

namespace {

// Every call that makes, names, writes, moves in, flushes or closes a file,
// and those that copy a descriptor ('?': not every architecture has it).
constexpr const char* kRecordedCalls =
    "trace=?open,openat,?openat2,?creat,close,?close_range,dup,?dup2,dup3,fcntl,read,readv,"
    "write,writev,pwrite64,pwritev,?pwritev2,lseek,ftruncate,truncate,fallocate,fsync,"
    "fdatasync,sync,syncfs,sync_file_range,?link,linkat,?rename,renameat,?renameat2,?unlink,"
    "unlinkat,?chmod,fchmod,fchmodat,?chown,fchown,fchownat,?lchown,?mkdir,mkdirat,?rmdir,"
    "?symlink,symlinkat,copy_file_range,sendfile,splice";

// Steps over a quoted string or a <decoration> starting at `i`.
size_t SkipQuoted(const std::string& line, size_t i) {
  // A backslash escapes the next character only inside quotes; a decoration ends at its first '>'.
  // With no closing character the result is line.size(), which makes ParseCall fail.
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
  // Trims spaces only; text of nothing but spaces gives "".
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "1234 name(a, "b", c<d>) = 3<e>" and the like.
bool ParseCall(const std::string& line, OperationRecorder::TracedCall& call) {
  size_t i = 0;
  // Skips the process id that -f puts before each call, and its spaces.
  while (i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ' '))
    ++i;
  const size_t nameStart = i;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
    ++i;
  if (i == nameStart || i >= line.size() || line[i] != '(') return false;
  call.Name = line.substr(nameStart, i - nameStart);
  // Text keeps everything from the name on; it becomes line_ and so names the call in operations
  // and in Fail messages.
  call.Text = line.substr(nameStart);
  call.Arguments.clear();
  // Commas split arguments only at depth 0, and quotes and decorations are jumped whole. For
  // openat(AT_FDCWD</r>, "a,b", O_RDONLY) the arguments are "AT_FDCWD</r>", "\"a,b\"" and
  // "O_RDONLY": the comma inside the quotes never reaches the loop.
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
      // An empty piece is kept only before a comma, so sync() gives no arguments while f(, x)
      // keeps its empty first one.
      if (!argument.empty() || c == ',') call.Arguments.push_back(argument);
      start = i + 1;
      if (c == ')') break;
    }
    ++i;
  }
  const size_t equals = line.find(" = ", i);
  if (equals == std::string::npos) return false;
  const std::string result = line.substr(equals + 3);
  // A failed call prints a negative result and an unknown one '?'; both count as failed.
  call.Succeeded = !result.empty() && result[0] != '-' && result[0] != '?';
  call.Result = call.Succeeded ? std::strtoll(result.c_str(), nullptr, 0) : -1;
  return true;
}

// A quoted argument, its escapes undone.
std::string Unquote(const std::string& argument) {
  std::string text;
  // Anything not starting with a quote, such as a descriptor or a flag word, gives an empty text.
  if (argument.empty() || argument[0] != '"') return text;
  for (size_t i = 1; i < argument.size() && argument[i] != '"'; ++i) {
    if (argument[i] != '\\' || i + 1 >= argument.size()) {
      text += argument[i];
      continue;
    }
    const char e = argument[++i];
    // \x takes exactly two hex digits, octal up to three, so "\101" becomes 'A'; any other escaped
    // character, such as a backslash or a quote, stands for itself.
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
  // "3</r/a>" gives "/r/a"; an argument without a closing '>' at its end gives "".
  if (open == std::string::npos || argument.back() != '>') return "";
  return argument.substr(open + 1, argument.size() - open - 2);
}

long DescriptorOf(const std::string& argument) {
  // AT_FDCWD is -100 on Linux; strtol stops at '<', so "3</r/a>" gives 3, and a text without
  // digits gives 0.
  if (argument.rfind("AT_FDCWD", 0) == 0) return -100;
  return std::strtol(argument.c_str(), nullptr, 10);
}

bool HasFlag(const std::string& flags, const std::string& flag) {
  // Matches only whole words between '|' separators, so a flag is not found inside a longer flag
  // name that merely contains it.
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
  // Purely textual: "." and empty parts vanish and ".." drops the part before it, or nothing at
  // the top, so "/a/./b/../c//" gives "/a/c" and "" gives "/". Links are not looked at here;
  // Resolve does that.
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
  // Expects an absolute path: "/a" gives "/", "/a/b" gives "/a".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::vector<std::string> RecordingStraceOptions(const std::string& logPath) {
  // -yy decorates descriptors with their paths, which PathAt and Decoration read; -s 0 cuts data
  // strings to nothing; signal=none and the call list keep every other line out of the log.
  return {"-f", "-qq", "-yy", "-s", "0", "-e", "signal=none", "-e", kRecordedCalls, "-o", logPath};
}

OperationRecorder::OperationRecorder(const std::string& root) {
  // Resolved with realpath so the root compares with the resolved paths strace prints in
  // decorations; if that fails the given text is used.
  char* real = realpath(root.c_str(), nullptr);
  root_ = Normalise(real != nullptr ? real : root);
  free(real);
  nodes_[root_] = Node{'d', -1, ""};
  Scan(root_);
}

void OperationRecorder::Scan(const std::string& directory) {
  // seen maps a (device, inode) pair to its model id; ids come from nextInode_ in the order files
  // are met.
  std::map<std::pair<dev_t, ino_t>, InodeId> seen;
  std::vector<std::string> pending{directory};
  while (!pending.empty()) {
    const std::string dir = pending.back();
    pending.pop_back();
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened is skipped, and so is its subtree.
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
        // readlink does not terminate its text, so only the n bytes returned are kept; a failed
        // readlink leaves an empty target.
        nodes_[path] = Node{'l', -1, std::string(target, n > 0 ? static_cast<size_t>(n) : 0)};
      } else if (S_ISREG(st.st_mode)) {
        // Names that share a file before the run share it in the model too.
        auto [known, isNew] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), nextInode_);
        if (isNew) {
          sizes_[nextInode_] = static_cast<uint64_t>(st.st_size);
          log_.Start.Sizes[nextInode_] = static_cast<uint64_t>(st.st_size);
          ++nextInode_;
        }
        // Kinds other than directory, link and regular file get no node, so calls on them later
        // fail as unknown.
        nodes_[path] = Node{'f', known->second, ""};
        log_.Start.Entries[{dir, name}] = known->second;
      }
    }
    closedir(d);
  }
}

bool OperationRecorder::Under(const std::string& path) const {
  // The trailing slash keeps "/r2" from counting as under "/r".
  return path == root_ || path.rfind(root_ + "/", 0) == 0;
}

std::string OperationRecorder::PathOf(const std::string& directory, const std::string& name) const {
  // An absolute name ignores the directory.
  if (!name.empty() && name[0] == '/') return Normalise(name);
  return Normalise(directory + "/" + name);
}

// Replaces the first modelled link met on the way, shortest prefix first, and starts again, until
// no link is left or 40 replacements are made. Example: with /r/a a link to "b", /r/a/x becomes
// /r/b/x. Only links under the root are followed; followLast false leaves a link in the last place
// as it is, as rename, unlink and O_NOFOLLOW need. A loop gives "" after Fail.
std::string OperationRecorder::Resolve(const std::string& path, bool followLast) {
  std::string current = path;
  for (int links = 0; links < 40; ++links) {
    // The first link on the way, if any.
    bool replaced = false;
    // Starting at the second character skips the leading slash; when end is npos the prefix is the
    // whole path.
    for (size_t end = current.find('/', 1);; end = current.find('/', end + 1)) {
      const std::string prefix = current.substr(0, end);
      const bool last = end == std::string::npos;
      const auto node = nodes_.find(prefix);
      if (Under(prefix) && node != nodes_.end() && node->second.Kind == 'l' &&
          (!last || followLast)) {
        const std::string& target = node->second.Target;
        const std::string rest = last ? "" : current.substr(end);
        // A relative target counts from the link's own directory, an absolute one from the top.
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
  // Each operation carries the call text, and SameCall marks one that belongs to the call before
  // it, as the size change after a write does.
  op.SameCall = sameCall;
  op.Call = line_;
  log_.Operations.push_back(op);
}

void OperationRecorder::WriteAt(InodeId inode, uint64_t offset, uint64_t bytes, bool sameCall) {
  // A write of no bytes records nothing, not even a size change.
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
  // Only the first problem is kept; returning false lets a handler end with return Fail(...) and
  // so stop Take.
  if (problem_.empty()) problem_ = why + " (in: " + line_ + ")";
  return false;
}

// What the recorder does with each call it follows, by the call's name. A
// call not named here changes nothing the model sees.
const std::map<std::string, OperationRecorder::Handler>& OperationRecorder::Handlers() {
  // The second member of a Handler is EvenIfFailed, set for the close calls only; a null Apply
  // makes Take skip the call.
  static const std::map<std::string, Handler> handlers = {
      {"close", {&OperationRecorder::Close, true}},
      {"close_range", {&OperationRecorder::CloseRange, true}},
      {"open", {&OperationRecorder::Open}},
      {"openat", {&OperationRecorder::Open}},
      {"openat2", {&OperationRecorder::Open}},
      {"creat", {&OperationRecorder::Open}},
      {"dup", {&OperationRecorder::Duplicate}},
      {"dup2", {&OperationRecorder::Duplicate}},
      {"dup3", {&OperationRecorder::Duplicate}},
      {"fcntl", {&OperationRecorder::Duplicate}},
      {"read", {&OperationRecorder::Read}},
      {"readv", {&OperationRecorder::Read}},
      {"lseek", {&OperationRecorder::Seek}},
      {"write", {&OperationRecorder::Write}},
      {"writev", {&OperationRecorder::Write}},
      {"pwrite64", {&OperationRecorder::WriteAtOffset}},
      {"pwritev", {&OperationRecorder::WriteAtOffset}},
      {"pwritev2", {&OperationRecorder::WriteAtOffset}},
      {"ftruncate", {&OperationRecorder::Truncate}},
      {"truncate", {&OperationRecorder::Truncate}},
      {"fsync", {&OperationRecorder::Flush}},
      {"fdatasync", {&OperationRecorder::Flush}},
      {"sync", {&OperationRecorder::FlushAll}},
      {"syncfs", {&OperationRecorder::FlushAll}},
      {"fallocate", {&OperationRecorder::Unfollowed}},
      {"copy_file_range", {&OperationRecorder::Unfollowed}},
      {"sendfile", {&OperationRecorder::Unfollowed}},
      {"splice", {&OperationRecorder::Unfollowed}},
      {"link", {&OperationRecorder::Link}},
      {"linkat", {&OperationRecorder::Link}},
      {"rename", {&OperationRecorder::Rename}},
      {"renameat", {&OperationRecorder::Rename}},
      {"renameat2", {&OperationRecorder::Rename}},
      {"unlink", {&OperationRecorder::Unlink}},
      {"unlinkat", {&OperationRecorder::Unlink}},
      {"chmod", {&OperationRecorder::SetAttributes}},
      {"fchmod", {&OperationRecorder::SetAttributes}},
      {"fchmodat", {&OperationRecorder::SetAttributes}},
      {"chown", {&OperationRecorder::SetAttributes}},
      {"fchown", {&OperationRecorder::SetAttributes}},
      {"fchownat", {&OperationRecorder::SetAttributes}},
      {"lchown", {&OperationRecorder::SetAttributes}},
      {"mkdir", {&OperationRecorder::MakeDirectoryOrLink}},
      {"mkdirat", {&OperationRecorder::MakeDirectoryOrLink}},
      {"rmdir", {&OperationRecorder::MakeDirectoryOrLink}},
      {"symlink", {&OperationRecorder::MakeDirectoryOrLink}},
      {"symlinkat", {&OperationRecorder::MakeDirectoryOrLink}},
      // Only starts the write-back: it promises nothing about what is durable.
      {"sync_file_range", {nullptr}},
  };
  return handlers;
}

bool OperationRecorder::Take(const std::string& line) {
  // Once a problem is kept, every later line is refused, so RecordRun stops reading.
  if (!problem_.empty()) return false;
  // strace splits a call in two when another thread runs between its start and end; the model
  // needs each call whole and in order.
  if (line.find("<unfinished ...>") != std::string::npos ||
      line.find(" resumed>") != std::string::npos)
    return Fail("a call cut in two by another thread");
  // A signal or an exit is no call.
  const size_t text = line.find_first_not_of("0123456789 ");
  // A line of only digits and spaces, a signal line ("---") and an exit line ("+++") are passed
  // over.
  if (text == std::string::npos || line.compare(text, 3, "---") == 0 ||
      line.compare(text, 3, "+++") == 0)
    return true;
  TracedCall call;
  if (!ParseCall(line, call)) {
    // line_ is set before Fail so the message names the unreadable line.
    line_ = line;
    return Fail("a line the recorder cannot read");
  }
  line_ = call.Text;
  const auto handler = Handlers().find(call.Name);
  if (handler == Handlers().end() || handler->second.Apply == nullptr) return true;
  // A failed call changes nothing, but a failed close still ends the
  // descriptor.
  if (!call.Succeeded && !handler->second.EvenIfFailed) return true;
  return (this->*handler->second.Apply)(call);
}

std::string OperationRecorder::Argument(const TracedCall& call, size_t n) {
  // A missing argument reads as "", which no flag check matches.
  return n < call.Arguments.size() ? call.Arguments[n] : std::string();
}

OperationRecorder::Descriptor* OperationRecorder::DescriptorAt(const TracedCall& call, size_t n) {
  // Descriptors opened before the trace or not followed are not in the map; calls on them are then
  // ignored by the handlers.
  const auto it = descriptors_.find(DescriptorOf(Argument(call, n)));
  return it == descriptors_.end() ? nullptr : &it->second;
}

OperationRecorder::Descriptor* OperationRecorder::FileAt(const TracedCall& call, size_t n) {
  Descriptor* fd = DescriptorAt(call, n);
  return fd != nullptr && fd->Kind == 'f' ? fd : nullptr;
}

std::string OperationRecorder::PathAt(const TracedCall& call, int dirArg, size_t nameArg) const {
  const std::string text = Unquote(Argument(call, nameArg));
  std::string base;
  if (dirArg >= 0) {
    const std::string directory = Argument(call, static_cast<size_t>(dirArg));
    const auto it = descriptors_.find(DescriptorOf(directory));
    // A directory descriptor the model opened gives its path; any other descriptor, including
    // AT_FDCWD, gives its -yy decoration, so openat(AT_FDCWD</r>, "cfg/a") names /r/cfg/a. With no
    // directory argument a relative name counts from "/".
    base = it != descriptors_.end() && it->second.Kind == 'd' ? it->second.Path
                                                              : Decoration(directory);
  }
  return PathOf(base.empty() ? "/" : base, text);
}

const OperationRecorder::Node* OperationRecorder::NodeAt(const std::string& path) const {
  const auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

FsOperation OperationRecorder::EntryAt(const std::string& path) {
  FsOperation op;
  op.Directory = Parent(path);
  op.Name = BaseName(path);
  return op;
}

bool OperationRecorder::Close(const TracedCall& call) {
  descriptors_.erase(DescriptorOf(Argument(call, 0)));
  return true;
}

bool OperationRecorder::CloseRange(const TracedCall& call) {
  // CLOSE_RANGE_CLOEXEC only marks descriptors and closes none; a failed close_range closes
  // nothing here either.
  if (!call.Succeeded || HasFlag(Argument(call, 2), "CLOSE_RANGE_CLOEXEC")) return true;
  const long first = std::strtol(Argument(call, 0).c_str(), nullptr, 0);
  const unsigned long last = std::strtoul(Argument(call, 1).c_str(), nullptr, 0);
  // Both ends count: every known descriptor from first to last is dropped, and a last of all ones
  // in the unsigned range reaches every number above first.
  for (auto it = descriptors_.lower_bound(first);
       it != descriptors_.end() && static_cast<unsigned long>(it->first) <= last;)
    it = descriptors_.erase(it);
  return true;
}

bool OperationRecorder::Open(const TracedCall& call) {
  const std::string& name = call.Name;
  const bool at = name == "openat" || name == "openat2";
  // Only the directories on the way are resolved first, so an outside path is known before flags
  // matter.
  const std::string p = Resolve(PathAt(call, at ? 0 : -1, at ? 1 : 0), false);
  if (p.empty()) return false;
  const std::string flags = name == "creat" ? "O_WRONLY|O_CREAT|O_TRUNC"
                            : at            ? Argument(call, 2)
                                            : Argument(call, 1);
  Descriptor opened;
  if (!Under(p)) {
    // The number is stored all the same, replacing any entry left from an earlier descriptor with
    // that number.
    descriptors_[call.Result] = opened;
    return true;
  }
  if (name == "openat2" || HasFlag(flags, "O_TMPFILE"))
    return Fail("an open the model does not follow");
  const bool follow = !HasFlag(flags, "O_NOFOLLOW");
  const std::string target = follow ? Resolve(p, true) : p;
  if (target.empty()) return false;
  const Node* node = NodeAt(target);
  if (node == nullptr) {
    // A successful open of a name the model lacks, without O_CREAT, means the model no longer
    // matches the disk.
    if (!HasFlag(flags, "O_CREAT")) return Fail("opened a file the model does not know");
    const Node* parent = NodeAt(Parent(target));
    if (parent == nullptr || parent->Kind != 'd') return Fail("created in an unknown directory");
    FsOperation create = EntryAt(target);
    create.Kind = OpKind::Create;
    create.Inode = nextInode_++;
    sizes_[create.Inode] = 0;
    nodes_[target] = Node{'f', create.Inode, ""};
    Add(create);
    node = &nodes_[target];
  } else if (HasFlag(flags, "O_EXCL") && HasFlag(flags, "O_CREAT")) {
    // The call succeeded, so the name was free on disk while the model holds it taken.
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
    // With O_APPEND each write lands at the modelled size, not at the descriptor's position.
    opened.Append = HasFlag(flags, "O_APPEND");
  }
  descriptors_[call.Result] = opened;
  return true;
}

bool OperationRecorder::Duplicate(const TracedCall& call) {
  // Of fcntl only F_DUPFD and F_DUPFD_CLOEXEC make a descriptor; the rest change none.
  if (call.Name == "fcntl" && Argument(call, 1).rfind("F_DUPFD", 0) != 0) return true;
  if (const Descriptor* from = DescriptorAt(call, 0)) {
    // The copy carries the same Position, so the two numbers share one offset, as duplicated
    // descriptors do.
    descriptors_[call.Result] = *from;
  } else {
    // Copying an unknown descriptor onto a known number, as dup2 may, still ends what that number
    // named.
    descriptors_.erase(call.Result);
  }
  return true;
}

bool OperationRecorder::Read(const TracedCall& call) {
  // A read moves the offset by the bytes it returned and records no operation.
  if (Descriptor* fd = FileAt(call, 0)) *fd->Position += static_cast<uint64_t>(call.Result);
  return true;
}

bool OperationRecorder::Seek(const TracedCall& call) {
  // lseek returns the new offset, which becomes the position.
  if (Descriptor* fd = FileAt(call, 0)) *fd->Position = static_cast<uint64_t>(call.Result);
  return true;
}

bool OperationRecorder::Write(const TracedCall& call) {
  Descriptor* fd = FileAt(call, 0);
  if (fd == nullptr) return true;
  // Example: appending 4 bytes to a file of 10 writes at 10, sets the size to 14 and leaves the
  // position at 14.
  const uint64_t at = fd->Append ? sizes_[fd->Inode] : *fd->Position;
  WriteAt(fd->Inode, at, static_cast<uint64_t>(call.Result), false);
  *fd->Position = at + static_cast<uint64_t>(call.Result);
  return true;
}

bool OperationRecorder::WriteAtOffset(const TracedCall& call) {
  const Descriptor* fd = FileAt(call, 0);
  if (fd == nullptr) return true;
  // The offset is the fourth argument of pwrite64, pwritev and pwritev2; the descriptor's position
  // does not move.
  const uint64_t at = std::strtoull(Argument(call, 3).c_str(), nullptr, 0);
  WriteAt(fd->Inode, at, static_cast<uint64_t>(call.Result), false);
  return true;
}

bool OperationRecorder::Truncate(const TracedCall& call) {
  const Descriptor* fd = FileAt(call, 0);
  InodeId inode = fd != nullptr ? fd->Inode : -1;
  // truncate names its file by path and follows links; ftruncate uses the descriptor. Either may
  // grow or shrink the size, which becomes the new length.
  if (call.Name == "truncate") {
    const std::string p = Resolve(PathAt(call, -1, 0), true);
    const Node* node = NodeAt(p);
    if (!Under(p) || node == nullptr || node->Kind != 'f') return true;
    inode = node->Inode;
  }
  if (inode < 0) return true;
  FsOperation size;
  size.Kind = OpKind::SetSize;
  size.Inode = inode;
  size.Length = std::strtoull(Argument(call, 1).c_str(), nullptr, 0);
  sizes_[inode] = size.Length;
  Add(size);
  return true;
}

bool OperationRecorder::Flush(const TracedCall& call) {
  const Descriptor* fd = DescriptorAt(call, 0);
  // Unknown descriptors and those of kind 'o' flush nothing the model holds.
  if (fd == nullptr || fd->Kind == 'o') return true;
  FsOperation flush;
  if (fd->Kind == 'd') {
    flush.Kind = OpKind::FlushDirectory;
    flush.Directory = fd->Path;
  } else {
    // fdatasync records FlushFileData, fsync FlushFile.
    flush.Kind = call.Name == "fsync" ? OpKind::FlushFile : OpKind::FlushFileData;
    flush.Inode = fd->Inode;
  }
  Add(flush);
  return true;
}

bool OperationRecorder::FlushAll(const TracedCall& call) {
  // sync flushes all; syncfs does so only when its descriptor is one the model knows as other than
  // 'o'.
  if (call.Name == "syncfs") {
    const Descriptor* fd = DescriptorAt(call, 0);
    if (fd == nullptr || fd->Kind == 'o') return true;
  }
  FsOperation all;
  all.Kind = OpKind::FlushAll;
  Add(all);
  return true;
}

bool OperationRecorder::Unfollowed(const TracedCall& call) {
  // Fails when argument 0 or 2 names a modelled file, since the bytes these calls move are not
  // followed.
  if (FileAt(call, 0) != nullptr || (call.Arguments.size() > 2 && FileAt(call, 2) != nullptr))
    return Fail("a change of a file the model does not follow");
  return true;
}

bool OperationRecorder::Link(const TracedCall& call) {
  const bool at = call.Name == "linkat";
  const std::string oldPath = PathAt(call, at ? 0 : -1, at ? 1 : 0);
  // The new name keeps a link in its last place; the old name follows one only with
  // AT_SYMLINK_FOLLOW, as linkat does.
  const std::string newPath = Resolve(PathAt(call, at ? 2 : -1, at ? 3 : 1), false);
  if (newPath.empty()) return false;
  if (!Under(oldPath) && !Under(newPath)) return true;
  const std::string source =
      Resolve(oldPath, at && HasFlag(Argument(call, 4), "AT_SYMLINK_FOLLOW"));
  const Node* node = NodeAt(source);
  // Links from outside the root into it, out of it, or of anything but a regular file are refused.
  if (!Under(newPath) || node == nullptr || node->Kind != 'f')
    return Fail("a link the model does not follow");
  FsOperation link = EntryAt(newPath);
  link.Kind = OpKind::Link;
  link.Inode = node->Inode;
  // The new name gets a copy of the node, so both names point at the same inode id.
  nodes_[newPath] = *node;
  Add(link);
  return true;
}

bool OperationRecorder::Rename(const TracedCall& call) {
  // The second flags argument of renameat2 is argument 4; RENAME_EXCHANGE swaps two names and is
  // refused.
  const bool at = call.Name != "rename";
  const std::string from = Resolve(PathAt(call, at ? 0 : -1, at ? 1 : 0), false);
  const std::string to = Resolve(PathAt(call, at ? 2 : -1, at ? 3 : 1), false);
  if (from.empty() || to.empty()) return false;
  if (!Under(from) && !Under(to)) return true;
  const Node* node = NodeAt(from);
  if (!Under(from) || !Under(to) || node == nullptr || node->Kind != 'f' ||
      HasFlag(Argument(call, 4), "RENAME_EXCHANGE"))
    return Fail("a rename the model does not follow");
  FsOperation rename = EntryAt(from);
  rename.Kind = OpKind::Rename;
  rename.ToDirectory = Parent(to);
  rename.ToName = BaseName(to);
  rename.Inode = node->Inode;
  // A rename onto the same name changes nothing on disk; without this check the erase would drop
  // the only entry.
  if (from != to) {
    nodes_[to] = *node;
    nodes_.erase(from);
  }
  Add(rename);
  return true;
}

bool OperationRecorder::Unlink(const TracedCall& call) {
  const bool at = call.Name == "unlinkat";
  const std::string p = Resolve(PathAt(call, at ? 0 : -1, at ? 1 : 0), false);
  if (p.empty()) return false;
  if (!Under(p)) return true;
  const Node* node = NodeAt(p);
  // Only regular files and not links or directories are removed in the model; AT_REMOVEDIR and
  // rmdir of anything under the root fail.
  if (node == nullptr || node->Kind != 'f' || HasFlag(Argument(call, 2), "AT_REMOVEDIR"))
    return Fail("a removal the model does not follow");
  FsOperation unlink = EntryAt(p);
  unlink.Kind = OpKind::Unlink;
  unlink.Inode = node->Inode;
  nodes_.erase(p);
  Add(unlink);
  return true;
}

bool OperationRecorder::SetAttributes(const TracedCall& call) {
  const std::string& name = call.Name;
  const Descriptor* fd = FileAt(call, 0);
  InodeId inode = fd != nullptr ? fd->Inode : -1;
  const bool byDescriptor = name == "fchmod" || name == "fchown";
  if (!byDescriptor) {
    const bool at = name == "fchmodat" || name == "fchownat";
    // The flags sit after the mode for fchmodat (argument 3) and after owner and group for
    // fchownat (argument 4).
    const std::string flags = Argument(call, name == "fchownat" ? 4 : 3);
    // lchown never follows a final link, and the at forms skip it with AT_SYMLINK_NOFOLLOW.
    const bool follow = name != "lchown" && !(at && HasFlag(flags, "AT_SYMLINK_NOFOLLOW"));
    const std::string p = Resolve(PathAt(call, at ? 0 : -1, at ? 1 : 0), follow);
    const Node* node = NodeAt(p);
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

bool OperationRecorder::MakeDirectoryOrLink(const TracedCall& call) {
  for (size_t n = 0; n < call.Arguments.size(); ++n) {
    const std::string& argument = call.Arguments[n];
    // Every quoted argument is taken as a path, so mkdir, rmdir or symlink naming anything under
    // the root fails.
    if (!argument.empty() && argument[0] == '"' && Under(PathAt(call, -1, n)))
      return Fail("a directory or link made under the configuration");
  }
  return true;
}

RecordedRun RecordRun(const std::vector<std::string>& command, const std::string& root,
                      const std::vector<std::string>& environment,
                      const std::vector<std::string>& straceOptions,
                      std::function<void()> beforeExec) {
  RecordedRun recorded;
  if (!StraceProblem().empty()) {
    recorded.Problem = StraceProblem();
    return recorded;
  }
  TempDir logs;
  const std::string log = logs.PathOf("strace.log");
  // The model is built before the run so its start state is the tree as it was before any change.
  OperationRecorder recorder(root);
  recorded.Run = RunBatch("", [&](PtyOptions& options) {
    options.Argv = {StracePath()};
    for (const std::string& option : RecordingStraceOptions(log)) options.Argv.push_back(option);
    // Extra strace options go after the recording ones and before the command.
    options.Argv.insert(options.Argv.end(), straceOptions.begin(), straceOptions.end());
    options.Argv.insert(options.Argv.end(), command.begin(), command.end());
    options.Environment = ProgramEnvironment(environment);
    options.ProgramIsChild = true;
    options.BeforeExec = beforeExec;
  });
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    // Reading stops at the first line Take refuses; the kept problem explains why.
    if (!recorder.Take(line)) break;
  }
  recorded.Log = recorder.Log();
  recorded.Problem = recorder.Problem();
  // A run with nothing recorded is reported as a problem, so a check on it cannot pass on an empty
  // log.
  if (recorded.Problem.empty() && recorded.Log.Operations.empty())
    recorded.Problem = "no operation recorded under " + root;
  return recorded;
}
