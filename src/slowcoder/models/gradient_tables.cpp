/*
 * Holds the gradient model's constant tables: the plane coder's coefficients, an interleaved
 * variant built from them, the neighbour blend weights per selector, and the weight-context
 * thresholds per ratio class. InterleavedCoefficients derives its set from Plane on every call, so
 * both coders start from one table.
 */
#include "slowcoder/models/gradient_tables.h"

namespace kwz {

namespace {

constexpr GradientCoefficients Plane = {
    {-0.05f, -0.07f, 0.3f, 0.18f, -0.03f, 0.04f, 0.06f, -0.01f, 0.06f, 0.16f,
     0.0f,   -0.01f, -0.1f, -0.02f, 0.05f, 0.05f, 0.06f, 0.0f,  0.04f, 0.02f,
     0.04f,  0.02f,  0.04f, 0.05f,  0.07f, 0.0f,  0.03f, 0.02f},
    {0.0108f, 0.0069f, 0.0054f, 0.0052f, 0.0042f, 0.0042f, 0.0042f, 0.0039f, 0.0035f, 0.0035f,
     0.0028f, 0.0028f, 0.0027f, 0.0026f, 0.0026f, 0.0024f, 0.0023f, 0.0023f, 0.0022f, 0.0021f,
     0.0019f, 0.0019f, 0.0017f, 0.0017f, 0.0015f, 0.0015f, 0.0011f, 0.0009f}};

}  // namespace

const GradientCoefficients& PlaneCoefficients() { return Plane; }

GradientCoefficients InterleavedCoefficients() {
  // Works on a copy, so the shared Plane table returned by PlaneCoefficients stays unchanged.
  GradientCoefficients c = Plane;
  // Folds input i+16 into input i, e.g. base[0] = -0.05 + 0.06 = 0.01.
  for (int i = 0; i < 12; ++i) c.base[i] = c.base[i] + c.base[i + 16];
  // Entries 12 to 15 keep their plane values; only 16 onward are replaced.
  for (int i = 16; i < GradientInputs; ++i) {
    c.base[i] = 0.0f;
    c.rate[i] = 0.0024f;
  }
  return c;
}

const float NeighbourMix[4][6] = {{0.4f, 0.1f, 0.15f, 0.23f, 0.04f, 0.03f},
                                  {0.26f, 0.23f, 0.13f, 0.12f, 0.15f, 0.12f},
                                  {0.27f, 0.22f, 0.26f, 0.08f, 0.12f, 0.05f},
                                  {0.3f, 0.14f, 0.08f, 0.22f, 0.18f, 0.09f}};

const ContextThresholds WeightContextThresholds[6] = {
    {{6, 14, 28}, {4, 8, 26}, {4096, 6144, 13056}, {10240, 14336, 26624, 36864}},
    {{4, 15, 42}, {1, 8, 19}, {2560, 6912, 11264}, {10240, 28672, 71680, 139264}},
    {{5, 14, 21}, {4, 9, 25}, {3840, 8448, 12032}, {16384, 26624, 43008, 83968}},
    {{6, 11, 20}, {5, 11, 23}, {2816, 5888, 10496}, {22528, 32768, 51200, 131072}},
    {{0, 11, 30}, {7, 13, 22}, {4352, 8448, 14848}, {16384, 38912, 57344, 94208}},
    {{7, 10, 31}, {-1, 11, 21}, {-256, 1024, 5888}, {-2048, -2048, -2048, 145408}}};

}  // namespace kwz
