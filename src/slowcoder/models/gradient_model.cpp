#include "slowcoder/models/gradient_model.h"

namespace kwz {

GradientModelTables& GradientTablesOf(SlowWorkspace& ws) {
  if (!ws.gradient) ws.gradient = std::make_unique<GradientModelTables>();
  return *ws.gradient;
}

}  // namespace kwz
