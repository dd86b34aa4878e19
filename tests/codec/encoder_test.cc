/*
 * Checks the bytes encode_char writes in each mode, then joins it to the decoder. encode_all sends
 * a whole text through one encoder, because string, comment and count state carries over from
 * character to character and decides how a line feed is written. The round-trip test decodes what
 * was just encoded. The last table holds transcode and a hand-made loop of decode_char and
 * encode_char to the same expected bytes.
 */
#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/decoder.h"
#include "codec/transcode.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::StreamPair;

std::string u8(unsigned char c) { return std::string(1, static_cast<char>(c)); }

// Writes every character of `chars` in `mode`; the characters marked 'f' in
// `forced` go down the escape path.
std::string encode_all(const std::string& chars, TranslationMode mode, const std::string& forced = "") {
  StreamPair io;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // A `forced` shorter than `chars` leaves the remaining characters unforced, so the default
    // empty string forces none.
    if (i < forced.size() && forced[i] == 'f') io.e.force_escape = 1;
    // Without the cast, a code from 128 up would arrive as a negative number where char is signed.
    encode_char(io.e, static_cast<unsigned char>(chars[i]), *io.out, mode);
    EXPECT_EQ(io.e.force_escape, 0) << "the flag lasts one call";
  }
  return io.output();
}

struct EncodeCase {
  const char* name;
  int mode;
  std::string chars;
  std::string forced;
  std::string output;
};

// In a string or counted string, modes from 1 up write a line feed as CR LF. With `C$ 3 x\ny"\n`
// the run is x, the line feed and y, and the quote behind it opens a string, so both line feeds
// get a CR. Forcing in mode 3 prefers a mnemonic and otherwise takes three decimal digits: 171
// gives `\<<`, 47 gives `\047`. In mode 2 it writes the bare byte instead.
TEST(EncodeChar, WritesEachMode) {
  const EncodeCase cases[] = {
      {"160 in mode 3", 3, u8(160), "", "\\160"},
      {"160 in mode 2", 2, u8(160), "", u8(160)},
      {"171 in mode 3", 3, u8(171), "", "\\<<"},
      {"171 in mode 2", 2, u8(171), "", u8(171)},
      {"255 in mode 3", 3, u8(255), "", "\\255"},
      {"130 in mode 1", 1, u8(130), "", u8(130)},
      {"backslash doubled in mode 3", 3, "\\", "", "\\\\"},
      {"backslash doubled in mode 2", 2, "a\\b", "", "a\\\\b"},
      {"backslash single in mode 1", 1, "\\", "", "\\"},
      {"backslash single in mode 0", 0, "\\\\", "", "\\\\"},
      {"LF in a string, mode 0", 0, "\"a\nb\"\n", "", "\"a\nb\"\n"},
      {"LF in a string, mode 1", 1, "\"a\nb\"\n", "", "\"a\r\nb\"\n"},
      {"LF in a string, mode 3", 3, "\"\n\"", "", "\"\r\n\""},
      {"LF outside strings stays bare", 3, "a\nb\r\n", "", "a\nb\r\n"},
      {"counted string, then a string", 3, "C$ 3 x\ny\"\n", "", "C$ 3 x\r\ny\"\r\n"},
      {"counted string with blanks before the count", 1, "C$  1 \n\n", "", "C$  1 \r\n\n"},
      {"C$ in a string counts nothing", 1, "\"C$ 5 \"\n\n", "", "\"C$ 5 \"\n\n"},
      {"quote in a comment opens no string", 1, "@\"\n", "", "@\"\n"},
      {"comment ends at LF", 1, "@c\n\"\n", "", "@c\n\"\r\n"},
      {"comment ends at CR", 1, "@c\r\"\n", "", "@c\r\"\r\n"},
      {"comment ends at its closing @", 1, "@c@\"\n", "", "@c@\"\r\n"},
      {"@ in a string opens no comment", 1, "\"@\n\"", "", "\"@\r\n\""},
      // Forced: the escape path whatever the code.
      {"forced / in mode 3", 3, "/", "f", "\\047"},
      {"forced LF in a string, mode 3", 3, "\"\n", ".f", "\"\\010"},
      {"forced 171 in mode 3", 3, u8(171), "f", "\\<<"},
      {"forced 130 in mode 3 takes digits", 3, u8(130), "f", "\\130"},
      {"forced backslash in mode 3", 3, "\\", "f", "\\092"},
      {"forced backslash in mode 2 is single", 2, "\\", "f", "\\"},
      {"forced LF in a string, mode 2, is bare", 2, "\"\n", ".f", "\"\n"},
      {"forced 130 in mode 2 is the byte", 2, u8(130), "f", u8(130)},
      {"forced in mode 1 does nothing", 1, "\"\n/", ".ff", "\"\r\n/"},
      {"forced in mode 0 does nothing", 0, u8(130) + "\\", "ff", u8(130) + "\\"},
      {"only the marked character is forced", 3, "//", "f.", "\\047/"},
  };
  for (const EncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_all(c.chars, c.mode, c.forced), c.output);
  }
}

TEST(EncodeChar, EveryMnemonic) {
  for (std::size_t row = 0; row < MnemonicTable.size(); ++row) {
    const Mnemonic& m = MnemonicTable[row];
    const std::string escape = {'\\', m.text[0], m.text[1]};
    SCOPED_TRACE(escape);
    EXPECT_EQ(encode_all(u8(m.code), 3), escape);
    EXPECT_EQ(encode_all(u8(m.code), 2), row < static_cast<std::size_t>(kMode2Rows) ? escape : u8(m.code));
  }
}

// Every code written alone comes back alone, from an escape exactly when it
// needed one.
TEST(EncodeChar, EveryCodeRoundTrips) {
  for (int mode : {2, 3}) {
    for (int code = 0; code < 256; ++code) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " code " << code);
      const std::string bytes = encode_all(u8(static_cast<unsigned char>(code)), mode);
      StreamPair io;
      io.set_input(bytes);
      int state = -1;
      EXPECT_EQ(decode_char(io.d, *io.in, mode, state), code);
      // Mode 2 escapes 128 to 159 and mode 3 escapes 128 to 255, besides the backslash in both.
      // Code 160 is therefore a raw byte in mode 2 and `\160` in mode 3.
      const bool needs_escape = code == '\\' || (code >= 128 && (mode == 3 || code <= 159));
      // This has to come before the next decode_char call, which finds the end of the file and
      // leaves the flag false.
      EXPECT_EQ(io.d.escaped, needs_escape);
      EXPECT_EQ(decode_char(io.d, *io.in, mode, state), -1);
    }
  }
}

// The result is the character itself if it went out as one plain byte, 0 if it went out as an
// escape, and -1 if the write failed. On a stream that was not opened, -1 also replaces the 0 of
// an escape.
TEST(EncodeChar, Results) {
  StreamPair io;
  EXPECT_EQ(encode_char(io.e, 'A', *io.out, 3), 'A');
  EXPECT_EQ(encode_char(io.e, 200, *io.out, 2), 200);
  EXPECT_EQ(encode_char(io.e, 200, *io.out, 3), 0);
  EXPECT_EQ(encode_char(io.e, '\\', *io.out, 3), 0);
  auto closed = std::make_unique<Stream>();
  EXPECT_EQ(encode_char(io.e, 'A', *closed, 3), -1);
  EXPECT_EQ(encode_char(io.e, 200, *closed, 3), -1);
}

// A count above 16 bits stays the number it is: a line feed that is the last
// character of the run is written as CR LF, the one behind it stays bare.
TEST(EncodeChar, LargeCountsDoNotWrap) {
  for (int count : {40000, 65537}) {
    SCOPED_TRACE(count);
    const std::string head = "C$ " + std::to_string(count) + " ";
    const std::string run = std::string(static_cast<std::size_t>(count - 1), 'a');
    // The run holds count - 1 letters, so the first line feed is its last character. A 65537 cut
    // to 16 bits would be 1, and the run would end at the first letter, leaving that line feed
    // bare.
    EXPECT_EQ(encode_all(head + run + "\n\n", 3), head + run + "\r\n\n");
  }
}

// Pipes `bytes` through decode_char and encode_char one character at a time.
std::string pipe_by_hand(const std::string& bytes, TranslationMode from, TranslationMode to) {
  StreamPair io;
  io.set_input(bytes);
  int state = 0;
  // The test is `>= 0` because code 0 is a valid character; only a negative result ends the loop.
  for (int ch; (ch = decode_char(io.d, *io.in, from, state)) >= 0;) encode_char(io.e, ch, *io.out, to);
  return io.output();
}

std::string transcode_all(const std::string& bytes, TranslationMode from, TranslationMode to) {
  StreamPair io;
  io.set_input(bytes);
  transcode(io.d, io.e, *io.in, *io.out, from, to);
  return io.output();
}

struct TranscodeCase {
  const char* name;
  int from, to;
  std::string input;
  std::string output;
};

// From mode 3 to 3 the spelling may change but not the characters: `\141` becomes its mnemonic
// `\->`, `\065` becomes a plain A, and the rejected `\ZZ` is a literal backslash, written doubled.
// An escaped quote also counts as syntax, so in the last case `\034` opens a string and the CR LF
// behind it shrinks to a line feed.
TEST(Transcode, ModePairs) {
  const TranscodeCase cases[] = {
      {"mode 3 to 3 is canonical", 3, 3, "\\141 \\065 \\ZZ \\\\ \\171 \\<<", "\\-> A \\\\ZZ \\\\ \\<< \\<<"},
      {"mode 1 to 3", 1, 3, u8(128) + u8(159) + u8(171) + u8(247) + u8(160) + u8(255) + "\\->",
       "\\<)\\oo\\<<\\:-\\160\\255\\\\->"},
      {"mode 1 to 2", 1, 2, u8(141) + u8(171) + "\\", "\\->" + u8(171) + "\\\\"},
      {"mode 2 to 3", 2, 3, "\\-> \\<< \\065 \\171", "\\-> \\\\<< A \\\\171"},
      {"mode 3 to 1 resolves escapes", 3, 1, "\\-> \\\\ \\255 \\Z", u8(141) + " \\ " + u8(255) + " \\Z"},
      {"mode 3 to 0: line breaks in strings go bare", 3, 0, "\"a\r\nb\"\r\nc", "\"a\nb\"\r\nc"},
      {"mode 0 to 1: line breaks in strings get CR", 0, 1, "\"a\nb\"\nC$ 2 \nx\n", "\"a\r\nb\"\nC$ 2 \r\nx\n"},
      {"mode 1 to 1 changes nothing", 1, 1, "\"a\r\nb\" @c\r\n \\->" + u8(200), "\"a\r\nb\" @c\r\n \\->" + u8(200)},
      {"escaped quote in the source opens a string", 3, 0, "\\034\r\n\"\r\n", "\"\n\"\r\n"},
  };
  for (const TranscodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcode_all(c.input, c.from, c.to), c.output);
    // Comparing both routes with the literal, not with each other, also catches an error they
    // share.
    EXPECT_EQ(pipe_by_hand(c.input, c.from, c.to), c.output);
  }
}

}  // namespace
}  // namespace kestrel
