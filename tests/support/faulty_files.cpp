/*
 * Lets a test make exactly one chosen file operation fail. Each overridden operation first calls
 * Fails, which logs the operation's name and decides whether this call is the chosen one. Only the
 * chosen call returns code_, and apart from Close it never reaches inner_. Operations not
 * overridden here go through ForwardingFiles and are never counted.
 */
#include "support/faulty_files.h"

bool FaultyFiles::Fails(const char* operation) {
  // The name is logged before the check, so Calls() already includes this call and equals its
  // 1-based number; with failAt_ = 3 the third counted call fails.
  operations_.emplace_back(operation);
  // After the push Calls() is at least 1, so failAt_ = 0 never matches. Because injected_ stays
  // set, no later call fails either.
  if (injected_ || Calls() != failAt_) return false;
  injected_ = true;
  // The hook runs before the failure is returned, so whatever it changes is already in place when
  // the caller sees the error.
  if (whenFailing_) whenFailing_();
  return true;
}

uint16_t FaultyFiles::OpenEntry(FileHandle directory, const std::string& name, uint8_t mask,
                                SearchRecord& found, OpenedFile& file) {
  if (Fails("OpenEntry")) return code_;
  return inner_.OpenEntry(directory, name, mask, found, file);
}

uint16_t FaultyFiles::CheckUnchanged(const OpenedFile& file, uint64_t size) {
  if (Fails("CheckUnchanged")) return code_;
  return inner_.CheckUnchanged(file, size);
}

uint16_t FaultyFiles::CreateExclusive(FileHandle directory, const std::string& name,
                                      FileHandle& handle) {
  if (Fails("CreateExclusive")) return code_;
  return inner_.CreateExclusive(directory, name, handle);
}

uint16_t FaultyFiles::Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) {
  // Cleared first, so a failed Read reports that no bytes were read.
  done = 0;
  if (Fails("Read")) return code_;
  return inner_.Read(handle, buffer, bytes, done);
}

uint16_t FaultyFiles::Write(FileHandle handle, const void* buffer, size_t bytes) {
  if (Fails("Write")) return code_;
  return inner_.Write(handle, buffer, bytes);
}

uint16_t FaultyFiles::CopyAttributes(FileHandle to, FileHandle from) {
  if (Fails("CopyAttributes")) return code_;
  return inner_.CopyAttributes(to, from);
}

uint16_t FaultyFiles::Flush(FileHandle handle) {
  if (Fails("Flush")) return code_;
  return inner_.Flush(handle);
}

uint16_t FaultyFiles::Close(FileHandle handle) {
  // Counted first, but the inner Close always runs, so the handle is released even when this call
  // is the one chosen to fail.
  const bool fails = Fails("Close");
  const uint16_t code = inner_.Close(handle);
  return fails ? code_ : code;
}

uint16_t FaultyFiles::AddName(const OpenedFile& file, uint64_t size, FileHandle directory,
                              const std::string& newName, bool& copied) {
  // On an injected failure `copied` is not written, so it keeps whatever value the caller gave it.
  if (Fails("AddName")) return code_;
  return inner_.AddName(file, size, directory, newName, copied);
}

uint16_t FaultyFiles::ReplaceName(const OpenedFile& file, const std::string& newName,
                                  FileHandle newFile) {
  if (Fails("ReplaceName")) return code_;
  return inner_.ReplaceName(file, newName, newFile);
}

uint16_t FaultyFiles::RemoveName(FileHandle directory, const std::string& name, FileHandle handle) {
  if (Fails("RemoveName")) return code_;
  return inner_.RemoveName(directory, name, handle);
}

uint16_t FaultyFiles::Remove(FileHandle directory, const std::string& name) {
  if (Fails("Remove")) return code_;
  return inner_.Remove(directory, name);
}

uint16_t FaultyFiles::FlushDirectory(FileHandle directory) {
  if (Fails("FlushDirectory")) return code_;
  return inner_.FlushDirectory(directory);
}

uint16_t FaultyFiles::CheckNewName(FileHandle directory, const std::string& name) {
  if (Fails("CheckNewName")) return code_;
  return inner_.CheckNewName(directory, name);
}
