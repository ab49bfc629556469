#pragma once
// Scratch directories and what a directory holds: the files tests and
// benchmarks make, read and compare. A helper that cannot do its work
// throws std::runtime_error: a test then fails where it stands, a benchmark
// stops.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

// Reads a whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Writes a whole file, replacing what it held.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Whether a path names an entry, without following a symbolic link.
bool Exists(const std::string& path);

// A fresh directory, removed with everything in it at the end. Its name is
// lower case (the program upper-cases TIRVEN to show it and must find the
// directory again) and no other process takes it.
class TempDir {
 public:
  // Under the temporary directory: $TMPDIR, or /tmp where that is unset or
  // so long that a unix socket inside the scratch directory (tmux's) would
  // not fit in the 108 bytes of a socket's path.
  TempDir();
  // Under another directory than the temporary one (another file system).
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path with a trailing separator, as ConfigDir holds it.
  std::string ConfigDir() const { return path_ + "/"; }
  std::string PathOf(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  // A file of `size` bytes that reads as zeros, without writing them.
  void WriteSparse(const std::string& name, uint64_t size) const;
  // A new subdirectory; its path.
  std::string Subdir(const std::string& name) const;
  void MakeFifo(const std::string& name) const;

 private:
  std::string path_;
};

// What a directory entry is, and for a regular file its size and bytes.
struct DirectoryEntry {
  char Kind = '?';  // 'f' regular file, 'd' directory, 'p' FIFO, 'l' symbolic link, '?' other
  uint64_t Size = 0;
  // Left empty above kSnapshotBytes: such a file is told by its size. For a
  // symbolic link, the text it points to.
  std::string Bytes;
  bool operator==(const DirectoryEntry&) const = default;
};
constexpr uint64_t kSnapshotBytes = uint64_t{64} << 20;
// Kind, size and a digest of the bytes: a failed comparison stays readable.
void PrintTo(const DirectoryEntry& entry, std::ostream* os);

// Names to what they hold. A symbolic link is told by what it points to,
// never by the file behind it.
using DirectorySnapshot = std::map<std::string, DirectoryEntry>;
// Every name in a directory, hidden ones included.
DirectorySnapshot SnapshotDirectory(const std::string& directory);
// Every entry below `root`, by its path relative to it ("cfg/hatch.tvn").
DirectorySnapshot SnapshotTree(const std::string& root);
// A regular file's entry, for building expected snapshots.
DirectoryEntry FileEntry(const std::string& bytes);
// A symbolic link's entry.
DirectoryEntry LinkEntry(const std::string& target);
