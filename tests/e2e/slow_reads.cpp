// A slow share for the end-to-end tests, preloaded into the program (LD_PRELOAD):
//
//   ZALTRIN_E2E_SLOW_READS=<bytes per second>:<folder>/
//
// Every pread of a file under the folder reads at most 4 KiB and takes as long as the rate allows, each
// reading thread on its own, as a network share or a slow card delivers a recording. The media server reads
// recordings with pread; other reads (the import's probe, the waveform) go at full speed.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

constexpr size_t READ_BYTES = 4096;

struct SlowReads {
  long bytes_per_second = 0;
  std::string folder;
};

const SlowReads& slow_reads() {
  static const SlowReads reads = [] {
    SlowReads r;
    const char* text = std::getenv("ZALTRIN_E2E_SLOW_READS");
    if (!text) return r;
    const char* colon = std::strchr(text, ':');
    if (!colon) return r;
    r.bytes_per_second = std::strtol(text, nullptr, 10);
    r.folder = colon + 1;
    return r;
  }();
  return reads;
}

bool is_slow(int fd) {
  const SlowReads& reads = slow_reads();
  if (reads.bytes_per_second <= 0 || reads.folder.empty()) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  return std::string_view(path, static_cast<size_t>(n)).starts_with(reads.folder);
}

void wait_for(size_t bytes) {
  const long long ns = static_cast<long long>(bytes) * 1'000'000'000LL / slow_reads().bytes_per_second;
  timespec pause{static_cast<time_t>(ns / 1'000'000'000LL), static_cast<long>(ns % 1'000'000'000LL)};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

using Pread = ssize_t (*)(int, void*, size_t, off_t);

Pread real(const char* name) {
  return reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
}

ssize_t slow_pread(Pread read, int fd, void* buffer, size_t count, off_t offset) {
  if (!is_slow(fd)) return read(fd, buffer, count, offset);
  const ssize_t got = read(fd, buffer, std::min(count, READ_BYTES), offset);
  if (got > 0) wait_for(static_cast<size_t>(got));
  return got;
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  static const Pread read = real("pread");
  return slow_pread(read, fd, buffer, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  static const Pread read = real("pread64");
  return slow_pread(read, fd, buffer, count, offset);
}
