// The key decoder: terminal byte sequences to keys.
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

// Keys in failure messages.
static void PrintTo(const Key& key, std::ostream* os) {
  // Only one of the two fields applies to a given key, so isChar picks which one to print. The int
  // cast makes ch print as a number: a control byte such as 27 would otherwise reach the failure
  // message as a raw, unreadable character.
  if (key.isChar()) {
    *os << "Char " << int(key.ch);
  } else {
    *os << "Name " << int(key.name);
  }
}

namespace {

Key ch(uint8_t c) { return Key::character(c); }
Key named(KeyName n) { return Key::named(n); }
const Key kOther = Key::named(KeyName::Other);
// Foreign and Other are kept apart throughout: Foreign is a well-formed character that has no byte
// value of its own, such as the euro sign, while Other stands for unrecognised keys and malformed
// input.
const Key kForeign = Key::named(KeyName::Foreign);
const Key kEsc = Key::character(27);

// Feeds `bytes` at once and reads keys until none is left, the input having
// ended (so anything held back is decoded too).
std::vector<Key> decodeAll(const std::string& bytes,
                           KeyDecoder::Source source = KeyDecoder::Source::Terminal) {
  // A fresh decoder per call matters, since a decoder carries state from one feed to the next,
  // such as a CR that may be followed by LF.
  KeyDecoder decoder(source);
  decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<Key> keys;
  while (auto key = decoder.next(true)) keys.push_back(*key);
  // Running out of keys is not enough: this also fails if next(true) stops while bytes are still
  // buffered. The check is non-fatal, so the keys are still returned and compared.
  EXPECT_TRUE(decoder.empty());
  return keys;
}

struct KeyCase {
  std::string name;
  // A C literal converts to a string only up to its first zero byte, so a case containing one must
  // pass the length, as Ctrl-@ does. A \x escape also swallows every hex digit after it, which is
  // why some cases split the literal before an "a".
  std::string bytes;
  std::vector<Key> keys;
};

void expectDecodes(const std::vector<KeyCase>& cases,
                   KeyDecoder::Source source = KeyDecoder::Source::Terminal) {
  for (const KeyCase& c : cases) {
    // Adds the case name to failures, including the one that decodeAll may report, because the
    // trace lasts until the end of the loop body.
    SCOPED_TRACE(c.name);
    const std::vector<Key> keys = decodeAll(c.bytes, source);
    EXPECT_EQ(keys, c.keys);
  }
}

// Different bytes for the same key must merge: CR and LF both give 13, DEL and BS both give 8.
// Other control bytes pass through with their own value, zero included.
TEST(KeyDecoder, OrdinaryAndControlBytes) {
  expectDecodes({
      {"letters", "aZ9 ~", {ch('a'), ch('Z'), ch('9'), ch(' '), ch('~')}},
      {"Enter as CR", "\r", {ch(13)}},
      {"Enter as LF", "\n", {ch(13)}},
      {"Backspace as DEL", "\x7f", {ch(8)}},
      {"Backspace as BS", "\x08", {ch(8)}},
      {"Tab", "\t", {ch(9)}},
      {"Ctrl-C", "\x03", {ch(3)}},
      {"Ctrl-Z", "\x1a", {ch(26)}},
      {"Ctrl-A and Ctrl-@", std::string("\x01\x00", 2), {ch(1), ch(0)}},
      {"lone Esc", "\x1b", {ch(27)}},
  });
}

// Only an LF directly after a CR is dropped. In "\r\n\r\n" each CR gives 13 and each LF vanishes,
// making two keys; in "\n\r" the LF comes first, so both count.
TEST(KeyDecoder, CrLfIsOneEnter) {
  expectDecodes({
      {"CR LF", "a\r\nb", {ch('a'), ch(13), ch('b')}},
      {"two CR LF line ends", "\r\n\r\n", {ch(13), ch(13)}},
      {"LF CR is two", "\n\r", {ch(13), ch(13)}},
      {"CR CR is two", "\r\r", {ch(13), ch(13)}},
      {"LF LF is two", "\n\n", {ch(13), ch(13)}},
  });
}

TEST(KeyDecoder, CrLfSplitAcrossReadsIsStillOneEnter) {
  KeyDecoder decoder;
  decoder.feed(reinterpret_cast<const uint8_t*>("\r"), 1);
  // The CR is given at once instead of being held back for a possible LF, or Enter would lag. The
  // decoder has to remember it across the next feed, where the LF then yields nothing and "x" is
  // the first key.
  EXPECT_EQ(decoder.next(false), ch(13));
  decoder.feed(reinterpret_cast<const uint8_t*>("\nx"), 2);
  EXPECT_EQ(decoder.next(false), ch('x'));
  EXPECT_EQ(decoder.next(false), std::nullopt);
}

// The same key arrives in several dialects. With a letter at the end the letter names the key;
// with a tilde the number does, so 1 and 7 both mean Home, and 4 and 8 both mean End.
TEST(KeyDecoder, CursorAndEditingKeys) {
  expectDecodes({
      {"CSI arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {named(KeyName::Up), named(KeyName::Down), named(KeyName::Right), named(KeyName::Left)}},
      {"SS3 arrows",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {named(KeyName::Up), named(KeyName::Down), named(KeyName::Right), named(KeyName::Left)}},
      {"Home and End, xterm", "\x1b[H\x1b[F", {named(KeyName::Home), named(KeyName::End)}},
      {"Home and End, SS3", "\x1bOH\x1bOF", {named(KeyName::Home), named(KeyName::End)}},
      {"Home and End, VT220 and Linux",
       "\x1b[1~\x1b[4~",
       {named(KeyName::Home), named(KeyName::End)}},
      {"Home and End, rxvt", "\x1b[7~\x1b[8~", {named(KeyName::Home), named(KeyName::End)}},
      {"Ins Del PgUp PgDn",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {named(KeyName::Insert), named(KeyName::Delete), named(KeyName::PageUp),
        named(KeyName::PageDown)}},
  });
}

// The tilde numbers have gaps: F5 is 15 but F6 is 17, and F10 is 21 but F11 is 23. A table
// computed by plain offset would be wrong, hence the checks that 16 and 22 give Other. The Linux
// console form needs one more letter after its second bracket.
TEST(KeyDecoder, FunctionKeys) {
  expectDecodes({
      {"F1-F4 SS3",
       "\x1bOP\x1bOQ\x1bOR\x1bOS",
       {named(KeyName::F1), named(KeyName::F2), named(KeyName::F3), named(KeyName::F4)}},
      {"F1-F5 VT220",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {named(KeyName::F1), named(KeyName::F2), named(KeyName::F3), named(KeyName::F4),
        named(KeyName::F5)}},
      {"F6-F10",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {named(KeyName::F6), named(KeyName::F7), named(KeyName::F8), named(KeyName::F9),
        named(KeyName::F10)}},
      {"F11 F12", "\x1b[23~\x1b[24~", {named(KeyName::F11), named(KeyName::F12)}},
      {"F1-F5 Linux console",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {named(KeyName::F1), named(KeyName::F2), named(KeyName::F3), named(KeyName::F4),
        named(KeyName::F5)}},
      {"shifted F1 xterm", "\x1b[1;2P", {named(KeyName::F1)}},
      {"unused tilde codes", "\x1b[16~\x1b[22~\x1b[25~\x1b[200~", {kOther, kOther, kOther, kOther}},
  });
}

// The modifier parameter is one plus a bit mask: Shift 1, Alt 2, Ctrl 4, Meta 8. So 5 is Ctrl, 6
// is Ctrl with Shift, and 7 is Ctrl with Alt, which gives Other because Alt wins over Ctrl. Only
// Left, Right and End have Ctrl forms here; elsewhere Ctrl and Shift are dropped. In "\x1b[5D" the
// sole parameter is the modifier, whereas before a tilde a sole number names the key.
TEST(KeyDecoder, Modifiers) {
  expectDecodes({
      {"Ctrl-Left/Right/End xterm",
       "\x1b[1;5D\x1b[1;5C\x1b[1;5F",
       {named(KeyName::CtrlLeft), named(KeyName::CtrlRight), named(KeyName::CtrlEnd)}},
      {"Ctrl-End as tilde",
       "\x1b[4;5~\x1b[8;5~",
       {named(KeyName::CtrlEnd), named(KeyName::CtrlEnd)}},
      {"Ctrl-End rxvt", "\x1b[8^", {named(KeyName::CtrlEnd)}},
      {"Ctrl-Left/Right rxvt",
       "\x1bOd\x1bOc",
       {named(KeyName::CtrlLeft), named(KeyName::CtrlRight)}},
      {"Ctrl-Up/Down rxvt are plain", "\x1bOa\x1bOb", {named(KeyName::Up), named(KeyName::Down)}},
      {"Ctrl-Left, old xterm", "\x1b[5D", {named(KeyName::CtrlLeft)}},
      {"Ctrl-Shift-Left", "\x1b[1;6D", {named(KeyName::CtrlLeft)}},
      {"Shift gives the plain key",
       "\x1b[1;2D\x1b[1;2F\x1b[3;2~\x1b[1;2A",
       {named(KeyName::Left), named(KeyName::End), named(KeyName::Delete), named(KeyName::Up)}},
      {"Shift rxvt",
       "\x1b[d\x1b[a\x1b[3$\x1b[8$",
       {named(KeyName::Left), named(KeyName::Up), named(KeyName::Delete), named(KeyName::End)}},
      {"Ctrl on other keys gives the plain key",
       "\x1b[1;5A\x1b[1;5H\x1b[3;5~\x1b[2^\x1b[15;5~",
       {named(KeyName::Up), named(KeyName::Home), named(KeyName::Delete), named(KeyName::Insert),
        named(KeyName::F5)}},
      {"Alt makes any key Other",
       "\x1b[1;3D\x1b[1;7F\x1b[3;3~\x1b[1;3P\x1b[1;9C",
       {kOther, kOther, kOther, kOther, kOther}},
      {"Alt prefix before a sequence", "\x1b\x1b[D\x1b\x1bOP", {kOther, kOther}},
  });
}

// An unknown sequence must be consumed whole, or its tail would show up as typed text; the letter
// after many cases proves where it ended. The X10 mouse report takes exactly three bytes after M,
// here " !!", leaving "b". A control byte that breaks a sequence is not consumed: it is decoded
// afresh, so Enter survives. Application keypad codes lie 0x40 above their character: "p" is 0x70
// and gives 0x30, the digit 0.
TEST(KeyDecoder, AltCombinationsAndUnknownSequences) {
  expectDecodes({
      {"Alt-letter", "\x1bx", {kOther}},
      {"Alt-letter then a letter", "\x1bxy", {kOther, ch('y')}},
      {"Alt-Backspace and Alt-Enter", "\x1b\x7f\x1b\r", {kOther, kOther}},
      {"Alt with a UTF-8 character", "\x1b\xc3\xa9z", {kOther, ch('z')}},
      {"Esc twice", "\x1b\x1b", {ch(27), ch(27)}},
      {"Esc twice then a letter", "\x1b\x1bq", {ch(27), kOther}},
      {"SGR mouse report",
       "\x1b[<0;12;5M"
       "a",
       {kOther, ch('a')}},
      {"X10 mouse report", "\x1b[M !!b", {kOther, ch('b')}},
      {"focus in and out", "\x1b[I\x1b[O", {kOther, kOther}},
      {"private reply",
       "\x1b[?1;2c"
       "x",
       {kOther, ch('x')}},
      {"intermediate byte",
       "\x1b[1 q"
       "x",
       {kOther, ch('x')}},
      {"shift-Tab", "\x1b[Z", {kOther}},
      {"keypad 5", "\x1b[E\x1b[G\x1bOE", {kOther, kOther, kOther}},
      {"unknown SS3", "\x1bOz", {kOther}},
      {"sequence broken by a control byte", "\x1b[1;\rx", {kOther, ch(13), ch('x')}},
      {"sequence broken by Esc", "\x1b[1\x1b[A", {kOther, named(KeyName::Up)}},
      {"Linux console, bad letter", "\x1b[[Zx", {kOther, ch('x')}},
      {"keypad in application mode",
       "\x1bOM\x1bOp\x1bOy\x1bOk",
       {ch(13), ch('0'), ch('9'), ch('+')}},
      {"keypad operators in application mode",
       "\x1bOj\x1bOk\x1bOl\x1bOm\x1bOn\x1bOo",
       {ch('*'), ch('+'), ch(','), ch('-'), ch('.'), ch('/')}},
  });
}

// Once the input has ended, a begun sequence collapses into a single Other, not into Esc followed
// by the loose bytes.
TEST(KeyDecoder, UnfinishedSequencesAtTheEnd) {
  expectDecodes({
      {"ESC [", "\x1b[", {kOther}},
      {"ESC O", "\x1bO", {kOther}},
      {"ESC [ 1 ;", "\x1b[1;", {kOther}},
      {"ESC [ [", "\x1b[[", {kOther}},
      {"ESC ESC [", "\x1b\x1b[", {kOther}},
      {"X10 mouse cut short", "\x1b[M !", {kOther}},
  });
}

// Characters map to their code page 437 position, so é gives 0x82. Malformed input gives Other,
// and how many depends on the bytes: C0 can never start a character, so C0 A0 gives two, while E0
// 80 A0 has a complete three-byte shape and gives one. ED A0 80 would be U+D800 and F4 90 80 80
// U+110000, both outside the valid range. A byte that cannot continue a character is kept, as the
// "a" after E2 shows.
TEST(KeyDecoder, Utf8Characters) {
  expectDecodes({
      {"two-byte with glyph", "\xc3\xa9", {ch(0x82)}},          // é
      {"three-byte with glyph", "\xe2\x96\x88", {ch(0xDB)}},    // █
      {"glyph of a control byte", "\xe2\x98\xba", {ch(0x01)}},  // ☺
      {"no-break space", "\xc2\xa0", {ch(0xFF)}},
      {"no glyph", "\xe2\x82\xac", {kForeign}},  // €
      {"CJK",
       "\xe6\x97\xa5"
       "a",
       {kForeign, ch('a')}},  // 日
      {"four-byte emoji",
       "\xf0\x9f\x98\x80"
       "a",
       {kForeign, ch('a')}},
      {"C1 control", "\xc2\x9b", {kOther}},
      {"lone continuation bytes",
       "\x80\x81"
       "a",
       {kOther, kOther, ch('a')}},
      {"invalid lead byte",
       "\xff"
       "a",
       {kOther, ch('a')}},
      {"overlong encoding: two bytes that start nothing",
       "\xc0\xa0"
       "a",
       {kOther, kOther, ch('a')}},
      {"overlong three-byte", "\xe0\x80\xa0", {kOther}},
      {"surrogate", "\xed\xa0\x80", {kOther}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {kOther}},
      {"lead byte then ASCII",
       "\xe2"
       "a",
       {kOther, ch('a')}},
      {"cut short at the end", "\xe2\x96", {kOther}},
  });
}

// From a script, Esc is the Esc key: only "[" and "O" after it start a
// sequence. Everything without Esc decodes as from a terminal.
TEST(KeyDecoder, FromAPipeEscIsEsc) {
  // The contrast with Terminal is the point: there "\x1bq" is a single Other and "\x1b\x1b[D" is
  // too, while here the first Esc stands alone and the rest decodes normally. An unfinished
  // sequence still gives Other, not Esc.
  expectDecodes(
      {
          {"Esc then a letter", "\x1bq", {kEsc, ch('q')}},
          {"Esc then Enter", "\x1b\r", {kEsc, ch(13)}},
          {"Esc then Backspace", "\x1b\x7f", {kEsc, ch(8)}},
          {"Esc then a UTF-8 character", "\x1b\xc3\xa9", {kEsc, ch(0x82)}},
          {"Esc twice then a letter", "\x1b\x1bq", {kEsc, kEsc, ch('q')}},
          {"Esc then an arrow", "\x1b\x1b[D", {kEsc, named(KeyName::Left)}},
          {"lone Esc at the end", "a\x1b", {ch('a'), kEsc}},
          {"sequences",
           "\x1b[A\x1bOP\x1b[3~",
           {named(KeyName::Up), named(KeyName::F1), named(KeyName::Delete)}},
          {"unfinished sequence", "\x1b[1;", {kOther}},
          {"a character without a glyph", "\xe6\x97\xa5", {kForeign}},
      },
      KeyDecoder::Source::Pipe);
}

// Until the input ends or the escape timeout runs out, a key that may still
// continue is held back; complete keys before it are given at once.
TEST(KeyDecoder, HoldsBackWhatMayContinue) {
  struct HoldCase {
    std::string name;
    std::string bytes;
    std::vector<Key> before;  // keys given while not final
    std::vector<Key> held;    // the keys once final
  };
  const std::vector<HoldCase> cases = {
      {"lone Esc", "a\x1b", {ch('a')}, {ch(27)}},
      {"ESC [", "\x1b[", {}, {kOther}},
      {"ESC [ 1 ; 5", "\x1b[1;5", {}, {kOther}},
      {"ESC O", "\x1bO", {}, {kOther}},
      {"ESC ESC", "\x1b\x1b", {}, {ch(27), ch(27)}},
      {"UTF-8 lead byte", "x\xe2\x96", {ch('x')}, {kOther}},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    decoder.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    std::vector<Key> before;
    while (auto key = decoder.next(false)) before.push_back(*key);
    EXPECT_EQ(before, c.before);
    // An empty result from next(false) has two meanings, nothing buffered or something incomplete;
    // holdsPartial tells them apart.
    EXPECT_TRUE(decoder.holdsPartial());
    std::vector<Key> held;
    while (auto key = decoder.next(true)) held.push_back(*key);
    // No bytes are fed in between, so these keys can come only from what next(false) left in the
    // buffer.
    EXPECT_EQ(held, c.held);
    EXPECT_TRUE(decoder.empty());
    EXPECT_FALSE(decoder.holdsPartial());
  }
}

TEST(KeyDecoder, SequenceArrivingInPieces) {
  KeyDecoder decoder;
  const std::string bytes = "\x1b[1;5D";
  // Feeds all but the last byte: five of the six, ESC [ 1 ; 5. None of these prefixes may give a
  // key, not even the lone ESC.
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    decoder.feed(reinterpret_cast<const uint8_t*>(&bytes[i]), 1);
    EXPECT_EQ(decoder.next(false), std::nullopt);
    EXPECT_TRUE(decoder.holdsPartial());
  }
  decoder.feed(reinterpret_cast<const uint8_t*>(&bytes.back()), 1);
  EXPECT_EQ(decoder.next(false), named(KeyName::CtrlLeft));
  EXPECT_FALSE(decoder.holdsPartial());
}

TEST(KeyDecoder, ClearDropsEverythingHeld) {
  KeyDecoder decoder;
  decoder.feed(reinterpret_cast<const uint8_t*>("ab\r"), 3);
  EXPECT_EQ(decoder.next(false), ch('a'));
  // At this point "b" and the CR are still undecoded, and both must go.
  decoder.clear();
  EXPECT_TRUE(decoder.empty());
  EXPECT_EQ(decoder.next(true), std::nullopt);
  decoder.feed(reinterpret_cast<const uint8_t*>("\r"), 1);
  EXPECT_EQ(decoder.next(false), ch(13));
  // The buffer is already empty here; what is cleared is the memory of the CR just given. Without
  // that, the LF below would be swallowed as the second half of a CR LF.
  decoder.clear();
  decoder.feed(reinterpret_cast<const uint8_t*>("\n"), 1);  // not the end of a CR LF any more
  EXPECT_EQ(decoder.next(false), ch(13));
}

TEST(KeyDecoder, RunawaySequenceEndsAsOneOther) {
  const std::string bytes = "\x1b[" + std::string(100, '1') + "~x";
  const std::vector<Key> keys = decodeAll(bytes);
  // Fatal on purpose, since front() and back() on an empty vector are undefined.
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), kOther);
  EXPECT_EQ(keys.back(), ch('x'));
  // The digits after the cut are keys of their own, but no byte is lost or
  // held back for good.
  KeyDecoder decoder;
  // Leaves off the final "x". The input is not declared ended, so the Other has to come without
  // next(true).
  decoder.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1);
  EXPECT_EQ(decoder.next(false), kOther);
}

// Bytes arrive in pieces of any size; as long as the input has not ended,
// what the decoder gives must not depend on where the pieces were cut.
TEST(KeyDecoder, PiecesGiveTheSameKeysAsAWhole) {
  // Weighted towards ESC, brackets and digits so that random strings often form sequences or
  // nearly do. The literal has 28 bytes; the length of 29 takes in its terminating zero, so a zero
  // byte is drawn too.
  const std::string alphabet =
      std::string("\x1b\x1b\x1b[[[OO;;15~^$aA\r\n\x7f\x03\xc3\xa9\xe2\x96\x88\x80\xff", 29);
  // The fixed seed gives the same strings on every run, so a failure can be reproduced.
  std::mt19937 random(437);
  for (int round = 0; round < 500; ++round) {
    std::string bytes;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i) bytes.push_back(alphabet[random() % alphabet.size()]);
    SCOPED_TRACE(::testing::PrintToString(bytes));

    KeyDecoder pieces;
    std::vector<Key> keys;
    size_t at = 0;
    while (at < bytes.size()) {
      // Pieces of one to four bytes, cut down to what is left so the last one does not run past
      // the end.
      const size_t n = std::min<size_t>(1 + random() % 4, bytes.size() - at);
      pieces.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
      at += n;
      while (auto key = pieces.next(false)) keys.push_back(*key);
    }
    while (auto key = pieces.next(true)) keys.push_back(*key);
    EXPECT_TRUE(pieces.empty());
    // The reference is the same input fed in one go. Draining after every piece above is what
    // makes the test bite: a key given too early from a partial sequence would show up as a
    // difference.
    EXPECT_EQ(keys, decodeAll(bytes));
  }
}

}  // namespace
