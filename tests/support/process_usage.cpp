/*
 * Reads a process's state, context switches, CPU time, peak memory and blocking system call from
 * the text files under /proc/<pid>. Every reading goes through ReadProcFile. When a file cannot be
 * opened, for instance because the process has gone, ReadProcFile gives an empty string. Each
 * parser then falls through to its -1 or '?' result.
 */
#include "support/process_usage.h"

#include <sys/syscall.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadProcFile(pid_t pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/<pid>/stat from the state on (field 3): the name
// before them is in brackets and may hold blanks and brackets itself.
std::vector<std::string> StatFields(pid_t pid) {
  const std::string stat = ReadProcFile(pid, "stat");
  // This uses rfind, not find, because a name such as "a) b" holds its own bracket and only the
  // last ')' ends it.
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// The number after "<key>:" in /proc/<pid>/status.
long long StatusValue(pid_t pid, const std::string& key) {
  std::istringstream status(ReadProcFile(pid, "status"));
  for (std::string line; std::getline(status, line);) {
    // The match is a prefix test at position 0, so the key "voluntary_ctxt_switches" does not
    // match the "nonvoluntary_ctxt_switches:" line. atoll skips the blanks and stops before the
    // unit, so "VmHWM:   1234 kB" gives 1234.
    if (line.rfind(key + ":", 0) == 0) return std::atoll(line.c_str() + key.size() + 1);
  }
  return -1;
}

}  // namespace

char ProcessState(pid_t pid) {
  const std::vector<std::string> fields = StatFields(pid);
  return fields.empty() ? '?' : fields[0][0];
}

long long ContextSwitches(pid_t pid) {
  const long long voluntary = StatusValue(pid, "voluntary_ctxt_switches");
  const long long involuntary = StatusValue(pid, "nonvoluntary_ctxt_switches");
  return voluntary < 0 || involuntary < 0 ? -1 : voluntary + involuntary;
}

long long VoluntarySwitches(pid_t pid) {
  return StatusValue(pid, "voluntary_ctxt_switches");
}

long long CpuTicks(pid_t pid) {
  // utime and stime are fields 14 and 15.
  const std::vector<std::string> fields = StatFields(pid);
  // Field n sits at index n - 3, because the list starts at field 3. So utime (14) is at index 11
  // and stime (15) at index 12, which needs at least 13 fields.
  if (fields.size() < 13) return -1;
  return std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
}

double ScheduledSeconds(pid_t pid) {
  std::istringstream schedstat(ReadProcFile(pid, "schedstat"));
  unsigned long long runNs = 0;
  if (!(schedstat >> runNs)) return -1;
  // The first number in schedstat is nanoseconds on the CPU, so 2500000000 gives 2.5.
  return static_cast<double>(runNs) / 1e9;
}

long PeakResidentKiB(pid_t pid) {
  return static_cast<long>(StatusValue(pid, "VmHWM"));
}

bool WaitsInPollForever(pid_t pid) {
  if (ProcessState(pid) != 'S') return false;
  std::istringstream syscall(ReadProcFile(pid, "syscall"));
  long number = -1;
  std::string fds, count, timeout;
  // After the system call number come its arguments in hex. A line that does not parse this way
  // gives false.
  if (!(syscall >> number >> fds >> count >> timeout)) return false;
  // Base 16 accepts the "0x" prefix. "0xffffffff" becomes 4294967295, which the poll branch
  // narrows to the int -1.
  const unsigned long long value = std::strtoull(timeout.c_str(), nullptr, 16);
#ifdef SYS_poll
  // poll(fds, n, -1): the timeout is an int.
  if (number == SYS_poll) return static_cast<int32_t>(static_cast<uint32_t>(value)) == -1;
#endif
  // ppoll(fds, n, NULL, ...): no timeout at all.
  if (number == SYS_ppoll) return value == 0;
  return false;
}

std::string WaitChannel(pid_t pid) {
  return ReadProcFile(pid, "wchan");
}
