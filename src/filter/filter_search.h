// The filter search: picks, for an image on the filter path, the channel
// order, decorrelation and per-channel modes, by trial codings of a central
// crop in estimate-only mode. The choice changes only the size of the output.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "filter/coder_workspace.h"
#include "filter/decorrelation_analysis.h"
#include "platform/thread_pool.h"
#include "core/stream_state.h"

namespace kwz {

struct SearchOptions {
  int fsq = 1;                 // quality 0..9: crop size and number of trials
  int templateUsage = 0;       // 0 search, 1 search and store, 2 reuse a matching template
  uint32_t templateValue = 0;  // the "Template" setting; rewritten when templateUsage is 1
  bool refine = false;         // refine the decorrelation coefficients
  int maxError = 0;            // the near-lossless bound the image will be coded with
  ThreadPool* jobs = nullptr;   // threads the trial codings may add (null: this thread only)
  // Coder tables for the trials, kept for the real coding (null: the
  // search makes its own).
  WorkPool<CoderWorkspace>* workspaces = nullptr;
  // The image's decorrelation analysis, kept for its other codings (null:
  // made for this one alone).
  KeptAnalysis* analysis = nullptr;
};

// Fills state.channels[0 .. B-1] and returns 1 for the per-channel path, 0
// for the joint path. May transpose the image (toggling its Transposed flag).
// The trials code losslessly (state.maxError is 0 while they run).
int ChooseFilters(StreamState& state, ImageRecord& image, SearchOptions& options);

// Window of the trial codings: w x h pixels of a W x H image.
struct TrialWindow {
  uint32_t w, h;
};
TrialWindow TrialWindowFor(uint32_t width, uint32_t height, int fsq, int slowCoder);

}  // namespace kwz
