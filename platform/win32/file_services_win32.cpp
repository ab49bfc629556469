// File services for Windows. The file system already finds a name in any
// case spelling and refuses a new one taken in another, so names go to the
// system as given; what is left is the DOS numbering of the results and the
// few steps the safe rewrite of a file needs.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/common/dos_names.h"
#include "platform/common/win32_errors.h"
#include "platform/file_services.h"

uint8_t FileMode = 2;
const char kNameSeparator = '\\';

namespace {

uint16_t LastError() {
  return DosCodeFromWin32Error(GetLastError());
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

bool IsReadOnly(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

class Win32Files final : public FileServices {
 public:
  uint16_t FindFirstEntry(const std::string& path, uint8_t mask, SearchRecord& found) override {
    WIN32_FIND_DATAA data;
    const HANDLE search = FindFirstFileA(path.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
          error == ERROR_NO_MORE_FILES)
        return 18;
      return DosCodeFromWin32Error(error);
    }
    const uint8_t skipped = faHidden | faSysFile | faVolumeId | faDirectory;
    // The search gives the name alone; the file is the one beside what was
    // searched for, in the directory as given (a drive such as "C:" too).
    const std::string_view directory = DirectoryPrefix(path, true);
    const std::string_view wanted = std::string_view(path).substr(directory.size());
    uint16_t code = 18;
    do {
      // A device or a link to elsewhere is no file of ours.
      if (data.dwFileAttributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      // Only the name itself: the search also matches wildcards and short
      // (8.3) names, which would name another file.
      if (!EqualIgnoringAsciiCase(data.cFileName, wanted)) continue;
      // The DOS attribute bits are the low bits of the Windows ones.
      uint8_t attr = static_cast<uint8_t>(
          data.dwFileAttributes & (faReadOnly | faHidden | faSysFile | faDirectory | faArchive));
      if (StartsWithDot(data.cFileName)) attr |= faHidden;
      if ((attr & skipped & ~mask) != 0) continue;
      found.Attr = attr;
      found.Size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      found.Name = data.cFileName;
      found.Directory = directory;
      found.Path = found.Directory + found.Name;
      code = 0;
      break;
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return code;
  }

  uint16_t OpenExisting(const std::string& path, FileHandle& handle) override {
    const DWORD access = AccessOf(FileMode);
    const HANDLE file = CreateFileA(path.c_str(), access, SharingOf(FileMode), nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    if ((access & GENERIC_WRITE) != 0 && IsReadOnly(file)) {
      CloseHandle(file);
      return 5;
    }
    return Adopt(file, handle);
  }

  uint16_t CreateExclusive(const std::string& path, FileHandle& handle) override {
    HANDLE file = INVALID_HANDLE_VALUE;
    if (uint16_t code = CreateNew(path, file)) return code;
    return Adopt(file, handle);
  }

  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override {
    done = 0;
    const HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    return ReadAll(file, buffer, bytes, done);
  }

  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override {
    const HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    return WriteAll(file, buffer, bytes);
  }

  // A Windows file has no mode or owner the program carries over: the new
  // file gets its directory's inherited permissions, as the old one did, and
  // a read-only old file is never replaced (ReplaceName refuses it).
  uint16_t CopyAttributes(FileHandle handle, const std::string&) override {
    return Lookup(handle) == INVALID_HANDLE_VALUE ? 6 : 0;
  }

  uint16_t Flush(FileHandle handle) override {
    const HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    return FlushFileBuffers(file) ? 0 : LastError();
  }

  uint16_t Close(FileHandle handle) override {
    const HANDLE file = Lookup(handle);
    if (file == INVALID_HANDLE_VALUE) return 6;
    handles_[static_cast<size_t>(handle)] = INVALID_HANDLE_VALUE;
    return CloseHandle(file) ? 0 : LastError();
  }

  uint16_t AddName(const std::string& existing, const std::string& newName) override {
    if (CreateHardLinkA(newName.c_str(), existing.c_str(), nullptr)) return 0;
    const DWORD error = GetLastError();
    // File systems without hard links (FAT, some network shares) get a copy.
    if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED &&
        error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_TOO_MANY_LINKS)
      return DosCodeFromWin32Error(error);
    return CopyExclusive(existing, newName);
  }

  uint16_t ReplaceName(const std::string& from, const std::string& to) override {
    // Only an existing name is ever replaced.
    if (GetFileAttributesA(to.c_str()) == INVALID_FILE_ATTRIBUTES) return LastError();
    if (IsReadOnly(to)) return 5;
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return LastError();
    return 0;
  }

  uint16_t Remove(const std::string& path) override {
    if (DeleteFileA(path.c_str())) return 0;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) return DosCodeFromWin32Error(error);
    return RemoveReadOnly(path, error);
  }

  // The order of a conversion here, reviewed on paper against the power-cut
  // model the POSIX build is traced under (unflushed data and names may be
  // lost in any combination, a rename is atomic):
  // - the records: FlushFileBuffers before MoveFileEx, so the new file is
  //   whole on the disk before it can take the name. Holds.
  // - the rename: MoveFileEx replacing in one step, written through; as
  //   durable as the call promises when it returns. Holds.
  // - mode and owner: none carried over (CopyAttributes), a read-only file
  //   is never replaced; nothing to lose.
  // - the backup name: CreateHardLink is not written through. The flush of
  //   its directory below asks NTFS to write the directory's entries before
  //   the rename; where a file system cannot flush a directory it does
  //   nothing, and the link then reaches the disk in the order that file
  //   system keeps (NTFS logs its metadata in order). Holds where the flush
  //   is honoured.
  // - the backup as a copy (no hard links, as on FAT): written under a
  //   hidden name beside the backup name and flushed, then moved to the
  //   backup name written through, so the name never holds part of a copy.
  //   Holds.
  uint16_t FlushDirectory(const std::string& path) override {
    std::string directory(DirectoryPrefix(path, true));
    if (directory.empty()) directory = ".";
    const HANDLE handle = CreateFileA(directory.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Only a help where it works: a directory that cannot be opened or
    // flushed so leaves the names as durable as the file system makes them.
    if (handle == INVALID_HANDLE_VALUE) return 0;
    FlushFileBuffers(handle);
    CloseHandle(handle);
    return 0;
  }

  uint16_t ProbeDirectory(const std::string& path) override {
    const DWORD attributes = GetFileAttributesA(path.empty() ? "." : path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? 3
                 : DosCodeFromWin32Error(error);
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : 5;
  }

  uint16_t CheckNewName(const std::string& path) override {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return 5;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : DosCodeFromWin32Error(error);
  }

  // A named mutex for the directory, by its full path in one case: it
  // leaves nothing on disk, and the system lets it go when a run ends in
  // any way, a crash included.
  FileHandle LockDirectory(const std::string& path, const std::function<void()>& waiting) override {
    std::string directory(DirectoryPrefix(path, true));
    if (directory.empty()) directory = ".";
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(directory.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return kNoFile;
    // "C:\CFG\" and "C:\CFG" are one directory.
    DWORD end = length;
    while (end > 3 && (full[end - 1] == '\\' || full[end - 1] == '/')) --end;
    // FNV-1a of the path: a mutex name may not hold a backslash.
    uint64_t hash = 14695981039346656037ull;
    for (DWORD i = 0; i < end; ++i) {
      char c = full[i] == '/' ? '\\' : full[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    char name[64];
    HANDLE mutex = nullptr;
    for (const char* space : {"Global", "Local"}) {
      snprintf(name, sizeof name, "%s\\tirven-update-%016llx", space,
               static_cast<unsigned long long>(hash));
      mutex = CreateMutexA(nullptr, FALSE, name);
      if (mutex != nullptr) break;
    }
    if (mutex == nullptr) return kNoFile;
    DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_TIMEOUT) {
      if (waiting) waiting();
      waited = WaitForSingleObject(mutex, INFINITE);
    }
    // An owner that ended without letting go leaves the mutex abandoned,
    // and ours.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex);
      return kNoFile;
    }
    auto slot = std::find(locks_.begin(), locks_.end(), nullptr);
    if (slot == locks_.end()) slot = locks_.insert(locks_.end(), nullptr);
    *slot = mutex;
    return static_cast<FileHandle>(slot - locks_.begin());
  }

  void UnlockDirectory(FileHandle lock) override {
    if (lock < 0 || static_cast<size_t>(lock) >= locks_.size()) return;
    HANDLE& mutex = locks_[static_cast<size_t>(lock)];
    if (mutex == nullptr) return;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    mutex = nullptr;
  }

 private:
  uint16_t CreateNew(const std::string& path, HANDLE& file) {
    // CREATE_NEW refuses every existing name, a link included, in any case
    // spelling.
    file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    if (!IsRegularFile(file)) {
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
      return 5;
    }
    return 0;
  }

  uint16_t Adopt(HANDLE file, FileHandle& handle) {
    // A device name (NUL, CON, COM1) opens a device, not a file.
    if (!IsRegularFile(file)) {
      CloseHandle(file);
      return 5;
    }
    auto slot = std::find(handles_.begin(), handles_.end(), INVALID_HANDLE_VALUE);
    if (slot == handles_.end()) slot = handles_.insert(handles_.end(), INVALID_HANDLE_VALUE);
    *slot = file;
    handle = static_cast<FileHandle>(slot - handles_.begin());
    return 0;
  }

  HANDLE Lookup(FileHandle handle) const {
    if (handle < 0 || static_cast<size_t>(handle) >= handles_.size()) return INVALID_HANDLE_VALUE;
    return handles_[static_cast<size_t>(handle)];
  }

  static uint16_t ReadAll(HANDLE file, void* buffer, size_t bytes, size_t& done) {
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

  static uint16_t WriteAll(HANDLE file, const void* buffer, size_t bytes) {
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

  // Our own copy rather than CopyFile: CopyFile carries the read-only
  // attribute over, and a read-only copy could not be flushed. The copy is
  // made under a hidden name beside `to` and takes that name only when it
  // is complete and flushed: a crash never leaves half a copy under it.
  uint16_t CopyExclusive(const std::string& from, const std::string& to) {
    const HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return LastError();
    const std::string directory(DirectoryPrefix(to, true));
    const std::string hidden = directory + "." + to.substr(directory.size()) + ".new";
    std::string copy;
    HANDLE out = INVALID_HANDLE_VALUE;
    uint16_t code = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      copy = attempt == 0 ? hidden : hidden + std::to_string(attempt);
      code = CreateNew(copy, out);
      if (code != 5) break;
    }
    if (code != 0) {
      CloseHandle(in);
      return code;
    }
    std::vector<char> buffer(size_t{1} << 20);
    for (;;) {
      size_t got = 0;
      code = ReadAll(in, buffer.data(), buffer.size(), got);
      if (code != 0 || got == 0) break;
      code = WriteAll(out, buffer.data(), got);
      if (code != 0) break;
    }
    if (code == 0 && !FlushFileBuffers(out)) code = LastError();
    CloseHandle(in);
    if (!CloseHandle(out) && code == 0) code = LastError();
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a name that is
    // taken, in any case spelling.
    if (code == 0 && !MoveFileExA(copy.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
      code = LastError();
    if (code != 0) DeleteFileA(copy.c_str());
    return code;
  }

  // Windows will not delete a read-only file, but a backup name of a
  // read-only file is read-only too and must still go when a conversion is
  // taken back. The attribute belongs to the file, not the name: it is put
  // back before the handle closes, for the names that stay.
  uint16_t RemoveReadOnly(const std::string& path, DWORD deleteError) {
    const HANDLE file =
        CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return DosCodeFromWin32Error(deleteError);
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
      CloseHandle(file);
      return DosCodeFromWin32Error(deleteError);
    }
    const DWORD attributes = basic.FileAttributes;
    basic.FileAttributes = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    uint16_t code = 0;
    if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
      code = LastError();
    } else {
      FILE_DISPOSITION_INFO disposition{TRUE};
      if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
        code = LastError();
      basic.FileAttributes = attributes;
      SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
    CloseHandle(file);
    return code;
  }

  std::vector<HANDLE> handles_;
  std::vector<HANDLE> locks_;  // the directory locks held, by their handle
};

}  // namespace

FileServices& PlatformFiles() {
  static Win32Files files;
  return files;
}
