/*
 * Hands out scripted keys from a queue of batches: then() appends at the back and readKey() takes
 * from the front. readKey() leaves in frontStarted_ whether the front batch is partly read, which
 * decides whether discardTypeAhead() drops anything.
 */
#include "support/scripted_keys.h"

#include "terminal/ending.h"

ScriptedKeys::ScriptedKeys(std::vector<Key> keys) { then(std::move(keys)); }

ScriptedKeys& ScriptedKeys::then(std::vector<Key> keys) {
  // No empty batch is ever queued, so readKey() can take a front key without checking.
  if (!keys.empty()) batches_.emplace_back(keys.begin(), keys.end());
  return *this;
}

Key ScriptedKeys::readKey() {
  if (batches_.empty()) throw ProgramEnd{};
  std::deque<Key>& batch = batches_.front();
  Key key = batch.front();
  batch.pop_front();
  frontStarted_ = !batch.empty();
  if (batch.empty()) batches_.pop_front();
  ++read_;
  return key;
}

void ScriptedKeys::discardTypeAhead() {
  // Only the batch being read has been typed yet; later ones have not.
  if (!frontStarted_) return;
  // With batches "ab" and "c", a discard after "a" drops "b" and the next key is "c"; after "b" it
  // drops nothing.
  discarded_ += batches_.front().size();
  batches_.pop_front();
  frontStarted_ = false;
}

size_t ScriptedKeys::keysLeft() const {
  size_t left = 0;
  for (const auto& batch : batches_) left += batch.size();
  return left;
}

std::optional<Key> KeysThatRunOut::nextKey() {
  // Asked first because readKey() would throw here.
  if (keysLeft() == 0) {
    ++endsGiven_;
    return std::nullopt;
  }
  return readKey();
}

std::vector<Key> charKeys(std::string_view text) {
  std::vector<Key> out;
  for (char ch : text) out.push_back(Key::character(static_cast<uint8_t>(ch)));
  return out;
}

std::vector<Key> joinKeys(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
