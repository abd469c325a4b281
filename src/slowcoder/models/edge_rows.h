// Row buffers of the edge model: five rows of cells (the current row and the
// four above it) used in rotation, so the current row reuses the buffer of
// the row five above and its m, read before a cell is written, is that of
// the cell five rows up. Each row has 4 border cells on the left and 6 on
// the right, so that no neighbour read needs a bounds test.
//
// Also the two running sums of m (one per column parity) that tell whether a
// neighbourhood of every other column in the current row and the rows two
// and four above is all zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kwz::edge {

struct Cell {
  uint8_t v;  // reconstructed sample
  uint8_t m;  // |sample - prediction|
};

class Rows {
 public:
  static constexpr int LeftBorder = 4;
  static constexpr int RightBorder = 6;

  // Every cell of every buffer becomes {72, 0}; the first StartRow begins row 0.
  void Reset(uint32_t width);
  // Before each row: mirror the right border of the finished row, rotate,
  // mirror the left border of the new row from the row above, clear the
  // parity, and recompute both running sums.
  void StartRow();

  // Column 0 of the row r above the current one (r = 0..4); row(5) is the
  // current buffer too, whose unwritten cells still hold the row five above.
  Cell* row(int r) const { return rows_[r]; }

  // After the sample at column x: add its m to the running sum of the
  // current parity, drop the cells that leave the window, toggle the parity.
  inline void Advance(uint32_t x, int m) {
    const Cell* c0 = rows_[0] + x;
    const Cell* c2 = rows_[2] + x;
    const Cell* c4 = rows_[4] + x;
    sum_[parity_] += m - c0[-4].m - (c2[-2].m - c2[6].m) - (c4[-2].m - c4[6].m);
    parity_ ^= 1;
  }
  // R: the running sum of the current column parity is 0.
  bool QuietColumns() const { return sum_[parity_] == 0; }

 private:
  std::vector<Cell> cells_;
  uint32_t width_ = 0;
  size_t stride_ = 0;
  int current_ = 0;  // buffer index of the current row
  Cell* rows_[6] = {};
  int32_t sum_[2] = {0, 0};
  int parity_ = 0;
};

}  // namespace kwz::edge
