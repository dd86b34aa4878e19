// /UTF8 and /FROMUTF8 end to end: the jobs that take them, the ones that
// refuse them, what an unreadable source leaves, and the round trip of a
// text through its UTF-8 form into every mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/modes.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Mode 1 keeps characters as single bytes and writes the line break inside a string as CR LF. "C$
// 3" counts x, the break and y, so the break counts as one character.
const std::string kMode1 =
    "%%HP: T(1)A(R)F(,);\r\n"
    "\xab \"a\\b\r\nc\" @ \x8d @ \xa0 \xff \x81\r\n"
    "C$ 3 x\r\ny \xbb\r\n";
// The same in UTF-8 form: mode 0 layout, the characters as UTF-8.
const std::string kUtf8 =
    "%%HP: T(0)A(R)F(,);\r\n"
    "\xc2\xab \"a\\b\nc\" @ \xe2\x86\x92 @ \xc2\xa0 \xc3\xbf \xc4\x81\r\n"
    "C$ 3 x\ny \xc2\xbb\r\n";
// Here characters become backslash escapes: byte 8D turns into \->, while A0 and FF, which have no
// named form in this text, become their decimal codes \160 and \255. The backslash inside the
// string is doubled.
const std::string kMode3 =
    "%%HP: T(3)A(R)F(,);\r\n"
    "\\<< \"a\\\\b\r\nc\" @ \\-> @ \\160 \\255 \\x-\r\n"
    "C$ 3 x\r\ny \\>>\r\n";
// The byte-order mark in UTF-8. Some sources below start with it, and none of the expected results
// do.
const std::string kBom = "\xef\xbb\xbf";

// The settings match the A(R)F(,) header of the programs below, so an entry extracted from such a
// file comes out with that same header.
const std::string kHead =
    "// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n"
    "/InstallDir\r\n/AutoExec\r\n";

// The body has to bring its own line end, because the next entry is simply appended to it.
std::string entry(const std::string& name, const std::string& body) { return "//\r\n/Var " + name + "\r\n" + body; }

// Names U.TXT, so every source that is to fail with this text must be called u.txt.
const std::string kSequence = "Fehler: Ung\xc3\xbcltige Sequenz in Datei U.TXT !";

TEST(Utf8Run, JobsThatTakeTheWords) {
  // One text used in both directions: it is what extraction must yield and what goes into an APP
  // file, where the entry holds it in escaped form as \<< \pi \>>.
  const std::string program = "%%HP: T(0)A(R)F(,);\r\n\xc2\xab \xcf\x80 \xc2\xbb\r\n";
  // clang-format off
  const FileRunCase cases[] = {
      {"conversion into UTF-8 form", {{"p.txt", kMode1}}, {"p.txt", "u.txt", "/UTF8"}, 0, {{"u.txt", kUtf8}}},
      {"from mode 3 as well", {{"p.txt", kMode3}}, {"p.txt", "u.txt", "-utf8"}, 0, {{"u.txt", kUtf8}}},
      {"/UTF8 fixes the mode before the mode check", {{"p.txt", kMode1}}, {"p.txt", "u.txt", "/T48:9", "/UTF8"}, 0,
       {{"u.txt", kUtf8}}},
      {"in place", {{"p.txt", kMode1}}, {"p.txt", "/UTF8"}, 0, {{"p.txt", kUtf8}}},
      {"back from UTF-8 form", {{"u.txt", kUtf8}}, {"u.txt", "p.txt", "/T48:3", "/FROMUTF8"}, 0,
       {{"p.txt", kMode3}}},
      {"a byte-order mark before the header is skipped", {{"u.txt", kBom + kUtf8}},
       {"u.txt", "p.txt", "/FROMUTF8", "/T48:3"}, 0, {{"p.txt", kMode3}}},
      {"back in place", {{"u.txt", kBom + kUtf8}}, {"u.txt", "/FROMUTF8", "/T48:1"}, 0,
       {{"u.txt", "%%HP: T(1)" + kMode1.substr(10)}}},
      {"both words normalise: variants, mark, line breaks in strings",
       {{"u.txt", kBom + "%%HP: T(0);\r\n\xe2\x88\x91 x\xcc\x84 \xe2\x82\xac \"\r\n\" \x1f\r\n"}},
       {"u.txt", "n.txt", "/FROMUTF8", "/UTF8"}, 0,
       {{"n.txt", "%%HP: T(0);\r\n\xce\xa3 \xc4\x81 \xc2\xa0 \"\n\" \xe2\x80\xa6\r\n"}}},
      {"a source in UTF-8 form keeps its mode's escapes",
       {{"u.txt", "%%HP: T(3);\r\n\\<< \xcf\x80 \\->\r\n"}}, {"u.txt", "p.txt", "/FROMUTF8", "/T48:0"}, 0,
       {{"p.txt", "%%HP: T(0);\r\n\xab \x87 \x8d\r\n"}}},
      {"extraction in UTF-8 form", {{"lib.app", kHead + entry("P", "\\<< \\pi \\>>\r\n")}},
       {"lib.app", "p.txt", "/EPP3:P", "/UTF8"}, 0, {{"p.txt", program}}},
      {"HP 28 import in UTF-8 form", {{"cap.bin", "NAME\n\x80 \xa0 1\n\"\x8f\n\"\n"}},
       {"cap.bin", "p.txt", "/T28:3", "/UTF8"}, 0,
       {{"p.txt", "%%HP: T(0)A(D)F(.);\r\n\xc2\xa0 \xe2\x88\xa0 1\r\n\"\xc2\xb5\n\"\r\n"}}},
      {"an editor's program into a new APP file", {{"u.txt", program}}, {"u.txt", "lib.app", "/APP:P", "/FROMUTF8"},
       0, {{"lib.app", kHead + entry("P", "\\<< \\pi \\>>\r\n")}}},
      {"and merged into an existing one", {{"u.txt", kBom + program}, {"lib.app", kHead + entry("A", "1\r\n")}},
       {"u.txt", "lib.app", "/APP:P", "/MERGE", "/FROMUTF8"}, 0,
       {{"lib.app", kHead + entry("A", "1\r\n") + entry("P", "\\<< \\pi \\>>\r\n")}}},
      {"a character the calculator lacks becomes ? in a comment",
       {{"u.txt", "%%HP: T(0);\r\n1 @ \xe2\x80\x9cSum\xe2\x80\x9d \xf0\x9f\x98\x80\r\n2\r\n"}},
       {"u.txt", "p.txt", "/FROMUTF8", "/T48:3"}, 0, {{"p.txt", "%%HP: T(3);\r\n1 @ ?Sum? ?\r\n2\r\n"}}},
  };
  // clang-format on
  for (const auto& c : cases) check_file_run(c);
}

// These jobs refuse the word with code 9, and the message shows it in its parsed form, so "-Utf8"
// is reported as /UTF8. When an extraction has both words, /FROMUTF8 is the one named.
TEST(Utf8Run, RefusedCombinations) {
  const std::string utf8 = "Fehler: Ung\xc3\xbcltige Option /UTF8 !";
  const std::string from = "Fehler: Ung\xc3\xbcltige Option /FROMUTF8 !";
  // Listed as both input and expected result in the /APPDEL: rows, since a refused deletion must
  // leave the file untouched.
  const std::string lib = kHead + entry("P", "1\r\n");
  // clang-format off
  const FileRunCase cases[] = {
      {"/UTF8 with /APP", {{"p.txt", kMode1}}, {"p.txt", "lib.app", "/APP", "/UTF8"}, 9, {}, utf8},
      {"/UTF8 with /APP:, named as the parser left it", {{"p.txt", kMode1}}, {"p.txt", "lib.app", "-Utf8", "/APP:P"},
       9, {}, utf8},
      {"/UTF8 with /APPDEL:", {{"lib.app", lib}}, {"lib.app", "/APPDEL:P", "/UTF8"}, 9, {{"lib.app", lib}}, utf8},
      {"/UTF8 is refused before a bad mode is", {{"p.txt", kMode1}}, {"p.txt", "lib.app", "/APP", "/UTF8", "/T48:7"},
       9, {}, utf8},
      {"/FROMUTF8 with /T28:", {{"cap.bin", "N\n1\n"}}, {"cap.bin", "p.txt", "/T28:1", "/FROMUTF8"}, 9, {}, from},
      {"/FROMUTF8 with /EPP", {{"lib.app", lib}}, {"lib.app", "p.txt", "/FROMUTF8", "/EPP1:P"}, 9, {}, from},
      {"/FROMUTF8 with /APPDEL:", {{"lib.app", lib}}, {"lib.app", "/APPDEL:P", "/fromutf8"}, 9, {{"lib.app", lib}},
       from},
      {"/FROMUTF8 with /EPP and /UTF8", {{"lib.app", lib}}, {"lib.app", "p.txt", "/UTF8", "/EPP1:P", "/FROMUTF8"}, 9,
       {}, from},
  };
  // clang-format on
  for (const auto& c : cases) check_file_run(c);
}

TEST(Utf8Run, UnreadableSourceWritesNothing) {
  // The header itself is valid, so each failure comes from the body behind it.
  const std::string head = "%%HP: T(0)A(D)F(.);\r\n";
  // C0 AF is an overlong "/", ED A0 80 encodes the surrogate D800, and E2 86 is an arrow without
  // its last byte. Malformed bytes fail even in a comment, where a well-formed but unknown
  // character would become "?". The last row puts such unknown characters in a string, and there
  // they are refused.
  const struct {
    const char* what;
    std::string body;
    // clang-format off
  } sources[] = {
      {"a lone continuation byte", "1 \x80 2\r\n"},
      {"an overlong form", "\"\xc0\xaf\"\r\n"},
      {"a surrogate", "\xed\xa0\x80\r\n"},
      {"a sequence cut by the end of the file", "1 2 \xe2\x86"},
      {"a Latin-1 file", "\"Gr\xf6\xdf" "e\"\r\n"},
      {"no UTF-8 even in a comment", "@ \xe9 @\r\n"},
      {"a character the calculator lacks outside a comment", "\"\xe2\x80\x9cx\xe2\x80\x9d\"\r\n"},
  };
  // clang-format on
  const std::string lib = kHead + entry("A", "1\r\n");
  // Every one of the seven sources goes through all five jobs, because each has its own target to
  // protect: a new file, an existing one, the source itself, a new APP file and one being merged
  // into.
  for (const auto& s : sources) {
    SCOPED_TRACE(s.what);
    // The in-place row expects this very text back, so the source must survive its own failed
    // conversion.
    const std::string u = head + s.body;
    // clang-format off
    const FileRunCase cases[] = {
        {"new target", {{"u.txt", u}}, {"u.txt", "p.txt", "/FROMUTF8", "/T48:3"}, 7, {}, kSequence},
        {"existing target", {{"u.txt", u}, {"p.txt", "old"}}, {"u.txt", "p.txt", "/FROMUTF8"}, 7, {{"p.txt", "old"}},
         kSequence},
        {"in place", {{"u.txt", u}}, {"u.txt", "/FROMUTF8", "/UTF8"}, 7, {{"u.txt", u}}, kSequence},
        {"new APP file", {{"u.txt", u}}, {"u.txt", "lib.app", "/APP:P", "/FROMUTF8"}, 7, {}, kSequence},
        {"merge", {{"u.txt", u}, {"lib.app", lib}}, {"u.txt", "lib.app", "/APP:P", "/MERGE", "/FROMUTF8"}, 7,
         {{"lib.app", lib}}, kSequence},
    };
    // clang-format on
    for (const auto& c : cases) check_file_run(c);
  }
  // Behind the header's ";" too.
  check_file_run({"behind the header",
                  {{"u.txt", "%%HP: T(0); \xe2\x80\x9c\r\n1\r\n"}},
                  {"u.txt", "p.txt", "/FROMUTF8", "/T48:3"},
                  7,
                  {},
                  kSequence});
}

// X with /UTF8, then /FROMUTF8 /T48:m, gives what X with /T48:m gives.
TEST(Utf8Run, RoundTripThroughTheUtf8Form) {
  // Every source mode is paired with every target mode, the equal pairs included.
  for (int source_mode = 0; source_mode < kModeCount; ++source_mode) {
    ScopedTempDir dir;
    write_file(dir.file("x.txt"), every_character_text(source_mode));
    // Written once per source mode and then read for each target mode, so the inner loop tests
    // only the way back.
    ASSERT_EQ(run_kestrel({dir.file("x.txt"), dir.file("y.txt"), "/UTF8"}).exit_code, 0);
    for (int m = 0; m < kModeCount; ++m) {
      SCOPED_TRACE(testing::Message() << "from mode " << source_mode << " to mode " << m);
      const std::string mode = "/T48:" + std::to_string(m);
      ASSERT_EQ(run_kestrel({dir.file("y.txt"), dir.file("z.txt"), "/FROMUTF8", mode}).exit_code, 0);
      // The direct conversion serves as the yardstick. Comparing z.txt with x.txt would not do,
      // since the two are usually in different modes.
      ASSERT_EQ(run_kestrel({dir.file("x.txt"), dir.file("w.txt"), mode}).exit_code, 0);
      EXPECT_EQ(read_file(dir.file("z.txt")), read_file(dir.file("w.txt")));
    }
  }
}

}  // namespace
}  // namespace kestrel::test
