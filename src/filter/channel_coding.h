// Driving the filters and the coder over the channels of an image on the
// filter path: per channel (each channel coded as a plane of its own) or
// joint (all channels transformed in place, the interleaved image coded once).
//
// The channel table, maxError and slowCoder come from state; estimateOnly
// says whether the coding is only measured (the filter search's trials), and
// the encoders return the fast coder's estimate of the coded size then.
// With the slow coder a channel with the model flag goes to the coder
// unfiltered: the model predicts (and reconstructs near-losslessly) itself.
// In near-lossless mode the encoders write the reconstructed values of every
// channel but the last back into the image, so that later channels are
// predicted from what the decoder will see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "image/image_record.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/stream_state.h"
#include "filter/coder_workspace.h"
#include "platform/thread_pool.h"

namespace kwz {

// plane: room for width x height bytes. The coders take their working
// memory from the caller, who codes many planes with it.
uint32_t EncodeChannelPlane(BitWriter& out, const StreamState& state, bool estimateOnly,
                            ImageRecord& image, int ch, uint8_t* plane,
                            CoderWorkspace& workspace);
// Codes every channel in position order (the per-channel path), calling
// channelDone(position) after each on this thread. With jobs, channels are
// coded at the same time into parts of their own, joined in position order:
// the bytes are those of coding them one after the other. How many at once
// is ChannelsAtOnce's choice.
// With dropImage, lossless channels that cannot all be coded at once beside
// the image are all prepared first (their filters at the same time, with
// jobs); the image's pixel pages are then given back (they read as zeros
// after), the planes are coded as many at a time as PlanesCodedAtOnce says,
// and each is freed once coded, so that the image is not held beside the
// coders' memory. Returns true when the pixels were given back.
bool EncodeChannelPlanes(BitWriter& out, const StreamState& state, ImageRecord& image,
                         WorkPool<CoderWorkspace>& workspaces, ThreadPool* jobs,
                         const std::function<void(int)>& channelDone, bool dropImage = false);
// Memory each thread beside the caller's may add to a coding of channels.
inline constexpr size_t ChannelBytesPerThread = size_t{32} << 20;
// How many channels of `samples` samples EncodeChannelPlanes codes at the
// same time with `threads` threads beside the caller's: as many as the
// threads' share of memory holds, one at least (large planes go one by one,
// each with the coders' own memory only once).
size_t ChannelsAtOnce(size_t samples, int channels, unsigned threads);

// How many of the planes of an image whose pixel pages were given back
// (EncodeChannelPlanes with dropImage) are coded at the same time.
size_t PlanesCodedAtOnce(size_t samples, int channels, unsigned threads);

bool DecodeChannelPlane(BitReader& in, const StreamState& state, ImageRecord& image, int ch,
                        uint8_t* plane, CoderWorkspace& workspace);
// Decodes every channel of the per-channel path, calling channelDone(position)
// on this thread after each. The coded parts follow one another without
// lengths, so one thread decodes them in turn; with jobs, a free thread
// undoes the filters and puts the planes into the image meanwhile, in
// position order (the decorrelation reads the channels before). False when
// the stream is bad.
bool DecodeChannelPlanes(BitReader& in, const StreamState& state, ImageRecord& image,
                         CoderWorkspace& workspace, ThreadPool* jobs,
                         const std::function<void(int)>& channelDone);
// Memory the planes decoded ahead of their restoring may add: a part of the
// restore's 32 MB beside the image, which the image's own plane and the
// coded bytes share.
inline constexpr size_t DecodeAheadBytes = size_t{8} << 20;
// How many planes of `samples` samples DecodeChannelPlanes holds at once:
// one alone, more (each decoded while an earlier one is restored) as far as
// DecodeAheadBytes allows.
size_t PlanesDecodedAtOnce(size_t samples, int channels, unsigned threads);

// Changes the image's pixel bytes: the coded form is left in place. Unless
// JointKeepsPixels: a lossless joint coding by a slow-coder model (which
// writes back its reconstruction, the pixels themselves) or of channels
// none of which is decorrelated or filtered.
bool JointKeepsPixels(const StreamState& state);
uint32_t EncodeJoint(BitWriter& out, const StreamState& state, bool estimateOnly,
                     ImageRecord& image, CoderWorkspace& workspace);
bool DecodeJoint(BitReader& in, const StreamState& state, ImageRecord& image,
                 CoderWorkspace& workspace);

}  // namespace kwz
