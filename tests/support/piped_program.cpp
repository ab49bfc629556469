/*
 * Runs a program with its stdin on /dev/null and its stdout and stderr on two pipes, in a session
 * of its own. The constructor forks and starts the program. Pump moves whatever is ready on the
 * pipes into result_, and WaitForErrors pumps until a text appears on stderr. Finish drains both
 * pipes until they close, kills the process group once a deadline passes, and then reaps the
 * child. The destructor kills and reaps a child that Finish never ran for, and RunPiped is the
 * constructor followed by Finish.
 */
#include "support/piped_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

PipedProgram::PipedProgram(const PipedOptions& options) {
  int out[2], err[2];
  // O_CLOEXEC drops these pipe ends at exec. The copies dup2 makes onto stdout and stderr lack
  // that flag, so the program keeps them.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  // Everything the child needs, made before the fork.
  std::vector<char*> argv, envp;
  for (const std::string& arg : options.Argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  for (const std::string& entry : options.Environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* dir = options.WorkingDirectory.empty() ? nullptr : options.WorkingDirectory.c_str();

  pid_ = fork();
  if (pid_ == 0) {
    // The child becomes leader of its own process group, which is what lets kill(-pid_) in KillAll
    // reach its descendants.
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0)
      _exit(126);
    if (dir != nullptr && chdir(dir) != 0) _exit(126);
    if (options.BeforeExec) options.BeforeExec();
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the write ends even when fork failed. Otherwise the read ends would never
  // reach end of file.
  close(out[1]);
  close(err[1]);
  if (pid_ < 0) {
    close(out[0]);
    close(err[0]);
    return;
  }
  fds_[0] = out[0];
  fds_[1] = err[0];
  result_.Started = true;
}

PipedProgram::~PipedProgram() {
  if (!finished_ && pid_ > 0) {
    // A child left running is killed, and Finish then drains the pipes and reaps it so no zombie
    // is left.
    KillAll();
    Finish();
  }
}

void PipedProgram::KillAll() {
  // The process group the child made, so that nothing it started keeps the
  // pipes open; the child itself as well, in case it had not made it yet.
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
}

bool PipedProgram::Pump(int timeoutMs) {
  // Both pipes at once, so that a program filling one never waits on the
  // other.
  pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
  // Once both pipes are closed there is nothing left to poll.
  if (fds_[0] < 0 && fds_[1] < 0) return false;
  // A timeout or poll error reports the pipes as still open, leaving the deadline to the caller;
  // entries whose fd is negative are ignored by poll.
  if (poll(fds, 2, timeoutMs) <= 0) return true;
  std::string* into[2] = {&result_.Output, &result_.Errors};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    // An interrupted read is left for the next Pump call.
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error closes that pipe, and its slot is marked -1.
    if (n <= 0) {
      close(fds_[i]);
      fds_[i] = -1;
    } else {
      into[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  return fds_[0] >= 0 || fds_[1] >= 0;
}

bool PipedProgram::WaitForErrors(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (result_.Errors.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Gives up once the deadline has passed or both pipes have closed without the text.
    if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return false;
  }
  return true;
}

PipedResult PipedProgram::Finish(int timeoutMs) {
  // Calling Finish again, or after a failed start, returns the stored result without touching the
  // process.
  if (finished_ || !result_.Started) return result_;
  finished_ = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // -1 makes poll wait with no limit; that is also how the pump runs after the kill, until the
    // pipes close.
    int wait = -1;
    if (timeoutMs >= 0 && !result_.TimedOut) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        KillAll();
        result_.TimedOut = true;
      } else {
        wait = static_cast<int>(left.count());
      }
    }
    if (!Pump(wait)) break;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    // If waitpid fails other than by EINTR, Status keeps the value it had before.
    if (errno != EINTR) return result_;
  }
  // A program killed by a signal gets 128 plus the signal number, so SIGKILL gives 137.
  result_.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result_.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result_;
}

PipedResult RunPiped(const PipedOptions& options) {
  PipedProgram program(options);
  return program.Finish();
}
