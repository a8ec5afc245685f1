#include "support/qvn_model.h"

#include <cmath>
#include <optional>

#include "decode/reader.h"
#include "shell/failure.h"
#include "shell/names.h"

namespace {

constexpr size_t kNameMax = 255;  // the longest file name component
constexpr size_t kFieldLimit = 32767;

const std::string kNoQvn = "ERROR: This file contains no QVN-encoded information";
const std::string kUnexpectedEnd = "ERROR: Unexpected end of file";
const std::string kProblems = "ERROR: Problems accessing one of the files";
const std::string kSizeMessage = "ERROR: Error in file size; output file truncated.";

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A name longer than 255 bytes shows as its first 126, "..." and its last 126.
std::string unableToAccess(std::string_view name) {
  std::string shown(name);
  if (shown.size() > 255) shown = shown.substr(0, 126) + "..." + shown.substr(shown.size() - 126);
  return "ERROR: Unable to access \"" + upper(shown) + "\"";
}

// A number as the screen shows it, trailing blank dropped at a row's end.
std::string numberAtRowEnd(int64_t value) {
  return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value);
}

// The program ended: thrown through the walk below.
struct Ended {
  std::string message;
};
// A run-time failure: the report is worded from the access name of the moment.
struct Failed {};

class Walk {
 public:
  Walk(std::string_view bytes, std::optional<int64_t> unreadableFrom)
      : bytes_(bytes), unreadableFrom_(unreadableFrom) {}

  int64_t position = 1;

  uint8_t readByte() {
    if (unreadableFrom_ && position >= *unreadableFrom_) throw Failed{};
    uint8_t b = position <= static_cast<int64_t>(bytes_.size())
                    ? static_cast<uint8_t>(bytes_[static_cast<size_t>(position - 1)])
                    : 0;
    ++position;
    return b;
  }

  void seek(uint8_t marker) {
    for (;;) {
      uint8_t b = readByte();
      if (b == 26 || b == 0) throw Ended{marker == '&' ? kNoQvn : kUnexpectedEnd};
      if (b == marker) return;
    }
  }

  void headerRun() {
    seek('&');
    int count = 1;
    while (count < 5) {
      if (readByte() == '&') {
        ++count;
      } else {
        seek('&');
        count = 1;
      }
    }
  }

  std::string field() {
    std::string text;
    for (;;) {
      uint8_t b = readByte();
      if (b == '^') return text;
      if (text.size() == kFieldLimit) throw Failed{};
      text.push_back(static_cast<char>(b));
    }
  }

 private:
  std::string_view bytes_;
  std::optional<int64_t> unreadableFrom_;
};

double numberOf(const std::string& text) {
  try {
    return fieldValue(text);
  } catch (const RuntimeFailure&) {
    throw Failed{};
  }
}

int32_t sizeOf(const std::string& text) {
  double value = numberOf(text);
  try {
    return roundToLong(value);
  } catch (const RuntimeFailure&) {
    throw Failed{};
  }
}

int64_t percent(int64_t writePosition, int32_t declaredSize) {
  if (declaredSize == 0) return 100;
  if (declaredSize < 0) return 0;  // only ever shown before the first byte
  return (100 * writePosition - 100) / declaredSize;
}

}  // namespace

NameFate nameFate(std::string_view name, std::string_view encodedName) {
  const std::optional<NamePath> path = namePath(name, NameOrigin::Stored);
  if (!path) return NameFate::Refused;
  // Folders, "." parts.
  if (name.find_first_of("\\/") != std::string_view::npos) return NameFate::Unknown;
  if (path->leaf == ".") return NameFate::Unknown;
  if (path->leaf.size() > kNameMax) return NameFate::Refused;
  if (path->leaf == fileSystemName(encodedName)) return NameFate::Refused;
  return NameFate::Created;
}

ModelOutcome modelExtraction(std::string_view encoded, std::string_view encodedName,
                             std::optional<int64_t> unreadableFrom) {
  ModelOutcome out;
  Walk walk(encoded, unreadableFrom);
  std::string accessName(encodedName);
  // Rows from the one after the question on; before the question only the
  // message row follows the prompt.
  std::vector<std::string> rows;
  int64_t writePosition = 1;
  int checksum = 0;
  try {
    walk.headerRun();
    walk.seek('*');
    out.entryName = walk.field();
    accessName = out.entryName;
    walk.seek('#');
    out.declaredSize = sizeOf(walk.field());
    out.headerRead = true;

    // Y: the old file goes (there is none), two empty lines, the open.
    out.fate = nameFate(out.entryName, encodedName);
    if (out.fate == NameFate::Refused) throw Failed{};
    if (out.fate == NameFate::Unknown) return out;
    out.outputOpened = true;
    out.outputName = fileSystemName(out.entryName);
    accessName = "~";

    walk.seek('[');
    for (;;) {
      if (writePosition % 300 == 0 || static_cast<int64_t>(out.declaredSize) - writePosition < 3) {
        out.progressRow = "Working... " + numberAtRowEnd(percent(writePosition, out.declaredSize)) + " %";
      }
      uint8_t x = walk.readByte();
      if (x == ']' || x == '/') {
        if (x == '/') walk.seek(']');
        double value = numberOf(walk.field());
        if (value != static_cast<double>(checksum % 1000)) {
          throw Ended{"ERROR: Checksum error at file offset " + numberAtRowEnd(walk.position)};
        }
        if (x == '/') {
          out.kind = ModelOutcome::Kind::Completed;
          break;
        }
        walk.seek('[');
        continue;
      }
      uint8_t y = walk.readByte();
      int h = x - 'A';
      int l = y - 'a';
      if (h < 0 || h > 15 || l < 0 || l > 15) {
        throw Ended{"ERROR: Error in input file at offset " + numberAtRowEnd(walk.position)};
      }
      uint8_t v = static_cast<uint8_t>(16 * h + l);
      checksum = (2 * checksum - v + 256) % 10000;
      if (writePosition > out.declaredSize) {
        out.kind = ModelOutcome::Kind::Truncated;
        break;
      }
      out.output.push_back(static_cast<char>(v));
      ++writePosition;
    }
    rows.push_back(out.progressRow);
    if (out.kind == ModelOutcome::Kind::Truncated) rows.push_back(kSizeMessage);
    rows.insert(rows.end(), {"", "Okay.", "Press a key..."});
    out.message = "Press a key...";
  } catch (const Ended& ended) {
    out.kind = ModelOutcome::Kind::Failed;
    out.message = ended.message;
  } catch (const Failed&) {
    out.kind = ModelOutcome::Kind::Failed;
    out.message = accessName == "~" ? kProblems : unableToAccess(accessName);
  }
  if (out.kind == ModelOutcome::Kind::Failed) {
    if (out.headerRead) rows.push_back(out.outputOpened ? out.progressRow : "");
    rows.push_back(out.message);
  }
  out.finalRows = rows;
  return out;
}
