/*
 * Feeds fixed byte strings through a StreamPair and compares the results at three levels: the
 * table for codes 128 to 255, the reader that gives one converted character per call, and the
 * import that writes the characters in a translation mode. The reader keeps its place inside a
 * string in a Capture owned by the caller, so one Capture must serve all reads of a capture. The
 * name line comes off the same stream first, and the import goes on from wherever that read
 * stopped.
 */
#include "hp28/import.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::rest_of;
using test::StreamPair;

constexpr int kEnd = -1;
constexpr int kInvalid = -2;

// Every character up to and including the first -1 or -2.
std::vector<int> read_all(Stream& s, Capture st = {}) {
  // The Capture comes in by value, so no state carries over between cases. The end mark stays in
  // the result, which lets a test tell a normal end from an invalid sequence. The cap of 10000
  // stops a reader that never ends; its result then lacks the mark and the comparison fails.
  std::vector<int> got;
  for (int i = 0; i < 10000; ++i) {
    const int c = read_capture_char(st, s);
    got.push_back(c);
    if (c < 0) break;
  }
  return got;
}

// The cast keeps bytes above 127 positive where char is signed: \xa0 gives 160, not -96, which
// would look like an end mark.
std::vector<int> chars(const std::string& text) {
  std::vector<int> v;
  for (const char c : text) v.push_back(static_cast<unsigned char>(c));
  return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- the character map ---

TEST(Hp28CharMap, HoldsTheStatedRows) {
  for (int code = 131; code <= 142; ++code) EXPECT_EQ(Hp28CharMap[code - 128], code) << code;

  std::set<int> to_del;
  std::map<int, int> below_128;
  for (int code = 128; code <= 255; ++code) {
    const int v = Hp28CharMap[code - 128];
    if (v == 127) to_del.insert(code);
    else if (v < 128) below_128[code] = v;
    // A mapped byte must never act as a line end, an ESC or a quote.
    EXPECT_NE(v, 4) << code;
    EXPECT_NE(v, 10) << code;
    EXPECT_NE(v, 27) << code;
    EXPECT_NE(v, 34) << code;
  }
  EXPECT_EQ(to_del, (std::set<int>{144, 148, 149, 153, 155, 156, 169, 235, 236}));
  EXPECT_EQ(below_128, (std::map<int, int>{{154, 106}, {157, 106}, {158, 107}, {170, 94}, {172, 126}, {190, 102}}));

  // The map is not one-to-one: 128 and 255 share 160, as 154 and 157 share 106 above, so a mapped
  // value does not tell which byte it came from.
  EXPECT_EQ(Hp28CharMap[128 - 128], 160);
  EXPECT_EQ(Hp28CharMap[255 - 128], 160);
  EXPECT_EQ(Hp28CharMap[160 - 128], 128);
}

// --- the name line ---

struct NameCase {
  const char* what;
  std::string input;
  std::string name;
  std::string rest;  // what the import reads afterwards
};

// After 63 name bytes one more byte is consumed whatever it is: a line feed there ends the line,
// another byte is lost. With 63 N and then #abcdef, the # disappears and reading goes on at the a.
TEST(ReadNameLine, EndsAtLineEndOrAfter63Bytes) {
  const std::string s63(63, 'N');
  const std::string s70 = std::string(63, 'N') + "#" + "abcdef";
  // clang-format off
  const std::vector<NameCase> cases = {
      {"line feed", "PROG\nbody", "PROG", "body"},
      {"byte 4", "PROG\x04" "body", "PROG", "body"},
      {"CR LF keeps the CR", "PROG\r\nbody", "PROG\r", "body"},
      {"empty first line", "\nbody", "", "body"},
      {"63 bytes, the line feed still ends it", s63 + "\nbody", s63, "body"},
      {"70 bytes: 64th lost, the rest is text", s70 + "\nbody", s63, "abcdef\nbody"},
      {"source ends inside the line", "PRO", "PRO", ""},
      {"empty source", "", "", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair io;
    io.set_input(c.input);
    char name[kNameBufferSize];
    EXPECT_EQ(std::string(read_name_line(*io.in, name)), c.name);
    EXPECT_EQ(rest_of(*io.in), c.rest);
  }
}

// --- the reader ---

struct CharCase {
  const char* what;
  std::string input;
  std::vector<int> expected;
};

// Inside a string a line end is dropped at exactly 24 counted characters, the opening quote
// included: a quote and 23 x make 24, while 22 or 24 x keep the line feed. Either way the count
// starts again. Outside strings one line-end byte gives two results, 13 and then 10. After an ESC
// outside a string the raw second byte decides, with 166 invalid and 167 dropped; mapping it first
// would turn 169 into 127 and make it invalid.
TEST(ReadCaptureChar, ConvertsLineEndsStringsAndControls) {
  // Some literals below are split after a hex escape, because the escape takes in every hex digit
  // that follows and would swallow the b.
  const std::string x22(22, 'x'), x23(23, 'x'), x24(24, 'x'), y24(24, 'y');
  // clang-format off
  const std::vector<CharCase> cases = {
      {"empty", "", {kEnd}},
      {"byte 4 and LF give CR LF outside strings", "a\x04" "b\nc",
       {'a', 13, 10, 'b', 13, 10, 'c', kEnd}},
      {"line end right before the end", "a\n", {'a', 13, 10, kEnd}},
      {"two line ends in a row", "\n\x04", {13, 10, 13, 10, kEnd}},
      {"CR is not special", "a\r\nb", {'a', 13, 13, 10, 'b', kEnd}},

      {"ESC 167 dropped", "a\x1b\xa7" "b", {'a', 'b', kEnd}},
      {"ESC 255 dropped", "\x1b\xff" "b", {'b', kEnd}},
      // 169 maps to 127: the second byte must be taken unmapped.
      {"ESC 169 dropped, second byte unmapped", "\x1b\xa9" "b", {'b', kEnd}},
      {"ESC 166 invalid", "a\x1b\xa6" "b", {'a', kInvalid}},
      {"ESC 1 invalid", "\x1b\x01", {kInvalid}},
      {"ESC 0 invalid", std::string("\x1b\x00", 2), {kInvalid}},
      {"ESC LF invalid, LF not a line end", "\x1b\n", {kInvalid}},
      {"ESC at the end invalid", "a\x1b", {'a', kInvalid}},
      {"ESC inside a string passed on", "\"a\x1b\x01\"",
       {'"', 'a', 27, 1, '"', kEnd}},

      {"quote closes the string, LF after it is outside", "\"ab\"\nc",
       {'"', 'a', 'b', '"', 13, 10, 'c', kEnd}},
      {"LF inside a string stays bare", "\"ab\ncd\"",
       {'"', 'a', 'b', 10, 'c', 'd', '"', kEnd}},
      {"wrap at 24 counted characters dropped", "\"" + x23 + "\ny\"",
       chars("\"" + x23 + "y\"") + std::vector<int>{kEnd}},
      {"23 counted characters: LF kept", "\"" + x22 + "\ny\"",
       chars("\"" + x22 + "\ny\"") + std::vector<int>{kEnd}},
      {"25 counted characters: LF kept", "\"" + x24 + "\ny\"",
       chars("\"" + x24 + "\ny\"") + std::vector<int>{kEnd}},
      {"byte 4 wraps like LF", "\"" + x23 + "\x04y\"",
       chars("\"" + x23 + "y\"") + std::vector<int>{kEnd}},
      {"count restarts after a dropped wrap", "\"" + x23 + "\n" + y24 + "\nz\"",
       chars("\"" + x23 + y24 + "z\"") + std::vector<int>{kEnd}},
      {"count restarts after a kept LF", "\"ab\n" + y24 + "\nz\"",
       chars("\"ab\n" + y24 + "z\"") + std::vector<int>{kEnd}},
      {"ESC and CR count as characters", "\"\x1b\r" + std::string(21, 'x') + "\ny\"",
       chars("\"\x1b\r" + std::string(21, 'x') + "y\"") + std::vector<int>{kEnd}},
      {"a mapped code counts once", "\"\x80" + x22 + "\ny\"",
       std::vector<int>{'"', 160} + chars(x22 + "y\"") + std::vector<int>{kEnd}},
      {"each quote restarts the count", "\"ab\" \"" + x23 + "\ny\"",
       chars("\"ab\" \"" + x23 + "y\"") + std::vector<int>{kEnd}},
      {"line end at the end inside a string", "\"ab\n", {'"', 'a', 'b', 10, kEnd}},

      {"codes mapped", "\x80\xff\xa0\x9a\x83", {160, 160, 128, 106, 131, kEnd}},
      {"codes mapped inside a string", "\"\xa0\xbe\"", {'"', 128, 102, '"', kEnd}},
      {"backslash and DEL pass unchanged", "\\\x7f", {'\\', 127, kEnd}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StreamPair io;
    io.set_input(c.input);
    EXPECT_EQ(read_all(*io.in), c.expected);
  }
}

TEST(ReadCaptureChar, ColumnSaturatesOnAnEndlessStringLine) {
  Capture st;
  st.in_string = true;
  // One below the largest value: a brings the count to the limit, and b and c must leave it there,
  // since a further step would overflow. The line feed is kept because the count is not 24, and it
  // resets the count, so d leaves it at 1.
  st.column = std::numeric_limits<std::int32_t>::max() - 1;
  StreamPair io;
  io.set_input("abc\nd");
  std::vector<int> got;
  // read_all would work on a copy of the Capture; this loop passes st itself so that its state can
  // be checked afterwards.
  for (int c = 0; c >= 0;) got.push_back(c = read_capture_char(st, *io.in));
  EXPECT_EQ(got, (std::vector<int>{'a', 'b', 'c', 10, 'd', kEnd}));
  EXPECT_TRUE(st.in_string);
  EXPECT_EQ(st.column, 1);
}

// --- the import into transfer text ---

struct ImportCase {
  const char* what;
  std::string input;
  TranslationMode mode;
  ImportResult result;
  std::string output;
};

TEST(ImportCapture, WritesTheTargetMode) {
  // With the opening quote these make the 24 characters of a wrap, so the first line end vanishes
  // in both modes. The break after y is real: mode 0 leaves it as LF, mode 3 writes CR LF. Mode 3
  // also turns codes into sequences, such as 128 into \<), and doubles the backslash.
  const std::string x23(23, 'x');
  // Code, a line end by byte 4, mapped codes and a backslash outside strings;
  // then a string wrapped after 24 characters that holds a real line break.
  const std::string code = "1 2 +\x04\x80\xa0\x82\x83\x92\\\n";
  const std::string string = "\"" + x23 + "\ny\nz\"\n";
  // clang-format off
  const std::vector<ImportCase> cases = {
      {"empty capture", "", 0, ImportResult::done, ""},
      {"empty capture", "", 3, ImportResult::done, ""},
      {"code, mode 0", code, 0, ImportResult::done, "1 2 +\r\n\xa0\x80\xd7\x83\xab\\\r\n"},
      {"code, mode 3", code, 3, ImportResult::done, "1 2 +\r\n\\160\\<)\\.x\\v/\\<<\\\\\r\n"},
      {"wrapped string, mode 0", string, 0, ImportResult::done, "\"" + x23 + "y\nz\"\r\n"},
      {"wrapped string, mode 3", string, 3, ImportResult::done, "\"" + x23 + "y\r\nz\"\r\n"},
      {"printer controls dropped", "a\x1b\xa7" "b\x1b\xff", 3, ImportResult::done, "ab"},
      {"ESC inside a string", "\"\x1b\x05\"", 3, ImportResult::done, "\"\x1b\x05\""},
      {"invalid sequence keeps what came before", "ab\ncd\x1b\x01" "ef", 0, ImportResult::invalid, "ab\r\ncd"},
      {"invalid sequence keeps what came before", "ab\ncd\x1b\x01" "ef", 3, ImportResult::invalid, "ab\r\ncd"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(c.mode));
    StreamPair io;
    Capture st;
    io.set_input(c.input);
    EXPECT_EQ(import_capture(st, io.e, *io.in, *io.out, c.mode), c.result);
    // Compared after an invalid result too: what was converted before the bad sequence stays
    // written, and nothing after it is added.
    EXPECT_EQ(io.output(), c.output);
  }
}

TEST(ImportCapture, InUtf8Form) {
  StreamPair io;
  Capture st;
  // The UTF-8 form sets aside the sequences of mode 3: 128 goes out as the three bytes E2 88 A0
  // and the backslash stays single.
  io.set_input("1 2 +\x04\x80\xa0\x82\x83\x92\\\n\"\x8f\n\"");
  EXPECT_EQ(import_capture(st, io.e, *io.in, *io.out, 3, CharForm::utf8), ImportResult::done);
  // Mode 0 layout (a line break inside a string stays LF), every character as UTF-8.
  EXPECT_EQ(io.output(), "1 2 +\r\n\xC2\xA0\xE2\x88\xA0\xC3\x97\xE2\x88\x9A\xC2\xAB\\\r\n\"\xC2\xB5\n\"");
}

TEST(ImportCapture, OverlongNameLineSpillsIntoTheText) {
  StreamPair io;
  Capture st;
  char name[kNameBufferSize];
  // The # is the 64th byte, which the name read uses up, so the import starts at the a.
  io.set_input(std::string(63, 'N') + "#abcdef\n1");
  EXPECT_EQ(std::string(read_name_line(*io.in, name)), std::string(63, 'N'));
  EXPECT_EQ(import_capture(st, io.e, *io.in, *io.out, 3), ImportResult::done);
  EXPECT_EQ(io.output(), "abcdef\r\n1");
}

}  // namespace
}  // namespace kestrel
