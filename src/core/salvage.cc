#include "core/salvage.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/format.h"
#include "core/kernel/checksum.h"
#include "core/kernel/kernel.h"
#include "core/reader.h"
#include "core/threads/output_writer.h"
#include "terminal/ending.h"

namespace {

// The bytes of one block kept back, so that its length can still be set
// from a sound neighbour; a longer block is written as it is read. Small
// enough to be had under any memory limit the normal run takes, so that
// where the blocks go never depends on the memory or on -T.
constexpr size_t kHeldBlockBytes = size_t{64} << 10;
// The most candidates carried on through damaged blocks.
constexpr size_t kMostCandidates = 40;
constexpr size_t kLongestField = 255;
// Input given to the kernel's quiet scan at once, at most.
constexpr size_t kScanBytes = size_t{2} << 20;
// Pairs decoded in one go, a little more than a usual block holds.
constexpr size_t kPairsAtOnce = 256;

constexpr bool isHigh(int b) { return b >= qvn::kHighBase && b < qvn::kHighBase + 16; }
constexpr bool isLow(int b) { return b >= qvn::kLowBase && b < qvn::kLowBase + 16; }
constexpr bool isMarker(int b) {
  return b == qvn::kBlockOpen || b == qvn::kBlockClose || b == qvn::kDataEnd;
}

// A few candidates for the running checksum mod 1000, without duplicates.
class Candidates {
 public:
  static constexpr size_t kMost = 64;
  void add(int c) {
    c %= qvn::kChecksumFieldModulus;
    if (size_ == kMost || std::find(begin(), end(), c) != end()) return;
    values_[size_++] = c;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int* begin() const { return values_.data(); }
  const int* end() const { return values_.data() + size_; }

 private:
  std::array<int, kMost> values_;  // the first size_ hold candidates
  size_t size_ = 0;
};

// The decoded bytes of a block, held: room for kHeldBlockBytes and one more
// run of pairs, taken when first needed and kept for the next blocks.
class HeldBytes {
 public:
  static constexpr size_t kRoom = kHeldBlockBytes + kPairsAtOnce;
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  std::span<const uint8_t> span() const { return {data_.get(), size_}; }
  // Where the next bytes go: room for kPairsAtOnce at least.
  uint8_t* end() {
    if (!data_) take();
    return data_.get() + size_;
  }
  // Takes its room now, before other buffers that make do with less.
  void take() { data_ = std::make_unique<uint8_t[]>(kRoom); }
  void grow(size_t count) { size_ += count; }
  void push_back(uint8_t byte) {
    *end() = byte;
    ++size_;
  }
  void clear() { size_ = 0; }
  // Cut to `size`.
  void cut(size_t size) { size_ = std::min(size_, size); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

struct Block {
  int64_t encodedFirst = 0;  // its "["
  int64_t encodedLast = 0;   // its "^", or the last byte before what cut it short
  int64_t fieldEnd = 0;      // the position after its field
  HeldBytes bytes;           // decoded, not yet written
  int64_t length = 0;        // decoded bytes, as placed
  int64_t decodedFirst = 0;  // set once it is placed
  bool writing = false;      // too long to hold: written as it is read
  bool placed = false;
  qvn::ChecksumRun sum;
  std::optional<int> field;  // a whole number 0 to 999
  std::string fault;         // the first fault in its text, if any
  bool closed = false;       // "]", field and "^" read
  bool cutByEnd = false;     // the file ended inside it
  bool dataEnd = false;      // "/" read in it
  int64_t badPairs = 0;      // bytes 0 given for invalid pairs and lone letters
  // Ctrl-Z or 0 bytes between the block before and this one.
  int64_t gapFirst = 0, gapLast = 0;

  bool sound() const { return fault.empty() && closed && field.has_value(); }
  // Empty again, keeping the room its bytes had.
  void reset() {
    encodedFirst = encodedLast = fieldEnd = 0;
    bytes.clear();
    length = decodedFirst = 0;
    writing = placed = closed = cutByEnd = dataEnd = false;
    sum = qvn::ChecksumRun{};
    field.reset();
    fault.clear();
    badPairs = 0;
    gapFirst = gapLast = 0;
  }
};

std::string errorAt(int64_t offset) {
  return "Error in input file at offset " + std::to_string(offset);
}
std::string checksumErrorAt(int64_t offset) {
  return "Checksum error at file offset " + std::to_string(offset);
}
constexpr char kUnexpectedEnd[] = "Unexpected end of file";

// The reader's bytes, taken from its read-ahead a run at a time.
class Cursor {
 public:
  explicit Cursor(EncodedReader& reader) : reader_(reader) { load(1); }
  ~Cursor() { reader_.skip(static_cast<size_t>(at_ - start_)); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // The byte `ahead` places on, or -1 past the end of the file.
  int peek(size_t ahead = 0) {
    if (static_cast<size_t>(end_ - at_) <= ahead) load(ahead + 1);
    return static_cast<size_t>(end_ - at_) > ahead ? at_[ahead] : -1;
  }
  // The bytes read ahead from here on (at least one unless at the end).
  std::span<const uint8_t> run() {
    if (at_ == end_) load(1);
    return {at_, end_};
  }
  void advance(size_t count) { at_ += count; }
  // Of the next byte.
  int64_t position() const { return base_ + (at_ - start_); }

 private:
  void load(size_t atLeast) {
    reader_.skip(static_cast<size_t>(at_ - start_));
    // A stream's short read is not its end: read on to the real one.
    const std::span<const uint8_t> ahead = reader_.readAheadToEnd(atLeast);
    start_ = at_ = ahead.data();
    end_ = ahead.data() + ahead.size();
    base_ = reader_.ReadPosition;
  }

  EncodedReader& reader_;
  const uint8_t* start_ = nullptr;  // at base_
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t base_ = 1;
};

class Salvager {
 public:
  static Candidates start() {
    Candidates zero;
    zero.add(0);
    return zero;
  }

  Salvager(EncodedReader& reader, Files& files, int outputNumber, int32_t declaredSize,
           const DecodeKernel& kernel, const Pipeline& pipeline,
           const std::function<void(const SalvageRegion&)>& report)
      : cursor_(reader),
        kernel_(kernel),
        declared_(std::max<int64_t>(declaredSize, 0)),
        slotsTaken_(takeSlots()),
        writer_(files, outputNumber, 1, std::max<int64_t>(declared_, 1), pipeline),
        report_(report) {}

  SalvageResult run() {
    int64_t lastEnd = cursor_.position() - 1;
    bool lastCut = false;
    // The block whose "/" ended the data, until the block after it tells
    // whether the "/" stood in place of a letter.
    Block* end = nullptr;
    for (;;) {
      // Two blocks in turn: the one read, and the one before, still pending.
      Block& block = pending_ == &slots_[0] ? slots_[1] : slots_[0];
      block.reset();
      afterEnd_ = end != nullptr;
      if (!seekBlock(block, afterEnd_)) break;
      if (pending_ == nullptr && certain_ && block.gapFirst == 0) takeIntactBlocks(block);
      readBlock(block);
      if (end != nullptr) {
        if (!carriesOn(*end, block)) break;  // the end: what follows it is not read
        // A sound block follows whose checksum carries on from the field
        // after the "/": that "/" was damage, not the end.
        end->dataEnd = false;
        fault(*end, checksumErrorAt(end->fieldEnd));
        end = nullptr;
      }
      lastEnd = block.encodedLast;
      lastCut = block.cutByEnd;
      if (pending_) settle(*pending_, &block);
      pending_ = &block;
      if (block.dataEnd && block.closed) {
        end = &block;
        continue;
      }
      if (certain_ && block.sound()) {
        // With the checksum known, neither where a sound block goes nor
        // whether it is intact depends on the block after it (settle): it
        // is settled at once, so that the next one may be taken fast.
        settle(block, nullptr);
        pending_ = nullptr;
      }
    }
    if (end != nullptr) result_.dataEndFound = true;
    if (pending_) settle(*pending_, nullptr);
    if (!result_.dataEndFound && !lastCut) {
      // The file ends before the data end.
      const int64_t fileEnd = cursor_.position() - 1;
      addToRegion(lastEnd + 1, fileEnd, placed_ + 1, 0, kUnexpectedEnd);
    }
    closeRegion();
    writer_.flush();
    result_.decoded = std::min(placed_, declared_);
    result_.beyond = placed_ - result_.decoded;
    result_.missing = declared_ - result_.decoded;
    return result_;
  }

 private:
  // Whether `next`, read after the data end in `end`, is a sound block with
  // bytes whose checksum carries on from the field after that end.
  static bool carriesOn(const Block& end, const Block& next) {
    return end.field && next.sound() && next.length > 0 && !next.writing &&
           next.sum.apply(*end.field) % qvn::kChecksumFieldModulus == *next.field;
  }

  // Reads up to and including the next "["; false at the end of the file.
  // After the data end (`afterEnd`), the text there is no damage.
  bool seekBlock(Block& block, bool afterEnd) {
    for (;;) {
      const int b = cursor_.peek();
      if (b < 0) {
        if (block.gapFirst != 0) {
          // The end-of-file marks at the end: part of the end's region.
          addToRegion(block.gapFirst, block.gapLast, placed_ + 1, 0, kUnexpectedEnd);
        }
        return false;
      }
      cursor_.advance(1);
      if (b == qvn::kBlockOpen) {
        block.encodedFirst = cursor_.position() - 1;
        return true;
      }
      if (qvn::isEndOfFileByte(static_cast<uint8_t>(b)) && !afterEnd) {
        if (block.gapFirst == 0) block.gapFirst = cursor_.position() - 1;
        block.gapLast = cursor_.position() - 1;
      }
    }
  }

  // The common case, where nearly all the time of a sound file goes. With
  // the checksum known and nothing pending, quiet blocks (kernel.h) are
  // intact: sound, their checksum carried through, nothing between them to
  // report. So they are taken by the kernel's quiet scan straight into the
  // output, as a normal run takes them, from the first pair of `block` on.
  // The scan is given the read-ahead up to its last "[", so that it ends
  // just after a block end, where its checksum is the one after the whole
  // blocks it took. Where it stops sooner (damage, the data end, a field
  // not as written, the room), it is run again on the same bytes up to the
  // last "[" it took, which it then takes exactly. `block` is then the one
  // opened by that "[", read on by readBlock.
  void takeIntactBlocks(Block& block) {
    const std::span<const uint8_t> run = cursor_.run();
    const std::span<uint8_t> room = writer_.room();
    const size_t space = static_cast<size_t>(
        std::clamp<int64_t>(declared_ - placed_, 0, static_cast<int64_t>(room.size())));
    // A block taken whole sets the usual length as one read by readBlock
    // does, whatever its length (place): where the scans stop changes
    // nothing.
    size_t length = std::min({run.size(), 2 * space, kScanBytes});
    const auto lastOpen = [&run](size_t within) {
      const void* open = within > 0 ? memrchr(run.data(), qvn::kBlockOpen, within) : nullptr;
      return open ? static_cast<size_t>(static_cast<const uint8_t*>(open) - run.data()) + 1 : 0;
    };
    length = lastOpen(length);
    if (length == 0) return;
    const int before = *candidates_.begin();
    int checksum = before;
    QuietScan scan = kernel_.quietScan(run.first(length), space, room.data(), checksum);
    if (scan.used != length) {
      length = lastOpen(scan.used);
      if (length == 0) return;  // not one block whole
      checksum = before;
      scan = kernel_.quietScan(run.first(length), space, room.data(), checksum);
      assert(scan.used == length);
    }
    writer_.add(scan.decoded);
    placed_ += static_cast<int64_t>(scan.decoded);
    candidates_.clear();
    candidates_.add(checksum);
    // The last block taken sets the length that a damaged one is given.
    const size_t lastPairs = lastOpen(length - 1);
    const auto* close = static_cast<const uint8_t*>(
        std::memchr(run.data() + lastPairs, qvn::kBlockClose, length - lastPairs));
    usualLength_ = (close - (run.data() + lastPairs)) / 2;
    // `block` begins at the last "[".
    block.encodedFirst = cursor_.position() + static_cast<int64_t>(length) - 1;
    cursor_.advance(length);
  }

  void readBlock(Block& block) {
    for (;;) {
      // The common case: a run of valid pairs.
      takeRun(block);

      const int x = cursor_.peek();
      const int64_t here = cursor_.position();
      if (x < 0) {
        fault(block, kUnexpectedEnd);
        block.cutByEnd = true;
        block.encodedLast = here - 1;
        return;
      }
      if (x == qvn::kBlockClose) {
        cursor_.advance(1);
        readField(block);
        return;
      }
      if (x == qvn::kDataEnd) {
        cursor_.advance(1);
        block.dataEnd = true;
        // Anything up to the final "]" is neither decoded nor counted.
        for (;;) {
          const int b = cursor_.peek();
          if (b < 0) {
            fault(block, kUnexpectedEnd);
            block.cutByEnd = true;
            block.encodedLast = cursor_.position() - 1;
            return;
          }
          cursor_.advance(1);
          if (b == qvn::kBlockClose) break;
        }
        readField(block);
        return;
      }
      if (x == qvn::kBlockOpen) {
        // The next block begins: this one has lost its end.
        fault(block, errorAt(here + 2));
        block.encodedLast = here - 1;
        return;
      }
      const int y = cursor_.peek(1);
      if (isHigh(x) && isLow(y)) continue;  // the run stopped at the read-ahead's end
      if (y < 0) {
        // A letter alone at the end of the file: nothing after it to place.
        cursor_.advance(1);
        continue;
      }
      fault(block, errorAt(here + 2));
      if (isMarker(y)) {
        // A letter alone: its pair has lost the other one.
        emit(block, 0);
        ++block.badPairs;
        cursor_.advance(1);
      } else if (!isHigh(x) && isHigh(y) && isLow(cursor_.peek(2))) {
        // A byte that stands before a pair: left out.
        cursor_.advance(1);
      } else {
        // An invalid pair keeps its place.
        emit(block, 0);
        ++block.badPairs;
        cursor_.advance(2);
      }
    }
  }

  // The checksum field after "]", up to "^"; a "[" or the end of the file
  // ends it too, as damage.
  void readField(Block& block) {
    // The common case: up to three digits and "^".
    const std::span<const uint8_t> run = cursor_.run();
    int value = 0;
    size_t digits = 0;
    while (digits < 3 && digits < run.size() && run[digits] >= '0' && run[digits] <= '9') {
      value = 10 * value + (run[digits] - '0');
      ++digits;
    }
    if (digits > 0 && digits < run.size() && run[digits] == qvn::kFieldEnd) {
      cursor_.advance(digits + 1);
      block.closed = true;
      block.encodedLast = cursor_.position() - 1;
      block.fieldEnd = cursor_.position();
      block.field = value;
      return;
    }
    std::string text;
    bool strayClose = false;
    for (;;) {
      const int b = cursor_.peek();
      if (b < 0) {
        fault(block, kUnexpectedEnd);
        block.cutByEnd = true;
        break;
      }
      if (b == qvn::kBlockOpen) {
        fault(block, "checksum field not ended by \"^\"");
        break;
      }
      cursor_.advance(1);
      if (b == qvn::kFieldEnd) {
        block.closed = true;
        break;
      }
      if (b == qvn::kBlockClose) {
        // The field is what follows the last "]".
        strayClose = true;
        text.clear();
      } else if (text.size() < kLongestField) {
        text.push_back(static_cast<char>(b));
      }
    }
    block.encodedLast = cursor_.position() - 1;
    block.fieldEnd = cursor_.position();
    // A second "]" before the "^": the first stood in place of a letter and
    // closed the block early, its last pairs lost. It is damaged, and is
    // given the length of a sound block beside it; the field after the
    // last "]" is still its own.
    if (strayClose) fault(block, checksumErrorAt(block.fieldEnd));
    try {
      const double number = fieldValue(text);
      if (number >= 0 && number < qvn::kChecksumFieldModulus &&
          number == static_cast<int>(number)) {
        block.field = static_cast<int>(number);
      }
    } catch (const RuntimeFailure&) {
      // A field with no usable number: no block's checksum matches it.
    }
  }

  // Decodes the valid pairs read ahead from here on, with the kernel's
  // pairs loop (kernel.h): the pairs of every block that takeIntactBlocks
  // leaves go through it, the damaged ones and those after damage. The
  // bytes go straight into the block's room, which holds kPairsAtOnce more
  // than a block is held to, the most the loop writes.
  void takeRun(Block& block) {
    const std::span<const uint8_t> run = cursor_.run();
    const size_t pairs = std::min<size_t>(run.size() / 2, kPairsAtOnce);
    const size_t count = kernel_.decodePairs(run.data(), pairs, block.bytes.end(), block.sum.add);
    block.bytes.grow(count);
    block.sum.count += static_cast<int64_t>(count);
    block.length += static_cast<int64_t>(count);
    cursor_.advance(2 * count);
    if (block.bytes.size() >= kHeldBlockBytes) spill(block);
  }

  static void fault(Block& block, const std::string& reason) {
    if (block.fault.empty()) block.fault = reason;
  }

  void emit(Block& block, uint8_t v) {
    block.bytes.push_back(v);
    block.sum.take(v);
    ++block.length;
    if (block.bytes.size() >= kHeldBlockBytes) spill(block);
  }

  // A block too long to hold: written from here on as it is read.
  void spill(Block& block) {
    if (afterEnd_) {
      // Read after the data end only to tell whether it is one: too long
      // to carry on from it (carriesOn), and never written.
      block.writing = true;
      block.bytes.clear();
      return;
    }
    {
      if (!block.writing) {
        // What comes before it goes first.
        if (pending_ != nullptr && !pending_->placed) place(*pending_, nullptr);
        block.writing = true;
        block.decodedFirst = placed_ + 1;
      }
      write(block.bytes.span());
      block.bytes.clear();
    }
  }

  // Writes a block's bytes after those before it; a damaged one, not the
  // last, is first made as long as a sound block beside it.
  void place(Block& block, const Block* next) {
    if (block.placed) return;
    block.placed = true;
    if (!block.writing) {
      block.decodedFirst = placed_ + 1;
      const bool hasNext = !block.dataEnd && !block.cutByEnd;
      if (!block.closed && hasNext && block.length == block.badPairs) {
        // No valid pair and no end: text where a block should be.
        block.bytes.clear();
        block.length = 0;
        block.sum = qvn::ChecksumRun{};
      } else if (!block.fault.empty() && hasNext) {
        int64_t usual = usualLength_;
        if (usual < 0 && next != nullptr && next->sound() && !next->dataEnd && !next->writing) {
          usual = next->length;
        }
        if (usual >= 0 && usual != block.length) {
          // Cut, or padded with 0 (written after its bytes, since the
          // usual length may be more than a block held).
          block.bytes.cut(static_cast<size_t>(usual));
          block.sum = qvn::ChecksumRun{};
          for (uint8_t v : block.bytes.span()) block.sum.take(v);
          for (int64_t n = static_cast<int64_t>(block.bytes.size()); n < usual; ++n)
            block.sum.take(0);
          write(block.bytes.span());
          writeZeros(usual - static_cast<int64_t>(block.bytes.size()));
          block.length = usual;
          block.bytes.clear();
        }
      }
    }
    write(block.bytes.span());
    block.bytes.clear();
    if (block.sound() && !block.dataEnd) usualLength_ = block.length;
  }

  void writeZeros(int64_t count) {
    static constexpr std::array<uint8_t, 4096> kZeros{};
    for (; count > 0; count -= static_cast<int64_t>(kZeros.size())) {
      write(std::span<const uint8_t>(kZeros).first(
          static_cast<size_t>(std::min<int64_t>(count, kZeros.size()))));
    }
  }

  void write(std::span<const uint8_t> bytes) {
    size_t from = 0;
    while (from < bytes.size() && placed_ < declared_) {
      const std::span<uint8_t> room = writer_.room();
      const size_t count = static_cast<size_t>(
          std::min<int64_t>({static_cast<int64_t>(room.size()),
                             static_cast<int64_t>(bytes.size() - from), declared_ - placed_}));
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), count, room.begin());
      writer_.add(count);
      from += count;
      placed_ += static_cast<int64_t>(count);
    }
    placed_ += static_cast<int64_t>(bytes.size() - from);
  }

  // Places `block` and decides whether it is intact, `next` (if any) being
  // the block after it.
  void settle(Block& block, const Block* next) {
    place(block, next);
    if (certain_ && block.sound() && block.gapFirst == 0) {
      // The common case: the checksum known, and carried through.
      const int after = block.sum.apply(*candidates_.begin()) % qvn::kChecksumFieldModulus;
      if (after == *block.field) {
        candidates_.clear();
        candidates_.add(after);
        closeRegion();
        return;
      }
    }
    Candidates own;
    if (block.field) {
      for (int c : candidates_) {
        if (block.sum.apply(c) % qvn::kChecksumFieldModulus == *block.field) own.add(c);
      }
    }
    std::string reason = block.fault;
    bool intact = false;
    Candidates through = own;
    if (certain_) {
      intact = block.sound() && !own.empty();
      if (!intact && reason.empty()) reason = checksumErrorAt(block.fieldEnd);
    } else {
      // A checksum found again must carry through the next block too: one
      // with bytes, as any checksum carries through an empty block.
      through.clear();
      const bool confirms = next != nullptr && next->length > 0 && next->field.has_value();
      if (confirms) {
        for (int c : own) {
          if (next->sum.apply(block.sum.apply(c)) % qvn::kChecksumFieldModulus == *next->field) {
            through.add(c);
          }
        }
      }
      intact = block.sound() && !through.empty();
      if (!intact && reason.empty()) {
        if (own.empty()) {
          reason = checksumErrorAt(block.fieldEnd);
        } else {
          reason = confirms ? "checksum not confirmed: the next block does not match"
                            : "checksum not confirmed: no block with bytes after it";
        }
      }
    }

    // Only c mod 1000 is kept: the rule taken mod 1000 is the same rule,
    // so the thousands never change what a field is compared with.
    Candidates after;
    const auto keep = [&after](int c) { after.add(c); };
    if (intact) {
      for (int c : through) keep(block.sum.apply(c));
    } else {
      if (candidates_.size() <= kMostCandidates) {
        for (int c : candidates_) keep(block.sum.apply(c));
      }
      if (block.field) keep(*block.field);
    }
    const bool wasCertain = certain_;
    candidates_ = after;
    certain_ = intact && candidates_.size() == 1;

    if (block.gapFirst != 0) {
      addToRegion(block.gapFirst, block.gapLast, block.decodedFirst, 0, kUnexpectedEnd);
    }
    if (intact) {
      closeRegion();
    } else if (block.length == 0 && block.fault.empty() && !wasCertain) {
      // A block without bytes whose checksum cannot be told: nothing in it
      // to lose.
    } else {
      addToRegion(block.encodedFirst, block.encodedLast, block.decodedFirst, block.length, reason);
      ++regionBlocks_;
      // Bytes past the declared size are left out, so they are not counted.
      const int64_t last = std::min(block.decodedFirst + block.length - 1, declared_);
      if (last >= block.decodedFirst) result_.inDamaged += last - block.decodedFirst + 1;
    }
  }

  void addToRegion(int64_t encodedFirst, int64_t encodedLast, int64_t decodedFirst, int64_t length,
                   const std::string& reason) {
    if (!region_) {
      region_ = SalvageRegion{encodedFirst, encodedLast, decodedFirst, decodedFirst - 1, reason};
      regionBlocks_ = 0;
    }
    region_->encodedLast = std::max(region_->encodedLast, encodedLast);
    if (length > 0) {
      if (region_->decodedLast < region_->decodedFirst) region_->decodedFirst = decodedFirst;
      region_->decodedLast = decodedFirst + length - 1;
    }
  }

  void closeRegion() {
    if (!region_) return;
    if (regionBlocks_ > 1) region_->reason += " (" + std::to_string(regionBlocks_) + " blocks)";
    report_(*region_);
    ++result_.regions;
    region_.reset();
  }

  bool takeSlots() {
    for (Block& slot : slots_) slot.bytes.take();
    return true;
  }

  Cursor cursor_;
  const DecodeKernel& kernel_;
  const int64_t declared_;
  Block slots_[2];
  [[maybe_unused]] bool slotsTaken_;  // their room taken before the writer's, which makes do
  OutputWriter writer_;
  const std::function<void(const SalvageRegion&)>& report_;
  Block* pending_ = nullptr;
  bool afterEnd_ = false;            // the block read follows a data end
  int64_t placed_ = 0;               // decoded bytes placed, those past the declared size too
  int64_t usualLength_ = -1;         // of the last sound block that is not the last one
  Candidates candidates_ = start();  // for the running checksum mod 1000 before the next block
  bool certain_ = true;              // known from the start, or found again and confirmed
  std::optional<SalvageRegion> region_;
  int64_t regionBlocks_ = 0;
  SalvageResult result_;
};

}  // namespace

SalvageResult salvagePayload(EncodedReader& reader, Files& files, int outputNumber,
                             int32_t declaredSize, const DecodeKernel& kernel,
                             const Pipeline& pipeline,
                             const std::function<void(const SalvageRegion&)>& report) {
  Salvager salvager(reader, files, outputNumber, declaredSize, kernel, pipeline, report);
  return salvager.run();
}

std::string describeRegion(const SalvageRegion& region) {
  std::string text = "damaged: encoded bytes ";
  if (region.encodedFirst > region.encodedLast) {
    text += "none after " + std::to_string(region.encodedLast);
  } else {
    text += std::to_string(region.encodedFirst) + "-" + std::to_string(region.encodedLast);
  }
  text += ", decoded bytes ";
  if (region.decodedLast < region.decodedFirst) {
    text += "none (at " + std::to_string(region.decodedFirst) + ")";
  } else {
    text += std::to_string(region.decodedFirst) + "-" + std::to_string(region.decodedLast);
  }
  return text + ": " + region.reason;
}

std::string describeResult(const SalvageResult& result) {
  std::string text = "salvaged: " + std::to_string(result.decoded) + " bytes decoded, " +
                     std::to_string(result.inDamaged) + " of them in damaged blocks, " +
                     std::to_string(result.missing) + " declared bytes missing";
  if (result.beyond > 0) {
    text += ", " + std::to_string(result.beyond) + " bytes past the declared size left out";
  }
  if (result.regions > 0 && result.dataEndFound && (result.missing > 0 || result.beyond > 0)) {
    text +=
        "; blocks are missing or extra: bytes after a damaged region may not stand in their place";
  }
  return text;
}
