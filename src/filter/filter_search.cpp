#include "filter/filter_search.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/bit_writer.h"
#include "filter/channel_coding.h"
#include "filter/channel_plan.h"
#include "filter/coder_workspace.h"
#include "filter/decorrelation_analysis.h"
#include "filter/filter_template.h"
#include "platform/thread_pool.h"
#include "filter/transpose.h"

namespace kwz {

namespace {

constexpr int64_t NoCost = 0x7FFFFFFF;

// The modes the search tries.
constexpr uint8_t Plain = MakeMode(0, false, false);
constexpr uint8_t MedModel = MakeMode(1, true, false);
constexpr uint8_t AdaptiveModel = MakeMode(2, true, false);
constexpr uint8_t Decorrelated = MakeMode(0, false, true);
constexpr uint8_t DecorrelatedMedModel = MakeMode(1, true, true);
constexpr uint8_t DecorrelatedAdaptiveModel = MakeMode(2, true, true);
// Kind 1 without the model flag, keeping the decorrelation of a mode.
uint8_t MedOf(uint8_t mode) { return static_cast<uint8_t>((mode & DecorrelateBit) | 1); }

// One trial coding of a channel: the channel, the mode tried, its cost.
struct Trial {
  int ch;
  uint8_t mode;
  int64_t cost = 0;
};

// What a trial coding needs of its own besides the coders' tables: the
// stream it writes and the plane. One per trial running at a time.
struct TrialSlot {
  BitWriter out;
  std::vector<uint8_t> plane;
};

// Trial codings of the central crop of an image.
class Search {
 public:
  Search(StreamState& state, const ImageRecord& image, TrialWindow window, ThreadPool* jobs,
         WorkPool<CoderWorkspace>& workspaces)
      : state_(state),
        window_(window),
        // When the window is the whole image, the slow coder's trials are
        // its real codings, so the choice rests on the sizes the record will
        // have (an estimate-only gradient model leaves out the training of
        // related correction entries and can rank the modes otherwise).
        estimateOnly_(!(state.slowCoder && window.w == image.width() &&
                        window.h == image.height())),
        jobs_(size_t{window.w} * window.h >= MinSamplesForThreads ? jobs : nullptr),
        workspaces_(workspaces) {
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
    const size_t streamSize = size_t{trial_->dataSize()} + CodingSlack;
    const size_t planeSize = size_t{window.w} * window.h;
    slots_ = std::make_unique<WorkPool<TrialSlot>>([streamSize, planeSize] {
      auto slot = std::make_unique<TrialSlot>();
      slot->out.BeginWrite(streamSize);
      slot->plane.resize(planeSize);
      return slot;
    });
  }

  // Per-channel mode search; returns the total cost T.
  int64_t ChooseModes(int fsq);
  // Returns the new total when transposing pays (the real image is then
  // transposed too), else the old one.
  int64_t TryTransposition(ImageRecord& image, int64_t total);
  // Returns 1 when the per-channel path stays, 0 for the joint path.
  int ChoosePath(int64_t total);
  // With real codings, a transpose taken on the channels' own codings is
  // kept for the slow coder's joint model only when the joint coding gains
  // too; otherwise the image is turned back.
  void CheckJointTranspose(ImageRecord& image);

 private:
  bool Slow() const { return state_.slowCoder != 0; }
  // Trial cost in bits: the fast coder's bits written plus its estimate of
  // the rest, or the slow coder's bytes actually written.
  int64_t Measure(BitWriter& out, uint32_t estimate) const {
    const int64_t bits = static_cast<int64_t>(out.bitsWritten());
    const int64_t cost = Slow() ? 8 * ((bits + 7) / 8) : bits + estimate + 32;
    out.RestartWrite();
    return std::min(cost, NoCost);
  }
  // A mode the encoder does not write (a slow-coder model that is missing)
  // counts as not tried.
  bool Untried(int ch, uint8_t mode) const {
    return !PlanChannel(mode, state_.channels[ch].position, ScopeOf(state_, false)).writable;
  }
  // Codes channel ch of the trial image with a mode. It reads only the
  // image and ch's own record, so trials can run at the same time, each on
  // a copy of the state.
  int64_t CodeChannel(int ch, uint8_t mode) const {
    if (Untried(ch, mode)) return NoCost;
    StreamState state = state_;
    state.channels[ch].mode = ModeForRows(mode, Slow(), trial_->width());
    auto slot = slots_->Take();
    auto workspace = workspaces_.Take();
    const uint32_t estimate =
        EncodeChannelPlane(slot->out, state, estimateOnly_, *trial_, ch, slot->plane.data(),
                           *workspace);
    return Measure(slot->out, estimate);
  }
  // Runs the trials, at the same time when threads are granted.
  void RunTrials(std::vector<Trial>& trials) const {
    RunTasks(jobs_, trials.size(),
             [&](size_t i) { trials[i].cost = CodeChannel(trials[i].ch, trials[i].mode); });
  }
  int64_t CodeJoint() {
    if (!ChannelsWritable(state_, true)) return NoCost;
    auto slot = slots_->Take();
    const uint32_t estimate =
        EncodeJoint(slot->out, state_, estimateOnly_, *trial_, *workspaces_.Take());
    return Measure(slot->out, estimate);
  }
  // Slow coder, three or more channels: joint trials with the models.
  // Returns true when a kind-2 joint coding was taken (no further trials).
  bool TryModelJoints(int64_t& total, int& perChannel);

  // The choice for one position, replayed in the order of the serial
  // search from the trial costs known so far.
  enum class Replay { Blocked, KindKnown, Done };
  struct Choice {
    int64_t best = NoCost;
    uint8_t mode = 0;
  };
  Replay ReplayPosition(int p, int k2, int fsq, Choice& choice, std::vector<Trial>& needed) const;

  StreamState& state_;
  TrialWindow window_;
  bool estimateOnly_;
  ThreadPool* jobs_;
  WorkPool<CoderWorkspace>& workspaces_;
  std::unique_ptr<ImageRecord> trial_;
  std::unique_ptr<WorkPool<TrialSlot>> slots_;
  bool transposed_ = false;  // the trial (and the real image) were transposed
  // Costs of the per-channel trials, by channel and mode.
  int64_t cost_[4][16] = {};
  bool known_[4][16] = {};
  int64_t channelCost_[4] = {};
  int k1_ = 0, k2_ = 0, kd_ = 0;  // channels that chose kind 1, kind 2, decorrelation
};

Search::Replay Search::ReplayPosition(int p, int k2, int fsq, Choice& choice,
                                      std::vector<Trial>& needed) const {
  const int ch = state_.channels[p].channelAtPosition;
  const int64_t samples = int64_t{window_.w} * window_.h;
  choice = Choice{};
  // Asks for the costs of the modes; true when all are known.
  auto have = [&](std::initializer_list<int> modes) {
    bool all = true;
    for (int mode : modes) {
      if (mode < 0 || known_[ch][mode]) continue;
      needed.push_back({ch, static_cast<uint8_t>(mode)});
      all = false;
    }
    return all;
  };
  auto tryMode = [&](int mode) {
    const int64_t cost = cost_[ch][mode];
    if (cost < choice.best) {
      choice.best = cost;
      choice.mode = static_cast<uint8_t>(mode);
    }
    return cost;
  };
  // Candidates more than 1/32 worse than the best so far are not pursued.
  auto closeToBest = [&](int64_t cost) { return cost < choice.best + choice.best / 32; };

  const int none = -1;
  // With the slow coder, a later position after a channel that chose kind 2
  // tries kind 2 alone: the joint path then codes every channel with the
  // gradient model, and on photographs the median model's trials there
  // never changed the choice.
  if (Slow() && p > 0 && k2 > 0) {
    const bool tryDecorrelated = fsq > 5;
    if (!have({AdaptiveModel, tryDecorrelated ? Decorrelated : none})) return Replay::Blocked;
    tryMode(AdaptiveModel);
    if (tryDecorrelated) tryMode(Decorrelated);
    if (!have({DecorrelatedAdaptiveModel})) {
      return FilterKindOf(choice.mode) == 2 ? Replay::KindKnown : Replay::Blocked;
    }
    tryMode(DecorrelatedAdaptiveModel);
    return Replay::Done;
  }
  // The median with the model flag and (after the first position) its
  // decorrelated form are always tried, the plain mode while no channel
  // chose kind 2.
  // With the slow coder the plain mode (its pixel model on the raw samples)
  // is tried only when the median model codes under 3 bits a sample: on a
  // photograph it never wins, and its trial is one of the costliest. (At 2
  // bits a rendered manual page lost the pixel model it codes smaller with.)
  const bool plainWithMed = !Slow();
  if (!have({k2 == 0 && plainWithMed ? Plain : none, MedModel,
             p > 0 ? DecorrelatedMedModel : none})) {
    return Replay::Blocked;
  }
  const bool tryPlain = k2 == 0 && (plainWithMed || cost_[ch][MedModel] < 3 * samples);
  if (tryPlain && !have({Plain})) return Replay::Blocked;
  if (tryPlain) tryMode(Plain);
  const int64_t costMed = tryMode(MedModel);
  const bool tryAdaptive = closeToBest(costMed) || k2 > 0;
  const bool tryDecorrelated = p > 0 && (!tryAdaptive || k2 == 0 || fsq > 5);
  if (!have({tryAdaptive ? AdaptiveModel : none, tryDecorrelated ? Decorrelated : none})) {
    return Replay::Blocked;
  }
  if (tryAdaptive) tryMode(AdaptiveModel);
  if (p > 0) {
    if (tryDecorrelated) tryMode(Decorrelated);
    const int64_t costDecorrelatedMed = tryMode(DecorrelatedMedModel);
    if (FilterKindOf(choice.mode) == 2 || closeToBest(costDecorrelatedMed)) {
      // A kind-2 best stays kind 2 whatever the decorrelated adaptive mode
      // costs: later positions can go on.
      if (!have({DecorrelatedAdaptiveModel})) {
        return FilterKindOf(choice.mode) == 2 ? Replay::KindKnown : Replay::Blocked;
      }
      tryMode(DecorrelatedAdaptiveModel);
    }
  }
  // Kind 1 without the model flag, for planes that code cheaply (the fast
  // coder only: the slow coder's pixel model takes no filter). It never
  // changes whether the channel chose kind 2.
  if (!Slow() && 3 * choice.best < 8 * samples && FilterKindOf(choice.mode) != 2) {
    if (!have({MedOf(choice.mode)})) return Replay::KindKnown;
    tryMode(MedOf(choice.mode));
  }
  return Replay::Done;
}

int64_t Search::ChooseModes(int fsq) {
  const int b = state_.bytesPerPixel;
  // Every round replays the positions in order as far as the known costs
  // allow and runs, together, every trial the serial search would certainly
  // (or, for the slow coder, most likely) make next: the ones a position
  // waits for, the kind-1 trial of a position whose kind is settled, and the
  // trials every later position makes whatever came before.
  Choice choices[4];
  for (;;) {
    std::vector<Trial> needed;
    int k2 = 0;
    int p = 0;
    for (; p < b; ++p) {
      const Replay r = ReplayPosition(p, k2, fsq, choices[p], needed);
      if (r == Replay::Blocked) break;
      k2 += FilterKindOf(choices[p].mode) == 2;
    }
    // The slow coder's later positions try kind 1 or kind 2 first, as the
    // earlier ones chose: with threads to spare the kind-2 trials, which a
    // photograph needs, go ahead; alone it waits.
    static constexpr uint8_t SlowAhead[2] = {AdaptiveModel, DecorrelatedAdaptiveModel};
    static constexpr uint8_t FastAhead[2] = {MedModel, DecorrelatedMedModel};
    const uint8_t* ahead = Slow() ? SlowAhead : FastAhead;
    for (int q = p + 1; q < b && (!Slow() || jobs_); ++q) {
      const int ch = state_.channels[q].channelAtPosition;
      for (int i = 0; i < 2; ++i) {
        if (!known_[ch][ahead[i]]) needed.push_back({ch, ahead[i]});
      }
    }
    if (needed.empty()) break;
    RunTrials(needed);
    for (const Trial& t : needed) {
      cost_[t.ch][t.mode] = t.cost;
      known_[t.ch][t.mode] = true;
    }
  }

  int64_t total = 0;
  for (int p = 0; p < b; ++p) {
    const int ch = state_.channels[p].channelAtPosition;
    const uint8_t bestMode = choices[p].mode;
    state_.channels[ch].mode = bestMode;
    total += choices[p].best;
    channelCost_[ch] = choices[p].best;
    k1_ += FilterKindOf(bestMode) == 1;
    k2_ += FilterKindOf(bestMode) == 2;
    kd_ += DecorrelatesOf(bestMode);
  }
  return total;
}

int64_t Search::TryTransposition(ImageRecord& image, int64_t total) {
  TransposeImage(*trial_);
  const int b = state_.bytesPerPixel;
  std::vector<Trial> trials;
  for (int p = 0; p < b; ++p) {
    const int ch = state_.channels[p].channelAtPosition;
    trials.push_back({ch, state_.channels[ch].mode});
  }
  // The trial gives up at the first channel that codes worse transposed.
  // With threads all channels are coded at once (the choice is the same);
  // alone, one after the other up to that channel.
  if (jobs_) RunTrials(trials);
  int64_t transposed = 0;
  bool ranThrough = true;
  for (int p = 0; p < b && ranThrough; ++p) {
    Trial& t = trials[static_cast<size_t>(p)];
    if (!jobs_) t.cost = CodeChannel(t.ch, t.mode);
    // Real codings of a grey image (the slow coder on the whole image):
    // the transpose also gets the other model, as the image had.
    if (!estimateOnly_ && b == 1 && (t.mode == MedModel || t.mode == AdaptiveModel)) {
      const uint8_t other = t.mode == MedModel ? AdaptiveModel : MedModel;
      const int64_t cost = CodeChannel(t.ch, other);
      if (cost < t.cost) {
        t.cost = cost;
        t.mode = other;
      }
    }
    transposed += t.cost;
    ranThrough = t.cost - t.cost / 256 <= channelCost_[t.ch];
  }
  if (ranThrough && transposed + transposed / 4096 < total) {
    TransposeImage(image);
    for (const Trial& t : trials) state_.channels[t.ch].mode = t.mode;
    transposed_ = true;
    return transposed;
  }
  TransposeImage(*trial_);
  return total;
}

void Search::CheckJointTranspose(ImageRecord& image) {
  // The joint model codes the pixels as they are and leaves them unchanged.
  if (!transposed_ || estimateOnly_ || !JointModelCodes(state_)) return;
  const int64_t transposedJoint = CodeJoint();
  TransposeImage(*trial_);
  if (CodeJoint() <= transposedJoint) {
    TransposeImage(image);
    transposed_ = false;
  } else {
    TransposeImage(*trial_);
  }
}

bool Search::TryModelJoints(int64_t& total, int& perChannel) {
  const int b = state_.bytesPerPixel;
  ChannelRecord saved[4];
  // Every channel gets the model of `mode`, keeping its decorrelation.
  auto setAll = [&](uint8_t mode) {
    std::copy(state_.channels, state_.channels + 4, saved);
    for (int c = 0; c < b; ++c) {
      state_.channels[c].mode = static_cast<uint8_t>((state_.channels[c].mode & DecorrelateBit) | mode);
    }
  };
  auto restore = [&] { std::copy(saved, saved + 4, state_.channels); };
  if (k1_ > 0) {
    setAll(MedModel);
    const int64_t joint = CodeJoint();
    if (joint <= total) {
      total = joint;
      perChannel = 0;
    } else {
      restore();
    }
  }
  if (perChannel != 0 && k2_ == 0) return false;
  setAll(AdaptiveModel);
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
    setAll(AdaptiveModel);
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
    AnalyseDecorrelation(image, {options.fsq, options.refine, slow}, state.channels,
                         options.analysis);
    if (options.templateUsage == 2 && TemplateApplies(options.templateValue, b, slow, options.maxError)) {
      ApplyTemplateModes(options.templateValue, b, state.channels);
      if (TemplateTransposed(options.templateValue)) TransposeImage(image);
      perChannel = TemplatePerChannel(options.templateValue);
    } else {
      WorkPool<CoderWorkspace> ownWorkspaces;
      Search search(state, image, window, options.jobs,
                    options.workspaces ? *options.workspaces : ownWorkspaces);
      int64_t total = search.ChooseModes(options.fsq);
      // Grey images try the transpose with the slow coder at every quality:
      // one more trial, and text or a scanned page often codes smaller so.
      if (options.fsq >= 7 || (slow && b == 1)) total = search.TryTransposition(image, total);
      perChannel = search.ChoosePath(total);
      if (!perChannel) search.CheckJointTranspose(image);
      if (options.templateUsage == 1) {
        options.templateValue = MakeTemplate(state.channels, b, slow, perChannel != 0,
                                             (image.layout() & TransposedFlag) != 0);
      }
    }
  }
  // Whatever chose the modes, the fast coder cannot use its model flag on
  // short rows; the same mode without it is used.
  for (int c = 0; c < b; ++c) {
    state.channels[c].mode = ModeForRows(state.channels[c].mode, slow, image.width());
  }
  return perChannel;
}

}  // namespace kwz
