#include "filter/channel_coding.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "fastcoder/fast_coder.h"
#include "slowcoder/slow_coder.h"
#include "filter/coder_workspace.h"
#include "platform/thread_pool.h"
#include "filter/channel_transform.h"
#include "filter/prediction_filters.h"

namespace kwz {

namespace {

PixelArray ArrayOf(ImageRecord& image) {
  return {image.pixels(), size_t{image.width()} * image.height(), image.bytesPerPixel()};
}

void SelectChannel(StreamState& state, int ch) {
  const uint8_t mode = state.channels[ch].mode;
  state.currentFilterKind = FilterKindOf(mode);
  state.currentModelFlag = ModelFlagOf(mode);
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
void EncodeSlowPlane(BitStream& bs, StreamState& state, ImageRecord& image, int ch,
                     uint8_t* plane, SlowWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> r;
  uint8_t* recon = plane;
  if (state.maxError != 0) {
    r.resize(pixels.count);
    CopyChannelOut(pixels, ch, r.data());
    recon = r.data();
    if (!state.currentModelFlag) QuantizePlane(plane, w, h, recon, state.maxError);
  }
  if (state.currentFilterKind == 1 && !state.currentModelFlag && state.maxError == 0) {
    ForwardMed(plane, w, h, bs.scratch());
  }
  SlowEncode(bs, state, workspace, PlaneHeader(image), plane, recon);
  if (recon != plane && !IsLastPosition(state, ch)) {
    InsertChannel(pixels, state.channels, ch, recon);
  }
}

}  // namespace

namespace {

// Fast coder, per channel: the channel's plane is extracted and filtered
// (near-lossless: quantised, the reconstruction written back for later
// channels); the codes are counted in bs's scratch area for the coder.
void PrepareFastPlane(BitStream& bs, StreamState& state, ImageRecord& image, int ch,
                      uint8_t* plane) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  PixelArray pixels = ArrayOf(image);
  SelectChannel(state, ch);
  ExtractChannel(pixels, state.channels, ch, plane);
  uint32_t* counts = bs.scratch();
  std::memset(counts, 0, 256 * sizeof(uint32_t));
  const int e = state.maxError;
  if (e == 0) {
    if (state.currentFilterKind == 1) ForwardMed(plane, w, h, counts);
    if (state.currentFilterKind == 2) ForwardAdaptive(plane, w, h, counts);
    return;
  }
  // The reconstruction starts as the channel's own samples.
  std::vector<uint8_t> r(pixels.count);
  CopyChannelOut(pixels, ch, r.data());
  switch (state.currentFilterKind) {
    case 0: QuantizePlane(plane, w, h, r.data(), e); break;
    case 1: ForwardMedNearLossless(plane, w, h, r.data(), e, counts); break;
    default: ForwardAdaptiveNearLossless(plane, w, h, r.data(), e, counts); break;
  }
  if (!IsLastPosition(state, ch)) InsertChannel(pixels, state.channels, ch, r.data());
}

void CodeFastPlane(BitStream& bs, StreamState& state, const ImageRecord& image,
                   const uint8_t* plane, FastEncodeWorkspace& workspace) {
  const uint32_t w = image.width();
  FastEncode(bs, state, plane, w * image.height(), w, workspace);
}

}  // namespace

void EncodeChannelPlane(BitStream& bs, StreamState& state, ImageRecord& image, int ch,
                        uint8_t* plane, CoderWorkspace& workspace) {
  if (state.slowCoder) {
    PixelArray pixels = ArrayOf(image);
    SelectChannel(state, ch);
    ExtractChannel(pixels, state.channels, ch, plane);
    std::memset(bs.scratch(), 0, 256 * sizeof(uint32_t));
    EncodeSlowPlane(bs, state, image, ch, plane, workspace.slow());
    return;
  }
  PrepareFastPlane(bs, state, image, ch, plane);
  CodeFastPlane(bs, state, image, plane, workspace.fast());
}

void EncodeChannelPlanes(BitStream& bs, StreamState& state, ImageRecord& image,
                         WorkPool<CoderWorkspace>& workspaces, ThreadPool* jobs,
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
      EncodeChannelPlane(bs, state, image, state.channels[p].channelAtPosition, plane.data(),
                         *workspace);
      channelDone(p);
    }
    return;
  }

  struct Part {
    BitStream bs;
    StreamState state;
    std::vector<uint8_t> plane;
  };
  std::vector<Part> parts(static_cast<size_t>(b));
  for (int p = 0; p < b; ++p) {
    Part& part = parts[static_cast<size_t>(p)];
    part.state = state;
    // The first part begins where the channel fields end. The slow coder's
    // channels end with a range-coded section, so the others begin on a
    // word; the fast coder writes plain bits, which go anywhere.
    part.bs.BeginWritePart(bs.writeSize(), p == 0 ? static_cast<unsigned>(bs.bitsWritten() % 32) : 0);
    part.plane.resize(samples);
  }
  auto chOf = [&](size_t p) { return state.channels[p].channelAtPosition; };
  if (independent) {
    RunTasks(jobs, parts.size(), [&](size_t p) {
      Part& part = parts[p];
      auto workspace = workspaces.Take();
      EncodeChannelPlane(part.bs, part.state, image, chOf(p), part.plane.data(), *workspace);
    });
  } else {
    for (size_t p = 0; p < parts.size(); ++p) {
      PrepareFastPlane(parts[p].bs, parts[p].state, image, chOf(p), parts[p].plane.data());
    }
    RunTasks(jobs, parts.size(), [&](size_t p) {
      Part& part = parts[p];
      auto workspace = workspaces.Take();
      CodeFastPlane(part.bs, part.state, image, part.plane.data(), workspace->fast());
    });
  }
  for (int p = 0; p < b; ++p) {
    Part& part = parts[static_cast<size_t>(p)];
    if (!bs.AppendPart(part.bs)) {
      throw std::logic_error("channel part begun at the wrong bit phase");
    }
    part = Part{};  // its memory is no longer needed
    channelDone(p);
  }
  // What the last channel's coding left in the state, as the serial run.
  const StreamState& last = parts.back().state;
  state.currentFilterKind = last.currentFilterKind;
  state.currentModelFlag = last.currentModelFlag;
  state.estimatedBits = last.estimatedBits;
}

bool DecodeChannelPlane(BitStream& bs, StreamState& state, ImageRecord& image, int ch,
                        uint8_t* plane, CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  SelectChannel(state, ch);
  if (state.slowCoder) {
    if (!SlowDecode(bs, state, workspace.slow(), PlaneHeader(image), plane)) return false;
  } else if (!FastDecode(bs, state, w, plane, w * h)) {
    return false;
  }
  // A slow-coder model reconstructs its channel itself.
  const bool modelDone = state.slowCoder && state.currentModelFlag;
  switch (state.currentFilterKind) {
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

void EncodeJoint(BitStream& bs, StreamState& state, ImageRecord& image,
                 CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  uint32_t* counts = bs.scratch();
  std::memset(counts, 0, BitStream::ScratchBytes);
  // Channels are extracted from a backup, which near-lossless coding updates
  // with the reconstruction, while the image receives the filtered planes.
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> backupBytes(pixels.pixels, pixels.pixels + image.dataSize());
  PixelArray backup{backupBytes.data(), pixels.count, pixels.bytesPerPixel};
  std::vector<uint8_t> plane(pixels.count);
  std::vector<uint8_t> r;
  const int e = state.maxError;

  for (int p = 0; p < state.bytesPerPixel; ++p) {
    const int ch = state.channels[p].channelAtPosition;
    SelectChannel(state, ch);
    if (!JointTransforms(state, ch)) continue;
    // The slow coder's models transform model-flag channels themselves.
    if (state.slowCoder && state.currentModelFlag) continue;
    ExtractChannel(backup, state.channels, ch, plane.data());
    // Kind 2 is not used jointly: such a channel is only decorrelated.
    if (state.currentFilterKind != 2) {
      if (e == 0) {
        if (state.currentFilterKind == 1) ForwardMed(plane.data(), w, h, counts);
      } else {
        r.resize(pixels.count);
        CopyChannelOut(backup, ch, r.data());
        if (state.currentFilterKind == 0) {
          QuantizePlane(plane.data(), w, h, r.data(), e);
        } else {
          ForwardMedNearLossless(plane.data(), w, h, r.data(), e, counts);
        }
        if (!IsLastPosition(state, ch)) InsertChannel(backup, state.channels, ch, r.data());
      }
    }
    CopyChannelIn(pixels, ch, plane.data());
  }
  if (state.slowCoder) {
    // The mode of the channel at the last position stays selected: the
    // search gives the model flag (and then one kind) to all channels or
    // to none, so it agrees with channel 0's, which the decoder reads.
    SlowEncode(bs, state, workspace.slow(), image.header(), image.pixels(), image.pixels());
    return;
  }
  state.currentFilterKind = 0;
  state.currentModelFlag = 0;
  FastEncode(bs, state, image.pixels(), image.dataSize(), image.rowBytes(), workspace.fast());
}

bool DecodeJoint(BitStream& bs, StreamState& state, ImageRecord& image,
                 CoderWorkspace& workspace) {
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  if (state.slowCoder) {
    SelectChannel(state, 0);
    if (!SlowDecode(bs, state, workspace.slow(), image.header(), image.pixels())) return false;
    if (state.currentModelFlag) return true;  // the model restored the image
  } else {
    state.currentFilterKind = 0;
    state.currentModelFlag = 0;
    if (!FastDecode(bs, state, image.rowBytes(), image.pixels(), image.dataSize())) return false;
  }
  PixelArray pixels = ArrayOf(image);
  std::vector<uint8_t> plane(pixels.count);
  for (int p = 0; p < state.bytesPerPixel; ++p) {
    const int ch = state.channels[p].channelAtPosition;
    state.currentFilterKind = FilterKindOf(state.channels[ch].mode);
    if (!JointTransforms(state, ch)) continue;
    CopyChannelOut(pixels, ch, plane.data());
    if (state.currentFilterKind == 0) DequantizePlane(plane.data(), w, h, state.maxError);
    if (state.currentFilterKind == 1) InverseMed(plane.data(), w, h, state.maxError);
    InsertChannel(pixels, state.channels, ch, plane.data());
  }
  return true;
}

}  // namespace kwz
