/*
 * Gives a FileServices that hands each call to another FileServices, unchanged, and returns its
 * result. A test decorator derives from it and overrides only the operations it wants to change.
 * Everything else still reaches the wrapped layer through these forwarders. FaultyFiles counts
 * only the calls it overrides, so OpenDirectory, the locks, CloseEntry, Rewind, RestoreName and
 * the other calls left here pass through it without being counted.
 */
#pragma once
// File services that pass every operation to other file services: the base
// of the decorators the tests put around the platform's, each overriding
// only the operations it changes.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_services.h"

// Every member is virtual and simply forwards. Decorators can be stacked, since each one takes any
// FileServices as its inner layer.
class ForwardingFiles : public FileServices {
 public:
  // Stores a reference only, so `inner` must outlive this object and any object derived from it.
  explicit ForwardingFiles(FileServices& inner) : inner_(inner) {}

  uint16_t OpenDirectory(const std::string& path, FileHandle& directory,
                         DirectoryFacts& facts) override {
    return inner_.OpenDirectory(path, directory, facts);
  }
  // Close calls that return nothing leave a decorator no way to report an error from them; they
  // can only be passed on.
  void CloseDirectory(FileHandle directory) override { inner_.CloseDirectory(directory); }
  uint16_t OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                     SearchRecord& found, OpenedFile& file) override {
    return inner_.OpenEntry(directory, name, mask, found, file);
  }
  void CloseEntry(OpenedFile& file) override { inner_.CloseEntry(file); }
  // Forwards `wait` by reference, so the inner layer decides how long to wait for the lock.
  LockResult LockFile(const OpenedFile& file, const LockWait& wait) override {
    return inner_.LockFile(file, wait);
  }
  uint16_t CheckUnchanged(const OpenedFile& file, uint64_t size) override {
    return inner_.CheckUnchanged(file, size);
  }
  uint16_t CreateExclusive(FileHandle directory, const std::string& name,
                           FileHandle& handle) override {
    return inner_.CreateExclusive(directory, name, handle);
  }
  // `done` is passed by reference, so the count the inner layer writes is what the caller sees.
  uint16_t Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) override {
    return inner_.Read(handle, buffer, bytes, done);
  }
  uint16_t Write(FileHandle handle, const void* buffer, size_t bytes) override {
    return inner_.Write(handle, buffer, bytes);
  }
  uint16_t Rewind(FileHandle handle) override { return inner_.Rewind(handle); }
  uint16_t CopyAttributes(FileHandle to, FileHandle from) override {
    return inner_.CopyAttributes(to, from);
  }
  uint16_t Flush(FileHandle handle) override { return inner_.Flush(handle); }
  uint16_t Close(FileHandle handle) override { return inner_.Close(handle); }
  // `copied` is filled in by the inner layer; a decorator that returns early must decide for
  // itself what it holds.
  uint16_t AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                   const std::string& newName, bool& copied) override {
    return inner_.AddName(file, size, directory, newName, copied);
  }
  uint16_t ReplaceName(const OpenedFile& file, const std::string& newName,
                       FileHandle newFile) override {
    return inner_.ReplaceName(file, newName, newFile);
  }
  uint16_t RestoreName(const OpenedFile& backup, const OpenedFile& converted) override {
    return inner_.RestoreName(backup, converted);
  }
  uint16_t SameFileSystem(FileHandle one, FileHandle other) override {
    return inner_.SameFileSystem(one, other);
  }
  uint16_t RemoveName(FileHandle directory, const std::string& name, FileHandle handle) override {
    return inner_.RemoveName(directory, name, handle);
  }
  uint16_t Remove(FileHandle directory, const std::string& name) override {
    return inner_.Remove(directory, name);
  }
  uint16_t NamesSameFile(FileHandle directory, const std::string& name,
                         FileHandle handle) override {
    return inner_.NamesSameFile(directory, name, handle);
  }
  // `names` is passed by reference, so the inner layer fills in the caller's vector itself.
  uint16_t LeftNewFiles(const OpenedFile& file, bool remove,
                        std::vector<std::string>& names) override {
    return inner_.LeftNewFiles(file, remove, names);
  }
  uint16_t FlushDirectory(FileHandle directory) override {
    return inner_.FlushDirectory(directory);
  }
  uint16_t CheckNewName(FileHandle directory, const std::string& name) override {
    return inner_.CheckNewName(directory, name);
  }
  LockResult LockDirectory(FileHandle directory, const LockWait& wait) override {
    return inner_.LockDirectory(directory, wait);
  }
  void UnlockDirectory(FileHandle lock) override { inner_.UnlockDirectory(lock); }

 protected:
  // Protected so that derived decorators can call the inner layer directly after their own checks.
  FileServices& inner_;
};
