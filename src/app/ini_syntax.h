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

// The largest INI file that is read; a larger one is left alone.
inline constexpr size_t MaxFileBytes = size_t{1} << 20;

enum class ReadStatus { Ok, Missing, TooLarge };

// The whole text of a regular file of at most MaxFileBytes, in one read
// pass. Missing when it cannot be opened or read, or is no regular file (a
// FIFO is not waited on); TooLarge, without reading it, when it is larger.
ReadStatus ReadText(const std::string& path, std::string& text);

// The lines of a file, each with its line feed if it had one; nothing when
// ReadText gives no text.
std::optional<std::vector<std::string>> ReadLines(const std::string& path);

}  // namespace kwz::ini
