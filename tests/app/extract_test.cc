/*
 * Checks the two steps that take a variable out of an APP file. locate_variable reads line by line
 * up to the wanted /Var line, noting the last angle and fraction mark on the way, and leaves the
 * stream just behind that line. extract_variable goes on from that position and copies the body,
 * turning its escapes into the wanted mode, until a "/" at a line start or the end of the file.
 * The tables try each step alone, with extraction starting directly at a body; the last test runs
 * both on one stream, in the order they need.
 */
#include "app/extract.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "fixtures.h"
#include "platform/stream.h"
#include "support/support.h"

namespace kestrel {
namespace {

using namespace std::string_literals;
using namespace test::app;
using test::rest_of;
using test::StreamPair;

struct LocateCase {
  const char* what;
  std::string file;
  std::string name;
  LocateResult result;
  // The defaults are what a file without these directives must give. They stand before the rest in
  // the initializer, so a case that states a rest has to spell out both, even where they are 'D'
  // and '.'.
  char angle = 'D';
  char mark = '.';
  std::string rest = "";  // what follows the stream position when found
};

// The search stops at the wanted entry, so a malformed line before it makes the file invalid,
// while the same line after it is never reached and stays in the rest. Likewise, with Radians,
// then Grads, then the entry, then Radians again, the angle is 'G'. Only a "/" at a true line
// start opens a directive: "/Foo" far along an overlong line is passed over.
TEST(LocateVariable, Cases) {
  // clang-format off
  const LocateCase cases[] = {
      {"first entry", kFile, "A", LocateResult::found, 'R', ',', "<< 1 >>\r\n" + kEntryB + kEntryLinked + kEntryA2 + "\x1a"},
      {"middle entry", kFile, "B", LocateResult::found, 'R', ',', "\"s\\010t\"\r\n" + kEntryLinked + kEntryA2 + "\x1a"},
      {"linked entry: the /Link line follows", kFile, "{C D}", LocateResult::found, 'R', ',', "/Link c.txt\r\n" + kEntryA2 + "\x1a"},
      {"a /Link line before the wanted entry is passed over", kHead + kEntryLinked + kEntryB, "B", LocateResult::found, 'R', ',',
       "\"s\\010t\"\r\n"},
      {"not there", kFile, "Z", LocateResult::absent, 'R', ','},
      {"empty file", "", "A", LocateResult::absent},
      {"head block alone", kHead, "A", LocateResult::absent, 'R', ','},
      {"last line names another variable", kHead + "//\r\n/Var B", "A", LocateResult::absent, 'R', ','},
      {"last line is an angle", "/Angle Grads", "A", LocateResult::absent, 'G'},
      {"no head block: defaults", "//\r\n/Var A\r\n1\r\n", "A", LocateResult::found, 'D', '.', "1\r\n"},
      {"angle in small letters is taken upper-cased", "/Angle grads\r\n" + kEntryB, "B", LocateResult::found, 'G', '.', "\"s\\010t\"\r\n"},
      {"directive words in any case", "/ANGLE RADIANS\r\n/fractionmark ,\r\n" + kEntryB, "B", LocateResult::found, 'R', ',',
       "\"s\\010t\"\r\n"},
      {"anything after the angle word", "/Angle Degreesxyz\r\n" + kEntryB, "B", LocateResult::found, 'D', '.', "\"s\\010t\"\r\n"},
      {"the last angle and mark before the entry win",
       "/Angle Radians\r\n/FractionMark ,\r\n/Angle Grads\r\n/FractionMark .\r\n" + kEntryB + "/Angle Radians\r\n", "B",
       LocateResult::found, 'G', '.', "\"s\\010t\"\r\n/Angle Radians\r\n"},
      {"angle word cut short", "/Angle Grad\r\n" + kEntryB, "B", LocateResult::invalid},
      {"angle with two blanks", "/Angle  Grads\r\n" + kEntryB, "B", LocateResult::invalid},
      {"/Angle without the blank", "/Angle\r\n" + kEntryB, "B", LocateResult::invalid},
      {"/Angle with nothing after it", "/Angle ", "B", LocateResult::invalid},
      {"fraction mark neither . nor ,", "/FractionMark ;\r\n" + kEntryB, "B", LocateResult::invalid},
      {"fraction mark missing", "/FractionMark ", "B", LocateResult::invalid},
      {"install and autoexec in any case", "/installdir\r\n/AUTOEXEC x\r\n" + kEntryB, "B", LocateResult::found, 'D', '.',
       "\"s\\010t\"\r\n"},
      {"malformed /Var line first", kHead + kMalformed + kEntryB, "B", LocateResult::invalid, 'R', ','},
      {"malformed /Var line after the entry", kHead + kEntryB + kMalformed, "B", LocateResult::found, 'R', ',',
       "\"s\\010t\"\r\n" + kMalformed},
      {"/Link without the blank", "/Link\r\n" + kEntryB, "B", LocateResult::invalid},
      {"unknown directive", "/Foo\r\n" + kEntryB, "B", LocateResult::invalid},
      {"/Var with a tab", "/Var\tB\r\n", "B", LocateResult::invalid},
      {"a lone /", "/\r\n" + kEntryB, "B", LocateResult::invalid},
      {"a lone / at the end", "/", "B", LocateResult::invalid},
      {"the rest of a long line is no directive", kHead + kEntryA1 + kFiller + "/Foo\r\n" + kEntryB, "B", LocateResult::found, 'R', ',',
       "\"s\\010t\"\r\n"},
      {"long /Var line: cut form, position after its first piece", "/Var " + kLongVarName + "/zz\r\n1\r\n",
       kLongVarName, LocateResult::found, 'D', '.', "/zz\r\n1\r\n"},
      {"LF line ends", "//\n/Var A\n1\n", "A", LocateResult::found, 'D', '.', "1\n"},
      {"the /Var line ends the file", "//\r\n/Var A", "A", LocateResult::found, 'D', '.', ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    StreamPair sp;
    sp.set_input(c.file);
    HeaderFields h;
    // The mode digit has to come through the search unchanged. The other two start as 'x', which
    // no case expects, so a default that was not set by the search itself, as for the empty file,
    // would show.
    h.mode_digit = '0';
    h.angle_letter = 'x';
    h.fraction_mark = 'x';
    EXPECT_EQ(locate_variable(*sp.in, c.name.c_str(), h), c.result) << c.what;
    // Once a file is invalid, neither the fields nor the stream position are checked.
    if (c.result == LocateResult::invalid) continue;
    EXPECT_EQ(h.mode_digit, '0') << c.what;
    EXPECT_EQ(h.angle_letter, c.angle) << c.what;
    EXPECT_EQ(h.fraction_mark, c.mark) << c.what;
    if (c.result == LocateResult::found) {
      EXPECT_EQ(rest_of(*sp.in), c.rest) << c.what;
    }
  }
}

struct ExtractCase {
  const char* what;
  std::string body;  // the stream from where the body starts
  // The mode decides the line feed in a string: \010 comes out as CR LF in mode 1 and as a bare LF
  // in mode 0. A doubled backslash stays doubled in mode 3 and becomes one in mode 1.
  TranslationMode to;
  // With 1, comments go. One that opens its line takes the line end with it, so "@ c\r\nx" leaves
  // "x"; one after text leaves it, so "a @c\r\nx" gives "a\r\nx", without the blank.
  int drem;
  std::string expected;
};

// The stored body is taken as mode 3 in every case; only the target varies.
std::string extract(const std::string& body, TranslationMode to, int drem) {
  StreamPair sp;
  sp.set_input(body);
  extract_variable(sp.d, sp.e, *sp.in, *sp.out, 3, to, drem);
  return sp.output();
}

// Whether blanks are written depends on what follows them: "a  " at the end of the file gives "a",
// but before a line end both stay. A backslash before CR LF joins two lines and vanishes with the
// break, so one blank before it and two after it make three. Joining at a line start keeps the
// line start, which is why the "/y" behind it ends the body.
TEST(ExtractVariable, Cases) {
  // clang-format off
  const ExtractCase cases[] = {
      {"stops at the next entry", "1 2\r\n//\r\n/Var B\r\n", 3, 0, "1 2\r\n"},
      {"stops at a /Link line at once", "/Link x\r\n", 3, 0, ""},
      {"empty", "", 3, 0, ""},
      {"an escaped / does not end the body", "a\r\n\\047x\r\n/Var B", 3, 0, "a\r\n/x\r\n"},
      {"a / behind an escaped line feed is inside its line", "a\\010/x\r\n", 3, 0, "a\n/x\r\n"},
      {"a / behind blanks is text", "a\r\n /x", 3, 0, "a\r\n /x"},
      {"blanks before a line end are written", "a  \r\nb", 3, 0, "a  \r\nb"},
      {"blanks at the end of the file are not", "a  ", 3, 0, "a"},
      {"a continued line keeps the blanks around the break", "a \\\r\n  b\r\n", 3, 0, "a   b\r\n"},
      {"a continued line at a line start leaves it a line start", "x\r\n\\\r\n/y", 3, 0, "x\r\n"},
      {"a continued line at the end of the file", "x \\\r\n", 3, 0, "x"},
      {"a stray backslash is one byte in mode 3", "a\\b", 3, 0, "a\\b"},
      {"a stray backslash is one byte in mode 2", "a\\b", 2, 0, "a\\b"},
      {"a stray backslash is one byte in mode 0", "a\\b", 0, 0, "a\\b"},
      {"a backslash before a lone CR", "x\\\ry", 3, 0, "x\\\ry"},
      {"a backslash at the end of the file", "x\\", 3, 0, "x\\"},
      {"a backslash pair in mode 3", "\\\\", 3, 0, "\\\\"},
      {"a backslash pair in mode 1", "\\\\", 1, 0, "\\"},
      {"escapes in mode 0", "\\->\\065\\224", 0, 0, "\x8d" "A\xe0"},
      {"escapes in mode 3, canonical", "\\141\\065\\224", 3, 0, "\\->A\\224"},
      {"a line feed in a string, mode 1", "\"a\\010b\"", 1, 0, "\"a\r\nb\""},
      {"a line feed in a string, mode 0", "\"a\\010b\"", 0, 0, "\"a\nb\""},
      {"NUL bytes pass", "a\0b\\000\r\n"s, 3, 0, "a\0b\0\r\n"s},
      {"without DREM comments stay", "a @c@ b\r\n@ d\r\n", 3, 0, "a @c@ b\r\n@ d\r\n"},
      {"comment opening its line goes with the line", "@ c\r\nx\r\n", 3, 1, "x\r\n"},
      {"comment opening its line, closed on it", "@c@ y\r\nx", 3, 1, " y\r\nx"},
      {"comment after text leaves text and line end", "a @c\r\nx", 3, 1, "a\r\nx"},
      {"comment after blanks leaves an empty line", "  @c\r\nx", 3, 1, "\r\nx"},
      {"blanks before a closed comment are written", "1 @a@ 2", 3, 1, "1  2"},
      {"a comment right after another one", "1 @a@@b@ 2", 3, 1, "1  2"},
      {"an @ inside a string is text", "\"@\" @c@", 3, 1, "\"@\" "},
      {"LF line ends: the comment runs to a CR", "a @c\nd\ne\r\nf", 3, 1, "a\r\nf"},
      {"LF line ends: a comment opening its line", "@c\nx\n", 3, 1, "x\n"},
      {"end of file inside a comment", "a @c", 3, 1, "a"},
      {"the line after a removed comment line can end the body", "@ /x\r\n/Var B\r\n", 3, 1, ""},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(extract(c.body, c.to, c.drem), c.expected) << c.what;
}

// In this form no escape is left even though the target is mode 3: \233 becomes é, a doubled
// backslash becomes one, and \010 in a string becomes a bare LF, while line ends outside strings
// stay CR LF.
TEST(ExtractVariable, InUtf8Form) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\<< \\pi \\-> \\233 \"a\\010b\" \\\\ a\\b\r\n",
       "\xC2\xAB \xCF\x80 \xE2\x86\x92 \xC3\xA9 \"a\nb\" \\ a\\b\r\n"},
      {"\\031\\127\\129\r\n", "\xE2\x80\xA6\xE2\x96\x92\xC4\x81\r\n"},
  };
  for (const auto& [body, expected] : cases) {
    StreamPair sp;
    sp.set_input(body);
    extract_variable(sp.d, sp.e, *sp.in, *sp.out, 3, 3, false, CharForm::utf8);
    EXPECT_EQ(sp.output(), expected) << body;
  }
}

// What the driver does for "/EPP": locate, then extract from where the search stopped.
TEST(ExtractVariable, AfterLocate) {
  const struct {
    std::string file;
    // The linked entry is asked for without braces here and with them in the LocateVariable cases;
    // both must find it.
    std::string name;
    TranslationMode to;
    std::string expected;
    // clang-format off
  } cases[] = {
      {kFile, "B", 1, "\"s\r\nt\"\r\n"},
      {kFile, "B", 0, "\"s\nt\"\r\n"},
      {kFile, "A", 3, "<< 1 >>\r\n"},
      {kFile, "C D", 3, ""},                           // a linked entry has no body
      {kHead + kEntryB + "//\r\n/Var E\r\n", "E", 3, ""},  // the /Var line ends the file
      {kHead + kEntryA1 + kEntryB, "A", 3, "<< 1 >>\r\n"},
      // The rest of a cut /Var line does not stand at a line start.
      {"/Var " + kLongVarName + "/zz\r\n1\r\n//\r\n", kLongVarName, 3, "/zz\r\n1\r\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    StreamPair sp;
    sp.set_input(c.file);
    HeaderFields h;
    // Extraction means nothing unless the search left the stream at a body, so a miss ends the
    // whole test.
    ASSERT_EQ(locate_variable(*sp.in, c.name.c_str(), h), LocateResult::found) << c.name;
    // The stream is not rewound or set again in between. Extraction must also know whether it
    // begins at a line start: the leading "/" of "/zz" is text because it continues the cut /Var
    // line.
    extract_variable(sp.d, sp.e, *sp.in, *sp.out, 3, c.to, false);
    EXPECT_EQ(sp.output(), c.expected) << c.name << " to mode " << c.to;
  }
}

}  // namespace
}  // namespace kestrel
