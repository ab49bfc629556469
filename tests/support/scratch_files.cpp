/*
 * Makes per-test scratch directories and files, and snapshots a directory or a whole tree so tests
 * can compare it entry by entry. TempDir creates a uniquely named directory, builds files, FIFOs,
 * sparse files and subdirectories inside it through PathOf, and removes it all when destroyed.
 * ListInto fills a DirectorySnapshot keyed by relative path. FileEntry and LinkEntry build
 * expected entries in the same form. Failures throw std::runtime_error with strerror(errno).
 */
#include "support/scratch_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

// Fail reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string LinkText(const std::string& path) {
  // readlink adds no terminating NUL, so the string is cut to the count it returns, or to empty on
  // error.
  std::string text(4096, '\0');
  const ssize_t n = readlink(path.c_str(), text.data(), text.size());
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

std::string TemporaryBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR, or one longer than 60 characters, falls back to /tmp.
  if (base == nullptr || *base == '\0' || std::strlen(base) > 60) return "/tmp";
  return base;
}

// The process id, a counter and random hex digits: unique among the test
// processes that run at once, and lower case.
std::string MakeUniqueDirectory(const std::string& base) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  // Only EEXIST retries, each time with a new counter value and new random digits. Any other mkdir
  // error stops at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream path;
    path << base << "/tirven-" << getpid() << "-" << counter++ << "-" << std::hex
         << (random() & 0xFFFFFF);
    if (mkdir(path.str().c_str(), 0700) == 0) return path.str();
    if (errno != EEXIST) break;
  }
  // Thrown, not returned empty: an empty path would put files at the root.
  Fail("cannot make a scratch directory under " + base);
}

void ListInto(DirectorySnapshot& snapshot, const std::string& directory, const std::string& prefix,
              bool recurse) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) Fail("cannot list " + directory);
  std::vector<std::string> subdirectories;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    // The entry is made before lstat. A name that vanishes in between therefore stays with its
    // default fields, and sockets and devices keep theirs too.
    DirectoryEntry& e = snapshot[prefix + name];
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      e.Kind = 'f';
      e.Size = static_cast<uint64_t>(st.st_size);
      // Larger files record only their size and leave Bytes empty.
      if (e.Size <= kSnapshotBytes) e.Bytes = ReadFileBytes(path);
    } else if (S_ISDIR(st.st_mode)) {
      e.Kind = 'd';
      subdirectories.push_back(name);
    } else if (S_ISFIFO(st.st_mode)) {
      e.Kind = 'p';
    } else if (S_ISLNK(st.st_mode)) {
      e.Kind = 'l';
      e.Bytes = LinkText(path);
    }
  }
  closedir(dir);
  if (!recurse) return;
  // Subdirectories are walked after closedir, so no stream stays open while recursing. The prefix
  // builds keys such as "a/b/c".
  for (const std::string& name : subdirectories)
    ListInto(snapshot, directory + "/" + name, prefix + name + "/", true);
}

}  // namespace

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // close() flushes, so checking the stream after it also catches a failed final write.
  out.close();
  if (!out) Fail("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat st;
  // This uses lstat, so a symbolic link counts as existing even when its target is missing.
  return lstat(path.c_str(), &st) == 0;
}

TempDir::TempDir() : TempDir(TemporaryBase()) {}

TempDir::TempDir(const std::string& base) : path_(MakeUniqueDirectory(base)) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  WriteFileBytes(PathOf(name), bytes);
}

std::string TempDir::Read(const std::string& name) const {
  return ReadFileBytes(PathOf(name));
}

void TempDir::WriteSparse(const std::string& name, uint64_t size) const {
  const int fd = open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // ftruncate extends the file without writing data, so a size of 4294967296 gives a 4 GiB file
  // that takes almost no disk space.
  const bool made = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (fd >= 0) close(fd);
  if (!made) Fail("cannot make " + PathOf(name) + " " + std::to_string(size) + " bytes long");
}

std::string TempDir::Subdir(const std::string& name) const {
  // An existing name fails with EEXIST and throws.
  if (mkdir(PathOf(name).c_str(), 0755) != 0) Fail("cannot make " + PathOf(name));
  return PathOf(name);
}

void TempDir::MakeFifo(const std::string& name) const {
  if (mkfifo(PathOf(name).c_str(), 0644) != 0) Fail("cannot make " + PathOf(name));
}

void PrintTo(const DirectoryEntry& entry, std::ostream* os) {
  *os << "{" << entry.Kind;
  if (entry.Kind == 'l') *os << " -> " << entry.Bytes;
  // A file is shown by its size and a digest rather than its bytes, which keeps failure messages
  // short.
  if (entry.Kind == 'f') {
    uint64_t digest = 1469598103934665603u;  // FNV-1a
    for (char c : entry.Bytes) digest = (digest ^ static_cast<uint8_t>(c)) * 1099511628211u;
    *os << ", " << entry.Size << " bytes, digest " << std::hex << digest << std::dec;
  }
  *os << "}";
}

DirectorySnapshot SnapshotDirectory(const std::string& directory) {
  DirectorySnapshot snapshot;
  ListInto(snapshot, directory, "", false);
  return snapshot;
}

DirectorySnapshot SnapshotTree(const std::string& root) {
  DirectorySnapshot snapshot;
  ListInto(snapshot, root, "", true);
  return snapshot;
}

DirectoryEntry FileEntry(const std::string& bytes) {
  // This matches a snapshot entry only for files of at most kSnapshotBytes, since larger files are
  // recorded with empty Bytes.
  return DirectoryEntry{'f', bytes.size(), bytes};
}

DirectoryEntry LinkEntry(const std::string& target) {
  return DirectoryEntry{'l', 0, target};
}
