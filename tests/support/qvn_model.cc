#include "support/qvn_model.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "support/cp437_reference.h"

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

// A name longer than a typed one can be (255 characters and ".QVN") shows as
// its first 128 bytes, "..." and its last 128.
std::string unableToAccess(std::string_view name) {
  std::string shown(name);
  if (shown.size() > 259) shown = shown.substr(0, 128) + "..." + shown.substr(shown.size() - 128);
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

// The model's own reading of field numbers and names, from the format's and
// the file rules' wording alone: the program's code for them is what the
// model checks, so it is not called here.

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// "&H" hexadecimal, "&O" or "&" octal (`t` follows the "&"): up to 16 bits a
// signed 16-bit number, up to 32 bits a signed 32-bit one, beyond a failure.
double basedNumber(std::string_view t) {
  uint64_t base = 8;
  if (t.starts_with('H') || t.starts_with('h')) {
    base = 16;
    t.remove_prefix(1);
  } else if (t.starts_with('O') || t.starts_with('o')) {
    t.remove_prefix(1);
  }
  // A digit's value is its place here ("a" to "f" six places on).
  const std::string_view digits = base == 16 ? "0123456789ABCDEFabcdef" : "01234567";
  uint64_t value = 0;
  for (const char c : t) {
    const size_t place = digits.find(c);
    if (place == std::string_view::npos) break;
    value = value * base + (place < 16 ? place : place - 6);
    if (value > 0xFFFFFFFFu) throw Failed{};
  }
  if (value <= 0xFFFF) return static_cast<int16_t>(static_cast<uint16_t>(value));
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// [+-] digits [.] digits [E|e|D|d [+-] digits], blanks ignored throughout,
// the first 18 significant digits used, then a type suffix.
double decimalNumber(std::string_view t) {
  size_t i = 0;
  auto next = [&]() -> int {
    while (i < t.size() && isBlank(t[i])) ++i;
    return i < t.size() ? static_cast<unsigned char>(t[i]) : -1;
  };
  bool negative = false;
  if (next() == '+' || next() == '-') {
    negative = next() == '-';
    ++i;
  }
  std::string digits;    // the significant digits kept
  int64_t exponent = 0;  // value = digits x 10^exponent
  bool point = false;
  for (int c = next(); isDigit(c) || (c == '.' && !point); c = next()) {
    ++i;
    if (c == '.') {
      point = true;
    } else if (digits.empty() && c == '0') {
      if (point) --exponent;
    } else if (digits.size() < 18) {
      digits.push_back(static_cast<char>(c));
      if (point) --exponent;
    } else if (!point) {
      ++exponent;  // dropped, but it keeps its place
    }
  }
  int c = next();
  if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    ++i;
    bool below = false;
    if (next() == '+' || next() == '-') {
      below = next() == '-';
      ++i;
    }
    int64_t written = 0;
    for (c = next(); isDigit(c); c = next()) {
      ++i;
      if (written < 1000000) written = written * 10 + (c - '0');
    }
    exponent += below ? -written : written;
  }
  double value = 0;
  if (!digits.empty()) {
    const int64_t magnitude = exponent + static_cast<int64_t>(digits.size());
    if (magnitude > 400) throw Failed{};
    if (magnitude > -400) {
      // strtod rounds once, to the nearest double.
      const std::string number = digits + "e" + std::to_string(exponent);
      value = std::strtod(number.c_str(), nullptr);
      if (std::isinf(value)) throw Failed{};
    }
  }
  if (negative) value = -value;
  c = next();
  const bool whole = std::trunc(value) == value;
  if (c == '%' && !(whole && value >= -32768 && value <= 32767)) throw Failed{};
  if (c == '&' && !(whole && value >= -2147483648.0 && value <= 2147483647.0)) throw Failed{};
  return value;
}

// A field's text as a number; a failure throws Failed.
double numberOf(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  const std::string_view looked = text.substr(start, 255);
  if (!looked.empty() && looked[0] == '&') return basedNumber(looked.substr(1));
  return decimalNumber(looked);
}

// The nearest whole number, halves to the even one; outside 32 bits a failure.
int32_t sizeOf(std::string_view text) {
  const double value = numberOf(text);
  if (!(std::fabs(value) < 4294967296.0)) throw Failed{};
  const double below = std::floor(value);
  const double fraction = value - below;
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2) != 0)) rounded = below + 1;
  if (rounded < -2147483648.0 || rounded > 2147483647.0) throw Failed{};
  return static_cast<int32_t>(rounded);
}

// The file system's name for a name as the screen shows it: printable ASCII
// as it is, every other byte the UTF-8 form of its glyph.
std::string diskName(std::string_view shown) {
  std::string out;
  for (char c : shown) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 32 && byte <= 126) {
      out.push_back(c);
    } else {
      out += screenGlyphUtf8(byte);
    }
  }
  return out;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

int64_t percent(int64_t writePosition, int32_t declaredSize) {
  if (declaredSize == 0) return 100;
  if (declaredSize < 0) return 0;  // only ever shown before the first byte
  return (100 * writePosition - 100) / declaredSize;
}

}  // namespace

NameFate nameFate(std::string_view name, std::string_view encodedName) {
  // A stored name may not be empty, hold a NUL, start or end with a
  // separator, start with a drive ("C:") or climb out with "..".
  if (name.empty() || name.find('\0') != std::string_view::npos) return NameFate::Refused;
  if (isSeparator(name.front()) || isSeparator(name.back())) return NameFate::Refused;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return NameFate::Refused;
  bool folders = false;
  size_t begin = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !isSeparator(name[i])) continue;
    if (name.substr(begin, i - begin) == "..") return NameFate::Refused;
    folders = folders || i < name.size();
    begin = i + 1;
  }
  // Folders, "." parts.
  if (folders || name == ".") return NameFate::Unknown;
  const std::string onDisk = diskName(name);
  if (onDisk.size() > kNameMax) return NameFate::Refused;
  if (onDisk == diskName(encodedName)) return NameFate::Refused;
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
    out.outputName = diskName(out.entryName);
    accessName = "~";

    walk.seek('[');
    for (;;) {
      if (writePosition % 300 == 0 || static_cast<int64_t>(out.declaredSize) - writePosition < 3) {
        out.progressRow =
            "Working... " + numberAtRowEnd(percent(writePosition, out.declaredSize)) + " %";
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
