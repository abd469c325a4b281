// How far the coding of one image has come, for a progress display. The
// container hands the sink to the coding driver, which reports after each
// stage (the filter search, every channel plane); the sink does nothing when
// no one listens.
#pragma once

namespace kwz {

struct ProgressSink {
  void (*report)(void* context, int percent) = nullptr;
  void* context = nullptr;

  // done of total stages finished.
  void Report(int done, int total) const {
    if (report && total > 0) report(context, done * 100 / total);
  }
};

}  // namespace kwz
