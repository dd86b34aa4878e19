/*
 * Checks how a source becomes an entry of an APP file: first the entry's header lines, then its
 * body, and at the end the way back through extract_variable. write_entry_header reads the
 * source's own header line and leaves the input at the first byte of the body, so its tests look
 * at the rest of the input as well as at the output. Bodies are written in mode 3, the form that
 * extraction then reads. Each case works on a new StreamPair, so nothing carries over to the next.
 */
#include "app/add.h"

#include <gtest/gtest.h>

#include <string>

#include "app/extract.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/utf8.h"
#include "fixtures.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using namespace std::string_literals;
using test::rest_of;
using test::StreamPair;

// Both parameters are plain chars, so swapped arguments would compile: the angle comes first.
HeaderFields fields(char angle, char mark) {
  HeaderFields h;
  h.angle_letter = angle;
  h.fraction_mark = mark;
  return h;
}

TEST(WriteEntryHeader, NewFileGetsTheHeadBlock) {
  StreamPair sp;
  sp.set_input("%%HP: T(1)A(R)F(,); @ note\r\nbody");
  write_entry_header(*sp.in, *sp.out, "PRG", "src.txt", 0, fields('R', ','));
  EXPECT_EQ(rest_of(*sp.in), "body");
  EXPECT_EQ(sp.output(), test::app::kHead + "//\r\n/Var PRG\r\n");
}

TEST(WriteEntryHeader, AngleNames) {
  for (auto [letter, name] : {std::pair{'D', "Degrees"}, std::pair{'G', "Grads"}, std::pair{'R', "Radians"}}) {
    StreamPair sp;
    // This header names no angle and no mark, so the lines sought below can come only from the
    // fields passed in.
    sp.set_input("%%HP: ;\r\n");
    write_entry_header(*sp.in, *sp.out, "V", "s", 0, fields(letter, '.'));
    const std::string out = sp.output();
    EXPECT_NE(out.find("\r\n/Angle "s + name + "\r\n/FractionMark .\r\n"), std::string::npos) << out;
  }
}

TEST(WriteEntryHeader, MergedAndLinkedEntries) {
  {
    StreamPair sp;
    sp.set_input("%%HP: T(3);\nx");
    write_entry_header(*sp.in, *sp.out, "{A B}", "s", APP_MERGE, fields('D', '.'));
    // Merging leaves out the head block but still takes the source's header line off the input.
    EXPECT_EQ(rest_of(*sp.in), "x");
    EXPECT_EQ(sp.output(), "//\r\n/Var {A B}\r\n");
  }
  {
    // The source word goes in as typed; the body is never read.
    StreamPair sp;
    sp.set_input("%%HP: T(3);\r\n<< 1 >>\r\n");
    write_entry_header(*sp.in, *sp.out, "V", "../dir/Src.TXT", APP_LINK | APP_MERGE, fields('D', '.'));
    EXPECT_EQ(stream_get(*sp.in), -1);
    EXPECT_EQ(sp.output(), "//\r\n/Var V\r\n/Link ../dir/Src.TXT\r\n");
  }
}

TEST(WriteEntryHeader, HeaderLineEndsAtTheFirstLineFeedAfterTheSemicolon) {
  // In the second case the first semicolon counts: the next one is dropped with the rest of its
  // line, and the one after the line feed stays in the body.
  const std::pair<std::string, std::string> cases[] = {
      {"%%HP\r\n: T(1);\r\nx", "x"},  // a line feed before the ";" does not end it
      {"%%HP: T(1);;\r\n;x\r\ny", ";x\r\ny"},
      {"%%HP: T(1)", ""},  // no ";": the whole source is header
      {"%%HP: T(1);", ""},
  };
  for (const auto& [source, rest] : cases) {
    StreamPair sp;
    sp.set_input(source);
    write_entry_header(*sp.in, *sp.out, "V", "s", APP_MERGE, fields('D', '.'));
    EXPECT_EQ(rest_of(*sp.in), rest) << source;
  }
}

struct BodyCase {
  const char* what;
  TranslationMode from;
  // One case holds a NUL byte, which a plain literal would end at; hence std::string and the s
  // suffix there.
  std::string body;
  std::string expected;
};

// The result code is dropped here, so a body that stopped early would show only as shorter text.
std::string body_of(TranslationMode from, const std::string& body) {
  StreamPair sp;
  sp.set_input(body);
  write_variable_body(sp.d, sp.e, *sp.in, *sp.out, from, 3);
  return sp.output();
}

// A "/" at a line start would end the body on extraction, so it is stored as \047. Inside a string
// a line break becomes the single escape \010, CR LF included, and a "/" after it is escaped as
// well.
TEST(WriteVariableBody, Cases) {
  const BodyCase cases[] = {
      {"/ first in the body", 1, "/x", "\\047x"},
      {"/ after a line feed", 1, "a\r\n/x\n/y", "a\r\n\\047x\n\\047y"},
      {"/ after blanks stays plain", 1, " /x", " /x"},
      {"/ inside a line stays plain", 1, "a/b", "a/b"},
      {"/ after a line break inside a string", 1, "\"a\r\n/b\"", "\"a\\010\\047b\""},
      {"tab outside and inside a string", 1, "a\tb \"c\td\"", "a\tb \"c\\009d\""},
      {"lone CR inside a string", 1, "\"a\rb\"", "\"a\\013b\""},
      {"control characters in a comment stay plain", 1, "@ a\tb @", "@ a\tb @"},
      {"line ends outside strings are kept", 1, "1\r\n2\n3", "1\r\n2\n3"},
      {"a backslash is doubled", 1, "a\\b", "a\\\\b"},
      {"mode 3: doubled stays doubled, a stray one is doubled", 3, "\\\\ \\q", "\\\\ \\\\q"},
      {"high characters become mode 3 escapes", 1, "\x8d\xab\xe0", "\\->\\<<\\224"},
      {"an escaped line feed counts as a line start", 3, "1\\010/x", "1\n\\047x"},
      {"a NUL byte in a string", 1, "\"a\0b\""s, "\"a\\000b\""},
      {"empty body", 1, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(c.from, c.body), c.expected) << c.what;
}

TEST(WriteVariableBody, FromAUtf8Source) {
  const std::string quote = "\xE2\x80\x9C";  // no calculator character
  const struct {
    const char* what;
    TranslationMode from;
    std::string body;
    // The text written before a failure stays in the output: the fourth case yields "1 " and
    // kInvalidSequence.
    int result;
    std::string expected;
    // clang-format off
  } cases[] = {
      {"symbols become mode 3 escapes", 0, "\xC2\xAB \xCF\x80 \xE2\x86\x92 \xC3\xA9 \xC2\xBB", 0,
       "\\<< \\pi \\-> \\233 \\>>"},
      {"a mode 3 source keeps its escapes", 3, "\\<< \xCF\x80 \\>>", 0, "\\<< \\pi \\>>"},
      {"no such character in a comment is ?", 0, "1 @ " + quote + "x" + quote + " @ 2", 0, "1 @ ?x? @ 2"},
      {"no such character in code ends the body", 0, "1 " + quote + " 2", kInvalidSequence, "1 "},
      {"no UTF-8 ends the body", 0, "\"Gr\xF6\xDF" "e\"", kInvalidSequence, "\"Gr"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair sp;
    sp.set_input(c.body);
    EXPECT_EQ(write_variable_body(sp.d, sp.e, *sp.in, *sp.out, c.from, 3, CharForm::utf8), c.result);
    EXPECT_EQ(sp.output(), c.expected);
  }
}

// A body written into an APP file and extracted in the same mode comes back
// as it was. Each ends with a line end, since the next entry's "//" follows
// the body directly and is found only at a line start.
TEST(AddAndExtract, RoundTrip) {
  // The break inside the string is CR LF in modes 1 and 3 but a bare LF in mode 0, the form
  // extraction gives it back in.
  const std::pair<TranslationMode, std::string> cases[] = {
      {1, "<< \"a\tb\r\n/c\" /x >>\r\n/y 1\n  /z\r\n@ c \"@ \\q\r\n\xe0\x8d\x7f C$ 3 a\r\nb\r\n/\r\n"},
      {3, "<< \"a\tb\r\n/c\" >>\r\n/y \\->\\<<\\224 \\\\ @ c @\r\n"},
      {0, "\"x\ny\" /\n/\n"},
  };
  for (const auto& [mode, body] : cases) {
    const std::string app = body_of(mode, body);
    StreamPair sp;
    // The entry's body is followed by the next entry, where extraction stops.
    sp.set_input(app + test::app::kEntryB);
    // Here 3 is the mode read and the case's mode the one written, the reverse of body_of; false
    // keeps the comments that two of the bodies contain.
    extract_variable(sp.d, sp.e, *sp.in, *sp.out, 3, mode, false);
    EXPECT_EQ(sp.output(), body) << "mode " << mode << ", APP body: " << app;
  }
}

}  // namespace
}  // namespace kestrel
