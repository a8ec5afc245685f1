// Times the real program extracting a large encoded file, against base64 -d
// and xxd -r -p decoding the same payload in their formats and cat copying
// the encoded file, interleaved, and reports its peak memory and processor
// time. Each case is also set against its floor, the least any decoder can
// do on this machine: the bench's own floor program (floor.cc) reading the
// encoded file in several threads while one thread writes as many bytes as
// the payload to a new file set to its size first, all at once. The older,
// slower floor of two dd at once (one reading, one writing) is timed too.
//
//   extract_bench [--mb N] [--large-mb N] [--runs R] [--dir DIR] [--no-terminal]
//                 [--base BINARY] [--only CASE]
//
// The main case (36-byte blocks on CRLF lines, N MB) is also compared with
// base64 -d and xxd -r -p, run in a terminal, and run as a command line:
// `qvncodes DATA.QVN` against the dialogue on the same file, and
// `qvncodes -o - DATA.QVN | cat > out` against writing the file, and
// `qvncodes -S DATA.QVN` (salvage) against a normal run; further cases vary the
// block length, the text between blocks and the file's size, each against
// cat and dd copying the same encoded file. Every case also runs
// `qvncodes -T1 DATA.QVN`, everything in one thread, to set the processor
// time that the helper threads cost against. With --base, a second build of
// the program (an older commit's) is timed in the same runs, interleaved,
// and its figures are printed beside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/qvn_encoder.h"

namespace {

struct Options {
  size_t megabytes = 50;
  size_t largeMegabytes = 500;  // 0 leaves the large case out
  int runs = 5;
  std::string only;  // run just the case of this name
  std::string dir = "bench/out";
  bool terminal = true;
  std::string base;  // another build of qvncodes to time alongside
};

struct Timing {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time, the command's children included
};

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Compares two files in pieces, so that the benchmark itself stays small
// (a forked child's peak memory counts the parent's pages).
bool sameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
  }
}

std::string randomPayload(size_t bytes) {
  std::mt19937_64 rng(2026);
  std::string payload(bytes, '\0');
  for (size_t i = 0; i < bytes; i += 8) {
    uint64_t r = rng();
    std::memcpy(&payload[i], &r, std::min<size_t>(8, bytes - i));
  }
  return payload;
}

std::string base64Lines(const std::string& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(data.size() / 3 * 4 + data.size() / 57 + 8);
  size_t column = 0;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    size_t left = data.size() - i;
    if (left > 1) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (left > 2) n |= static_cast<uint8_t>(data[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += left > 1 ? kAlphabet[n >> 6 & 63] : '=';
    out += left > 2 ? kAlphabet[n & 63] : '=';
    if ((column += 4) == 76) {
      out += '\n';
      column = 0;
    }
  }
  out += '\n';
  return out;
}

std::string hexLines(const std::string& data) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2 + data.size() / 30 + 2);
  for (size_t i = 0; i < data.size(); ++i) {
    out += kDigits[static_cast<uint8_t>(data[i]) >> 4];
    out += kDigits[static_cast<uint8_t>(data[i]) & 15];
    if (i % 30 == 29) out += '\n';
  }
  out += '\n';
  return out;
}

// Runs `argv` in `dir` with standard input and output redirected; returns
// its wall time and processor time. The command is spawned, not forked: a
// fork copies this process's page tables first, which would be timed too.
Timing timeCommand(const std::vector<std::string>& argv, const std::string& dir,
                   const std::string& input, const std::string& output) {
  // A new output file, never an old one cut short: on ext4, closing a file
  // that was truncated writes it out at once. The old one goes before the
  // clock starts, since freeing its blocks can wait for the disk (a
  // file system mounted with discard discards them there and then).
  unlink((dir + "/" + output).c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), std::strerror(spawned));
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Timing t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6;
  };
  t.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return t;
}

// The same extraction in a real terminal: tmux runs it with the keys from a
// file and the screen drawn on its pseudo-terminal.
double timeInTerminal(const std::string& dir) {
  std::string socket = "qvncodes-bench-" + std::to_string(getpid());
  std::string config = dir + "/tmux.conf";
  writeFile(config, "set -g status off\n");
  std::remove((dir + "/terminal.time").c_str());
  writeFile(dir + "/terminal.sh",
            "cd '" + dir +
                "' || exit 1\n"
                "s=$(date +%s.%N)\n'" QVNCODES_BINARY
                "' < keys.in\n"
                "e=$(date +%s.%N)\necho \"$s $e\" > terminal.time\nsleep 60\n");
  std::string command = "tmux -L " + socket + " -f '" + config +
                        "' new-session -d -x 80 -y 25 'sh " + dir + "/terminal.sh'";
  if (std::system(command.c_str()) != 0) return -1;
  for (int i = 0; i < 2400; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir + "/terminal.time");
    double s = 0, e = 0;
    if (in >> s >> e) {
      std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
      return e - s;
    }
  }
  std::system(("tmux -L " + socket + " kill-server 2>/dev/null").c_str());
  return -1;
}

// The program's peak resident memory, measured by time(1): a child forked
// from this (much larger) process would count this process's pages too.
long peakRssKb(const std::string& binary, const std::string& dir) {
  timeCommand({"/usr/bin/time", "-f", "%M", "-o", "rss.txt", binary}, dir, "keys.in", "screen.out");
  std::ifstream in(dir + "/rss.txt");
  long kb = 0;
  in >> kb;
  return kb;
}

// Every command starts alike: no old output file to replace, and nothing
// left for the kernel to write back from the runs before.
void settle(const std::string& dir, const std::string& output) {
  std::remove((dir + "/" + output).c_str());
  sync();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One kind of encoded file.
struct Case {
  std::string name;
  size_t bytes;  // payload
  size_t blockLength;
  std::string betweenBlocks;
  int runsFactor = 1;       // small files are run more often, for a stable median
  bool references = false;  // also base64, xxd and the terminal
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--mb" && i + 1 < argc)
      o.megabytes = std::stoul(argv[++i]);
    else if (a == "--large-mb" && i + 1 < argc)
      o.largeMegabytes = std::stoul(argv[++i]);
    else if (a == "--runs" && i + 1 < argc)
      o.runs = std::stoi(argv[++i]);
    else if (a == "--dir" && i + 1 < argc)
      o.dir = argv[++i];
    else if (a == "--no-terminal")
      o.terminal = false;
    else if (a == "--base" && i + 1 < argc)
      o.base = argv[++i];
    else if (a == "--only" && i + 1 < argc)
      o.only = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: extract_bench [--mb N] [--large-mb N] [--runs R] [--dir DIR] "
                   "[--no-terminal] [--base BINARY] [--only CASE]\n");
      std::exit(2);
    }
  }
  return o;
}

// Writes the case's payload in `dir`: payload.bin, the encoded file, and for
// the reference tools the same payload in their formats.
void prepare(const std::string& dir, const Case& c) {
  std::string payload = randomPayload(c.bytes);
  writeFile(dir + "/payload.bin", payload);
  if (c.references) {
    writeFile(dir + "/payload.b64", base64Lines(payload));
    writeFile(dir + "/payload.hex", hexLines(payload));
  }
  EncodeOptions options;
  options.name = "PAYLOAD.BIN";
  options.blockLength = c.blockLength;
  options.afterHeader = "\r\n";
  options.betweenBlocks = c.betweenBlocks;
  writeFile(dir + "/DATA.QVN", encodeQvn(payload, options));
  writeFile(dir + "/keys.in", "dDATA\ny");
}

void line(const char* what, double seconds, double megabytes) {
  std::printf("  %-30s %9.4f s  %8.1f MB/s\n", what, seconds, megabytes / seconds);
}

// Times one case, every command interleaved with the others; false if an
// extraction went wrong.
bool runCase(const Options& o, const Case& c, const std::string& dir) {
  prepare(dir, c);
  const std::string payload = dir + "/payload.bin";
  struct stat st {};
  stat((dir + "/DATA.QVN").c_str(), &st);
  const int runs = o.runs * c.runsFactor;
  const double megabytes = static_cast<double>(c.bytes) / 1e6;
  std::printf("\n%s: payload %.3f MB, encoded file %.3f MB, %d runs each, interleaved\n",
              c.name.c_str(), megabytes, static_cast<double>(st.st_size) / 1e6, runs);

  const long rss = peakRssKb(QVNCODES_BINARY, dir);
  std::vector<double> tq, tq0, tb, tx, tc, td, tf, tfh, tf2, tt, tl, tl0, tlo, tp, ts, cq, cq0, t1,
      c1, cl;
  const std::string pipeCommand =
      std::string("'") + QVNCODES_BINARY + "' -o - DATA.QVN | cat > out.pipe";
  // The floor: reading the encoded file and writing the payload's size, at
  // once, in pieces of 1 MiB.
  const std::vector<std::string> floorCommand = {QVNCODES_FLOOR, "DATA.QVN", "out.floor",
                                                 std::to_string(c.bytes)};
  // The same, each piece filled by another thread just before it is
  // written: the floor of a decoder that decodes on other processors.
  std::vector<std::string> handedCommand = floorCommand;
  handedCommand.push_back("--handed");
  // The older floor: the same with one dd reading and another writing.
  const std::string twoDdCommand =
      "dd if=DATA.QVN of=/dev/null bs=1M status=none & dd if=/dev/zero of=out.floor2 bs=1M count=" +
      std::to_string(c.bytes) + " iflag=count_bytes status=none; wait";
  for (int r = 0; r < runs; ++r) {
    settle(dir, "PAYLOAD.BIN");
    const Timing q = timeCommand({QVNCODES_BINARY}, dir, "keys.in", "screen.out");
    tq.push_back(q.seconds);
    cq.push_back(q.cpuSeconds);
    if (r == 0 && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
      std::fprintf(stderr, "the extracted file differs from the payload\n");
      return false;
    }
    if (!o.base.empty()) {
      settle(dir, "PAYLOAD.BIN");
      const Timing q0 = timeCommand({o.base}, dir, "keys.in", "screen.out");
      tq0.push_back(q0.seconds);
      cq0.push_back(q0.cpuSeconds);
      if (r == 0 && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
        std::fprintf(stderr, "the base build extracted something else\n");
        return false;
      }
    }
    // The same build with every helper thread off (only this build knows
    // -T: a base build is never run with it).
    settle(dir, "PAYLOAD.BIN");
    const Timing one =
        timeCommand({QVNCODES_BINARY, "-T1", "DATA.QVN"}, dir, "/dev/null", "cli.out");
    t1.push_back(one.seconds);
    c1.push_back(one.cpuSeconds);
    if (r == 0 && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
      std::fprintf(stderr, "the command line with -T1 extracted something else\n");
      return false;
    }
    if (c.references) {
      // The command line: the same extraction without the dialogue, and
      // the decoded bytes through a pipe.
      settle(dir, "PAYLOAD.BIN");
      const Timing l = timeCommand({QVNCODES_BINARY, "DATA.QVN"}, dir, "/dev/null", "cli.out");
      tl.push_back(l.seconds);
      cl.push_back(l.cpuSeconds);
      if (r == 0 && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
        std::fprintf(stderr, "the command line extracted something else\n");
        return false;
      }
      // This build's and the base build's command line over an old file,
      // as a second run finds it (the cost of putting a new file in
      // place), in turns which one goes first.
      if (!o.base.empty()) {
        for (int turn = 0; turn < 2; ++turn) {
          if ((turn == 0) == (r % 2 == 0)) {
            tl0.push_back(timeCommand({o.base, "DATA.QVN"}, dir, "/dev/null", "cli.out").seconds);
          } else {
            tlo.push_back(
                timeCommand({QVNCODES_BINARY, "DATA.QVN"}, dir, "/dev/null", "cli.out").seconds);
          }
        }
        if (r == 0 && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
          std::fprintf(stderr, "the command line extracted something else over an old file\n");
          return false;
        }
      }
      // Salvage of the same, undamaged file: the plain path, every block's
      // checksum carried on.
      settle(dir, "PAYLOAD.BIN");
      ts.push_back(
          timeCommand({QVNCODES_BINARY, "-S", "DATA.QVN"}, dir, "/dev/null", "cli.out").seconds);
      if (r == 0 && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
        std::fprintf(stderr, "salvage extracted something else\n");
        return false;
      }
      settle(dir, "out.pipe");
      tp.push_back(timeCommand({"sh", "-c", pipeCommand}, dir, "/dev/null", "cli.out").seconds);
      if (r == 0 && !sameFiles(dir + "/out.pipe", payload)) {
        std::fprintf(stderr, "the pipe carried something else\n");
        return false;
      }
      settle(dir, "out.b64");
      tb.push_back(timeCommand({"base64", "-d"}, dir, "payload.b64", "out.b64").seconds);
      settle(dir, "out.hex");
      tx.push_back(timeCommand({"xxd", "-r", "-p"}, dir, "payload.hex", "out.hex").seconds);
    }
    settle(dir, "out.cat");
    tc.push_back(timeCommand({"cat"}, dir, "DATA.QVN", "out.cat").seconds);
    // cat copies within the kernel (copy_file_range) where it can; dd reads
    // and writes every byte through a buffer of its own, as the program does.
    settle(dir, "out.dd");
    td.push_back(timeCommand({"dd", "bs=64K", "status=none"}, dir, "DATA.QVN", "out.dd").seconds);
    settle(dir, "out.floor");
    tf.push_back(timeCommand(floorCommand, dir, "/dev/null", "floor.out").seconds);
    struct stat written {};
    if (r == 0 && (stat((dir + "/out.floor").c_str(), &written) != 0 ||
                   static_cast<size_t>(written.st_size) != c.bytes)) {
      std::fprintf(stderr, "the floor wrote another size\n");
      return false;
    }
    settle(dir, "out.floor");
    tfh.push_back(timeCommand(handedCommand, dir, "/dev/null", "floor.out").seconds);
    settle(dir, "out.floor2");
    tf2.push_back(timeCommand({"sh", "-c", twoDdCommand}, dir, "/dev/null", "floor.out").seconds);
    if (c.references && o.terminal) {
      settle(dir, "PAYLOAD.BIN");
      double t = timeInTerminal(dir);
      if (t > 0) tt.push_back(t);
    }
  }
  if (c.references &&
      (!sameFiles(dir + "/out.b64", payload) || !sameFiles(dir + "/out.hex", payload))) {
    std::fprintf(stderr, "a reference tool decoded something else\n");
    return false;
  }
  if (!tt.empty() && !sameFiles(dir + "/PAYLOAD.BIN", payload)) {
    std::fprintf(stderr, "the extraction in the terminal differs from the payload\n");
    return false;
  }

  const double q = median(tq), cat = median(tc), dd = median(td), floor = median(tf);
  std::printf("median wall time (MB/s of payload):\n");
  line("qvncodes (output redirected)", q, megabytes);
  if (!tt.empty()) line("qvncodes (in tmux)", median(tt), megabytes);
  if (!tl.empty()) {
    line("qvncodes DATA.QVN", median(tl), megabytes);
    if (!tl0.empty()) {
      line("qvncodes DATA.QVN, old file", median(tlo), megabytes);
      line("base build DATA.QVN, old file", median(tl0), megabytes);
    }
    line("qvncodes -o - DATA.QVN | cat", median(tp), megabytes);
    line("qvncodes -S DATA.QVN", median(ts), megabytes);
  }
  line("qvncodes -T1 DATA.QVN", median(t1), megabytes);
  if (!tq0.empty()) line("base build (redirected)", median(tq0), megabytes);
  if (c.references) {
    line("base64 -d", median(tb), megabytes);
    line("xxd -r -p", median(tx), megabytes);
  }
  line("cat (encoded file)", cat, megabytes);
  line("dd bs=64K (encoded file)", dd, megabytes);
  line("floor (floor.cc)", floor, megabytes);
  line("floor, bytes handed over (--handed)", median(tfh), megabytes);
  line("two dd (one reads, one writes)", median(tf2), megabytes);
  std::printf(
      "ratios: qvncodes/cat %.2f  qvncodes/dd %.2f  qvncodes/floor %.2f  qvncodes/handed-floor "
      "%.2f  qvncodes/two-dd %.2f",
      q / cat, q / dd, q / floor, q / median(tfh), q / median(tf2));
  if (c.references) {
    std::printf("  qvncodes/base64 %.2f  qvncodes/xxd %.2f", q / median(tb), q / median(tx));
  }
  if (!tt.empty()) std::printf("  terminal/redirected %.2f", median(tt) / q);
  if (!tl.empty()) {
    std::printf("\ncommand line: FILE/dialogue %.2f  (-o - | cat)/FILE %.2f  salvage/FILE %.2f",
                median(tl) / q, median(tp) / median(tl), median(ts) / median(tl));
    if (!tl0.empty()) std::printf("  old file new/base %.2f", median(tlo) / median(tl0));
  }
  if (!tq0.empty()) {
    const double q0 = median(tq0);
    std::printf(
        "\nbase build: base/cat %.2f  base/dd %.2f  base/floor %.2f  base/handed-floor %.2f  "
        "new/base %.2f",
        q0 / cat, q0 / dd, q0 / floor, q0 / median(tfh), q / q0);
  }
  std::printf("\nmedian processor time of qvncodes: %.4f s", median(cq));
  if (!cq0.empty()) {
    std::printf(" (base build %.4f s, new/base %.2f)", median(cq0), median(cq) / median(cq0));
  }
  // The helper threads' cost in processor time: the new build against
  // itself in one thread (-T1).
  std::printf(
      "\nmedian processor time of qvncodes -T1 DATA.QVN: %.4f s, processor time new/one-thread "
      "%.2f",
      median(c1), median(cq) / median(c1));
  if (!cl.empty()) {
    std::printf(" (command line %.4f s, command line/one-thread %.2f)", median(cl),
                median(cl) / median(c1));
  }
  std::printf("\npeak resident memory of qvncodes: %.1f MiB", rss / 1024.0);
  if (!o.base.empty()) std::printf(" (base build %.1f MiB)", peakRssKb(o.base, dir) / 1024.0);
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  mkdir(o.dir.c_str(), 0755);
  char real[PATH_MAX];
  if (!realpath(o.dir.c_str(), real)) return 1;
  const std::string dir = real;

  const size_t mb = 1000 * 1000;
  const std::string textLine = "\r\nA line of ordinary text between two blocks of the file.\r\n";
  std::vector<Case> cases = {
      {"main", o.megabytes * mb, 36, "\r\n", 1, true},
      {"large", o.largeMegabytes * mb, 36, "\r\n"},
      {"blocks8", o.megabytes * mb, 8, "\r\n"},
      {"textlines", o.megabytes * mb, 36, textLine},
      {"blocks1", o.megabytes * mb / 5, 1, "\r\n"},
      {"small", 1000, 36, "\r\n", 40},
  };
  for (const Case& c : cases) {
    if (c.bytes == 0 || (!o.only.empty() && c.name != o.only)) continue;
    if (!runCase(o, c, dir)) return 1;
  }
  return 0;
}
