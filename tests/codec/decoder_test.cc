/*
 * Runs short byte texts through decode_char and compares the results with hand-written strings.
 * decode_all loads the bytes into a StreamPair, and decode_from calls decode_char until it returns
 * a negative value, gathering characters, syntax states and escape flags side by side. The tables
 * cover escapes, then strings, comments and counted strings. The later tests check state that
 * outlasts a call: large counts, a stream moved between calls, and look-back over the buffer's
 * edge.
 */
#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "codec/encoder.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::StreamPair;

// Every character of a source, with its syntax state and escape flag as
// digit strings, one digit per character.
struct Decoded {
  std::string chars;
  std::string states;
  std::string escaped;
  Decoder after;  // the decoder as the end of the source left it
};

// Goes on from where `src` stands with the state `dec` already holds, so a test can make calls by
// hand first. `after` is copied behind the loop and so includes the effect of the call that met
// the end of the file.
Decoded decode_from(Decoder& dec, Stream& src, TranslationMode mode) {
  Decoded r;
  int state = -1;
  for (;;) {
    const int ch = decode_char(dec, src, mode, state);
    if (ch < 0) break;
    r.chars += static_cast<char>(ch);
    r.states += static_cast<char>('0' + state);
    r.escaped += dec.escaped ? '1' : '0';
  }
  EXPECT_FALSE(dec.escaped) << "end of file comes from no escape";
  r.after = dec;
  return r;
}

Decoded decode_all(const std::string& bytes, TranslationMode mode) {
  StreamPair io;
  io.set_input(bytes);
  return decode_from(io.d, *io.in, mode);
}

struct EscapeCase {
  const char* name;
  int mode;
  std::string input;
  std::string chars;
  std::string escaped;
};

// A rejected escape gives its backslash as a plain character, and the bytes behind it are read as
// ordinary input. Thus `\\\Z\->` yields a backslash from the pair (1), a backslash and a Z from
// the rejected `\Z` (0, 0), then 0x8D from `\->` (1): "1001".
TEST(DecodeChar, Escapes) {
  const EscapeCase cases[] = {
      {"mnemonic", 3, "\\->", "\x8D", "1"},
      {"backslash pair", 3, "\\\\x", "\\x", "10"},
      {"three digits", 3, "\\225", "\xE1", "1"},
      {"three digits above 255", 3, "\\256", "\\256", "0000"},
      {"digits below 128", 2, "\\065", "A", "1"},
      {"mode 2 takes up to 159", 2, "\\159", "\x9F", "1"},
      {"mode 2 stops at 160", 2, "\\160", "\\160", "0000"},
      {"mode 2 searches rows 0 to 31 only", 2, "\\<<", "\\<<", "000"},
      {"mode 3 searches all rows", 3, "\\<<", "\xAB", "1"},
      {"case matters: Gs", 3, "\\Gs", "\x98", "1"},
      {"case matters: GS", 2, "\\GS", "\x85", "1"},
      {"case matters: gs is nothing", 3, "\\gs", "\\gs", "000"},
      {"no such mnemonic", 3, "\\ZZ", "\\ZZ", "000"},
      {"bytes beyond ASCII are no mnemonic", 3, "\\\x80x", "\\\x80x", "000"},
      {"a digit then a letter", 3, "\\1A5", "\\1A5", "0000"},
      {"two digits then a letter", 3, "\\12A", "\\12A", "0000"},
      {"digits never try mnemonics", 3, "\\0->", "\\0->", "0000"},
      {"escape right behind an escape", 3, "\\->\\<-", "\x8D\x8E", "11"},
      {"escape behind a rejected one", 3, "\\\\\\Z\\->", "\\\\Z\x8D", "1001"},
      {"mode 1 has no escapes", 1, "\\->\\\\", "\\->\\\\", "00000"},
      {"mode 0 has no escapes", 0, "\\225", "\\225", "0000"},
      {"backslash at end of file", 3, "\\", "\\", "0"},
      {"one digit then end of file", 3, "\\1", "\\1", "00"},
      {"two digits then end of file", 2, "\\12", "\\12", "000"},
      {"half a mnemonic then end of file", 3, "\\G", "\\G", "00"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode_all(c.input, c.mode);
    EXPECT_EQ(d.chars, c.chars);
    EXPECT_EQ(d.escaped, c.escaped);
  }
}

TEST(DecodeChar, EveryMnemonic) {
  for (std::size_t row = 0; row < MnemonicTable.size(); ++row) {
    const Mnemonic& m = MnemonicTable[row];
    const std::string text = {'\\', m.text[0], m.text[1]};
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_all(text, 3).chars, std::string(1, static_cast<char>(m.code)));
    // Mode 2 does not know the rows from kMode2Rows on, so their three bytes come back unchanged.
    EXPECT_EQ(decode_all(text, 2).chars,
              row < static_cast<std::size_t>(kMode2Rows) ? std::string(1, static_cast<char>(m.code)) : text);
    EXPECT_EQ(decode_all(text, 1).chars, text);
  }
}

struct SyntaxCase {
  const char* name;
  int mode;
  std::string input;
  std::string chars;
  std::string states;
};

// State digits are 0 for code, 1 for a string or counted string and 2 for a comment; a closing
// delimiter is already 0. In "counted string", C and $ are 0, the count and its blanks are 1, and
// the run of 5 is a, b, the line feed, c and d. The last quote is 1 because it opens a string
// behind the run.
TEST(DecodeChar, TracksStringsCommentsAndCounts) {
  const SyntaxCase cases[] = {
      {"CR LF in a string is one line feed", 1, "\"a\r\nb\"", "\"a\nb\"", "11110"},
      {"CR without LF in a string", 1, "\"\rx\"", "\"\rx\"", "1110"},
      {"CR at end of file in a string", 3, "\"\r", "\"\r", "11"},
      {"CR LF outside strings stays two", 3, "a\r\nb", "a\r\nb", "0000"},
      {"comment ends at CR", 1, "@ \"x\r\n\"", "@ \"x\r\n\"", "2222001"},
      {"comment ends at a bare LF", 1, "@c\nd\"", "@c\nd\"", "22001"},
      {"comment ends at its closing @", 0, "@c@d", "@c@d", "2200"},
      {"@ inside a string opens no comment", 2, "\"@\"@", "\"@\"@", "1102"},
      {"line feed in a string keeps the string", 0, "\"a\nb\"c", "\"a\nb\"c", "111100"},
      {"escaped quote opens a string", 3, "\\034x\"y", "\"x\"y", "1100"},
      {"escaped @ opens a comment", 3, "\\064x", "@x", "22"},
      {"counted string", 3, "C$ 5 ab\r\ncd\"", "C$ 5 ab\ncd\"", "00111111111"},
      {"blanks before the count", 1, "C$   2 \"@x", "C$   2 \"@x", "0011111110"},
      {"count with two digits", 1, "C$ 12 abcdefghijklx", "C$ 12 abcdefghijklx", "0011111111111111110"},
      {"count 0", 1, "C$ 0 \"", "C$ 0 \"", "001111"},
      {"C$ inside a string", 1, "\"C$ 2 \"x", "\"C$ 2 \"x", "11111100"},
      {"C$ inside a comment", 1, "@C$ 1 @x", "@C$ 1 @x", "22222200"},
      {"$ without C", 1, "x$ 1 \"", "x$ 1 \"", "000001"},
      {"C then blank then $", 1, "C $ 1 \"", "C $ 1 \"", "0000001"},
      {"CR LF inside a counted string counts once", 1, "C$ 2 \r\nxy", "C$ 2 \nxy", "00111110"},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = decode_all(c.input, c.mode);
    EXPECT_EQ(d.chars, c.chars);
    EXPECT_EQ(d.states, c.states);
  }
}

// A count above 16 bits stays the number it is: the characters behind the
// run are code again, and a line feed inside the run is still in it.
TEST(DecodeChar, LargeCountsDoNotWrap) {
  // 40000 is past the signed 16-bit limit of 32767, and 65537 would wrap to 1 in 16 bits.
  for (int count : {40000, 65537}) {
    SCOPED_TRACE(count);
    const std::string digits = std::to_string(count);
    const std::string run(static_cast<std::size_t>(count - 1), 'a');
    const std::string text = "C$ " + digits + " " + run + "\r\nx";
    const Decoded d = decode_all(text, 3);
    // The 4 is `C$ ` plus the blank behind the digits, and the 1 is the x. A count of 40000 gives
    // 4 + 5 + 40000 + 1 = 40010 characters.
    ASSERT_EQ(d.chars.size(), 4 + digits.size() + static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(d.chars[d.chars.size() - 2], '\n') << "CR LF inside the run is one character";
    EXPECT_EQ(d.states.substr(0, 2), "00");
    EXPECT_EQ(d.states.find_first_not_of('1', 2), d.states.size() - 1) << "only the x behind the run is code";
  }
}

TEST(DecodeChar, CountBeyond32BitsSaturates) {
  const Decoded d = decode_all("C$ 99999999999999 x", 1);
  EXPECT_EQ(d.states, "0011111111111111111");
  // The x and the call that found the end of the file each took one off.
  EXPECT_EQ(d.after.run_left, INT_MAX - 2);
}

// The decoder keeps its state only if the stream stands where the last call left it, which is
// offset 1 after the first quote. Had the open string survived the jump to offset 4, the quote
// there would have closed it with state 0.
TEST(DecodeChar, MovedSourceStartsAfresh) {
  StreamPair io;
  io.set_input("\"a\"b\"");
  int state = -1;
  ASSERT_EQ(decode_char(io.d, *io.in, 1, state), '"');
  ASSERT_EQ(state, kSyntaxString);

  // Reading ahead and setting the stream back keeps the string open.
  ASSERT_EQ(stream_get(*io.in), 'a');
  ASSERT_EQ(stream_seek(*io.in, 1), 0);
  ASSERT_EQ(decode_char(io.d, *io.in, 1, state), 'a');
  EXPECT_EQ(state, kSyntaxString);

  // Elsewhere, the quote at 4 opens a string instead of closing one.
  ASSERT_EQ(stream_seek(*io.in, 4), 0);
  ASSERT_EQ(decode_char(io.d, *io.in, 1, state), '"');
  EXPECT_EQ(state, kSyntaxString);
}

// The C read at offset 0 must not pair with the $ at offset 2. If it did, ` 1 x` would be a
// counted string and its characters would have state 1 instead of 0.
TEST(DecodeChar, FirstCallAfterMoveIsNotBehindC) {
  StreamPair io;
  io.set_input("CC$ 1 x\"");
  int state = -1;
  ASSERT_EQ(decode_char(io.d, *io.in, 1, state), 'C');
  ASSERT_EQ(stream_seek(*io.in, 2), 0);
  EXPECT_EQ(decode_from(io.d, *io.in, 1).states, "000001");
}

// The stream keeps a few bytes behind on a refill, so giving back the byte
// behind a CR or the bytes behind a rejected backslash works across the
// buffer's edge too.
TEST(DecodeChar, LookBackAcrossBufferEdge) {
  const std::size_t edge = kStreamBufferSize;
  {
    // A quote and edge - 2 letters put the CR at index edge - 1, the last byte of the first
    // buffer, so the byte behind it needs a refill.
    std::string text = "\"" + std::string(edge - 2, 'a') + "\rx\"";
    ASSERT_EQ(text[edge - 1], '\r');
    const Decoded d = decode_all(text, 1);
    EXPECT_EQ(d.chars, text);
    EXPECT_EQ(d.states.back(), '0');
  }
  // At edge - 3 the buffer ends just before the Z that spoils `\12Z`; at edge the backslash itself
  // opens the next buffer.
  for (std::size_t at = edge - 3; at <= edge; ++at) {
    SCOPED_TRACE(at);
    const std::string text = std::string(at, 'a') + "\\12Z\\->";
    const Decoded d = decode_all(text, 3);
    EXPECT_EQ(d.chars, std::string(at, 'a') + "\\12Z\x8D");
  }
}

}  // namespace
}  // namespace kestrel
