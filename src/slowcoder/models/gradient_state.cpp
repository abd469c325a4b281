#include "slowcoder/models/gradient_state.h"

#include <algorithm>
#include <cstring>


namespace kwz {

void SetupGradientModel(GradientModel& m, uint32_t width, int ch, bool decorrelate,
                        const ChannelCoding& coding, const GradientCoefficients& coef,
                        const ResidualTables& maps) {
  GradientBlock& b = *m.block;

  m.ch = ch;
  m.decorrelate = decorrelate;
  m.width = width;
  m.coef = &coef;
  m.maps = &maps;
  m.generalise = !coding.estimateOnly;

  for (auto& stage : b.stages) std::fill(std::begin(stage), std::end(stage), CorrectionEntry{5, 2, 0});
  std::fill(std::begin(b.parity), std::end(b.parity), ParityModel{{4096, 2048, 2816, 2816}});

  const int e = coding.maxError;
  m.threshold = 4 * e + 1;
  m.lo = -16 * e - 7;
  m.hi = 16 * e + 8;

  // Sets are handed out in order of first use and cleared then; set 0 is
  // the default set every set-pointer entry starts with.
  std::memset(b.setOfContext, 0, sizeof b.setOfContext);
  std::memset(&b.sets[0], 0, sizeof(WeightSet));
  b.sets[0].reg = 1.0f;
  m.nextSet = 1;
  m.setRows.assign(2 * (size_t{width} + 4), &b.sets[0]);
  m.setCur = m.setRows.data() + 2;
  m.setAbove = m.setRows.data() + width + 4 + 2;

  m.cells.assign(5 * (size_t{width} + 13), PixelCell{});
  for (int k = 0; k < 5; ++k) m.row[k] = m.Buffer(k);

  for (int i = 0; i < 260; ++i) {
    m.bucketBase[i] = static_cast<int16_t>(256 * ch + 16 * PredictionBucketOf[i]);
  }
  std::fill(std::begin(m.x), std::end(m.x), 0.0f);
  m.mean = m.own = m.blend = 0.0f;
  m.act = 15;
}

void MirrorLeftBorder(PixelCell* dst, const PixelCell* src, uint32_t width) {
  // A row narrower than 3 cells has fewer than 8 cells to mirror: the last
  // right border cell stands in for the missing ones.
  const int cap = static_cast<int>(width) + 4;
  for (int k = 1; k <= 8; ++k) dst[-k] = src[std::min(k - 1, cap)];
}

void StartNextRow(GradientModel& m) {
  const int w = static_cast<int>(m.width);

  // Set-pointer rows: close the finished row, swap, open the new one.
  WeightSet** finished = m.setCur - w - 2;
  WeightSet** above = m.setAbove - w - 2;
  finished[w + 2] = finished[w + 3] = finished[w + 1];
  WeightSet** current = above;
  current[0] = current[1] = finished[2];
  m.setCur = current + 2;
  m.setAbove = finished + 2;

  std::fill(std::begin(m.x), std::end(m.x), 0.0f);
  m.mean = m.own = m.blend = 0.0f;

  PixelCell* done = m.row[0] - w;
  for (int k = 0; k < 5; ++k) done[w + k] = done[w - 1 - k];

  PixelCell* oldest = m.row[4] - w;
  for (int k = 4; k > 0; --k) m.row[k] = m.row[k - 1] - w;
  m.row[0] = oldest;
  MirrorLeftBorder(m.row[0], m.row[1], m.width);
  m.row[0][0].u = 0;
}

WeightSet* SetOfContext(GradientModel& m, int context, bool* fresh) {
  GradientBlock& b = *m.block;
  uint16_t& number = b.setOfContext[context];
  *fresh = number == 0;
  if (number == 0) {
    number = static_cast<uint16_t>(m.nextSet++);
    std::memset(&b.sets[number], 0, sizeof(WeightSet));
  }
  return &b.sets[number];
}

}  // namespace kwz
