#include "terminal/keys.h"

#include <string>
#include <vector>

#include "terminal/cp437.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
// A sequence that has not ended after this many bytes is not one a key sends.
constexpr size_t kMaxSequence = 64;

// The waiting bytes from some position on.
class ByteView {
 public:
  ByteView(const std::deque<uint8_t>& bytes, size_t start) : bytes_(bytes), start_(start) {}
  size_t size() const { return bytes_.size() - start_; }
  uint8_t operator[](size_t i) const { return bytes_[start_ + i]; }
  ByteView from(size_t offset) const { return ByteView(bytes_, start_ + offset); }

 private:
  const std::deque<uint8_t>& bytes_;
  size_t start_;
};

// One decoded key and how many bytes it took. Length 0: the bytes so far
// begin a key but do not finish it yet.
struct Decoded {
  Key key;
  size_t length = 0;
};

constexpr Decoded kNeedMore{};

Decoded other(size_t length) { return Decoded{Key::named(KeyName::Other), length}; }

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }
bool isParameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool isFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// A single byte that is not the start of a sequence.
Key plainKey(uint8_t b) {
  if (b == 127) return Key::character(kKeyBackspace);
  if (b == '\n') return Key::character(kKeyEnter);
  return Key::character(b);
}

// Applies an xterm modifier parameter (1 + bits: 1 shift, 2 alt, 4 ctrl,
// 8 meta). Shift alone changes nothing; Alt or Meta make any key Other; Ctrl
// turns Left, Right and End into their Ctrl variants and leaves other keys be.
Key withModifier(KeyName name, int modifier) {
  const int bits = modifier > 1 ? (modifier - 1) & 0x0F : 0;
  if (bits & (2 | 8)) return Key::named(KeyName::Other);
  if (bits & 4) {
    if (name == KeyName::Left) return Key::named(KeyName::CtrlLeft);
    if (name == KeyName::Right) return Key::named(KeyName::CtrlRight);
    if (name == KeyName::End) return Key::named(KeyName::CtrlEnd);
  }
  return Key::named(name);
}

// The key of "ESC [ code ~" (VT220, Linux console, rxvt).
std::optional<KeyName> tildeKey(int code) {
  switch (code) {
    case 1:
    case 7: return KeyName::Home;
    case 2: return KeyName::Insert;
    case 3: return KeyName::Delete;
    case 4:
    case 8: return KeyName::End;
    case 5: return KeyName::PageUp;
    case 6: return KeyName::PageDown;
    case 11: return KeyName::F1;
    case 12: return KeyName::F2;
    case 13: return KeyName::F3;
    case 14: return KeyName::F4;
    case 15: return KeyName::F5;
    case 17: return KeyName::F6;
    case 18: return KeyName::F7;
    case 19: return KeyName::F8;
    case 20: return KeyName::F9;
    case 21: return KeyName::F10;
    case 23: return KeyName::F11;
    case 24: return KeyName::F12;
    default: return std::nullopt;
  }
}

// The key named by the final byte of a cursor or function key sequence
// (ESC [ A or ESC O A and the like).
std::optional<KeyName> letterKey(uint8_t final) {
  switch (final) {
    case 'A': return KeyName::Up;
    case 'B': return KeyName::Down;
    case 'C': return KeyName::Right;
    case 'D': return KeyName::Left;
    case 'H': return KeyName::Home;
    case 'F': return KeyName::End;
    case 'P': return KeyName::F1;
    case 'Q': return KeyName::F2;
    case 'R': return KeyName::F3;
    case 'S': return KeyName::F4;
    default: return std::nullopt;
  }
}

// rxvt sends shifted (after CSI) and ctrl (after SS3) arrows as a-d.
std::optional<KeyName> rxvtArrow(uint8_t final) {
  switch (final) {
    case 'a': return KeyName::Up;
    case 'b': return KeyName::Down;
    case 'c': return KeyName::Right;
    case 'd': return KeyName::Left;
    default: return std::nullopt;
  }
}

// Numeric parameters separated by ";" (an empty one is 0; ":" sub-parameters
// are ignored). Anything else, such as the private markers < = > ?, gives
// nothing: such a sequence is a report, not a key.
std::optional<std::vector<int>> numbers(const std::string& params) {
  std::vector<int> values{0};
  bool inSub = false;
  for (char c : params) {
    if (c == ';') {
      values.push_back(0);
      inSub = false;
    } else if (c == ':') {
      inSub = true;
    } else if (c >= '0' && c <= '9') {
      if (!inSub && values.back() < 10000) values.back() = values.back() * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return values;
}

// The modifier of a letter-final sequence: "1;5D" has it second; the older
// "5D" has it alone.
int letterModifier(const std::vector<int>& values) {
  if (values.size() >= 2) return values[1];
  return values[0];
}

Key csiKey(const std::string& params, bool intermediates, uint8_t final) {
  const auto values = numbers(params);
  if (intermediates || !values) return Key::named(KeyName::Other);
  if (auto name = letterKey(final)) return withModifier(*name, letterModifier(*values));
  if (auto name = rxvtArrow(final)) return withModifier(*name, 2);
  int modifier = 1;
  switch (final) {
    case '~': modifier = values->size() >= 2 ? (*values)[1] : 1; break;
    case '$': modifier = 2; break;  // rxvt: shift
    case '^': modifier = 5; break;  // rxvt: ctrl
    case '@': modifier = 6; break;  // rxvt: ctrl and shift
    default: return Key::named(KeyName::Other);
  }
  if (auto name = tildeKey((*values)[0])) return withModifier(*name, modifier);
  return Key::named(KeyName::Other);
}

// Keypad keys in application mode, ESC O followed by a letter.
std::optional<uint8_t> keypadCharacter(uint8_t final) {
  if (final == 'M') return kKeyEnter;
  if (final == 'X') return '=';
  if (final >= 'j' && final <= 'o') return static_cast<uint8_t>("*+,-./"[final - 'j']);
  if (final >= 'p' && final <= 'y') return static_cast<uint8_t>('0' + (final - 'p'));
  return std::nullopt;
}

Key ss3Key(const std::string& params, uint8_t final) {
  const auto values = numbers(params);
  if (!values) return Key::named(KeyName::Other);
  if (auto name = letterKey(final)) return withModifier(*name, letterModifier(*values));
  if (auto name = rxvtArrow(final)) return withModifier(*name, 5);
  if (auto ch = keypadCharacter(final); ch && params.empty()) return Key::character(*ch);
  return Key::named(KeyName::Other);
}

// One UTF-8 character starting at v[0] (a byte of 0x80 or more). A complete
// character with a code page 437 glyph is that byte; one without a glyph is
// Foreign (a C1 control is Other); anything else is one Other: a byte that
// cannot start a character (each on its own, so the result does not depend
// on how the bytes arrive), or a character that is overlong, cut off or not
// Unicode.
Decoded decodeUtf8(ByteView v, bool final) {
  const uint8_t lead = v[0];
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length == 0) return other(1);
  for (size_t i = 1; i < length; ++i) {
    if (i >= v.size()) return final ? other(i) : kNeedMore;
    if (!isContinuation(v[i])) return other(i);
  }
  const uint8_t second = v[1];
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
    return other(length);
  }
  char32_t cp = lead & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; ++i) cp = (cp << 6) | (v[i] & 0x3F);
  if (auto b = cp437FromUnicode(cp)) return Decoded{Key::character(*b), length};
  if (cp < 0xA0) return other(length);
  return Decoded{Key::named(KeyName::Foreign), length};
}

// The X10 mouse report ESC [ M b x y: three raw bytes after the letter.
Decoded decodeMouse(ByteView v, bool final) {
  constexpr size_t kLength = 6;
  if (v.size() >= kLength) return other(kLength);
  return final ? other(v.size()) : kNeedMore;
}

// ESC [ ...: the Linux console's ESC [ [ A-E, or a control sequence whose
// parameter and intermediate bytes run up to a final byte 0x40-0x7E.
Decoded decodeCsi(ByteView v, bool final) {
  if (v.size() > 2 && v[2] == '[') {
    if (v.size() == 3) return final ? other(3) : kNeedMore;
    const uint8_t f = v[3];
    if (f >= 'A' && f <= 'E') {
      return Decoded{Key::named(static_cast<KeyName>(static_cast<int>(KeyName::F1) + (f - 'A'))),
                     4};
    }
    return other(isFinal(f) ? 4 : 3);
  }
  if (v.size() > 2 && v[2] == 'M') return decodeMouse(v, final);
  std::string params;
  bool intermediates = false;
  bool digitsOnly = true;
  for (size_t i = 2;; ++i) {
    if (i >= kMaxSequence) return other(i);
    if (i >= v.size()) return final ? other(i) : kNeedMore;
    const uint8_t b = v[i];
    // rxvt ends shifted keys with "$" (ESC [ 3 $); as an intermediate byte
    // it only follows other parameters.
    const bool rxvtShift = b == '$' && !intermediates && digitsOnly && !params.empty();
    if (isParameter(b) && !intermediates) {
      params.push_back(static_cast<char>(b));
      if (b < '0' || b > '9') digitsOnly = false;
    } else if (isIntermediate(b) && !rxvtShift) {
      intermediates = true;
    } else if (isFinal(b) || rxvtShift) {
      return Decoded{csiKey(params, intermediates, b), i + 1};
    } else {
      return other(i);
    }
  }
}

// ESC O ...: cursor and function keys (xterm application mode, VT100), rxvt
// Ctrl arrows, keypad keys. ESC O followed by something that cannot end such
// a sequence is Alt-Shift-O.
Decoded decodeSs3(ByteView v, bool final) {
  std::string params;
  for (size_t i = 2;; ++i) {
    if (i >= kMaxSequence) return other(i);
    if (i >= v.size()) return final ? other(i) : kNeedMore;
    const uint8_t b = v[i];
    if (isParameter(b)) {
      params.push_back(static_cast<char>(b));
    } else if (isFinal(b)) {
      return Decoded{ss3Key(params, b), i + 1};
    } else {
      return other(i);
    }
  }
}

const Decoded kEscapeKey{Key::character(kKeyEscape), 1};

// ESC and what follows. With `altKeys` (a terminal) ESC before an ordinary
// key is Alt with that key; without (a script), ESC is the Esc key unless a
// sequence follows.
Decoded decodeEscape(ByteView v, bool final, bool altKeys) {
  if (v.size() < 2) return final ? kEscapeKey : kNeedMore;
  const uint8_t second = v[1];
  if (second == '[') return decodeCsi(v, final);
  if (second == 'O') return decodeSs3(v, final);
  if (!altKeys) return kEscapeKey;
  if (second == kEsc) {
    // ESC ESC [ ... is Alt with a cursor or function key (rxvt); ESC ESC
    // followed by anything else is Esc pressed twice.
    if (v.size() < 3) return final ? kEscapeKey : kNeedMore;
    if (v[2] != '[' && v[2] != 'O') return kEscapeKey;
    const Decoded inner = decodeEscape(v.from(1), final, altKeys);
    return inner.length == 0 ? kNeedMore : other(1 + inner.length);
  }
  if (second >= 0x80) {
    const Decoded inner = decodeUtf8(v.from(1), final);
    return inner.length == 0 ? kNeedMore : other(1 + inner.length);
  }
  return other(2);  // Alt with an ordinary key
}

Decoded decodeAt(ByteView v, bool final, bool altKeys) {
  const uint8_t b = v[0];
  if (b == kEsc) return decodeEscape(v, final, altKeys);
  if (b >= 0x80) return decodeUtf8(v, final);
  return Decoded{plainKey(b), 1};
}

}  // namespace

void KeyDecoder::feed(const uint8_t* data, size_t size) {
  bytes_.insert(bytes_.end(), data, data + size);
}

std::optional<Key> KeyDecoder::next(bool final) {
  if (bytes_.empty()) return std::nullopt;
  if (afterCr_) {
    afterCr_ = false;
    if (bytes_.front() == '\n') {
      bytes_.pop_front();
      if (bytes_.empty()) return std::nullopt;
    }
  }
  const Decoded decoded = decodeAt(ByteView(bytes_, 0), final, source_ == Source::Terminal);
  if (decoded.length == 0) return std::nullopt;
  afterCr_ = decoded.length == 1 && bytes_.front() == '\r';
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(decoded.length));
  return decoded.key;
}

bool KeyDecoder::holdsPartial() const {
  const size_t start = afterCr_ && !bytes_.empty() && bytes_.front() == '\n' ? 1 : 0;
  if (start >= bytes_.size()) return false;
  return decodeAt(ByteView(bytes_, start), false, source_ == Source::Terminal).length == 0;
}

bool KeyDecoder::holdsKey() const {
  const size_t start = afterCr_ && !bytes_.empty() && bytes_.front() == '\n' ? 1 : 0;
  return start < bytes_.size() && !holdsPartial();
}
