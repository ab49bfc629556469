#pragma once
// File services in the DOS numbering the program's files expect. Every
// operation returns a result code: 0 success, 2 file not found, 3 path not
// found, 5 access denied, 100-106 file-state errors, 150-162 device errors,
// and the few codes of our own below.
//
// Names behave as on the system the files come from: '\' and '/' both
// separate names; a name that does not exist as spelled is found under any
// other ASCII case spelling; a new name is created as spelled, and counts as
// taken when it exists in any case spelling.
//
// A conversion may run where another account can change the directory while
// it works (root on a directory the configured program's account owns). So
// the configuration directory is opened once, every name is looked up in
// that open directory, the file found is opened once, and every later step
// works on what is open: a name is never resolved again from a path, and a
// name that no longer names the open file is never followed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The mode record files are opened in: 2 read-write, plus 64 no sharing
// restriction. The program's main sequence sets 66.
extern uint8_t FileMode;

// Directory entry attributes.
constexpr uint8_t faReadOnly = 1;
constexpr uint8_t faHidden = 2;
constexpr uint8_t faSysFile = 4;
constexpr uint8_t faVolumeId = 8;
constexpr uint8_t faDirectory = 16;
constexpr uint8_t faArchive = 32;

// The DOS codes the program tells apart.
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kNotSameDevice = 17;  // a rename from one file system to another
constexpr uint16_t kNoMoreFiles = 18;    // a search found nothing
constexpr uint16_t kDiskReadError = 100;
constexpr uint16_t kDiskWriteError = 101;
constexpr uint16_t kWriteProtected = 150;
constexpr uint16_t kShareViolation = 162;

// Codes of our own, above the DOS numbering.
// The name no longer names the file that was found and opened: another
// process moved, replaced or changed it meanwhile.
constexpr uint16_t kFileChanged = 1001;
// A configuration file that is a symbolic link the run may not follow: the
// link, a directory on the way or the file it names belongs to another user.
constexpr uint16_t kLinkRefused = 1002;
// A new name that exists already, in some case spelling.
constexpr uint16_t kNameTaken = 1003;
// A directory's name that names something else.
constexpr uint16_t kNotADirectory = 1004;

// CheckUnchanged: the name alone is checked, whatever the size.
constexpr uint64_t kAnySize = UINT64_MAX;

// A new file is written under a hidden name beside the file whose name it
// is to take: ".NAME.new", or ".NAME.new1" to ".NAME.new99" where a crash
// left that one. Tries beyond the last give up.
constexpr int kHiddenNewNames = 100;
inline std::string HiddenNewName(const std::string& name, int attempt) {
  return "." + name + ".new" + (attempt > 0 ? std::to_string(attempt) : "");
}
// NAME when `hidden` is one of NAME's hidden new names, else empty.
inline std::string NameOfHiddenNew(const std::string& hidden) {
  const size_t suffix = hidden.rfind(".new");
  if (hidden.size() < 6 || hidden[0] != '.' || suffix == std::string::npos || suffix < 2 ||
      hidden.find_first_not_of("0123456789", suffix + 4) != std::string::npos)
    return "";
  return hidden.substr(1, suffix - 1);
}

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

struct SearchRecord {
  uint8_t Attr = 0;
  uint64_t Size = 0;  // 64-bit, so no file is misjudged by truncation
  std::string Name;   // as spelled in the directory searched (a link's own name)
  // Where the file is, for the user to read: the directory's path as given,
  // then Name; for a followed symbolic link, the file it points to.
  std::string Path;
  // A followed link: what it points to, as the file system resolved it.
  std::string LinkTarget;
  // A refused link (kLinkRefused), or a file the run may not convert
  // (OpenedFile::WriteCode): why, for the user.
  std::string Refusal;
};

// The file a probe found, open from the probe to the end of its conversion.
// Every later step names it through Directory and Name and checks that the
// name still names Handle's file.
struct OpenedFile {
  FileHandle Handle = kNoFile;     // the file itself, open for reading
  FileHandle Directory = kNoFile;  // the directory whose entry Name is
  std::string Name;                // the file's own name there
  bool OwnsDirectory = false;      // Directory was opened for this file (a link's target)
  // Its size and the time of its last change of contents when it was
  // opened: another process that writes to it changes one or the other.
  uint64_t Size = 0;
  int64_t Modified = 0;
  // 0 when the run may replace the file keeping everything it has, else
  // the code to stop with (SearchRecord::Refusal says why): a file it may
  // not open for writing (a read-only one), one whose owner or group it
  // could not give the new file, one beside which it may not make a name.
  uint16_t WriteCode = 0;
};

// What the system says of an open configuration directory.
struct DirectoryFacts {
  bool HaveOwner = false;  // false where the system has no owners (Windows)
  uint32_t Owner = 0;
  uint32_t Group = 0;
  // Empty, or the first place on the way to the directory that another
  // account than root and the directory's owner may change (a directory it
  // owns or may write, a link it owns): root acting there could be led
  // elsewhere.
  std::string UnsafeStep;
};

// A wait with no limit: until the lock is free or the caller gives up.
constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();
// How often a wait looks at the lock again and asks the caller whether to
// go on.
constexpr std::chrono::milliseconds kLockRetry{100};

// How a lock that another process holds is waited for.
struct LockWait {
  // How long at most: zero gives up at once, kWaitForever has no limit.
  std::chrono::milliseconds Limit = kWaitForever;
  // Runs once, when the lock is found held and the wait begins: `holder`
  // names who holds it ("process 1234 (tirven-update)"), empty where that
  // cannot be known.
  std::function<void(const std::string& holder)> Started;
  // Asked about every kLockRetry while the wait goes on; false gives up.
  std::function<bool()> KeepWaiting;
};

enum class LockState {
  Locked,      // held until it is let go
  GaveUp,      // another process held it past the limit, or the caller gave up
  CannotLock,  // no lock can be had here: nothing is held, and nothing waited for
  Failed,      // an error (Code)
};

struct LockResult {
  LockState State = LockState::Locked;
  // GaveUp: who held the lock then, as LockWait::Started names it.
  std::string Holder;
  // CannotLock: 0 where the file system has no locks, else why there is
  // none (5: a directory that may be searched but not read). Failed: the
  // error.
  uint16_t Code = 0;
  // LockDirectory, Locked: the lock, for UnlockDirectory.
  FileHandle Lock = kNoFile;
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // Opens the directory `path` names (found as any name is), once for all
  // that is done in it. 3 when nothing has that name, kNotADirectory when
  // something else has it.
  virtual uint16_t OpenDirectory(const std::string& path, FileHandle& directory,
                                 DirectoryFacts& facts) = 0;
  // Releases a directory or the directory of an opened file.
  virtual void CloseDirectory(FileHandle directory) = 0;

  // Looks for `name` in `directory` and opens the file it names for
  // reading, without following a link and without waiting on anything.
  // Entries with Hidden, System, Volume or Directory set but absent from the
  // mask are skipped; only regular files are files (a FIFO, socket or device
  // is not found). A symbolic link is followed only when the link, every
  // directory on the way and the file it names belong to the user the run
  // acts as, or to root (kLinkRefused with `found.Refusal` otherwise); then
  // the file it points to is the one opened, in its own directory. 0 when
  // found and opened, 18 when nothing is found, else the error.
  virtual uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                             SearchRecord& found, OpenedFile& file) = 0;
  // Closes what OpenEntry opened (the file, and a link's directory).
  virtual void CloseEntry(OpenedFile& file) = 0;
  // An exclusive lock on the open file, held until it is closed, so that
  // two runs never convert one file, also when they reach it from two
  // directories. While another process holds it, the call waits as `wait`
  // says.
  virtual LockResult LockFile(const OpenedFile& file, const LockWait& wait) = 0;
  // 0 when the file's name still names the open file and its size is
  // still `size` and its contents unchanged since it was opened (the name
  // alone for kAnySize); kFileChanged when not.
  virtual uint16_t CheckUnchanged(const OpenedFile& file, uint64_t size) = 0;

  // Creates `name` in `directory`, not taken in any case spelling
  // (kNameTaken), never through an existing link, readable and writable by
  // its owner alone.
  virtual uint16_t CreateExclusive(FileHandle directory, const std::string& name,
                                   FileHandle& handle) = 0;
  // Reads up to `bytes`, fewer only at the end of the file.
  virtual uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) = 0;
  virtual uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) = 0;
  // The next Read of the file starts at its beginning again.
  virtual uint16_t Rewind(FileHandle handle) = 0;
  // Gives the open file `to` the owner, group, permissions, ACL entries and
  // extended attributes of the open file `from`; never a set-user-ID or
  // set-group-ID bit. 5 when what it then has differs from what `from` has
  // (a file system without owners or modes gives both files the same).
  virtual uint16_t CopyAttributes(FileHandle to, FileHandle from) = 0;
  // Flushes a file's data, size, mode and owner to stable storage.
  virtual uint16_t Flush(FileHandle handle) = 0;
  virtual uint16_t Close(FileHandle handle) = 0;

  // Gives the opened file a second name in `directory`, not taken in any
  // case spelling (kNameTaken): a hard link of that very file (kFileChanged, and no name
  // left, when its name came to name another file meanwhile), or an
  // exclusive, flushed copy of its first `size` bytes where no hard link
  // can be made (`copied` then true). The file's own name is never moved
  // away.
  virtual uint16_t AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                           const std::string& newName, bool& copied) = 0;
  // Renames `newName` in the opened file's directory over the file's own
  // name in one step, when `newName` still names the open file `newFile`
  // and the file's name still names the opened file, unchanged since it
  // was opened (kFileChanged otherwise), checked at the last moment.
  virtual uint16_t ReplaceName(const OpenedFile& file, const std::string& newName,
                               FileHandle newFile) = 0;
  // Renames the opened file `backup` (by its own name, in its directory)
  // over the name of the opened file `converted` in one step, when the
  // backup's name still names the open backup and the converted file's name
  // still names that file, unchanged since it was opened (kFileChanged
  // otherwise), checked at the last moment. The old file has its name again.
  // kNotSameDevice, and nothing changed, when the two are on different file
  // systems.
  virtual uint16_t RestoreName(const OpenedFile& backup, const OpenedFile& converted) = 0;
  // 0 when the open files `one` and `other` are on one file system, so that
  // a name of one can be renamed over a name of the other; kNotSameDevice
  // when they are not; else the error. Changes nothing.
  virtual uint16_t SameFileSystem(FileHandle one, FileHandle other) = 0;
  // Removes `name` from `directory` when it names the open file `handle`;
  // kFileChanged, and the name left, when it names another.
  virtual uint16_t RemoveName(FileHandle directory, const std::string& name, FileHandle handle) = 0;
  // Removes `name` from `directory`, whatever it names (a file the caller
  // made and closed).
  virtual uint16_t Remove(FileHandle directory, const std::string& name) = 0;
  // 0 when `name` in `directory`, not followed, names the open file
  // `handle`: a second name of it; kFileChanged when it names another file
  // or nothing. Changes nothing.
  virtual uint16_t NamesSameFile(FileHandle directory, const std::string& name,
                                 FileHandle handle) = 0;
  // The hidden new names of the opened file (HiddenNewName of its own name,
  // in its own directory; only `file`'s Directory and Name are used, so a
  // backup name's hidden copies are found the same way) that a run which
  // did not finish left behind:
  // regular files the run's user owns, never a link or what it names. With
  // `remove`, each goes by its name in the open directory. `names` gets
  // those found (and removed), in byte order; the code is the first error.
  virtual uint16_t LeftNewFiles(const OpenedFile& file, bool remove,
                                std::vector<std::string>& names) = 0;
  // Flushes the directory, so that names made or replaced in it survive a
  // power loss.
  virtual uint16_t FlushDirectory(FileHandle directory) = 0;

  // 0 when the new name could be made in `directory` now: it may be
  // written, and the name is not taken in any case spelling (kNameTaken).
  // Changes nothing.
  virtual uint16_t CheckNewName(FileHandle directory, const std::string& name) = 0;

  // An exclusive lock on the directory, so that two runs never convert in
  // it at once; it leaves nothing on disk. While another process holds it,
  // the call waits as `wait` says. CannotLock where no lock can be had (a
  // file system without locks): the caller goes on without one.
  virtual LockResult LockDirectory(FileHandle directory, const LockWait& wait) = 0;
  virtual void UnlockDirectory(FileHandle lock) = 0;
};

// The separator the platform puts between a directory and a name.
extern const char kNameSeparator;

// The platform's file services, or those put in their place.
FileServices& PlatformFiles();
// Puts `files` in the place of the platform's file services for the rest
// of the run (a decorator that builds for tests wrap around them); nullptr
// puts the platform's back.
void UseFileServices(FileServices* files);
