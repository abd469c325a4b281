// Compile-time unrolling of short loops over the bytes of a pixel, which the
// optimiser leaves rolled at -O2.
#pragma once

#include <type_traits>
#include <utility>

namespace kwz {

// Calls f(std::integral_constant<int, I>{}) for I = 0 .. N - 1 in order.
template <int N, typename F>
inline void Unrolled(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) { (f(std::integral_constant<int, I>{}), ...); }
  (std::make_integer_sequence<int, N>{});
}

}  // namespace kwz
