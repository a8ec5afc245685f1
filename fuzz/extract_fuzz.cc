// A whole extraction of an arbitrary encoded file: the input is written as
// DATA.QVN in a fresh scratch directory, the program runs on the screen model
// with the keys "dDATA", Enter, "y", and the outcome is checked against the
// plain model of the format's rules (tests/support/qvn_model.h): the rows
// from the message on, the output file's bytes, no other file created,
// nothing changed outside the scratch directory, the encoded file unchanged.
// When the model cannot tell what the entry name leads to, only the last
// three are checked. The inputs take turns with the decoder's kernels and
// the pipelines (one thread, the writer thread, or
// the decoding workers beside the writer, with small chunks and pieces).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/kernel/select.h"
#include "fuzz_support.h"
#include "support/pipelines.h"
#include "support/program_harness.h"
#include "support/qvn_model.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrompt = "File to decode: (I will add the .QVN) ? DATA";
const std::string kSentinel = "outside the scratch directory";

void require(bool condition, std::string_view what) {
  fuzzRequire(condition, "extract_fuzz", what);
}

// The parent of every scratch directory: it holds "run" (the scratch
// directory of one input, made and removed each time) and a sentinel file.
const fs::path& parentDir() {
  static const fs::path parent = [] {
    fs::path path = makeScratchFolder("qvn-extract-fuzz");
    writeFile((path / "SENTINEL").string(), kSentinel);
    return path;
  }();
  return parent;
}

std::set<std::string> entries(const fs::path& dir, bool recursive) {
  std::set<std::string> names;
  std::error_code ec;
  if (recursive) {
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.insert(fs::relative(it->path(), dir, ec).string());
    }
  } else {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      names.insert(it->path().filename().string());
    }
  }
  return names;
}

std::vector<std::string> lastRows(const std::vector<std::string>& rows, size_t n) {
  if (rows.size() < n) return rows;
  return std::vector<std::string>(rows.end() - static_cast<long>(n), rows.end());
}

// Printed items as the console lays them out on rows of 80: an item that is
// longer than the rest of a row starts on the next one, and a long one wraps.
// Trailing blanks are dropped, as ProgramRun::rows drops them.
std::vector<std::string> layOut(const std::vector<std::string>& items) {
  std::vector<std::string> rows{""};
  for (const std::string& item : items) {
    if (!rows.back().empty() && item.size() > 80 - rows.back().size()) rows.push_back("");
    for (char c : item) {
      if (rows.back().size() == 80) rows.push_back("");
      rows.back() += c;
    }
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

void checkRows(const ProgramRun& run, const ModelOutcome& model) {
  std::vector<std::string> expected = model.finalRows;
  if (!model.headerRead) expected.insert(expected.begin(), kPrompt);
  bool fits = true;
  for (const std::string& row : expected) fits = fits && row.size() <= 80;
  const std::vector<std::string> rows = run.rows();
  if (fits) {
    require(lastRows(rows, expected.size()) == expected, "the final rows differ from the model's");
    return;
  }
  // A report naming a long entry name spreads over several rows, laid out
  // as four items; one longer than the screen has lost its start to
  // scrolling: its rows end the screen, as many of them as the screen holds.
  const std::string prefix = "ERROR: Unable to access ";
  require(model.message.starts_with(prefix + "\"") && model.message.ends_with("\""),
          "a long row that is no report");
  const std::string name =
      model.message.substr(prefix.size() + 1, model.message.size() - prefix.size() - 2);
  const std::vector<std::string> wrapped = layOut({prefix, "\"", name, "\""});
  const size_t visible = std::min<size_t>(wrapped.size(), 23);
  require(lastRows(rows, visible) == lastRows(wrapped, visible), "the report's rows differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string encoded(reinterpret_cast<const char*>(data), size);
  const fs::path& parent = parentDir();
  const fs::path scratch = parent / "run";
  const ScratchRun inScratch(scratch, "extract_fuzz");
  writeFile("DATA.QVN", encoded);

  const ModelOutcome model = modelExtraction(encoded);
  // Each input is decoded with one of the processor's kernels and one of
  // the pipelines in turn.
  const std::vector<const DecodeKernel*>& kernels = availableKernels();
  const std::vector<NamedPipeline>& pipelines = testPipelines();
  static size_t runs = 0;
  const size_t turn = runs++;
  const ProgramRun run = runProgram(typed("dDATA\ny"), *kernels[turn % kernels.size()],
                                    pipelines[turn / kernels.size() % pipelines.size()].pipeline);

  require(readFile("DATA.QVN") == encoded, "the encoded file changed");
  require(entries(parent, false) == std::set<std::string>{"SENTINEL", "run"},
          "something changed outside the scratch directory");
  require(readFile((parent / "SENTINEL").string()) == kSentinel, "the sentinel changed");

  const bool predicted = !model.headerRead || model.fate != NameFate::Unknown;
  if (predicted) {
    checkRows(run, model);
    std::set<std::string> expectedFiles{"DATA.QVN"};
    if (model.outputOpened) expectedFiles.insert(model.outputName);
    require(entries(scratch, true) == expectedFiles, "other files than the model's");
    if (model.outputOpened) {
      require(readFile(model.outputName) == model.output, "the output differs from the model's");
    }
  }

  return 0;
}
