#include "app/decimal.h"

#include <cctype>
#include <climits>

namespace kwz {

bool ReadLeadingInt(const char* text, int& value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!std::isdigit(*p)) return false;
  // Accumulate the magnitude up to one past INT_MAX, which is enough to
  // saturate on either side.
  const long long limit = static_cast<long long>(INT_MAX) + 1;
  long long magnitude = 0;
  for (; std::isdigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) magnitude = limit;
  }
  long long signedValue = negative ? -magnitude : magnitude;
  if (signedValue > INT_MAX) signedValue = INT_MAX;
  value = static_cast<int>(signedValue);
  return true;
}

int AppendDigit(int value, char digit) {
  const int d = digit - '0';
  if (value > (INT_MAX - d) / 10) return INT_MAX;
  return value * 10 + d;
}

}  // namespace kwz
