/*
 * Helpers shared by the reliability tests that run the converter as a separate program. They build
 * sets of old configuration files and then judge a run, crashed or not, by whether each file holds
 * its old bytes or its full conversion, with a backup that still holds the old bytes. They also
 * build strace command lines that send a signal at a chosen system call, mount a private tmpfs
 * with a set amount of free space, and drive the program through a pty, pressing Enter at each key
 * wait. A small terminal model replays the output into a grid of cells that can be searched.
 * TerminalOutputFaults checks the raw output against the escape sequences and UTF-8 that the
 * backend is allowed to emit.
 */
#include "reliability_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/common/cp437.h"
#include "support/file_checks.h"
#include "update/conversion.h"

namespace {

// Formats a byte with a 0x prefix and two uppercase hex digits, so 27 becomes "0x1B".
std::string Hex(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// An unreadable directory yields an empty list, not an error. Sorting makes the order of
// stray-entry reports stable.
std::vector<std::string> ListNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  // lstat is used so that a symlink at the path counts as not a regular file, even when it points
  // at one.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A hidden new file of `fileName` that a crash may leave: ".<name>.new" with
// an optional number.
bool IsLeftNewFile(const std::string& name, const std::string& fileName) {
  // With fileName "hatch.tvn", both ".hatch.tvn.new" and ".hatch.tvn.new12" match.
  // ".hatch.tvn.new.x" does not, because '.' is not a digit. rfind at position 0 works here as a
  // prefix test.
  const std::string prefix = "." + fileName + ".new";
  if (name.rfind(prefix, 0) != 0) return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void WriteConfiguration(const std::string& dir, const Configuration& files) {
  // The directory must already exist; each entry is written under its own name.
  for (const auto& [name, bytes] : files) WriteFileBytes(dir + "/" + name, bytes);
}

Configuration ConfigurationOf(const std::map<std::string, size_t>& records) {
  Configuration files;
  uint32_t seed = 1;
  // Seeds count up from 1 in the map's sorted key order, so the same set of names always gets the
  // same records.
  for (const auto& [name, count] : records) files[name] = OldRecords(SpecOf(name), count, seed++);
  return files;
}

Configuration SmallFiles() {
  return ConfigurationOf({{"hatch.tvn", 3},
                          {"MGICFILE.TVN", 2},
                          {"fareas.tvn", 2},
                          {"grpfile.tvn", 2},
                          {"nodefile.tvn", 3}});
}

::testing::AssertionResult NothingLost(const std::string& dir, const Configuration& before,
                                       bool crashed, std::vector<std::string>* converted) {
  // Holds every name that may stand in the directory: each original file and each of its backups
  // that exists.
  std::vector<std::string> expectedNames;
  for (const auto& [name, old] : before) {
    const ConversionSpec& spec = SpecOf(name);
    const std::string path = dir + "/" + name;
    if (!IsRegularFile(path)) return ::testing::AssertionFailure() << name << " is gone";
    const std::string now = ReadFileBytes(path);
    // A file that is a mix of old and converted bytes fails the check, and so does a truncated
    // one.
    if (now != old && now != Converted(spec, old)) {
      return ::testing::AssertionFailure()
             << name << " holds " << now.size() << " bytes, neither the old file (" << old.size()
             << ") nor the converted one";
    }
    // Converted names come out in the map's order, ready to pass to ConvertedExactly.
    if (converted != nullptr && now != old) converted->push_back(name);
    expectedNames.push_back(name);
    bool backedUp = false;
    // Every backup name that exists must hold exactly the old bytes. While the file itself is
    // still old, no backup is required.
    for (const std::string& backup : BackupNames(spec)) {
      if (!Exists(dir + "/" + backup)) continue;
      if (ReadFileBytes(dir + "/" + backup) != old)
        return ::testing::AssertionFailure() << "backup " << backup << " is not the old " << name;
      expectedNames.push_back(backup);
      backedUp = true;
    }
    // A converted file with no backup means its old records cannot be recovered.
    if (now != old && !backedUp)
      return ::testing::AssertionFailure() << name << " is converted and its old bytes are gone";
  }
  // Any name not listed above is a stray entry. After a crash, a hidden new file of an original or
  // of one of its backups is tolerated, for example ".hatch.bak.new" from a backup made by
  // copying.
  for (const std::string& name : ListNames(dir)) {
    if (std::find(expectedNames.begin(), expectedNames.end(), name) != expectedNames.end())
      continue;
    // The new file of a conversion, or of a backup made as a copy.
    const bool leftByCrash =
        crashed && std::any_of(before.begin(), before.end(), [&](const auto& file) {
          const std::vector<std::string> backups = BackupNames(SpecOf(file.first));
          return IsLeftNewFile(name, file.first) ||
                 std::any_of(backups.begin(), backups.end(), [&](const std::string& backup) {
                   return IsLeftNewFile(name, backup);
                 });
        });
    if (!leftByCrash) return ::testing::AssertionFailure() << "stray entry " << name;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ConvertedExactly(const std::string& dir, const Configuration& before,
                                            const std::vector<std::string>& convertedFiles) {
  // The expected directory starts as the old files, and only the listed files get their conversion
  // applied. SameFiles then compares that with the real directory.
  DirectorySnapshot expected;
  for (const auto& [name, old] : before) expected[name] = FileEntry(old);
  for (const std::string& name : convertedFiles) ApplyConversion(expected, SpecOf(name));
  return SameFiles(SnapshotDirectory(dir), expected);
}

std::string ProgramPath() {
  // Another build of the program (say, one with the sanitizers) may be put
  // under the same tests.
  const char* other = std::getenv("TIRVEN_UPDATE_EXE");
  // An empty variable is treated the same as an unset one.
  return other != nullptr && *other != '\0' ? other : TIRVEN_EXE;
}

std::vector<std::string> SignalledAtFirstCall(const std::string& log, const std::string& call,
                                              const std::string& signal,
                                              const std::string& configDir) {
  // -f follows child processes and -qq quiets strace. Only `call` is traced, and `signal` is
  // injected at its first occurrence (when=1). When strace is missing, the first argument is an
  // empty string.
  return {StracePath(),
          "-f",
          "-qq",
          "-o",
          log,
          "-e",
          "trace=" + call,
          "-e",
          "inject=" + call + ":signal=" + signal + ":when=1",
          ProgramPath(),
          "/FORCE",
          configDir};
}

std::string StracePath() {
  const std::string path = TIRVEN_STRACE;
  // Returns an empty string when the configured path is empty or not executable.
  return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string StraceProblem() {
  // Computed once per process. The probe traces /bin/true, and an empty result means strace can be
  // used.
  static const std::string problem = [] {
    const std::string strace = StracePath();
    if (strace.empty()) return std::string("strace is not installed");
    const std::string command = strace + " -f -qq -o /dev/null /bin/true >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      return std::string("strace cannot trace a program here (ptrace refused?)");
    return std::string();
  }();
  return problem;
}

bool Tmpfs::Available(std::string& why) {
  // Computed once. unshare puts the whole test process into a new mount namespace, and the
  // recursive private remount keeps later tmpfs mounts from showing outside it. A probe Tmpfs then
  // mounts and unmounts once, and later calls only return the stored reason.
  static const std::string reason = [] {
    if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts cannot be made private: ") + strerror(errno);
    Tmpfs probe;
    return probe.mounted_ ? std::string() : std::string("tmpfs cannot be mounted");
  }();
  why = reason;
  return reason.empty();
}

Tmpfs::Tmpfs(const std::string& options) {
  // mounted_ records whether the mount succeeded, and the destructor unmounts only when it is set.
  mounted_ = mount("tmpfs", base_.Path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

Tmpfs::~Tmpfs() {
  // MNT_DETACH lets the unmount go ahead even while files under it are still open.
  if (mounted_) umount2(base_.Path().c_str(), MNT_DETACH);
}

// Fills the tmpfs with a preallocated file so that `pages` blocks stay free. With f_bavail 1000,
// pages 10 and f_bsize 4096, the filler is 990*4096 bytes. It returns false if too little space is
// free at the start, if "filler" already exists, or if statfs afterwards does not report exactly
// `pages`.
bool Tmpfs::LeaveFree(uint64_t pages) {
  struct statfs fs;
  if (statfs(Path().c_str(), &fs) != 0 || fs.f_bavail < pages) return false;
  const int fd = open((Path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  const off_t bytes = static_cast<off_t>((fs.f_bavail - pages) * fs.f_bsize);
  const bool filled = fd >= 0 && (bytes == 0 || posix_fallocate(fd, 0, bytes) == 0);
  if (fd >= 0) close(fd);
  return filled && statfs(Path().c_str(), &fs) == 0 && fs.f_bavail == pages;
}

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra) {
  // A fixed environment, so that runs do not inherit the caller's settings. Entries from `extra`
  // are appended after it.
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", "TERM=xterm", "LANG=C.UTF-8",
                                       "HOME=/"};
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

// `adjust` may change the argv or environment before the start. If the session fails to start, a
// test failure is recorded and an empty BatchRun comes back.
BatchRun RunBatch(const std::string& configDir, std::function<void(PtyOptions&)> adjust) {
  PtyOptions options;
  options.Argv = {ProgramPath(), "/FORCE", configDir};
  options.Environment = ProgramEnvironment();
  if (adjust) adjust(options);
  BatchRun run;
  PtySession session;
  if (!session.Start(options)) {
    ADD_FAILURE() << session.Error();
    return run;
  }
  TerminalScreen screen;
  // At each key wait, only the output produced since the last feed goes to the screen, a dump is
  // kept and Enter is sent. The loop stops after 100 waits.
  for (int n = 0; n < 100 && session.WaitForKeyWait(); ++n) {
    screen.Feed(session.Output().substr(screen.Fed()));
    run.Screens.push_back(screen.Dump());
    session.Send("\r");
  }
  run.Finished = session.WaitForExit(run.Exit);
  run.Output = session.Output();
  run.KeyWaits = session.KeyWaits();
  return run;
}

bool WaitForLogLine(PtySession& session, const std::string& log, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + kPtyTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The log is read before Ended is checked, so a line written just before the program exits is
    // still found.
    if (ReadFileBytes(log).find(line) != std::string::npos) return true;
    if (session.Ended()) return false;
    session.ReadOutput(5);
  }
  return false;
}

::testing::AssertionResult EndsInRuntimeError(const std::string& output, int code,
                                              const std::string& text) {
  // The abort text and the error address are looked for on the rendered screen. The platform's
  // "Runtime error N at $" is looked for in the raw bytes.
  TerminalScreen screen;
  screen.Feed(output);
  if (!screen.Shows(text + ", program aborted."))
    return ::testing::AssertionFailure() << "no \"" << text << "\" report:\n" << screen.Dump();
  if (!screen.Shows("Error address : "))
    return ::testing::AssertionFailure() << "no error address:\n" << screen.Dump();
  if (output.find("Runtime error " + std::to_string(code) + " at $") == std::string::npos)
    return ::testing::AssertionFailure() << "no platform report of error " << code;
  return ::testing::AssertionSuccess();
}

// ---- The terminal -------------------------------------------------------

TerminalScreen::TerminalScreen(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<size_t>(rows),
             std::vector<std::string>(static_cast<size_t>(columns), " ")) {}

// On the bottom row, the top row is dropped and a blank row is added, so the screen scrolls
// instead of the cursor moving.
void TerminalScreen::LineFeed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  cells_.erase(cells_.begin());
  cells_.emplace_back(static_cast<size_t>(columns_), " ");
}

// The wrap is deferred: after the last column is written, column_ equals columns_, and the wrap
// happens only when the next glyph arrives. With autowrap off, further glyphs overwrite the last
// column.
void TerminalScreen::Put(const std::string& glyph) {
  if (column_ >= columns_) {
    if (autowrap_) {
      column_ = 0;
      LineFeed();
    } else {
      column_ = columns_ - 1;
    }
  }
  cells_[static_cast<size_t>(row_)][static_cast<size_t>(column_)] = glyph;
  ++column_;
  if (!autowrap_ && column_ >= columns_) column_ = columns_ - 1;
}

void TerminalScreen::Feed(const std::string& more) {
  // fed_ also counts bytes held in pending_, so a caller can always pass Output().substr(Fed()).
  // An escape or UTF-8 sequence cut off at the end is kept and prepended to the next call.
  fed_ += more.size();
  const std::string bytes = pending_ + more;
  pending_.clear();
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B) {
      if (i + 1 >= bytes.size()) {
        pending_ = bytes.substr(i);
        return;
      }
      // ESC followed by anything other than '[' is dropped together with that next byte.
      if (bytes[i + 1] != '[') {
        i += 2;
        continue;
      }
      size_t j = i + 2;
      std::string params;
      while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F) params += bytes[j++];
      if (j >= bytes.size()) {
        pending_ = bytes.substr(i);
        return;
      }
      const char final = bytes[j];
      i = j + 1;
      std::vector<int> numbers;
      std::stringstream list(params);
      for (std::string part; std::getline(list, part, ';');)
        numbers.push_back(part.empty() || part[0] == '?' ? 0 : std::atoi(part.c_str()));
      auto number = [&](size_t n, int fallback) {
        return n < numbers.size() && numbers[n] > 0 ? numbers[n] : fallback;
      };
      if (final == 'H') {
        // Positions in the sequence start at 1, while row_ and column_ start at 0; the result is
        // clamped to the screen.
        row_ = std::clamp(number(0, 1) - 1, 0, rows_ - 1);
        column_ = std::clamp(number(1, 1) - 1, 0, columns_ - 1);
      } else if (final == 'C') {
        column_ = std::min(column_ + number(0, 1), columns_ - 1);
      } else if (final == 'J' && params == "2") {
        for (auto& row : cells_) std::fill(row.begin(), row.end(), " ");
      } else if ((final == 'h' || final == 'l') && params == "?7") {
        autowrap_ = final == 'h';
      }
      continue;
    }
    if (b == '\r') {
      column_ = 0;
    } else if (b == '\n') {
      LineFeed();
    } else if (b == '\b') {
      if (column_ > 0) --column_;
    } else if (b >= 0x20 && b != 0x7F) {
      // The length comes from the lead byte alone, and a glyph of 1 to 4 bytes fills one cell.
      // Control bytes other than CR, LF and BS are skipped.
      size_t length = 1;
      if (b >= 0xF0) {
        length = 4;
      } else if (b >= 0xE0) {
        length = 3;
      } else if (b >= 0xC0) {
        length = 2;
      }
      if (i + length > bytes.size()) {
        pending_ = bytes.substr(i);
        return;
      }
      Put(bytes.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
}

std::string TerminalScreen::Row(int row) const {
  // Rows are numbered from 1, and trailing blank cells are trimmed.
  std::vector<std::string> cells = cells_[static_cast<size_t>(row - 1)];
  while (!cells.empty() && cells.back() == " ") cells.pop_back();
  std::string text;
  for (const std::string& cell : cells) text += cell;
  return text;
}

// The search is done one row at a time, so text split by a wrap is not found.
bool TerminalScreen::Shows(const std::string& text) const {
  for (int row = 1; row <= rows_; ++row) {
    if (Row(row).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string TerminalScreen::Dump() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += "|" + Row(row) + "\n";
  return text;
}

std::vector<std::string> TerminalOutputFaults(const std::string& output) {
  std::vector<std::string> faults;
  // At most 20 faults are kept, each prefixed with its byte offset.
  auto fault = [&](size_t at, const std::string& what) {
    if (faults.size() < 20) faults.push_back("at byte " + std::to_string(at) + ": " + what);
  };
  for (size_t i = 0; i < output.size();) {
    const auto b = static_cast<uint8_t>(output[i]);
    if (b == 0x1B) {
      // The backend's own sequences: CSI with digits and ';' for the cursor,
      // colours and clearing; three private modes, and those three saved and
      // restored together; the cursor's shape.
      size_t j = i + 1;
      std::string params, intermediates;
      if (j < output.size() && output[j] == '[') {
        ++j;
        while (j < output.size() && output[j] >= 0x30 && output[j] <= 0x3F) params += output[j++];
        while (j < output.size() && output[j] >= 0x20 && output[j] <= 0x2F)
          intermediates += output[j++];
      }
      const char final = j < output.size() ? output[j] : '\0';
      const bool plain =
          params.find_first_not_of("0123456789;") == std::string::npos && intermediates.empty();
      // Accepted forms: plain numeric CSI ending in H, C, J or m; h or l for modes 7, 25 and 1036;
      // save or restore of exactly those three together; and q with a space intermediate and
      // parameter 0 or 4.
      const bool known =
          output.compare(i + 1, 1, "[") == 0 &&
          ((plain && (final == 'H' || final == 'C' || final == 'J' || final == 'm')) ||
           ((final == 'h' || final == 'l') && intermediates.empty() &&
            (params == "?7" || params == "?25" || params == "?1036")) ||
           ((final == 's' || final == 'r') && intermediates.empty() && params == "?7;25;1036") ||
           (final == 'q' && intermediates == " " && (params == "0" || params == "4")));
      if (!known) fault(i, "escape sequence not of the backend: ESC" + output.substr(i + 1, j - i));
      // Scanning resumes after the final byte. If a sequence is cut off, j runs past the end and
      // the loop stops.
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      fault(i, "control byte " + Hex(b));
      ++i;
      continue;
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t code = 0;
    // Lead bytes C0, C1 and F5–FF, and continuation bytes standing alone, get length 0 and count
    // as malformed.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, code = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, code = b & 0x07;
    }
    bool valid = length > 0 && i + length <= output.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto c = static_cast<uint8_t>(output[i + k]);
      valid = (c & 0xC0) == 0x80;
      code = (code << 6) | (c & 0x3F);
    }
    // Rejects overlong 3- and 4-byte forms, surrogates and code points above U+10FFFF. For
    // example, E0 80 80 decodes to 0, which is below 0x800. Overlong 2-byte forms are already
    // excluded by refusing C0 and C1 as lead bytes.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
      valid = false;
    if (!valid) {
      fault(i, "malformed UTF-8 from byte " + Hex(b));
      // Only the lead byte is skipped, so the bytes after it are examined again on their own.
      ++i;
      continue;
    }
    // Valid UTF-8 for U+0080–U+009F is still a fault. C2 85 is reported as "C1 control U+0085".
    if (code >= 0x80 && code <= 0x9F)
      fault(i, "C1 control U+00" + Hex(static_cast<int>(code)).substr(2));
    i += length;
  }
  return faults;
}

// Returns 'h' or 'l' from the last set or reset of this mode, or 0 if there is none. The combined
// "\x1b[?7;25;1036s" does not count, because ';' follows the prefix.
char LastPrivateMode(const std::string& output, int mode) {
  const std::string prefix = "\x1b[?" + std::to_string(mode);
  char last = 0;
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    const size_t end = at + prefix.size();
    if (end < output.size() && (output[end] == 'h' || output[end] == 'l')) last = output[end];
  }
  return last;
}

std::string Cp437Text(const std::string& bytes) {
  std::string text;
  // Each byte passes through Cp437ToUtf8 on its own, so every input byte yields one character.
  for (char c : bytes) text += Cp437ToUtf8(static_cast<uint8_t>(c));
  return text;
}
