// Command-line switches: one argument starting with '-' or '/'.
#include <algorithm>
#include <string>

#include "app/decimal.h"
#include "core/error_code.h"
#include "app/settings.h"
#include "app/text_case.h"

namespace kwz {

namespace {

// The atoi-style number from the argument's third character on; 0 without digits.
int NumberAfterLetter(const std::string& argument) {
  int value = 0;
  if (argument.size() > 2) ReadLeadingInt(argument.c_str() + 2, value);
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ParseRawSwitch(RawSettings& raw, const std::string& text, const std::string& wholeSwitch) {
  // Work on a copy so that a rejected switch changes nothing.
  RawSettings parsed = raw;
  parsed.RawMode = 1;
  size_t i = 1;  // past the letter R
  while (i < text.size()) {
    const char c = AsciiUpper(text[i++]);
    int* field = nullptr;
    switch (c) {
      // A '-' turns raw mode off, but parsing goes on, so "R-X100" still sets XSize to 100.
      case '-': parsed.RawMode = 0; continue;
      case 'A':
        // The '-' after 'A' is consumed here, so it turns archive mode off and is never read as
        // the raw-mode '-'.
        if (i < text.size() && text[i] == '-') {
          parsed.ArchiveMode = 0;
          ++i;
        } else {
          parsed.ArchiveMode = 1;
        }
        continue;
      case 'H': field = &parsed.HeaderSize; break;
      case 'X': field = &parsed.XSize; break;
      case 'Y': field = &parsed.YSize; break;
      case 'B': field = &parsed.BytesPerPixel; break;
      case 'L': field = &parsed.Alignment; break;
      default: throw KwzError(ErrorCode::UnknownOption, wholeSwitch);
    }
    int value = 0;
    // A letter without digits sets its field to 0, so "RX" alone then fails the XSize check below.
    for (; i < text.size() && IsDigit(text[i]); ++i) value = AppendDigit(value, text[i]);
    *field = value;
  }
  // The check runs after the whole text. "RX640Y480B3L4" passes; "RX640Y480B5" fails because
  // BytesPerPixel is above 4, and raw is left untouched.
  if (parsed.XSize == 0 || parsed.YSize == 0 || parsed.BytesPerPixel < 1 ||
      parsed.BytesPerPixel > 4 || parsed.Alignment < 1 || parsed.Alignment > 65535) {
    throw KwzError(ErrorCode::UnknownOption, wholeSwitch);
  }
  raw = parsed;
}

void HandleSwitch(Settings& settings, const std::string& argument) {
  if (argument.size() < 2) throw KwzError(ErrorCode::UnknownOption, argument);
  // Dropping the leading '-' or '/' lets "-png" or "/PNG" match an output type before any letter
  // switch is tried.
  const std::string text = argument.substr(1);
  const int type = OutFileTypeFromName(text);
  if (type >= 0) {
    settings.OutFileType = type;
    settings.outFileTypeChosen = true;
    return;
  }
  // For the on/off switches only the last character counts: '-' turns off.
  const char last = argument.back();
  // "-F-" gives 0, while "-F" or "-F+" gives 1.
  const int onOff = last == '-' ? 0 : 1;
  switch (AsciiUpper(text[0])) {
    case 'A': settings.AutoCoder = onOff; break;
    // C and L share Inspect, so the later switch wins, and "-C-" clears a mode set by -L.
    case 'C': settings.Inspect = onOff ? InspectCheck : InspectNone; break;
    case 'D': settings.DeleteFile = onOff; break;
    case 'E': settings.MaxError = std::clamp(NumberAfterLetter(argument), 0, 15); break;
    case 'F': settings.UseFilters = onOff; break;
    case 'J': settings.Jobs = std::clamp(NumberAfterLetter(argument), 0, MaxJobs); break;
    case 'L': settings.Inspect = onOff ? InspectList : InspectNone; break;
    case 'N': settings.NotPack = onOff; break;
    // Everything after the letter is the name, a trailing '-' included; "-O" alone clears the
    // name.
    case 'O': settings.OutFName = argument.substr(2); break;
    // The digit is the last character: -Q alone gives 9, -Q- gives 0.
    case 'Q': settings.FSQ = std::clamp(last - '0', 0, 9); break;
    // text starts at the letter R, as ParseRawSwitch expects, while argument names the whole
    // switch in errors.
    case 'R': ParseRawSwitch(settings.raw, text, argument); break;
    case 'S': settings.SleepyWork = onOff; break;
    case 'T': settings.TemplateUsage = std::clamp(NumberAfterLetter(argument), 0, 2); break;
    default: throw KwzError(ErrorCode::UnknownOption, argument);
  }
}

}  // namespace kwz
