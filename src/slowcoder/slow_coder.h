// The slow coder: range-coded context models chosen by the channel's
// filter kind and model flag.
//
//   model flag 1, kind 1  edge-context model     (plane entry for 8-bit
//   model flag 1, kind 2  gradient model          planes, image entry else)
//   model flag 0          the pixel model (value set + colour indexes)
//
// Kind 0 with the model flag has no model: the encoder is never asked for
// it, and the decoder refuses such a stream as bad data.
#pragma once

#include <cstdint>

#include "image/image_record.h"
#include "slowcoder/slow_workspace.h"
#include "core/bit_reader.h"
#include "core/bit_writer.h"
#include "core/channel_record.h"
#include "core/stream_state.h"

namespace kwz {

// True when the slow coder has the model for channels of this filter kind
// with the model flag (kind 1: edge-context model, kind 2: gradient model).
// The filter search does not try, and a template does not apply, a mode
// whose model is missing.
bool SlowModelAvailable(int filterKind);

// True when the pixel model can code the image exactly: no pixel of up to 8
// bits holds a value wider than the depth (see ValuesFitDepth).
bool SlowCodesExactly(const ImageHeader& header, const uint8_t* data);

// Codes the image or plane described by header (bits per pixel = 8 for a
// channel plane, whose rows are `width` bytes) as coding says. channels: the
// image's channel table, which the models of an interleaved image
// decorrelate with. recon receives the values the decoder will reconstruct
// where a model codes near-losslessly; it may be data itself. The pixel
// model leaves data unchanged.
void SlowEncode(BitWriter& out, const ChannelCoding& coding, const ChannelRecord channels[4],
                SlowWorkspace& ws, const ImageHeader& header, uint8_t* data, uint8_t* recon);
// Frees the tables of every model that none of the `count` codings uses: a
// search's trials may have made them all, and the image's own coding, which
// runs beside the largest buffers, needs only its own.
void KeepModelTablesFor(SlowWorkspace& ws, const ChannelCoding* codings, int count);

// False when the stream is bad.
bool SlowDecode(BitReader& in, const ChannelCoding& coding, const ChannelRecord channels[4],
                SlowWorkspace& ws, const ImageHeader& header, uint8_t* data);

}  // namespace kwz
