// What kestrel says in English on standard error besides its messages: the
// system's reason for a failed call, what stood where a header should be,
// where an invalid sequence was found, and a word on UTF-8 text read as
// calculator bytes. Standard output and the hand-back stay as they were.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/support.h"

namespace kestrel::test {
namespace {

// The bytes AB and BB stand alone here. In UTF-8 they can only continue a sequence, never start
// one, so this text is not valid UTF-8 and must not draw the hint about /FROMUTF8. The failing
// cases below also use it as a sound source, so that their error comes from the target or the
// options.
const std::string kPlain = "%%HP: T(1)A(D)F(.);\r\n\xab 1 \xbb\r\n";
// A file an editor saved in UTF-8 and labelled mode 0, as many are.
const std::string kUtf8Labelled = "%%HP: T(0)A(D)F(.);\n\"Descri\xc3\xa7\xc3\xa3o\"\n";
const std::string kMail =
    "From: a@b\nTo: c@d\nSubject: the program\nDate: today\n\nHere it is:\n%%HP: T(3)A(D)F(.);\n1\n";
// clang-format off
const std::map<std::string, std::string> kFiles = {
    {"plain.txt", kPlain},
    {"real.txt", kUtf8Labelled},
    {"latin1.txt", "%%HP: T(0)A(D)F(.);\n\"Descri\xe7\xe3o\"\n"},
    {"mail.txt", kMail},
    {"empty.txt", ""},
    {"bom.txt", "\xef\xbb\xbf%%HP: T(0)A(D)F(.);\n\"Descri\xc3\xa7\xc3\xa3o\"\n"},
    {"broken.txt", "%%HP: T(1)A(D)F(.)\r\n1\r\n"},
    {"cjk.txt", "%%HP: T(3);\r\n1\r\n\"\xe4\xbd\xa0\"\r\n"},
    {"cut.txt", "%%HP: T(3);\r\n\"\xe4\xbd \"\r\n"},
    {"overlong.txt", "%%HP: T(3);\r\n\"\xe0\x80\xaf\"\r\n"},
    {"surrogate.txt", "%%HP: T(3);\r\n\"\xed\xa0\x80\"\r\n"},
    {"endcut.txt", "%%HP: T(3);\r\n\"\xe4\xbd"},
    {"emoji.txt", "%%HP: T(3);\r\n\"\xf0\x9f\x98\x80\"\r\n"},
    {"comment.txt", "%%HP: T(3);\r\n@ \xe4\xbd\xa0 @\r\n\"\xe4\xbd\xa1\"\r\n"},
    {"comment-bad.txt", "%%HP: T(3);\r\n1 @ \xe4\xbd\xa0 \xe9 @\r\n"},
    {"first-utf8.txt", "Pi \xcf\x80 and \xf0\x9f\x98\x80\n%%HP: T(3);\n"},
    {"first-bad.txt", "Pi \xcf\x80 and \xed\xa0\x80\n%%HP: T(3);\n"},
    {"cap.bin", "PROG\n1 2\na\x1b\xa6" "b\n"},
    {"lib.app", "//\r\n/Var A\r\n1\r\n"},
    {"up.bin", "../escape\n1\n"},
    {"sub.bin", "sub/x\n1\n"},
    {"dot.bin", ".hidden\n1\n"},
    {"blank.bin", "\n1\n"},
    {"control.bin", "a\x01" "b\n1\n"},
};
// clang-format on

// A comment long enough that a character falls at `at`, the source read in
// blocks of 64 KiB; `tail` after it.
std::string padded(std::size_t at, const std::string& character, const std::string& tail = "") {
  // The head is 22 bytes long, 20 for the header line and 2 for the opening "@ ", so `at` must be
  // at least 22. With a smaller value the unsigned subtraction would wrap round to a huge length.
  // For `at` = 100 the filler is 78 bytes and the character starts exactly at offset 100, counted
  // from 0.
  const std::string head = "%%HP: T(0)A(D)F(.);\n@ ";
  return head + std::string(at - head.size(), 'a') + character + " @\n" + tail;
}

// Runs each command twice in one directory. The first run must give the German message on standard
// output and the English line on standard error, the second, with /SHELL, must print nothing and
// put the message on descriptor 3. Both runs are expected to fail with the same status, so a case
// must not change what its own second run depends on.
TEST(ExplainRun, OneEnglishLineAfterTheMessage) {
  const struct {
    // Names the case in a failure report, since the table shares one set of checks and the line
    // number alone would not tell which entry broke.
    const char* what;
    // Shell text with $K in the place of the program. The kestrel call has to be the last command,
    // because the second run appends " /SHELL 3>hand" to the whole text. In "mkdir -p sub; $K
    // plain.txt sub /T48:3" the addition therefore reaches kestrel and not mkdir.
    std::string script;
    // Both the expected exit status and the number by which the German message is looked up. In
    // this table 1 goes with the target, 2 with opening the source, 3 with the header, 4 with a
    // file that is no APP file, 5 and 6 with a variable present or missing, 7 with bytes that
    // cannot be converted, 8 with the mode, 9 with a word not accepted and 11 with no file word.
    int code;
    // Spelled as the German message shows it: upper case, an option typed with - given a slash, so
    // -t48:9 becomes /T48:9, and a control character turned into a question mark. It is empty
    // where the message has no word to show or the word itself is empty.
    std::string shown;  // the message's argument
    std::string err;
  } cases[] = {
      {"a full device", "$K plain.txt /dev/full /T48:3", 1, "/DEV/FULL",
       "kestrel: /dev/full: No space left on device\n"},
      {"a missing source", "$K nix.txt out /T48:3", 2, "NIX.TXT", "kestrel: nix.txt: No such file or directory\n"},
      {"a directory as source", "$K . out /T48:3", 2, ".", "kestrel: .: Is a directory\n"},
      // In place the source is still opened before anything its replacement needs.
      {"an empty word in place", "$K ''", 2, "", "kestrel: '': No such file or directory\n"},
      {"a file's name and a slash in place", "$K plain.txt/", 2, "PLAIN.TXT/",
       "kestrel: plain.txt/: Not a directory\n"},
      {"a missing directory in place", "$K no/plain.txt /T48:3", 2, "NO/PLAIN.TXT",
       "kestrel: no/plain.txt: No such file or directory\n"},
      {"an empty word for a removal in place", "$K '' /APPDEL:A", 2, "", "kestrel: '': No such file or directory\n"},
      {"a directory as target", "mkdir -p sub; $K plain.txt sub /T48:3", 1, "SUB", "kestrel: sub: Is a directory\n"},
      {"a target in a missing directory", "$K plain.txt no/out /T48:3", 1, "NO/OUT",
       "kestrel: no/out: No such file or directory\n"},
      // A target word that names no file in a directory gets the reason the
      // path itself gives.
      {"a file's name and a slash as target", "$K plain.txt empty.txt/ /T48:3", 1, "EMPTY.TXT/",
       "kestrel: empty.txt/: Not a directory\n"},
      {"a missing directory with a slash as target", "$K plain.txt nod/ /T48:3", 1, "NOD/",
       "kestrel: nod/: No such file or directory\n"},
      {"a directory with a slash as target", "mkdir -p sub; $K plain.txt sub/ /T48:3", 1, "SUB/",
       "kestrel: sub/: Is a directory\n"},
      {"the parent of a missing directory as target", "$K plain.txt nod/.. /T48:3", 1, "NOD/..",
       "kestrel: nod/..: No such file or directory\n"},
      {"an empty word as target", "$K plain.txt '' /T48:3", 1, "", "kestrel: '': No such file or directory\n"},
      // A capture's name line that /PNAME does not take as a file's name.
      {"a name line that leaves the directory", "$K up.bin /T28:3 /PNAME", 1, "../ESCAPE",
       "kestrel: ../escape: the capture's name line holds a directory part, which /PNAME does not follow; name a "
       "target and leave out /PNAME\n"},
      {"a name line in a directory", "$K sub.bin /T28:3 /PNAME", 1, "SUB/X",
       "kestrel: sub/x: the capture's name line holds a directory part, which /PNAME does not follow; name a target "
       "and leave out /PNAME\n"},
      {"a name line of a hidden file", "$K dot.bin /T28:3 /PNAME", 1, ".HIDDEN",
       "kestrel: .hidden: the capture's name line begins with \".\", which no plain file name does; name a target and "
       "leave out /PNAME\n"},
      {"an empty name line", "$K blank.bin /T28:3 /PNAME", 1, "",
       "kestrel: '': the capture's name line is empty; name a target and leave out /PNAME\n"},
      {"a name line with a control character", "$K control.bin /T28:3 /PNAME", 1, "A?B",
       "kestrel: a?b: the capture's name line holds control characters; name a target and leave out /PNAME\n"},
      {"a name line that names a link", "ln -sf plain.txt PROG; $K cap.bin /T28:3 /PNAME", 1, "PROG",
       "kestrel: PROG: a symbolic link, which /PNAME does not follow; name a target and leave out /PNAME\n"},
      {"no file word", "$K /T48:3", 11, "", "Try 'kestrel --help' for more.\n"},
      {"a mail with the header on line 7", "$K mail.txt out /T48:3", 3, "",
       "kestrel: mail.txt: no valid transfer header; the first line is \"From: a@b\"; line 7 holds a header: "
       "remove the lines above it\n"},
      {"a header without its ;", "$K broken.txt out /T48:3", 3, "",
       "kestrel: broken.txt: no valid transfer header; the first line is \"%%HP: T(1)A(D)F(.)\"\n"},
      {"a header behind a byte-order mark", "$K bom.txt out /T48:3", 3, "",
       "kestrel: bom.txt: the header stands behind a UTF-8 byte-order mark: add /FROMUTF8\n"},
      {"an empty file", "$K empty.txt out /T48:3", 3, "",
       "kestrel: empty.txt: the file is empty; a transfer file begins with a header such as %%HP: T(3)A(D)F(.);\n"},
      {"a character without a calculator code", "$K cjk.txt out /T48:3 /FROMUTF8", 7, "CJK.TXT",
       "kestrel: cjk.txt: line 3, byte offset 17: the character U+4F60 has no calculator code\n"},
      {"UTF-8 cut short", "$K cut.txt out /T48:3 /FROMUTF8", 7, "CUT.TXT",
       "kestrel: cut.txt: line 2, byte offset 14: malformed UTF-8 (bytes E4 BD 20)\n"},
      {"an overlong form", "$K overlong.txt out /T48:3 /FROMUTF8", 7, "OVERLONG.TXT",
       "kestrel: overlong.txt: line 2, byte offset 14: malformed UTF-8 (bytes E0 80)\n"},
      {"a surrogate", "$K surrogate.txt out /T48:3 /FROMUTF8", 7, "SURROGATE.TXT",
       "kestrel: surrogate.txt: line 2, byte offset 14: malformed UTF-8 (bytes ED A0)\n"},
      {"UTF-8 cut short by the end of the file", "$K endcut.txt out /T48:3 /FROMUTF8", 7, "ENDCUT.TXT",
       "kestrel: endcut.txt: line 2, byte offset 14: malformed UTF-8 (bytes E4 BD)\n"},
      {"a lacking character in a comment passed over for the string's", "$K comment.txt out /T48:3 /FROMUTF8", 7,
       "COMMENT.TXT", "kestrel: comment.txt: line 3, byte offset 23: the character U+4F61 has no calculator code\n"},
      {"malformed UTF-8 in a comment behind a lacking character", "$K comment-bad.txt out /T48:3 /FROMUTF8", 7,
       "COMMENT-BAD.TXT", "kestrel: comment-bad.txt: line 2, byte offset 21: malformed UTF-8 (bytes E9 20)\n"},
      {"a character of four bytes", "$K emoji.txt out /T48:3 /FROMUTF8", 7, "EMOJI.TXT",
       "kestrel: emoji.txt: line 2, byte offset 14: the character U+1F600 has no calculator code\n"},
      {"a first line in UTF-8 shown as it is", "$K first-utf8.txt out /T48:3", 3, "",
       "kestrel: first-utf8.txt: no valid transfer header; the first line is \"Pi \xcf\x80 and \xf0\x9f\x98\x80\"; "
       "line 2 holds a header: remove the lines above it\n"},
      {"a first line that is no UTF-8 shown without its high bytes", "$K first-bad.txt out /T48:3", 3, "",
       "kestrel: first-bad.txt: no valid transfer header; the first line is \"Pi ?? and ???\"; "
       "line 2 holds a header: remove the lines above it\n"},
      {"an unknown printer sequence", "$K cap.bin out /T28:3", 7, "CAP.BIN",
       "kestrel: cap.bin: line 3, byte offset 10: a printer sequence the import does not know (bytes 1B A6)\n"},
      {"a variable already there", "$K plain.txt lib.app /APP:A /MERGE", 5, "A",
       "kestrel: lib.app: the APP file already holds a variable A; /OVER replaces it\n"},
      {"a variable missing, named as typed", "$K lib.app out /EPP3:a", 6, "A",
       "kestrel: a: names are matched exactly, letter case included; kestrel --info lib.app lists them\n"},
      {"a removal of a missing variable", "$K lib.app /APPDEL:b", 6, "B",
       "kestrel: b: names are matched exactly, letter case included; kestrel --info lib.app lists them\n"},
      {"a mode out of range", "$K plain.txt out /T48:7", 8, "/T48:7",
       "kestrel: /T48:7: translation modes are 0 to 3\n"},
      {"a mode out of range typed with -", "$K plain.txt out -t48:9", 8, "/T48:9",
       "kestrel: -t48:9: translation modes are 0 to 3\n"},
      {"an unknown option", "$K plain.txt out /FOO", 9, "/FOO",
       "kestrel: /FOO: no such option; kestrel --help lists them\n"},
      {"a third file word", "$K plain.txt out more /T48:3", 9, "MORE",
       "kestrel: more: a third file word; a run takes a source and a target, --each many files\n"},
      {"a file whose name begins with -", "echo x > ./-q; $K plain.txt -q /T48:3", 9, "/Q",
       "kestrel: -q: to name the file, write ./-q\n"},
      {"a merge into a program", "$K plain.txt cjk.txt /APP:A /MERGE", 4, "CJK.TXT",
       "kestrel: cjk.txt: no APP file (no /Var line, no head block): nothing was merged, the file is as it was\n"},
      // Messages 4 and 6 on a file that is no APP file say what it is.
      {"a variable asked of a transfer file", "$K plain.txt out /EPP3:A", 6, "A",
       "kestrel: plain.txt: a transfer file, no APP file\n"},
      {"a removal from a transfer file", "$K plain.txt /APPDEL:A", 4, "PLAIN.TXT",
       "kestrel: plain.txt: a transfer file, no APP file\n"},
      {"a removal from an empty file", "$K empty.txt /APPDEL:A", 4, "EMPTY.TXT",
       "kestrel: empty.txt: empty, no APP file\n"},
      {"an extraction from what may be a capture", "$K cap.bin out /EPP3:A", 6, "A",
       "kestrel: cap.bin: possibly an HP 28 capture (name line \"PROG\"), no APP file\n"},
      {"a capture given to /T48:", "$K cap.bin out /T48:3", 3, "",
       "kestrel: cap.bin: no transfer header; if it is an HP 28 capture: /T28:n\n"},
      {"a pipe in place", "cat plain.txt | $K /dev/stdin /T48:3", 2, "/DEV/STDIN",
       "kestrel: /dev/stdin: a pipe cannot take the result back: give a target word (- for standard output)\n"},
  };
  // The names out, more, nix.txt, no and nod are missing from kFiles on purpose. Cases rely on
  // their absence, so a new sample file must not take one of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, because some scripts leave things behind, such as the
    // directory sub, the link PROG or the file -q, which could change the outcome of a later case.
    ScopedTempDir dir;
    // The samples are written for each case whether its script needs them or not, so an entry may
    // use any of them without setup of its own.
    for (const auto& [name, bytes] : kFiles) write_file(dir.file(name), bytes);
    ShellRun r = sh(c.script, dir.path);
    EXPECT_EQ(r.code, c.code);
    // The whole output is compared, so an English line that strayed to standard output would fail
    // here.
    EXPECT_EQ(r.out, kBanner + message_text(c.code, c.shown)) << "standard output holds only the German message";
    EXPECT_EQ(r.err, c.err);
    // A failed run must not leave a target behind, not even for input such as cap.bin, whose bad
    // bytes come only after two good lines. It also means that the second run starts without an
    // out file, as the first did.
    EXPECT_FALSE(file_exists(dir.file("out")));
    // Shell mode prints nothing at all, and hands back only the message.
    ShellRun quiet = sh(c.script + " /SHELL 3>hand", dir.path);
    // Shell mode silences the text but must not alter the status, which a calling script still
    // depends on.
    EXPECT_EQ(quiet.code, c.code);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    // The first character of the message belongs to the screen output and is not handed back. The
    // conversion comes before the length is taken, since a German umlaut is two bytes in UTF-8 but
    // one in code page 437, and the count must match the bytes written.
    std::string handed = to_cp437(message_text(c.code, c.shown).substr(1));
    // The hand-back is one length byte followed by the text, with no terminator or line end. A
    // single byte can count up to 255, so a longer message could not be described by this form.
    EXPECT_EQ(read_file(dir.file("hand")), std::string(1, static_cast<char>(handed.size())) + handed);
  }
}

// The mode message names the word it always has, here none; the English
// line names the word that holds the mode.
TEST(ExplainRun, ModeLineNamesTheWordThatHoldsTheMode) {
  ScopedTempDir dir;
  write_file(dir.file("plain.txt"), kPlain);
  // With no target word the option directly follows the source. In the table above, where the
  // target out stands between them, the same error shows the option itself in the German message.
  ShellRun r = sh("$K plain.txt /T48:5", dir.path);
  EXPECT_EQ(r.code, 8);
  EXPECT_EQ(r.out, kBanner + message_text(8, "(null)"));
  // The English line is found independently of the German argument, so it still names /T48:5
  // although the other has nothing to show.
  EXPECT_EQ(r.err, "kestrel: /T48:5: translation modes are 0 to 3\n");
}

// Each failing file of a run over many gets its own line.
TEST(ExplainRun, EachFailingFileGetsItsLine) {
  // Just b.app holds the variable B, so the files before and after it fail and the one between
  // them does not.
  ScopedTempDir dir;
  write_file(dir.file("a.app"), "//\r\n/Var A\r\n1\r\n");
  write_file(dir.file("b.app"), "//\r\n/Var B\r\n1\r\n");
  write_file(dir.file("c.app"), "//\r\n/Var C\r\n1\r\n");
  ShellRun r = sh("$K --each a.app b.app c.app /APPDEL:B", dir.path);
  // The failures decide the status of the whole run, even though the last of them is not the only
  // file and b.app has the variable.
  EXPECT_EQ(r.code, 6);
  // One line for a.app and one for c.app, in the order of the command line. The second proves that
  // the run goes on after the first failure, and no line for b.app may stand between them.
  EXPECT_EQ(r.err,
            "kestrel: B: names are matched exactly, letter case included; kestrel --info a.app lists them\n"
            "kestrel: B: names are matched exactly, letter case included; kestrel --info c.app lists them\n");
  // Two failing files in shell mode, to show that the silence holds for the whole run and not just
  // for the first failure.
  ShellRun quiet = sh("$K --each a.app c.app /APPDEL:B /SHELL 3>hand", dir.path);
  EXPECT_EQ(quiet.err, "");
}

// A source read in a translation mode that is UTF-8 text gets a hint; the
// job itself is what it always was.
TEST(ExplainRun, HintForUtf8TextReadAsCalculatorBytes) {
  // For real.txt alone. Cases on other files spell the line out with their own name.
  const std::string hint = "kestrel: real.txt looks like UTF-8 text; add /FROMUTF8 to read it as such\n";
  const struct {
    const char* what;
    std::string script;
    // Empty means that standard error must stay empty, which is how the cases without a hint are
    // checked.
    std::string err;
    // The two conversions of real.txt show what the hint is about. Read as calculator bytes, C3 A7
    // becomes two codes, \195\167. With /FROMUTF8 the same pair is one character, E7, and becomes
    // \231.
    std::string result;  // what "out" holds, "" when not checked
  } cases[] = {
      {"labelled mode 0, converted", "$K real.txt out /T48:3", hint,
       "%%HP: T(3)A(D)F(.);\n\"Descri\\195\\167\\195\\163o\"\n"},
      {"added to an APP file", "$K real.txt out /APP:P", hint, ""},
      {"in place", "$K real.txt /T48:1", hint, ""},
      {"read as UTF-8", "$K real.txt out /T48:3 /FROMUTF8", "", "%%HP: T(3)A(D)F(.);\n\"Descri\\231\\227o\"\n"},
      {"plain calculator bytes", "$K plain.txt out /T48:3", "", ""},
      {"bytes that are no UTF-8", "$K latin1.txt out /T48:3", "", ""},
      {"a transfer file taken for an HP 28 capture", "$K real.txt out /T28:3",
       "kestrel: real.txt is an HP 48 transfer file, no HP 28 capture; /T48:n re-translates it\n", ""},
      {"an HP 28 capture", "printf 'PROG\\n1 2 +\\n' >good.bin; $K good.bin out /T28:3", "", ""},
      {"a transfer file taken for a capture, in shell mode", "$K real.txt out /T28:3 /SHELL", "", ""},
      {"shell mode", "$K real.txt out /T48:3 /SHELL", "", ""},
      {"a sequence across the edge of a block", "$K edge.txt out /T48:3",
       "kestrel: edge.txt looks like UTF-8 text; add /FROMUTF8 to read it as such\n", ""},
      {"a byte that is no UTF-8 far behind a sequence", "$K late.txt out /T48:3", "", ""},
      {"a character of four bytes", "$K emoji.txt out /T48:3",
       "kestrel: emoji.txt looks like UTF-8 text; add /FROMUTF8 to read it as such\n", ""},
      {"a surrogate", "$K surrogate.txt out /T48:3", "", ""},
      {"a sequence cut short by the end of the file", "$K endcut.txt out /T48:3", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    for (const auto& [name, bytes] : kFiles) write_file(dir.file(name), bytes);
    // Puts C3 at offset 65535, the last byte of the first 64 KiB block, and A7 at 65536, the first
    // of the next. A check that judged each block by itself would see a cut sequence and a stray
    // byte, and would miss the hint.
    write_file(dir.file("edge.txt"), padded(65535, "\xc3\xa7"));
    // A valid pair stands at offsets 100 and 101, and the byte FF, which UTF-8 never uses, follows
    // at 200105, in the fourth block. The text looks like UTF-8 until then, so a hint decided from
    // the first block would be wrong.
    write_file(dir.file("late.txt"), padded(100, "\xc3\xa7", std::string(200000, 'b') + "\xff\n"));
    ShellRun r = sh(c.script, dir.path);
    // The hint is advice and not an error: the job succeeds with or without it.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.err);
    // An empty result skips the check, as it must for the case in place, which writes no out file
    // to read.
    if (!c.result.empty()) {
      EXPECT_EQ(read_file(dir.file("out")), c.result);
    }
  }
}

}  // namespace
}  // namespace kestrel::test
