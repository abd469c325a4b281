// Line-level INI syntax shared by the reader and the writer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kwz::ini {

// Space, tab and carriage return.
bool IsBlank(char c);
const char* SkipBlanks(const char* text);

// True when text (leading blanks already skipped) is '[', blanks, section,
// blanks, ']'; anything after ']' is ignored.
bool IsSectionHeader(const char* text, const char* section);

// When text (leading blanks already skipped) is key, blanks, '=', returns the
// place after the '=' and the blanks that follow it; otherwise nullptr.
const char* MatchKey(const char* text, const char* key);

// The lines of a file, each with its line feed if it had one; nothing when
// the file cannot be opened or read.
std::optional<std::vector<std::string>> ReadLines(const std::string& path);

}  // namespace kwz::ini
