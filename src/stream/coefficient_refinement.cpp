/*
 * Improves the two weights of a linear fit by stepping each one a unit at a time and keeping any
 * setting that FitCosts prices strictly lower. RefineWeights sweeps downwards and then upwards
 * from the starting weights, updating the caller's fit and cost in place.
 */
#include "stream/coefficient_refinement.h"

#include <cstdlib>

#include "stream/least_squares.h"
#include "stream/residual_statistics.h"

namespace kwz {
namespace {

class Refinement {
 public:
  Refinement(const ImageRecord& image, int step, const LinearPrediction& fit, int32_t cost)
      : image_(image), step_(step), best_(fit), bestCost_(cost) {}

  // direction -1 lowers, +1 raises.
  void Sweep(int direction, int32_t startA, int32_t startB) {
    int32_t probe[2] = {startA, startB};
    bool active[2] = {true, true};
    while (active[0] || active[1]) {
      for (int w = 0; w < 2; ++w) {
        if (!active[w]) continue;
        const int32_t v = probe[w] + direction;
        // A weight stops at the coefficient range or once it is more than step from the current
        // best, which moves with each improvement, so the walk can go further than step units from
        // where it started.
        if (v < MinCoefficient || v > MaxCoefficient || std::abs(v - best_.coef[w]) > step_) {
          active[w] = false;
          continue;
        }
        probe[w] = v;
        Try(w, v);
      }
    }
  }

  const LinearPrediction& best() const { return best_; }
  int32_t bestCost() const { return bestCost_; }

 private:
  // Weight w set to v, the other at its best value.
  void Try(int w, int32_t v) {
    LinearPrediction candidate = best_;
    candidate.coef[w] = v;
    int32_t cost = 0;
    FitCosts(image_, &candidate, 1, &cost);
    if (cost < bestCost_) {
      best_ = candidate;
      bestCost_ = cost;
    }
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
