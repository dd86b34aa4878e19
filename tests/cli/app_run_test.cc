// APP jobs end to end: the files each run leaves, its exit code and message.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace kestrel::test {
namespace {

// The header's settings turn up in the APP file's head block: A(R) as "/Angle Radians" and F(,) as
// "/FractionMark ,". The body is in mode 1, with single bytes \xab and \xbb around the 1.
const std::string kSource = "%%HP: T(1)A(R)F(,);\r\n\xab 1 \xbb\r\n";
// The head block expected in new files made from kSource. A merge into a file that already has
// variables keeps that file's own beginning instead.
const std::string kHead =
    "// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark ,\r\n"
    "/InstallDir\r\n/AutoExec\r\n";
// The body of kSource as an APP entry holds it: the bytes \xab and \xbb have become the character
// sequences \<< and \>>.
const std::string kBody = "\\<< 1 \\>>\r\n";

// A body must bring its own line end; a case that passes "1" relies on this to build a file whose
// last line has none. A body line starting with a slash would end the entry for a reader, so a
// merge is expected to write it with \047, the slash's decimal code: "/Var A" becomes "\047Var A".
std::string entry(const std::string& name, const std::string& body = kBody) {
  return "//\r\n/Var " + name + "\r\n" + body;
}

// Each case gives the files before the run, the words of the command line, the exit code, the
// files afterwards and, for a failure, the message. Here 1 means that a target cannot be
// overwritten, 2 that a removal met a malformed line after its match, 4 that the file is no valid
// APP file, 5 that the name is already there, 6 that it is missing, and 9 that an option is
// refused. Messages show file names and options in capitals, so lib.app is expected as LIB.APP.
TEST(AppRun, JobsAndTheirFiles) {
  // The two bodies differ, so the bytes left show which entry was kept. In the expected messages a
  // literal is split after \xbc or \xb6 where the next letter is b or f, because the compiler
  // would otherwise take that letter as a further hex digit.
  const std::string lib_ab = kHead + entry("A") + entry("B", "1\r\n");
  // clang-format off
  const FileRunCase cases[] = {
      {"new APP file", {{"src.txt", kSource}}, {"src.txt", "lib.app", "/APP:P"}, 0,
       {{"lib.app", kHead + entry("P")}}},
      {"name defaults to the source word as typed", {{"src.txt", kSource}}, {"src.txt", "lib.app", "/APP"}, 0,
       {{"lib.app", kHead + entry("src.txt")}}},
      {"merge over a final Ctrl-Z", {{"src.txt", kSource}, {"lib.app", kHead + entry("A") + "\x1a"}},
       {"src.txt", "lib.app", "/APP:P", "/MERGE"}, 0, {{"lib.app", kHead + entry("A") + entry("P")}}},
      {"merge after a last line without its line end",
       {{"src.txt", kSource}, {"lib.app", kHead + entry("A", "1")}}, {"src.txt", "lib.app", "/APP:P", "/MERGE"}, 0,
       {{"lib.app", kHead + entry("A", "1\r\n") + entry("P")}}},
      {"merge of a name already there", {{"src.txt", kSource}, {"lib.app", lib_ab}},
       {"src.txt", "lib.app", "/APP:A", "/MERGE"}, 5, {{"lib.app", lib_ab}},
       "Fehler: APP-Variable A existiert bereits !"},
      {"merge with /OVER replaces every entry of the name",
       {{"src.txt", kSource}, {"lib.app", kHead + entry("A") + entry("B", "1\r\n") + entry("A", "2\r\n")}},
       {"src.txt", "lib.app", "/APP:A", "/MERGE", "/OVER"}, 0,
       {{"lib.app", kHead + entry("B", "1\r\n") + entry("A")}}},
      {"merge into a file with a malformed /Var line keeps it",
       {{"src.txt", kSource}, {"lib.app", kHead + "//\r\n/Var a b\r\n1\r\n"}}, {"src.txt", "lib.app", "/APP:P", "/MERGE"},
       4, {{"lib.app", kHead + "//\r\n/Var a b\r\n1\r\n"}}, "Fehler: Ung\xc3\xbcltige APP-Datei LIB.APP !"},
      {"merge into a text without variables keeps it", {{"src.txt", kSource}, {"lib.app", "text\r\n"}},
       {"src.txt", "lib.app", "/APP:P", "/MERGE"}, 4, {{"lib.app", "text\r\n"}},
       "Fehler: Ung\xc3\xbcltige APP-Datei LIB.APP !"},
      {"merge into a missing file writes a new one", {{"src.txt", kSource}}, {"src.txt", "lib.app", "/APP:P", "/MERGE"},
       0, {{"lib.app", kHead + entry("P")}}},
      {"linked entry", {{"src.txt", kSource}, {"lib.app", kHead + entry("A")}},
       {"src.txt", "lib.app", "/APP:P", "/LINK"}, 0,
       {{"lib.app", kHead + entry("A") + "//\r\n/Var P\r\n/Link src.txt\r\n"}}},
      {"linked entry in a new file", {{"src.txt", kSource}, {"lib.app", kHead + entry("A")}},
       {"src.txt", "lib.app", "/APP:P", "/CREATE", "/LINK"}, 0,
       {{"lib.app", kHead + "//\r\n/Var P\r\n/Link src.txt\r\n"}}},
      {"a link onto the program it points at: no APP file to merge into", {{"src.txt", kSource}},
       {"src.txt", "/APP:P", "/LINK"}, 4, {{"src.txt", kSource}}, "Fehler: Ung\xc3\xbcltige APP-Datei SRC.TXT !"},
      {"a new file of a link may not replace the program it points at", {{"src.txt", kSource}},
       {"src.txt", "/APP:P", "/CREATE", "/LINK"}, 1, {{"src.txt", kSource}},
       "Fehler: Datei SRC.TXT kann nicht \xc3\xbc" "berschrieben werden !"},
      {"APP file made in place of its source", {{"src.txt", kSource}}, {"src.txt", "/APP:P"}, 0,
       {{"src.txt", kHead + entry("P")}}},
      {"merge onto the source itself", {{"lib.app", "%%HP: T(3);\r\n//\r\n/Var A\r\n1\r\n\x1a"}},
       {"lib.app", "/APP:P", "/MERGE"}, 0,
       {{"lib.app", "%%HP: T(3);\r\n//\r\n/Var A\r\n1\r\n//\r\n/Var P\r\n\\047/\r\n\\047Var A\r\n1\r\n\x1a"}}},
      {"a name with a control byte", {{"src.txt", kSource}}, {"src.txt", "lib.app", "/app:a\tb"}, 9, {},
       "Fehler: Ung\xc3\xbcltige Option /APP:A\tB !"},
      {"a capture cannot become an APP entry", {{"src.txt", kSource}}, {"src.txt", "lib.app", "/APP", "/T28:3"}, 9,
       {}, "Fehler: Ung\xc3\xbcltige Option /T28:3 !"},
      {"remove in place", {{"lib.app", lib_ab}}, {"lib.app", "/APPDEL:A"}, 0, {{"lib.app", kHead + entry("B", "1\r\n")}}},
      {"remove into another file keeps the source", {{"lib.app", lib_ab}}, {"lib.app", "new.app", "/APPDEL:A"}, 0,
       {{"lib.app", lib_ab}, {"new.app", kHead + entry("B", "1\r\n")}}},
      {"remove a missing variable", {{"lib.app", lib_ab}}, {"lib.app", "/APPDEL:C"}, 6, {{"lib.app", lib_ab}},
       "Fehler: APP-Variable C existiert nicht !"},
      {"remove from a file without variables", {{"lib.app", "text\r\n"}}, {"lib.app", "/APPDEL:C"}, 4,
       {{"lib.app", "text\r\n"}}, "Fehler: Ung\xc3\xbcltige APP-Datei LIB.APP !"},
      {"remove onto a full disk", {{"lib.app", lib_ab}}, {"lib.app", "/dev/full", "/APPDEL:A"}, 1,
       {{"lib.app", lib_ab}}, "Fehler: Datei /DEV/FULL kann nicht \xc3\xbc" "berschrieben werden !"},
      {"merge with /OVER of a name not there keeps the target's bytes",
       {{"src.txt", kSource}, {"lib.app", kHead + entry("A") + "//\r\n"}},
       {"src.txt", "lib.app", "/APP:P", "/MERGE", "/OVER"}, 0, {{"lib.app", kHead + entry("A") + "//\r\n" + entry("P")}}},
      {"remove with a malformed /Var line after the match",
       {{"lib.app", kHead + entry("A") + "//\r\n/Var a b\r\n1\r\n"}}, {"lib.app", "/APPDEL:A"}, 2,
       {{"lib.app", kHead + entry("A") + "//\r\n/Var a b\r\n1\r\n"}},
       "Fehler: Datei LIB.APP kann nicht ge\xc3\xb6" "ffnet werden !"},
      {"remove into another file with a malformed /Var line after the match",
       {{"lib.app", kHead + entry("A") + "//\r\n/Var a b\r\n1\r\n"}}, {"lib.app", "new.app", "/APPDEL:A"}, 2,
       {{"lib.app", kHead + entry("A") + "//\r\n/Var a b\r\n1\r\n"}},
       "Fehler: Datei LIB.APP kann nicht ge\xc3\xb6" "ffnet werden !"},
      {"extract in mode 1", {{"lib.app", lib_ab}}, {"lib.app", "out.txt", "/EPP1:A"}, 0,
       {{"out.txt", "%%HP: T(1)A(R)F(,);\r\n\xab 1 \xbb\r\n"}}},
      {"extract without comments",
       {{"lib.app", kHead + entry("A", "@ note\r\n1 @x@ 2 @ tail\r\n3\r\n")}}, {"lib.app", "out.txt", "/EPP0:A", "/DREM"},
       0, {{"out.txt", "%%HP: T(0)A(R)F(,);\r\n1  2\r\n3\r\n"}}},
      {"extract a missing variable", {{"lib.app", lib_ab}}, {"lib.app", "out.txt", "/EPP3:Z"}, 6, {},
       "Fehler: APP-Variable Z existiert nicht !"},
      {"extract from a file that is no APP file", {{"lib.app", "/Bogus\r\n"}}, {"lib.app", "out.txt", "/EPP3:Z"}, 4,
       {}, "Fehler: Ung\xc3\xbcltige APP-Datei LIB.APP !"},
  };
  // clang-format on
  for (const auto& c : cases) check_file_run(c);
}

// Several job options at once: the job, head and body chains each pick
// their first option in their own order, and these are the results.
// Readers take a line in pieces of 255 bytes: a name is written only when
// its whole "/Var " line fits the first piece, so that every later job
// finds the variable again and its body starts where it should.
TEST(AppRun, LongestNameThatReadsBack) {
  // 5 bytes of "/Var ", 248 of name and 2 of line end make exactly the 255 of one piece. The three
  // cases add, extract and remove the same entry, so each job has to read back what the first one
  // writes.
  const std::string fits(248, 'N');
  const std::string lib = kHead + entry("A");
  // clang-format off
  const FileRunCase cases[] = {
      {"248 bytes: added", {{"src.txt", kSource}, {"lib.app", lib}}, {"src.txt", "lib.app", "/APP:" + fits, "/MERGE"}, 0,
       {{"lib.app", lib + entry(fits)}}},
      {"248 bytes: extracted", {{"lib.app", lib + entry(fits)}}, {"lib.app", "out.txt", "/EPP3:" + fits}, 0,
       {{"out.txt", "%%HP: T(3)A(R)F(,);\r\n\\<< 1 \\>>\r\n"}}},
      {"248 bytes: removed", {{"lib.app", lib + entry(fits)}}, {"lib.app", "/APPDEL:" + fits}, 0, {{"lib.app", lib}}},
  };
  // clang-format on
  for (const auto& c : cases) check_file_run(c);

  // Longer: refused by the word that supplied the name, nothing written.
  // (The message is too long for the shell form's 127 bytes.)
  for (std::size_t n : {249u, 251u}) {
    // The two lengths fail in different ways. With 249 the name fits, but 5 + 249 + 2 = 256 puts
    // the line feed into the next piece. With 251 the name itself is too long, as 5 + 251 = 256
    // already passes the limit without a line end.
    const std::string name(n, 'n');
    const std::string upper(n, 'N');
    // Both ways of supplying a name are tried: in the option itself, or as a bare /APP that takes
    // over the source word. In the second case the source file must really bear the long name.
    for (bool from_option : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (from_option ? " bytes from /APP:" : " bytes from the source word"));
      ScopedTempDir dir;
      const std::string src = from_option ? "src.txt" : name;
      write_file(dir.file(src), kSource);
      write_file(dir.file("lib.app"), lib);
      std::vector<std::string> args{src, "lib.app", from_option ? "/APP:" + name : "/APP", "/MERGE"};
      RunResult r = run_kestrel(args, {.cwd = dir.path});
      EXPECT_EQ(r.exit_code, 9);
      const std::string shown = from_option ? "/APP:" + upper : upper;
      // The message names the word that supplied the name, so it shows the whole /APP: option in
      // one case and the bare source word in the other. It is searched for inside the output
      // instead of being compared whole.
      EXPECT_NE(r.out.find("Option " + shown + " !"), std::string::npos) << r.out;
      EXPECT_EQ(read_file(dir.file("lib.app")), lib);
      // The source and lib.app are all there is, so the refused run left no new or temporary file
      // behind.
      EXPECT_EQ(dir.listing().size(), 2u);
    }
  }
}

// The name is a single setting that the last word to give one decides: "/APPDEL:A" followed by
// "/EPP1:Z" looks for Z, and a bare /APP after either resets it to the source word, hence the
// complaint about LIB.APP. The job does not follow the order of the words: /APPDEL: together with
// /APP removes, whichever comes first. /EPP with /APPDEL: does the lookup and can fail with 6, but
// writes nothing. Among /MERGE, /CREATE and /LINK the later word wins, so "/MERGE /APP:P /CREATE"
// starts a new file and "/LINK /MERGE" adds the body.
TEST(AppRun, JobOptionCombinations) {
  const std::string lib_ab = kHead + entry("A") + entry("B", "1\r\n");
  // A capture with its name on the first line and LF line ends. The name line is missing from the
  // converted output and the lines end in CR LF. The byte \x80 is written as \160 in mode 3 and
  // stays a single byte in mode 1. With /PNAME that first line names the output file, which is why
  // a capture starting with "../x" is refused.
  const std::string cap = "PROG\n\x80 \"abc\"\n";
  // clang-format off
  const FileRunCase cases[] = {
      {"/EPP with /APPDEL: locates, then writes nothing", {{"lib.app", lib_ab}},
       {"lib.app", "out.txt", "/EPP1:A", "/APPDEL:A"}, 0, {{"lib.app", lib_ab}}},
      {"/EPP with /APPDEL: in place writes nothing", {{"lib.app", lib_ab}}, {"lib.app", "/APPDEL:A", "/EPP1:B"}, 0,
       {{"lib.app", lib_ab}}},
      {"/EPP with /APPDEL: reports the lookup", {{"lib.app", lib_ab}}, {"lib.app", "/APPDEL:A", "/EPP1:Z"}, 6,
       {{"lib.app", lib_ab}}, "Fehler: APP-Variable Z existiert nicht !"},
      {"/T28: with /EPP: capture header mode, body extracted", {{"cap.bin", cap}},
       {"cap.bin", "out.txt", "/T28:3", "/EPP1:A"}, 0, {{"out.txt", "%%HP: T(1)A(D)F(.);\r\n\x80 \"abc\"\n"}}},
      {"/T28: with /EPP on an APP file stops at its first directive", {{"lib.app", lib_ab}},
       {"lib.app", "out.txt", "/EPP0:A", "/T28:2"}, 0, {{"out.txt", "%%HP: T(2)A(D)F(.);\r\n"}}},
      {"/APPDEL: with /T28: writes nothing", {{"cap.bin", cap}}, {"cap.bin", "out.txt", "/T28:3", "/APPDEL:A"}, 0,
       {{"cap.bin", cap}}},
      {"/APPDEL: with /T28: /PNAME writes nothing", {{"cap.bin", cap}}, {"cap.bin", "/T28:3", "/PNAME", "/APPDEL:A"},
       0, {{"cap.bin", cap}}},
      {"/APPDEL: with /T28: still refuses a bad name", {{"cap.bin", "../x\n1\n"}},
       {"cap.bin", "/APPDEL:A", "/T28:3", "/PNAME"}, 1, {},
       "Fehler: Datei ../X kann nicht \xc3\xbc" "berschrieben werden !"},
      {"/APP with /EPP: the located body as an entry", {{"lib.app", lib_ab}}, {"lib.app", "new.app", "/APP", "/EPP1:A"},
       0, {{"lib.app", lib_ab}, {"new.app", kHead + "//\r\n/Var A\r\n"}}},
      {"/APP after /EPP resets the name to the source word", {{"lib.app", lib_ab}},
       {"lib.app", "new.app", "/EPP1:A", "/APP"}, 6, {{"lib.app", lib_ab}},
       "Fehler: APP-Variable LIB.APP existiert nicht !"},
      {"/APPDEL: with /APP removes", {{"lib.app", lib_ab}}, {"lib.app", "/APP", "/APPDEL:A"}, 0,
       {{"lib.app", kHead + entry("B", "1\r\n")}}},
      {"/APPDEL: with /APP into another file", {{"lib.app", lib_ab}}, {"lib.app", "new.app", "/APP:Q", "/APPDEL:B"}, 0,
       {{"lib.app", lib_ab}, {"new.app", kHead + entry("A")}}},
      {"/APP after /APPDEL: removes the source word", {{"lib.app", lib_ab}}, {"lib.app", "/APPDEL:A", "/APP"}, 6,
       {{"lib.app", lib_ab}}, "Fehler: APP-Variable LIB.APP existiert nicht !"},
      {"/T28: before /APP: refused by the later word", {{"src.txt", kSource}}, {"src.txt", "lib.app", "/T28:3", "/app:x"},
       9, {}, "Fehler: Ung\xc3\xbcltige Option /APP:X !"},
      {"/CREATE cancels /MERGE", {{"src.txt", kSource}, {"lib.app", lib_ab}},
       {"src.txt", "lib.app", "/MERGE", "/APP:P", "/CREATE"}, 0, {{"lib.app", kHead + entry("P")}}},
      {"/MERGE after /LINK adds the body", {{"src.txt", kSource}, {"lib.app", lib_ab}},
       {"src.txt", "lib.app", "/APP:P", "/LINK", "/MERGE"}, 0, {{"lib.app", lib_ab + entry("P")}}},
      {"/LINK /OVER replaces the entry by a link", {{"src.txt", kSource}, {"lib.app", lib_ab}},
       {"src.txt", "lib.app", "/APP:A", "/LINK", "/OVER"}, 0,
       {{"lib.app", kHead + entry("B", "1\r\n") + "//\r\n/Var A\r\n/Link src.txt\r\n"}}},
      {"/OVER without /MERGE writes a new file", {{"src.txt", kSource}, {"lib.app", lib_ab}},
       {"src.txt", "lib.app", "/APP:A", "/OVER"}, 0, {{"lib.app", kHead + entry("A")}}},
      {"/DREM alone changes nothing", {{"src.txt", kSource}}, {"src.txt", "out.txt", "/T48:3", "/DREM"}, 0,
       {{"out.txt", "%%HP: T(3)A(R)F(,);\r\n\\<< 1 \\>>\r\n"}}},
      {"extraction in place keeps the APP file", {{"lib.app", lib_ab}}, {"lib.app", "/EPP1:B"}, 1,
       {{"lib.app", lib_ab}}, "Fehler: Datei LIB.APP kann nicht \xc3\xbc" "berschrieben werden !"},
      {"removal through another spelling is in place", {{"lib.app", lib_ab}}, {"lib.app", "./lib.app", "/APPDEL:A"}, 0,
       {{"lib.app", kHead + entry("B", "1\r\n")}}},
      {"APP entry through another spelling is in place", {{"src.txt", kSource}}, {"src.txt", "./src.txt", "/APP:P"}, 0,
       {{"src.txt", kHead + entry("P")}}},
      {"merge through another spelling", {{"lib.app", "%%HP: T(3);\r\n//\r\n/Var A\r\n1\r\n"}},
       {"lib.app", "./lib.app", "/APP:P", "/MERGE"}, 0,
       {{"lib.app", "%%HP: T(3);\r\n//\r\n/Var A\r\n1\r\n//\r\n/Var P\r\n\\047/\r\n\\047Var A\r\n1\r\n"}}},
      {"link through another spelling", {{"src.txt", kSource}}, {"src.txt", "./src.txt", "/APP:P", "/LINK"}, 4,
       {{"src.txt", kSource}}, "Fehler: Ung\xc3\xbcltige APP-Datei ./SRC.TXT !"},
      {"extraction through another spelling", {{"lib.app", "%%HP: T(3);\r\n//\r\n/Var B\r\n1\r\n"}},
       {"lib.app", "./lib.app", "/EPP1:B"}, 0, {{"lib.app", "%%HP: T(1)A(D)F(.);\r\n1\r\n"}}},
      {"capture through another spelling", {{"cap.bin", cap}}, {"cap.bin", "./cap.bin", "/T28:3"}, 0,
       {{"cap.bin", "%%HP: T(3)A(D)F(.);\r\n\\160 \"abc\"\r\n"}}},
  };
  // clang-format on
  for (const auto& c : cases) check_file_run(c);
}

// A merge keeps what its target held, or refuses: a file that is no APP
// file (a program, a text) stays byte for byte; a file with nothing to
// lose (empty, or a head block whose last variable was removed) becomes
// the new APP file. The same for every word that merges.
TEST(AppRun, MergeIntoWhatIsNoAppFile) {
  // There is no /Var line here but there is content to lose, so each merging word must refuse the
  // file with exit code 4 and leave its bytes alone.
  const std::string program = "%%HP: T(3)A(D)F(.);\r\n\\<< 2 SQ \\>>\r\n";
  // Its settings are not the source's: replaced, not appended to.
  const std::string head_block = "// HP 48 Program Development Link Application\r\n//\r\n/Angle Grads\r\n";
  // What /LINK adds: the path of the source in place of a body, so the program text itself does
  // not appear in the APP file.
  const std::string linked = "//\r\n/Var P\r\n/Link src.txt\r\n";
  const struct {
    const char* word;
    std::vector<std::string> options;
    std::string added;  // the entry a new APP file gets
  } merges[] = {
      {"/MERGE", {"/MERGE"}, entry("P")},
      {"/LINK", {"/LINK"}, linked},
      {"/MERGE /OVER", {"/MERGE", "/OVER"}, entry("P")},
  };
  // Three words meet three targets, nine runs in all. For the empty file and the lone head block
  // the result must equal a newly created file, so the Grads setting of the old head block gives
  // way to the Radians of kSource.
  for (const auto& m : merges) {
    std::vector<std::string> args{"src.txt", "victim.txt", "/APP:P"};
    args.insert(args.end(), m.options.begin(), m.options.end());
    // clang-format off
    const FileRunCase cases[] = {
        {m.word, {{"src.txt", kSource}, {"victim.txt", program}}, args, 4, {{"victim.txt", program}},
         "Fehler: Ung\xc3\xbcltige APP-Datei VICTIM.TXT !"},
        {m.word, {{"src.txt", kSource}, {"victim.txt", ""}}, args, 0, {{"victim.txt", kHead + m.added}}},
        {m.word, {{"src.txt", kSource}, {"victim.txt", head_block}}, args, 0, {{"victim.txt", kHead + m.added}}},
    };
    // clang-format on
    for (const auto& c : cases) check_file_run(c);
  }
}

// Writes a program into an APP file and extracts it in the mode it came in, which must give back
// the same bytes, header included. Whatever the entry had to escape on the way in has to be undone
// on the way out.
TEST(AppRun, AddThenExtractGivesTheSameFileInEveryMode) {
  // One program for each of the modes 0 to 3. Between them they hold line feeds without CR, a line
  // starting with a slash, a string running over two lines and backslashes, which are the places
  // where a conversion could change bytes.
  const std::string bodies[] = {
      "%%HP: T(0)A(G)F(.);\r\n\xab \"two\nlines\" @ c @ / \\ \xa0 \xbb\n",
      "%%HP: T(1)A(D)F(.);\r\n/ \"a\tb\r\nc\" C$ 3 x\r\ny \x8d\r\n",
      "%%HP: T(2)A(R)F(,);\r\n\xab \\\\ \\-> \xbb\r\n",
      "%%HP: T(3)A(D)F(.);\r\n\\<< \\Gm \\160 \"\\\\\" \\>>\r\n",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    ScopedTempDir dir;
    write_file(dir.file("src.txt"), body);
    ASSERT_EQ(run_kestrel({"src.txt", "lib.app", "/APP:V"}, {.cwd = dir.path}).exit_code, 0);
    // Index 8 is the digit in "%%HP: T(n)", after the six bytes of "%%HP: " and the two of "T(".
    // The third program thus gives "/EPP2:V". The sum starts from a std::string because adding a
    // char to a literal would move a pointer instead of appending.
    std::string mode = std::string("/EPP") + body[8] + ":V";
    ASSERT_EQ(run_kestrel({"lib.app", "out.txt", mode}, {.cwd = dir.path}).exit_code, 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), body);
  }
}

TEST(AppRun, RemovalInAReadOnlyDirectoryLeavesTheFile) {
  if (!kPermissionBits) GTEST_SKIP() << "Windows directories have no write permission to take away";
  ScopedTempDir dir;
  // The write permission is taken from a directory inside the temporary one, so the outer
  // directory stays writable and its listing can show any stray file.
  std::filesystem::create_directory(fs_path(dir.file("ro")));
  const std::string lib = kHead + entry("A") + entry("B");
  write_file(dir.file("ro/lib.app"), lib);
  // The program runs as nobody because root is not held back by permission bits; nobody must
  // therefore be able to reach these files.
  give_to_nobody(dir.path);
  // Without write permission on the directory no file can be created or renamed in it, whatever
  // the mode of lib.app itself allows.
  chmod(dir.file("ro").c_str(), 0555);
  RunResult r = run_kestrel({"ro/lib.app", "/APPDEL:A"}, {.cwd = dir.path, .as_nobody = true});
  // Put back before any check, so a failing expectation cannot leave behind a directory that
  // resists deletion.
  chmod(dir.file("ro").c_str(), 0755);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(read_file(dir.file("ro/lib.app")), lib);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"ro"});
}

}  // namespace
}  // namespace kestrel::test
