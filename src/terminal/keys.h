// Keys as the program sees them, where they come from, and the decoder that
// turns the bytes a terminal sends into keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

enum class KeyName : uint8_t {
  Char,  // an ordinary key: `ch` holds its character (a code page 437 byte)
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  Insert,
  Delete,
  PageUp,
  PageDown,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  CtrlLeft,
  CtrlRight,
  CtrlEnd,
  Foreign,  // a character that code page 437 cannot hold (日, an emoji)
  Other,    // an Alt combination, an unknown sequence or an undecodable byte
};

struct Key {
  KeyName name = KeyName::Char;
  uint8_t ch = 0;

  static Key character(uint8_t c) { return Key{KeyName::Char, c}; }
  static Key named(KeyName n) { return Key{n, 0}; }
  bool isChar() const { return name == KeyName::Char; }
  bool operator==(const Key&) const = default;
};

// Key codes of the ordinary keys the program treats specially.
inline constexpr uint8_t kKeyBreak = 3;      // Ctrl-C
inline constexpr uint8_t kKeyBackspace = 8;  // also sent as 127
inline constexpr uint8_t kKeyTab = 9;
inline constexpr uint8_t kKeyEnter = 13;  // also sent as 10
inline constexpr uint8_t kKeyEscape = 27;

// Where keys come from: the keyboard with its type-ahead.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Waits for the next key; keys pressed earlier come first, in order. When
  // the input has ended for good, throws ProgramEnd.
  virtual Key readKey() = 0;
  // The same, but the end of the input gives no key instead of the throw: a
  // scripted run that simply runs out of keys ends without unwinding. A
  // source that can only tell the end by its readKey's throw keeps that.
  virtual std::optional<Key> nextKey() { return readKey(); }
  // Drops every key typed ahead and not yet read.
  virtual void discardTypeAhead() = 0;
};

// Turns a stream of terminal bytes into keys: xterm, VT220, rxvt and Linux
// console sequences, UTF-8 characters (as their code page 437 byte), Backspace
// as 127 or 8, Enter as 13 or 10.
class KeyDecoder {
 public:
  // Where the bytes come from. On a terminal, Esc followed by an ordinary
  // key is that key with Alt. From a pipe or a file (a script), Esc is always
  // the Esc key, except where "[" or "O" follow it and start a sequence.
  enum class Source { Terminal, Pipe };
  explicit KeyDecoder(Source source = Source::Terminal) : source_(source) {}

  void feed(const uint8_t* data, size_t size);
  // The next complete key, if the bytes fed so far hold one. A lone Esc or an
  // unfinished sequence is held back until `final` is set (the escape timeout
  // has run out, or the input has ended); then it is decoded as far as it goes
  // (a lone Esc is Esc 27, anything else unfinished is Other).
  std::optional<Key> next(bool final);
  // True if bytes are waiting that do not form a complete key yet.
  bool holdsPartial() const;
  // True if next(false) would give a key.
  bool holdsKey() const;
  bool empty() const { return bytes_.empty(); }
  void clear() {
    bytes_.clear();
    afterCr_ = false;
  }

 private:
  Source source_;
  std::deque<uint8_t> bytes_;
  // The last key was a CR: a LF right after it is the rest of a CR LF line
  // end (from a file or pipe) and is dropped, so the pair is one Enter.
  bool afterCr_ = false;
};
