// Huffman code lengths for a histogram, capped at MaxCodeLength.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fastcoder/code_table.h"

namespace kwz {
namespace {

// Depth of every leaf of a Huffman tree over `weight` (at least two leaves).
// Leaves are merged lightest first; equal weights go to the lower symbol
// first, and a leaf before a merged node of the same weight.
void HuffmanDepths(const std::vector<uint64_t>& weight, const std::vector<int>& symbol,
                   std::vector<int>& depth) {
  const int m = static_cast<int>(weight.size());
  std::vector<int> order(m);
  for (int i = 0; i < m; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return weight[a] != weight[b] ? weight[a] < weight[b] : symbol[a] < symbol[b];
  });

  // Nodes 0..m-1 are the sorted leaves, m.. the merged nodes in creation
  // order (whose weights never decrease, so both queues stay sorted).
  std::vector<uint64_t> w(2 * m - 1);
  std::vector<int> parent(2 * m - 1, -1);
  for (int i = 0; i < m; ++i) w[i] = weight[order[i]];
  int leaf = 0;
  int merged = m;
  int created = m;
  auto take = [&]() {
    if (leaf < m && (merged == created || w[leaf] <= w[merged])) return leaf++;
    return merged++;
  };
  while (created < 2 * m - 1) {
    const int a = take();
    const int b = take();
    w[created] = w[a] + w[b];
    parent[a] = created;
    parent[b] = created;
    ++created;
  }
  std::vector<int> nodeDepth(2 * m - 1, 0);
  for (int i = 2 * m - 3; i >= 0; --i) nodeDepth[i] = nodeDepth[parent[i]] + 1;
  depth.assign(m, 0);
  for (int i = 0; i < m; ++i) depth[order[i]] = nodeDepth[i];
}

}  // namespace

void BuildLengths(const uint32_t* counts, int n, uint8_t* lengths) {
  std::fill(lengths, lengths + n, uint8_t{0});
  std::vector<int> symbol;
  std::vector<uint64_t> weight;
  for (int s = 0; s < n; ++s) {
    if (counts[s] != 0) {
      symbol.push_back(s);
      weight.push_back(counts[s]);
    }
  }
  if (symbol.empty()) return;
  if (symbol.size() == 1) {
    // One used symbol still gets a 1-bit code, beside a partner.
    const int s = symbol[0];
    lengths[s] = 1;
    const int partner = s == 0 ? 1 : 0;
    if (partner < n) lengths[partner] = 1;
    return;
  }

  // While a leaf lies 16 or more deep, add to the weight of every such leaf
  // and rebuild. The step is 1; after many rounds (only very skewed
  // histograms of huge planes get there) it doubles each round so that the
  // loop stays short.
  std::vector<int> depth;
  for (int round = 0;; ++round) {
    HuffmanDepths(weight, symbol, depth);
    if (*std::max_element(depth.begin(), depth.end()) <= MaxCodeLength) break;
    const uint64_t step = round < 1024 ? 1 : uint64_t{1} << std::min(round - 1023, 40);
    for (size_t i = 0; i < depth.size(); ++i) {
      if (depth[i] > MaxCodeLength) weight[i] += step;
    }
  }
  for (size_t i = 0; i < symbol.size(); ++i) lengths[symbol[i]] = static_cast<uint8_t>(depth[i]);
}

}  // namespace kwz
