#include "filter/channel_plan.h"

#include "slowcoder/slow_coder.h"

namespace kwz {

namespace {

// The step by path, coder and filter kind. The fast coder's model flag
// changes only the coder's contexts; the slow coder's model takes the place
// of the step, per channel, or, on the joint path, for the whole image.
//
//                            kind 0     kind 1   kind 2
//   per channel, fast        Quantize   Med      Adaptive
//   per channel, slow        Quantize   Med*     None*      * lossless only
//   joint (each channel)     Quantize   Med      None       kind 2 only decorrelates
//   slow, model flag         -          Model    Model      - no model for kind 0
constexpr PlaneStep PerChannelFast[3] = {PlaneStep::Quantize, PlaneStep::Med, PlaneStep::Adaptive};
constexpr PlaneStep PerChannelSlow[3] = {PlaneStep::Quantize, PlaneStep::Med, PlaneStep::None};
constexpr PlaneStep Joint[3] = {PlaneStep::Quantize, PlaneStep::Med, PlaneStep::None};

}  // namespace

PlanScope ScopeOf(const StreamState& state, bool joint) {
  return {state.slowCoder != 0, state.maxError, joint, state.bytesPerPixel};
}

ChannelPlan PlanChannel(uint8_t mode, int position, const PlanScope& scope) {
  ChannelPlan plan;
  if (!ModeFitsPosition(mode, position)) return plan;
  const int kind = FilterKindOf(mode);
  const int flag = ModelFlagOf(mode);
  plan.coding = {kind, flag, scope.maxError, false};
  plan.readable = plan.writable = true;
  if (scope.slowCoder && flag) {
    plan.readable = plan.writable = SlowModelAvailable(kind);
    // The gradient model's interleaved coder takes 3 and 4 bytes per pixel
    // (one byte per pixel goes to its plane coder).
    if (scope.joint && kind == 2 && scope.bytesPerPixel == 2) plan.readable = plan.writable = false;
  }
  if (scope.joint) {
    // A model codes the whole image (see JointCoding); otherwise every
    // channel takes its step.
    plan.step = Joint[kind];
  } else if (!scope.slowCoder) {
    plan.step = PerChannelFast[kind];
  } else if (flag) {
    plan.step = PlaneStep::Model;
  } else {
    plan.step = PerChannelSlow[kind];
    // Near-lossless, the pixel model codes the quantised plane unfiltered:
    // a filtered kind has no encoding its decoder undoes.
    if (scope.maxError > 0 && kind != 0) plan.writable = false;
  }
  return plan;
}

ChannelPlan PlanOf(const StreamState& state, int ch, bool joint) {
  return PlanChannel(state.channels[ch].mode, state.channels[ch].position, ScopeOf(state, joint));
}

bool ModesWritable(const uint8_t modeAt[4], const PlanScope& scope) {
  for (int p = 0; p < scope.bytesPerPixel; ++p) {
    if (!PlanChannel(modeAt[p], p, scope).writable) return false;
  }
  // A joint image is decoded with the kind and model flag of one channel.
  if (scope.slowCoder && scope.joint) {
    for (int p = 1; p < scope.bytesPerPixel; ++p) {
      if (ModelFlagOf(modeAt[p]) != ModelFlagOf(modeAt[0])) return false;
      if (ModelFlagOf(modeAt[p]) && FilterKindOf(modeAt[p]) != FilterKindOf(modeAt[0])) return false;
    }
  }
  return true;
}

bool ChannelsWritable(const StreamState& state, bool joint) {
  uint8_t modeAt[4] = {};
  for (int p = 0; p < state.bytesPerPixel; ++p) {
    modeAt[p] = state.channels[state.channels[p].channelAtPosition].mode;
  }
  return ModesWritable(modeAt, ScopeOf(state, joint));
}

ChannelCoding JointCoding(const StreamState& state) {
  if (!state.slowCoder) return {0, 0, state.maxError, false};
  const uint8_t mode = state.channels[0].mode;
  return {FilterKindOf(mode), ModelFlagOf(mode), state.maxError, false};
}

bool JointModelCodes(const StreamState& state) {
  return state.slowCoder && JointCoding(state).modelFlag;
}

uint8_t ModeForRows(uint8_t mode, bool slowCoder, uint32_t rowLength) {
  constexpr uint32_t MaxRowWithoutModelFlag = 4;
  if (slowCoder || rowLength > MaxRowWithoutModelFlag) return mode;
  return static_cast<uint8_t>(mode & ~ModelFlagBit);
}

}  // namespace kwz
