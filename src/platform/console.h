// Reading one key without echo, for the overwrite prompt.
#pragma once

namespace kwz {

// One key from the terminal without echo when stdin is a terminal, otherwise
// one byte of stdin. Returns -1 at end of input.
int ReadKeyNoEcho();

// True when standard output is a terminal (progress is shown only there).
bool StdoutIsTerminal();

// True when standard input is a terminal.
bool StdinIsTerminal();

}  // namespace kwz
