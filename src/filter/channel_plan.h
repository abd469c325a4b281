// How a channel of the filter path is coded, decided in one place for the
// filter search, the template check, the encoder and the decoder: which
// combinations of the channel's mode, the coder and the error bound a record
// may carry and this encoder writes, what runs on the plane around the
// coder, and what the coder is told.
#pragma once

#include <cstdint>

#include "core/channel_record.h"
#include "core/stream_state.h"

namespace kwz {

// What runs on a channel's plane before the coder and, undone, after the
// decoder.
enum class PlaneStep : uint8_t {
  None,      // nothing: the coder takes the (decorrelated) samples
  Quantize,  // quantisation with step 2e + 1 only (nothing when lossless)
  Med,       // the median edge detector (kind 1)
  Adaptive,  // the two-stage adaptive predictor (kind 2)
  Model,     // a slow-coder model predicts and reconstructs the plane itself
};

// What a channel's plan depends on besides its mode and position.
struct PlanScope {
  bool slowCoder = false;
  int maxError = 0;
  bool joint = false;  // the interleaved image is coded once (else a plane per channel)
  int bytesPerPixel = 1;
};
PlanScope ScopeOf(const StreamState& state, bool joint);

struct ChannelPlan {
  bool readable = false;  // a record may carry it: the decoder undoes it
  bool writable = false;  // this encoder codes it (and the decoder undoes that)
  PlaneStep step = PlaneStep::None;
  ChannelCoding coding;   // per channel: what the coder is told (not estimateOnly)
};

// The plan of a channel with `mode` at `position`.
ChannelPlan PlanChannel(uint8_t mode, int position, const PlanScope& scope);
// The plan of channel ch of the image.
ChannelPlan PlanOf(const StreamState& state, int ch, bool joint);

// True when the encoder codes channels with these modes (by position):
// every plan writable and, on the slow coder's joint path, one model or
// none for the whole image.
bool ModesWritable(const uint8_t modeAt[4], const PlanScope& scope);
bool ChannelsWritable(const StreamState& state, bool joint);

// What the coder of a joint image is told: the fast coder codes its bytes
// without the model flag; the slow coder as channel 0 says (a writable
// table gives every channel the same model flag, and the same kind with
// it). With the slow coder's model flag, the model codes the whole image
// and no channel takes its step.
ChannelCoding JointCoding(const StreamState& state);
bool JointModelCodes(const StreamState& state);

// The mode a channel is coded with on rows of rowLength bytes: the fast
// coder's model flag needs rows of more than 4 bytes, and is dropped on
// shorter ones.
uint8_t ModeForRows(uint8_t mode, bool slowCoder, uint32_t rowLength);

}  // namespace kwz
