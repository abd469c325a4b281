#include "slowcoder/models/edge_rows.h"

namespace kwz::edge {

void Rows::Reset(uint32_t width) {
  width_ = width;
  stride_ = static_cast<size_t>(width) + LeftBorder + RightBorder;
  cells_.assign(stride_ * 5, Cell{72, 0});
  // The buffer before the first: StartRow makes buffer 0 the current row.
  current_ = 4;
  for (int r = 0; r < 6; ++r) {
    rows_[r] = cells_.data() + static_cast<size_t>((current_ + 5 - r % 5) % 5) * stride_ +
               LeftBorder;
  }
  sum_[0] = sum_[1] = 0;
  parity_ = 0;
}

void Rows::StartRow() {
  const int w = static_cast<int>(width_);
  // Right border of the finished row: cell w + k = cell w - 1 - k. A row
  // narrower than 6 would read before its left border; those reads take the
  // outermost border cell instead.
  Cell* done = rows_[0];
  for (int k = 0; k < RightBorder; ++k) {
    int from = w - 1 - k;
    if (from < -LeftBorder) from = -LeftBorder;
    done[w + k] = done[from];
  }
  current_ = (current_ + 1) % 5;
  for (int r = 0; r < 6; ++r) {
    rows_[r] = cells_.data() + static_cast<size_t>((current_ + 5 - r % 5) % 5) * stride_ +
               LeftBorder;
  }
  // Left border of the new row: cell -k = cell k - 1 of the row above.
  Cell* cur = rows_[0];
  const Cell* up = rows_[1];
  for (int k = 1; k <= LeftBorder; ++k) cur[-k] = up[k - 1];
  parity_ = 0;
  const Cell* r2 = rows_[2];
  const Cell* r4 = rows_[4];
  sum_[0] = cur[-4].m + cur[-2].m;
  sum_[1] = cur[-3].m + cur[-1].m;
  for (int c = -2; c <= 4; c += 2) sum_[0] += r2[c].m + r4[c].m;
  for (int c = -1; c <= 5; c += 2) sum_[1] += r2[c].m + r4[c].m;
}

}  // namespace kwz::edge
