#include "stream/filter_search.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "slowcoder/slow_coder.h"
#include "stream/archive_file.h"
#include "stream/bit_stream.h"
#include "stream/channel_coding.h"
#include "stream/coder_workspace.h"
#include "stream/decorrelation_analysis.h"
#include "stream/filter_template.h"
#include "stream/transpose.h"

namespace kwz {

namespace {

constexpr int64_t NoCost = 0x7FFFFFFF;
// The fast coder's model flag needs rows longer than this.
constexpr uint32_t MaxRowWithoutModelFlag = 4;

uint8_t ModeForRow(uint8_t mode, uint32_t rowLength) {
  return rowLength <= MaxRowWithoutModelFlag ? static_cast<uint8_t>(mode & ~ModelFlagBit) : mode;
}

void StripModelFlagForRow(StreamState& state, uint32_t rowLength) {
  for (int c = 0; c < state.bytesPerPixel; ++c) {
    state.channels[c].mode = ModeForRow(state.channels[c].mode, rowLength);
  }
}

// Trial codings of the central crop of an image.
class Search {
 public:
  Search(StreamState& state, const ImageRecord& image, TrialWindow window)
      : state_(state), window_(window) {
    trial_ = AllocImage(static_cast<int>(window.w), static_cast<int>(window.h),
                        image.bitsPerPixel(), false, false);
    trial_->setFormat(static_cast<uint8_t>(image.format() & ~PaletteFlag));
    const size_t rowBytes = size_t{window.w} * image.bytesPerPixel();
    const uint32_t top = (image.height() - window.h) / 2;
    const uint32_t left = (image.width() - window.w) / 2;
    for (uint32_t y = 0; y < window.h; ++y) {
      std::memcpy(trial_->row(y), image.row(top + y) + size_t{left} * image.bytesPerPixel(),
                  rowBytes);
    }
    bs_.BeginWrite(size_t{trial_->dataSize()} + CodingSlack);
    plane_.resize(size_t{window.w} * window.h);
  }

  // Per-channel mode search; returns the total cost T.
  int64_t ChooseModes(int fsq);
  // Returns the new total when transposing pays (the real image is then
  // transposed too), else the old one.
  int64_t TryTransposition(ImageRecord& image, int64_t total);
  // Returns 1 when the per-channel path stays, 0 for the joint path.
  int ChoosePath(int64_t total);

 private:
  bool Slow() const { return state_.slowCoder != 0; }
  // Trial cost in bits: the fast coder's estimate, or the slow coder's
  // bytes actually written.
  int64_t Measure() {
    const int64_t bits = static_cast<int64_t>(bs_.bitsWritten());
    const int64_t cost = Slow() ? 8 * ((bits + 7) / 8) : bits + state_.estimatedBits + 32;
    bs_.RestartWrite();
    return std::min(cost, NoCost);
  }
  // A mode whose slow-coder model is missing counts as not tried.
  bool Untried(uint8_t mode) const {
    return Slow() && (mode & ModelFlagBit) && !SlowModelAvailable(FilterKindOf(mode));
  }
  int64_t CodeChannel(int ch, uint8_t mode) {
    if (Untried(mode)) return NoCost;
    // The fast coder cannot use its model flag on short rows.
    state_.channels[ch].mode = Slow() ? mode : ModeForRow(mode, trial_->width());
    EncodeChannelPlane(bs_, state_, *trial_, ch, plane_.data(), workspace_);
    state_.channels[ch].mode = mode;
    return Measure();
  }
  int64_t CodeJoint() {
    for (int c = 0; c < state_.bytesPerPixel; ++c) {
      if (Untried(state_.channels[c].mode)) return NoCost;
    }
    EncodeJoint(bs_, state_, *trial_, workspace_);
    return Measure();
  }
  // Slow coder, three or more channels: joint trials with the models.
  // Returns true when a kind-2 joint coding was taken (no further trials).
  bool TryModelJoints(int64_t& total, int& perChannel);

  StreamState& state_;
  TrialWindow window_;
  std::unique_ptr<ImageRecord> trial_;
  BitStream bs_;
  std::vector<uint8_t> plane_;
  // Shared by all trial codings.
  CoderWorkspace workspace_;
  int64_t channelCost_[4] = {};
  int k1_ = 0, k2_ = 0, kd_ = 0;  // channels that chose kind 1, kind 2, decorrelation
};

int64_t Search::ChooseModes(int fsq) {
  int64_t total = 0;
  const int64_t samples = int64_t{window_.w} * window_.h;
  for (int p = 0; p < state_.bytesPerPixel; ++p) {
    const int ch = state_.channels[p].channelAtPosition;
    int64_t best = NoCost;
    uint8_t bestMode = 0;
    auto tryMode = [&](uint8_t mode) {
      const int64_t cost = CodeChannel(ch, mode);
      if (cost < best) {
        best = cost;
        bestMode = mode;
      }
      return cost;
    };
    // Candidates more than 1/32 worse than the best so far are not pursued.
    auto closeToBest = [&](int64_t cost) { return cost < best + best / 32; };

    if (k2_ == 0) tryMode(0);
    const int64_t cost5 = tryMode(5);
    bool tryDecorrelated = p > 0;
    bool tryPlainDecorrelated = p > 0;
    if (closeToBest(cost5) || k2_ > 0) {
      tryMode(6);
      tryPlainDecorrelated = k2_ == 0 || fsq > 5;
    }
    if (tryDecorrelated) {
      if (tryPlainDecorrelated) tryMode(8);
      const int64_t cost13 = tryMode(13);
      if (FilterKindOf(bestMode) == 2 || closeToBest(cost13)) tryMode(14);
    }
    // Kind 1 without the model flag, for planes that code cheaply (the
    // fast coder only: the slow coder's pixel model takes no filter).
    if (!Slow() && 3 * best < 8 * samples && FilterKindOf(bestMode) != 2) {
      tryMode(static_cast<uint8_t>((bestMode & DecorrelateBit) | 1));
    }

    state_.channels[ch].mode = bestMode;
    total += best;
    channelCost_[ch] = best;
    k1_ += FilterKindOf(bestMode) == 1;
    k2_ += FilterKindOf(bestMode) == 2;
    kd_ += DecorrelatesOf(bestMode);
  }
  return total;
}

int64_t Search::TryTransposition(ImageRecord& image, int64_t total) {
  TransposeImage(*trial_);
  int64_t transposed = 0;
  bool ranThrough = true;
  for (int p = 0; p < state_.bytesPerPixel && ranThrough; ++p) {
    const int ch = state_.channels[p].channelAtPosition;
    const int64_t cost = CodeChannel(ch, state_.channels[ch].mode);
    transposed += cost;
    ranThrough = cost - cost / 256 <= channelCost_[ch];
  }
  if (ranThrough && transposed + transposed / 4096 < total) {
    TransposeImage(image);
    return transposed;
  }
  TransposeImage(*trial_);
  return total;
}

bool Search::TryModelJoints(int64_t& total, int& perChannel) {
  const int b = state_.bytesPerPixel;
  ChannelRecord saved[4];
  auto setAll = [&](uint8_t low) {
    std::copy(state_.channels, state_.channels + 4, saved);
    for (int c = 0; c < b; ++c) {
      state_.channels[c].mode = static_cast<uint8_t>((state_.channels[c].mode & DecorrelateBit) | low);
    }
  };
  auto restore = [&] { std::copy(saved, saved + 4, state_.channels); };
  if (k1_ > 0) {
    setAll(5);
    const int64_t joint = CodeJoint();
    if (joint <= total) {
      total = joint;
      perChannel = 0;
    } else {
      restore();
    }
  }
  if (perChannel != 0 && k2_ == 0) return false;
  setAll(6);
  if (k2_ == b && kd_ == b - 1) {
    perChannel = 0;
    return true;
  }
  const int64_t joint = CodeJoint();
  if (joint > total) {
    restore();
    return false;
  }
  total = joint;
  perChannel = 0;
  if (kd_ != b - 1) {
    setAll(6);
    for (int p = 1; p < b; ++p) state_.channels[state_.channels[p].channelAtPosition].mode |= DecorrelateBit;
    const int64_t decorrelated = CodeJoint();
    if (decorrelated <= joint) {
      total = decorrelated;
    } else {
      restore();
    }
  }
  return true;
}

int Search::ChoosePath(int64_t total) {
  int perChannel = 1;
  if (Slow() && state_.bytesPerPixel >= 3 && TryModelJoints(total, perChannel)) return 0;
  // The plain joint trials run only when no channel chose kind 2 (the joint
  // path has no kind 2) and there is more than one channel.
  if (k2_ > 0 || state_.bytesPerPixel < 2) return perChannel;
  const std::vector<uint8_t> pixels(trial_->pixels(), trial_->pixels() + trial_->dataSize());
  ChannelRecord saved[4];
  std::copy(state_.channels, state_.channels + 4, saved);

  for (int c = 0; c < state_.bytesPerPixel; ++c) state_.channels[c].mode &= ~ModelFlagBit;
  const int64_t joint = CodeJoint();
  if (joint <= total) {
    total = joint;
    perChannel = 0;
  } else {
    std::copy(saved, saved + 4, state_.channels);
  }

  // The untouched image, coded once (always tried with the slow coder).
  if ((joint < total + total / 8 || Slow()) && k1_ + kd_ > 0) {
    std::copy(state_.channels, state_.channels + 4, saved);
    for (int c = 0; c < state_.bytesPerPixel; ++c) state_.channels[c].mode = 0;
    std::memcpy(trial_->pixels(), pixels.data(), pixels.size());
    if (CodeJoint() <= total) {
      perChannel = 0;
    } else {
      std::copy(saved, saved + 4, state_.channels);
    }
  }
  return perChannel;
}

}  // namespace

TrialWindow TrialWindowFor(uint32_t width, uint32_t height, int fsq, int slowCoder) {
  if (fsq >= 9) return {width, height};
  const int64_t k = slowCoder + 1 + fsq;
  const int64_t m = std::max(width, height);
  int64_t s = ((((k + 1) * m) >> 4) + 3) & ~int64_t{3};
  s = std::max(s, 64 * k);
  return {static_cast<uint32_t>(std::min<int64_t>(width, s)),
          static_cast<uint32_t>(std::min<int64_t>(height, s))};
}

int ChooseFilters(StreamState& state, ImageRecord& image, SearchOptions& options) {
  const int b = state.bytesPerPixel;
  const bool slow = state.slowCoder != 0;
  const TrialWindow window = TrialWindowFor(image.width(), image.height(), options.fsq,
                                            state.slowCoder);
  int perChannel = 0;
  if (window.w < 4 || window.h < 3) {
    // Too small to measure anything: the whole image is coded untouched.
    ResetChannels(state.channels);
  } else {
    AnalyseDecorrelation(image, {options.fsq, options.refine, slow}, state.channels);
    state.estimateOnly = 1;
    if (options.templateUsage == 2 && TemplateApplies(options.templateValue, b, slow, options.maxError)) {
      ApplyTemplateModes(options.templateValue, b, state.channels);
      if (TemplateTransposed(options.templateValue)) TransposeImage(image);
      perChannel = TemplatePerChannel(options.templateValue);
    } else {
      Search search(state, image, window);
      int64_t total = search.ChooseModes(options.fsq);
      if (options.fsq >= 7) total = search.TryTransposition(image, total);
      perChannel = search.ChoosePath(total);
      if (options.templateUsage == 1) {
        options.templateValue = MakeTemplate(state.channels, b, slow, perChannel != 0,
                                             (image.layout() & TransposedFlag) != 0);
      }
    }
  }
  // Whatever chose the modes, the fast coder cannot use its model flag on
  // short rows; the same mode without it is used.
  if (!slow) StripModelFlagForRow(state, image.width());
  return perChannel;
}

}  // namespace kwz
