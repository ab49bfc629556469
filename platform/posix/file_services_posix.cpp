// File services for POSIX: DOS-style names resolved over a case-sensitive
// file system, every step relative to descriptors opened once, and the few
// steps the safe rewrite of a file needs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/dos_names.h"
#include "platform/common/lock_wait.h"
#include "platform/file_services.h"
#include "platform/posix/accounts.h"
#include "platform/posix/errno_map.h"

uint8_t FileMode = 2;
const char kNameSeparator = '/';

namespace {

// Descriptors opened here are never inherited by a program started later.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A file is opened without following a link, and without waiting: opening
// a FIFO or a device must neither block nor take a terminal.
constexpr int kFileFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Links followed on the way to one name, as the kernel allows.
constexpr int kMaxLinks = 40;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// When the file's contents last changed, in nanoseconds.
int64_t ModifiedAt(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A directory given as a path, or one of its names: open, or -1 with errno.
int OpenDirectoryAt(int at, const std::string& name) {
  int fd = openat(at, name.c_str(), kDirectoryFlags);
#ifdef O_PATH
  // A directory that may be searched but not listed still leads on.
  if (fd < 0 && errno == EACCES)
    fd = openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
#endif
  return fd;
}

// The names in an open directory, in byte order. 0 or the errno.
int ListDirectory(int dir, std::vector<std::string>& names) {
  names.clear();
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    const int error = errno;
    close(fd);
    return error;
  }
  errno = 0;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  closedir(d);
  std::sort(names.begin(), names.end());
  return error;
}

// The spellings in `dir` that stand for `wanted`: the exact one first, then
// the other case spellings in byte order. 0 or the errno.
int Spellings(int dir, const std::string& wanted, std::vector<std::string>& found) {
  found.clear();
  struct stat st;
  if (wanted == "." || wanted == ".." ||
      fstatat(dir, wanted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    found.push_back(wanted);
  else if (errno != ENOENT)
    return errno;
  if (wanted == "." || wanted == "..") return 0;
  std::vector<std::string> names;
  if (int error = ListDirectory(dir, names)) return found.empty() ? error : 0;
  for (const std::string& name : names) {
    if (name != wanted && EqualIgnoringAsciiCase(name, wanted)) found.push_back(name);
  }
  return 0;
}

// True when a new name would be taken in some case spelling.
uint16_t NameTaken(int dir, const std::string& name) {
  std::vector<std::string> spellings;
  if (int error = Spellings(dir, name, spellings)) return DosCodeFromErrno(error, IoKind::Read);
  return spellings.empty() ? 0 : kNameTaken;
}

std::vector<std::string> SplitPosix(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Who may have changed a name on the way, as root sees it: a directory or
// link that belongs to another account than root and the directory above it
// (who could have put it there), or a directory above that others may write
// without the sticky bit (who could rename its entries).
struct WalkRules {
  bool AnyCase = false;     // the user's DOS names: any case spelling
  bool OwnersOnly = false;  // the link rule: only what the run's user or root owns
  uid_t User = 0;           // the run's user
};

struct Walk {
  WalkRules Rules;
  int Links = 0;
  std::string Shown;    // the path walked so far, for the user
  std::string Unsafe;   // the first unsafe step (root's path to a directory)
  std::string Refusal;  // why the link rule refused (OwnersOnly)
};

bool OwnedBySafeUser(const Walk& walk, const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == walk.Rules.User;
}

std::string Describe(const std::string& what, const struct stat& st) {
  return what + " belongs to user " + std::to_string(st.st_uid);
}

// Why the link rule refuses what `st` is the status of.
std::string NotTheUsers(const std::string& what, const struct stat& st) {
  return Describe(what, st) + ", neither root nor the user the run acts as";
}

void NoteStep(Walk& walk, const struct stat& parent, const struct stat& child,
              const std::string& what) {
  if (!walk.Unsafe.empty()) return;
  const bool othersWrite =
      (parent.st_mode & S_IWOTH) != 0 || ((parent.st_mode & S_IWGRP) != 0 && parent.st_gid != 0);
  if (othersWrite && (parent.st_mode & S_ISVTX) == 0) {
    walk.Unsafe = walk.Shown + " may be written by others than root";
  } else if (parent.st_uid != 0 && child.st_uid != parent.st_uid) {
    walk.Unsafe =
        Describe(walk.Shown, parent) + " but " + what + " to user " + std::to_string(child.st_uid);
  }
}

// Follows `names` from the open directory `dir` (not taken over), every one
// a directory or a link to one; the directory reached, opened, or -1 with
// `code`.
int WalkDirectories(int dir, const std::vector<std::string>& names, Walk& walk, uint16_t& code);

// The link `name` in `dir`, whose status is `st`: the directory that holds
// what it names, opened, and that name; -1 with `code` when it cannot be
// followed.
int FollowLink(int dir, const std::string& name, const struct stat& st, Walk& walk,
               std::string& last, uint16_t& code) {
  if (++walk.Links > kMaxLinks) {
    code = 3;
    return -1;
  }
  if (walk.Rules.OwnersOnly && !OwnedBySafeUser(walk, st)) {
    walk.Refusal = NotTheUsers("the link " + walk.Shown + name, st);
    code = kLinkRefused;
    return -1;
  }
  std::vector<char> text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1);
  const ssize_t length = readlinkat(dir, name.c_str(), text.data(), text.size());
  if (length < 0 || static_cast<size_t>(length) >= text.size()) {
    code = length < 0 ? DosCodeFromErrno(errno, IoKind::Read, true) : kFileChanged;
    return -1;
  }
  const std::string target(text.data(), static_cast<size_t>(length));
  std::vector<std::string> names = SplitPosix(target);
  const bool absolute = !target.empty() && target[0] == '/';
  int start = absolute ? open("/", kDirectoryFlags) : fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (start < 0) {
    code = DosCodeFromErrno(errno, IoKind::Read, true);
    return -1;
  }
  if (absolute) walk.Shown = "/";
  if (names.empty()) names.push_back(".");
  last = names.back();
  names.pop_back();
  const int reached = WalkDirectories(start, names, walk, code);
  close(start);
  return reached;
}

int WalkDirectories(int dir, const std::vector<std::string>& names, Walk& walk, uint16_t& code) {
  int current = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (current < 0) {
    code = DosCodeFromErrno(errno, IoKind::Read, true);
    return -1;
  }
  for (const std::string& wanted : names) {
    struct stat here;
    if (fstat(current, &here) != 0) {
      code = DosCodeFromErrno(errno, IoKind::Read, true);
      close(current);
      return -1;
    }
    std::string name = wanted;
    if (walk.Rules.AnyCase) {
      std::vector<std::string> spellings;
      if (int error = Spellings(current, wanted, spellings)) {
        code = DosCodeFromErrno(error, IoKind::Read, true);
        close(current);
        return -1;
      }
      if (!spellings.empty()) name = spellings.front();
    }
    struct stat st;
    if (fstatat(current, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      code = DosCodeFromErrno(errno, IoKind::Read, true);
      close(current);
      return -1;
    }
    int next = -1;
    if (S_ISLNK(st.st_mode)) {
      NoteStep(walk, here, st, "the link " + name);
      const std::string shown = walk.Shown;
      std::string last;
      const int linked = FollowLink(current, name, st, walk, last, code);
      if (linked >= 0) {
        next = WalkDirectories(linked, {last}, walk, code);
        close(linked);
      }
      if (next < 0) {
        close(current);
        return -1;
      }
      walk.Shown = shown + name + "/";
    } else if (S_ISDIR(st.st_mode)) {
      if (name != "..") NoteStep(walk, here, st, name);
      if (walk.Rules.OwnersOnly && !OwnedBySafeUser(walk, st)) {
        walk.Refusal = NotTheUsers("the directory " + walk.Shown + name, st);
        code = kLinkRefused;
        close(current);
        return -1;
      }
      next = OpenDirectoryAt(current, name);
      struct stat opened;
      if (next >= 0 && (fstat(next, &opened) != 0 || !SameFile(opened, st))) {
        close(next);
        next = -1;
        errno = ENOENT;
      }
      if (next < 0) {
        code = DosCodeFromErrno(errno, IoKind::Read, true);
        close(current);
        return -1;
      }
      walk.Shown += name + "/";
    } else {
      code = &wanted == &names.back() ? kNotADirectory : 3;
      close(current);
      return -1;
    }
    close(current);
    current = next;
  }
  return current;
}

uint8_t AttributesOf(const std::string& name, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  if (S_ISREG(st.st_mode)) attr |= faArchive;
  if (!name.empty() && name[0] == '.') attr |= faHidden;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= faReadOnly;
  return attr;
}

// A large write starts going to the disk at once, so that the flush at the
// end of a rewrite finds little left to do: the disk works while the next
// block is converted, instead of all of it waiting for the flush.
constexpr size_t kWriteBackBytes = size_t{256} << 10;

void StartWriteBack([[maybe_unused]] int fd, [[maybe_unused]] off_t at,
                    [[maybe_unused]] size_t bytes) {
#ifdef __linux__
  // Only a head start: a failure shows in the flush, which is still done.
  sync_file_range(fd, at, static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
#endif
}

// Gives `to` the extended attributes of `from`, ACL entries among them
// (they are set last: an ACL sets the group bits of the mode). False when
// one cannot be set; a file system without them has none to give.
bool CopyExtendedAttributes([[maybe_unused]] int to, [[maybe_unused]] int from) {
#ifdef __linux__
  std::vector<char> names(4096);
  ssize_t length;
  while ((length = flistxattr(from, names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(names.size() * 2);
  if (length < 0) return errno == ENOTSUP;
  std::vector<std::string> order;
  for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1)
    order.emplace_back(&names[static_cast<size_t>(at)]);
  std::stable_partition(order.begin(), order.end(),
                        [](const std::string& name) { return name.rfind("system.", 0) != 0; });
  for (const std::string& name : order) {
    std::vector<char> value(256);
    ssize_t size;
    while ((size = fgetxattr(from, name.c_str(), value.data(), value.size())) < 0 &&
           errno == ERANGE)
      value.resize(value.size() * 2);
    if (size < 0) return false;
    if (fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(size), 0) == 0) continue;
    // The security label a new file gets is the system's to choose.
    if (name.rfind("security.", 0) == 0) continue;
    return false;
  }
#endif
  return true;
}

// 0 when `name` in `dir` names the open file `fd`, else kFileChanged or the
// error.
uint16_t NamesOpenFile(int dir, const std::string& name, int fd) {
  struct stat named, open;
  if (fstat(fd, &open) != 0) return DosCodeFromErrno(errno, IoKind::Other);
  if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kFileChanged : DosCodeFromErrno(errno, IoKind::Other);
  return SameFile(named, open) ? 0 : kFileChanged;
}

// Renames `from` to `to` in `dir`, refusing a `to` that exists.
uint16_t NameWithoutReplacing(int dir, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return DosCodeFromErrno(errno, IoKind::Other);
#endif
  // A file system that cannot refuse in the rename itself: the name was
  // free when the copy began and is looked at once more.
  struct stat st;
  if (fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kNameTaken;
  if (renameat(dir, from.c_str(), dir, to.c_str()) != 0)
    return DosCodeFromErrno(errno, IoKind::Other);
  return 0;
}

// The file the link `name` in `dir` (whose status is `st`) leads to, through
// any further links, under the link rule: 0 with `file` naming it in its
// own directory (opened) and `st` its status; 18 when it leads nowhere or to
// no regular file; kLinkRefused with the reason in `record`.
uint16_t FollowToFile(int dir, std::string name, struct stat& st, OpenedFile& file,
                      SearchRecord& record) {
  Walk walk;
  walk.Rules.OwnersOnly = true;
  walk.Rules.User = geteuid();
  int at = dir;
  while (S_ISLNK(st.st_mode)) {
    uint16_t code = 0;
    std::string last;
    const int linked = FollowLink(at, name, st, walk, last, code);
    if (at != dir) close(at);
    at = linked;
    if (linked < 0 && (code == 2 || code == 3 || code == kNotADirectory)) return 18;
    if (linked < 0) {
      record.Refusal = code == kLinkRefused
                           ? walk.Refusal
                           : "what it points to may not be reached by the user the run acts as";
      return kLinkRefused;
    }
    name = last;
    record.LinkTarget = walk.Shown + last;
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      close(at);
      if (error == ENOENT || error == ENOTDIR) return 18;
      record.Refusal = "what it points to may not be reached by the user the run acts as";
      return kLinkRefused;
    }
  }
  if (!S_ISREG(st.st_mode)) {
    close(at);
    return 18;
  }
  if (!OwnedBySafeUser(walk, st)) {
    close(at);
    record.Refusal = NotTheUsers("the file " + record.LinkTarget, st);
    return kLinkRefused;
  }
  file.Directory = at;
  file.OwnsDirectory = true;
  file.Name = name;
  return 0;
}

// Who holds a lock on the file open as `fd`, from /proc/locks where the
// system has it: "process 1234 (tirven-update)", or empty.
std::string LockHolder(int fd) {
  struct stat st;
  std::ifstream locks("/proc/locks");
  if (fstat(fd, &st) != 0 || !locks) return "";
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a process blocked on
  // the lock has "->" after the number, and is no holder.
  char device[32];
  std::snprintf(device, sizeof device, "%02x:%02x:", major(st.st_dev), minor(st.st_dev));
  const std::string file = device + std::to_string(st.st_ino);
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, where;
    long long pid = 0;
    if (!(fields >> number >> kind >> advisory >> access >> pid >> where)) continue;
    if (kind != "FLOCK" || where != file || pid <= 0) continue;
    std::string holder = "process " + std::to_string(pid);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (std::getline(comm, name) && !name.empty()) {
      // Any user names a process as they like: what is not printable ASCII
      // never reaches a terminal.
      for (char& c : name) {
        if (c < 0x20 || c > 0x7e) c = '?';
      }
      holder += " (" + name + ")";
    }
    return holder;
  }
  return "";
}

// Errors by which flock says the file system has no locks.
bool NoLocksHere(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

// An exclusive flock on `fd`, tried again every kLockRetry while another
// holds it, as long as `wait` allows.
LockResult WaitForLock(int fd, const LockWait& wait) {
  LockResult result;
  LockWaiting waiting(wait);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return result;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const int error = errno;
      result.State = NoLocksHere(error) ? LockState::CannotLock : LockState::Failed;
      result.Code = NoLocksHere(error) ? 0 : DosCodeFromErrno(error, IoKind::Other);
      return result;
    }
    const std::optional<std::chrono::milliseconds> pause =
        waiting.Next([fd] { return LockHolder(fd); });
    if (!pause) {
      result.State = LockState::GaveUp;
      result.Holder = LockHolder(fd);
      return result;
    }
    std::this_thread::sleep_for(*pause);
  }
}

// An account's name for the user, else its number.
std::string UserName(uid_t user) {
  if (const std::optional<UserAccount> account = UserById(user)) return account->Name;
  return "user " + std::to_string(user);
}

std::string GroupName(gid_t group) {
  if (const std::optional<std::string> name = GroupNameById(group)) return *name;
  return "group " + std::to_string(group);
}

// True when the process has `group` as its group or one of its groups.
bool InMyGroups(gid_t group) {
  if (getegid() == group) return true;
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  return count > 0 &&
         std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

class PosixFiles final : public FileServices {
 public:
  uint16_t OpenDirectory(const std::string& dosPath, FileHandle& directory,
                         DirectoryFacts& facts) override {
    facts = DirectoryFacts{};
    const DosPath path = SplitDosPath(dosPath);
    Walk walk;
    walk.Rules.AnyCase = true;
    walk.Rules.User = geteuid();
    // A relative path is walked from the root too, so that every directory
    // on the way is seen.
    std::string from = "/";
    if (!path.Absolute) {
      std::vector<char> cwd(4096);
      from = getcwd(cwd.data(), cwd.size()) != nullptr ? std::string(cwd.data()) : ".";
    }
    std::vector<std::string> names = from == "." ? std::vector<std::string>{} : SplitPosix(from);
    walk.Shown = from == "." ? "" : "/";
    names.insert(names.end(), path.Names.begin(), path.Names.end());
    const int start = open(from == "." ? "." : "/", kDirectoryFlags);
    if (start < 0) return DosCodeFromErrno(errno, IoKind::Read, true);
    uint16_t code = 0;
    // The user's own names (and the working directory's) in any case spelling.
    const int fd = WalkDirectories(start, names, walk, code);
    close(start);
    if (fd < 0) return code == 2 ? 3 : code;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return DosCodeFromErrno(errno, IoKind::Other, true);
    }
    facts.HaveOwner = true;
    facts.Owner = st.st_uid;
    facts.Group = st.st_gid;
    facts.UnsafeStep = walk.Unsafe;
    directory = fd;
    return 0;
  }

  void CloseDirectory(FileHandle directory) override {
    if (directory >= 0) close(directory);
  }

  uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                     SearchRecord& found, OpenedFile& file) override {
    std::vector<std::string> spellings;
    // A directory that cannot be listed is no directory without the file.
    if (int error = Spellings(directory, name, spellings))
      return DosCodeFromErrno(error, IoKind::Read);
    const uint8_t skipped = faHidden | faSysFile | faVolumeId | faDirectory;
    for (const std::string& spelled : spellings) {
      struct stat st;
      if (fstatat(directory, spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      OpenedFile candidate;
      candidate.Directory = directory;
      candidate.Name = spelled;
      SearchRecord record;
      if (S_ISLNK(st.st_mode)) {
        const uint16_t code = FollowToFile(directory, spelled, st, candidate, record);
        if (code == 18) continue;
        record.Name = spelled;
        if (code != 0) {
          found = record;
          return code;
        }
      }
      // A FIFO, socket or device is no file of ours.
      if (!S_ISREG(st.st_mode)) continue;
      const uint8_t attr = AttributesOf(spelled, st);
      if ((attr & skipped & ~mask) != 0) {
        CloseEntry(candidate);
        continue;
      }
      record.Attr = attr;
      record.Size = static_cast<uint64_t>(st.st_size);
      record.Name = spelled;
      const uint16_t code = OpenProbed(candidate, record, st);
      found = record;
      if (code != 0) {
        CloseEntry(candidate);
        return code;
      }
      file = candidate;
      return 0;
    }
    return 18;
  }

  void CloseEntry(OpenedFile& file) override {
    if (file.Handle >= 0) close(file.Handle);
    if (file.OwnsDirectory && file.Directory >= 0) close(file.Directory);
    file = OpenedFile{};
  }

  LockResult LockFile(const OpenedFile& file, const LockWait& wait) override {
    return WaitForLock(file.Handle, wait);
  }

  uint16_t CheckUnchanged(const OpenedFile& file, uint64_t size) override {
    if (uint16_t code = NamesOpenFile(file.Directory, file.Name, file.Handle)) return code;
    if (size == kAnySize) return 0;
    struct stat st;
    if (fstat(file.Handle, &st) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    return static_cast<uint64_t>(st.st_size) == size && ModifiedAt(st) == file.Modified
               ? 0
               : kFileChanged;
  }

  uint16_t CreateExclusive(FileHandle directory, const std::string& name,
                           FileHandle& handle) override {
    if (uint16_t code = NameTaken(directory, name)) return code;
    const int fd = openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kFileFlags, 0600);
    if (fd < 0) return DosCodeFromErrno(errno, IoKind::Other);
    handle = fd;
    return 0;
  }

  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override {
    done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < bytes) {
      const ssize_t n = read(handle, out + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DosCodeFromErrno(errno, IoKind::Read);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override {
    const off_t at = bytes >= kWriteBackBytes ? lseek(handle, 0, SEEK_CUR) : -1;
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < bytes) {
      const ssize_t n = write(handle, in + done, bytes - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return DosCodeFromErrno(errno, IoKind::Write);
      if (n == 0) return 101;
      done += static_cast<size_t>(n);
    }
    if (at >= 0) StartWriteBack(handle, at, bytes);
    return 0;
  }

  uint16_t Rewind(FileHandle handle) override {
    return lseek(handle, 0, SEEK_SET) == 0 ? 0 : DosCodeFromErrno(errno, IoKind::Other);
  }

  uint16_t CopyAttributes(FileHandle to, FileHandle from) override {
    struct stat old;
    if (fstat(from, &old) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    // Owner and group as far as the caller may give them: root both, a
    // member of the file's group the group. What counts is what the file
    // then has: a file system without owners or modes (FAT) refuses them
    // and gives every file the same. The set-user-ID and set-group-ID bits
    // never go over: a configuration file is no program.
    if (fchown(to, old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] int group = fchown(to, static_cast<uid_t>(-1), old.st_gid);
    }
    [[maybe_unused]] int mode = fchmod(to, old.st_mode & 0777);
    if (!CopyExtendedAttributes(to, from)) return 5;
    struct stat made;
    if (fstat(to, &made) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    const bool kept = made.st_uid == old.st_uid && made.st_gid == old.st_gid &&
                      (made.st_mode & 0777) == (old.st_mode & 0777);
    return kept ? 0 : 5;
  }

  uint16_t Flush(FileHandle handle) override {
    if (fsync(handle) != 0) return DosCodeFromErrno(errno, IoKind::Write);
    return 0;
  }

  uint16_t Close(FileHandle handle) override {
    // A close that reports EIO or ENOSPC reports a write that did not land.
    if (close(handle) != 0 && errno != EINTR) return DosCodeFromErrno(errno, IoKind::Write);
    return 0;
  }

  uint16_t AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                   const std::string& newName, bool& copied) override {
    copied = false;
    if (uint16_t code = NameTaken(directory, newName)) return code;
    // The name as it is, never a link it may have become: the new name must
    // be a second name of the open file, which is checked at once.
    if (linkat(file.Directory, file.Name.c_str(), directory, newName.c_str(), 0) == 0) {
      const uint16_t same = NamesOpenFile(directory, newName, file.Handle);
      if (same != 0) unlinkat(directory, newName.c_str(), 0);
      return same;
    }
    const int error = errno;
    // A linked file on another file system than its backup name, or one
    // the kernel will not link for this user, is copied.
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK &&
        error != EXDEV)
      return DosCodeFromErrno(error, IoKind::Other);
    copied = true;
    return CopyExclusive(file.Handle, size, directory, newName);
  }

  uint16_t ReplaceName(const OpenedFile& file, const std::string& newName,
                       FileHandle newFile) override {
    // Only the new file of one name takes the name, and only the name that
    // still holds the file found: never a link or another file someone put
    // in the place of either.
    struct stat own;
    if (fstat(newFile, &own) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    if (!S_ISREG(own.st_mode) || own.st_nlink != 1) return kFileChanged;
    if (uint16_t code = NamesOpenFile(file.Directory, newName, newFile)) return code;
    if (uint16_t code = CheckUnchanged(file, file.Size)) return code;
    if (renameat(file.Directory, newName.c_str(), file.Directory, file.Name.c_str()) != 0)
      return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  uint16_t RestoreName(const OpenedFile& backup, const OpenedFile& converted) override {
    if (uint16_t code = NamesOpenFile(backup.Directory, backup.Name, backup.Handle)) return code;
    if (uint16_t code = CheckUnchanged(converted, converted.Size)) return code;
    if (renameat(backup.Directory, backup.Name.c_str(), converted.Directory,
                 converted.Name.c_str()) != 0)
      return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  uint16_t SameFileSystem(FileHandle one, FileHandle other) override {
    struct stat a, b;
    if (fstat(one, &a) != 0 || fstat(other, &b) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    return a.st_dev == b.st_dev ? 0 : kNotSameDevice;
  }

  uint16_t RemoveName(FileHandle directory, const std::string& name, FileHandle handle) override {
    if (uint16_t code = NamesOpenFile(directory, name, handle)) return code;
    return Remove(directory, name);
  }

  uint16_t Remove(FileHandle directory, const std::string& name) override {
    if (unlinkat(directory, name.c_str(), 0) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  uint16_t NamesSameFile(FileHandle directory, const std::string& name,
                         FileHandle handle) override {
    return NamesOpenFile(directory, name, handle);
  }

  uint16_t LeftNewFiles(const OpenedFile& file, bool remove,
                        std::vector<std::string>& names) override {
    names.clear();
    std::vector<std::string> all;
    if (ListDirectory(file.Directory, all) != 0) {
      // A directory that may be searched but not listed: each hidden new
      // name a run may have made is looked up by itself.
      all.clear();
      for (int attempt = 0; attempt < kHiddenNewNames; ++attempt)
        all.push_back(HiddenNewName(file.Name, attempt));
    }
    const uid_t user = geteuid();
    uint16_t first = 0;
    for (const std::string& name : all) {
      if (NameOfHiddenNew(name) != file.Name) continue;
      struct stat st;
      if (fstatat(file.Directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(st.st_mode) || st.st_uid != user) continue;
      if (remove && unlinkat(file.Directory, name.c_str(), 0) != 0) {
        if (errno == ENOENT) continue;
        if (first == 0) first = DosCodeFromErrno(errno, IoKind::Other);
        continue;
      }
      names.push_back(name);
    }
    return first;
  }

  uint16_t FlushDirectory(FileHandle directory) override {
    const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosCodeFromErrno(errno, IoKind::Other);
    // Some file systems cannot flush a directory; the rename is then as
    // durable as they make it.
    const bool failed = fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP;
    const int error = errno;
    close(fd);
    return failed ? DosCodeFromErrno(error, IoKind::Write) : 0;
  }

  uint16_t CheckNewName(FileHandle directory, const std::string& name) override {
    if (uint16_t code = NameTaken(directory, name)) return code;
    if (faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) != 0)
      return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  LockResult LockDirectory(FileHandle directory, const LockWait& wait) override {
    // A lock on the directory itself: there is no lock file to leave behind.
    // A directory that may be searched but not read cannot be opened for it.
    LockResult result;
    const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      result.State = LockState::CannotLock;
      result.Code = DosCodeFromErrno(errno, IoKind::Other);
      return result;
    }
    result = WaitForLock(fd, wait);
    // The directory was found: an error in locking it is no reason to stop.
    if (result.State == LockState::Failed) result.State = LockState::CannotLock;
    if (result.State == LockState::Locked)
      result.Lock = fd;
    else
      close(fd);
    return result;
  }

  void UnlockDirectory(FileHandle lock) override {
    if (lock != kNoFile) close(lock);
  }

 private:
  // Opens the file `file` names, whose status was `st`, for reading: the
  // very file that was looked at, a regular one. Whether it may be written
  // is tried through a second opening.
  static uint16_t OpenProbed(OpenedFile& file, SearchRecord& record, const struct stat& st) {
    const char* name = file.Name.c_str();
    const int fd = openat(file.Directory, name, O_RDONLY | kFileFlags);
    if (fd < 0) return errno == ELOOP ? kFileChanged : DosCodeFromErrno(errno, IoKind::Other);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !SameFile(opened, st)) {
      close(fd);
      return kFileChanged;
    }
    file.Handle = fd;
    file.Size = static_cast<uint64_t>(opened.st_size);
    file.Modified = ModifiedAt(opened);
    if ((FileMode & 3) == 0) return 0;
    const auto refuse = [&](uint16_t code, const std::string& why) {
      file.WriteCode = code;
      record.Refusal = why;
      return 0;
    };
    // A file nobody may write is read-only, for root too: the system the
    // files come from would not let anyone replace it either.
    if ((st.st_mode & 0222) == 0) return refuse(5, "it is read-only: nobody may write it");
    const int writable = openat(file.Directory, name, O_RDWR | kFileFlags);
    if (writable < 0) {
      if (errno == ELOOP) return refuse(kFileChanged, "");
      if (errno == EROFS)
        return refuse(DosCodeFromErrno(errno, IoKind::Other),
                      "it is on a read-only file system: nobody may write it");
      return refuse(DosCodeFromErrno(errno, IoKind::Other),
                    "the user the run acts as may not write it: " + std::string(strerror(errno)));
    }
    const bool same = fstat(writable, &opened) == 0 && SameFile(opened, st);
    close(writable);
    if (!same) return refuse(kFileChanged, "");
    // The converted file is made by the user the run acts as: only root can
    // give it another owner, and only a member its group. Never hand a file
    // to another owner or group.
    const uid_t user = geteuid();
    if (user != 0 && st.st_uid != user) {
      return refuse(5, "it belongs to " + UserName(st.st_uid) + ": run as " +
                           (st.st_uid == 0 ? "root" : "that user or root") + " to keep its owner");
    }
    if (user != 0 && !InMyGroups(st.st_gid)) {
      return refuse(5, "its group is " + GroupName(st.st_gid) +
                           ", not one of this user's: run as a member or root to keep its group");
    }
    // The new file is made beside it, and takes its name there. (In the
    // configuration directory itself the backup name comes first, and
    // tells.)
    if (file.OwnsDirectory && faccessat(file.Directory, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      return refuse(DosCodeFromErrno(errno, IoKind::Other),
                    "the user the run acts as may not make a new file beside it: " +
                        std::string(strerror(errno)));
    }
    return 0;
  }

  // The copy is made under a hidden name beside `to` and takes that name
  // only when it is complete and flushed: a crash never leaves half a copy
  // under it. It holds no more than the `size` bytes the file had when it
  // was found.
  uint16_t CopyExclusive(int in, uint64_t size, int directory, const std::string& to) {
    std::string copy;
    int out = -1;
    for (int attempt = 0; attempt < kHiddenNewNames && out < 0; ++attempt) {
      copy = HiddenNewName(to, attempt);
      // Readable by the owner alone until it has the old file's mode.
      out = openat(directory, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | kFileFlags, 0600);
      if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) return DosCodeFromErrno(errno, IoKind::Other);
    // The backup keeps the old file's owner and mode, so a configuration
    // only its owner may read does not become readable to all as a copy.
    uint16_t code = CopyAttributes(out, in);
    std::vector<char> buffer(1 << 20);
    uint64_t at = 0;
    while (code == 0 && at < size) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
      const ssize_t got = pread(in, buffer.data(), want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) code = DosCodeFromErrno(errno, IoKind::Read);
      if (got <= 0) break;
      code = Write(out, buffer.data(), static_cast<size_t>(got));
      at += static_cast<uint64_t>(got);
    }
    if (code == 0) code = Flush(out);
    const uint16_t closed = Close(out);
    if (code == 0) code = closed;
    if (code == 0) code = NameWithoutReplacing(directory, copy, to);
    if (code != 0) unlinkat(directory, copy.c_str(), 0);
    return code;
  }
};

FileServices* replacement = nullptr;

}  // namespace

void UseFileServices(FileServices* files) {
  replacement = files;
}

FileServices& PlatformFiles() {
  static PosixFiles files;
  return replacement != nullptr ? *replacement : files;
}
