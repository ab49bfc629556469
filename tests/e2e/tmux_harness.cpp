/*
 * Runs the program under test in a detached tmux session on a private socket and reads the pane
 * back, both as plain text rows and as cells with SGR colours. The TerminalSession constructor
 * writes a shell script into its control directory that records stty settings before and after the
 * program and its exit code in files, then keeps the pane alive. Waiting helpers poll the pane
 * every 25 ms until a check passes or the deadline passes. The free functions parse `capture-pane
 * -e` output into ScreenCells and compare cells against DOS attribute bytes through
 * ColoursOfAttribute.
 */
#include "tmux_harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/piped_program.h"

extern char** environ;

namespace {

// Single quotes for sh: nothing inside them is special but the quote itself.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// One code point of UTF-8 at `i`; its length.
size_t Utf8Length(const std::string& text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, text.size() - i);
}

std::vector<std::string> SplitGlyphs(const std::string& text) {
  std::vector<std::string> glyphs;
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    glyphs.push_back(text.substr(i, length));
    i += length;
  }
  return glyphs;
}

// Maps a 256-colour palette index to the SGR code the program's 16 colours would use. Index 4
// gives 34 as a foreground and 44 as a background, and index 12 gives 94 or 104. Higher indexes
// land outside every SGR range, so they never equal an expected colour.
int ColourFromPalette(int index, bool foreground) {
  if (index < 8) return (foreground ? 30 : 40) + index;
  if (index < 16) return (foreground ? 90 : 100) + index - 8;
  return (foreground ? 1000 : 2000) + index;  // beyond the 16 colours the program uses
}

void ApplySgr(const std::string& parameters, int& fg, int& bg) {
  std::vector<int> values;
  std::string number;
  // The appended ';' flushes the last number, and an empty field counts as 0, so a bare "\x1b[m"
  // resets both colours. Colons split fields the same way semicolons do.
  for (char c : parameters + ";") {
    if (c == ';' || c == ':') {
      values.push_back(number.empty() ? 0 : std::stoi(number));
      number.clear();
    } else {
      number += c;
    }
  }
  // Parameters apply left to right, as a terminal applies them. For "0;34;47", fg becomes 39 and
  // bg 49, then fg becomes 34 and bg 47. Extended colours consume their extra fields: "38;5;4"
  // sets fg to 34 and skips two fields, and "48;2;r;g;b" skips four. A 38 or 48 without enough
  // fields after it changes nothing.
  for (size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    if (v == 0) {
      fg = 39;
      bg = 49;
    } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97) || v == 39) {
      fg = v;
    } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107) || v == 49) {
      bg = v;
    } else if ((v == 38 || v == 48) && i + 1 < values.size()) {
      int& target = v == 38 ? fg : bg;
      if (values[i + 1] == 5 && i + 2 < values.size()) {
        target = ColourFromPalette(values[i + 2], v == 38);
        i += 2;
      } else if (values[i + 1] == 2 && i + 4 < values.size()) {
        target = 3000;  // a direct colour: never one the program sends
        i += 4;
      }
    }
    // Bold, underline and the like do not concern the program's cells.
  }
}

}  // namespace

// ---- Screens -------------------------------------------------------------

std::string ScreenCells::TextAt(int column, int row, int width) const {
  // Stops at the right edge, so a width running past Columns returns fewer glyphs rather than
  // indexing past the row.
  std::string text;
  for (int c = column; c < column + width && c <= Columns; ++c) text += At(c, row).Glyph;
  return text;
}

ScreenCells ParseSgrCapture(const std::string& capture, int columns, int rows) {
  ScreenCells screen;
  screen.Columns = columns;
  screen.Rows = rows;
  screen.Cells.assign(static_cast<size_t>(rows),
                      std::vector<TerminalCell>(static_cast<size_t>(columns)));
  // Colours are not reset at a line break, because tmux only writes SGR when the colour changes,
  // and a row can inherit the previous row's colours.
  int fg = 39, bg = 49;
  int row = 0, column = 0;
  for (size_t i = 0; i < capture.size();) {
    const char c = capture[i];
    // A CSI sequence runs to its final byte in 0x40–0x7E. Only 'm' sequences change colours, and
    // any other CSI is skipped whole.
    if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      size_t end = i + 2;
      while (end < capture.size() && !(capture[end] >= 0x40 && capture[end] <= 0x7E)) ++end;
      if (end < capture.size() && capture[end] == 'm') {
        ApplySgr(capture.substr(i + 2, end - i - 2), fg, bg);
      }
      i = end + 1;
    } else if (c == '\x1b') {
      // Any other escape is assumed to take exactly two bytes.
      i += 2;  // some other escape: not a cell
    } else if (c == '\n') {
      ++row;
      column = 0;
      ++i;
    } else {
      const size_t length = Utf8Length(capture, i);
      // Glyphs beyond the given size are dropped, but the column still advances, so later glyphs
      // on the same row stay dropped too.
      if (row < rows && column < columns) {
        screen.Cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = {
            capture.substr(i, length), fg, bg};
      }
      ++column;
      i += length;
    }
  }
  return screen;
}

SgrColours ColoursOfAttribute(uint8_t attribute) {
  // DOS colour bits are ordered blue, green, red, while ANSI orders them red, green, blue, so bits
  // 0 and 2 swap. Attribute 113 (0x71) has fg 1 and bg 7, which gives SGR fg 34 and bg 47.
  // Attribute 112 gives fg 30 and bg 47.
  auto ansi = [](int dos) { return ((dos & 1) << 2) | (dos & 2) | ((dos & 4) >> 2); };
  const int fg = attribute & 7, bg = (attribute >> 4) & 7;
  return {((attribute & 0x08) ? 90 : 30) + ansi(fg), ((attribute & 0x80) ? 100 : 40) + ansi(bg)};
}

std::string TrimRight(const std::string& row) {
  // For an all-blank or empty row, find_last_not_of returns npos, npos + 1 wraps to 0, and the
  // result is an empty string.
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

std::string Repeat(const std::string& glyph, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += glyph;
  return text;
}

::testing::AssertionResult CellsAre(const ScreenCells& screen, int column, int row,
                                    const std::string& glyphs, uint8_t attribute) {
  const SgrColours want = ColoursOfAttribute(attribute);
  const std::vector<std::string> expected = SplitGlyphs(glyphs);
  // The whole run must fit on the screen, or the check fails before any cell is read, which keeps
  // At inside its vectors.
  if (row < 1 || row > screen.Rows || column < 1 ||
      column + static_cast<int>(expected.size()) - 1 > screen.Columns) {
    return ::testing::AssertionFailure()
           << "cells outside the screen at column " << column << ", row " << row;
  }
  for (size_t k = 0; k < expected.size(); ++k) {
    const int at = column + static_cast<int>(k);
    const TerminalCell& cell = screen.At(at, row);
    // The first mismatching cell fails the check. The message includes the whole row's glyphs, so
    // misplaced text is easy to see.
    if (cell.Glyph != expected[k] || cell.Fg != want.Fg || cell.Bg != want.Bg) {
      return ::testing::AssertionFailure()
             << "column " << at << ", row " << row << ": '" << cell.Glyph << "' fg " << cell.Fg
             << " bg " << cell.Bg << ", expected '" << expected[k] << "' in attribute "
             << int{attribute} << " (fg " << want.Fg << " bg " << want.Bg << "); row reads \""
             << screen.TextAt(1, row, screen.Columns) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

bool SttyHas(const std::string& stty, const std::string& flag) {
  std::string token;
  for (char c : stty + " ") {
    // Tokens must match exactly, so "echo" does not match "-echo" or "echoe". Splitting on ';' and
    // newlines covers the lines of `stty -a` output.
    if (c == ' ' || c == ';' || c == '\n') {
      if (token == flag) return true;
      token.clear();
    } else {
      token += c;
    }
  }
  return false;
}

::testing::AssertionResult AllPass(std::initializer_list<::testing::AssertionResult> checks) {
  // Every check has already been evaluated when the list is built, so AllPass only chooses which
  // result to report. It does not skip work.
  for (const ::testing::AssertionResult& check : checks) {
    if (!check) return check;
  }
  return ::testing::AssertionSuccess();
}

// ---- Sessions ------------------------------------------------------------

TerminalSession::TerminalSession(const SessionOptions& options)
    : socket_(control_.PathOf("tmux.sock")), columns_(options.Columns), rows_(options.Rows) {
  // If cd fails, the script exits before the program runs and no rc file is written, so
  // WaitForExit then returns nothing.
  std::string script =
      "cd " +
      ShellQuote(options.WorkingDirectory.empty() ? control_.Path() : options.WorkingDirectory) +
      " || exit 1\n";
  // Unset runs before Environment, so a variable named in both ends up set. Names go into the
  // script unquoted, and only values are quoted.
  for (const std::string& name : options.Unset) script += "unset " + name + "\n";
  for (const auto& [name, value] : options.Environment) {
    script += name + "=" + ShellQuote(value) + "; export " + name + "\n";
  }
  const std::string dir = ShellQuote(control_.Path());
  // The first stty record is taken before the Before commands, so those commands' own terminal
  // changes show in the comparison with the after record.
  script += "stty -a > " + dir + "/before 2>&1\n";
  if (!options.Before.empty()) script += options.Before + "\n";
  script += ShellQuote(options.Program);
  for (const std::string& argument : options.Arguments) script += " " + ShellQuote(argument);
  // The exit code is kept right after the program, before After and the second stty can overwrite
  // $?.
  script += "\nrc=$?\n";
  if (!options.After.empty()) script += options.After + "\n";
  script += "stty -a > " + dir + "/after 2>&1\n";
  // Written whole under another name first, so that a reader never sees
  // half of it.
  script += "echo $rc > " + dir + "/rc.part && mv " + dir + "/rc.part " + dir + "/rc\n";
  // Replacing the shell with sleep keeps the pane open, so its last screen stays readable after
  // the program ends.
  script += "exec sleep 600\n";
  WriteFileBytes(control_.PathOf("run.sh"), script);

  // Our own server: the user's tmux and its configuration never take part.
  const int status =
      RunCommand({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-s", "e2e", "-x",
                  std::to_string(columns_), "-y", std::to_string(rows_),
                  "sh " + ShellQuote(control_.Path() + "/run.sh")});
  if (status != 0) ADD_FAILURE() << "tmux new-session failed with status " << status;
}

TerminalSession::~TerminalSession() {
  // Killing this private server ends the pane's sleep and any program still running in it.
  RunCommand({"tmux", "-S", socket_, "kill-server"});
}

std::string TerminalSession::Tmux(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"tmux", "-S", socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::string output;
  RunCommand(argv, &output);
  return output;
}

void TerminalSession::SendKeys(const std::vector<std::string>& keys) {
  // Keys go out one send-keys call each, so each string is taken as a single tmux key name.
  for (const std::string& key : keys) Tmux({"send-keys", "-t", "e2e", key});
}

std::vector<std::string> TerminalSession::Screen() {
  const std::string capture = Tmux({"capture-pane", "-p", "-N", "-t", "e2e"});
  std::vector<std::string> rows;
  std::istringstream in(capture);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  // Pads with empty rows, or cuts extra lines, so the result always has rows_ entries and Row can
  // index it by screen row.
  rows.resize(static_cast<size_t>(rows_));
  return rows;
}

std::string TerminalSession::Row(int row) {
  return Screen()[static_cast<size_t>(row - 1)];
}

ScreenCells TerminalSession::ScreenWithColours() {
  return ParseSgrCapture(Tmux({"capture-pane", "-p", "-e", "-N", "-t", "e2e"}), columns_, rows_);
}

CursorState TerminalSession::Cursor() {
  std::istringstream in(
      Tmux({"display", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
  int x = -1, y = -1, visible = 0;
  in >> x >> y >> visible;
  // tmux reports a 0-based cursor, which becomes 1-based here. If the output cannot be parsed, the
  // -1 defaults turn into column and row 0.
  return {x + 1, y + 1, visible != 0};
}

::testing::AssertionResult TerminalSession::WaitUntil(
    const std::function<bool(const std::vector<std::string>&)>& done, const std::string& what,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The predicate runs at least once, even when the timeout is zero or already past.
    if (done(Screen())) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(25ms);
  }
  return ::testing::AssertionFailure() << "timed out waiting for " << what << "; the screen:\n"
                                       << Dump();
}

::testing::AssertionResult TerminalSession::WaitForCells(
    const std::function<::testing::AssertionResult(const ScreenCells&)>& check,
    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    ::testing::AssertionResult result = check(ScreenWithColours());
    // On a timeout, the last failing result is returned with its own message, not a generic one.
    if (result || std::chrono::steady_clock::now() >= deadline) return result;
    std::this_thread::sleep_for(25ms);
  }
}

::testing::AssertionResult TerminalSession::WaitForCursor(int column, int row, bool visible,
                                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const CursorState cursor = Cursor();
    if (cursor.Column == column && cursor.Row == row && cursor.Visible == visible) {
      return ::testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "the cursor is at column " << cursor.Column << ", row " << cursor.Row
             << (cursor.Visible ? ", shown" : ", hidden") << "; expected column " << column
             << ", row " << row << (visible ? ", shown" : ", hidden");
    }
    std::this_thread::sleep_for(25ms);
  }
}

::testing::AssertionResult TerminalSession::WaitForText(const std::string& text,
                                                        std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&](const std::vector<std::string>& screen) {
        // Text is searched within each row, so text wrapped across two rows never matches.
        for (const std::string& row : screen) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      "\"" + text + "\"", timeout);
}

std::optional<int> TerminalSession::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string rcFile = control_.Path() + "/rc";
  while (true) {
    // The rc file appears only through the script's mv, so it is never read half-written.
    // std::stoi stops at the trailing newline.
    if (Exists(rcFile)) return std::stoi(ReadFileBytes(rcFile));
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(25ms);
  }
}

std::string TerminalSession::SttyNow() {
  // tmux prints the tty path with a newline, which is cut off before it is passed to `stty -F`.
  std::string tty = Tmux({"display", "-p", "-t", "e2e", "#{pane_tty}"});
  tty = tty.substr(0, tty.find('\n'));
  std::string settings;
  RunCommand({"stty", "-a", "-F", tty}, &settings);
  return settings;
}

int TerminalSession::ProgramPid() {
  const std::string shell = Tmux({"display", "-p", "-t", "e2e", "#{pane_pid}"});
  std::string children;
  // Once the script has exec'd sleep, the pane's process has no children, the output is empty, and
  // the result is -1. With several children, std::stoi reads only the first pid.
  RunCommand({"pgrep", "-P", shell.substr(0, shell.find('\n'))}, &children);
  return children.empty() ? -1 : std::stoi(children);
}

void TerminalSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", "e2e", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  // The stored size must follow the window, because Screen and ScreenWithColours shape their
  // results by it.
  columns_ = columns;
  rows_ = rows;
}

std::string TerminalSession::Format(const std::string& format) {
  const std::string value = Tmux({"display", "-p", "-t", "e2e", format});
  return value.substr(0, value.find('\n'));
}

std::string TerminalSession::SttyBefore() const {
  return ReadFileBytes(control_.Path() + "/before");
}
std::string TerminalSession::SttyAfter() const {
  return ReadFileBytes(control_.Path() + "/after");
}

std::string TerminalSession::Dump() {
  std::string text;
  int n = 1;
  for (const std::string& row : Screen()) {
    // Row numbers below 10 get a leading space, so the '|' separators line up for up to 99 rows.
    text += (n < 10 ? " " : "") + std::to_string(n) + "|" + row + "\n";
    ++n;
  }
  return text;
}

// ---- Files ---------------------------------------------------------------

::testing::AssertionResult MakeDemoConfig(const std::string& dir) {
  std::string output;
  // Merging stderr means the failure message also shows what the tool printed there.
  const int status = RunCommand({TIRVEN_DEMO_TOOL, dir}, &output, true);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "tirven-update-sample " << dir << " exited with " << status << ": " << output;
}

int RunCommand(const std::vector<std::string>& argv, std::string* output, bool mergeStderr) {
  PipedOptions options;
  options.Argv = argv;
  // The command inherits this test process's whole environment.
  for (char** entry = environ; *entry != nullptr; ++entry) options.Environment.push_back(*entry);
  const PipedResult run = RunPiped(options);
  // Stdout comes first and stderr is appended after it, so the two streams are never interleaved.
  if (output != nullptr) *output = run.Output + (mergeStderr ? run.Errors : "");
  return run.Started ? run.Status : -1;
}
