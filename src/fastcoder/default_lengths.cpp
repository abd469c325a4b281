// Built-in code lengths of the eighteen tables, decoded at compile time from
// a compact form: tables 5..9 as one hexadecimal digit per symbol, the others
// as runs of (length, count).
#include <array>
#include <cstdint>

#include "fastcoder/code_table.h"

namespace kwz {
namespace {

// Alphabet size of each table, in table order; DefaultsComplete checks every default set against
// these counts.
constexpr int kAlphabetSizes[TableCount] = {3,   4,   5,   6,   7,   128, 128, 128, 128,
                                            128, 32,  24,  257, 257, 257, 257, 257, 257};

// A run of `count` consecutive symbols that all get code length `length`; list entries left out of
// an initializer are {0, 0} and add no symbols.
struct Run {
  uint8_t length;
  uint16_t count;
};

// Tables 5..9, symbol 0 first.
constexpr const char* kMatchDigits[5] = {
    "54546565656666767676767777777777" "77777777777777777777777888888888"
    "88888888888888888888888888888888" "88888888888888888989999999999999",
    "66746775677567767776778677867786" "77867786778677867787778777877887"
    "78877887788778877887788788877887" "88878887889788978887888788878887",
    "66667773667777856677788667778886" "67778896777788967777889677778897"
    "77888897778888977788889777888897" "77888897778889977788899777889997",
    "56666676777778836666777788888895" "66777787888899956677778888889996"
    "777777888899999677778888889999a6" "77778888989999a6777788889999a9a7",
    "66666666777777777777666555555565" "77777777888888888899877666677788"
    "7777888888889999999988777777889a" "778888889999999999a99888778889aa",
};

// The other tables as runs; an entry with count 0 ends a list.
constexpr Run kRuns[TableCount][16] = {
    {{1, 1}, {2, 2}},
    {{1, 1}, {3, 2}, {2, 1}},
    {{1, 1}, {3, 1}, {4, 2}, {2, 1}},
    {{2, 1}, {3, 4}, {2, 1}},
    {{2, 1}, {4, 1}, {5, 2}, {4, 2}, {1, 1}},
    {}, {}, {}, {}, {},
    {{3, 1}, {4, 2}, {5, 7}, {6, 14}, {3, 1}, {4, 1}, {5, 2}, {6, 4}},
    {{4, 8}, {5, 16}},
    {{6, 1}, {3, 1}, {4, 2}, {5, 6}, {6, 9}, {7, 13}, {8, 20}, {9, 27}, {10, 178}},
    {{6, 1}, {3, 1}, {4, 2}, {5, 6}, {6, 9}, {7, 13}, {8, 20}, {9, 27}, {10, 178}},
    {{6, 1}, {3, 2}, {4, 4}, {5, 7}, {6, 6}, {7, 7}, {8, 9}, {9, 10}, {10, 14}, {11, 17},
     {12, 152}, {13, 28}},
    {{5, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 3}, {7, 4}, {8, 6}, {9, 7}, {10, 8}, {11, 11},
     {12, 21}, {13, 186}},
    {{4, 1}, {2, 1}, {3, 3}, {4, 2}, {5, 2}, {6, 3}, {7, 2}, {8, 4}, {9, 4}, {10, 7}, {11, 8},
     {12, 13}, {13, 205}, {14, 2}},
    {{3, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 5}, {11, 9},
     {12, 225}, {13, 2}},
};

using LengthSets = std::array<std::array<uint8_t, MaxAlphabet>, TableCount>;

// Takes '0'..'9' and lowercase 'a'..'f' only; 'a' gives 10.
constexpr uint8_t HexDigit(char c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// Evaluated at compile time. j counts the symbols filled so far, and entries past j stay 0,
// meaning unused. A list that runs past MaxAlphabet indexes outside the array and so fails
// constant evaluation.
constexpr LengthSets MakeDefaults() {
  LengthSets sets{};
  for (int t = 0; t < TableCount; ++t) {
    int j = 0;
    if (t >= FirstMatchTable && t < CopyTable) {
      // Each digit string is four 32-character literals joined together, one digit per symbol, 128
      // in all.
      for (const char* p = kMatchDigits[t - FirstMatchTable]; *p != 0; ++p) sets[t][j++] = HexDigit(*p);
    } else {
      for (const Run& run : kRuns[t]) {
        for (int k = 0; k < run.count; ++k) sets[t][j++] = run.length;
      }
    }
  }
  return sets;
}

// Because this is constexpr, DefaultLengths hands out pointers into a constant table that needs no
// setup at run time.
constexpr LengthSets kDefaults = MakeDefaults();

// Every default set fills its alphabet exactly and is a complete prefix code.
constexpr bool DefaultsComplete() {
  // Each length len adds 2^(15 - len). For example, table 0 has lengths 1, 2, 2, giving 2^14 +
  // 2^13 + 2^13 = 2^15, which makes a complete code.
  for (int t = 0; t < TableCount; ++t) {
    uint32_t kraft = 0;
    for (int j = 0; j < MaxAlphabet; ++j) {
      const int len = kDefaults[t][j];
      // Symbols inside the alphabet need a length from 1 to 15, and the padding entries after it
      // must stay 0.
      if ((j < kAlphabetSizes[t]) != (len != 0) || len > MaxCodeLength) return false;
      if (len != 0) kraft += 1u << (MaxCodeLength - len);
    }
    if (kraft != 1u << MaxCodeLength) return false;
  }
  return true;
}
// A default set that is incomplete or the wrong size stops the build.
static_assert(DefaultsComplete());

}  // namespace

// table is not range-checked; it must be 0..TableCount - 1.
int AlphabetSize(int table) { return kAlphabetSizes[table]; }

// The array holds MaxAlphabet entries, and those past AlphabetSize(table) are 0.
const uint8_t* DefaultLengths(int table) { return kDefaults[table].data(); }

}  // namespace kwz
