#include "filter/channel_coding.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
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

size_t PlanesCodedAtOnce(size_t samples, int channels, unsigned threads) {
  if (threads == 0 || channels < 2) return 1;
  // The planes stand in for the image, whose second copy the memory bound
  // allows: that room and the threads' share hold the coders beside the
  // first one, at up to five bytes a sample each (tokens, contexts and the
  // part's stream).
  const size_t room = static_cast<size_t>(channels) * samples + size_t{threads} * ChannelBytesPerThread;
  const size_t extra = std::min<size_t>(threads, room / (5 * samples));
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
  if (dropImage && independent && atOnce < static_cast<size_t>(b)) {
    // The planes take as much memory as the image they replace. Their
    // filters run at the same time (each reads the image and writes its own
    // plane); the image's pages then go, and the planes are coded, as many
    // at once as the memory the image gave up holds.
    std::vector<ChannelWork> works(static_cast<size_t>(b));
    std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(b));
    for (int p = 0; p < b; ++p) {
      ChannelWork& work = works[static_cast<size_t>(p)];
      work.ch = state.channels[p].channelAtPosition;
      work.plan = PlanOf(state, work.ch, false);
    }
    RunTasks(jobs, static_cast<size_t>(b), [&](size_t p) {
      planes[p].resize(samples);
      PrepareChannel(state, image, works[p], planes[p].data());
    });
    DropPages(image.pixels(), image.dataSize());
    const size_t coders = PlanesCodedAtOnce(samples, b, jobs ? jobs->threads() : 0);
    workspaces.KeepAtMost(coders);
    if (coders == 1) {
      auto workspace = workspaces.Take();
      for (int p = 0; p < b; ++p) {
        CodeChannel(out, state, false, image, works[static_cast<size_t>(p)],
                    planes[static_cast<size_t>(p)].data(), *workspace);
        planes[static_cast<size_t>(p)] = std::vector<uint8_t>();  // freed, not only emptied
        channelDone(p);
      }
      return true;
    }
    // Each plane is coded into a part of its own; whoever finishes a plane
    // takes the next, and joins the parts that are done in position order,
    // so that the joining overlaps the coding of the later planes.
    std::vector<BitWriter> parts(static_cast<size_t>(b));
    for (int p = 0; p < b; ++p) {
      parts[static_cast<size_t>(p)].BeginWritePart(
          out.limit(), p == 0 ? static_cast<unsigned>(out.bitsWritten() % 32) : 0);
    }
    std::mutex joining;
    std::vector<bool> coded(static_cast<size_t>(b), false);
    size_t joined = 0;
    RunTasks(
        jobs, static_cast<size_t>(b),
        [&](size_t p) {
          {
            auto workspace = workspaces.Take();
            CodeChannel(parts[p], state, false, image, works[p], planes[p].data(), *workspace);
          }
          planes[p] = std::vector<uint8_t>();
          std::lock_guard<std::mutex> lock(joining);
          coded[p] = true;
          for (; joined < coded.size() && coded[joined]; ++joined) {
            if (!out.AppendPart(parts[joined])) {
              throw std::logic_error("channel part begun at the wrong bit phase");
            }
            parts[joined] = BitWriter();  // its memory is no longer needed
          }
        },
        coders);
    for (int p = 0; p < b; ++p) channelDone(p);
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

namespace {

// The coded codes of a channel into plane (the coder's part of decoding).
bool DecodeChannelCodes(BitReader& in, const StreamState& state, const ImageRecord& image,
                        const ChannelPlan& plan, uint8_t* plane, CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  if (!plan.readable) return false;
  if (state.slowCoder) {
    return SlowDecode(in, plan.coding, state.channels, workspace.slow(), PlaneHeader(image),
                      plane);
  }
  return FastDecode(in, plan.coding, w, plane, w * image.height());
}

// Undoes the channel's step and puts it into the image; the channels at
// earlier positions, which its decorrelation reads, must be in place.
void RestoreChannel(const StreamState& state, ImageRecord& image, int ch, const ChannelPlan& plan,
                    uint8_t* plane) {
  Inverse(plan.step, plane, image.width(), image.height(), state.maxError);
  PixelArray pixels = ArrayOf(image);
  InsertChannel(pixels, state.channels, ch, plane);
}

// Decodes the planes on this thread while another restores them in position
// order, with `held` planes in turn. False when no thread was free (nothing
// done then) or through `good` when a plane does not decode.
bool DecodeBesideRestore(BitReader& in, const StreamState& state, ImageRecord& image,
                         CoderWorkspace& workspace, ThreadPool& jobs,
                         const std::function<void(int)>& channelDone, size_t held, bool& good) {
  const int b = state.bytesPerPixel;
  const size_t samples = size_t{image.width()} * image.height();
  int channels[4] = {};
  ChannelPlan plans[4];
  for (int p = 0; p < b; ++p) {
    channels[p] = state.channels[p].channelAtPosition;
    plans[p] = PlanOf(state, channels[p], false);
  }
  // Not cleared: a plane that decodes has every byte written, and one that
  // does not is never read.
  std::vector<std::unique_ptr<uint8_t[]>> planes(held);
  for (std::unique_ptr<uint8_t[]>& plane : planes) plane.reset(new uint8_t[samples]);
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int decoded = 0;   // planes decoded by this thread
    int restored = 0;  // planes restored by the other
    bool stop = false;  // decoding ended early: the other restores no more
    bool restorerDone = false;
    std::exception_ptr error;
  } shared;
  auto restore = [&, s = &shared] {
    std::exception_ptr error;
    try {
      for (int p = 0; p < b; ++p) {
        {
          std::unique_lock<std::mutex> lock(s->mutex);
          s->changed.wait(lock, [&] { return s->decoded > p || s->stop; });
          if (s->decoded <= p) break;
        }
        RestoreChannel(state, image, channels[p], plans[p],
                       planes[static_cast<size_t>(p) % held].get());
        std::lock_guard<std::mutex> lock(s->mutex);
        s->restored = p + 1;
        s->changed.notify_all();
      }
    } catch (...) {
      error = std::current_exception();
    }
    // Signalled under the lock: the decoding thread's state lives until it
    // has seen this.
    std::lock_guard<std::mutex> lock(s->mutex);
    s->error = error;
    s->restorerDone = true;
    s->changed.notify_all();
  };
  if (!jobs.TryStart(restore)) return false;
  auto finish = [&](bool stop) {
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.stop = stop;
    shared.changed.notify_all();
    shared.changed.wait(lock, [&] { return shared.restorerDone; });
  };
  good = true;
  try {
    for (int p = 0; p < b && good; ++p) {
      {
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.changed.wait(lock, [&] {
          return static_cast<size_t>(p - shared.restored) < held || shared.restorerDone;
        });
        if (shared.restorerDone) break;  // it failed: its error is raised below
      }
      good = DecodeChannelCodes(in, state, image, plans[p],
                                planes[static_cast<size_t>(p) % held].get(), workspace);
      if (good) {
        {
          std::lock_guard<std::mutex> lock(shared.mutex);
          shared.decoded = p + 1;
          shared.changed.notify_all();
        }
        channelDone(p);
      }
    }
  } catch (...) {
    finish(true);
    throw;
  }
  finish(!good);
  if (shared.error) std::rethrow_exception(shared.error);
  return true;
}

}  // namespace

bool DecodeChannelPlane(BitReader& in, const StreamState& state, ImageRecord& image, int ch,
                        uint8_t* plane, CoderWorkspace& workspace) {
  const ChannelPlan plan = PlanOf(state, ch, false);
  if (!DecodeChannelCodes(in, state, image, plan, plane, workspace)) return false;
  RestoreChannel(state, image, ch, plan, plane);
  return true;
}

size_t PlanesDecodedAtOnce(size_t samples, int channels, unsigned threads) {
  if (threads == 0 || channels < 2 || samples < MinSamplesForThreads) return 1;
  return std::min<size_t>(static_cast<size_t>(channels), 1 + DecodeAheadBytes / samples);
}

bool DecodeChannelPlanes(BitReader& in, const StreamState& state, ImageRecord& image,
                         CoderWorkspace& workspace, ThreadPool* jobs,
                         const std::function<void(int)>& channelDone) {
  const int b = state.bytesPerPixel;
  const size_t samples = size_t{image.width()} * image.height();
  const size_t held = PlanesDecodedAtOnce(samples, b, jobs ? jobs->threads() : 0);
  if (held > 1) {
    bool good = false;
    if (DecodeBesideRestore(in, state, image, workspace, *jobs, channelDone, held, good)) {
      return good;
    }
  }
  // Not cleared: a plane that decodes has every byte written, and one that
  // does not is never read. An image of one channel is its own plane.
  std::unique_ptr<uint8_t[]> own;
  uint8_t* plane = image.pixels();
  if (b > 1) {
    own.reset(new uint8_t[samples]);
    plane = own.get();
  }
  for (int p = 0; p < b; ++p) {
    if (!DecodeChannelPlane(in, state, image, state.channels[p].channelAtPosition, plane,
                            workspace)) {
      return false;
    }
    channelDone(p);
  }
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
