// Decimal number reading for settings and switches.
#pragma once

namespace kwz {

// Reads an optionally signed decimal number at the start of text the way
// atoi does (leading white space, one sign, digits), saturating at the int
// range instead of overflowing. Returns false, leaving value alone, when no
// digit follows.
bool ReadLeadingInt(const char* text, int& value);

// Adds one decimal digit to a non-negative value, saturating at INT_MAX.
int AppendDigit(int value, char digit);

}  // namespace kwz
