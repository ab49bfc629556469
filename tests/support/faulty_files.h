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

  uint16_t FindFirstEntry(const std::string& path, uint8_t mask, SearchRecord& found) override;
  uint16_t OpenExisting(const std::string& path, FileHandle& handle) override;
  uint16_t CreateExclusive(const std::string& path, FileHandle& handle) override;
  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override;
  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override;
  uint16_t CopyAttributes(FileHandle handle, const std::string& from) override;
  uint16_t Flush(FileHandle handle) override;
  uint16_t Close(FileHandle handle) override;
  uint16_t AddName(const std::string& existing, const std::string& newName) override;
  uint16_t ReplaceName(const std::string& from, const std::string& to) override;
  uint16_t Remove(const std::string& path) override;
  uint16_t FlushDirectory(const std::string& path) override;
  uint16_t ProbeDirectory(const std::string& path) override;
  uint16_t CheckNewName(const std::string& path) override;
  // The lock is passed through and not counted: without one a conversion
  // goes on as it would unlocked.
  FileHandle LockDirectory(const std::string& path, const std::function<void()>& waiting) override {
    return inner_.LockDirectory(path, waiting);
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
