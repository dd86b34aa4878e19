/*
 * Checks reading, copying and writing of the %%HP: header line. parse_header fills HeaderFields
 * and sets the source back to its start whether or not the header is good; rewrite_header then
 * reads the same bytes again, puts out one line with the new mode digit and leaves the source at
 * the body. The digit and mode_given found by the first are what the second needs as from and
 * source_has_mode. write_header makes the line from fields alone, with no source.
 */
#include "codec/header.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::StreamPair;

struct ParseCase {
  const char* name;
  std::string input;
  int result;
  const char* fields;  // mode digit, angle letter, fraction mark as parsed
  // Tells a T field that was read from the default digit 1: %%HP:; and T(1) both give '1', but
  // just the second sets this.
  bool mode_given;
};

// Fields read before a fault keep their values: T(2)X(1) fails, yet leaves 2 and mode_given true.
// A field cut short leaves its default, so T(1 at the end of the file does not count as given.
TEST(ParseHeader, AcceptsAndRejects) {
  const ParseCase cases[] = {
      {"no fields", "%%HP:;\r\n", 0, "1D.", false},
      {"usual", "%%HP: T(1)A(D)F(.);\r\nbody", 0, "1D.", true},
      {"every value", "%%HP: T(3)A(G)F(,);", 0, "3G,", true},
      {"radians, mode 0", "%%HP: A(R)T(0);", 0, "0R.", true},
      {"blank lines and blanks before", "\r\n\r\n \t %%HP: T(2);", 0, "2D.", true},
      {"over two lines", "%%HP: T(3)\r\nA(R)F(,);\r\n", 0, "3R,", true},
      {"blank before semicolon", "%%HP: F(,) ;", 0, "1D,", false},
      {"last of a repeated field counts", "%%HP: T(1)T(2);", 0, "2D.", true},
      {"nothing behind the semicolon is looked at", "%%HP:;%%garbage T(9)", 0, "1D.", false},
      {"lower-case signature", "%%hp: T(1);", -1, "1D.", false},
      {"signature cut by a line feed", "%%H\nP: T(1);", -1, "1D.", false},
      {"signature only", "%%HP:", -1, "1D.", false},
      {"empty file", "", -1, "1D.", false},
      {"only blanks", " \r\n ", -1, "1D.", false},
      {"mode 4", "%%HP: T(4);", -1, "1D.", false},
      {"lower-case field letter", "%%HP: t(1);", -1, "1D.", false},
      {"blank inside the parentheses", "%%HP: T( 1);", -1, "1D.", false},
      {"unknown field letter", "%%HP: T(2)X(1);", -1, "2D.", true},
      {"bad angle", "%%HP: A(d);", -1, "1D.", false},
      {"bad fraction mark", "%%HP: F(;);", -1, "1D.", false},
      {"line feed inside a field", "%%HP: T(\n1);", -1, "1D.", false},
      {"field cut by end of file", "%%HP: T(1", -1, "1D.", false},
      {"no semicolon before the body", "%%HP: T(1)A(D)F(.)\r\n<< 1 >>", -1, "1D.", true},
      {"no semicolon before end of file", "%%HP: T(1)A(D)F(.)\r\n", -1, "1D.", true},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPair io;
    io.set_input(c.input);
    // Fields from an earlier use must not leak into the result.
    HeaderFields h{'3', 'G', ',', true};
    EXPECT_EQ(parse_header(*io.in, h), c.result);
    EXPECT_EQ(std::string({h.mode_digit, h.angle_letter, h.fraction_mark}), c.fields);
    EXPECT_EQ(h.mode_given, c.mode_given);
    // Rewound either way: the job reads the file again from its first byte.
    EXPECT_EQ(stream_tell(*io.in), 0);
    // Cases such as the cut field run into the end of the file, so the rewind has to clear this
    // mark as well as the position.
    EXPECT_FALSE(io.in->at_eof);
    // The cast matches stream_get, which gives bytes as non-negative numbers and -1 at the end,
    // the answer for the empty input.
    EXPECT_EQ(stream_get(*io.in), c.input.empty() ? -1 : static_cast<unsigned char>(c.input[0]));
  }
}

struct RewriteCase {
  const char* name;
  std::string input;
  // from is the digit looked for inside T( ), to the one written in its place; a T field with
  // another digit is copied unchanged.
  int from, to;
  bool source_has_mode;
  std::string output;
  // The last thing read: the line feed that ended the header line, or -1 if the source ended
  // first.
  int result;
  std::string rest;  // what the source still holds afterwards
};

// Up to the semicolon, blanks and line breaks are dropped and the colon gets one blank, so a
// header over several lines comes out as one. Behind it the text is copied, but a colon still
// gains a blank, even before an existing one, and T(1) still changes, while T( 1 with its blank
// does not. With no T field, T(3) or T(2) is put in behind the first colon for those targets, and
// nothing for modes 0 and 1.
TEST(RewriteHeader, CopiesTheHeaderLine) {
  // clang-format off
  const RewriteCase cases[] = {
      {"mode 1 to 3", "%%HP: T(1)A(D)F(.);\r\n<< >>", 1, 3, true, "%%HP: T(3)A(D)F(.);\r\n", '\n', "<< >>"},
      {"blanks and line breaks dropped, one line out", "\r\n  %%HP:T(1)\r\n A(R) F(,) ;  rest\r\nbody", 1, 0,
       true, "%%HP: T(0)A(R)F(,);  rest\r\n", '\n', "body"},
      {"only the field with the source digit changes", "%%HP: T(1)T(2);\n", 2, 0, true, "%%HP: T(1)T(0);\n",
       '\n', ""},
      {"same mode", "%%HP: T(3);\r\n", 3, 3, true, "%%HP: T(3);\r\n", '\n', ""},
      {"behind the semicolon: colons gain a blank, T( digit changes", "%%HP: T(1); a:b c: T(1) T( 1\nx", 1, 2,
       true, "%%HP: T(2); a: b c:  T(2) T( 1\n", '\n', "x"},
      {"no line feed behind the header", "%%HP: T(1);abc", 1, 3, true, "%%HP: T(3);abc", -1, ""},
      // No T field reads as mode 1: an escaping target must say what it is.
      {"no T field, to mode 3", "%%HP:;\r\n", 1, 3, false, "%%HP: T(3);\r\n", '\n', ""},
      {"no T field, to mode 2, other fields kept", "%%HP:A(R)F(,);\r\n", 1, 2, false,
       "%%HP: T(2)A(R)F(,);\r\n", '\n', ""},
      {"no T field, to mode 0", "%%HP:;\r\n", 1, 0, false, "%%HP: ;\r\n", '\n', ""},
      {"no T field, to mode 1", "%%HP: A(G);\r\n", 1, 1, false, "%%HP: A(G);\r\n", '\n', ""},
      {"no T field: added once, behind the first colon only", "%%HP:; x:y T(1)\n", 1, 2, false,
       "%%HP: T(2); x: y T(2)\n", '\n', ""},
  };
  // clang-format on
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamPair io;
    io.set_input(c.input);
    EXPECT_EQ(rewrite_header(*io.in, *io.out, c.from, c.to, c.source_has_mode), c.result);
    std::string rest;
    // Draining the source shows that no byte of the body was swallowed with the header line.
    for (int ch; (ch = stream_get(*io.in)) >= 0;) rest += static_cast<char>(ch);
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(io.output(), c.output);
  }
}

// The two calls in the order a job needs: the rewrite starts at the first byte because
// parse_header has rewound.
TEST(RewriteHeader, FollowsParseHeader) {
  StreamPair io;
  io.set_input("  %%HP: T(0)A(R)F(.);\r\n\"a\nb\"");
  HeaderFields h;
  ASSERT_EQ(parse_header(*io.in, h), 0);
  EXPECT_EQ(rewrite_header(*io.in, *io.out, h.mode_digit - '0', 1, h.mode_given), '\n');
  // Two blanks, %%HP: (5), a blank, three fields of 4, the semicolon and CR LF make 23, so the
  // source stands at the opening quote of the body.
  EXPECT_EQ(stream_tell(*io.in), 23);
  EXPECT_EQ(io.output(), "%%HP: T(1)A(R)F(.);\r\n");
}

TEST(WriteHeader, WritesTheLine) {
  StreamPair io;
  // mode_given is false here, yet the T field is written all the same.
  write_header(*io.out, HeaderFields{'3', 'R', ',', false});
  EXPECT_FALSE(io.out->failed);
  EXPECT_EQ(io.output(), "%%HP: T(3)A(R)F(,);\r\n");

  // A stream that was never opened fails its first write.
  auto closed = std::make_unique<Stream>();
  write_header(*closed, HeaderFields{});
  // The failure shows in the stream's own flag, which the caller has to look at after the call.
  EXPECT_TRUE(closed->failed);
}

}  // namespace
}  // namespace kestrel
