/*
 * Implements the shared test helpers. It samples cases for damage sweeps, reads and writes whole
 * files, manages scratch directories, locates test data and the shared folder, and runs child
 * programs with their output captured. RunProgram spawns without a shell and pumps stdin and
 * stdout together through poll, and HaveImageMagick, ToolOutput and KwzSandbox::Run all rely on
 * it. KwzSandbox copies the kwz binary into its own TempDir when constructed, so each Run executes
 * that copy with the sandbox as working directory.
 */
#include "test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "image/image_record.h"

namespace fs = std::filesystem;

namespace kwz::test {

std::vector<size_t> SweepCases(const std::vector<size_t>& all, size_t count, bool full) {
  // The sample size is divided before the comparison and never drops below 1; for example, count
  // 10 under the sanitizers becomes 10 / 4 = 2.
  count = std::max<size_t>(1, count / SanitizedSlowdown);
  if (full || all.size() <= count) return all;
  std::vector<size_t> picked;
  std::mt19937 rng(20240611);
  std::sample(all.begin(), all.end(), std::back_inserter(picked), count, rng);
  return picked;
}

// Returns an empty vector when begin >= end; a step of 0 would never end the loop.
std::vector<size_t> Steps(size_t begin, size_t end, size_t step) {
  std::vector<size_t> values;
  for (size_t v = begin; v < end; v += step) values.push_back(v);
  return values;
}

Bytes PixelBytes(const ImageRecord& image) {
  return Bytes(image.pixels(), image.pixels() + image.dataSize());
}

Bytes PaletteBytes(const ImageRecord& image) {
  return Bytes(image.palette(), image.palette() + image.paletteBytes());
}

// Writes the low `bytes` bytes of v, least significant first: v = 0x01020304 with 2 bytes puts
// 0x04 at s[at] and 0x03 after it. s must already hold at + bytes characters, since operator[]
// does not grow it.
void PutLittleEndian(std::string& s, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// mkdtemp replaces the XXXXXX in place, so the template goes into a writable, null-terminated
// buffer; an empty TMPDIR counts as unset.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/kwztest.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // Throwing from the constructor means no TempDir exists without its directory.
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

// Errors go into ec instead of being thrown, since a destructor must not throw; the walk stops at
// the first error, and a failed removal is ignored too.
TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission so that read-only test files can be removed.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

// Reads the whole file as raw bytes; a missing or unreadable file throws instead of giving an
// empty string.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Any existing file is truncated; the stream is checked after the write, so a failed open or a
// failed write both throw.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// An error while checking counts as not existing, because the error_code overload returns false
// instead of throwing.
bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  // directory_iterator never yields "." or ".."; sorting makes the order independent of the file
  // system.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string DataPath(const std::string& name) { return std::string(KWZ_TEST_DATA) + "/" + name; }

// An empty result signals absence, and callers test it with empty() before skipping.
std::string SharedPath(const std::string& name) {
  std::string p = std::string(KWZ_SHARED_DIR) + "/" + name;
  return PathExists(p) ? p : std::string();
}

std::string CorpusPath(const std::string& name) { return SharedPath("corpus/" + name); }

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& stdinText, bool mergeStderr) {
  // The child is started with posix_spawn rather than fork: a fork copies the
  // page tables of this whole process (large under the sanitizers), which
  // made process start-up most of the system time of the command-line tests.
  // The pipes close on exec; the child's copies on 0, 1 and 2 stay open.
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (mergeStderr) {
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
  } else {
    // Without merging, the child's stderr goes to /dev/null instead of this process's stderr.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // An empty cwd leaves the child in the parent's directory; the _np call is a non-portable
  // extension.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers, hence the const_cast; argv must outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure returns status 127 with empty output and leaves no child to wait for.
  if (spawned != 0) {
    // As a shell would report it: a program or directory that is not there.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
    RunResult failed;
    failed.status = 127;
    return failed;
  }
  // The parent's copies of the child's ends must be closed, or the output pipe would never reach
  // end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  // A non-blocking stdin lets each write take only what the pipe can hold, so a large stdinText
  // cannot deadlock against a child that is filling its stdout. SIGPIPE is ignored, so a child
  // that stops reading makes write fail with EPIPE instead of killing the test process.
  fcntl(inPipe[1], F_SETFL, fcntl(inPipe[1], F_GETFL) | O_NONBLOCK);
  // Feed stdin and drain stdout together so that neither side blocks.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  // With no input, stdin closes at once so the child sees end of file; -1 marks it closed for poll
  // and for cleanup.
  if (stdinText.empty()) {
    close(inPipe[1]);
    inPipe[1] = -1;
  }
  RunResult result;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    // Once stdin is closed, only the output pipe is polled. Timeout -1 waits without limit, and a
    // failed poll is simply retried.
    int n = poll(fds, inPipe[1] >= 0 ? 2 : 1, -1);
    if (n < 0) continue;
    // POLLERR or POLLHUP also lead to a write, which then fails and closes stdin.
    if (inPipe[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = write(inPipe[1], stdinText.data() + written, stdinText.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // stdin closes on a real error or once all input is written; EAGAIN waits for the next poll.
      if ((w < 0 && errno != EAGAIN) || written == stdinText.size()) {
        close(inPipe[1]);
        inPipe[1] = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = read(outPipe[0], buf, sizeof buf);
      // End of file (0) or a read error ends the loop.
      if (r <= 0) break;
      result.out.append(buf, static_cast<size_t>(r));
    }
  }
  // Closes stdin if the loop ended before all input was written.
  if (inPipe[1] >= 0) close(inPipe[1]);
  close(outPipe[0]);
  int status = 0;
  // A child that closes stdout but keeps running makes this wait block.
  waitpid(pid, &status, 0);
  // For example, exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // Each PATH entry is tried as dir/name for execute permission; empty entries are skipped
    // instead of meaning the current directory.
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool HaveImageMagick() {
  if (!HaveTool("convert")) return false;
  const RunResult r = RunProgram({"convert", "-version"});
  // rfind at position 0 is a prefix test: the output must begin with the ImageMagick banner.
  return r.status == 0 && r.out.rfind("Version: ImageMagick", 0) == 0;
}

std::string ImageMagickRgba(const std::string& path) {
  // -depth 8 and the rgba:- target make convert write raw 8-bit samples to standard output.
  return ToolOutput({"convert", path, "-depth", "8", "rgba:-"});
}

std::string ToolOutput(const std::vector<std::string>& argv) {
  RunResult r = RunProgram(argv);
  // The message names the tool and the last argument, taken to be the input file.
  if (r.status != 0) throw std::runtime_error(argv[0] + " failed on " + argv.back());
  return r.out;
}

KwzSandbox::KwzSandbox() {
  // Any existing file is overwritten, and Run always executes this copy.
  fs::copy_file(KWZ_BINARY, binary(), fs::copy_options::overwrite_existing);
}

void KwzSandbox::Add(const std::string& source, const std::string& name) const {
  // overwrite_existing lets the same name be added again.
  fs::copy_file(source, dir_ / name, fs::copy_options::overwrite_existing);
  // Corpus files are read-only; copies must be deletable and overwritable.
  fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
}

RunResult KwzSandbox::Run(const std::vector<std::string>& args, const std::string& stdinText) const {
  std::vector<std::string> argv{binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // stderr is merged into out, and the sandbox directory serves as the working directory.
  return RunProgram(argv, dir(), stdinText, true);
}

}  // namespace kwz::test
