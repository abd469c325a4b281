// The usage screen (message 0), showing the settings in force.
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"

namespace kwz {

namespace {

// Any nonzero value prints as enabled, so both stored flags and the Inspect comparisons below go
// through this one helper.
const char* OnOff(int value) { return value ? "enabled" : "disabled"; }

}  // namespace

std::string UsageText(const Settings& s) {
  const RawSettings& r = s.raw;
  // The output name and the INI path are the only strings of unbounded length, so their sizes are
  // added to the buffer below.
  const char* outName = s.OutFName.empty() ? "none" : s.OutFName.c_str();
  // The fixed text and the numbers take well under 2048 bytes.
  std::vector<char> text(2048 + s.OutFName.size() + s.iniFile.size());
  // The arguments follow the format's order one for one. MaxPixels is cast because %llu needs
  // unsigned long long, which uint64_t need not be. Inspect is shown twice: -L reads enabled only
  // for InspectList, and -C only for InspectCheck.
  std::snprintf(
      text.data(), text.size(),
      "Input formats: BMP,TGA,PNM,PNG,RAS,GIF,RAW;   Output formats: BMP,TGA,PNM,PNG,RAW;\n"
      "Usage: KWZ [switches] FName[s] [[switches] FName[s]]\n"
      "Standalone switch can be turned off by '-' symbol appending\n"
      "\t-F     - use image Filters: %s\n"
      "\t-Q<N>  - filter selection Quality - [0,9]: %d\n"
      "\t-S     - use Slow, but efficient compression: %s\n"
      "\t-A     - Auto coder: drawn images (charts, text, screens) take the slow coder: %s\n"
      "\t-E<N>  - set maximal allowed Error for near-lossless mode - [0,15]: %d\n"
      "\t-T<N>  - filters Template usage - [0: disable, 1: store, 2: use]: %d\n"
      "\t-J<N>  - number of Jobs run at once - [0: one per hardware thread, 1..256]: %d\n"
      "\t-N     - do Not pack output files: %s\n"
      "\t-<ext> - set output file type for decompression - [bmp,tga,pnm,png]: %s\n"
      "\t-D     - Delete file after processing: %s\n"
      "\t-L     - List the records of archives, writing nothing: %s\n"
      "\t-C     - Check archives: decode every record, writing nothing: %s\n"
      "\t-O<FName> - set Output file name to FName: %s\n"
      "\tMaxPixels (INI only) - largest image read, in pixels: %llu\n"
      "-R[-][H<N1>][X<N2>][Y<N3>][B<N4>][L<N5>][A[-]] - read Raw image file: %s\n"
      "with Header size N1(%d), X size N2(%d), Y size N3(%d), Bytes per pixel\n"
      "N4(%d), scanline aLignment N5(%d) and Archiving mode(%s)\n"
      "Settings file: %s",
      OnOff(s.UseFilters), s.FSQ, OnOff(s.SleepyWork), OnOff(s.AutoCoder), s.MaxError,
      s.TemplateUsage, s.Jobs, OnOff(s.NotPack), OutFileTypeName(s.OutFileType),
      OnOff(s.DeleteFile), OnOff(s.Inspect == InspectList), OnOff(s.Inspect == InspectCheck),
      outName, static_cast<unsigned long long>(s.MaxPixels),
      OnOff(r.RawMode), r.HeaderSize, r.XSize, r.YSize, r.BytesPerPixel, r.Alignment,
      OnOff(r.ArchiveMode), s.iniFile.empty() ? "none" : s.iniFile.c_str());
  // Building the string from data() stops at the terminator snprintf wrote, so the unused zeroed
  // tail of the buffer is dropped.
  return text.data();
}

}  // namespace kwz
