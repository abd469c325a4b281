// Names of output files.
#pragma once

#include <string>

namespace kwz {

// source with its extension replaced: the cut point is the last '.', unless
// there is none or a '/' follows it, in which case the end of source.
// "dir.x/photo" gives "dir.x/photo.kwz", "a.b.bmp" gives "a.b.kwz".
std::string BuildOutputName(const std::string& source, const std::string& extension);

// outName itself when no file of that name exists; otherwise the first free
// name made by putting nameCounter ("%04d") and the extension in place of the
// name's tail, counting nameCounter up on every try. "picture.bmp" becomes
// "pict0000.bmp", "out/picture.bmp" "out/pic0000.bmp", "ab.bmp" "ab0000.bmp".
// The name is cut between UTF-8 characters: "日本語.bmp" gives "日0000.bmp".
std::string MakeUniqueName(const std::string& outName, const std::string& extension,
                           int& nameCounter);

}  // namespace kwz
