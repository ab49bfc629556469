#include "support/faulty_files.h"

bool FaultyFiles::Fails(const char* operation) {
  operations_.emplace_back(operation);
  if (injected_ || Calls() != failAt_) return false;
  injected_ = true;
  if (whenFailing_) whenFailing_();
  return true;
}

uint16_t FaultyFiles::FindFirstEntry(const std::string& path, uint8_t mask, SearchRecord& found) {
  if (Fails("FindFirstEntry")) return code_;
  return inner_.FindFirstEntry(path, mask, found);
}

uint16_t FaultyFiles::OpenExisting(const std::string& path, FileHandle& handle) {
  if (Fails("OpenExisting")) return code_;
  return inner_.OpenExisting(path, handle);
}

uint16_t FaultyFiles::CreateExclusive(const std::string& path, FileHandle& handle) {
  if (Fails("CreateExclusive")) return code_;
  return inner_.CreateExclusive(path, handle);
}

uint16_t FaultyFiles::Read(FileHandle handle, void* buffer, size_t bytes, size_t& done) {
  done = 0;
  if (Fails("Read")) return code_;
  return inner_.Read(handle, buffer, bytes, done);
}

uint16_t FaultyFiles::Write(FileHandle handle, const void* buffer, size_t bytes) {
  if (Fails("Write")) return code_;
  return inner_.Write(handle, buffer, bytes);
}

uint16_t FaultyFiles::CopyAttributes(FileHandle handle, const std::string& from) {
  if (Fails("CopyAttributes")) return code_;
  return inner_.CopyAttributes(handle, from);
}

uint16_t FaultyFiles::Flush(FileHandle handle) {
  if (Fails("Flush")) return code_;
  return inner_.Flush(handle);
}

uint16_t FaultyFiles::Close(FileHandle handle) {
  const bool fails = Fails("Close");
  const uint16_t code = inner_.Close(handle);
  return fails ? code_ : code;
}

uint16_t FaultyFiles::AddName(const std::string& existing, const std::string& newName) {
  if (Fails("AddName")) return code_;
  return inner_.AddName(existing, newName);
}

uint16_t FaultyFiles::ReplaceName(const std::string& from, const std::string& to) {
  if (Fails("ReplaceName")) return code_;
  return inner_.ReplaceName(from, to);
}

uint16_t FaultyFiles::Remove(const std::string& path) {
  if (Fails("Remove")) return code_;
  return inner_.Remove(path);
}

uint16_t FaultyFiles::FlushDirectory(const std::string& path) {
  if (Fails("FlushDirectory")) return code_;
  return inner_.FlushDirectory(path);
}

uint16_t FaultyFiles::ProbeDirectory(const std::string& path) {
  if (Fails("ProbeDirectory")) return code_;
  return inner_.ProbeDirectory(path);
}

uint16_t FaultyFiles::CheckNewName(const std::string& path) {
  if (Fails("CheckNewName")) return code_;
  return inner_.CheckNewName(path);
}
