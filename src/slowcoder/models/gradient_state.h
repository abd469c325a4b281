// State of one gradient model: the sample cells of the last five rows, the
// adaptive weight sets, the bias-correction tables and the coding contexts,
// plus what one prediction leaves behind for the adaptation that follows it.
//
// Values are in sixteenths of a sample (a sample s is held as 16 s).
//
// Rows: five buffers of cells, each a row of `width` cells with 8 border
// cells on the left and 5 on the right, so that no neighbour access needs a
// bounds test. row[0] points at the current column of the current row,
// row[k] at the same column k rows above; the current row reuses the buffer
// of the row five above, whose cells are stale until written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "slowcoder/models/gradient_tables.h"
#include "rangecoder/value_models.h"
#include "core/residual_tables.h"
#include "core/stream_state.h"

namespace kwz {

struct PixelCell {
  int16_t v;    // reconstructed sample x 16
  int16_t u;    // v minus the position's reference (the reference itself before coding)
  int16_t e;    // v minus the adaptive prediction P1
  int16_t ae;   // |e|
  int16_t gW;   // |v - left v|
  int16_t gN;   // |v - above v|
  int16_t gNW;  // |v - above-left v|
  int16_t gNE;  // |v - above-right v|
  uint8_t s;    // class of the coded residual: 2 below the dead zone, 1 in it, 0 above
  uint8_t m;    // |residual| in samples, low 8 bits
};

// Weights and statistics of one weight context: 64 words.
struct alignas(64) WeightSet {
  float w[GradientInputs];  // weights of the 28 inputs
  float q[GradientInputs];  // smoothed squares of the inputs
  float cov;                // smoothed (sample - blend)(own - blend)
  float var;                // smoothed (own - blend)^2
  float reg;                // regularisation multiplier, climbs from 1 toward 10
  float unused0;
  int32_t count;            // updates so far (0 = never used)
  int32_t unused1[3];
};
static_assert(sizeof(WeightSet) == 256);

struct CorrectionEntry {
  uint8_t shift;
  uint8_t count;
  int16_t sum;
};

inline constexpr int CorrectionStages = 5;
inline constexpr int CorrectionEntries = 32768;

// The large tables of one model, in one block from the page allocator.
struct GradientBlock {
  WeightSet sets[WeightContexts + 1];  // set 0 is the default set
  CorrectionEntry stages[CorrectionStages][CorrectionEntries];
  ParityModel parity[TernaryContexts];
  uint16_t setOfContext[WeightContexts];  // 0 = no set handed out yet
};

// Where a model stands in the interleaved coder; a plane has no neighbours.
enum class GradientLayout { Plane, Position0, Position1, Position2 };

struct GradientModel {
  // --- fixed for one coding ---
  GradientBlock* block = nullptr;  // owned by whoever made the model
  int ch = 0;                 // channel number (position) for the magnitude contexts
  bool decorrelate = false;   // the channel at position ch is predicted from earlier ones
  uint32_t width = 0;
  int lo = 0, hi = 0;         // dead zone of the ternary digits: -16e - 7 .. 16e + 8
  int threshold = 1;          // T = 4e + 1 of the correction stages
  const GradientCoefficients* coef = nullptr;
  const ResidualTables* maps = nullptr;
  bool generalise = true;     // false while the filter search only measures
  int16_t bucketBase[260];    // 256 ch + 16 bucket(i)

  // --- rows ---
  std::vector<PixelCell> cells;     // five buffers of width + 13 cells
  PixelCell* row[5] = {};           // current column, 0 = current row
  std::vector<WeightSet*> setRows;  // two rows of width + 4 entries
  WeightSet** setCur = nullptr;     // current row's entry of the current column
  WeightSet** setAbove = nullptr;   // row above, same column
  int nextSet = 1;

  // --- left by GradientPredict for GradientUpdate ---
  alignas(16) float x[GradientInputs];  // inputs, centred on the mean after the prediction
  float mean = 0, own = 0, blend = 0;
  WeightSet* chosen = nullptr;
  int32_t P1 = 0;
  uint32_t p[CorrectionStages + 1] = {};  // running predictions p0..p5 (32-bit wrapping)
  int32_t stageIndex[CorrectionStages] = {};
  int act = 15;
  int tern = 0;
  int ctxPos = 0, ctxNeg = 0;
  int digit[5] = {};  // a, b, c, d', e'

  // Buffer b's cell of column c (c from -8 to width + 4).
  PixelCell* Buffer(int b) { return cells.data() + static_cast<size_t>(b) * (width + 13) + 8; }
};

// Prepares a model (its block given) for a coding of rows of `width`
// samples: fresh weight sets, correction tables and contexts, zero row
// buffers and set-pointer rows all at set 0.
// decorrelate: the channel at position ch is predicted from earlier ones
// (interleaved images only).
void SetupGradientModel(GradientModel& m, uint32_t width, int ch, bool decorrelate,
                        const ChannelCoding& coding, const GradientCoefficients& coef,
                        const ResidualTables& maps);

// Moves the model from the end of a finished row to the first column of the
// next one: set-pointer rows, the finished row's right border, the buffer
// rotation, the new row's left border.
void StartNextRow(GradientModel& m);

// Copies the cells of column cap (the last right border cell) and below into
// the left border of a row: cell -k = cell min(k - 1, width + 4).
void MirrorLeftBorder(PixelCell* dst, const PixelCell* src, uint32_t width);

// The set of a weight context, handed out (cleared) on first use.
WeightSet* SetOfContext(GradientModel& m, int context, bool* fresh);

}  // namespace kwz
