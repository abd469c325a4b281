#include "filter/channel_coding.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "fastcoder/code_counts.h"
#include "fastcoder/fast_coder.h"
#include "slowcoder/slow_coder.h"
#include "filter/channel_plan.h"
#include "filter/channel_transform.h"
#include "filter/coder_workspace.h"
#include "filter/prediction_filters.h"
#include "platform/heap_reuse.h"
#include "platform/page_alloc.h"
#include "platform/thread_pool.h"

namespace kwz {

namespace {

PixelArray ArrayOf(ImageRecord& image) {
  return {image.pixels(), size_t{image.width()} * image.height(), image.bytesPerPixel()};
}

bool IsLastPosition(const StreamState& state, int ch) {
  return state.channels[ch].position == state.bytesPerPixel - 1;
}

// Lossless joint channels that are neither decorrelated nor filtered stay as
// they are.
bool JointTouches(const StreamState& state, int ch) {
  const uint8_t mode = state.channels[ch].mode;
  return DecorrelatesOf(mode) || FilterKindOf(mode) != 0 || state.maxError != 0;
}

// The header the slow coder gets for a channel plane: an 8-bit grey image.
ImageHeader PlaneHeader(const ImageRecord& image) {
  ImageHeader g = image.header();
  g.format = 0x48;
  return g;
}

// True when the step leaves, near-losslessly, the reconstruction the
// decoder will obtain in r (in the plane's domain).
bool Reconstructs(PlaneStep step) { return step != PlaneStep::None; }

// Runs a step on a plane. Near-lossless (e > 0), r holds the channel's own
// samples on entry and the reconstruction on exit. The codes the filters
// emit are counted.
void Forward(PlaneStep step, uint8_t* plane, uint32_t w, uint32_t h, int e, uint8_t* r,
             CodeCounts& counts) {
  switch (step) {
    case PlaneStep::Quantize:
      if (e != 0) QuantizePlane(plane, w, h, r, e);
      break;
    case PlaneStep::Med:
      if (e == 0) {
        ForwardMed(plane, w, h, counts.count);
      } else {
        ForwardMedNearLossless(plane, w, h, r, e, counts.count);
      }
      break;
    case PlaneStep::Adaptive:
      if (e == 0) {
        ForwardAdaptive(plane, w, h, counts.count);
      } else {
        ForwardAdaptiveNearLossless(plane, w, h, r, e, counts.count);
      }
      break;
    case PlaneStep::None:
    case PlaneStep::Model: break;
  }
}

void Inverse(PlaneStep step, uint8_t* plane, uint32_t w, uint32_t h, int e) {
  switch (step) {
    case PlaneStep::Quantize: DequantizePlane(plane, w, h, e); break;
    case PlaneStep::Med: InverseMed(plane, w, h, e); break;
    case PlaneStep::Adaptive: InverseAdaptive(plane, w, h, e); break;
    case PlaneStep::None:
    case PlaneStep::Model: break;
  }
}

// One channel of the per-channel path on its way to the coder.
struct ChannelWork {
  int ch = 0;
  ChannelPlan plan;
  std::vector<uint8_t> r;  // near-lossless: the reconstruction
  CodeCounts counts;       // the codes of the step, for the fast coder's classes
};

// Extracts the channel into plane and runs its step. Near-lossless, the
// reconstruction is written back for the channels after it as soon as it
// is known: here, unless a model makes it while coding.
void PrepareChannel(const StreamState& state, ImageRecord& image, ChannelWork& work,
                    uint8_t* plane) {
  PixelArray pixels = ArrayOf(image);
  const int e = state.maxError;
  const PlaneStep step = work.plan.step;
  ExtractChannel(pixels, state.channels, work.ch, plane);
  if (e != 0 && Reconstructs(step)) {
    // The reconstruction starts as the channel's own samples.
    work.r.resize(pixels.count);
    CopyChannelOut(pixels, work.ch, work.r.data());
  }
  Forward(step, plane, image.width(), image.height(), e, work.r.data(), work.counts);
  if (!work.r.empty() && step != PlaneStep::Model && !IsLastPosition(state, work.ch)) {
    InsertChannel(pixels, state.channels, work.ch, work.r.data());
  }
}

// Codes the prepared plane; returns the fast coder's estimate.
uint32_t CodeChannel(BitWriter& out, const StreamState& state, bool estimateOnly,
                     ImageRecord& image, ChannelWork& work, uint8_t* plane,
                     CoderWorkspace& workspace) {
  ChannelCoding coding = work.plan.coding;
  coding.estimateOnly = estimateOnly;
  const uint32_t w = image.width();
  if (!state.slowCoder) {
    return FastEncode(out, coding, work.counts, plane, w * image.height(), w, workspace.fast());
  }
  uint8_t* recon = work.r.empty() ? plane : work.r.data();
  SlowEncode(out, coding, state.channels, workspace.slow(), PlaneHeader(image), plane, recon);
  if (!work.r.empty() && work.plan.step == PlaneStep::Model && !IsLastPosition(state, work.ch)) {
    PixelArray pixels = ArrayOf(image);
    InsertChannel(pixels, state.channels, work.ch, recon);
  }
  return 0;
}

}  // namespace

uint32_t EncodeChannelPlane(BitWriter& out, const StreamState& state, bool estimateOnly,
                            ImageRecord& image, int ch, uint8_t* plane,
                            CoderWorkspace& workspace) {
  ChannelWork work;
  work.ch = ch;
  work.plan = PlanOf(state, ch, false);
  PrepareChannel(state, image, work, plane);
  return CodeChannel(out, state, estimateOnly, image, work, plane, workspace);
}

size_t ChannelsAtOnce(size_t samples, int channels, unsigned threads) {
  if (threads == 0 || channels < 2 || samples < MinSamplesForThreads) return 1;
  // A channel in the coder holds its plane, the fast coder's tokens (up to
  // four bytes a sample) and contexts, and its part of the stream: about
  // six bytes a sample. Each thread beside the caller's may add 32 MB.
  const size_t perChannel = 6 * samples;
  const size_t budget = size_t{threads} * ChannelBytesPerThread;
  const size_t extra = std::min<size_t>(threads, budget / perChannel);
  return std::min<size_t>(static_cast<size_t>(channels), 1 + extra);
}

bool EncodeChannelPlanes(BitWriter& out, const StreamState& state, ImageRecord& image,
                         WorkPool<CoderWorkspace>& workspaces, ThreadPool* jobs,
                         const std::function<void(int)>& channelDone, bool dropImage) {
  const int b = state.bytesPerPixel;
  const size_t samples = size_t{image.width()} * image.height();
  // Lossless channels read only the image, which none of them changes. In
  // near-lossless coding every channel but the last writes its
  // reconstruction back before the next one is extracted; the fast coder's
  // steps then run in position order and only the coding is shared out; the
  // slow coder's models reconstruct while they code, so its channels stay in
  // order.
  const bool independent = state.maxError == 0;
  const size_t atOnce = independent || !state.slowCoder
                            ? ChannelsAtOnce(samples, b, jobs ? jobs->threads() : 0)
                            : 1;
  // The search may have left a working set per thread; only as many as
  // channels coded at once are needed, and the others would hold their
  // tables through the coding.
  workspaces.KeepAtMost(atOnce);
  if (atOnce < static_cast<size_t>(b)) ReturnFreedHeapMemory();
  if (atOnce == 1 && dropImage && independent) {
    // The planes take as much memory as the image they replace.
    std::vector<ChannelWork> works(static_cast<size_t>(b));
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(b));
    for (int p = 0; p < b; ++p) {
      ChannelWork& work = works[static_cast<size_t>(p)];
      work.ch = state.channels[p].channelAtPosition;
      work.plan = PlanOf(state, work.ch, false);
      planes[static_cast<size_t>(p)].resize(samples);
      PrepareChannel(state, image, work, planes[static_cast<size_t>(p)].data());
    }
    DropPages(image.pixels(), image.dataSize());
    auto workspace = workspaces.Take();
    for (int p = 0; p < b; ++p) {
      CodeChannel(out, state, false, image, works[static_cast<size_t>(p)],
                  planes[static_cast<size_t>(p)].data(), *workspace);
      planes[static_cast<size_t>(p)] = std::vector<uint8_t>();  // freed, not only emptied
      channelDone(p);
    }
    return true;
  }
  if (atOnce == 1) {
    std::vector<uint8_t> plane(samples);
    auto workspace = workspaces.Take();
    for (int p = 0; p < b; ++p) {
      EncodeChannelPlane(out, state, false, image, state.channels[p].channelAtPosition,
                         plane.data(), *workspace);
      channelDone(p);
    }
    return false;
  }

  struct Part {
    BitWriter out;
    std::vector<uint8_t> plane;
    ChannelWork work;
  };
  // Channels are coded in waves of atOnce, in position order, each into a
  // part of its own; a wave's parts are joined and freed before the next.
  for (int first = 0; first < b; first += static_cast<int>(atOnce)) {
    const int count = std::min(b - first, static_cast<int>(atOnce));
    std::vector<Part> parts(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const int p = first + i;
      Part& part = parts[static_cast<size_t>(i)];
      // The first part begins where the stream stands now. The slow coder's
      // channels end with a range-coded section, so the others begin on a
      // word; the fast coder writes plain bits, which go anywhere.
      part.out.BeginWritePart(out.limit(),
                              i == 0 ? static_cast<unsigned>(out.bitsWritten() % 32) : 0);
      part.work.ch = state.channels[p].channelAtPosition;
      part.work.plan = PlanOf(state, part.work.ch, false);
    }
    if (!independent) {
      for (Part& part : parts) {
        part.plane.resize(samples);
        PrepareChannel(state, image, part.work, part.plane.data());
      }
    }
    RunTasks(jobs, parts.size(), [&](size_t i) {
      Part& part = parts[i];
      if (independent) {
        part.plane.resize(samples);
        PrepareChannel(state, image, part.work, part.plane.data());
      }
      auto workspace = workspaces.Take();
      CodeChannel(part.out, state, false, image, part.work, part.plane.data(), *workspace);
      part.plane = std::vector<uint8_t>();  // the part's stream is all that is left to keep
      part.work.r = std::vector<uint8_t>();
    });
    for (int i = 0; i < count; ++i) {
      Part& part = parts[static_cast<size_t>(i)];
      if (!out.AppendPart(part.out)) {
        throw std::logic_error("channel part begun at the wrong bit phase");
      }
      part = Part{};  // its memory is no longer needed
      channelDone(first + i);
    }
  }
  return false;
}

bool DecodeChannelPlane(BitReader& in, const StreamState& state, ImageRecord& image, int ch,
                        uint8_t* plane, CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  const ChannelPlan plan = PlanOf(state, ch, false);
  if (!plan.readable) return false;
  if (state.slowCoder) {
    if (!SlowDecode(in, plan.coding, state.channels, workspace.slow(), PlaneHeader(image),
                    plane)) {
      return false;
    }
  } else if (!FastDecode(in, plan.coding, w, plane, w * h)) {
    return false;
  }
  Inverse(plan.step, plane, w, h, state.maxError);
  PixelArray pixels = ArrayOf(image);
  InsertChannel(pixels, state.channels, ch, plane);
  return true;
}

bool JointKeepsPixels(const StreamState& state) {
  if (state.maxError != 0) return false;
  if (JointModelCodes(state)) return true;
  for (int ch = 0; ch < state.bytesPerPixel; ++ch) {
    if (JointTouches(state, ch)) return false;
  }
  return true;
}

uint32_t EncodeJoint(BitWriter& out, const StreamState& state, bool estimateOnly,
                     ImageRecord& image, CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  // The codes are counted, but the joint image is coded without the fast
  // coder's model flag, which would read them.
  CodeCounts counts;
  ChannelCoding coding = JointCoding(state);
  coding.estimateOnly = estimateOnly;
  // A slow-coder model transforms the channels itself; channels left as they
  // are need no work.
  const int positions =
      JointModelCodes(state) || JointKeepsPixels(state) ? 0 : state.bytesPerPixel;
  // A channel is predicted from the channels at earlier positions as they
  // were (near-losslessly: as reconstructed). Lossless, the channels go
  // last position first, each extracted from the image before any channel
  // it reads is replaced by its filtered plane. Near-losslessly they go in
  // position order, extracted from a backup that is updated with each
  // reconstruction. A model needs neither backup nor plane.
  PixelArray pixels = ArrayOf(image);
  const int e = state.maxError;
  std::vector<uint8_t> backupBytes;
  std::vector<uint8_t> plane;
  if (positions > 0) {
    if (e != 0) backupBytes.assign(pixels.pixels, pixels.pixels + image.dataSize());
    plane.resize(pixels.count);
  }
  PixelArray backup = e != 0 ? PixelArray{backupBytes.data(), pixels.count, pixels.bytesPerPixel}
                             : pixels;
  std::vector<uint8_t> r;
  for (int i = 0; i < positions; ++i) {
    const int p = e != 0 ? i : positions - 1 - i;
    const int ch = state.channels[p].channelAtPosition;
    if (!JointTouches(state, ch)) continue;
    const PlaneStep step = PlanOf(state, ch, true).step;
    ExtractChannel(backup, state.channels, ch, plane.data());
    const bool reconstructs = e != 0 && Reconstructs(step);
    if (reconstructs) {
      r.resize(pixels.count);
      CopyChannelOut(backup, ch, r.data());
    }
    Forward(step, plane.data(), w, h, e, r.data(), counts);
    if (reconstructs && !IsLastPosition(state, ch)) {
      InsertChannel(backup, state.channels, ch, r.data());
    }
    CopyChannelIn(pixels, ch, plane.data());
  }
  // Only the transformed image is coded.
  backupBytes = std::vector<uint8_t>();
  plane = std::vector<uint8_t>();
  r = std::vector<uint8_t>();
  if (state.slowCoder) {
    SlowEncode(out, coding, state.channels, workspace.slow(), image.header(), image.pixels(),
               image.pixels());
    return 0;
  }
  return FastEncode(out, coding, counts, image.pixels(), image.dataSize(), image.rowBytes(),
                    workspace.fast());
}

bool DecodeJoint(BitReader& in, const StreamState& state, ImageRecord& image,
                 CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  const ChannelCoding coding = JointCoding(state);
  if (state.slowCoder) {
    if (!SlowDecode(in, coding, state.channels, workspace.slow(), image.header(), image.pixels())) {
      return false;
    }
    if (JointModelCodes(state)) return true;  // the model restored the image
  } else if (!FastDecode(in, coding, image.rowBytes(), image.pixels(), image.dataSize())) {
    return false;
  }
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> plane(pixels.count);
  for (int p = 0; p < state.bytesPerPixel; ++p) {
    const int ch = state.channels[p].channelAtPosition;
    if (!JointTouches(state, ch)) continue;
    CopyChannelOut(pixels, ch, plane.data());
    Inverse(PlanOf(state, ch, true).step, plane.data(), w, h, state.maxError);
    InsertChannel(pixels, state.channels, ch, plane.data());
  }
  return true;
}

}  // namespace kwz
