// Helpers shared by the tests: scratch directories, file bytes, test data
// locations, records read from bytes, and running programs (kwz itself,
// netpbm, ImageMagick).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwz {
class ImageRecord;
}

namespace kwz::test {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// Damage sweeps run a fixed sample of their cases in the suite and every case
// under the ctest label "long" (test names starting "Long/"): the sweeps are
// instantiated twice, with full = false and true.
// Sanitized builds run every program several times slower: their samples
// are this many times smaller.
#if defined(KWZ_SANITIZED)
inline constexpr size_t SanitizedSlowdown = 4;
#else
inline constexpr size_t SanitizedSlowdown = 1;
#endif

// The cases of a sweep: all when full, else at most `count` of them (divided
// by SanitizedSlowdown) chosen with a fixed seed (the same every run), in
// their order.
std::vector<size_t> SweepCases(const std::vector<size_t>& all, size_t count, bool full);
// begin, begin + step, begin + 2 step, ... below end.
std::vector<size_t> Steps(size_t begin, size_t end, size_t step);

// Long loops over a table of cases run as CaseParts tests, so that ctest
// spreads them over the cores: part p takes the cases whose index i has
// i % CaseParts == p.
inline constexpr int CaseParts = 4;
inline bool InPart(size_t index, int part) { return static_cast<int>(index % CaseParts) == part; }

using Bytes = std::vector<uint8_t>;

// The pixel bytes (dataSize of them) and the palette bytes of a record.
Bytes PixelBytes(const ImageRecord& image);
Bytes PaletteBytes(const ImageRecord& image);

// v in `bytes` little-endian bytes at s[at], for files made field by field.
void PutLittleEndian(std::string& s, size_t at, uint32_t v, int bytes);

// A reader of files (path -> record) as a reader of bytes: the bytes go to a
// file in dir (a scratch directory of its own when none is given) first.
template <class Read>
struct BytesReader {
  Read read;
  auto operator()(const TempDir& dir, const std::string& bytes) const {
    WriteFileBytes(dir / "in", bytes);
    return read(dir / "in");
  }
  auto operator()(const std::string& bytes) const {
    const TempDir dir;
    return (*this)(dir, bytes);
  }
};
template <class Read>
BytesReader(Read) -> BytesReader<Read>;

// tests/data/<name>
std::string DataPath(const std::string& name);
// ../shared/corpus/<name>; empty when the shared folder is not beside the repo.
std::string CorpusPath(const std::string& name);
// ../shared/<name>; empty when missing.
std::string SharedPath(const std::string& name);

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output (and standard error when merged)
};

// Runs argv[0] with the arguments in cwd, feeding stdinText, capturing stdout
// (stderr too when mergeStderr). Never goes through a shell.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                     const std::string& stdinText = "", bool mergeStderr = false);

// True when the program is found on PATH.
bool HaveTool(const std::string& name);

// True when ImageMagick itself (not a stand-in) answers to "convert".
bool HaveImageMagick();

// The pixels of an image file as ImageMagick decodes them: red, green, blue,
// alpha (255 where the file has none), 8 bits each, rows top to bottom.
std::string ImageMagickRgba(const std::string& path);

// Standard output of a tool run on one file (e.g. "bmptopnm", path); throws
// std::runtime_error when the tool fails.
std::string ToolOutput(const std::vector<std::string>& argv);

// A copy of the kwz program in its own scratch directory, so that its INI
// file and its outputs stay there.
class KwzSandbox {
 public:
  KwzSandbox();
  const std::string& dir() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  std::string binary() const { return dir_ / "kwz"; }
  std::string iniPath() const { return dir_ / "kwz.ini"; }
  // Copies a file into the sandbox under the given name.
  void Add(const std::string& source, const std::string& name) const;
  RunResult Run(const std::vector<std::string>& args, const std::string& stdinText = "") const;

 private:
  TempDir dir_;
};

}  // namespace kwz::test
