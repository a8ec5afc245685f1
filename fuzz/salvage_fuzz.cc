// Salvage of valid files damaged at random: the input is a recipe (a
// payload's length, seed and block length, then damage: bytes replaced,
// inserted and deleted, and the file cut), the file is made with the tests'
// encoder, damaged, written as DATA.QVN in a fresh scratch directory, and
// `qvncodes --salvage DATA.QVN` runs on it in this process. Checked: it
// never crashes (the sanitizers watch), it writes no file but DATA.BIN and
// never more than the declared size into it, and every block whose text the
// damage left alone, with both neighbours left alone, appears whole in the
// decoded file (unless the decoded file is full, so that extra bytes from
// the damage may have pushed it past the declared size, or the damage
// brought in a "/", which ends the data where it stands).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command_line/arguments.h"
#include "command_line/command_line.h"
#include "core/kernel/select.h"
#include "fuzz_support.h"
#include "support/file_fixtures.h"
#include "support/pipelines.h"
#include "support/qvn_encoder.h"

namespace fs = std::filesystem;

namespace {

void require(bool condition, std::string_view what) {
  fuzzRequire(condition, "salvage_fuzz", what);
}

const fs::path& parentDir() {
  static const fs::path parent = makeScratchFolder("qvn-salvage-fuzz");
  return parent;
}

struct Damage {
  enum Kind { Replace, Insert, Delete, Cut } kind;
  size_t position;  // in the clean text
  uint8_t byte;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Recipe recipe{data, size};
  const size_t length = recipe.next() * 8 + recipe.next() % 8;
  const unsigned seed = recipe.next();
  const size_t blockLength = 1 + recipe.next() % 48;
  const bool endInLastBlock = recipe.next() % 2 == 1;
  std::mt19937 random(seed);
  std::string payload(length, '\0');
  for (char& b : payload) b = static_cast<char>(random());
  const std::string clean = encodeQvn(
      payload, {.name = "DATA.BIN", .blockLength = blockLength, .endInLastBlock = endInLastBlock});

  // Where each block's text lies in the clean file: from its "[" to the
  // next one's.
  std::vector<size_t> opens;
  for (size_t at = clean.find('['); at != std::string::npos; at = clean.find('[', at + 1)) {
    opens.push_back(at);
  }
  const size_t headerEnd = opens.empty() ? clean.size() : opens.front();

  // Damage after the header only (a damaged header is not salvaged).
  std::vector<Damage> damage;
  bool slashBroughtIn = false;
  while (recipe.more() && damage.size() < 12) {
    const uint8_t kind = recipe.next() % 8;
    const size_t span = clean.size() - headerEnd;
    const size_t where = headerEnd + ((size_t{recipe.next()} << 8 | recipe.next()) % span);
    const uint8_t byte = recipe.next();
    const Damage::Kind k = kind < 3   ? Damage::Replace
                           : kind < 5 ? Damage::Insert
                           : kind < 7 ? Damage::Delete
                                      : Damage::Cut;
    if (k == Damage::Cut && where <= headerEnd) continue;
    damage.push_back({k, where, byte});
    if ((k == Damage::Replace || k == Damage::Insert) && byte == '/') slashBroughtIn = true;
  }
  // Applied from the end backwards, so that every position is the clean
  // file's.
  std::sort(damage.begin(), damage.end(),
            [](const Damage& a, const Damage& b) { return a.position > b.position; });
  std::string text = clean;
  std::set<size_t> touched;  // positions of the clean text
  size_t cutAt = clean.size();
  for (const Damage& d : damage) {
    if (d.position >= text.size()) continue;
    switch (d.kind) {
      case Damage::Replace:
        text[d.position] = static_cast<char>(d.byte);
        touched.insert(d.position);
        break;
      case Damage::Insert:
        text.insert(d.position, 1, static_cast<char>(d.byte));
        touched.insert(d.position);
        touched.insert(d.position - 1);
        break;
      case Damage::Delete:
        text.erase(d.position, 1);
        touched.insert(d.position);
        break;
      case Damage::Cut:
        text.resize(d.position);
        cutAt = std::min(cutAt, d.position);
        break;
    }
  }

  // A block is left alone when no damaged position lies in its text and
  // the file is not cut before its end.
  const auto alone = [&](size_t k) {
    const size_t from = opens[k];
    const size_t to = k + 1 < opens.size() ? opens[k + 1] : clean.size();
    if (to > cutAt) return false;
    const auto hit = touched.lower_bound(from);
    return hit == touched.end() || *hit >= to;
  };

  const fs::path scratch = parentDir() / "run";
  const ScratchRun inScratch(scratch, "salvage_fuzz");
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
  io.errorFd = ::open("/dev/null", O_WRONLY);
  require(io.errorFd >= 0, "cannot open /dev/null");
  const int status = runCommandLine(line, io, *kernels[turn % kernels.size()],
                                    pipelines[turn / kernels.size() % pipelines.size()].pipeline);
  close(io.errorFd);
  require(status == 0 || status == 1, "an exit status other than 0 or 1");

  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(scratch)) names.insert(entry.path().filename());
  for (const std::string& name : names) {
    require(name == "DATA.QVN" || name == "DATA.BIN", "a file other than the decoded one written");
  }
  require(readFile("DATA.QVN") == text, "the encoded file changed");
  require(names.count("DATA.BIN") == 1, "no decoded file");
  const std::string decoded = readFile("DATA.BIN");
  require(decoded.size() <= payload.size(), "more written than declared");
  if (damage.empty()) require(decoded == payload && status == 0, "an undamaged file decoded wrong");

  const bool full = decoded.size() == payload.size();
  if (!slashBroughtIn) {
    for (size_t k = 0; k + 1 < opens.size(); ++k) {
      if (!alone(k) || (k > 0 && !alone(k - 1)) || !alone(k + 1)) continue;
      const size_t from = k * blockLength;
      if (from >= payload.size()) continue;
      const std::string bytes = payload.substr(from, blockLength);
      if (decoded.find(bytes) != std::string::npos) continue;
      require(full && !damage.empty(), "an intact block with intact neighbours is missing");
    }
  }

  return 0;
}
