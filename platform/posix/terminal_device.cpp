// The console on a POSIX terminal: raw mode with signals kept, the main
// screen (what is left on it after the end stays), cells as UTF-8 through the
// CP437 table, keys through the key decoder, waiting in poll().

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/common/ansi_screen.h"
#include "platform/common/key_decoder.h"
#include "platform/console_device.h"
#include "platform/posix/signal_table.h"
#include "platform/process.h"

namespace {

// What the signal handlers need, in plain storage they may touch.
struct TerminalState {
  int inFd = -1;
  int outFd = -1;
  bool ownFds = false;
  termios saved{};
  termios raw{};
  volatile sig_atomic_t active = 0;  // raw mode is on: the terminal needs putting back
  volatile sig_atomic_t lost = 0;    // it would not take raw mode again after a stop
  int wakePipe[2] = {-1, -1};
  volatile sig_atomic_t repaint = 0;
  volatile sig_atomic_t shapeSet = 0;  // the program gave the cursor a shape
  // What an end the program does not come to leaves on the terminal, made
  // when the program says where (SetEndPlace), so that a signal handler
  // only writes it; endSize 0 while it is being made.
  char endBytes[48] = {};
  volatile sig_atomic_t endSize = 0;
};
TerminalState terminal;

// The private modes the program changes: autowrap, cursor visibility and
// Alt-sends-escape. The terminal keeps them as it found them (XTSAVE) each
// time the program takes it over, and gives them back (XTRESTORE) each time
// the program lets it go. A terminal that cannot save modes ignores both; it
// is left with the defaults kRestoreBytes sends just before the restore.
constexpr char kSaveModes[] = "\x1b[?7;25;1036s";
constexpr char kRestoreModes[] = "\x1b[?7;25;1036r";
// Undoes everything the program changed on the terminal: colours, the three
// modes (their defaults, then as found), the cursor's shape when the program
// set one, then the line discipline. Safe to call from a signal handler.
constexpr char kRestoreBytes[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1036l";
constexpr char kDefaultShape[] = "\x1b[0 q";
constexpr char kStartBytes[] = "\x1b[?1036h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// CAN first: an escape sequence the program was cut off in the middle of
// ends there, so that what follows is read as written.
constexpr char kCancelSequence[] = "\x18";

void RestoreTerminal() {
  if (!terminal.active) return;
  WriteAll(terminal.outFd, kRestoreBytes, sizeof kRestoreBytes - 1);
  if (terminal.shapeSet) WriteAll(terminal.outFd, kDefaultShape, sizeof kDefaultShape - 1);
  WriteAll(terminal.outFd, kRestoreModes, sizeof kRestoreModes - 1);
  tcsetattr(terminal.inFd, TCSADRAIN, &terminal.saved);
  terminal.active = 0;
}

// The program ends without coming to its own end: the terminal is left as
// that end leaves it (SetEndPlace), then put back. Safe to call from a
// signal handler.
void EndTerminal() {
  if (!terminal.active) return;
  WriteAll(terminal.outFd, kCancelSequence, sizeof kCancelSequence - 1);
  WriteAll(terminal.outFd, terminal.endBytes, static_cast<size_t>(terminal.endSize));
  RestoreTerminal();
}

// Takes the terminal over: raw input, then its modes saved as they are now
// (at the start, and again after a stop, when the shell may have changed
// them). The modes the program wants follow with the next repaint. Returns
// 0, or why the terminal refused raw input: an errno, or -1 when tcsetattr
// succeeded with part of the change (it may) and the terminal still edits
// lines or echoes. Nothing is sent to a terminal that refused. Safe to call
// from a signal handler.
int EnterRawMode() {
  while (tcsetattr(terminal.inFd, TCSADRAIN, &terminal.raw) != 0) {
    if (errno != EINTR) return errno;
  }
  termios now{};
  const int refused = tcgetattr(terminal.inFd, &now) != 0    ? errno
                      : (now.c_lflag & (ICANON | ECHO)) != 0 ? -1
                                                             : 0;
  if (refused != 0) {
    tcsetattr(terminal.inFd, TCSADRAIN, &terminal.saved);
    return refused;
  }
  WriteAll(terminal.outFd, kSaveModes, sizeof kSaveModes - 1);
  terminal.active = 1;
  return 0;
}

void Wake() {
  if (terminal.wakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(terminal.wakePipe[1], &byte, 1);
  }
}

// Raw mode again after a stop, and a repaint. A terminal that will not take
// raw mode again is lost to the program: nothing more is drawn on it, and the
// next key wait ends the program as a hang-up does.
void TakeTerminalBack() {
  if (!terminal.active) terminal.lost = EnterRawMode() != 0;
  if (!terminal.lost) terminal.repaint = 1;
  Wake();
}

// Ctrl-C, Ctrl-\, SIGTERM, SIGHUP: put the terminal back, then end as the
// signal would have ended the program.
void OnTerminate(int sig) {
  const int saved = errno;
  EndTerminal();
  DefaultSignalAction(sig);
  raise(sig);
  errno = saved;
}

// Ctrl-Z: put the terminal back and stop; on continuing, take it back.
void OnStop(int) {
  const int saved = errno;
  RestoreTerminal();
  DefaultSignalAction(SIGTSTP);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued here.
  CatchSignalAgain(SIGTSTP);
  TakeTerminalBack();
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  TakeTerminalBack();
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  terminal.repaint = 1;
  Wake();
  errno = saved;
}

// SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL: the terminal put back with only
// what is safe in a signal handler (write(2) of the restore bytes, tcsetattr
// of the settings saved at the start), then the signal's default action, so
// that the core dump and the shell's report still come. The action is the
// default on entry already (SA_RESETHAND); it is set once more for systems
// that do not reset SIGILL's handler on entry. A fault in here ends the
// program as well.
void OnCrash(int sig) {
  EndTerminal();
  DefaultSignalAction(sig);
  raise(sig);
}

void OnStdTerminate() {
  EndTerminal();
  std::abort();
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class TerminalDevice final : public ConsoleDevice {
 public:
  TerminalDevice() : decoder_(EscDelayFromText(EnvironmentValue("ESCDELAY"))) {
    ReadSize();
    screen_.Reset(columns_, rows_);
    wanted_.assign(static_cast<size_t>(columns_) * rows_, MakeCell(' ', 7));
    std::string out = kStartBytes;
    Send(out);
  }

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }

  void ShowCells(int left, int top, int right, int bottom, const ScreenCell* cells,
                 int stride) override {
    std::string out;
    if (terminal.repaint) Repaint(out);
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, columns_ - 1);
    bottom = std::min(bottom, rows_ - 1);
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= right; ++column) {
        wanted_[static_cast<size_t>(row) * columns_ + column] =
            cells[static_cast<size_t>(row) * stride + column];
      }
    }
    if (left <= right && top <= bottom) {
      screen_.Update(left, top, right, bottom, wanted_.data(), columns_, out);
      drawnColumns_ = std::max(drawnColumns_, right + 1);
      drawnRows_ = std::max(drawnRows_, bottom + 1);
    }
    PutCursor(out);
    Send(out);
  }

  void PlaceCursor(int column, int row) override {
    cursorColumn_ = column;
    cursorRow_ = row;
    std::string out;
    PutCursor(out);
    Send(out);
  }

  void SetCursorVisible(bool visible) override {
    cursorShown_ = visible ? 1 : 0;
    if (visible) terminal.shapeSet = 1;
    Send(CursorBytes());
  }

  // A change of size ends the wait early, without a key: the console
  // services then look at the new size.
  bool ReadKey(int timeoutMs, PcKey& key) override {
    const int64_t start = NowMs();
    for (;;) {
      if (terminal.lost) HangUp();
      if (terminal.repaint) {
        std::string out;
        const bool resized = Repaint(out);
        PutCursor(out);
        Send(out);
        if (resized) return false;
      }
      int64_t now = NowMs();
      if (decoder_.Next(key, now)) return true;
      int wait = -1;
      if (timeoutMs >= 0) wait = static_cast<int>(std::max<int64_t>(0, start + timeoutMs - now));
      const int64_t deadline = decoder_.Deadline();
      if (deadline >= 0) {
        const int untilDeadline = static_cast<int>(std::max<int64_t>(0, deadline - now));
        wait = wait < 0 ? untilDeadline : std::min(wait, untilDeadline);
      }
      pollfd fds[2] = {{terminal.inFd, POLLIN, 0}, {terminal.wakePipe[0], POLLIN, 0}};
      const int ready = poll(fds, 2, wait);
      if (ready < 0 && errno != EINTR) HangUp();
      now = NowMs();
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        char drain[64];
        while (read(terminal.wakePipe[0], drain, sizeof drain) > 0) {
        }
      }
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        uint8_t bytes[256];
        const ssize_t n = read(terminal.inFd, bytes, sizeof bytes);
        if (n > 0) {
          decoder_.Feed(bytes, static_cast<size_t>(n), now);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          HangUp();
        }
      }
      if (decoder_.Next(key, now)) return true;
      if (timeoutMs >= 0 && now - start >= timeoutMs) return false;
    }
  }

  void Restore() override {
    std::string out;
    PutCursor(out);
    Send(out);
    RestoreTerminal();
    RestoreSignalDispositions();
    if (terminal.ownFds) {
      close(terminal.inFd);
      if (terminal.outFd != terminal.inFd) close(terminal.outFd);
    }
  }

  void SetEndPlace(int row, bool clearBelow) override {
    terminal.endSize = 0;
    if (row < 0) return;
    // Blank cells in attribute 7, as the program's own end draws them.
    std::string out = clearBelow ? "\x1b[0;" + std::to_string(AnsiForeground(7)) + ";" +
                                       std::to_string(AnsiBackground(7)) + "m"
                                 : "";
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    if (clearBelow) out += "\x1b[J";
    if (out.size() > sizeof terminal.endBytes) return;
    std::copy(out.begin(), out.end(), terminal.endBytes);
    terminal.endSize = static_cast<sig_atomic_t>(out.size());
  }

 private:
  // The terminal's size now. A terminal that does not tell it is taken for
  // 80 x 25, or for the size it had last.
  void ReadSize() {
    winsize size{};
    if (ioctl(terminal.outFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      columns_ = size.ws_col;
      rows_ = size.ws_row;
    }
  }

  // Shows again what the program wants shown, on a terminal that lost it (a
  // stop) or changed its size; true for a change of size. The cells the
  // terminal has at both sizes keep what they showed, new ones are blank.
  bool Repaint(std::string& out) {
    terminal.repaint = 0;
    const int oldColumns = columns_, oldRows = rows_;
    ReadSize();
    const bool resized = columns_ != oldColumns || rows_ != oldRows;
    if (resized) {
      std::vector<ScreenCell> kept(static_cast<size_t>(columns_) * rows_, MakeCell(' ', 7));
      for (int row = 0; row < std::min(rows_, oldRows); ++row) {
        std::copy_n(wanted_.begin() + static_cast<ptrdiff_t>(row) * oldColumns,
                    std::min(columns_, oldColumns),
                    kept.begin() + static_cast<ptrdiff_t>(row) * columns_);
      }
      wanted_ = std::move(kept);
      screen_.Reset(columns_, rows_);
    } else {
      screen_.Invalidate();
    }
    out += kStartBytes;
    // A stop showed the cursor for the shell; it gets the program's shape again.
    out += CursorBytes();
    // Cells the program never drew keep the terminal's own blank.
    const int right = std::min(columns_, drawnColumns_) - 1;
    const int bottom = std::min(rows_, drawnRows_) - 1;
    if (right >= 0 && bottom >= 0)
      screen_.Update(0, 0, right, bottom, wanted_.data(), columns_, out);
    return resized;
  }

  const char* CursorBytes() const {
    if (cursorShown_ < 0) return "";
    return cursorShown_ != 0 ? "\x1b[4 q\x1b[?25h" : "\x1b[?25l";
  }

  void PutCursor(std::string& out) {
    if (cursorColumn_ >= 0 && cursorRow_ >= 0 && cursorColumn_ < columns_ && cursorRow_ < rows_)
      screen_.MoveCursor(cursorColumn_, cursorRow_, out);
  }

  // One write per flush; none to a terminal that was lost.
  void Send(const std::string& out) {
    if (!out.empty() && !terminal.lost) WriteAll(terminal.outFd, out.data(), out.size());
  }

  [[noreturn]] void HangUp() {
    EndTerminal();
    DefaultSignalAction(SIGHUP);
    raise(SIGHUP);
    _exit(129);
  }

  KeyDecoder decoder_;
  AnsiScreen screen_;
  std::vector<ScreenCell> wanted_;  // what the program wants shown, for repaints
  int columns_ = 80, rows_ = 25;
  int drawnColumns_ = 0, drawnRows_ = 0;  // how far the program has drawn
  int cursorColumn_ = 0, cursorRow_ = 0;
  int cursorShown_ = -1;  // as last set: 1 an underline, 0 hidden, -1 never set
};

// Lets go of what OpenConsoleDevice took, for a terminal it cannot use, and
// says why: what failed, and the system's reason in brackets.
std::unique_ptr<ConsoleDevice> Refuse(std::string& failure, const std::string& what,
                                      const std::string& reason) {
  failure = what + " (" + reason + ")";
  for (int& end : terminal.wakePipe) {
    if (end >= 0) close(end);
    end = -1;
  }
  if (terminal.ownFds) close(terminal.inFd);
  terminal.inFd = terminal.outFd = -1;
  terminal.ownFds = false;
  return nullptr;
}

}  // namespace

std::unique_ptr<ConsoleDevice> OpenConsoleDevice(std::string& failure) {
  failure.clear();
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    terminal.inFd = STDIN_FILENO;
    terminal.outFd = STDOUT_FILENO;
  } else {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    terminal.inFd = terminal.outFd = fd;
    terminal.ownFds = true;
  }
  if (tcgetattr(terminal.inFd, &terminal.saved) != 0)
    return Refuse(failure, "the terminal's settings cannot be read", std::strerror(errno));
  terminal.raw = terminal.saved;
  // Raw input, but Ctrl-C and Ctrl-Z still raise their signals.
  terminal.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  terminal.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  terminal.raw.c_cflag |= CS8;
  terminal.raw.c_cc[VMIN] = 1;
  terminal.raw.c_cc[VTIME] = 0;
  if (pipe2(terminal.wakePipe, O_NONBLOCK | O_CLOEXEC) != 0)
    return Refuse(failure, "no pipe to wake the key wait", std::strerror(errno));
  // The handlers come first, so that no signal finds the terminal raw with
  // nothing there to put it back.
  InstallSignalHandlers({.Termination = OnTerminate,
                         .Stop = OnStop,
                         .Continue = OnContinue,
                         .Resize = OnResize,
                         .Crash = OnCrash});
  if (const int refused = EnterRawMode(); refused != 0) {
    // On a terminal that echoes and edits lines every key typed would show
    // on the screens and reach the program only a line at a time. The
    // terminal is there, so the program does not say "no terminal": it
    // stops with the runtime error for a console that cannot be had, with
    // the terminal's refusal said first.
    RestoreSignalDispositions();
    return Refuse(failure, "the terminal refuses raw mode",
                  refused > 0 ? std::strerror(refused) : "it still edits lines or echoes");
  }
  terminal.lost = 0;
  terminal.endSize = 0;
  std::set_terminate(OnStdTerminate);
  return std::make_unique<TerminalDevice>();
}

std::string ConsoleCannotDraw() {
  // Without a terminal there is nothing to ask about: the console cannot be
  // opened at all, and opening it reports that.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    close(fd);
  }
  // A terminal of an unknown kind, or one that says it has no cursor
  // movement or colours, would show the cursor moves as text.
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "TERM not set";
  if (std::strcmp(term, "dumb") == 0) return "TERM=dumb";
  return {};
}
