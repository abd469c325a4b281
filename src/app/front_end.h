// The file loop: start-up, the argument walk, and the handling of one file.
#pragma once

#include <memory>
#include <string>

#include "app/ini_store.h"
#include "app/settings.h"
#include "image/image_record.h"
#include "platform/file_search.h"
#include "stream/attached_block.h"

namespace kwz {

inline constexpr const char* Banner = "KWZ lossless image compressor, v.2.01";

// What lives for the whole run.
struct FrontEnd {
  Settings settings;
  IniFile ini;
};

// Runs the whole command line after start-up and returns the exit status.
// Any error ends the walk by throwing KwzError.
int RunProgram(FrontEnd& fe, int argc, char** argv);

// True when the argument is a switch: it begins with '-', or with '/' and
// holds no further '/' (so that absolute paths stay file names).
bool IsSwitch(const std::string& argument);

// Handles one input file: decides its kind from its first four bytes and
// compresses or restores it; deletes it afterwards when DeleteFile is on and
// everything it holds is safely elsewhere. Only regular files are handled.
void ProcessFile(FrontEnd& fe, const std::string& prefix, const DirEntry& entry);

// Appends one record to the .kwz file named after the input and prints its
// statistics line. A null record is a read error.
void CompressRecord(FrontEnd& fe, const std::string& path, std::unique_ptr<ImageRecord> image,
                    const AttachedBlock* block);

// Appends every frame of a GIF file. False when the scan for frames ended on
// damage, so that the GIF may hold more than was read and must be kept.
bool CompressFrames(FrontEnd& fe, const std::string& path);

// Restores every image of a .kwz file. False when not every record was
// restored (an archived file skipped at the prompt, a skippable record of
// unknown content), so the compressed file must be kept. Damaged records
// that are framed are reported and passed over; after the last record the
// run then ends with KwzError(BadFile).
bool Decompress(FrontEnd& fe, const std::string& path);

}  // namespace kwz
