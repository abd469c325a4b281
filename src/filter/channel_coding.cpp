#include "filter/channel_coding.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "fastcoder/code_counts.h"
#include "fastcoder/fast_coder.h"
#include "slowcoder/slow_coder.h"
#include "filter/coder_workspace.h"
#include "platform/job_budget.h"
#include "filter/channel_transform.h"
#include "filter/prediction_filters.h"

namespace kwz {

namespace {

PixelArray ArrayOf(ImageRecord& image) {
  return {image.pixels(), size_t{image.width()} * image.height(), image.bytesPerPixel()};
}

// What the coder is told for channel ch.
ChannelCoding CodingOf(const StreamState& state, int ch, bool estimateOnly) {
  const uint8_t mode = state.channels[ch].mode;
  return {FilterKindOf(mode), ModelFlagOf(mode), state.maxError, estimateOnly};
}

bool IsLastPosition(const StreamState& state, int ch) {
  return state.channels[ch].position == state.bytesPerPixel - 1;
}

// Lossless joint channels that are neither decorrelated nor filtered stay as
// they are.
bool JointTransforms(const StreamState& state, int ch) {
  const uint8_t mode = state.channels[ch].mode;
  return DecorrelatesOf(mode) || FilterKindOf(mode) != 0 || state.maxError != 0;
}

// The header the slow coder gets for a channel plane: an 8-bit grey image.
ImageHeader PlaneHeader(const ImageRecord& image) {
  ImageHeader g = image.header();
  g.format = 0x48;
  return g;
}

// Slow coder, per channel: near-lossless channels without the model flag
// are quantised before the coder, kind 1 without the flag is filtered
// (lossless only); a model-flag channel goes to its model unfiltered.
void EncodeSlowPlane(BitWriter& out, const StreamState& state, const ChannelCoding& coding,
                     ImageRecord& image, int ch, uint8_t* plane, SlowWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> r;
  uint8_t* recon = plane;
  if (state.maxError != 0) {
    r.resize(pixels.count);
    CopyChannelOut(pixels, ch, r.data());
    recon = r.data();
    if (!coding.modelFlag) QuantizePlane(plane, w, h, recon, state.maxError);
  }
  if (coding.filterKind == 1 && !coding.modelFlag && state.maxError == 0) {
    CodeCounts unused;
    ForwardMed(plane, w, h, unused.count);
  }
  SlowEncode(out, coding, state.channels, workspace, PlaneHeader(image), plane, recon);
  if (recon != plane && !IsLastPosition(state, ch)) {
    InsertChannel(pixels, state.channels, ch, recon);
  }
}

// Fast coder, per channel: the channel's plane is extracted and filtered
// (near-lossless: quantised, the reconstruction written back for later
// channels); the codes are counted for the coder.
void PrepareFastPlane(const StreamState& state, const ChannelCoding& coding, ImageRecord& image,
                      int ch, uint8_t* plane, CodeCounts& counts) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  PixelArray pixels = ArrayOf(image);
  ExtractChannel(pixels, state.channels, ch, plane);
  counts.Clear();
  const int e = state.maxError;
  if (e == 0) {
    if (coding.filterKind == 1) ForwardMed(plane, w, h, counts.count);
    if (coding.filterKind == 2) ForwardAdaptive(plane, w, h, counts.count);
    return;
  }
  // The reconstruction starts as the channel's own samples.
  std::vector<uint8_t> r(pixels.count);
  CopyChannelOut(pixels, ch, r.data());
  switch (coding.filterKind) {
    case 0: QuantizePlane(plane, w, h, r.data(), e); break;
    case 1: ForwardMedNearLossless(plane, w, h, r.data(), e, counts.count); break;
    default: ForwardAdaptiveNearLossless(plane, w, h, r.data(), e, counts.count); break;
  }
  if (!IsLastPosition(state, ch)) InsertChannel(pixels, state.channels, ch, r.data());
}

uint32_t CodeFastPlane(BitWriter& out, const ChannelCoding& coding, const CodeCounts& counts,
                       const ImageRecord& image, const uint8_t* plane,
                       FastEncodeWorkspace& workspace) {
  const uint32_t w = image.width();
  return FastEncode(out, coding, counts, plane, w * image.height(), w, workspace);
}

}  // namespace

uint32_t EncodeChannelPlane(BitWriter& out, const StreamState& state, bool estimateOnly,
                            ImageRecord& image, int ch, uint8_t* plane,
                            CoderWorkspace& workspace) {
  const ChannelCoding coding = CodingOf(state, ch, estimateOnly);
  if (state.slowCoder) {
    ExtractChannel(ArrayOf(image), state.channels, ch, plane);
    EncodeSlowPlane(out, state, coding, image, ch, plane, workspace.slow());
    return 0;
  }
  CodeCounts counts;
  PrepareFastPlane(state, coding, image, ch, plane, counts);
  return CodeFastPlane(out, coding, counts, image, plane, workspace.fast());
}

void EncodeChannelPlanes(BitWriter& out, const StreamState& state, ImageRecord& image,
                         WorkPool<CoderWorkspace>& workspaces, JobBudget* jobs,
                         const std::function<void(int)>& channelDone) {
  const int b = state.bytesPerPixel;
  const size_t samples = size_t{image.width()} * image.height();
  // Lossless channels read only the image, which none of them changes. In
  // near-lossless coding every channel but the last writes its
  // reconstruction back before the next one is extracted; the fast coder's
  // filter passes then run in position order and only the coding is shared
  // out; the slow coder's models reconstruct while they code, so its
  // channels stay in order.
  const bool independent = state.maxError == 0;
  if (!jobs || b < 2 || samples < MinSamplesForThreads || (!independent && state.slowCoder)) {
    std::vector<uint8_t> plane(samples);
    auto workspace = workspaces.Take();
    for (int p = 0; p < b; ++p) {
      EncodeChannelPlane(out, state, false, image, state.channels[p].channelAtPosition,
                         plane.data(), *workspace);
      channelDone(p);
    }
    return;
  }

  struct Part {
    BitWriter out;
    std::vector<uint8_t> plane;
    CodeCounts counts;
  };
  std::vector<Part> parts(static_cast<size_t>(b));
  for (int p = 0; p < b; ++p) {
    Part& part = parts[static_cast<size_t>(p)];
    // The first part begins where the channel fields end. The slow coder's
    // channels end with a range-coded section, so the others begin on a
    // word; the fast coder writes plain bits, which go anywhere.
    part.out.BeginWritePart(out.limit(),
                            p == 0 ? static_cast<unsigned>(out.bitsWritten() % 32) : 0);
    part.plane.resize(samples);
  }
  auto chOf = [&](size_t p) { return state.channels[p].channelAtPosition; };
  if (independent) {
    RunTasks(jobs, parts.size(), [&](size_t p) {
      Part& part = parts[p];
      auto workspace = workspaces.Take();
      EncodeChannelPlane(part.out, state, false, image, chOf(p), part.plane.data(), *workspace);
    });
  } else {
    for (size_t p = 0; p < parts.size(); ++p) {
      PrepareFastPlane(state, CodingOf(state, chOf(p), false), image, chOf(p),
                       parts[p].plane.data(), parts[p].counts);
    }
    RunTasks(jobs, parts.size(), [&](size_t p) {
      Part& part = parts[p];
      auto workspace = workspaces.Take();
      CodeFastPlane(part.out, CodingOf(state, chOf(p), false), part.counts, image,
                    part.plane.data(), workspace->fast());
    });
  }
  for (int p = 0; p < b; ++p) {
    Part& part = parts[static_cast<size_t>(p)];
    if (!out.AppendPart(part.out)) {
      throw std::logic_error("channel part begun at the wrong bit phase");
    }
    part = Part{};  // its memory is no longer needed
    channelDone(p);
  }
}

bool DecodeChannelPlane(BitReader& in, const StreamState& state, ImageRecord& image, int ch,
                        uint8_t* plane, CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  const ChannelCoding coding = CodingOf(state, ch, false);
  if (state.slowCoder) {
    if (!SlowDecode(in, coding, state.channels, workspace.slow(), PlaneHeader(image), plane)) {
      return false;
    }
  } else if (!FastDecode(in, coding, w, plane, w * h)) {
    return false;
  }
  // A slow-coder model reconstructs its channel itself.
  const bool modelDone = state.slowCoder && coding.modelFlag;
  switch (coding.filterKind) {
    case 0: DequantizePlane(plane, w, h, state.maxError); break;
    case 1:
      if (!modelDone) InverseMed(plane, w, h, state.maxError);
      break;
    case 2:
      if (!state.slowCoder) InverseAdaptive(plane, w, h, state.maxError);
      break;
    default: return false;
  }
  PixelArray pixels = ArrayOf(image);
  InsertChannel(pixels, state.channels, ch, plane);
  return true;
}

uint32_t EncodeJoint(BitWriter& out, const StreamState& state, bool estimateOnly,
                     ImageRecord& image, CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  // The codes are counted, but the joint image is coded without the model
  // flag, which would read them.
  CodeCounts counts;
  // Channels are extracted from a backup, which near-lossless coding updates
  // with the reconstruction, while the image receives the filtered planes.
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> backupBytes(pixels.pixels, pixels.pixels + image.dataSize());
  PixelArray backup{backupBytes.data(), pixels.count, pixels.bytesPerPixel};
  std::vector<uint8_t> plane(pixels.count);
  std::vector<uint8_t> r;
  const int e = state.maxError;

  ChannelCoding slowCoding;
  for (int p = 0; p < state.bytesPerPixel; ++p) {
    const int ch = state.channels[p].channelAtPosition;
    const ChannelCoding coding = CodingOf(state, ch, estimateOnly);
    slowCoding = coding;
    if (!JointTransforms(state, ch)) continue;
    // The slow coder's models transform model-flag channels themselves.
    if (state.slowCoder && coding.modelFlag) continue;
    ExtractChannel(backup, state.channels, ch, plane.data());
    // Kind 2 is not used jointly: such a channel is only decorrelated.
    if (coding.filterKind != 2) {
      if (e == 0) {
        if (coding.filterKind == 1) ForwardMed(plane.data(), w, h, counts.count);
      } else {
        r.resize(pixels.count);
        CopyChannelOut(backup, ch, r.data());
        if (coding.filterKind == 0) {
          QuantizePlane(plane.data(), w, h, r.data(), e);
        } else {
          ForwardMedNearLossless(plane.data(), w, h, r.data(), e, counts.count);
        }
        if (!IsLastPosition(state, ch)) InsertChannel(backup, state.channels, ch, r.data());
      }
    }
    CopyChannelIn(pixels, ch, plane.data());
  }
  if (state.slowCoder) {
    // The mode of the channel at the last position is coded with: the search
    // gives the model flag (and then one kind) to all channels or to none,
    // so it agrees with channel 0's, which the decoder reads.
    SlowEncode(out, slowCoding, state.channels, workspace.slow(), image.header(), image.pixels(),
               image.pixels());
    return 0;
  }
  const ChannelCoding whole{0, 0, e, estimateOnly};
  return FastEncode(out, whole, counts, image.pixels(), image.dataSize(), image.rowBytes(),
                    workspace.fast());
}

bool DecodeJoint(BitReader& in, const StreamState& state, ImageRecord& image,
                 CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  if (state.slowCoder) {
    const ChannelCoding coding = CodingOf(state, 0, false);
    if (!SlowDecode(in, coding, state.channels, workspace.slow(), image.header(), image.pixels())) {
      return false;
    }
    if (coding.modelFlag) return true;  // the model restored the image
  } else {
    const ChannelCoding whole{0, 0, state.maxError, false};
    if (!FastDecode(in, whole, image.rowBytes(), image.pixels(), image.dataSize())) return false;
  }
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> plane(pixels.count);
  for (int p = 0; p < state.bytesPerPixel; ++p) {
    const int ch = state.channels[p].channelAtPosition;
    const int kind = FilterKindOf(state.channels[ch].mode);
    if (!JointTransforms(state, ch)) continue;
    CopyChannelOut(pixels, ch, plane.data());
    if (kind == 0) DequantizePlane(plane.data(), w, h, state.maxError);
    if (kind == 1) InverseMed(plane.data(), w, h, state.maxError);
    InsertChannel(pixels, state.channels, ch, plane.data());
  }
  return true;
}

}  // namespace kwz
