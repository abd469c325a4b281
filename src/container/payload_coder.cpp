#include "container/payload_coder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fastcoder/fast_coder.h"
#include "slowcoder/slow_coder.h"
#include "container/record_format.h"
#include "filter/channel_coding.h"
#include "filter/channel_plan.h"
#include "container/channel_fields.h"
#include "filter/coder_workspace.h"
#include "filter/filter_search.h"
#include "filter/transpose.h"
#include "platform/heap_reuse.h"

namespace kwz {

namespace {

bool TakesFilterPath(const ImageRecord& image, const RecordOptions& options) {
  return options.useFilters && image.bitsPerPixel() > 4;
}

// Sub-byte pixels are never transposed.
bool TransposesWholeImage(const ImageRecord& image, const RecordOptions& options) {
  return options.transposed && !TakesFilterPath(image, options) && image.bitsPerPixel() > 4;
}

uint8_t EncodeFilterPath(BitWriter& out, StreamState& state, ImageRecord& image,
                         RecordOptions& options, const ProgressSink& progress,
                         std::vector<uint8_t>* before, bool* dropped) {
  SearchOptions search;
  search.fsq = std::clamp(options.fsq, 0, 9);
  search.templateUsage = options.templateUsage;
  search.templateValue = options.templateValue;
  search.refine = state.slowCoder != 0 || search.fsq > 7;
  search.maxError = HasMaxErrorField(image) ? std::clamp(options.maxError, 0, 15) : 0;
  search.jobs = options.jobs;
  search.analysis = options.analysis.get();
  WorkPool<CoderWorkspace> workspaces;
  search.workspaces = &workspaces;
  const int perChannel = ChooseFilters(state, image, search);
  options.templateValue = search.templateValue;
  if (state.slowCoder) {
    // The search's trials may have made the tables of every model: the
    // coding keeps those of the models it uses.
    ChannelCoding codings[4];
    int count = 1;
    codings[0] = JointCoding(state);
    if (perChannel) {
      count = state.bytesPerPixel;
      for (int p = 0; p < count; ++p) {
        codings[p] = PlanOf(state, state.channels[p].channelAtPosition, false).coding;
      }
    }
    workspaces.ForEachFree(
        [&](CoderWorkspace& workspace) { KeepModelTablesFor(workspace.slow(), codings, count); });
  }
  // Stages for the progress display: the search, then each plane or the joint image.
  const int stages = 1 + (perChannel ? state.bytesPerPixel : 1);
  progress.Report(1, stages);

  if (HasMaxErrorField(image)) {
    state.maxError = std::clamp(options.maxError, 0, 15);
    out.PutBits(static_cast<uint32_t>(state.maxError), 4);
  }
  WriteChannelFields(out, state);
  // The joint path transforms the pixels in place (see JointKeepsPixels);
  // near-lossless coding writes reconstructions back. Only those need the
  // pixels kept; a large image that the caller can give again is read again
  // instead, when it is needed.
  if (before && (perChannel ? state.maxError != 0 : !JointKeepsPixels(state))) {
    if (dropped && options.reread && image.dataSize() >= options.dropFrom) {
      *dropped = true;
    } else {
      before->assign(image.pixels(), image.pixels() + image.dataSize());
    }
  }
  if (!perChannel) {
    // The search's trials may have left a working set per thread and their
    // buffers in the heap: one set codes the image.
    workspaces.KeepAtMost(1);
    if (options.jobs && image.dataSize() >= ChannelBytesPerThread) ReturnFreedHeapMemory();
    EncodeJoint(out, state, false, image, *workspaces.Take());
    return Coded | FilterPath;
  }
  const bool drop = dropped && options.reread && state.maxError == 0 &&
                    image.dataSize() >= options.dropFrom;
  const bool gone = EncodeChannelPlanes(out, state, image, workspaces, options.jobs,
                                        [&](int p) { progress.Report(2 + p, stages); }, drop);
  if (dropped && gone) *dropped = true;
  return Coded | FilterPath | PerChannel;
}

bool DecodeFilterPath(BitReader& in, StreamState& state, uint8_t layout, ImageRecord& image,
                      const ProgressSink& progress, ThreadPool* jobs,
                      CoderWorkspace& workspace) {
  if (HasMaxErrorField(image)) state.maxError = static_cast<int32_t>(in.GetBits(4));
  if (!ReadChannelFields(in, state)) return false;
  // Every byte is decoded before it is read, except by a prediction from
  // byte 3's references that a stream could point at itself: start clean.
  std::memset(image.pixels(), 0, image.dataSize());
  if (!(layout & PerChannel)) return DecodeJoint(in, state, image, workspace);
  return DecodeChannelPlanes(in, state, image, workspace, jobs,
                             [&](int p) { progress.Report(p + 1, state.bytesPerPixel); });
}

}  // namespace

uint8_t EncodePayload(BitWriter& out, StreamState& state, ImageRecord& image,
                      RecordOptions& options, const ProgressSink& progress,
                      std::vector<uint8_t>* before, bool* dropped) {
  state.slowCoder = options.slowCoder ? 1 : 0;
  const bool filterPath = TakesFilterPath(image, options);
  // A record whose pixels hold values wider than its depth (which the
  // readers cut) goes to the fast coder, which keeps every bit.
  if (state.slowCoder && !filterPath && !SlowCodesExactly(image.header(), image.pixels())) {
    state.slowCoder = 0;
  }
  const uint8_t slow = state.slowCoder ? SlowCoded : 0;
  if (filterPath) return EncodeFilterPath(out, state, image, options, progress, before, dropped) | slow;
  // Whole-image path: the pixel array as stored (or its transpose), coded
  // once, unfiltered.
  if (TransposesWholeImage(image, options)) TransposeImage(image);
  const ChannelCoding whole;
  if (state.slowCoder) {
    SlowWorkspace workspace;
    SlowEncode(out, whole, state.channels, workspace, image.header(), image.pixels(),
               image.pixels());
  } else {
    FastEncode(out, whole, CodeCounts{}, image.pixels(), image.dataSize(), image.rowBytes());
  }
  return Coded | slow;
}

bool DecodePayload(BitReader& in, StreamState& state, uint8_t layout, ImageRecord& image,
                   const ProgressSink& progress, ThreadPool* jobs, CoderWorkspace* workspace) {
  state.maxError = 0;
  state.slowCoder = (layout >> 2) & 1;
  // Made on first use only: a caller's workspace saves every record after
  // the first the set-up of the slow coder's tables.
  CoderWorkspace own;
  CoderWorkspace& ws = workspace ? *workspace : own;
  if ((layout & FilterPath) && image.bitsPerPixel() > 4) {
    return DecodeFilterPath(in, state, layout, image, progress, jobs, ws);
  }
  const ChannelCoding whole;
  if (state.slowCoder) {
    return SlowDecode(in, whole, state.channels, ws.slow(), image.header(), image.pixels());
  }
  return FastDecode(in, whole, image.rowBytes(), image.pixels(), image.dataSize());
}

bool FastExpansionPossible(uint64_t pixelBytes, uint64_t codedBytes) {
  return pixelBytes <= (codedBytes + 64) * 8 * 632;
}

}  // namespace kwz
