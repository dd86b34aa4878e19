// HP 28 captures end to end, the name line with /PNAME included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace kestrel::test {
namespace {

// The captures below carry no angle or fraction mark of their own, yet every converted file gets
// A(D)F(.) in its header. The line ends in CR LF although the captures use LF alone.
const std::string kHeader3 = "%%HP: T(3)A(D)F(.);\r\n";

// A capture's first line is its name and stays out of the converted text. With /PNAME that name
// becomes the target, even over a second file word. The rows with exit code 1 are names that must
// be refused: a path leading upwards, "..", a leading dot, an empty name and control bytes. A CR
// before the line feed counts as part of the name, so a capture with CR LF line ends is refused
// too, and the message shows the CR as a question mark.
TEST(Hp28Run, CapturesAndTheirNames) {
  const std::string cap = "PROG\n\x80 \"abc\"\n";
  // The capture's byte 80 becomes code 160: written \160 in mode 3 here, and as the single byte A0
  // in the mode 0 row.
  const std::string converted = kHeader3 + "\\160 \"abc\"\r\n";
  // clang-format off
  const FileRunCase cases[] = {
      {"import into mode 3", {{"cap.bin", cap}}, {"cap.bin", "out.txt", "/T28:3"}, 0, {{"out.txt", converted}}},
      {"import into mode 0", {{"cap.bin", cap}}, {"cap.bin", "out.txt", "/t28:0"}, 0,
       {{"out.txt", "%%HP: T(0)A(D)F(.);\r\n\xa0 \"abc\"\r\n"}}},
      {"bad mode number", {{"cap.bin", cap}}, {"cap.bin", "out.txt", "/T28:4"}, 8, {},
       "Fehler: Ung\xc3\xbcltiger Umsetzungscode /T28:4 !"},
      {"invalid sequence creates no separate target", {{"cap.bin", "N\n1 \x1b\x01 2\n"}},
       {"cap.bin", "out.txt", "/T28:3"}, 7, {}, "Fehler: Ung\xc3\xbcltige Sequenz in Datei CAP.BIN !"},
      {"invalid sequence leaves an existing separate target", {{"cap.bin", "N\n1 \x1b\x01 2\n"}, {"out.txt", "old"}},
       {"cap.bin", "out.txt", "/T28:3"}, 7, {{"out.txt", "old"}}, "Fehler: Ung\xc3\xbcltige Sequenz in Datei CAP.BIN !"},
      {"invalid sequence in place leaves the capture", {{"cap.bin", "N\n1 \x1b"}}, {"cap.bin", "/T28:3"}, 7,
       {{"cap.bin", "N\n1 \x1b"}}, "Fehler: Ung\xc3\xbcltige Sequenz in Datei CAP.BIN !"},
      {"capture converted in place", {{"cap.bin", cap}}, {"cap.bin", "/T28:3"}, 0, {{"cap.bin", converted}}},
      {"name from the first line, second word ignored", {{"cap.bin", cap}}, {"cap.bin", "out.txt", "/T28:3", "/PNAME"},
       0, {{"PROG", converted}}},
      {"name that climbs out of the directory", {{"cap.bin", "../x\n1\n"}}, {"cap.bin", "/T28:3", "/PNAME"}, 1, {},
       "Fehler: Datei ../X kann nicht \xc3\xbc" "berschrieben werden !"},
      {"name with control bytes is shown with ?", {{"cap.bin", "a\x1b[2Jb\n1\n"}}, {"cap.bin", "/T28:3", "/PNAME"}, 1,
       {}, "Fehler: Datei A?[2JB kann nicht \xc3\xbc" "berschrieben werden !"},
      {"name line ending in CR LF", {{"cap.bin", "PROG\r\n1\n"}}, {"cap.bin", "/T28:3", "/PNAME"}, 1, {},
       "Fehler: Datei PROG? kann nicht \xc3\xbc" "berschrieben werden !"},
      {"hidden file name", {{"cap.bin", ".bashrc\n1\n"}, {".bashrc", "mine"}}, {"cap.bin", "/T28:3", "/PNAME"}, 1,
       {{".bashrc", "mine"}}, "Fehler: Datei .BASHRC kann nicht \xc3\xbc" "berschrieben werden !"},
      {"the parent directory", {{"cap.bin", "..\n1\n"}}, {"cap.bin", "/T28:3", "/PNAME"}, 1, {},
       "Fehler: Datei .. kann nicht \xc3\xbc" "berschrieben werden !"},
      {"empty name", {{"cap.bin", "\n1\n"}}, {"cap.bin", "/T28:3", "/PNAME"}, 1, {},
       "Fehler: Datei  kann nicht \xc3\xbc" "berschrieben werden !"},
      {"name equal to the source in another spelling", {{"CAPTURE", "CAPTURE\n\x80\n"}},
       {"./CAPTURE", "/T28:3", "/PNAME"}, 0, {{"CAPTURE", kHeader3 + "\\160\r\n"}}},
      {"name equal to the source, invalid sequence", {{"CAPTURE", "capture\n\x1b\x02"}},
       {"CAPTURE", "/T28:3", "/PNAME"}, 7, {{"CAPTURE", "capture\n\x1b\x02"}},
       "Fehler: Ung\xc3\xbcltige Sequenz in Datei CAPTURE !"},
  };
  // clang-format on
  for (const auto& c : cases) check_file_run(c);
}

// A name that is a symbolic link would let the capture write wherever it
// points: refused, the link and the file it names untouched.
TEST(Hp28Run, NameThatIsASymbolicLinkIsRefused) {
  if (!kSymbolicLinks) GTEST_SKIP() << "no symbolic links";
  // The dangling link needs its own round: a test for existence that follows links would report
  // that PROG is not there, and writing to it would then create "missing".
  for (const char* points_to : {"victim", "missing"}) {
    SCOPED_TRACE(points_to);
    ScopedTempDir dir;
    write_file(dir.file("cap.bin"), "PROG\n1\n");
    write_file(dir.file("victim"), "mine");
    // The link's target is relative, so it is resolved from the directory that holds the link,
    // which is the scratch directory.
    std::filesystem::create_symlink(points_to, fs_path(dir.file("PROG")));
    RunResult r = run_kestrel({"cap.bin", "/T28:3", "/PNAME"}, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, 1);
    // The literal is split after \xbc because the "b" that follows is a hexadecimal digit and
    // would be read as part of the escape.
    EXPECT_NE(r.out.find("Datei PROG kann nicht \xc3\xbc"
                         "berschrieben werden !"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir.file("victim")), "mine");
    // In the second round this also shows that nothing was created through the dangling link, and
    // in both that no temporary stayed behind.
    EXPECT_EQ(dir.listing(), (std::vector<std::string>{"PROG", "cap.bin", "victim"}));
    // Reading the file through PROG would not tell a kept link from one replaced by a copy, so the
    // link itself is read.
    EXPECT_EQ(std::filesystem::read_symlink(fs_path(dir.file("PROG"))), points_to);
  }
}

}  // namespace
}  // namespace kestrel::test
