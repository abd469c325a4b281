// Fixed tables and small helpers of the fast coder's model: match lengths,
// state escalation limits, zero-run classes, and the stack of match states.
#pragma once

#include <cstdint>

namespace kwz {

inline constexpr int RankContextCount = 256;
inline constexpr int CandidateCount = 64;
inline constexpr int MatchStateCount = 5;

// Match length by the length index carried in the low bits of a match symbol.
inline constexpr uint16_t lenTable[32] = {5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,
                                          16, 17, 18, 19, 20, 21, 22, 23,  24,  25,  27,
                                          30, 35, 43, 56, 77, 111, 166, 255, 399, 632};
inline constexpr int MaxMatchLength = 632;

// A match of at least stateLimit[cur] bytes in state cur (1..4) escalates the
// state; state 5 never escalates (index 0 and 5 are unused).
inline constexpr uint16_t stateLimit[6] = {0, 6, 8, 12, 20, 0};

// Zero runs (filter kind 2): class z of ZeroRunTable stands for
// zeroRunBase[z] + an extra field of zeroRunExtra[z] bits.
inline constexpr uint16_t zeroRunBase[24] = {6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,  17,
                                             18, 19, 20, 21, 22, 24, 28, 36, 52,  84,  148, 276};
inline constexpr uint8_t zeroRunExtra[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0};
inline constexpr int MinZeroRun = 6;
inline constexpr int MaxZeroRun = 276;

// Bytes of a short copy.
inline constexpr int UnitFor(int filterKind) { return filterKind == 0 ? 3 : 4; }
// Total count at which a model-flag (4096) or plain (256) rank list halves.
inline constexpr uint32_t MaxTotalFor(int modelFlag) { return modelFlag ? 4096u : 256u; }
// Number of activity classes of a model-flag plane.
inline constexpr int ClassCountFor(int filterKind, uint32_t size) {
  const bool large = size >= 131072;
  return filterKind == 2 ? (large ? 10 : 8) : (large ? 8 : 6);
}

// Far copies: an 11-bit low part after a CopyTable symbol >= 24; they copy
// FarCopyLength bytes.
inline constexpr int FarCopySymbol = 24;
inline constexpr int FarCopyLowBits = 11;
inline constexpr int FarCopyLength = 12;

// The states remembered across escapes: distinct, all above the current
// state, at most four. Starts as 2, 3, 4, 5 with 2 on top.
class StateStack {
 public:
  StateStack() : depth_(4) {
    states_[0] = 5;
    states_[1] = 4;
    states_[2] = 3;
    states_[3] = 2;
  }
  bool empty() const { return depth_ == 0; }
  bool full() const { return depth_ == 4; }
  int depth() const { return depth_; }
  // Top state; the stack must not be empty.
  int top() const { return states_[depth_ - 1]; }
  int Pop() { return states_[--depth_]; }
  // The stack must not be full.
  void Push(int state) { states_[depth_++] = static_cast<uint8_t>(state); }

 private:
  uint8_t states_[4];
  int depth_;
};

}  // namespace kwz
