/*
 * Terminal checks on the standard descriptors, and a one-key read that puts the terminal into
 * non-canonical, no-echo mode only for that read, then restores the saved settings.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

namespace kwz {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

int ReadKeyNoEcho() {
  unsigned char c;
  if (isatty(STDIN_FILENO)) {
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      // With VMIN 1 and VTIME 0, read returns as soon as one byte arrives, without waiting for
      // Enter.
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      const ssize_t n = read(STDIN_FILENO, &c, 1);
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      return n == 1 ? c : -1;
    }
  }
  return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace kwz
