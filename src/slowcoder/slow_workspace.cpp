/*
 * Defined here, where the table types are complete, so unique_ptr can delete them.
 */
#include "slowcoder/slow_workspace.h"

#include "slowcoder/models/edge_model.h"
#include "slowcoder/models/gradient_model.h"
#include "slowcoder/pixel_model.h"

namespace kwz {

SlowWorkspace::SlowWorkspace() = default;
SlowWorkspace::~SlowWorkspace() = default;

}  // namespace kwz
