/*
 * Writes and reads the per-channel parameters of a filter-path payload in channel order; reading
 * checks each field before keeping it, then builds a position-to-channel index that the writer
 * expects the state to already hold.
 */
#include "container/channel_fields.h"

namespace kwz {

// Two bytes per pixel gives false, as does one byte that is not grey.
bool HasMaxErrorField(const ImageRecord& image) {
  const int b = image.bytesPerPixel();
  return (b == 1 && image.isGrey()) || b >= 3;
}

void WriteChannelFields(BitWriter& bs, const StreamState& state) {
  for (int c = 0; c < state.bytesPerPixel; ++c) {
    const ChannelRecord& rec = state.channels[c];
    // Position fills the low 2 bits and mode the upper 4: mode 5 at position 2 writes 22.
    bs.PutBits(static_cast<uint32_t>(rec.position | rec.mode << 2), 6);
    if (DecorrelatesOf(rec.mode)) bs.PutBits(rec.offset, 8);
    if (rec.position > 1) {
      bs.PutBits(static_cast<uint32_t>(rec.coef[0] + 64), 8);
      bs.PutBits(static_cast<uint32_t>(rec.coef[1] + 64), 8);
    }
    if (rec.position > 2) bs.PutBits(static_cast<uint32_t>(rec.coef[2] + 64), 8);
  }
}

bool ReadChannelFields(BitReader& bs, StreamState& state) {
  // Fields absent from the stream (offset, coefficients) keep their reset values.
  ResetChannels(state.channels);
  bool seen[4] = {};
  for (int c = 0; c < state.bytesPerPixel; ++c) {
    ChannelRecord& rec = state.channels[c];
    const uint32_t v = bs.GetBits(6);
    rec.position = static_cast<uint8_t>(v & 3);
    rec.mode = static_cast<uint8_t>(v >> 2);
    // Distinct positions below bytesPerPixel, one per channel, make a permutation.
    if (rec.position >= state.bytesPerPixel || seen[rec.position]) return false;
    if (!ModeFitsPosition(rec.mode, rec.position)) return false;
    seen[rec.position] = true;
    if (DecorrelatesOf(rec.mode)) rec.offset = static_cast<uint8_t>(bs.GetBits(8));
    if (rec.position > 1) {
      rec.coef[0] = static_cast<int32_t>(bs.GetBits(8)) - 64;
      rec.coef[1] = static_cast<int32_t>(bs.GetBits(8)) - 64;
    }
    if (rec.position > 2) rec.coef[2] = static_cast<int32_t>(bs.GetBits(8)) - 64;
  }
  // The inverse order is kept at the index of each position.
  for (int c = 0; c < state.bytesPerPixel; ++c) {
    // Channel 0 at position 2 sets channels[2].channelAtPosition to 0.
    state.channels[state.channels[c].position].channelAtPosition = static_cast<uint8_t>(c);
  }
  return true;
}

}  // namespace kwz
