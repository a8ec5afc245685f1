// A keyboard for tests: keys come from a script instead of a terminal. The
// script is a list of batches; the keys of one batch were typed ahead
// together, and a batch only starts once the one before it has been read to
// the end. Discarding the type-ahead drops the rest of the current batch.
// When the script runs out, the input has ended: readKey throws ProgramEnd.
// KeysThatRunOut ends as piped keys do: nextKey gives no key.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "terminal/keys.h"

class ScriptedKeys : public KeySource {
 public:
  ScriptedKeys() = default;
  // One batch of keys.
  explicit ScriptedKeys(std::vector<Key> keys);

  // Adds a batch, pressed after everything before it has been read.
  ScriptedKeys& then(std::vector<Key> keys);

  Key readKey() override;
  void discardTypeAhead() override;

  // Keys handed out so far, keys dropped by discardTypeAhead, keys left.
  size_t keysRead() const { return read_; }
  size_t keysDiscarded() const { return discarded_; }
  size_t keysLeft() const;

 private:
  std::deque<std::deque<Key>> batches_;
  size_t read_ = 0;
  size_t discarded_ = 0;
  bool frontStarted_ = false;  // some keys of the first batch have been read
};

// A script whose end is no throw: nextKey gives no key, each time it is
// asked (counted), as a terminal does when piped keys end.
class KeysThatRunOut : public ScriptedKeys {
 public:
  using ScriptedKeys::ScriptedKeys;
  std::optional<Key> nextKey() override;
  // How often nextKey was asked after the script had run out.
  int endsGiven() const { return endsGiven_; }

 private:
  int endsGiven_ = 0;
};

// One ordinary key per byte of `text` ("\r" is Enter, "\x1b" Esc, ...).
std::vector<Key> charKeys(std::string_view text);

// Joins lists of keys into one:
// joinKeys({charKeys("ab"), {Key::named(KeyName::Left)}, charKeys("\r")}).
std::vector<Key> joinKeys(std::initializer_list<std::vector<Key>> parts);
