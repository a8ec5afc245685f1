// Salvage against a model of its rules, as the manual page (DAMAGED FILES)
// states them, written here without salvage's code. The input is a recipe:
// a block length of 1 to 500 bytes, a number of blocks, a seed, then one to
// ten damaged blocks, each with one damage: a letter changed to another
// valid one, an invalid letter, a "/", "]" or "[" in place of a letter, a
// line break inside the block, a digit of its checksum field changed, the
// block deleted or doubled; and maybe a cut of the file after them. Damaged
// blocks lie four blocks apart or more, so that the checksum is found again
// and confirmed between them. The model says every byte of the decoded
// file, each region's encoded and decoded ranges, the summary line and the
// exit status; `qvncodes --salvage` runs in this process and must give
// exactly those.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "command_line/command_line.h"
#include "core/kernel/select.h"
#include "fuzz_support.h"
#include "support/file_fixtures.h"
#include "support/pipelines.h"
#include "support/qvn_encoder.h"

namespace fs = std::filesystem;

namespace {

void require(bool condition, std::string_view what) {
  fuzzRequire(condition, "salvage_model_fuzz", what);
}

const fs::path& parentDir() {
  static const fs::path parent = makeScratchFolder("qvn-salvage-model");
  return parent;
}

// The format's running checksum, carried through `bytes` from `c`.
int carry(int c, const std::string& bytes) {
  for (unsigned char v : bytes) c = (2 * c - v + 256) % 10000;
  return c;
}

// A piece of the damaged file that begins with "[" (a block, or what stands
// in its place), with the bytes the rules give it and whether it is
// damaged.
struct Unit {
  std::string text;
  std::string bytes;
  bool damaged = false;
};

enum Kind { Changed, Invalid, Slash, Close, Open, LineBreak, FieldDigit, Deleted, Doubled, kKinds };

// Invalid letters: no letter of their place, no marker, no end-of-file byte.
constexpr char kInvalid[] = "#!~@Qqz^ *";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Recipe recipe{data, size};
  const size_t L = 1 + (size_t{recipe.next()} << 8 | recipe.next()) % 500;
  const size_t m = 6 + recipe.next() % 40;   // data blocks
  const size_t shortBy = recipe.next() % L;  // the last data block's
  std::mt19937 random(recipe.next());
  std::string payload(m * L - shortBy, '\0');
  for (char& b : payload) b = static_cast<char>(random());
  const std::string clean = encodeQvn(payload, {.name = "DATA.BIN", .blockLength = L});

  // The clean file's pieces: the header, then each block's text from its
  // "[" to the next one's; the last is the data end's block "[/]f^".
  std::vector<size_t> opens;
  for (size_t at = clean.find('['); at != std::string::npos; at = clean.find('[', at + 1)) {
    opens.push_back(at);
  }
  require(opens.size() == m + 1, "the encoder's blocks");
  const std::string header = clean.substr(0, opens[0]);
  std::vector<std::string> texts;
  for (size_t b = 0; b <= m; ++b) {
    const size_t to = b < m ? opens[b + 1] : clean.size();
    texts.push_back(clean.substr(opens[b], to - opens[b]));
  }
  const auto bytesOf = [&](size_t b) { return b < m ? payload.substr(b * L, L) : std::string(); };
  // The checksum field after block b, and before it (0 before the first).
  const auto fieldOf = [&](size_t b) {
    return carry(0, payload.substr(0, std::min(payload.size(), (b + 1) * L))) % 1000;
  };
  const auto fieldBefore = [&](size_t b) { return b == 0 ? 0 : fieldOf(b - 1); };

  std::vector<Unit> units;
  size_t nextFree = 1;  // the first block that may be damaged
  size_t damages = 0;
  for (size_t b = 0; b <= m; ++b) {
    const std::string& text = texts[b];
    Unit unit{text, bytesOf(b), false};
    const bool mayDamage = b == nextFree && b + 4 <= m && damages < 10 && recipe.more();
    if (!mayDamage) {
      if (b == nextFree) ++nextFree;
      units.push_back(unit);
      continue;
    }
    // Every damaged block is followed by three sound ones at least.
    const uint8_t gap = recipe.next();
    if (gap % 4 != 0) {
      ++nextFree;
      units.push_back(unit);
      continue;
    }
    nextFree = b + 4;
    ++damages;
    const Kind kind = static_cast<Kind>(recipe.next() % kKinds);
    const size_t i = (size_t{recipe.next()} << 8 | recipe.next()) % L;  // the pair
    const bool high = recipe.next() % 2 == 0;
    const uint8_t byte = recipe.next();
    const size_t letter = 1 + 2 * i + (high ? 0 : 1);  // in the block's text
    std::string bytes = unit.bytes;
    unit.damaged = true;
    switch (kind) {
      case Changed: {
        const char old = unit.text[letter];
        const char base = high ? 'A' : 'a';
        unit.text[letter] = static_cast<char>(base + (old - base + 1 + byte % 15) % 16);
        bytes[i] =
            static_cast<char>(16 * (unit.text[1 + 2 * i] - 'A') + (unit.text[2 + 2 * i] - 'a'));
        // A checksum that still matches by chance: nothing to tell.
        unit.damaged = carry(fieldBefore(b), bytes) % 1000 != fieldOf(b);
        unit.bytes = bytes;
        units.push_back(unit);
        break;
      }
      case Invalid:
        // An invalid pair gives a byte 0 in its place.
        unit.text[letter] = kInvalid[byte % (sizeof kInvalid - 1)];
        unit.bytes[i] = 0;
        units.push_back(unit);
        break;
      case Slash:
      case Close:
        // The block ends there; cut short, it is padded with 0 to the
        // length of the sound blocks beside it. A "/" with a sound block
        // after it, whose checksum carries on from the field, is no data
        // end; the bytes between it and the "]" are lost.
        unit.text[letter] = kind == Slash ? '/' : ']';
        std::fill(unit.bytes.begin() + static_cast<std::ptrdiff_t>(i), unit.bytes.end(), '\0');
        units.push_back(unit);
        break;
      case Open: {
        // The block loses its end at the "[" and is padded; the text from
        // the "[" is a block of its own, with the block's field. Where the
        // "[" took a high letter, its low letter stands alone: left out
        // before a pair, a byte 0 before the "]". That block, damaged, is
        // padded too; where the "[" took a low letter its pairs are all
        // valid and it keeps its bytes (and its checksum may match).
        unit.text[letter] = '[';
        // Without a valid pair before the "[" (at the first pair) the text
        // is no block at all: no byte.
        Unit first{unit.text.substr(0, letter), bytes.substr(0, i), true};
        if (i > 0) first.bytes.resize(L, '\0');
        Unit second{unit.text.substr(letter), bytes.substr(i + 1), true};
        if (high) {
          if (i + 1 == L) second.bytes = std::string(1, '\0');
          second.bytes.resize(L, '\0');
        } else {
          const int before = carry(fieldBefore(b), first.bytes) % 1000;
          if (second.bytes.empty()) {
            // An empty block after damage: its checksum cannot be told, and
            // it has nothing to lose.
            second.damaged = false;
          } else if (carry(before, second.bytes) % 1000 == fieldOf(b)) {
            second.damaged = false;
          }
        }
        units.push_back(first);
        units.push_back(second);
        break;
      }
      case LineBreak: {
        // At a pair's boundary: an invalid pair, a byte 0, then the block
        // is cut to the usual length.
        const size_t at = (size_t{byte} << 8 | recipe.next()) % (L + 1);
        unit.text.insert(1 + 2 * at, "\r\n");
        unit.bytes = (bytes.substr(0, at) + std::string(1, '\0') + bytes.substr(at)).substr(0, L);
        units.push_back(unit);
        break;
      }
      case FieldDigit: {
        const size_t caret = unit.text.find('^');
        char& digit = unit.text[caret - 1];
        digit = static_cast<char>('0' + (digit - '0' + 1 + byte % 9) % 10);
        units.push_back(unit);
        break;
      }
      case Deleted: {
        // What follows is written right after: the next block fails, its
        // checksum carried from before the one deleted.
        units.push_back(Unit{texts[b + 1], bytesOf(b + 1),
                             carry(fieldBefore(b), bytesOf(b + 1)) % 1000 != fieldOf(b + 1)});
        ++b;
        nextFree = b + 4;
        break;
      }
      case Doubled:
        unit.damaged = false;
        units.push_back(unit);
        units.push_back(Unit{text, bytesOf(b), carry(fieldOf(b), bytesOf(b)) % 1000 != fieldOf(b)});
        break;
      case kKinds: break;
    }
  }

  // A cut: inside a sound unit after the last damaged one, four on.
  size_t lastDamaged = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    if (units[u].damaged) lastDamaged = u;
  }
  std::string text = header;
  std::vector<size_t> starts;
  for (const Unit& unit : units) {
    starts.push_back(text.size());
    text += unit.text;
  }
  std::optional<size_t> cutUnit;
  size_t cutLength = 0;
  if (recipe.more() && recipe.next() % 3 == 0) {
    const size_t u = lastDamaged + 4 + recipe.next() % 8;
    if (u < units.size()) {
      cutUnit = u;
      cutLength = 1 + (size_t{recipe.next()} << 8 | recipe.next()) % units[u].text.size();
      text.resize(starts[u] + cutLength);
    }
  }

  // The model's decoded file and report.
  const int64_t declared = static_cast<int64_t>(payload.size());
  std::string placed;
  std::vector<std::string> regions;
  int64_t inDamaged = 0;
  bool dataEnd = true;
  struct Region {
    int64_t encodedFirst, encodedLast, decodedFirst, decodedLast;
  };
  std::optional<Region> open;
  const auto closeRegion = [&] {
    if (!open) return;
    std::string line = "damaged: encoded bytes ";
    if (open->encodedFirst > open->encodedLast) {
      line += "none after " + std::to_string(open->encodedLast);
    } else {
      line += std::to_string(open->encodedFirst) + "-" + std::to_string(open->encodedLast);
    }
    line += ", decoded bytes ";
    if (open->decodedLast < open->decodedFirst) {
      line += "none (at " + std::to_string(open->decodedFirst) + ")";
    } else {
      line += std::to_string(open->decodedFirst) + "-" + std::to_string(open->decodedLast);
    }
    regions.push_back(line);
    open.reset();
  };
  const auto damagedSpan = [&](int64_t first, int64_t last, const std::string& bytes) {
    const int64_t at = static_cast<int64_t>(placed.size()) + 1;
    if (!open) open = Region{first, last, at, at - 1};
    open->encodedLast = last;
    if (!bytes.empty()) {
      if (open->decodedLast < open->decodedFirst) open->decodedFirst = at;
      open->decodedLast = at + static_cast<int64_t>(bytes.size()) - 1;
    }
    inDamaged += std::max<int64_t>(
        0, std::min<int64_t>(declared, at + static_cast<int64_t>(bytes.size()) - 1) - at + 1);
    placed += bytes;
  };
  for (size_t u = 0; u < units.size(); ++u) {
    const Unit& unit = units[u];
    const int64_t start = static_cast<int64_t>(starts[u]);  // 0-based, of its "["
    // 1-based, of its "^", or of its last byte where a "[" cut it short.
    const size_t caretAt = unit.text.rfind('^');
    const int64_t caret =
        start + static_cast<int64_t>(caretAt == std::string::npos ? unit.text.size() : caretAt + 1);
    if (cutUnit && u == *cutUnit) {
      const bool last = u + 1 == units.size();
      if (cutLength > caretAt) {
        // Its field is whole: what follows it is missing.
        placed += unit.bytes;
        if (!last) {
          closeRegion();
          damagedSpan(caret + 1, static_cast<int64_t>(text.size()), "");
          dataEnd = false;
        }
      } else {
        closeRegion();
        const size_t pairs = std::min(unit.bytes.size(), (cutLength - 1) / 2);
        damagedSpan(start + 1, static_cast<int64_t>(text.size()), unit.bytes.substr(0, pairs));
        dataEnd = false;
      }
      break;
    }
    if (unit.damaged) {
      damagedSpan(start + 1, caret, unit.bytes);
    } else {
      closeRegion();
      placed += unit.bytes;
    }
  }
  closeRegion();

  const int64_t total = static_cast<int64_t>(placed.size());
  const int64_t decoded = std::min(total, declared);
  const int64_t beyond = total - decoded;
  const int64_t missing = declared - decoded;
  std::string summary = "salvaged: " + std::to_string(decoded) + " bytes decoded, " +
                        std::to_string(inDamaged) + " of them in damaged blocks, " +
                        std::to_string(missing) + " declared bytes missing";
  if (beyond > 0)
    summary += ", " + std::to_string(beyond) + " bytes past the declared size left out";
  if (!regions.empty() && dataEnd && (missing > 0 || beyond > 0)) {
    summary +=
        "; blocks are missing or extra: bytes after a damaged region may not stand in their place";
  }
  const int wantStatus = regions.empty() && missing == 0 && beyond == 0 ? 0 : 1;
  placed.resize(static_cast<size_t>(decoded));

  // The program.
  const fs::path scratch = parentDir() / "run";
  const ScratchRun inScratch(scratch, "salvage_model_fuzz");
  writeFile("DATA.QVN", text);
  static unsigned turn = 0;
  ++turn;
  const std::vector<const DecodeKernel*>& kernels = availableKernels();
  const std::vector<NamedPipeline>& pipelines = testPipelines();
  CommandLine line;
  line.salvage = true;
  line.quiet = true;
  line.files = {"DATA.QVN"};
  CommandLineIo io;
  io.errorFd = ::open("REPORT", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  require(io.errorFd >= 0, "cannot open the report");
  const int status = runCommandLine(line, io, *kernels[turn % kernels.size()],
                                    pipelines[turn / kernels.size() % pipelines.size()].pipeline);
  close(io.errorFd);
  const std::string report = readFile("REPORT");
  const std::string got = readFile("DATA.BIN");

  // The report's lines, each region's without its reason.
  std::vector<std::string> gotRegions;
  std::string gotSummary;
  const std::string prefix = "qvncodes: DATA.QVN: ";
  for (size_t at = 0; at < report.size();) {
    const size_t end = report.find('\n', at);
    std::string row = report.substr(at, end - at);
    at = end == std::string::npos ? report.size() : end + 1;
    require(row.rfind(prefix, 0) == 0, "a report line without the file's name: " + row);
    row.erase(0, prefix.size());
    if (row.rfind("damaged: ", 0) == 0) {
      gotRegions.push_back(row.substr(0, row.find(": ", row.find("decoded bytes "))));
    } else {
      gotSummary = row;
    }
  }
  std::string want;
  for (const std::string& r : regions) want += r + "\n";
  std::string have;
  for (const std::string& r : gotRegions) have += r + "\n";
  require(have == want, "regions differ: model\n" + want + "program\n" + have + report);
  require(gotSummary == summary, "summary differs: model " + summary + "\nprogram " + gotSummary);
  require(status == wantStatus, "status differs");
  if (got != placed) {
    size_t at = 0;
    while (at < got.size() && at < placed.size() && got[at] == placed[at]) ++at;
    require(false, "decoded bytes differ from byte " + std::to_string(at + 1) + " (sizes " +
                       std::to_string(got.size()) + ", model " + std::to_string(placed.size()) +
                       ")");
  }

  return 0;
}
