// Reasons a reader gives for refusing a well-formed file whose samples the
// image record cannot take.
#pragma once

#include <string>

namespace kwz {

// The refusal for a maximum value the readers do not take (allowed: the one
// value they do take).
std::string MaxValueRefusal(int maxValue, int allowed);

}  // namespace kwz
