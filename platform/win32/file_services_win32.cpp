// File services for Windows. The file system already finds a name in any
// case spelling and refuses a new one taken in another, so names go to the
// system as given, after the path of the directory they are in; what is left
// is the DOS numbering of the results, the checks that a name still names
// the file opened, and the few steps the safe rewrite of a file needs.
//
// A directory is held open for listing, without sharing deletion, while the
// run works in it: meanwhile nobody can remove or rename it. A name names an
// open file when what it opens now has the same index on the same volume.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/dos_names.h"
#include "platform/common/lock_wait.h"
#include "platform/common/win32_errors.h"
#include "platform/file_services.h"

uint8_t FileMode = 2;
const char kNameSeparator = '\\';

namespace {

uint16_t LastError() {
  return DosCodeFromWin32Error(GetLastError());
}

// The same, where a new name is made: a name that exists is a name taken.
uint16_t NewNameError(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? kNameTaken
                                                                     : DosCodeFromWin32Error(error);
}

// Windows does not say which process holds a mutex or a byte range.
std::string NoHolder() {
  return "";
}

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Larger transfers go in pieces a DWORD can count.
constexpr size_t kMaxTransfer = size_t{1} << 30;

bool IsRegularFile(HANDLE file) {
  return GetFileType(file) == FILE_TYPE_DISK;
}

// The DOS access and sharing bits of FileMode as Windows asks for them.
DWORD AccessOf(uint8_t mode) {
  switch (mode & 3) {
    case 0:
      return GENERIC_READ;
    case 1:
      return GENERIC_WRITE;
    default:
      return GENERIC_READ | GENERIC_WRITE;
  }
}

DWORD SharingOf(uint8_t mode) {
  switch (mode & 0x70) {
    case 0x10:  // deny both
      return 0;
    case 0x20:  // deny write
      return FILE_SHARE_READ;
    case 0x30:  // deny read
      return FILE_SHARE_WRITE;
    default:  // compatibility mode and deny none
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

// The sharing a configuration file is held open with: FileMode's, and
// deletion, without which the converted file could not take its name while
// it is open.
DWORD EntrySharing() {
  return SharingOf(FileMode) | FILE_SHARE_DELETE;
}

bool StartsWithDot(const char* name) {
  return name[0] == '.';
}

// Windows refuses to write to or replace a read-only file, whoever asks; a
// server that lets an administrator through anyway (Wine run as root) must
// not change what the program does with one.
bool IsReadOnly(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

uint64_t SizeOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// When the file's contents last changed, in the system's 100 ns steps.
int64_t ModifiedAt(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                              info.ftLastWriteTime.dwLowDateTime);
}

// Whether the open handle `file` is the file `info` describes: the same
// index on the same volume.
bool IsFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  BY_HANDLE_FILE_INFORMATION other;
  return GetFileInformationByHandle(file, &other) &&
         other.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
         other.nFileIndexHigh == info.nFileIndexHigh && other.nFileIndexLow == info.nFileIndexLow;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(a, &info) && IsFile(b, info);
}

// A configuration file opened for reading by its name, never through a
// reparse point.
HANDLE OpenForReading(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, EntrySharing(), nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The entry `path` itself, opened beside every other open of it: a reparse
// point is opened, never followed, and a directory opens too.
HANDLE OpenName(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// 0 when `path` names the open file `file`; kFileChanged when it names
// another or nothing.
uint16_t NamesFile(const std::string& path, HANDLE file) {
  const HANDLE entry = OpenName(path, 0);
  if (entry == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return IsNotFound(error) ? kFileChanged : DosCodeFromWin32Error(error);
  }
  const bool same = SameFile(entry, file);
  CloseHandle(entry);
  return same ? 0 : kFileChanged;
}

// Deletes the name `entry` was opened by (with OpenName, for DELETE and the
// attributes); a directory never goes, as with DeleteFile. Windows will not
// delete a read-only file, but a backup name of a read-only file is
// read-only too and must still go when a conversion is taken back. The
// attribute belongs to the file, not the name: it is put back before the
// handle closes, for the names that stay.
uint16_t DeleteOpened(HANDLE entry) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic)) return LastError();
  const DWORD attributes = basic.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return 5;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic)) return LastError();
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  const uint16_t code =
      SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)
          ? 0
          : LastError();
  if (readOnly) {
    basic.FileAttributes = attributes;
    SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic);
  }
  return code;
}

// Removes the entry `path` itself; with `onlyIf`, only when it names that
// open file (kFileChanged, and the name left, when it names another).
uint16_t RemovePath(const std::string& path, HANDLE onlyIf = INVALID_HANDLE_VALUE) {
  const HANDLE entry = OpenName(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (entry == INVALID_HANDLE_VALUE) return LastError();
  const bool other = onlyIf != INVALID_HANDLE_VALUE && !SameFile(entry, onlyIf);
  const uint16_t code = other ? kFileChanged : DeleteOpened(entry);
  CloseHandle(entry);
  return code;
}

// The DOS attributes of a directory entry, or nothing for one the search
// skips: a device or a reparse point is no file of ours (a reparse point is
// never followed), and an entry with Hidden, System, Volume or Directory set
// but absent from `mask` is left out.
std::optional<uint8_t> Accepted(DWORD attributes, const char* name, uint8_t mask) {
  if (attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) return std::nullopt;
  // The DOS attribute bits are the low bits of the Windows ones.
  uint8_t attr = static_cast<uint8_t>(
      attributes & (faReadOnly | faHidden | faSysFile | faDirectory | faArchive));
  if (StartsWithDot(name)) attr |= faHidden;
  const uint8_t skipped = faHidden | faSysFile | faVolumeId | faDirectory;
  if ((attr & skipped & ~mask) != 0) return std::nullopt;
  return attr;
}

// The spelling of the entry that is `name` itself in the directory whose
// path is `prefix`: the search also matches wildcards and short (8.3)
// names, which would name another file. 0, 18 for none, else the error.
uint16_t Search(const std::string& prefix, const std::string& name, uint8_t mask,
                std::string& spelled) {
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA((prefix + name).c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return IsNotFound(error) || error == ERROR_NO_MORE_FILES ? 18 : DosCodeFromWin32Error(error);
  }
  uint16_t code = 18;
  do {
    if (EqualIgnoringAsciiCase(data.cFileName, name) &&
        Accepted(data.dwFileAttributes, data.cFileName, mask)) {
      spelled = data.cFileName;
      code = 0;
    }
  } while (code != 0 && FindNextFileA(search, &data));
  FindClose(search);
  return code;
}

// The code opening the open file for FileMode's access would give, asked
// of the file itself, never of its name.
uint16_t WriteCode(HANDLE file) {
  const DWORD access = AccessOf(FileMode);
  const HANDLE writable = ReOpenFile(file, access, EntrySharing(), 0);
  if (writable == INVALID_HANDLE_VALUE) return LastError();
  CloseHandle(writable);
  return (access & GENERIC_WRITE) != 0 && IsReadOnly(file) ? 5 : 0;
}

uint16_t CreateNew(const std::string& path, HANDLE& file) {
  // CREATE_NEW refuses every existing name, a link included, in any case
  // spelling. Deletion is shared: the file takes its name while open.
  file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return NewNameError(GetLastError());
  if (!IsRegularFile(file)) {
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return 5;
  }
  return 0;
}

uint16_t ReadAll(HANDLE file, void* buffer, size_t bytes, size_t& done) {
  auto* out = static_cast<char*>(buffer);
  while (done < bytes) {
    DWORD got = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes - done, kMaxTransfer));
    if (!ReadFile(file, out + done, piece, &got, nullptr)) return LastError();
    if (got == 0) break;
    done += got;
  }
  return 0;
}

uint16_t WriteAll(HANDLE file, const void* buffer, size_t bytes) {
  const auto* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    DWORD put = 0;
    const auto piece = static_cast<DWORD>(std::min(bytes - done, kMaxTransfer));
    if (!WriteFile(file, in + done, piece, &put, nullptr)) return LastError();
    if (put == 0) return 101;
    done += put;
  }
  return 0;
}

// Our own copy of the first `size` bytes of the open file `from`, rather
// than CopyFile: CopyFile carries the read-only attribute over, and a
// read-only copy could not be flushed. It reads through a handle of its
// own, so that `from` keeps its position. The copy is made under a hidden
// name beside `name` in the directory `prefix` and takes that name only
// when it is complete and flushed: a crash never leaves half a copy under
// it.
uint16_t CopyExclusive(HANDLE from, uint64_t size, const std::string& prefix,
                       const std::string& name) {
  const HANDLE in = ReOpenFile(from, GENERIC_READ, EntrySharing(), FILE_FLAG_SEQUENTIAL_SCAN);
  if (in == INVALID_HANDLE_VALUE) return LastError();
  std::string copy;
  HANDLE out = INVALID_HANDLE_VALUE;
  uint16_t code = 0;
  // A name taken, as by a copy a crash left, gives way to the next.
  for (int attempt = 0; attempt < kHiddenNewNames; ++attempt) {
    copy = prefix + HiddenNewName(name, attempt);
    code = CreateNew(copy, out);
    if (code != kNameTaken) break;
  }
  if (code != 0) {
    CloseHandle(in);
    return code;
  }
  std::vector<char> buffer(size_t{1} << 20);
  for (uint64_t left = size; left > 0;) {
    size_t got = 0;
    code = ReadAll(in, buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())),
                   got);
    if (code != 0 || got == 0) break;
    code = WriteAll(out, buffer.data(), got);
    if (code != 0) break;
    left -= got;
  }
  if (code == 0 && !FlushFileBuffers(out)) code = LastError();
  CloseHandle(in);
  if (!CloseHandle(out) && code == 0) code = LastError();
  // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is
  // taken, in any case spelling.
  const std::string to = prefix + name;
  if (code == 0 && !MoveFileExA(copy.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
    code = NewNameError(GetLastError());
  if (code != 0) DeleteFileA(copy.c_str());
  return code;
}

// Open things by the small numbers the interface hands out.
template <typename T>
class Table {
 public:
  FileHandle Add(T item) {
    auto slot = std::find(slots_.begin(), slots_.end(), std::nullopt);
    if (slot == slots_.end()) slot = slots_.insert(slots_.end(), std::nullopt);
    *slot = std::move(item);
    return static_cast<FileHandle>(slot - slots_.begin());
  }

  // The item numbered `handle`; nullptr for a number not in use.
  T* Find(FileHandle handle) {
    if (handle < 0 || static_cast<size_t>(handle) >= slots_.size()) return nullptr;
    std::optional<T>& slot = slots_[static_cast<size_t>(handle)];
    return slot ? &*slot : nullptr;
  }

  // Frees the number; the item, if it was in use.
  std::optional<T> Take(FileHandle handle) {
    if (Find(handle) == nullptr) return std::nullopt;
    std::optional<T> item;
    item.swap(slots_[static_cast<size_t>(handle)]);
    return item;
  }

 private:
  std::vector<std::optional<T>> slots_;
};

struct Directory {
  // The path as given, followed by a separator unless it ends in one or is
  // a drive alone ("C:", its current directory): a name put after it is
  // that name in the directory. Empty for the current directory.
  std::string prefix;
  HANDLE handle;  // open for listing, without sharing deletion
};

class Win32Files final : public FileServices {
 public:
  uint16_t OpenDirectory(const std::string& path, FileHandle& directory,
                         DirectoryFacts& facts) override {
    facts = DirectoryFacts{};  // no owners, and no step of another's to warn of
    const HANDLE handle = CreateFileA(path.empty() ? "." : path.c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return IsNotFound(error) ? 3 : DosCodeFromWin32Error(error);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(handle);
      return kNotADirectory;
    }
    std::string prefix = path;
    if (DirectoryPrefix(prefix, true).size() != prefix.size()) prefix += kNameSeparator;
    directory = directories_.Add(Directory{prefix, handle});
    return 0;
  }

  void CloseDirectory(FileHandle directory) override {
    if (std::optional<Directory> closed = directories_.Take(directory)) CloseHandle(closed->handle);
  }

  uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                     SearchRecord& found, OpenedFile& file) override {
    const Directory* in = directories_.Find(directory);
    if (in == nullptr) return 6;
    std::string spelled;
    if (uint16_t code = Search(in->prefix, name, mask, spelled)) return code;
    const std::string path = in->prefix + spelled;
    const HANDLE opened = OpenForReading(path);
    if (opened == INVALID_HANDLE_VALUE) return LastError();
    // What opened must be a file the search accepts, as it is now: a pipe
    // (Wine lists a FIFO as a file), or what the name came to name since the
    // search, is not found.
    BY_HANDLE_FILE_INFORMATION info;
    std::optional<uint8_t> attr;
    if (!IsRegularFile(opened) || !GetFileInformationByHandle(opened, &info) ||
        !(attr = Accepted(info.dwFileAttributes, spelled.c_str(), mask))) {
      CloseHandle(opened);
      return 18;
    }
    found = SearchRecord{};
    found.Attr = *attr;
    // The open file's own size: a directory entry's may lag behind it.
    found.Size = SizeOf(info);
    found.Name = spelled;
    found.Path = path;
    file = OpenedFile{};
    file.Directory = directory;
    file.Name = spelled;
    file.Size = found.Size;
    file.Modified = ModifiedAt(info);
    file.WriteCode = WriteCode(opened);
    if (file.WriteCode != 0) {
      found.Refusal = IsReadOnly(opened) ? "it is read-only: nobody may write it"
                                         : "the user the run acts as may not write it";
    }
    file.Handle = files_.Add(opened);
    return 0;
  }

  void CloseEntry(OpenedFile& file) override {
    Close(file.Handle);
    file.Handle = kNoFile;
    if (!file.OwnsDirectory) return;
    CloseDirectory(file.Directory);
    file.Directory = kNoFile;
    file.OwnsDirectory = false;
  }

  // A byte-range lock rather than a named mutex: it belongs to the file
  // itself, whatever name or directory it was opened by, holds across
  // sessions and across machines sharing the file, and goes with the handle,
  // a crash included. Windows keeps others from reading or writing a locked
  // range, so the range locked is one byte far past any data, below 2^63 for
  // the servers that keep offsets signed (Wine among them).
  LockResult LockFile(const OpenedFile& file, const LockWait& wait) override {
    LockResult result;
    const HANDLE handle = File(file.Handle);
    if (handle == INVALID_HANDLE_VALUE) {
      result.State = LockState::Failed;
      result.Code = 6;
      return result;
    }
    OVERLAPPED range{};
    range.Offset = 0xFFFFFFFE;
    range.OffsetHigh = 0x7FFFFFFF;
    constexpr DWORD kTryOnce = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    LockWaiting waiting(wait);
    while (!LockFileEx(handle, kTryOnce, 0, 1, 0, &range)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
        result.State = LockState::CannotLock;
        return result;
      }
      if (error != ERROR_LOCK_VIOLATION) {
        result.State = LockState::Failed;
        result.Code = DosCodeFromWin32Error(error);
        return result;
      }
      const std::optional<std::chrono::milliseconds> pause = waiting.Next(NoHolder);
      if (!pause) {
        result.State = LockState::GaveUp;
        return result;
      }
      Sleep(static_cast<DWORD>(pause->count()));
    }
    return result;
  }

  uint16_t CheckUnchanged(const OpenedFile& file, uint64_t size) override {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    if (uint16_t code = Locate(file, handle, path)) return code;
    if (uint16_t code = NamesFile(path, handle)) return code;
    if (size == kAnySize) return 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return LastError();
    return SizeOf(info) == size && ModifiedAt(info) == file.Modified ? 0 : kFileChanged;
  }

  uint16_t CreateExclusive(FileHandle directory, const std::string& name,
                           FileHandle& handle) override {
    std::string path;
    if (!PathIn(directory, name, path)) return 6;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (uint16_t code = CreateNew(path, file)) return code;
    handle = files_.Add(file);
    return 0;
  }

  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override {
    done = 0;
    const HANDLE file = File(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    return ReadAll(file, buffer, bytes, done);
  }

  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override {
    const HANDLE file = File(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    return WriteAll(file, buffer, bytes);
  }

  // A Windows file has no mode or owner the program carries over: the new
  // file gets its directory's inherited permissions, as the old one did, and
  // a read-only old file is never replaced (ReplaceName refuses it).
  uint16_t Rewind(FileHandle handle) override {
    const HANDLE file = File(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    LARGE_INTEGER start{};
    return SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ? 0 : LastError();
  }

  uint16_t CopyAttributes(FileHandle to, FileHandle from) override {
    return File(to) == INVALID_HANDLE_VALUE || File(from) == INVALID_HANDLE_VALUE ? 6 : 0;
  }

  uint16_t Flush(FileHandle handle) override {
    const HANDLE file = File(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    return FlushFileBuffers(file) ? 0 : LastError();
  }

  uint16_t Close(FileHandle handle) override {
    const std::optional<HANDLE> file = files_.Take(handle);
    if (!file) return 6;
    // A file ReplaceName closed is closed already.
    return *file == INVALID_HANDLE_VALUE || CloseHandle(*file) ? 0 : LastError();
  }

  uint16_t AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                   const std::string& newName, bool& copied) override {
    copied = false;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    std::string prefix;
    if (uint16_t code = Locate(file, handle, path)) return code;
    if (!PathIn(directory, "", prefix)) return 6;
    const std::string to = prefix + newName;
    if (!CreateHardLinkA(to.c_str(), path.c_str(), nullptr)) {
      const DWORD error = GetLastError();
      // File systems without hard links (FAT, some network shares), and a
      // name on another volume, get a copy.
      if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
          error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_TOO_MANY_LINKS &&
          error != ERROR_NOT_SAME_DEVICE)
        return NewNameError(error);
      copied = true;
      return CopyExclusive(handle, size, prefix, newName);
    }
    // The link was made by name: it is the opened file only if the name
    // still named that file.
    const uint16_t code = NamesFile(to, handle);
    if (code == kFileChanged) RemovePath(to);
    return code;
  }

  uint16_t ReplaceName(const OpenedFile& file, const std::string& newName,
                       FileHandle newFile) override {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path;
    std::string from;
    if (uint16_t code = Locate(file, handle, path)) return code;
    const HANDLE replacement = File(newFile);
    if (replacement == INVALID_HANDLE_VALUE || !PathIn(file.Directory, newName, from)) return 6;
    if (uint16_t code = NamesFile(from, replacement)) return code;
    if (uint16_t code = CheckUnchanged(file, file.Size)) return code;
    if (IsReadOnly(handle)) return 5;
    // Windows replaces no name of a file that is open, whatever it shares:
    // the opened file is closed first, and its lock goes with it. Its number
    // answers 6 until CloseEntry; if the name stays its, it is opened again.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return LastError();
    HANDLE& slot = *files_.Find(file.Handle);
    CloseHandle(slot);
    slot = INVALID_HANDLE_VALUE;
    if (MoveFileExA(from.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    const uint16_t code = LastError();
    const HANDLE again = OpenForReading(path);
    if (again != INVALID_HANDLE_VALUE && IsFile(again, info))
      slot = again;
    else if (again != INVALID_HANDLE_VALUE)
      CloseHandle(again);
    return code;
  }

  uint16_t RestoreName(const OpenedFile& backup, const OpenedFile& converted) override {
    HANDLE handle = INVALID_HANDLE_VALUE, old = INVALID_HANDLE_VALUE;
    std::string path, from;
    if (uint16_t code = Locate(converted, handle, path)) return code;
    if (uint16_t code = Locate(backup, old, from)) return code;
    if (uint16_t code = NamesFile(from, old)) return code;
    if (uint16_t code = CheckUnchanged(converted, converted.Size)) return code;
    if (IsReadOnly(handle)) return 5;
    // Windows renames no name of a file that is open: both are closed
    // first, and the converted file's lock goes with it. Their numbers
    // answer 6 until CloseEntry.
    HANDLE& slot = *files_.Find(converted.Handle);
    CloseHandle(slot);
    slot = INVALID_HANDLE_VALUE;
    HANDLE& oldSlot = *files_.Find(backup.Handle);
    CloseHandle(oldSlot);
    oldSlot = INVALID_HANDLE_VALUE;
    if (MoveFileExA(from.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
    return LastError();
  }

  uint16_t SameFileSystem(FileHandle one, FileHandle other) override {
    BY_HANDLE_FILE_INFORMATION a, b;
    const HANDLE first = File(one), second = File(other);
    if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE) return 6;
    if (!GetFileInformationByHandle(first, &a) || !GetFileInformationByHandle(second, &b))
      return LastError();
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber ? 0 : kNotSameDevice;
  }

  // The name is another name of a file that is open here (the unconverted
  // file, or a backup), and a name of an open file is removed only when its
  // last handle closes: until then it would stay taken, and a conversion
  // that follows would find its backup name taken. So it is first moved out
  // of the way to a hidden name, which goes once the file is closed (or, if
  // the run dies first, is removed by the next run as a leftover).
  uint16_t RemoveName(FileHandle directory, const std::string& name, FileHandle handle) override {
    std::string path;
    const HANDLE file = File(handle);
    if (file == INVALID_HANDLE_VALUE || !PathIn(directory, name, path)) return 6;
    if (uint16_t code = NamesFile(path, file)) return code;
    std::string hidden;
    for (int attempt = 0;; ++attempt) {
      // Out of hidden names: the name goes when the file is closed.
      if (attempt == kHiddenNewNames) return RemovePath(path, file);
      if (!PathIn(directory, HiddenNewName(name, attempt), hidden)) return 6;
      if (MoveFileExA(path.c_str(), hidden.c_str(), 0)) break;
      const uint16_t code = NewNameError(GetLastError());
      if (code != kNameTaken) return code;
    }
    // Another process may have put another file under the name meanwhile:
    // that one goes back.
    if (NamesFile(hidden, file) != 0) {
      MoveFileExA(hidden.c_str(), path.c_str(), 0);
      return kFileChanged;
    }
    return RemovePath(hidden, file);
  }

  uint16_t Remove(FileHandle directory, const std::string& name) override {
    std::string path;
    if (!PathIn(directory, name, path)) return 6;
    return RemovePath(path);
  }

  uint16_t NamesSameFile(FileHandle directory, const std::string& name,
                         FileHandle handle) override {
    std::string path;
    const HANDLE file = File(handle);
    if (file == INVALID_HANDLE_VALUE || !PathIn(directory, name, path)) return 6;
    return NamesFile(path, file);
  }

  // The system has no owners here: every hidden new name of the file that
  // is a plain file (no reparse point, no directory) is one a run left.
  uint16_t LeftNewFiles(const OpenedFile& file, bool remove,
                        std::vector<std::string>& names) override {
    names.clear();
    std::string prefix;
    if (!PathIn(file.Directory, "", prefix)) return 6;
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA((prefix + "." + file.Name + ".new*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return IsNotFound(error) || error == ERROR_NO_MORE_FILES ? 0 : DosCodeFromWin32Error(error);
    }
    std::vector<std::string> found;
    do {
      if (NameOfHiddenNew(data.cFileName) == file.Name &&
          (data.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0)
        found.push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    std::sort(found.begin(), found.end());
    uint16_t first = 0;
    for (const std::string& name : found) {
      const uint16_t code = remove ? RemovePath(prefix + name) : 0;
      if (code == 0)
        names.push_back(name);
      else if (first == 0 && code != kFileNotFound && code != kPathNotFound)
        first = code;
    }
    return first;
  }

  // The order of a conversion here, and why a power cut at any point leaves
  // the name holding the whole old or the whole new file (unflushed data and
  // names may be lost in any combination; a rename is atomic):
  // - the records: FlushFileBuffers before MoveFileEx, so the new file is
  //   whole on the disk before it can take the name.
  // - the rename: MoveFileEx replacing in one step, written through, so it
  //   is durable when the call returns.
  // - mode and owner: none carried over (CopyAttributes), and a read-only
  //   file is never replaced, so there is nothing of them to lose.
  // - the backup name: CreateHardLink is not written through. The flush of
  //   its directory below asks NTFS to write the directory's entries before
  //   the rename; where a file system cannot flush a directory it does
  //   nothing, and the link then reaches the disk in the order that file
  //   system keeps (NTFS logs its metadata in order), so the backup name is
  //   safe wherever the flush is honoured.
  // - the backup as a copy (no hard links, as on FAT): written under a
  //   hidden name beside the backup name and flushed, then moved to the
  //   backup name written through, so the name never holds part of a copy.
  uint16_t FlushDirectory(FileHandle directory) override {
    std::string path;
    if (!PathIn(directory, "", path)) return 6;
    const HANDLE handle = CreateFileA(path.empty() ? "." : path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Only a help where it works: a directory that cannot be opened or
    // flushed so leaves the names as durable as the file system makes them.
    if (handle == INVALID_HANDLE_VALUE) return 0;
    FlushFileBuffers(handle);
    CloseHandle(handle);
    return 0;
  }

  uint16_t CheckNewName(FileHandle directory, const std::string& name) override {
    std::string path;
    if (!PathIn(directory, name, path)) return 6;
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return kNameTaken;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : DosCodeFromWin32Error(error);
  }

  // A named mutex for the directory, by its index on its volume, so that
  // every path to it (another spelling, a short name, a share) is one: it
  // leaves nothing on disk, and the system lets it go when a run ends in
  // any way, a crash included.
  LockResult LockDirectory(FileHandle directory, const LockWait& wait) override {
    LockResult result;
    result.State = LockState::CannotLock;
    const Directory* held = directories_.Find(directory);
    BY_HANDLE_FILE_INFORMATION info;
    if (held == nullptr || !GetFileInformationByHandle(held->handle, &info)) return result;
    char name[64];
    HANDLE mutex = nullptr;
    for (const char* space : {"Global", "Local"}) {
      snprintf(name, sizeof name, "%s\\tirven-update-%08lx-%08lx%08lx", space,
               static_cast<unsigned long>(info.dwVolumeSerialNumber),
               static_cast<unsigned long>(info.nFileIndexHigh),
               static_cast<unsigned long>(info.nFileIndexLow));
      mutex = CreateMutexA(nullptr, FALSE, name);
      if (mutex != nullptr) break;
    }
    if (mutex == nullptr) return result;
    LockWaiting waiting(wait);
    DWORD waited = WaitForSingleObject(mutex, 0);
    while (waited == WAIT_TIMEOUT) {
      const std::optional<std::chrono::milliseconds> pause = waiting.Next(NoHolder);
      if (!pause) {
        CloseHandle(mutex);
        result.State = LockState::GaveUp;
        return result;
      }
      waited = WaitForSingleObject(mutex, static_cast<DWORD>(pause->count()));
    }
    // An owner that ended without letting go leaves the mutex abandoned,
    // and ours.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex);
      return result;
    }
    result.State = LockState::Locked;
    result.Lock = locks_.Add(mutex);
    return result;
  }

  void UnlockDirectory(FileHandle lock) override {
    if (std::optional<HANDLE> mutex = locks_.Take(lock)) {
      ReleaseMutex(*mutex);
      CloseHandle(*mutex);
    }
  }

 private:
  HANDLE File(FileHandle handle) {
    const HANDLE* file = files_.Find(handle);
    return file != nullptr ? *file : INVALID_HANDLE_VALUE;
  }

  // The path of `name` in the open directory `directory`; false for a
  // number not in use.
  bool PathIn(FileHandle directory, const std::string& name, std::string& path) {
    const Directory* in = directories_.Find(directory);
    if (in == nullptr) return false;
    path = in->prefix + name;
    return true;
  }

  // The opened file's handle and the path of its own name; 6 for a number
  // not in use.
  uint16_t Locate(const OpenedFile& file, HANDLE& handle, std::string& path) {
    handle = File(file.Handle);
    return handle != INVALID_HANDLE_VALUE && PathIn(file.Directory, file.Name, path) ? 0 : 6;
  }

  Table<HANDLE> files_;
  Table<Directory> directories_;
  Table<HANDLE> locks_;  // the directory locks held, by their mutex
};

FileServices* replacement = nullptr;

}  // namespace

void UseFileServices(FileServices* files) {
  replacement = files;
}

FileServices& PlatformFiles() {
  static Win32Files files;
  return replacement != nullptr ? *replacement : files;
}
