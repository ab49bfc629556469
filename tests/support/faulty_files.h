#pragma once
// File services that fail on demand; with them come the helpers file tests
// stand on, a scratch directory and a snapshot of what a directory holds
// (support/scratch_files.h).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "support/forwarding_files.h"
#include "support/scratch_files.h"

// Forwards every operation to another FileServices and makes the Nth call
// (counting every call, 1-based) fail with a given code, so a test can fail
// operation 1, 2, ... until a conversion completes. A failed call does not
// reach the layer below, except Close: a descriptor is released even when
// its close reports an error.
class FaultyFiles final : public ForwardingFiles {
 public:
  explicit FaultyFiles(FileServices& inner) : ForwardingFiles(inner) {}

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

  // The directory is opened before a conversion starts and is passed
  // through uncounted, as are the locks, the closing of what is open, and
  // the look for what a crashed run left.
  uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                     SearchRecord& found, OpenedFile& file) override;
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

 private:
  // Counts the call; true when this one is to fail.
  bool Fails(const char* operation);

  int failAt_ = 0;
  uint16_t code_ = 0;
  bool injected_ = false;
  std::vector<std::string> operations_;
  std::function<void()> whenFailing_;
};
