// The built program end to end: console text, hand-back bytes, exit codes
// and the files it leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Each row is run twice, once for the console and once with /SHELL. The two texts are kept apart
// because they encode umlauts differently: the console gets ü as the two bytes C3 BC, the
// hand-back as the single byte 81, so their lengths differ too.
struct MessageCase {
  const char* what;
  std::vector<std::string> args;  // "@" stands for the scratch directory
  int code;
  // When this is empty and the code is 1 or 2, the text names a scratch path known only at run
  // time, so the loop below builds both forms.
  std::string console;  // after the banner
  std::string shell;    // the text handed back, without its count byte
};

// Only a leading "@" is replaced: "@/good.txt" becomes a file in the scratch directory and "@"
// alone the directory itself. The size check lets an empty word through unchanged.
std::vector<std::string> expand(const std::vector<std::string>& args, const ScopedTempDir& dir) {
  std::vector<std::string> out;
  for (const auto& a : args) out.push_back(a.size() > 0 && a[0] == '@' ? dir.path + a.substr(1) : a);
  return out;
}

TEST(Run, MessagesInConsoleAndShellForm) {
  // clang-format off
  const MessageCase cases[] = {
      {"no file word", {}, 11, "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n",
       "Syntax: kestrel quelldatei [zieldatei] [optionen]\n"},
      {"no file word beats a bad option", {"/bogus"}, 11, "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n",
       "Syntax: kestrel quelldatei [zieldatei] [optionen]\n"},
      {"unrecognised option, upper-cased", {"a", "-xyz\xc3\xa4"}, 9, "\nFehler: Ung\xc3\xbcltige Option /XYZ\xc3\xa4 !\n",
       "Fehler: Ung\x81ltige Option /XYZ\xc3\xa4 !\n"},
      {"third file word", {"a", "b", "c"}, 9, "\nFehler: Ung\xc3\xbcltige Option C !\n",
       "Fehler: Ung\x81ltige Option C !\n"},
      {"bad mode after two words", {"a", "b", "/t48:4"}, 8, "\nFehler: Ung\xc3\xbcltiger Umsetzungscode /T48:4 !\n",
       "Fehler: Ung\x81ltiger Umsetzungscode /T48:4 !\n"},
      {"bad mode first names the second file word", {"/T48:7", "a", "b"}, 8,
       "\nFehler: Ung\xc3\xbcltiger Umsetzungscode B !\n", "Fehler: Ung\x81ltiger Umsetzungscode B !\n"},
      {"missing source", {"@/nix.txt", "@/out.txt", "/T48:3"}, 2, "", ""},
      {"bad header", {"@/bad.txt", "@/out.txt", "/T48:3"}, 3, "\nFehler: Ung\xc3\xbcltiger Header !\n",
       "Fehler: Ung\x81ltiger Header !\n"},
      {"full disk", {"@/good.txt", "/dev/full", "/T48:3"}, 1,
       "\nFehler: Datei /DEV/FULL kann nicht \xc3\xbc" "berschrieben werden !\n",
       "Fehler: Datei /DEV/FULL kann nicht \x81" "berschrieben werden !\n"},
      {"directory as target", {"@/good.txt", "@", "/T48:3"}, 1, "", ""},
      {"directory as source", {"@", "@/out.txt", "/T48:3"}, 2, "", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Tested on the unexpanded words, so a skipped row is skipped in both forms.
    if (!runs_here(c.args)) continue;
    SCOPED_TRACE(c.what);
    for (bool shell : {false, true}) {
      // A fresh directory for each form, so nothing the console run leaves can affect the /SHELL
      // run.
      ScopedTempDir dir;
      // This header has its fields but lacks the closing ";", which is what makes it invalid.
      write_file(dir.file("bad.txt"), "%%HP: T(1)A(D)F(.)\r\n1\r\n");
      write_file(dir.file("good.txt"), kMode1);
      std::vector<std::string> args = expand(c.args, dir);
      // Appended last so that the positions of the other words stay put. The mode error names the
      // third word, and a /SHELL placed earlier would change which word that is.
      if (shell) args.push_back("/SHELL");
      // The channel is open in the console form as well, so the empty r.shell expected there shows
      // that nothing was sent, not merely that nothing could be.
      RunResult r = run_kestrel(args, {.open_shell_fd = true});
      EXPECT_EQ(r.exit_code, c.code);
      std::string console = c.console, handed = c.shell;
      // The full-disk row also ends with 1 but brings its own text, since /dev/full does not
      // depend on the scratch path. Code 2 concerns the source, args[0], and code 1 the target,
      // args[1].
      if (c.code == 2 || (c.code == 1 && console.empty())) {
        // The word is the scratch path: build the text from it.
        std::string word = args[c.code == 2 ? 0 : 1];
        // Messages show words with only a to z raised; bytes of other letters stay as typed, as in
        // the /XYZ row of the table.
        for (auto& ch : word)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
        if (c.code == 2) {
          // The literal is split after \xb6 because the "f" that follows is a hex digit and would
          // be read as part of the escape. The other split literals here need it for the same
          // reason.
          console = "\nFehler: Datei " + word +
                    " kann nicht ge\xc3\xb6"
                    "ffnet werden !\n";
          handed = "Fehler: Datei " + word +
                   " kann nicht ge\x94"
                   "ffnet werden !\n";
        } else {
          console = "\nFehler: Datei " + word +
                    " kann nicht \xc3\xbc"
                    "berschrieben werden !\n";
          handed = "Fehler: Datei " + word +
                   " kann nicht \x81"
                   "berschrieben werden !\n";
        }
      }
      if (shell) {
        EXPECT_EQ(r.out, "");
        // The hand-back starts with one byte holding the length of the text after it.
        std::string expected = std::string(1, static_cast<char>(handed.size())) + handed;
        // A longer text is cut to 126 characters plus a line end, so the count is 127 and the
        // whole hand-back 128 bytes. Deep scratch paths can reach this.
        if (handed.size() > 127) expected = std::string(1, '\x7f') + handed.substr(0, 126) + "\n";
        EXPECT_EQ(r.shell, expected);
      } else {
        EXPECT_EQ(r.out, kBanner + console);
        EXPECT_EQ(r.shell, "");
      }
      // Several rows name out.txt as their target, and a run that fails on its source must not
      // have created it.
      EXPECT_FALSE(file_exists(dir.file("out.txt")));
    }
  }
}

TEST(Run, BadModeAfterOneWordShowsNull) {
  // With two words on the command line there is no third word to name.
  RunResult r = run_kestrel({"a", "/T48:-1"});
  // A mode below the range gets the same exit code as one above it, such as 4 or 7 in the table.
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, kBanner + "\nFehler: Ung\xc3\xbcltiger Umsetzungscode (null) !\n");
}

TEST(Run, ShellFormCountBytes) {
  RunResult r = run_kestrel({"/SHELL"}, {.open_shell_fd = true});
  ASSERT_FALSE(r.shell.empty());
  // The syntax line has 49 characters and a line end, which makes 50; with the count byte in front
  // 51 bytes arrive.
  EXPECT_EQ(static_cast<unsigned char>(r.shell[0]), 50);
  EXPECT_EQ(r.shell.size(), 51u);
}

TEST(Run, ShellTextCutToTheArea) {
  // With 200 letters the full text would be 14 + 200 + 30 = 244 bytes, well past the 127 that fit
  // behind the count byte.
  std::string word(200, 'q');
  RunResult r = run_kestrel({word, "/SHELL"}, {.open_shell_fd = true});
  EXPECT_EQ(r.exit_code, 2);
  ASSERT_EQ(r.shell.size(), 128u);
  EXPECT_EQ(static_cast<unsigned char>(r.shell[0]), 127);
  EXPECT_EQ(r.shell.substr(1, 14), "Fehler: Datei ");
  // The line end survives the cut because it takes the place of the last character kept.
  EXPECT_EQ(r.shell.back(), '\n');
}

TEST(Run, ShellWithoutChannelWritesNothing) {
  // Without the channel the message is dropped rather than sent to the console, and only the exit
  // code tells the caller what happened.
  RunResult r = run_kestrel({"/SHELL"});
  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(r.out, "");
}

TEST(Run, RoundTripModeOneThreeOne) {
  ScopedTempDir dir;
  write_file(dir.file("a.txt"), kMode1);
  RunResult r = run_kestrel({dir.file("a.txt"), dir.file("b.txt"), "/T48:3"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(read_file(dir.file("b.txt")), kMode3);
  // Starts from the file just written, so the comparison with kMode1 covers both directions. The
  // lower-case "-t48:1" also shows that dash and letter case do not matter.
  r = run_kestrel({dir.file("b.txt"), dir.file("c.txt"), "-t48:1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("c.txt")), kMode1);
}

TEST(Run, SuccessInShellModePrintsNothing) {
  ScopedTempDir dir;
  write_file(dir.file("a.txt"), kMode1);
  RunResult r = run_kestrel({dir.file("a.txt"), dir.file("b.txt"), "/T48:3", "/SHELL"}, {.open_shell_fd = true});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.shell, "");
}

TEST(Run, InPlaceConversionKeepsPermissionsAndLeavesNoTemporary) {
  if (!kPermissionBits) GTEST_SKIP() << "no permission bits";
  ScopedTempDir dir;
  write_file(dir.file("a.txt"), kMode1);
  // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
  // did not take over the old permissions would show.
  chmod(dir.file("a.txt").c_str(), 0640);
  RunResult r = run_kestrel({"a.txt", "/T48:3"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("a.txt")), kMode3);
  struct stat st;
  ASSERT_EQ(stat(dir.file("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The listing must hold the one name only; a temporary file left behind would appear beside it.
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"a.txt"});
}

TEST(Run, HeaderLineWithoutLineEnd) {
  // A header whose line never ends converts to the header alone.
  ScopedTempDir dir;
  write_file(dir.file("a.txt"), "%%HP: T(3);");
  RunResult r = run_kestrel({"a.txt", "b.txt", "/T48:0"}, {.cwd = dir.path});
  EXPECT_EQ(r.exit_code, 0);
  // Only the digit in the T field changes, and no line end is added.
  EXPECT_EQ(read_file(dir.file("b.txt")), "%%HP: T(0);");
}

TEST(Run, HeaderWithoutModeFieldGainsOneForEscapedModes) {
  ScopedTempDir dir;
  write_file(dir.file("a.txt"), "%%HP: A(D);\r\n\xab\r\n");
  EXPECT_EQ(run_kestrel({"a.txt", "b.txt", "/T48:3"}, {.cwd = dir.path}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("b.txt")), "%%HP: T(3)A(D);\r\n\\<<\r\n");
  // Converts a.txt again, now to mode 0: the character stays a raw byte and the header gains no T
  // field.
  EXPECT_EQ(run_kestrel({"a.txt", "c.txt", "/T48:0"}, {.cwd = dir.path}).exit_code, 0);
  EXPECT_EQ(read_file(dir.file("c.txt")), "%%HP: A(D);\r\n\xab\r\n");
}

}  // namespace
}  // namespace kestrel::test
