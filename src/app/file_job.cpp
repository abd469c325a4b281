#include "app/file_job.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/error_code.h"
#include "app/front_end.h"
#include "image/bmp.h"
#include "image/png.h"
#include "image/png_chunks.h"
#include "image/pnm.h"
#include "image/ras.h"
#include "image/raw.h"
#include "image/tga.h"
#include "platform/byte_order.h"
#include "platform/console.h"
#include "platform/file_open.h"

namespace kwz {

void JobReport::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (live_) {
    std::vprintf(format, args);
    std::fflush(stdout);
  } else {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n > 0) {
      const size_t at = kept_.size();
      kept_.resize(at + static_cast<size_t>(n) + 1);
      std::vsnprintf(kept_.data() + at, static_cast<size_t>(n) + 1, format, args);
      kept_.resize(at + static_cast<size_t>(n));
    }
  }
  va_end(args);
}

void JobReport::GoLive() {
  if (live_) return;
  live_ = true;
  if (!kept_.empty()) {
    std::fwrite(kept_.data(), 1, kept_.size(), stdout);
    std::fflush(stdout);
  }
  kept_.clear();
  kept_.shrink_to_fit();
}

bool JobReport::showProgress() const { return live_ && StdoutIsTerminal(); }

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return id;
  id.exists = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  id.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

namespace {

bool IsSunRasterMagic(const uint8_t* b) {
  const uint32_t v = Load32(b);
  return v == 0x59A66A95u || v == 0x956AA659u;
}

// Compresses what a reader gave; a refusal ends the run with "Read error!"
// after the line that says why.
void CompressRead(FileJob& job, ReadResult read, ThreadPool* budget) {
  if (!read.image) {
    const std::string cause = read.reason.empty() ? std::string(NotAnImageFile) : read.reason;
    throw KwzError(ErrorCode::ReadError, {}, ReasonLine(job.path, cause));
  }
  job.block = std::move(read.metadata);
  PrepareCompress(job, std::move(read.image), budget);
}

// Decides the kind of the file from its first four bytes and does the
// expensive part of compressing or restoring it.
void PrepareKind(FileJob& job, ThreadPool* budget) {
  const std::string& path = job.path;
  uint8_t b[4];
  {
    errno = 0;
    std::FILE* f = OpenRegularFile(path);
    if (!f) throw KwzError(ErrorCode::CantOpen, path, SystemReasonLine(path, errno));
    const size_t got = std::fread(b, 1, 4, f);
    std::fclose(f);
    if (got < 4) {
      throw KwzError(ErrorCode::BadFile, path,
                     ReasonLine(path, "holds " + std::to_string(got) +
                                          " bytes, too few for any image or archive"));
    }
  }
  const bool archive = b[0] == 0x81 && (b[1] == 0x8A || b[1] == 0x90);
  if (job.settings.Inspect != InspectNone) {
    // Listing and checking look at archives only, and write nothing.
    if (!archive) {
      throw KwzError(ErrorCode::BadFile, path, ReasonLine(path, "not an archive"));
    }
    PrepareInspect(job);
  } else if (!job.settings.raw.RawMode && std::memcmp(b, "GIF8", 4) == 0) {
    // Frames are coded and appended one by one at the job's turn: a GIF may
    // hold more frames than memory should keep at once.
    job.kind = JobKind::Frames;
  } else if (!job.settings.raw.RawMode && archive) {
    PrepareRestore(job, budget);
  } else {
    CompressRead(job, ReadImageFile(job, b, budget), budget);
  }
}

}  // namespace

ReadResult ReadImageFile(const FileJob& job, const uint8_t b[4], ThreadPool* budget) {
  const std::string& path = job.path;
  const ReadLimits limits = ReadLimitsOf(job.settings);
  if (job.settings.raw.RawMode) return ReadRawFile(path, job.settings.raw, job.entry, limits);
  if (IsPngSignature(b)) return ReadPngFile(path, limits);
  if (b[0] == 'B' && b[1] == 'M') return ReadBmpFile(path, limits);
  if (IsSunRasterMagic(b)) return ReadRasFile(path, limits);
  if (b[0] == 'P' && b[1] >= '1' && b[1] <= '7') return ReadPnmFile(path, limits, budget);
  return ReadTgaFile(path, limits);
}

void PrepareFile(FileJob& job, ThreadPool* budget) {
  job.prepared = true;
  job.identity = IdentityOf(job.path);
  try {
    PrepareKind(job, budget);
  } catch (...) {
    job.error = std::current_exception();
  }
  job.unsettled = !(IdentityOf(job.path) == job.identity);
}

void CommitFile(FrontEnd& fe, FileJob& job, ThreadPool* budget) {
  // A file changed since it was read (by an earlier file of the batch, say
  // an archive appended to or an input deleted) is read again now, as a run
  // of one job at a time would read it. A file that was already gone when
  // it was read is looked up again too: that one job would report it missing,
  // not unopenable.
  const bool again = job.prepared && !job.report.live() &&
                     (job.unsettled || !job.identity.exists ||
                      !(IdentityOf(job.path) == job.identity));
  if (!job.prepared || again) {
    if (!job.literal.empty()) {
      // A file named alone is looked up now, as the walk would have found
      // it after the files before it.
      const std::vector<DirEntry> entries = FindFiles(job.literal);
      if (entries.empty()) throw KwzError(ErrorCode::FileNotFound, job.literal);
      if (!entries[0].isRegular) throw KwzError(ErrorCode::CantOpen, job.path);
      job.entry = entries[0];
    }
    if (again) {
      FileJob fresh(job.settings, job.prefix, job.entry, true);
      PrepareFile(fresh, budget);
      CommitFile(fe, fresh, budget);
      return;
    }
    job.report.GoLive();
    PrepareFile(job, budget);
  }
  job.report.GoLive();
  if (job.error) std::rethrow_exception(job.error);
  bool keepInput = false;  // not all it holds is safely elsewhere, so it is still needed
  switch (job.kind) {
    case JobKind::Compress:
      CommitCompress(fe, job);
      break;
    case JobKind::Frames:
      keepInput = !CompressFrames(fe, job, budget);
      break;
    case JobKind::Restore:
      keepInput = !CommitRestore(job, budget);
      break;
    case JobKind::Inspect:
      return;  // nothing is written or deleted
    case JobKind::Unknown:
      break;
  }
  if (job.settings.DeleteFile && !keepInput) std::remove(job.path.c_str());
  if (job.settings.TemplateUsage == 1) {
    IniWriteInt(fe.ini, IniSection, "Template", fe.settings.Template);
  }
}

}  // namespace kwz
