#include "app/front_end.h"

#include <cstdio>
#include <cstring>

#include "app/error_code.h"
#include "image/bmp.h"
#include "image/pnm.h"
#include "image/ras.h"
#include "image/raw.h"
#include "image/tga.h"

namespace kwz {

bool IsSwitch(const std::string& argument) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  return argument[0] == '/' && argument.find('/', 1) == std::string::npos;
}

int RunProgram(FrontEnd& fe, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (IsSwitch(argument)) {
      HandleSwitch(fe.settings, argument);
      continue;
    }
    const size_t slash = argument.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
    const std::vector<DirEntry> entries = FindFiles(argument);
    if (entries.empty()) throw KwzError(ErrorCode::FileNotFound, argument);
    for (const DirEntry& entry : entries) {
      if (entry.isDirectory) continue;
      ProcessFile(fe, prefix, entry);
      if (fe.settings.TemplateUsage == 1) {
        IniWriteInt(fe.ini, IniSection, "Template", fe.settings.Template);
      }
    }
  }
  return 0;
}

namespace {

bool IsSunRasterMagic(const uint8_t* b) {
  const uint32_t v = Load32(b);
  return v == 0x59A66A95u || v == 0x956AA659u;
}

}  // namespace

void ProcessFile(FrontEnd& fe, const std::string& prefix, const DirEntry& entry) {
  const std::string path = prefix + entry.name;
  uint8_t b[4];
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw KwzError(ErrorCode::CantOpen, path);
    const size_t got = std::fread(b, 1, 4, f);
    std::fclose(f);
    if (got < 4) throw KwzError(ErrorCode::BadFile, path);
  }

  bool keepInput = false;  // an image of it was skipped, so it is still needed
  if (fe.settings.raw.RawMode) {
    std::unique_ptr<AttachedBlock> block;
    auto image = ReadRaw(path, fe.settings.raw, entry, &block);
    CompressRecord(fe, path, std::move(image), block.get());
  } else if (std::memcmp(b, "GIF8", 4) == 0) {
    CompressFrames(fe, path);
  } else if (b[0] == 0x81 && (b[1] == 0x8A || b[1] == 0x90)) {
    keepInput = !Decompress(fe, path);
  } else if (b[0] == 'B' && b[1] == 'M') {
    CompressRecord(fe, path, ReadBmp(path), nullptr);
  } else if (IsSunRasterMagic(b)) {
    CompressRecord(fe, path, ReadRas(path), nullptr);
  } else if (b[0] == 'P' && b[1] >= '1' && b[1] <= '7') {
    // PNM and PAM; a refused file that is well formed says why.
    std::string refusal;
    auto image = ReadPnm(path, refusal);
    if (!image && !refusal.empty()) std::printf("%s: %s\n", path.c_str(), refusal.c_str());
    CompressRecord(fe, path, std::move(image), nullptr);
  } else {
    CompressRecord(fe, path, ReadTga(path), nullptr);
  }

  if (fe.settings.DeleteFile && !keepInput) std::remove(path.c_str());
}

}  // namespace kwz
