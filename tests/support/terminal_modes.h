#pragma once
// The private modes (DECSET / DECRST: autowrap 7, cursor 25, Alt-sends-escape
// 1036) a terminal is left in by what a program sent it, for a terminal that
// saves and restores them on request (XTSAVE "CSI ? Pm s", XTRESTORE
// "CSI ? Pm r") and for one that ignores those requests.

#include <map>
#include <string>

// Mode number to set (true) or reset (false).
using PrivateModes = std::map<int, bool>;

// The modes after `output`, starting from `modes`. A mode the output names
// that `modes` does not hold counts as reset until set.
PrivateModes PrivateModesAfter(const std::string& output, PrivateModes modes, bool savesModes);
