/*
 * Compares and upper-cases ASCII letters only; every other byte, UTF-8 included, passes through
 * unchanged, so case differences outside a-z still count.
 */
#include "app/text_case.h"

namespace kwz {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace kwz
