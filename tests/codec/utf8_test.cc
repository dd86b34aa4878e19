// The UTF-8 form: the character table both ways, what is no UTF-8, the
// decoder reading UTF-8 sources, the header line in either form, and the
// round trip of a text through its UTF-8 form into every mode.
#include "codec/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/header.h"
#include "codec/transcode.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::StreamPair;

// Each call gets a fresh StreamPair, so the result holds the bytes of this one code and nothing
// written earlier.
std::string written(int code) {
  StreamPair io;
  put_utf8_char(*io.out, code);
  return io.output();
}

// Every character read from `bytes` by read_utf8_char, up to the end or
// the first result that is no code (which ends the list).
std::vector<int> read_all(const std::string& bytes) {
  StreamPair io;
  io.set_input(bytes);
  std::vector<int> out;
  for (;;) {
    const int c = read_utf8_char(*io.in);
    // The end, -1, is tested first and leaves no entry, while any other negative result is entered
    // before the loop stops. "A\xBF" thus gives 'A' and kInvalidSequence, and the last entry shows
    // how the reading ended.
    if (c == -1) break;
    out.push_back(c);
    if (c < 0) break;
  }
  return out;
}

// All 256 codes go into one stream with nothing between them, so reading them back also proves
// that each form marks its own end. Bytes that ran into their neighbour would shorten or shift the
// list compared at the end.
TEST(Utf8, EveryCodeGoesOutAndComesBackAsItself) {
  StreamPair io;
  std::vector<int> codes;
  for (int code = 0; code < 256; ++code) {
    put_utf8_char(*io.out, code);
    codes.push_back(code);
    EXPECT_EQ(calculator_code(kWrittenAs[static_cast<std::size_t>(code)]), code);
  }
  EXPECT_EQ(read_all(io.output()), codes);
}

// The direct table reads every character as the list of characters says,
// and every other one as none.
TEST(Utf8, EveryCodePointReadsAsItsListed) {
  // The range starts above Latin-1, runs through the surrogates as plain numbers and goes 0x1000
  // code points past the Basic Multilingual Plane. The expected value comes from a plain search of
  // kReadIndex, with -1 for a point that is not listed.
  for (char32_t u = 0x100; u < 0x11000; ++u) {
    int listed = -1;
    for (const CodePointCode& e : kReadIndex)
      if (e.point == u) listed = e.code;
    // ASSERT ends the test at the first mismatch; a broken table could otherwise report tens of
    // thousands of them.
    ASSERT_EQ(calculator_code(u), listed) << std::hex << static_cast<unsigned>(u);
  }
}

TEST(Utf8, WrittenForms) {
  const struct {
    int code;
    // Code 0 is built with a length, since a string made from the literal "\0" would be empty. As
    // a worked row, 133 is written as U+03A3: the bits 01110 100011 become CE and A3.
    std::string bytes;
    // clang-format off
  } cases[] = {
      {'A', "A"},                     // ASCII as it is
      {0, std::string(1, '\0')},      // controls too
      {31, "\xE2\x80\xA6"},           // ellipsis
      {127, "\xE2\x96\x92"},          // medium shade
      {128, "\xE2\x88\xA0"},          // angle
      {129, "\xC4\x81"},              // x-bar as a-macron
      {133, "\xCE\xA3"},              // capital sigma
      {141, "\xE2\x86\x92"},          // right arrow
      {159, "\xE2\x88\x9E"},          // infinity
      {160, "\xC2\xA0"},              // Latin-1 from here on
      {171, "\xC2\xAB"},              // guillemet
      {255, "\xC3\xBF"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(written(c.code), c.bytes) << c.code;
}

// Reading is many to one while writing has a single form: E2 88 91 and CE A3 both read as 133, but
// only CE A3 is written for it.
TEST(Utf8, EveryVariantReadsAsItsCharacter) {
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"U+001F", "\x1F", 31},
      {"U+007F", "\x7F", 127},
      {"U+0080, raw code", "\xC2\x80", 128},
      {"U+009F, raw code", "\xC2\x9F", 159},
      {"measured angle", "\xE2\x88\xA1", 128},
      {"x and combining macron", "x\xCC\x84", 129},
      {"n-ary sum", "\xE2\x88\x91", 133},
      {"black right-pointing pointer", "\xE2\x96\xBA", 134},
      {"small right-pointing triangle", "\xE2\x96\xB8", 134},
      {"increment", "\xE2\x88\x86", 155},
      {"n-ary product", "\xE2\x88\x8F", 156},
      {"ohm sign", "\xE2\x84\xA6", 157},
      {"end of proof", "\xE2\x88\x8E", 158},
      {"black small square", "\xE2\x96\xAA", 158},
      {"euro sign", "\xE2\x82\xAC", 160},
      {"Greek mu", "\xCE\xBC", 181},
      {"micro sign", "\xC2\xB5", 181},
  };
  // Comparing with a list of exactly one entry also checks that nothing is left over: the x and
  // its macron must give 129 alone, not 'x' and a further result.
  for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), std::vector<int>{c.code}) << c.what;
}

// Two failures are kept apart: kInvalidSequence for bytes that form no UTF-8, kNoCalculatorChar
// for a well-formed character without a code. C0 AF, for instance, would carry the value 2F, which
// fits in one byte, so it counts as invalid. After an x the reader has to look ahead for the
// macron, yet a different mark or a cut one must still come out as a result of its own behind the
// 'x'.
TEST(Utf8, WhatIsNoCalculatorCharacter) {
  const struct {
    const char* what;
    // The split literal "\xE2\x86" "A" is needed because a hex escape takes in every hex digit
    // that follows it, and A is one.
    std::string bytes;
    std::vector<int> read;
    // clang-format off
  } cases[] = {
      {"lone continuation byte", "\x80", {kInvalidSequence}},
      {"continuation after a whole character", "A\xBF", {'A', kInvalidSequence}},
      {"overlong two bytes", "\xC0\xAF", {kInvalidSequence}},
      {"overlong two bytes, C1", "\xC1\xBF", {kInvalidSequence}},
      {"overlong three bytes", "\xE0\x80\xAF", {kInvalidSequence}},
      {"overlong four bytes", "\xF0\x80\x80\xAF", {kInvalidSequence}},
      {"high surrogate", "\xED\xA0\x80", {kInvalidSequence}},
      {"low surrogate", "\xED\xBF\xBF", {kInvalidSequence}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {kInvalidSequence}},
      {"F5 starts nothing", "\xF5\x80\x80\x80", {kInvalidSequence}},
      {"FF starts nothing", "\xFF", {kInvalidSequence}},
      {"cut short by the end, two bytes", "\xC3", {kInvalidSequence}},
      {"cut short by the end, three bytes", "\xE2\x86", {kInvalidSequence}},
      {"cut short by an ASCII byte", "\xE2\x86" "A", {kInvalidSequence}},
      {"typographic quote", "\xE2\x80\x9C", {kNoCalculatorChar}},
      {"outside the Basic Multilingual Plane", "\xF0\x9F\x98\x80", {kNoCalculatorChar}},
      {"combining macron after no x", "a\xCC\x84", {'a', kNoCalculatorChar}},
      {"byte-order mark inside the text", "\xEF\xBB\xBF", {kNoCalculatorChar}},
      {"x and another combining mark", "x\xCC\x80", {'x', kNoCalculatorChar}},
      {"x and a cut macron", "x\xCC", {'x', kInvalidSequence}},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.bytes), c.read) << c.what;
    // The text as a whole is UTF-8 exactly when no sequence in it is invalid.
    EXPECT_EQ(utf8_valid(c.bytes), c.read.back() != kInvalidSequence) << c.what;
  }
}

// The two strings run in parallel: states[i] is the digit of the state reported with chars[i].
struct Decoded {
  std::string chars;
  std::string states;
  int end = 0;  // the result that ended it: -1 or kInvalidSequence
};

Decoded decode_utf8(const std::string& bytes, TranslationMode mode) {
  StreamPair io;
  io.set_input(bytes);
  Decoded r;
  for (;;) {
    // The variable starts at 0 for every character, so a string or comment that spans several
    // calls is remembered in io.d, not here.
    int state = 0;
    const int c = decode_char(io.d, *io.in, mode, state, CharForm::utf8);
    if (c < 0) {
      r.end = c;
      break;
    }
    r.chars += static_cast<char>(c);
    // One digit per character keeps the strings aligned, which holds only for states below 10; the
    // cases expect 0, 1 and 2.
    r.states += static_cast<char>('0' + state);
  }
  return r;
}

// A character without a code is tolerated only inside a comment, where it becomes '?'. In code,
// strings, counted strings and counts it ends the decoding, and decode_char then reports
// kInvalidSequence, the same result as for bytes that are no UTF-8.
TEST(Utf8, DecoderReadsUtf8Sources) {
  const std::string quote = "\xE2\x80\x9C";  // no calculator character
  const struct {
    const char* what;
    int mode;
    std::string input;
    std::string chars;
    // The state is the one after the character: an opening quote or @ already shows 1 or 2, the
    // closing one shows 0 again. So "@ ?a? @x" gives six 2s, then 0 for the closing @ and 0 for
    // the x.
    std::string states;
    int end;
    // clang-format off
  } cases[] = {
      {"symbols in code", 0, "\xCF\x80\xE2\x86\x92", "\x87\x8D", "00", -1},
      {"mode 3 escapes still count", 3, "\\<< \xCF\x80", "\xAB \x87", "000", -1},
      {"a backslash before a sequence is no escape", 3, "\\\xCF\x80", "\\\x87", "00", -1},
      {"x-bar from two characters", 0, "x\xCC\x84" "x", "\x81x", "00", -1},
      {"CR LF in a string is one line feed", 1, "\"\xC3\xA9\r\n\"", "\"\xE9\n\"", "1110", -1},
      {"no such character in a comment is ?", 0, "@ " + quote + "a" + quote + " @x", "@ ?a? @x", "22222200", -1},
      {"and in a comment that a line end closes", 0, "@" + quote + "\nA", "@?\nA", "2200", -1},
      {"no such character in code", 0, "1 " + quote, "1 ", "00", kInvalidSequence},
      {"no such character in a string", 0, "\"" + quote + "\"", "\"", "1", kInvalidSequence},
      {"no such character in a counted string", 0, "C$ 2 " + quote, "C$ 2 ", "00111", kInvalidSequence},
      {"no such character in a count", 0, "C$ " + quote, "C$ ", "001", kInvalidSequence},
      {"no UTF-8 even in a comment", 0, "@ \x80 @", "@ ", "22", kInvalidSequence},
      {"a sequence cut by the end of the file", 0, "ab\xE2\x86", "ab", "00", kInvalidSequence},
      {"the Latin-1 byte of a non-UTF-8 file", 0, "Gr\xF6\xDF" "e", "Gr", "00", kInvalidSequence},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode_utf8(c.input, c.mode);
    EXPECT_EQ(d.chars, c.chars);
    EXPECT_EQ(d.states, c.states);
    EXPECT_EQ(d.end, c.end);
  }
}

TEST(Utf8, ByteOrderMark) {
  StreamPair io;
  io.set_input("\xEF\xBB\xBF%%");
  EXPECT_EQ(skip_byte_order_mark(*io.in), 3);
  EXPECT_EQ(stream_get(*io.in), '%');
  // The second text shares two bytes with the mark and then departs from it, so the bytes already
  // read must be given back. The empty text must also leave the position at 0.
  for (const std::string& other : {std::string("%%HP:"), std::string("\xEF\xBB%"), std::string("")}) {
    io.set_input(other);
    EXPECT_EQ(skip_byte_order_mark(*io.in), 0);
    EXPECT_EQ(stream_tell(*io.in), 0);
    EXPECT_EQ(test::rest_of(*io.in), other);
  }
}

// `result` is what rewrite_header returns, '\n' for a finished line or kInvalidSequence. `output`
// is what was written by then, so a failing case still expects the new digit and the text up to
// the bad bytes.
struct HeaderCase {
  const char* what;
  std::string input;
  int from, to;
  CharForm from_form, to_form;
  int result;
  std::string output;
};

TEST(Utf8, HeaderLineInEitherForm) {
  const HeaderCase cases[] = {
      {"to UTF-8: digit 0 and the text behind the ; as UTF-8", "%%HP: T(3)A(R)F(.); \xE9\x8D\r\nbody", 3, 0,
       CharForm::calculator, CharForm::utf8, '\n', "%%HP: T(0)A(R)F(.); \xC3\xA9\xE2\x86\x92\r\n"},
      {"from UTF-8", "%%HP: T(0)A(R)F(.); \xC3\xA9\xE2\x86\x92\r\n", 0, 3, CharForm::utf8, CharForm::calculator, '\n',
       "%%HP: T(3)A(R)F(.); \xE9\x8D\r\n"},
      {"from UTF-8, no such character behind the ;", "%%HP: T(0); \xE2\x80\x9C\r\n", 0, 3, CharForm::utf8,
       CharForm::calculator, kInvalidSequence, "%%HP: T(3); "},
      {"from UTF-8, no UTF-8 behind the ;", "%%HP: T(0); \xE9\r\n", 0, 1, CharForm::utf8, CharForm::calculator,
       kInvalidSequence, "%%HP: T(1); "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair io;
    io.set_input(c.input);
    EXPECT_EQ(rewrite_header(*io.in, *io.out, c.from, c.to, true, c.from_form, c.to_form), c.result);
    // The first case has "body" behind its line end; it must not appear here, because only the
    // header line is rewritten.
    EXPECT_EQ(io.output(), c.output);
  }
}

// The job of a re-translation, header and body, in the given forms.
std::string convert(const std::string& x, TranslationMode to, CharForm from_form, CharForm to_form) {
  StreamPair io;
  io.set_input(x);
  const std::int64_t start = from_form == CharForm::utf8 ? skip_byte_order_mark(*io.in) : 0;
  HeaderFields h;
  EXPECT_EQ(parse_header(*io.in, h), 0);
  // parse_header has moved the stream, and rewrite_header needs the line from its beginning. Going
  // back to `start`, which is 3 after a byte-order mark, keeps the mark out of the output.
  EXPECT_EQ(stream_seek(*io.in, start), 0);
  const TranslationMode from = h.mode_digit - '0';
  // This must come before the body is converted: it writes the new header and leaves the stream
  // behind the line end, where the transcoding goes on.
  EXPECT_EQ(rewrite_header(*io.in, *io.out, from, to, h.mode_given, from_form, to_form), '\n');
  if (from_form == CharForm::calculator && to_form == CharForm::calculator) {
    transcode(io.d, io.e, *io.in, *io.out, from, to);
  } else {
    EXPECT_EQ(transcode_forms(io.d, io.e, *io.in, *io.out, from, from_form, to, to_form), 0);
  }
  return io.output();
}

// Each text is taken to UTF-8 in mode 0 and from there to every mode. The expected result is the
// direct conversion, which never passes through UTF-8, so a difference points to the detour.
TEST(Utf8, RoundTripThroughTheUtf8Form) {
  for (int source_mode = 0; source_mode < kModeCount; ++source_mode) {
    const std::string x = test::every_character_text(source_mode);
    const std::string y = convert(x, 0, CharForm::calculator, CharForm::utf8);
    ASSERT_EQ(y.substr(0, 10), "%%HP: T(0)");
    // Symbols as UTF-8 and no escapes: the counted string shows it.
    EXPECT_NE(y.find(std::string("C$ 256 \0\x01", 9)), std::string::npos);
    // These are the codes 91 to 96 in order. The backslash stands single, which shows that mode 0
    // has not escaped it.
    EXPECT_NE(y.find("[\\]^_`"), std::string::npos);
    // The codes 127, 128 and 129 side by side, in three, three and two bytes.
    EXPECT_NE(y.find("\xE2\x96\x92\xE2\x88\xA0\xC4\x81"), std::string::npos);
    // What an editor writes back may begin with a byte-order mark.
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
      for (int m = 0; m < kModeCount; ++m) {
        SCOPED_TRACE(testing::Message() << "from " << source_mode << " to " << m << (bom.empty() ? "" : ", mark"));
        EXPECT_EQ(convert(bom + y, m, CharForm::utf8, CharForm::calculator),
                  convert(x, m, CharForm::calculator, CharForm::calculator));
      }
      // UTF-8 to UTF-8 changes nothing but the mark.
      EXPECT_EQ(convert(bom + y, 0, CharForm::utf8, CharForm::utf8), y);
    }
  }
}

}  // namespace
}  // namespace kestrel
