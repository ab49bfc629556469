// File services for POSIX: DOS-style names resolved over a case-sensitive
// file system, and the few steps the safe rewrite of a file needs.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/common/dos_names.h"
#include "platform/file_services.h"
#include "platform/posix/errno_map.h"

uint8_t FileMode = 2;
const char kNameSeparator = '/';

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == ".") return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string RootOf(const DosPath& path) {
  return path.Absolute ? "/" : ".";
}

// The names in a directory, in byte order. 0 or the errno.
int ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return errno;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return 0;
}

// The spelling on disk of one name in `dir`: the exact one first, then the
// first other case spelling in byte order.
bool FindSpelling(const std::string& dir, const std::string& wanted, std::string& spelled,
                  int& error) {
  error = 0;
  struct stat st;
  if (wanted == "." || wanted == ".." || lstat(Join(dir, wanted).c_str(), &st) == 0) {
    spelled = wanted;
    return true;
  }
  if (errno != ENOENT) {
    error = errno;
    return false;
  }
  std::vector<std::string> names;
  error = ListDirectory(dir, names);
  if (error != 0) return false;
  const int pick = PickCaseMatch(names, wanted);
  if (pick < 0) return false;
  spelled = names[static_cast<size_t>(pick)];
  return true;
}

// The directory part of a path, resolved name by name. 0 or the DOS code.
uint16_t ResolveDirectory(const DosPath& path, size_t count, std::string& dir) {
  dir = RootOf(path);
  for (size_t i = 0; i < count; ++i) {
    std::string spelled;
    int error = 0;
    if (!FindSpelling(dir, path.Names[i], spelled, error)) {
      return error == 0 ? 3 : DosCodeFromErrno(error, IoKind::Other, true);
    }
    dir = Join(dir, spelled);
  }
  return 0;
}

// An existing name: every part found in some case spelling.
uint16_t ResolveExisting(const std::string& dosPath, std::string& hostPath) {
  const DosPath path = SplitDosPath(dosPath);
  if (path.Names.empty()) return 2;
  std::string dir;
  if (uint16_t code = ResolveDirectory(path, path.Names.size() - 1, dir)) return code;
  std::string spelled;
  int error = 0;
  if (!FindSpelling(dir, path.Names.back(), spelled, error)) {
    return error == 0 ? 2 : DosCodeFromErrno(error, IoKind::Other);
  }
  hostPath = Join(dir, spelled);
  return 0;
}

// A new name: its directory found in some case spelling, the name itself as
// spelled and free in every case spelling.
uint16_t ResolveNew(const std::string& dosPath, std::string& hostPath) {
  const DosPath path = SplitDosPath(dosPath);
  if (path.Names.empty() || path.TrailingSeparator) return 3;
  std::string dir;
  if (uint16_t code = ResolveDirectory(path, path.Names.size() - 1, dir)) return code;
  std::vector<std::string> names;
  if (int error = ListDirectory(dir, names)) return DosCodeFromErrno(error, IoKind::Other);
  if (PickCaseMatch(names, path.Names.back()) >= 0) return 5;
  hostPath = Join(dir, path.Names.back());
  return 0;
}

// Where a symbolic link's file is: its full path with every link on the
// way resolved, and that path's directory. Sysops keep one file in a shared
// place and link it from each node; that file is the one to rewrite. False
// when the path cannot be had, or holds a backslash, which every later
// operation would read as a separator and so name another file. A name that
// is no link is left as it is.
bool FileBehindLink(const std::string& host, std::string& path, std::string& directory) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) return true;
  char* resolved = realpath(host.c_str(), nullptr);
  if (resolved == nullptr) return false;
  path = resolved;
  free(resolved);
  if (path.find('\\') != std::string::npos) return false;
  directory = path.substr(0, path.rfind('/') + 1);
  return true;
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

class PosixFiles final : public FileServices {
 public:
  uint16_t FindFirstEntry(const std::string& dosPath, uint8_t mask, SearchRecord& found) override {
    const DosPath path = SplitDosPath(dosPath);
    if (path.Names.empty()) return 18;
    std::string dir;
    if (uint16_t code = ResolveDirectory(path, path.Names.size() - 1, dir)) {
      return code == 3 ? 18 : code;
    }
    std::vector<std::string> names;
    if (int error = ListDirectory(dir, names)) return DosCodeFromErrno(error, IoKind::Other);
    // The exact spelling first, then the other case spellings in byte order.
    std::vector<std::string> candidates;
    const std::string& wanted = path.Names.back();
    if (std::find(names.begin(), names.end(), wanted) != names.end()) candidates.push_back(wanted);
    for (const std::string& name : names) {
      if (name != wanted && EqualIgnoringAsciiCase(name, wanted)) candidates.push_back(name);
    }
    const uint8_t skipped = faHidden | faSysFile | faVolumeId | faDirectory;
    // The directory as the caller spelled it: resolved again the same way
    // by every later operation, it names the same directory.
    const std::string given(DirectoryPrefix(dosPath, false));
    for (const std::string& name : candidates) {
      const std::string host = Join(dir, name);
      struct stat st;
      // A link that points nowhere is no file.
      if (stat(host.c_str(), &st) != 0) continue;
      // A FIFO, socket or device is no file of ours.
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
      const uint8_t attr = AttributesOf(name, st);
      if ((attr & skipped & ~mask) != 0) continue;
      std::string path = given + name, directory = given;
      if (!FileBehindLink(host, path, directory)) continue;
      found.Attr = attr;
      found.Size = static_cast<uint64_t>(st.st_size);
      found.Name = name;
      found.Path = path;
      found.Directory = directory;
      return 0;
    }
    return 18;
  }

  uint16_t OpenExisting(const std::string& dosPath, FileHandle& handle) override {
    std::string host;
    if (uint16_t code = ResolveExisting(dosPath, host)) return code;
    int flags = O_CLOEXEC;
    switch (FileMode & 3) {
      case 0:
        flags |= O_RDONLY;
        break;
      case 1:
        flags |= O_WRONLY;
        break;
      default:
        flags |= O_RDWR;
    }
    const int fd = open(host.c_str(), flags);
    if (fd < 0) return DosCodeFromErrno(errno, IoKind::Other);
    struct stat st;
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
      close(fd);
      return 5;
    }
    handle = fd;
    return 0;
  }

  uint16_t CreateExclusive(const std::string& dosPath, FileHandle& handle) override {
    std::string host;
    if (uint16_t code = ResolveNew(dosPath, host)) return code;
    const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

  uint16_t CopyAttributes(FileHandle handle, const std::string& dosPath) override {
    std::string host;
    if (uint16_t code = ResolveExisting(dosPath, host)) return code;
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    // The owner first: giving a file away clears its set-user and set-group
    // bits, which the mode then puts back. Only root may give a file away,
    // and a file system without modes (FAT) refuses a mode: the file then
    // keeps what it has, as the old one did.
    [[maybe_unused]] int owner = fchown(handle, st.st_uid, st.st_gid);
    [[maybe_unused]] int mode = fchmod(handle, st.st_mode & 07777);
    return 0;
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

  uint16_t AddName(const std::string& existing, const std::string& newName) override {
    std::string from, to;
    if (uint16_t code = ResolveExisting(existing, from)) return code;
    if (uint16_t code = ResolveNew(newName, to)) return code;
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    // A linked file on another file system than its backup name is copied.
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS && error != EMLINK &&
        error != EXDEV)
      return DosCodeFromErrno(error, IoKind::Other);
    return CopyExclusive(from, to);
  }

  uint16_t ReplaceName(const std::string& from, const std::string& to) override {
    std::string source, target;
    if (uint16_t code = ResolveExisting(from, source)) return code;
    if (uint16_t code = ResolveExisting(to, target)) return code;
    // Only a regular file of one name takes the name, never a link someone
    // put in its place. (Its mode and owner were set through the open file
    // before it was flushed.)
    const int fd = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? 5 : DosCodeFromErrno(errno, IoKind::Other);
    struct stat own;
    const bool single = fstat(fd, &own) == 0 && S_ISREG(own.st_mode) && own.st_nlink == 1;
    close(fd);
    if (!single) return 5;
    if (rename(source.c_str(), target.c_str()) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  uint16_t Remove(const std::string& dosPath) override {
    std::string host;
    if (uint16_t code = ResolveExisting(dosPath, host)) return code;
    if (unlink(host.c_str()) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  uint16_t FlushDirectory(const std::string& dosPath) override {
    const DosPath path = SplitDosPath(dosPath);
    std::string dir;
    if (uint16_t code = ResolveDirectory(path, path.Names.empty() ? 0 : path.Names.size() - 1, dir))
      return code;
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosCodeFromErrno(errno, IoKind::Other);
    // Some file systems cannot flush a directory; the rename is then as
    // durable as they make it.
    const bool failed = fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP;
    const int error = errno;
    close(fd);
    return failed ? DosCodeFromErrno(error, IoKind::Write) : 0;
  }

  uint16_t ProbeDirectory(const std::string& dosPath) override {
    const DosPath path = SplitDosPath(dosPath);
    std::string dir;
    if (uint16_t code = ResolveDirectory(path, path.Names.size(), dir)) return code;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return DosCodeFromErrno(errno, IoKind::Other, true);
    return S_ISDIR(st.st_mode) ? 0 : 5;
  }

  uint16_t CheckNewName(const std::string& dosPath) override {
    std::string host;
    if (uint16_t code = ResolveNew(dosPath, host)) return code;
    const size_t slash = host.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }

  FileHandle LockDirectory(const std::string& dosPath,
                           const std::function<void()>& waiting) override {
    const DosPath path = SplitDosPath(dosPath);
    std::string dir;
    if (ResolveDirectory(path, path.Names.empty() ? 0 : path.Names.size() - 1, dir) != 0)
      return kNoFile;
    // A lock on the directory itself: there is no lock file to leave behind.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return kNoFile;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EWOULDBLOCK) {
      if (waiting) waiting();
      int locked;
      while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked == 0) return fd;
    }
    close(fd);
    return kNoFile;
  }

  void UnlockDirectory(FileHandle lock) override {
    if (lock != kNoFile) close(lock);
  }

 private:
  // The copy is made under a hidden name beside `to` and takes that name
  // only when it is complete and flushed: a crash never leaves half a copy
  // under it.
  uint16_t CopyExclusive(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return DosCodeFromErrno(errno, IoKind::Other);
    const size_t slash = to.rfind('/');  // npos + 1 is 0: a name with no directory
    const std::string hidden = to.substr(0, slash + 1) + "." + to.substr(slash + 1) + ".new";
    std::string copy;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
      copy = attempt == 0 ? hidden : hidden + std::to_string(attempt);
      // Readable by the owner alone until it has the old file's mode.
      out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (out < 0 && errno != EEXIST) break;
    }
    if (out < 0) {
      const int error = errno;
      close(in);
      return DosCodeFromErrno(error, IoKind::Other);
    }
    std::vector<char> buffer(1 << 20);
    uint16_t code = 0;
    for (;;) {
      size_t got = 0;
      code = Read(in, buffer.data(), buffer.size(), got);
      if (code != 0 || got == 0) break;
      code = Write(out, buffer.data(), got);
      if (code != 0) break;
    }
    // The backup keeps the old file's owner and mode, so a configuration
    // only its owner may read does not become readable to all as a copy;
    // set before the flush, they are durable with the bytes.
    struct stat st;
    if (code == 0 && fstat(in, &st) == 0) {
      [[maybe_unused]] int owner = fchown(out, st.st_uid, st.st_gid);
      [[maybe_unused]] int mode = fchmod(out, st.st_mode & 07777);
    }
    if (code == 0) code = Flush(out);
    close(in);
    const uint16_t closed = Close(out);
    if (code == 0) code = closed;
    if (code == 0) code = NameWithoutReplacing(copy, to);
    if (code != 0) unlink(copy.c_str());
    return code;
  }

  // Renames `from` to `to`, refusing a `to` that exists.
  static uint16_t NameWithoutReplacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      return DosCodeFromErrno(errno, IoKind::Other);
#endif
    // A file system that cannot refuse in the rename itself: the name was
    // free when the copy began and is looked at once more.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) return 5;
    if (rename(from.c_str(), to.c_str()) != 0) return DosCodeFromErrno(errno, IoKind::Other);
    return 0;
  }
};

#ifdef TIRVEN_FILE_FAULTS
// Only in tirven-update-faults, a build for the tests: the file services
// with the fault that TIRVEN_FILE_FAULT names, each a way to lose a
// configuration in a power cut that the crash-state checker must catch.
//   no-file-flush            a file flush flushes nothing
//   no-link-directory-flush  the first directory flush after a new name is
//                            made flushes nothing
//   write-in-place           the new file is made under the file's own name,
//                            the old name removed first, and is not renamed
//
// TIRVEN_SWAP_AT names a step of a conversion at which another process
// changes the directory, and TIRVEN_SWAP_COMMAND what it does there (a shell
// command, run with the run's own rights and waited for), so that a test can
// make an attack happen at the exact step it targets:
//   probe   before the configuration file is looked up
//   backup  after the probe, before the backup name is made
//   write   after the backup name is made, before the new file is created
//   rename  before the new file is renamed over the file's own name
class FaultyPosixFiles final : public FileServices {
 public:
  explicit FaultyPosixFiles(FileServices& files) : files_(files) {
    const char* at = std::getenv("TIRVEN_SWAP_AT");
    const char* command = std::getenv("TIRVEN_SWAP_COMMAND");
    swapAt_ = at != nullptr ? at : "";
    swapCommand_ = command != nullptr ? command : "";
    const char* fault = std::getenv("TIRVEN_FILE_FAULT");
    fault_ = fault != nullptr ? fault : "";
    if (fault_ != "" && fault_ != "no-file-flush" && fault_ != "no-link-directory-flush" &&
        fault_ != "write-in-place") {
      std::fprintf(stderr, "tirven-update-faults: no fault %s\n", fault_.c_str());
      std::exit(2);
    }
  }

  uint16_t FindFirstEntry(const std::string& path, uint8_t mask, SearchRecord& found) override {
    Swap("probe");
    return files_.FindFirstEntry(path, mask, found);
  }
  uint16_t OpenExisting(const std::string& path, FileHandle& handle) override {
    return files_.OpenExisting(path, handle);
  }
  uint16_t CreateExclusive(const std::string& path, FileHandle& handle) override {
    Swap("write");
    if (fault_ != "write-in-place") return files_.CreateExclusive(path, handle);
    // ".NAME.new" and ".NAME.newN" stand beside NAME.
    const size_t slash = path.find_last_of("/\\") + 1;
    const size_t suffix = path.rfind(".new");
    if (path.compare(slash, 1, ".") != 0 || suffix == std::string::npos || suffix <= slash)
      return files_.CreateExclusive(path, handle);
    const std::string own = path.substr(0, slash) + path.substr(slash + 1, suffix - slash - 1);
    if (uint16_t code = files_.Remove(own)) return code;
    return files_.CreateExclusive(own, handle);
  }
  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override {
    return files_.Read(handle, buffer, bytes, done);
  }
  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override {
    return files_.Write(handle, buffer, bytes);
  }
  uint16_t CopyAttributes(FileHandle handle, const std::string& from) override {
    return files_.CopyAttributes(handle, from);
  }
  uint16_t Flush(FileHandle handle) override {
    return fault_ == "no-file-flush" ? 0 : files_.Flush(handle);
  }
  uint16_t Close(FileHandle handle) override { return files_.Close(handle); }
  uint16_t AddName(const std::string& existing, const std::string& newName) override {
    Swap("backup");
    const uint16_t code = files_.AddName(existing, newName);
    namedSinceFlush_ = code == 0;
    return code;
  }
  uint16_t ReplaceName(const std::string& from, const std::string& to) override {
    Swap("rename");
    return fault_ == "write-in-place" ? 0 : files_.ReplaceName(from, to);
  }
  uint16_t Remove(const std::string& path) override { return files_.Remove(path); }
  uint16_t FlushDirectory(const std::string& path) override {
    if (fault_ == "no-link-directory-flush" && namedSinceFlush_) {
      namedSinceFlush_ = false;
      return 0;
    }
    return files_.FlushDirectory(path);
  }
  uint16_t ProbeDirectory(const std::string& path) override { return files_.ProbeDirectory(path); }
  uint16_t CheckNewName(const std::string& path) override { return files_.CheckNewName(path); }
  FileHandle LockDirectory(const std::string& path, const std::function<void()>& waiting) override {
    return files_.LockDirectory(path, waiting);
  }
  void UnlockDirectory(FileHandle lock) override { files_.UnlockDirectory(lock); }

 private:
  // Runs the swap command once, at its step.
  void Swap(const char* step) {
    if (swapCommand_.empty() || swapAt_ != step) return;
    swapAt_.clear();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", swapCommand_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }

  FileServices& files_;
  std::string fault_;
  std::string swapAt_;
  std::string swapCommand_;
  bool namedSinceFlush_ = false;
};
#endif

}  // namespace

FileServices& PlatformFiles() {
  static PosixFiles files;
#ifdef TIRVEN_FILE_FAULTS
  static FaultyPosixFiles faulty(files);
  return faulty;
#else
  return files;
#endif
}
