/*
 * Sink() hands the container ShowPercent with this object as context, so each report reaches
 * Show(). Show() redraws the line only on a terminal, only for a new value under 100, and only
 * once Delay seconds have passed since construction. Finish() and Rewind() act only when something
 * has been shown.
 */
#include "app/progress_line.h"

#include <chrono>

namespace kwz {

namespace {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ShowPercent(void* context, int percent) { static_cast<ProgressLine*>(context)->Show(percent); }

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool terminal, std::string line, Clock clock)
    : out_(out),
      terminal_(terminal),
      line_(std::move(line)),
      clock_(clock ? clock : SteadySeconds),
      start_(clock_()) {}

ProgressSink ProgressLine::Sink() {
  ProgressSink sink;
  sink.report = ShowPercent;
  sink.context = this;
  return sink;
}

void ProgressLine::Show(int percent) {
  if (!terminal_ || percent == shown_ || percent >= 100 || clock_() - start_ < Delay) return;
  shown_ = percent;
  std::fprintf(out_, "\r%s %3d%%", line_.c_str(), percent);
  std::fflush(out_);
}

void ProgressLine::Finish() {
  if (shown_ < 0) return;
  // The text that follows is at least as long as " 99%" (" 9.171 bpp").
  std::fprintf(out_, "\r%s", line_.c_str());
  shown_ = -1;
}

void ProgressLine::Rewind() {
  if (shown_ < 0) return;
  std::fprintf(out_, "\r");
  shown_ = -1;
}

}  // namespace kwz
