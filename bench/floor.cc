// The floor of an extraction on this machine: the least any decoder of the
// encoded file can do. Several threads read the encoded file in pieces of
// 1 MiB, each its own share of it, while one thread writes as many bytes as
// the payload, in order, from a buffer of 1 MiB, into a new file set to its
// size first; all at once, in one process.
//
//   floor INPUT OUTPUT BYTES [--readers N] [--writers N] [--no-preallocate]
//         [--handed]
//
// The defaults are the fastest way measured here (see docs/performance.md);
// the options are the variants tried. --handed is the floor of a decoder
// whose bytes are made on another processor than the one that writes them:
// a thread of its own fills each piece (in a ring of two) just before the
// writing thread writes it, each waiting for the other without sleeping.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPiece = size_t{1} << 20;

[[noreturn]] void die(const char* what, int error) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(error));
  std::exit(1);
}

// A buffer of `bytes` (a piece, or less for a small file) on a page
// boundary, as a decoder's own would be; `fill` gives its pages bytes.
std::unique_ptr<uint8_t, decltype(&std::free)> pageBuffer(int64_t bytes, bool fill) {
  const size_t size =
      (static_cast<size_t>(std::min<int64_t>(kPiece, bytes)) + 4095) & ~size_t{4095};
  void* p = std::aligned_alloc(4096, size);
  if (!p) die("aligned_alloc", ENOMEM);
  if (fill) std::memset(p, 'x', size);
  return {static_cast<uint8_t*>(p), &std::free};
}

// Reads [begin, end) of `fd` in pieces of 1 MiB.
void readShare(int fd, int64_t begin, int64_t end) {
  auto buffer = pageBuffer(end - begin, false);
  for (int64_t at = begin; at < end;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kPiece, end - at));
    const ssize_t got = pread(fd, buffer.get(), want, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      die("pread", errno);
    }
    if (got == 0) break;
    at += got;
  }
}

// Writes `count` bytes at `at`, all of them.
void writePiece(int fd, const uint8_t* bytes, size_t count, int64_t at) {
  while (count > 0) {
    const ssize_t put = pwrite(fd, bytes, count, at);
    if (put < 0) {
      if (errno == EINTR) continue;
      die("pwrite", errno);
    }
    if (put == 0) die("pwrite", ENOSPC);
    at += put;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

// Writes [begin, end) of `fd` in order, in pieces of 1 MiB.
void writeShare(int fd, int64_t begin, int64_t end) {
  auto buffer = pageBuffer(end - begin, true);
  for (int64_t at = begin; at < end; at += static_cast<int64_t>(kPiece)) {
    writePiece(fd, buffer.get(), static_cast<size_t>(std::min<int64_t>(kPiece, end - at)), at);
  }
}

// Writes [0, end) of `fd` in order, in pieces of 1 MiB that another thread
// fills, each just before it is written: the bytes come from that
// thread's processor, as a decoding worker's would.
void writeHandedOver(int fd, int64_t end) {
  // Two is the fastest measured: with eight, filled up to eight pieces
  // ahead, the same took 1.3 to 3 times as long.
  constexpr int kRing = 2;
  std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> ring;
  for (int i = 0; i < kRing; ++i) ring.push_back(pageBuffer(end, false));
  const int64_t pieces = (end + static_cast<int64_t>(kPiece) - 1) / static_cast<int64_t>(kPiece);
  const auto sizeOf = [end](int64_t n) {
    return static_cast<size_t>(std::min<int64_t>(kPiece, end - n * static_cast<int64_t>(kPiece)));
  };
  std::atomic<int64_t> filled{0};
  std::atomic<int64_t> written{0};
  std::thread filler([&] {
    for (int64_t n = 0; n < pieces; ++n) {
      while (n - written.load(std::memory_order_acquire) >= kRing) {
      }
      std::memset(ring[static_cast<size_t>(n % kRing)].get(), static_cast<int>(n), sizeOf(n));
      filled.store(n + 1, std::memory_order_release);
    }
  });
  for (int64_t n = 0; n < pieces; ++n) {
    while (filled.load(std::memory_order_acquire) <= n) {
    }
    writePiece(fd, ring[static_cast<size_t>(n % kRing)].get(), sizeOf(n),
               n * static_cast<int64_t>(kPiece));
    written.store(n + 1, std::memory_order_release);
  }
  filler.join();
}

// Sets aside the output file's blocks before it is written.
void reserve(int fd, int64_t bytes) {
  if (bytes == 0) return;
  const int error = posix_fallocate(fd, 0, bytes);
  if (error != 0) die("posix_fallocate", error);
}

// Splits [0, total) into `parts` shares of whole pieces and runs `work` on
// each share in a thread of its own.
template <typename Work>
void inShares(std::vector<std::thread>& threads, int64_t total, int parts, Work work) {
  const int64_t pieces = (total + static_cast<int64_t>(kPiece) - 1) / static_cast<int64_t>(kPiece);
  for (int i = 0; i < parts; ++i) {
    const int64_t begin = std::min(total, pieces * i / parts * static_cast<int64_t>(kPiece));
    const int64_t end = std::min(total, pieces * (i + 1) / parts * static_cast<int64_t>(kPiece));
    if (begin < end) threads.emplace_back(work, begin, end);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int readers = 4;
  int writers = 1;
  bool preallocate = true;
  bool handed = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--readers" && i + 1 < argc)
      readers = std::max(1, std::atoi(argv[++i]));
    else if (a == "--writers" && i + 1 < argc)
      writers = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-preallocate")
      preallocate = false;
    else if (a == "--handed")
      handed = true;
    else
      positional.push_back(a);
  }
  if (positional.size() != 3) {
    std::fprintf(stderr,
                 "usage: floor INPUT OUTPUT BYTES [--readers N] [--writers N] [--no-preallocate] "
                 "[--handed]\n");
    return 2;
  }
  const int in = open(positional[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) die(positional[0].c_str(), errno);
  struct stat st {};
  if (fstat(in, &st) != 0) die("fstat", errno);
  const int out = open(positional[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) die(positional[1].c_str(), errno);
  const int64_t bytes = std::stoll(positional[2]);

  // A file of one piece each way is read and written on this thread, and
  // not preallocated: for it, starting threads or setting blocks aside
  // costs more than they save.
  if (!handed && st.st_size <= static_cast<int64_t>(kPiece) &&
      bytes <= static_cast<int64_t>(kPiece)) {
    readShare(in, 0, st.st_size);
    writeShare(out, 0, bytes);
    return close(out) == 0 ? 0 : 1;
  }
  std::vector<std::thread> threads;
  // The writing starts at once; the space is set aside on its thread, as
  // part of the writing.
  threads.emplace_back([&] {
    if (preallocate) reserve(out, bytes);
    if (handed) return writeHandedOver(out, bytes);
    if (writers == 1) return writeShare(out, 0, bytes);
    std::vector<std::thread> writing;
    inShares(writing, bytes, writers, [out](int64_t b, int64_t e) { writeShare(out, b, e); });
    for (auto& t : writing) t.join();
  });
  inShares(threads, st.st_size, readers, [in](int64_t b, int64_t e) { readShare(in, b, e); });
  for (auto& t : threads) t.join();
  if (close(out) != 0) die("close", errno);
  close(in);
  return 0;
}
