// The terminal key decoder on arbitrary byte streams: it ends, every key is a
// valid one, and the keys do not depend on how the bytes arrive. The first
// byte says how many chunk lengths follow (its low four bits) and where the
// bytes come from (bit 4: a pipe rather than a terminal); the rest is the
// stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "terminal/keys.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Takes every key the decoder gives; each call must make progress.
void drain(KeyDecoder& decoder, bool final, std::vector<Key>& keys, size_t bound) {
  while (std::optional<Key> key = decoder.next(final)) {
    keys.push_back(*key);
    require(keys.size() <= bound);
  }
}

std::vector<Key> decodeInChunks(KeyDecoder::Source source, const uint8_t* data, size_t size,
                                const std::vector<size_t>& chunks) {
  KeyDecoder decoder(source);
  std::vector<Key> keys;
  size_t at = 0;
  for (size_t length : chunks) {
    length = std::min(length, size - at);
    decoder.feed(data + at, length);
    at += length;
    drain(decoder, false, keys, size);
  }
  decoder.feed(data + at, size - at);
  drain(decoder, false, keys, size);
  drain(decoder, true, keys, size);
  require(decoder.empty());
  require(!decoder.holdsPartial());
  return keys;
}

bool validKey(const Key& key) {
  if (key.name > KeyName::Other) return false;
  return key.isChar() || key.ch == 0;
}

// Without Esc and without bytes of 0x80 or more every byte is its own key:
// 127 is Backspace, LF is Enter, and a LF right after a CR belongs to it.
std::vector<Key> plainKeys(const uint8_t* data, size_t size) {
  std::vector<Key> keys;
  bool afterCr = false;
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (afterCr && b == '\n') {
      afterCr = false;
      continue;
    }
    afterCr = b == '\r';
    keys.push_back(Key::character(b == 127 ? kKeyBackspace : b == '\n' ? kKeyEnter : b));
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t count = data[0] % 16;
  const KeyDecoder::Source source =
      (data[0] & 0x10) ? KeyDecoder::Source::Pipe : KeyDecoder::Source::Terminal;
  if (size < 1 + count) return 0;
  std::vector<size_t> chunks(data + 1, data + 1 + count);
  const uint8_t* stream = data + 1 + count;
  const size_t length = size - 1 - count;

  const std::vector<Key> atOnce = decodeInChunks(source, stream, length, {});
  for (const Key& key : atOnce) require(validKey(key));
  require(decodeInChunks(source, stream, length, chunks) == atOnce);
  require(decodeInChunks(source, stream, length, std::vector<size_t>(length, 1)) == atOnce);
  if (length > 0) require(!atOnce.empty());
  // From a pipe, with no "[" or "O" to start a sequence, every Esc byte is
  // the Esc key.
  if (source == KeyDecoder::Source::Pipe) {
    size_t escapes = 0;
    bool sequences = false;
    for (size_t i = 0; i < length; ++i) {
      escapes += stream[i] == 0x1B ? 1 : 0;
      sequences = sequences || stream[i] == '[' || stream[i] == 'O';
    }
    size_t escKeys = 0;
    for (const Key& key : atOnce) escKeys += key == Key::character(0x1B) ? 1 : 0;
    if (!sequences) require(escKeys == escapes);
  }

  bool plain = true;
  for (size_t i = 0; i < length; ++i) plain = plain && stream[i] != 0x1B && stream[i] < 0x80;
  if (plain) require(atOnce == plainKeys(stream, length));
  return 0;
}
