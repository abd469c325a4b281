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
// compresses or restores it; deletes it afterwards when DeleteFile is on.
void ProcessFile(FrontEnd& fe, const std::string& prefix, const DirEntry& entry);

// Appends one record to the .kwz file named after the input and prints its
// statistics line. A null record is a read error.
void CompressRecord(FrontEnd& fe, const std::string& path, std::unique_ptr<ImageRecord> image,
                    const AttachedBlock* block);

// Appends every frame of a GIF file.
void CompressFrames(FrontEnd& fe, const std::string& path);

// Restores every image of a .kwz file. False when an archived file was
// skipped at the overwrite prompt, so the compressed file must be kept.
bool Decompress(FrontEnd& fe, const std::string& path);

}  // namespace kwz
