// Rebuilds a raw file compressed in archive mode: header, rows with their
// padding, trailer, then its time and attributes, under its stored name in
// the current directory.
#pragma once

#include <optional>
#include <string>

#include "image/image_record.h"
#include "core/attached_block.h"

namespace kwz {

enum class RestoreResult {
  Written,
  Skipped,  // the file existed and the user chose to keep it
  BadData,  // the block does not describe a file that can be written
};

// A key from the console, or -1 at end of input.
using KeyReader = int (*)();

// Where the answers to the overwrite prompt come from.
struct KeySource {
  KeyReader read;
  bool terminal;  // a terminal (else a pipe or a file)
};

// Asks before replacing an existing file: O or Enter overwrites, S or N
// skips, Q, Esc or end of input ends the run (KwzError UserBreak). A line feed
// is Enter only from a terminal. A file that cannot
// be created or written ends the run with KwzError WriteError naming it.
RestoreResult RestoreArchivedFile(const ImageRecord& image, const AttachedBlock& block,
                                  KeySource keys);

// True for a name that stays in the current directory: not empty, not "."
// or "..", and without '/'.
bool IsPlainFileName(const std::string& name);

// The name under which the block restores its file with an image of this
// geometry (decoded or not), or nothing when the block does not describe a
// file that can be written (RestoreResult BadData).
std::optional<std::string> ArchivedFileName(const ImageHeader& geometry,
                                            const AttachedBlock& block);

}  // namespace kwz
