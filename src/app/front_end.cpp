#include "app/front_end.h"

#include <cstdio>
#include <cstring>

#include "core/error_code.h"
#include "app/batch.h"
#include "app/file_job.h"
#include "image/png.h"
#include "platform/file_search.h"
#include "platform/thread_pool.h"

namespace kwz {

bool IsSwitch(const std::string& argument) {
  if (argument.empty()) return false;
  if (argument[0] == '-') return true;
  return argument[0] == '/' && argument.find('/', 1) == std::string::npos;
}

namespace {

bool HasWildcard(const std::string& argument) {
  const size_t slash = argument.rfind('/');
  return argument.find_first_of("*?", slash == std::string::npos ? 0 : slash) != std::string::npos;
}

// The argument walk: switches change the settings for the files after them;
// every file becomes a job of the batch with the settings of its place.
class Walk {
 public:
  Walk(FrontEnd& fe, unsigned jobs)
      : fe_(fe),
        pool_(jobs - 1),
        batch_(jobs, &pool_, [this](FileJob& job) { PrepareFile(job, &pool_); },
               [this](FileJob& job) { CommitFile(fe_, job, &pool_); }) {}

  void File(const std::string& argument) {
    // A wildcard is expanded once every file before it is done, since those
    // may add or remove matches; a plain name is looked up at once and again
    // at its turn when it was not a regular file then.
    const bool wildcard = HasWildcard(argument);
    if (wildcard) batch_.Drain();
    const size_t slash = argument.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
    const std::vector<DirEntry> entries = FindFiles(argument);
    if (!wildcard && !(entries.size() == 1 && entries[0].isRegular)) {
      batch_.Drain();
      return Expand(argument, prefix, FindFiles(argument), false);
    }
    Expand(argument, prefix, entries, wildcard);
  }

  void Finish() { batch_.Drain(); }

 private:
  void Expand(const std::string& argument, const std::string& prefix,
              const std::vector<DirEntry>& entries, bool wildcard) {
    if (entries.empty()) throw KwzError(ErrorCode::FileNotFound, argument);
    for (const DirEntry& entry : entries) {
      if (entry.isDirectory) continue;
      // A FIFO, device or socket could stall the run or never end: one that
      // was named cannot be opened, one that a wildcard matched is passed by.
      if (!entry.isRegular) {
        if (wildcard) continue;
        throw KwzError(ErrorCode::CantOpen, prefix + entry.name);
      }
      const Settings& s = fe_.settings;
      if (s.TemplateUsage != 0) {
        // A storing search hands its template to the files after it, and a
        // reusing one takes the template the files before it left: such a
        // file waits for every file before it and is done on its own.
        batch_.Drain();
        FileJob job(s, prefix, entry, true);
        CommitFile(fe_, job, &pool_);
        continue;
      }
      auto job = std::make_unique<FileJob>(s, prefix, entry, false);
      if (!wildcard) job->literal = argument;
      batch_.Add(std::move(job));
    }
  }

  FrontEnd& fe_;
  // The run's threads, started once; they outlive the batch.
  ThreadPool pool_;
  Batch batch_;
};

}  // namespace

int RunProgram(FrontEnd& fe, int argc, char** argv) {
  // Asking for help or the version does that and nothing else, wherever it
  // stands on the line.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") throw KwzError(ErrorCode::Usage);
    if (argument == "--version") {
      std::printf("KWZ 2.01, PNG through %s\n", PngLibraryVersion().c_str());
      return 0;
    }
  }
  // The number of jobs is the one in force after the INI file and every
  // switch: the threads serve the whole run.
  Settings last = fe.settings;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (!IsSwitch(argument)) continue;
    try {
      HandleSwitch(last, argument);
    } catch (const KwzError&) {
      break;  // reported in its place by the walk
    }
  }
  Walk walk(fe, JobCount(last));
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (IsSwitch(argument)) {
      try {
        HandleSwitch(fe.settings, argument);
      } catch (const KwzError&) {
        walk.Finish();  // the files before it come first, with their own errors
        throw;
      }
      continue;
    }
    walk.File(argument);
  }
  walk.Finish();
  return 0;
}

}  // namespace kwz
