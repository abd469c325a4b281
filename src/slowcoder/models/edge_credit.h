// Crediting of neighbouring contexts after a sample of the edge model: while
// a context is young, what it just saw is also added to the contexts that
// differ from it in one step of activity or in one digit, and the mirrored
// contexts (digits reflected) learn the negated residual.
#pragma once

#include <cstdint>

#include "slowcoder/models/edge_context_table.h"
#include "rangecoder/value_models.h"

namespace kwz::edge {

struct CodedContext {
  int32_t ctx;        // the context just used
  uint8_t digit[9];   // its digits
  int32_t esc;        // its escape context
  int32_t symbol;     // quantising map of the reconstructed residual
  int32_t mirrored;   // quantising map of the negated reconstructed residual
};

// models: the model's contexts. Call only while word 0 of models[c.ctx] is
// below 16384.
void CreditNeighbours(ContextTable& models, BucketModelTable& table, const CodedContext& c);

}  // namespace kwz::edge
