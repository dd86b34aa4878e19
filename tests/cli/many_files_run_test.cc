// "--each": the one-word job for many files, each failure its own message;
// "--info": what each file is, nothing changed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace kestrel::test {
namespace {

// The same one-line program as kMode3: its guillemets, one byte each here, become \<< and \>> in
// mode 3. The header changes only its mode digit, from T(1) to T(3).
const std::string kMode1 = "%%HP: T(1)A(D)F(.);\r\n\xab 1 \xbb\r\n";
// The angle and the fraction mark differ from those in kMode1, so a setting carried over from
// a.txt into b.txt would show in the header. The string runs over a line end, which must survive
// the conversion as it is.
const std::string kMode1b = "%%HP: T(1)A(R)F(,);\r\n\"x\r\ny\"\r\n";
const std::string kMode3 = "%%HP: T(3)A(D)F(.);\r\n\\<< 1 \\>>\r\n";
const std::string kMode3b = "%%HP: T(3)A(R)F(,);\r\n\"x\r\ny\"\r\n";
// The opening lines of an APP file for a source whose header says A(D)F(.). It serves as expected
// output for /APP and as input for --info, where the angle and fraction mark in the listing come
// from these lines.
const std::string kHead =
    "// HP 48 Program Development Link Application\r\n//\r\n/Angle Degrees\r\n/FractionMark .\r\n"
    "/InstallDir\r\n/AutoExec\r\n";

// Runs each command line in a directory holding the same eight files, then compares the exit code,
// both output streams and the files named in the case. A refused option word must stop the run
// before the first file is converted, so those cases expect a.txt and b.txt with their old bytes.
TEST(EachRun, EveryFileItsOwnJob) {
  const std::string bad_header = message_text(3, "");
  const struct {
    const char* what;
    std::string script;
    int code;
    // Standard output gets the banner once for the whole run, then one message per failed file in
    // the order of the words. These messages show the name in capitals (NIX.TXT), while those on
    // standard error keep it as typed (nix.txt).
    std::string out;
    std::string err;
    // Only the files named here have their bytes compared; any other file is covered just by the
    // count of directory entries. A new case should therefore name each file it means to protect.
    std::map<std::string, std::string> after;
    // clang-format off
  } cases[] = {
      {"three files", "$K --each a.txt b.txt c.txt /T48:3", 0, kBanner, "",
       {{"a.txt", kMode3}, {"b.txt", kMode3b}, {"c.txt", kMode3}}},
      {"a missing file among three", "$K --each a.txt nix.txt b.txt /T48:3", 2, kBanner + message_text(2, "NIX.TXT"),
       "kestrel: nix.txt: No such file or directory\n", {{"a.txt", kMode3}, {"b.txt", kMode3b}}},
      {"the first failure's exit code", "$K --each bad.txt nix.txt a.txt /T48:3", 3,
       kBanner + bad_header + message_text(2, "NIX.TXT"),
       "kestrel: bad.txt: no valid transfer header; the first line is \"some junk\"\n"
       "kestrel: nix.txt: No such file or directory\n",
       {{"a.txt", kMode3}, {"bad.txt", "some junk\r\n"}}},
      // A failed job leaves the file as it was: a lock it still held would
      // make the second job on that file wait for ever.
      {"one failing file twice: each job gives up its lock", "timeout 20 $K --each bad.txt bad.txt /T48:3", 3,
       kBanner + bad_header + bad_header,
       "kestrel: bad.txt: no valid transfer header; the first line is \"some junk\"\n"
       "kestrel: bad.txt: no valid transfer header; the first line is \"some junk\"\n",
       {{"bad.txt", "some junk\r\n"}}},
      // The first file ends inside a string; the second is read as if alone.
      {"each file read from a fresh start", "$K --each open.txt two.txt /T48:1", 0, kBanner, "",
       {{"open.txt", "%%HP: T(1);\r\n\"abc\r\n"}, {"two.txt", "%%HP: T(1);\r\n1\r\n\"x\r\ny\" @ c\r\n @\r\n"}}},
      {"options before the files", "$K --each /T48:3 a.txt b.txt", 0, kBanner, "",
       {{"a.txt", kMode3}, {"b.txt", kMode3b}}},
      {"an APP file from each", "$K --each a.txt c.txt /APP:P", 0, kBanner, "",
       {{"a.txt", kHead + "//\r\n/Var P\r\n\\<< 1 \\>>\r\n"}, {"c.txt", kHead + "//\r\n/Var P\r\n\\<< 1 \\>>\r\n"}}},
      {"a word that makes no sense per file", "$K --each a.txt b.txt /T28:3 /PNAME", 9,
       kBanner + "\nFehler: Ung\xc3\xbcltige Option /PNAME !\n", "", {{"a.txt", kMode1}, {"b.txt", kMode1b}}},
      // Standard input converted "in place" would put the banner and the
      // other files' messages into its result.
      {"standard input among the files", "$K --each a.txt - b.txt /T48:3 < a.txt", 9,
       kBanner + "\nFehler: Ung\xc3\xbcltige Option - !\n", "", {{"a.txt", kMode1}, {"b.txt", kMode1b}}},
      {"an unrecognised word before any file", "$K --each a.txt b.txt /T48:3 /bogus", 9,
       kBanner + "\nFehler: Ung\xc3\xbcltige Option /BOGUS !\n",
       "kestrel: /bogus: no such option; kestrel --help lists them\n", {{"a.txt", kMode1}, {"b.txt", kMode1b}}},
      {"a bad mode before any file", "$K --each a.txt b.txt /T48:7", 8,
       kBanner + "\nFehler: Ung\xc3\xbcltiger Umsetzungscode (null) !\n",
       "kestrel: /T48:7: translation modes are 0 to 3\n",
       {{"a.txt", kMode1}, {"b.txt", kMode1b}}},
      {"no file", "$K --each /T48:3", 11, kBanner + "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n",
       "Try 'kestrel --help' for more.\n", {}},
      {"a variable name upper-cased in one message stays for the next",
       "$K --each lib1.app lib2.app /APPDEL:a", 6, kBanner + "\nFehler: APP-Variable A existiert nicht !\n",
       "kestrel: a: names are matched exactly, letter case included; kestrel --info lib1.app lists them\n",
       {{"lib1.app", "//\r\n/Var B\r\n1\r\n"}, {"lib2.app", "//\r\n/Var B\r\n1\r\n"}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The EXPECT checks below let the loop go on after a failure, so this text is what tells which
    // case a failure belongs to.
    SCOPED_TRACE(c.what);
    // Each case needs its own directory because --each writes its results over the sources: an
    // a.txt left in mode 3 by one case would be the wrong input for the next.
    ScopedTempDir dir;
    // lib1.app has no variable "a" and lib2.app has one in lower case. With /APPDEL:a the first
    // file fails with a message that shows "A"; the second must still be searched for "a", so that
    // only B remains in it.
    const std::map<std::string, std::string> before = {{"a.txt", kMode1},
                                                       {"b.txt", kMode1b},
                                                       {"c.txt", kMode1},
                                                       {"bad.txt", "some junk\r\n"},
                                                       {"lib1.app", "//\r\n/Var B\r\n1\r\n"},
                                                       {"lib2.app", "//\r\n/Var a\r\n1\r\n//\r\n/Var B\r\n1\r\n"},
                                                       {"open.txt", "%%HP: T(1);\r\n\"abc\r\n"},
                                                       {"two.txt", "%%HP: T(2);\r\n1\r\n\"x\r\ny\" @ c\r\n @\r\n"}};
    for (const auto& [name, bytes] : before) write_file(dir.file(name), bytes);
    ShellRun r = sh(c.script, dir.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [name, bytes] : c.after) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
    // The count must stay at eight: a temporary file left behind, or a nix.txt created by the
    // failed job, would make it nine.
    EXPECT_EQ(dir.listing().size(), before.size()) << "no temporary, nothing stray";
  }
}

// With /SHELL both output streams stay empty and the message goes to descriptor 3, which the shell
// sends to the file "hand". Two of the three files fail, but only the first failure is handed
// back, and the good file between them is still converted.
TEST(EachRun, ShellModeHandsBackTheFirstFailure) {
  ScopedTempDir dir;
  write_file(dir.file("a.txt"), kMode1);
  write_file(dir.file("bad.txt"), "some junk\r\n");
  ShellRun r = sh("$K --each nix.txt a.txt bad.txt /T48:3 /SHELL 3>hand", dir.path);
  // The failures here come as 2, then 3; in the table above bad.txt and nix.txt give 3, then 2,
  // and the result is 3. Only together do the two orders show that the first code counts, and not
  // the last, the largest or the smallest.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The literal is split after \x94 because a hex escape takes in every hex digit that follows,
  // and the "ff" of the next part would be read as more of it. The byte is the o-umlaut of code
  // page 437, where the messages on standard output use UTF-8.
  const std::string text =
      "Fehler: Datei NIX.TXT kann nicht ge\x94"
      "ffnet werden !\n";
  // The message is preceded by one byte holding its length, line end included: 51 for this text.
  // One byte can count no further than 255. Comparing the whole file also shows that no message
  // for bad.txt follows.
  EXPECT_EQ(read_file(dir.file("hand")), std::string(1, static_cast<char>(text.size())) + text);
  EXPECT_EQ(read_file(dir.file("a.txt")), kMode3);
}

// Looks at files of every kind the listing tells apart and expects no banner, only one description
// per file. The sources are compared again afterwards, since --info must not write.
TEST(InfoRun, WhatEachFileIs) {
  // FIRST has a body of 9 characters and a CR LF, hence the 11 bytes in its listing. TENNIS has a
  // link line in place of a body, and the Ctrl-Z after it must not turn up in the link's name.
  const std::string lib = kHead +
                          "//\r\n/Var FIRST\r\n\\<< 1 \\>>\r\n//\r\n/Var TENNIS\r\n/Link C:\\HP\\TENNIS.TXT\r\n\x1a";
  // clang-format off
  const std::map<std::string, std::string> files = {
      {"prog.txt", kMode1},
      {"utf8.txt", "%%HP: T(0)A(G)F(,);\n\"Descri\xc3\xa7\xc3\xa3o\"\n"},
      {"lib.app", lib},
      {"mail.txt", "From: a@b\nTo: c@d\nSubject: x\nDate: y\n\nHere:\n%%HP: T(3)A(D)F(.);\n1\n"},
      {"empty.txt", ""},
      {"bom.txt", "\xef\xbb\xbf%%HP: T(0)A(D)F(.);\n1\n"},
      {"area.bin", "AREA\n\x92 \x8d r\n  \x93\n"},
      {"note.txt", "Two words\nand more\n"},
  };
  // clang-format on
  const struct {
    const char* what;
    // Put into the command line without quotes, so the shell splits it: three names become three
    // arguments, '' becomes one empty argument, and an empty string here gives no argument at all,
    // which ends in the usage text and code 11.
    std::string words;
    // A directory, a FIFO or a device gives 2 just as a missing file does, although its line goes
    // to standard output and only the missing file's goes to standard error.
    int code;
    // Variable names are padded to the longest one and followed by two spaces: FIRST, one letter
    // shorter than TENNIS, has three spaces after it.
    std::string out;
    std::string err;
  } cases[] = {
      {"a transfer file", "prog.txt", 0, "prog.txt: transfer file, mode 1, angle D, fraction mark .\n", ""},
      {"a transfer file in UTF-8", "utf8.txt", 0,
       "utf8.txt: transfer file, mode 0, angle G, fraction mark ,, text in UTF-8 (read it with /FROMUTF8)\n", ""},
      {"an APP file with a linked entry", "lib.app", 0,
       "lib.app: APP file, angle Degrees, fraction mark ., 2 variables\n"
       "  FIRST   11 bytes\n"
       "  TENNIS  linked to C:\\HP\\TENNIS.TXT\n",
       ""},
      {"a mail with the header on line 7", "mail.txt", 0, "mail.txt: no transfer header, a header on line 7\n", ""},
      {"an empty file", "empty.txt", 0, "empty.txt: empty, no transfer header\n", ""},
      {"a transfer file behind a byte-order mark", "bom.txt", 0,
       "bom.txt: transfer file in UTF-8 behind a byte-order mark (read it with /FROMUTF8)\n", ""},
      {"a missing file among others", "prog.txt nix.txt mail.txt", 2,
       "prog.txt: transfer file, mode 1, angle D, fraction mark .\n"
       "mail.txt: no transfer header, a header on line 7\n",
       "kestrel: nix.txt: No such file or directory\n"},
      {"an empty word, quoted as a run quotes it", "''", 2, "", "kestrel: '': No such file or directory\n"},
      {"an HP 28 capture", "area.bin", 0, "area.bin: possibly an HP 28 capture (name line \"AREA\")\n", ""},
      {"a text whose first line is no name", "note.txt", 0, "note.txt: no transfer header\n", ""},
      {"no file word", "", 11, "", "Usage: kestrel --info file...\nTry 'kestrel --help' for more.\n"},
      // No regular file is read, nor waited on: a FIFO without a writer, a
      // device that never ends. A large file is looked at only as far as
      // its first lines tell.
      {"a directory", ".", 2, ".: a directory, not read\n", ""},
      {"a FIFO without a writer", "fifo", 2, "fifo: a FIFO, not read\n", ""},
      {"devices", "/dev/zero /dev/urandom", 2,
       "/dev/zero: a character device, not read\n/dev/urandom: a character device, not read\n", ""},
      {"a large sparse file", "sparse", 0, "sparse: no transfer header, looked no further than its first 16 MiB\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    for (const auto& [name, bytes] : files) write_file(dir.file(name), bytes);
    // The FIFO and the 4 GiB sparse file are made by the shell, as write_file only stores given
    // bytes. If the program waits on one of them, timeout ends it and its status 124 fails the
    // case. The status is kept in c because rm would replace it, and both files are removed so
    // that the count below sees only the written ones.
    ShellRun r = sh(
        "mkfifo fifo && truncate -s 4G sparse && timeout 20 $K --info " + c.words + "; c=$?; rm fifo sparse; exit $c",
        dir.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [name, bytes] : files) EXPECT_EQ(read_file(dir.file(name)), bytes) << "nothing changed";
    EXPECT_EQ(dir.listing().size(), files.size());
  }
}

// How the listing reads an APP file's entries: the name and the link as
// written, without their line ends; a body counted to the next entry.
TEST(InfoRun, TheVariablesOfAnAppFile) {
  // Of the 300 letters the listing shows 250, which with "/Var " fill a piece of 255 characters.
  // The other 50 are counted as body: 50 + 2 for the line end + 3 for "1" and its CR LF gives the
  // 55 bytes expected below.
  const std::string long_name(300, 'n');
  const struct {
    const char* what;
    std::string app;
    // A link counts only directly after the /Var line. After a body line it is body: 3 bytes for
    // "1" and 13 for "/Link a.txt", each with its CR LF, make 16. After a separator it belongs to
    // no entry, so A has 0 bytes. A final Ctrl-Z is not counted.
    std::string out;
  } cases[] = {
      {"a second link line", kHead + "//\r\n/Var A\r\n/Link a.txt\r\n/Link b.txt\r\n",
       "lib.app: APP file, angle Degrees, fraction mark ., 1 variable\n  A  linked to a.txt\n"},
      {"a link line after a body line", kHead + "//\r\n/Var A\r\n1\r\n/Link a.txt\r\n",
       "lib.app: APP file, angle Degrees, fraction mark ., 1 variable\n  A  16 bytes\n"},
      {"a link line after a separator", kHead + "//\r\n/Var A\r\n//\r\n/Link a.txt\r\n",
       "lib.app: APP file, angle Degrees, fraction mark ., 1 variable\n  A  0 bytes\n"},
      {"line ends of LF alone and doubled CRs", kHead + "//\n/Var A\r\r\n/LINK a.txt\r\r\n//\n/Var B\n1\n",
       "lib.app: APP file, angle Degrees, fraction mark ., 2 variables\n  A  linked to a.txt\n  B  2 bytes\n"},
      {"a name longer than a line piece", kHead + "//\r\n/Var " + long_name + "\r\n1\r\n",
       "lib.app: APP file, angle Degrees, fraction mark ., 1 variable\n  " + long_name.substr(0, 250) + "  " +
           "55 bytes\n"},
      {"no variable", kHead, "lib.app: APP file, angle Degrees, fraction mark ., 0 variables\n"},
      {"settings after the first entry", "//\r\n/Var A\r\n/Angle Radians\r\n",
       "lib.app: APP file, 1 variable\n  A  16 bytes\n"},
      {"a final Ctrl-Z", kHead + "//\r\n/Var A\r\n12\x1a",
       "lib.app: APP file, angle Degrees, fraction mark ., 1 variable\n  A  2 bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("lib.app"), c.app);
    ShellRun r = sh("$K --info lib.app", dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace kestrel::test
