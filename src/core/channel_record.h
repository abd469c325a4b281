// Per-channel parameters of the filter path: where a channel stands in the
// coding order, how it is filtered and how it is predicted from the channels
// coded before it.
#pragma once

#include <cstdint>

namespace kwz {

// Bits of ChannelRecord::mode.
inline constexpr uint8_t FilterKindMask = 0x03;  // 0, 1 or 2
inline constexpr uint8_t ModelFlagBit = 0x04;    // the coder's own modelling mode
inline constexpr uint8_t DecorrelateBit = 0x08;  // predicted from earlier channels

struct ChannelRecord {
  uint8_t position = 0;           // place of channel c (the index) in the coding order
  uint8_t channelAtPosition = 0;  // the record at index p names the channel coded at position p
  uint8_t mode = 0;
  uint8_t offset = 0;             // subtracted by the decorrelation
  int32_t coef[3] = {0, 0, 0};    // weights in 1/128, each -64..191
};

inline int FilterKindOf(uint8_t mode) { return mode & FilterKindMask; }
inline int ModelFlagOf(uint8_t mode) { return (mode >> 2) & 1; }
inline bool DecorrelatesOf(uint8_t mode) { return (mode & DecorrelateBit) != 0; }

inline constexpr uint8_t MakeMode(int kind, bool modelFlag, bool decorrelate) {
  return static_cast<uint8_t>(kind | (modelFlag ? ModelFlagBit : 0) | (decorrelate ? DecorrelateBit : 0));
}

// The modes a record may give the channel at `position`: filter kinds 0 to
// 2 only, and no decorrelation at position 0 (nothing is coded before it).
inline bool ModeFitsPosition(uint8_t mode, int position) {
  return FilterKindOf(mode) != 3 && !(position == 0 && DecorrelatesOf(mode));
}

// Identity order, no decorrelation, kind 0: the table every image starts from.
inline void ResetChannels(ChannelRecord channels[4]) {
  for (int c = 0; c < 4; ++c) {
    channels[c] = ChannelRecord{};
    channels[c].position = static_cast<uint8_t>(c);
    channels[c].channelAtPosition = static_cast<uint8_t>(c);
  }
}

}  // namespace kwz
