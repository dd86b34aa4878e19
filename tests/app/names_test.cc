/*
 * Exercises the rules for names on "/Var " lines: splitting a stream into pieces, recognising a
 * directive, matching the rest of its line, ordering two names, and deciding whether a name may be
 * written. The piece size ties reading and writing together: a piece holds at most 255 bytes, and
 * a name is writable when its whole line fits into one. Braces and the blanks inside them are a
 * matter of spelling, so a braced name and its bare words are equal.
 */
#include "app/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace kestrel {
namespace {

using namespace std::string_literals;

struct MatchCase {
  const char* what;
  std::string text;  // the rest of the "/Var " line
  std::string name;
  VarMatch expected;
};

// malformed depends on the text alone, not on the wanted name: "x y" is malformed even when x is
// wanted. The first closing brace ends a list, so "{a {b} c}" leaves " c}" over and is malformed.
// A run of blanks and tabs inside braces counts as one blank, so the tab and two blanks in "{ a\t
// b }" still match "a b".
TEST(MatchVarLine, Cases) {
  const MatchCase cases[] = {
      {"plain name, CR LF", "x\r\n", "x", VarMatch::wanted},
      {"plain name, LF alone ends it too", "x\n", "x", VarMatch::wanted},
      {"plain name at the end of the file", "x", "x", VarMatch::wanted},
      {"blanks and tabs around the name", " \t x \t\r\n", "x", VarMatch::wanted},
      {"another name", "y\r\n", "x", VarMatch::other},
      {"a longer name is another name", "xy\r\n", "x", VarMatch::other},
      {"letter case counts", "X\r\n", "x", VarMatch::other},
      {"list with tab and blanks matches single blanks", "{ a\t  b }\r\n", "{a b}", VarMatch::wanted},
      {"list matches the bare words", "{ a\t  b }\r\n", "a b", VarMatch::wanted},
      {"list with LF alone", "{a b}\n", "a b", VarMatch::wanted},
      {"plain name in the file, braced wanted", "x\r\n", "{x}", VarMatch::wanted},
      {"braced name in the file, bare wanted", "{ x }\r\n", "x", VarMatch::wanted},
      {"list in other order differs", "{b a}\r\n", "a b", VarMatch::other},
      {"nothing after the directive: empty name", "\r\n", "", VarMatch::wanted},
      {"nothing at all: empty name", "", "", VarMatch::wanted},
      {"blanks only: empty token differs from a name", "   \r\n", "x", VarMatch::other},
      {"empty list is the empty name", "{ }\r\n", "", VarMatch::wanted},
      {"text after the name", "x y\r\n", "x", VarMatch::malformed},
      {"text after a tab", "x\ty\r\n", "x", VarMatch::malformed},
      {"brace without closing brace", "{a b\r\n", "a b", VarMatch::malformed},
      {"text after the list", "{a} b\r\n", "a", VarMatch::malformed},
      {"nested list ends at the first closing brace", "{a {b} c}\r\n", "a {b} c", VarMatch::malformed},
      {"closing braces after the list", "{a}}\r\n", "a", VarMatch::malformed},
      {"NUL inside a name is part of it", "a\0b\r\n"s, "a", VarMatch::other},
      {"NUL inside a name compares by length", "a\0b\r\n"s, "a\0b"s, VarMatch::wanted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_var_line(c.text, c.name), c.expected) << c.what;
  }
}

// Blanks are squeezed for the comparison alone; the caller's bytes, tab included, must stay as
// they were.
TEST(MatchVarLine, LeavesTheTextAlone) {
  std::string text = "{ a\t b }\r\n";
  const std::string before = text;
  EXPECT_EQ(match_var_line(text, "a b"), VarMatch::wanted);
  EXPECT_EQ(text, before);
}

struct CompareCase {
  std::string a;
  std::string b;
  int expected;
};

struct WritableCase {
  const char* what;
  std::string name;
  const char* link;  // nullptr: not a linked entry
  bool expected;
};

// With 248 bytes the line takes 5 + 248 + 2 = 255. With 249 it takes 256, so the line feed falls
// into the next piece, where it would be read as body. The link path has no such limit: the 280
// bytes in the last case pass.
TEST(WritableVarName, Cases) {
  // "/Var " and CR LF take 7 of the first piece's 255 bytes.
  const WritableCase cases[] = {
      {"plain name", "x", nullptr, true},
      {"brace list", "{a b}", nullptr, true},
      {"a tab is a control byte, even in a brace list", "{a\tb}", nullptr, false},
      {"a tab in a plain name splits it", "a\tb", nullptr, false},
      {"a line feed would start a directive", "a\n/Var b", nullptr, false},
      {"DEL is no control byte", "a\x7f", nullptr, true},
      {"a blank splits a plain name", "a b", nullptr, false},
      {"unclosed brace", "{a b", nullptr, false},
      {"empty name reads back as the empty name", "", nullptr, true},
      {"the longest that fits its piece", std::string(248, 'n'), nullptr, true},
      {"one byte more is cut when read back", std::string(249, 'n'), nullptr, false},
      {"a linked path", "x", "dir/src.txt", true},
      {"a control byte in the linked path", "x", "a\rb", false},
      {"a long linked path is written on its own line", "x",
       "0123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789"
       "0123456789012345678901234567890123456789",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writable_var_name(c.name.c_str(), c.link), c.expected) << c.what;
  }
}

// Inner blanks of a plain name count: "a  b" and "a b" first differ at the third byte, blank
// against b, and the blank is smaller. Closing braces are stripped at the end alone, so "{a}b}" is
// "a}b". This is laxer than match_var_line, which calls "{a}}" malformed.
TEST(CompareVarNames, Cases) {
  // clang-format off
  const CompareCase cases[] = {
      {"a", "a", 0},
      {"a", "b", -1},
      {"b", "a", 1},
      {"ab", "a", 1},
      {"a", "ab", -1},
      {"\x80", "a", 1},          // bytes compare unsigned
      {"Abc", "abc", -1},        // letter case counts
      {" \ta", "a", 0},          // leading blanks and tabs go
      {"a ", "a", 1},            // a plain name keeps its trailing blank
      {"a  b", "a b", -1},       // and its inner blanks
      {"{a b}", "{a \t  b}", 0},
      {"{a b}", "a b", 0},
      {"\t{ a\tb }", "a b", 0},
      {"{a}}}", "a", 0},         // any number of closing braces go
      {"{a b\t} }", "a b", 0},   // blanks and braces mixed at the end
      {"{a}b}", "a}b", 0},       // only at the end
      {"{ }", "", 0},
      {"{", "", 0},
      {"{}", "{}}", 0},
      {"", "", 0},
      {"", "a", -1},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(compare_var_names(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    // The table expects exactly -1, 0 or 1, so swapping the arguments must give the negated value.
    EXPECT_EQ(compare_var_names(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

// The last two pairs differ by 0x20, just as an ASCII capital and its small letter do. Folding by
// that bit without checking for a letter would make them equal.
TEST(StartsWithWord, FoldsAsciiLettersOnly) {
  EXPECT_TRUE(starts_with_word("/vAR x", "/Var "));
  EXPECT_TRUE(starts_with_word("/VAR ", "/Var "));
  EXPECT_FALSE(starts_with_word("/Var\tx", "/Var "));
  EXPECT_FALSE(starts_with_word("/Va", "/Var "));
  EXPECT_FALSE(starts_with_word("\xe0", "\xc0"));
  EXPECT_FALSE(starts_with_word("[", "{"));
}

// Reads every piece of `bytes` as (text, starts_line).
std::vector<std::pair<std::string, bool>> pieces_of(const std::string& bytes) {
  test::StreamPair sp;
  sp.set_input(bytes);
  std::vector<std::pair<std::string, bool>> pieces;
  // Reused by each read, so the text is copied by its length before the next one; NUL bytes
  // survive that way.
  LinePiece p;
  while (read_piece(*sp.in, p)) pieces.emplace_back(std::string(p.text, p.len), p.starts_line);
  return pieces;
}

TEST(ReadPiece, LinesAndTheirEnds) {
  using Pieces = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(pieces_of(""), Pieces{});
  EXPECT_EQ(pieces_of("ab\r\ncd\nef"), (Pieces{{"ab\r\n", true}, {"cd\n", true}, {"ef", true}}));
  EXPECT_EQ(pieces_of("a\0b\r\n\0\n"s), (Pieces{{"a\0b\r\n"s, true}, {"\0\n"s, true}}));
}

// The 302 bytes of the first line arrive as 255 and then 45 + 2 = 47, the second piece marked as
// not starting a line. The line feed it ends with makes "/Var y" the start of a line again.
TEST(ReadPiece, LongLineArrivesInPiecesThatDoNotStartLines) {
  const std::string line(300, 'x');
  auto pieces = pieces_of(line + "\r\n/Var y\r\n");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], std::make_pair(line.substr(0, 255), true));
  EXPECT_EQ(pieces[1], std::make_pair(line.substr(255) + "\r\n", false));
  EXPECT_EQ(pieces[2], std::make_pair("/Var y\r\n"s, true));

  // 255 bytes and then the line feed: the line feed is a piece of its own.
  pieces = pieces_of(std::string(255, 'x') + "\n/");
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], std::make_pair("\n"s, false));
  EXPECT_EQ(pieces[2], std::make_pair("/"s, true));
}

}  // namespace
}  // namespace kestrel
