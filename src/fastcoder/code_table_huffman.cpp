// Huffman code lengths for a histogram, capped at MaxCodeLength.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fastcoder/code_table.h"

namespace kwz {
namespace {

// Huffman trees over a fixed set of leaves whose weights only grow between
// builds; the buffers and the leaf order are kept from one build to the next.
class HuffmanBuilder {
 public:
  HuffmanBuilder(std::vector<uint64_t> weight, std::vector<int> symbol)
      : weight_(std::move(weight)), symbol_(std::move(symbol)) {
    const int m = static_cast<int>(weight_.size());
    order_.resize(m);
    for (int i = 0; i < m; ++i) order_[i] = i;
    w_.resize(2 * m - 1);
    parent_.resize(2 * m - 1);
    nodeDepth_.resize(2 * m - 1);
    depth_.resize(m);
  }

  std::vector<uint64_t>& weight() { return weight_; }
  const std::vector<int>& depth() const { return depth_; }

  // Depth of every leaf. Leaves are merged lightest first; equal weights go
  // to the lower symbol first, and a leaf before a merged node of the same
  // weight.
  int Build() {
    const int m = static_cast<int>(weight_.size());
    SortLeaves();
    // Nodes 0..m-1 are the sorted leaves, m.. the merged nodes in creation
    // order (their weights never decrease, so both queues stay sorted).
    for (int i = 0; i < m; ++i) w_[i] = weight_[order_[i]];
    int leaf = 0;
    int merged = m;
    int created = m;
    auto take = [&]() {
      if (leaf < m && (merged == created || w_[leaf] <= w_[merged])) return leaf++;
      return merged++;
    };
    while (created < 2 * m - 1) {
      const int a = take();
      const int b = take();
      w_[created] = w_[a] + w_[b];
      parent_[a] = created;
      parent_[b] = created;
      ++created;
    }
    nodeDepth_[2 * m - 2] = 0;
    for (int i = 2 * m - 3; i >= 0; --i) nodeDepth_[i] = nodeDepth_[parent_[i]] + 1;
    int deepest = 0;
    for (int i = 0; i < m; ++i) {
      depth_[order_[i]] = nodeDepth_[i];
      deepest = std::max(deepest, nodeDepth_[i]);
    }
    return deepest;
  }

 private:
  bool Lighter(int a, int b) const {
    return weight_[a] != weight_[b] ? weight_[a] < weight_[b] : symbol_[a] < symbol_[b];
  }

  // Insertion sort: after the first build the order is nearly right.
  void SortLeaves() {
    for (size_t i = 1; i < order_.size(); ++i) {
      const int x = order_[i];
      size_t j = i;
      for (; j > 0 && Lighter(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = x;
    }
  }

  std::vector<uint64_t> weight_;
  std::vector<int> symbol_;
  std::vector<int> order_;
  std::vector<uint64_t> w_;
  std::vector<int> parent_;
  std::vector<int> nodeDepth_;
  std::vector<int> depth_;
};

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
  HuffmanBuilder huffman(std::move(weight), symbol);
  for (int round = 0; huffman.Build() > MaxCodeLength; ++round) {
    const uint64_t step = round < 1024 ? 1 : uint64_t{1} << std::min(round - 1023, 40);
    for (size_t i = 0; i < symbol.size(); ++i) {
      if (huffman.depth()[i] > MaxCodeLength) huffman.weight()[i] += step;
    }
  }
  for (size_t i = 0; i < symbol.size(); ++i) lengths[symbol[i]] = static_cast<uint8_t>(huffman.depth()[i]);
}

}  // namespace kwz
