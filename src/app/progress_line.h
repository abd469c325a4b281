// The percentage shown at the end of an image's statistics line while the
// image is coded, on a terminal and only once the image has taken about a
// second: "\r" + the line so far + " 42%". Finish() puts the line back to
// its text so far, so that what follows (the bits per pixel) lands where it
// would have without the display; Rewind() returns to the line's start for
// a longer line that replaces it.
#pragma once

#include <cstdio>
#include <string>

#include "core/progress.h"

namespace kwz {

class ProgressLine {
 public:
  // Seconds from a fixed start; the steady clock unless a test gives another.
  using Clock = double (*)();
  static constexpr double Delay = 1.0;

  ProgressLine(std::FILE* out, bool terminal, std::string line, Clock clock = nullptr);

  // The sink for the container; valid while this object lives.
  ProgressSink Sink();
  void Show(int percent);
  void Finish();
  void Rewind();

 private:
  std::FILE* out_;
  bool terminal_;
  std::string line_;
  Clock clock_;
  double start_;
  int shown_ = -1;
};

}  // namespace kwz
