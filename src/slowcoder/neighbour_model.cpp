#include "slowcoder/neighbour_model.h"

#include <algorithm>
#include <array>

namespace kwz {

namespace {

// Equality pattern bits: 0 N=NW, 1 W=NW, 2 NE=NW, 3 NE=N, 4 W=NE, 5 W=N.
constexpr uint8_t Patterns[PatternCount] = {0, 1, 2, 4, 8, 10, 13, 16, 17, 22, 32, 35, 36, 56, 63};

// Starts a record for pattern p; true when the combination (a, b) can use it.
// Slots: 0 none, 1 N, 2 W, 3 NE, 4 NW.
bool InitRecord(NeighbourModel& m, int p, int a, int b, uint32_t n) {
  m = NeighbourModel{};
  uint32_t* f = m.f;
  f[1] = f[2] = f[3] = f[4] = 2;
  // Equal neighbours pool their frequency in the first of them (N, W, NE,
  // NW order); each donor gives once.
  if (p & 4) {
    f[3] += f[4];
    f[4] = 0;
  } else if (p & 2) {
    f[2] += f[4];
    f[4] = 0;
  } else if (p & 1) {
    f[1] += f[4];
    f[4] = 0;
  }
  if (p & 16) {
    f[2] += f[3];
    f[3] = 0;
  } else if (p & 8) {
    f[1] += f[3];
    f[3] = 0;
  }
  if (p & 32) {
    f[1] += f[2];
    f[2] = 0;
  }
  uint32_t u = 2 + (f[2] != 0) + (f[3] != 0) + (f[4] != 0);
  if (n < u) {
    f[0] = 0;
    --u;
  } else {
    f[0] = 2;
  }
  m.countdown = static_cast<uint8_t>(u);
  if (f[a] == 0 || f[b] == 0 || n < u) return false;
  const uint32_t g = 1u << (5 - u);
  f[a] += g;
  f[b] += g;
  m.increment = static_cast<uint8_t>(g);
  m.limit = 64 * g;
  m.total = f[0] + f[1] + f[2] + f[3] + f[4];
  return true;
}

void BuildRecords(NeighbourRecords& r, uint32_t n) {
  uint32_t next = 0;
  for (int k = 0; k < PatternCount; ++k) {
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        // A combination that cannot use its record shares it with the next.
        r.number[k][a][b] = static_cast<uint16_t>(next);
        if (InitRecord(r.records[next], Patterns[k], a, b, n)) ++next;
      }
    }
  }
}

}  // namespace

void NeighbourRecords::Build(uint32_t n) {
  // The records depend on n only up to 5 colours: each start is made once
  // and copied for every image.
  static const auto starts = [] {
    std::array<NeighbourRecords, 6> s{};
    for (uint32_t i = 0; i < s.size(); ++i) BuildRecords(s[i], i);
    return s;
  }();
  *this = starts[std::min<uint32_t>(n, 5)];
}

ContextIds::Level::Level() : slots_(Slots), used_(Contexts) {}

uint32_t ContextIds::Level::SlotOf(uint32_t key) const {
  uint32_t s = (key * 2654435761u) >> 15;  // 17 bits
  while (slots_[s].key != 0 && slots_[s].key != key + 1) s = (s + 1) & (Slots - 1);
  return s;
}

uint32_t ContextIds::Level::Assign(uint32_t key) {
  const uint32_t s = SlotOf(key);
  if (slots_[s].key != 0) return slots_[s].id;
  if (count_ >= Contexts) return Contexts - 1;
  slots_[s] = Slot{key + 1, count_};
  used_[count_] = s;
  return count_++;
}

void ContextIds::Level::Reset() {
  for (uint32_t i = 0; i < count_; ++i) slots_[used_[i]].key = 0;
  count_ = 0;
}

ContextIds::ContextIds() : level1_(Level1Keys), used1_(Level1Keys) {}

void ContextIds::Reset() {
  for (uint32_t i = 0; i < count1_; ++i) level1_[used1_[i]] = 0;
  count1_ = 0;
  level2_.Reset();
  level3_.Reset();
  contextsUsed_ = 0;
}

uint32_t ContextIds::Find(uint32_t key1, uint32_t level2Bits, uint32_t w, bool useLevel3) {
  uint32_t id1 = level1_[key1];
  if (id1 == 0) {
    used1_[count1_] = key1;
    id1 = level1_[key1] = ++count1_;
  }
  // Level 2 has no cap of its own in the format; past 65536 identifiers new
  // keys share the last one so that the context table cannot overflow.
  const uint32_t id2 = level2_.Assign(8 * (id1 - 1) + level2Bits);
  uint32_t c = id2;
  if (useLevel3) {
    uint32_t key3 = 16 * id2 + (w & 15);
    if (!level3_.Assigned(key3) && level3_.count() > 53248) key3 |= 15;
    // Likewise capped: the key | 15 fallback alone could still pass 65536.
    c = level3_.Assign(key3);
  }
  if (c >= contextsUsed_) contextsUsed_ = c + 1;
  return c;
}

void EncodeNeighbourSymbol(RangeCoder& rc, const NeighbourModel& m, int s) {
  uint32_t low = 0;
  for (int i = 0; i < s; ++i) low += m.f[i];
  rc.EncodeRange(low, low + m.f[s], m.total);
}

int DecodeNeighbourSymbol(RangeCoder& rc, const NeighbourModel& m) {
  if (m.total == 0) return -1;
  const uint32_t t = rc.GetTarget(m.total);
  uint32_t low = 0;
  for (int s = 0; s < 5; ++s) {
    if (t < low + m.f[s]) {
      rc.RemoveRange(low, low + m.f[s], m.total);
      return s;
    }
    low += m.f[s];
  }
  return -1;  // the frequencies do not add up to the total
}

void UpdateNeighbourModel(NeighbourModel& m, int s) {
  if (m.limit < m.total && (m.f[s] + 8 + m.increment < m.total || m.total > 16384)) {
    m.total = 0;
    for (uint32_t& f : m.f) {
      f -= f >> 1;
      m.total += f;
    }
    if (m.limit < 256 && m.countdown == 0) m.limit = 256;
    if (m.limit < m.total && m.increment < 15) m.increment = 15;
  }
  m.f[s] += m.increment;
  m.total += m.increment;
}

void SeedNeighbourContext(NeighbourModel& ctx, const NeighbourModel& record) {
  ctx.total = 0;
  for (int i = 0; i < 5; ++i) {
    ctx.f[i] = ctx.f[i] * record.increment + (21 * record.f[i] + record.total - 1) / record.total;
    ctx.total += ctx.f[i];
  }
  ctx.limit = record.limit;
  ctx.increment = record.increment;
  ctx.countdown = static_cast<uint8_t>(8 * record.countdown);
}

}  // namespace kwz
