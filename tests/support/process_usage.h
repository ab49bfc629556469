#pragma once
// What /proc tells of a running process: its state, how often it has run,
// the CPU time and the memory it has used. Each reading is -1 ('?' for the
// state) where /proc has no answer, as for a process that has gone.

#include <sys/types.h>

#include <string>

// The state letter of /proc/<pid>/stat: R, S, D, T, t, Z...
char ProcessState(pid_t pid);
// Voluntary and involuntary context switches so far: they grow whenever
// the process has run.
long long ContextSwitches(pid_t pid);
// Voluntary context switches alone: the times it went to sleep, so the
// times it was woken as well.
long long VoluntarySwitches(pid_t pid);
// User and system time in clock ticks (/proc/<pid>/stat), and the
// scheduler's on-CPU time in seconds (/proc/<pid>/schedstat), which counts
// what is too short for a tick.
long long CpuTicks(pid_t pid);
double ScheduledSeconds(pid_t pid);
// The high-water mark of its resident memory, VmHWM, in KiB.
long PeakResidentKiB(pid_t pid);
// Whether it sleeps in poll() or ppoll() with no timeout: a console device
// waiting for the next key.
bool WaitsInPollForever(pid_t pid);
// The kernel function it sleeps in (/proc/<pid>/wchan, "0" when it runs;
// empty where /proc does not tell): "locks_lock_inode_wait" for a lock
// another process holds, say.
std::string WaitChannel(pid_t pid);
