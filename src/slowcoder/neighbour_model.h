// The neighbour stage of the pixel model: a 5-symbol frequency model that
// says which neighbour (none, N, W, NE, NW) the pixel equals. Records are
// built per image for every equality pattern k and the slots (a, b) of the
// last two colours seen in the pixel's hash context; secondary contexts,
// found through three levels of identifiers handed out in order of first
// use, start as counters and are seeded from their record.
#pragma once

#include <cstdint>
#include <memory>

#include "rangecoder/range_coder.h"
#include "rangecoder/zeroed_array.h"

namespace kwz {

// Counts in 32 bits (records gain one count per pixel coded by a young
// secondary context, which 16 bits could not hold on a large image).
struct NeighbourModel {
  uint32_t f[5];
  uint32_t total;
  uint32_t limit;
  uint8_t countdown;  // a record's symbol count u; a context's learning countdown
  uint8_t increment;
};

inline constexpr int PatternCount = 15;

struct NeighbourRecords {
  // Builds the records for an image of n colours.
  void Build(uint32_t n);
  NeighbourModel& At(int k, int a, int b) { return records[number[k][a][b]]; }

  uint16_t number[PatternCount][5][5];
  NeighbourModel records[PatternCount * 25 + 1];
};

// The three levels of identifiers that give a pixel its secondary context.
// Level 1 is a direct table over its keys; levels 2 and 3, which hand out at
// most 65536 identifiers each, are hash tables. Tables are allocated once
// (zero = unassigned); a reset clears only what was handed out.
class ContextIds {
 public:
  static constexpr uint32_t Contexts = 65536;
  static constexpr uint32_t Level1Keys = 1024 * (PatternCount * 25 + 1);

  ContextIds();
  void Reset();
  // key1: the level-1 key (below Level1Keys). w: the pixel's W colour.
  uint32_t Find(uint32_t key1, uint32_t level2Bits, uint32_t w, bool useLevel3);
  uint32_t contextsUsed() const { return contextsUsed_; }

 private:
  // Identifiers by key, at most Contexts of them.
  class Level {
   public:
    Level();
    // The slot of key: its identifier, or empty.
    uint32_t SlotOf(uint32_t key) const;
    bool Assigned(uint32_t key) const { return slots_[SlotOf(key)].key != 0; }
    // The key's identifier, handing out the next one when the key is new;
    // past the cap every new key shares the last identifier.
    uint32_t Assign(uint32_t key);
    void Reset();
    uint32_t count() const { return count_; }

   private:
    static constexpr uint32_t Slots = 2 * Contexts;
    struct Slot {
      uint32_t key;  // key + 1; 0 = empty
      uint32_t id;
    };
    ZeroedArray<Slot> slots_;
    ScratchArray<uint32_t> used_;  // filled slots, for the reset
    uint32_t count_ = 0;
  };

  ZeroedArray<uint32_t> level1_;  // identifier + 1 by key; 0 = unassigned
  ScratchArray<uint32_t> used1_;
  uint32_t count1_ = 0;
  Level level2_, level3_;
  uint32_t contextsUsed_ = 0;
};

void EncodeNeighbourSymbol(RangeCoder& rc, const NeighbourModel& m, int s);
// -1 when the model has no total (cannot happen for data this model wrote).
int DecodeNeighbourSymbol(RangeCoder& rc, const NeighbourModel& m);
// The adaptation after coding s with m.
void UpdateNeighbourModel(NeighbourModel& m, int s);
// Seeds a secondary context (holding its raw counts) from its record.
void SeedNeighbourContext(NeighbourModel& ctx, const NeighbourModel& record);

}  // namespace kwz
