// Wall time of compressing one image with threads inside the image against
// one thread, through the library (the filter search's trials and the
// channels of a per-channel image), and of restoring it (a per-channel
// image's planes restored while the next ones decode). Checks that the
// archives and the restored pixels are equal.
// Built by hand against the library:
//   g++ -O2 -ffp-contract=off -std=c++20 -Isrc bench/in_image_jobs.cpp \
//       build/libkwzcore.a build/libkwz.a -lspng -o build/in_image_jobs
//   build/in_image_jobs [-S] [-Qn] [-En] [-j threads] [-r repeats] [-m 1|N] img.ppm
// -m 1 or -m N runs only the single-threaded or only the threaded coding, for
// the peak memory (RSS) of each alone.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <algorithm>

#include "image/pnm.h"
#include "container/archive_file.h"
#include "platform/thread_pool.h"

namespace {

double Compress(const char* name, kwz::RecordOptions options, const char* out,
                std::string& bytes) {
  auto image = kwz::ReadPnm(name);
  std::remove(out);
  const auto start = std::chrono::steady_clock::now();
  {
    kwz::ArchiveFile archive;
    archive.Open(out, false);
    archive.WriteImage(*image, nullptr, options);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::FILE* f = std::fopen(out, "rb");
  bytes.clear();
  for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(c));
  if (f) std::fclose(f);
  std::remove(out);
  return s;
}

// Restores the archive's first image; returns the wall time and the pixels.
double Restore(const std::string& bytes, kwz::ThreadPool* jobs, const char* out,
               std::string& pixels) {
  std::FILE* f = std::fopen(out, "wb");
  if (!f) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const auto start = std::chrono::steady_clock::now();
  kwz::ArchiveFile archive;
  archive.Open(out, true);
  archive.SetJobs(jobs);
  const std::unique_ptr<kwz::ImageRecord> image = archive.ReadImage();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  pixels.clear();
  if (image) pixels.assign(reinterpret_cast<const char*>(image->pixels()), image->dataSize());
  archive.Close();
  std::remove(out);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  kwz::RecordOptions options;
  unsigned threads = 8;
  int repeats = 1;
  const char* name = nullptr;
  const char* only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-S")) options.slowCoder = 1;
    else if (!std::strncmp(argv[i], "-Q", 2)) options.fsq = std::atoi(argv[i] + 2);
    else if (!std::strncmp(argv[i], "-E", 2)) options.maxError = std::atoi(argv[i] + 2);
    else if (!std::strcmp(argv[i], "-j") && i + 1 < argc) threads = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "-r") && i + 1 < argc) repeats = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-m") && i + 1 < argc) only = argv[++i];
    else name = argv[i];
  }
  if (!name) return 2;
  if (!kwz::ReadPnm(name)) return 2;
  const std::string out = std::string("/tmp/in_image_jobs_") + std::to_string(getpid()) + ".kwz";
  std::string serial, threaded;
  double best1 = 1e9, bestN = 1e9;
  for (int r = 0; r < repeats; ++r) {
    options.jobs = nullptr;
    if (!only || !std::strcmp(only, "1")) {
      best1 = std::min(best1, Compress(name, options, out.c_str(), serial));
    }
    kwz::ThreadPool pool(threads - 1);
    options.jobs = &pool;
    if (!only || !std::strcmp(only, "N")) {
      bestN = std::min(bestN, Compress(name, options, out.c_str(), threaded));
    }
  }
  // Restoring, when both codings ran.
  double restore1 = 1e9, restoreN = 1e9;
  std::string back1, backN;
  if (!only) {
    for (int r = 0; r < repeats; ++r) {
      restore1 = std::min(restore1, Restore(serial, nullptr, out.c_str(), back1));
      kwz::ThreadPool pool(threads - 1);
      restoreN = std::min(restoreN, Restore(serial, &pool, out.c_str(), backN));
    }
    std::printf("%s: restore 1 thread %.3f s, %u threads %.3f s, %.2fx, %s\n", name, restore1,
                threads, restoreN, restore1 / restoreN,
                !back1.empty() && back1 == backN ? "same pixels" : "PIXELS DIFFER");
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%s: 1 thread %.3f s, %u threads %.3f s, %.2fx, %s, peak RSS %ld MB\n", name, best1,
              threads, bestN, best1 / bestN, serial == threaded ? "same bytes" : "BYTES DIFFER",
              u.ru_maxrss / 1024);
  return only || (serial == threaded && !back1.empty() && back1 == backN) ? 0 : 1;
}
