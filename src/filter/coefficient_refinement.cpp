#include "filter/coefficient_refinement.h"

#include <algorithm>
#include <cstdlib>

#include "filter/least_squares.h"
#include "filter/residual_statistics.h"

namespace kwz {
namespace {

class Refinement {
 public:
  Refinement(const ImageRecord& image, int step, const LinearPrediction& fit, int32_t cost)
      : image_(image), step_(step), best_(fit), bestCost_(cost) {}

  // direction -1 lowers, +1 raises. The weights take turns; each step of a
  // weight is a trial with the other weight at its best value.
  void Sweep(int direction, int32_t startA, int32_t startB) {
    State state{{startA, startB}, {true, true}, 0, direction};
    // The trials that follow, as long as none improves, are known
    // beforehand: a batch of them is costed in one pass over the image and
    // then taken in order up to the first improvement, after which the next
    // batch starts from there. The trials and their outcome are those of
    // costing one candidate at a time.
    // Improvements tend to come in runs, which waste the rest of a batch:
    // the batch starts small after an improvement and grows while none comes.
    LinearPrediction batch[MaxFits];
    State after[MaxFits];
    int32_t costs[MaxFits];
    int size = 2;
    for (;;) {
      State probe = state;
      int n = 0;
      while (n < size && Next(probe, batch[n])) after[n++] = probe;
      if (n == 0) return;
      FitCosts(image_, batch, n, costs);
      int taken = 0;
      bool improved = false;
      while (taken < n && !improved) {
        const int i = taken++;
        if (costs[i] < bestCost_) {
          best_ = batch[i];
          bestCost_ = costs[i];
          improved = true;
        }
      }
      state = after[taken - 1];
      size = improved ? 2 : std::min(2 * size, MaxFits);
    }
  }

  const LinearPrediction& best() const { return best_; }
  int32_t bestCost() const { return bestCost_; }

 private:
  struct State {
    int32_t probe[2];
    bool active[2];
    int turn;  // the weight whose step comes next
    int direction;
  };

  // The next trial of a sweep given the best so far: weight w set to its
  // next value v, the other at its best. A weight drops out at its first
  // value past the limits or more than step_ from its best value.
  bool Next(State& s, LinearPrediction& candidate) const {
    while (s.active[0] || s.active[1]) {
      const int w = s.turn;
      s.turn ^= 1;
      if (!s.active[w]) continue;
      const int32_t v = s.probe[w] + s.direction;
      if (v < MinCoefficient || v > MaxCoefficient || std::abs(v - best_.coef[w]) > step_) {
        s.active[w] = false;
        continue;
      }
      s.probe[w] = v;
      candidate = best_;
      candidate.coef[w] = v;
      return true;
    }
    return false;
  }

  const ImageRecord& image_;
  const int step_;
  LinearPrediction best_;
  int32_t bestCost_;
};

}  // namespace

void RefineWeights(const ImageRecord& image, int step, LinearPrediction& fit, int32_t& cost) {
  const int32_t a = fit.coef[0];
  const int32_t b = fit.coef[1];
  Refinement search(image, step, fit, cost);
  search.Sweep(-1, a, b);
  search.Sweep(+1, a, b);
  fit = search.best();
  cost = search.bestCost();
}

}  // namespace kwz
