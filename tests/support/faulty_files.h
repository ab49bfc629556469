#pragma once
// File services that fail on demand; with them come the helpers file tests
// stand on, a scratch directory and a snapshot of what a directory holds
// (support/scratch_files.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "support/scratch_files.h"

// Forwards every operation to another FileServices and makes the Nth call
// (counting every call, 1-based) fail with a given code, so a test can fail
// operation 1, 2, ... until a conversion completes. A failed call does not
// reach the layer below, except Close: a descriptor is released even when
// its close reports an error.
class FaultyFiles final : public FileServices {
 public:
  explicit FaultyFiles(FileServices& inner) : inner_(inner) {}

  // Fails call number `n` with `code`; n = 0 fails none.
  void FailAt(int n, uint16_t code) {
    failAt_ = n;
    code_ = code;
  }
  // Runs just before the chosen call fails: what else happens to the
  // directory at that moment.
  void WhenFailing(std::function<void()> action) { whenFailing_ = std::move(action); }
  int Calls() const { return static_cast<int>(operations_.size()); }
  // The name of every call so far, in order ("Read", "AddName", ...).
  const std::vector<std::string>& Operations() const { return operations_; }
  // True once the chosen call has failed.
  bool Injected() const { return injected_; }

  // The directory is opened before a conversion starts: passed through,
  // not counted, as are the locks and the closing of what is open.
  uint16_t OpenDirectory(const std::string& path, FileHandle& directory,
                         DirectoryFacts& facts) override {
    return inner_.OpenDirectory(path, directory, facts);
  }
  void CloseDirectory(FileHandle directory) override { inner_.CloseDirectory(directory); }
  uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                     SearchRecord& found, OpenedFile& file) override;
  void CloseEntry(OpenedFile& file) override { inner_.CloseEntry(file); }
  LockResult LockFile(const OpenedFile& file, const LockWait& wait) override {
    return inner_.LockFile(file, wait);
  }
  uint16_t CheckUnchanged(const OpenedFile& file, uint64_t size) override;
  uint16_t CreateExclusive(FileHandle directory, const std::string& name,
                           FileHandle& handle) override;
  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override;
  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override;
  uint16_t CopyAttributes(FileHandle to, FileHandle from) override;
  uint16_t Flush(FileHandle handle) override;
  uint16_t Close(FileHandle handle) override;
  uint16_t AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                   const std::string& newName, bool& copied) override;
  uint16_t ReplaceName(const OpenedFile& file, const std::string& newName,
                       FileHandle newFile) override;
  uint16_t RemoveName(FileHandle directory, const std::string& name, FileHandle handle) override;
  uint16_t Remove(FileHandle directory, const std::string& name) override;
  uint16_t FlushDirectory(FileHandle directory) override;
  uint16_t CheckNewName(FileHandle directory, const std::string& name) override;
  uint16_t RestoreName(const OpenedFile& backup, const OpenedFile& converted) override {
    return inner_.RestoreName(backup, converted);
  }
  uint16_t NamesSameFile(FileHandle directory, const std::string& name,
                         FileHandle handle) override {
    return inner_.NamesSameFile(directory, name, handle);
  }
  uint16_t LeftNewFiles(const OpenedFile& file, bool remove,
                        std::vector<std::string>& names) override {
    return inner_.LeftNewFiles(file, remove, names);
  }
  LockResult LockDirectory(FileHandle directory, const LockWait& wait) override {
    return inner_.LockDirectory(directory, wait);
  }
  void UnlockDirectory(FileHandle lock) override { inner_.UnlockDirectory(lock); }

 private:
  // Counts the call; true when this one is to fail.
  bool Fails(const char* operation);

  FileServices& inner_;
  int failAt_ = 0;
  uint16_t code_ = 0;
  bool injected_ = false;
  std::vector<std::string> operations_;
  std::function<void()> whenFailing_;
};
