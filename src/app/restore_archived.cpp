#include "app/restore_archived.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "core/error_code.h"
#include "image/raw_archive_info.h"
#include "platform/file_info.h"
#include "platform/file_open.h"

namespace kwz {

namespace {

constexpr int KeyEnter = 13;
// Enter as a Linux terminal delivers it. From a stdin that is no terminal a
// line feed only ends a line of text ("echo n" gives 'n' and a line feed),
// so there it is not an answer.
constexpr int KeyLineFeed = 10;
constexpr int KeyEscape = 27;
// Ignored bytes from a stdin that is not a terminal after which the prompt
// gives up: a pipe or file of other bytes (/dev/zero) would never answer.
constexpr int IgnoredLimit = 64;

int AsciiUpperKey(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

// True to overwrite, false to skip; quitting ends the run.
bool AskOverwrite(const std::string& name, KeySource keys) {
  std::printf("\n%s already exists: (O)verwrite, (S)kip, (Q)uit?", name.c_str());
  std::fflush(stdout);
  const bool terminal = keys.terminal;
  int ignored = 0;
  for (;;) {
    const int key = keys.read();
    if (key < 0) throw KwzError(ErrorCode::UserBreak);  // end of input counts as Quit
    switch (AsciiUpperKey(key)) {
      case KeyLineFeed:
        if (!terminal) break;
        return true;
      case KeyEnter:
      case 'O': return true;
      case KeyEscape:
      case 'Q': throw KwzError(ErrorCode::UserBreak);
      // 'N' (no) keeps the existing file, as users expect of a question.
      case 'N':
      case 'S': return false;
      default: break;  // other keys are ignored
    }
    if (++ignored >= IgnoredLimit && !terminal) throw KwzError(ErrorCode::UserBreak);
  }
}

// The restored file, created new: an existing name was removed first (after
// the prompt), and a name taken again meanwhile, or a planted link, is a
// write error rather than a file written elsewhere.
class OutputFile {
 public:
  explicit OutputFile(const std::string& name) : name_(name), file_(CreateNewFile(name)) {
    if (!file_) Fail();
  }
  // A file left open here was not written whole: it goes.
  ~OutputFile() {
    if (file_) CloseNewFile(file_, name_, false);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const uint8_t* src, uint64_t n) {
    if (n != 0 && std::fwrite(src, 1, n, file_) != n) Fail();
  }

  // Flushes, sets the time and attributes on the open file (failures there
  // are not reported), and closes.
  void Close(DosDateTime modified, uint32_t attributes) {
    if (std::fflush(file_) != 0) Fail();
    SetOpenFileDosTime(fileno(file_), modified);
    SetOpenFileAttributes(fileno(file_), attributes);
    std::FILE* file = file_;
    file_ = nullptr;
    if (!CloseNewFile(file, name_, true)) Fail();
  }

 private:
  // A write error in the system's words.
  [[noreturn]] void Fail() const {
    throw KwzError(ErrorCode::WriteError, name_, SystemReasonLine(name_, errno));
  }

  std::string name_;
  std::FILE* file_;
};

void WriteRows(OutputFile& out, const ImageRecord& image, const RawArchiveInfo& info) {
  if (info.pad == 0) {
    out.Write(image.pixels(), image.dataSize());
    return;
  }
  // Padding that was all zero was not stored.
  const std::vector<uint8_t> zeros(info.padding ? 0 : info.pad, 0);
  for (uint32_t y = 0; y < image.height(); ++y) {
    out.Write(image.row(y), image.rowBytes());
    out.Write(info.padding ? info.padding + info.pad * y : zeros.data(), info.pad);
  }
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::string> ArchivedFileName(const ImageHeader& geometry,
                                            const AttachedBlock& block) {
  RawArchiveInfo info;
  if (!ParseRawArchiveInfo(block, geometry.rowBytes, geometry.height, info) ||
      !IsPlainFileName(info.fields.name)) {
    return {};
  }
  return info.fields.name;
}

RestoreResult RestoreArchivedFile(const ImageRecord& image, const AttachedBlock& block,
                                  KeySource keys) {
  // The block comes from the compressed file, which anyone can write: it is
  // checked in full before anything is asked or written.
  RawArchiveInfo info;
  if (!ParseRawArchiveInfo(block, image, info) || !IsPlainFileName(info.fields.name)) {
    return RestoreResult::BadData;
  }
  const std::string& name = info.fields.name;
  if (FileExists(name)) {
    if (!AskOverwrite(name, keys)) return RestoreResult::Skipped;
    // The old name goes (a read-only file too; a link itself, never what it
    // points to), and the file is made anew.
    if (unlink(name.c_str()) != 0) {
      throw KwzError(ErrorCode::WriteError, name, SystemReasonLine(name, errno));
    }
  }

  OutputFile out(name);
  out.Write(info.header, info.fields.headerSize);
  WriteRows(out, image, info);
  out.Write(info.trailer, info.fields.trailerSize);
  out.Close(info.fields.modified, info.fields.attributes);
  return RestoreResult::Written;
}

}  // namespace kwz
