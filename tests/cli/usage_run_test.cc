// The help and version words: alone they answer on standard output and end
// with 0; beside any other word the command line is read as always.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage.h"
#include "platform/process.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

// Runs each word as the sole argument and compares the output with what usage_text() returns in
// the test itself, so a change to the help text needs no change here; the version line is a
// literal and does.
TEST(Usage, HelpAndVersionWordsAlone) {
  const struct {
    const char* word;
    std::string out;
  } cases[] = {
      {"--help", usage_text()},
      {"-h", usage_text()},
      {"/?", usage_text()},
      {"--version", "kestrel 1.10\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The shell descriptor is opened so that the empty r.shell below shows nothing was written to
    // it, not that it was closed.
    RunResult r = run_kestrel({c.word}, {.open_shell_fd = true});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out) << "no banner, nothing else";
    EXPECT_EQ(r.shell, "");
  }
  const std::string usage = usage_text();
  // rfind from position 0 can match only at the very start, so a usage line further down does not
  // pass.
  EXPECT_EQ(usage.rfind("Usage: kestrel quelldatei [zieldatei] [optionen]\n", 0), 0u);
  // Allows newline and codes 32 to 126. Tab and CR fail, and so do UTF-8 bytes, whether char is
  // signed (negative, below the space) or unsigned (above 126).
  for (char c : usage) EXPECT_TRUE(c == '\n' || (c >= ' ' && c < 127)) << "plain ASCII for any terminal";
}

// The text shows the forms of the system it runs on, and only those.
TEST(Usage, ShowsThisSystemsForms) {
  const bool windows = path_style() == PathStyle::windows;
  const struct {
    const char* text;
    // Checked both ways: a text marked false must be absent, so "/dev/" may appear on neither
    // system.
    bool shown;
  } cases[] = {
      {"The manual: man kestrel; in the source tree, before it is installed:\nman -l doc/kestrel.1\n", !windows},
      {"so kestrel *.txt /T48:3 overwrites the second", !windows},
      {"kestrel --each *.txt /T48:3\n", windows},
      {"The manual: kestrel-manual.html, beside kestrel.exe", windows},
      {"cat prog.txt | kestrel - /T48:3 | less\n", !windows},
      {"/dev/", false},
      {"the browser: kestrel.html\n", windows},
      {"C:\\hp48\\prog.txt", windows},
      {"type prog.txt | kestrel - prog3.txt /T48:3\n", windows},
      {"kestrel prog.txt - /T48:3 > prog3.txt\n", windows},
      {"type prog.txt | kestrel - /T48:3 > prog3.txt\n", windows},
  };
  const std::string usage = usage_text();
  for (const auto& c : cases) EXPECT_EQ(usage.find(c.text) != std::string::npos, c.shown) << c.text;
}

// Beside another word a help word is read as an option: its first dash becomes a slash and the
// rest is shown in capitals, so "--help" is reported as /-HELP. Without any file word the result
// is 11, even when the options are wrong too.
TEST(Usage, BesideOtherWordsTheCommandLineIsReadAsAlways) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string message;  // after the banner
    // clang-format off
  } cases[] = {
      {"help word before a file word", {"-h", "prog.txt"}, 9, "\nFehler: Ung\xc3\xbcltige Option /H !\n"},
      {"help word after a file word", {"prog.txt", "--help"}, 9, "\nFehler: Ung\xc3\xbcltige Option /-HELP !\n"},
      {"DOS help word beside a file word", {"prog.txt", "/?"}, 9, "\nFehler: Ung\xc3\xbcltige Option /? !\n"},
      {"version word beside two file words", {"--version", "a", "b"}, 9,
       "\nFehler: Ung\xc3\xbcltige Option /-VERSION !\n"},
      {"two help words are no file word", {"-h", "--help"}, 11,
       "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n"},
      {"letter case counts for the long words", {"--HELP"}, 11,
       "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n"},
      {"a capital H is no help word", {"-H"}, 11, "\nSyntax: kestrel quelldatei [zieldatei] [optionen]\n"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    // Only prog.txt exists. The case naming "a" and "b" still expects 9, so the wrong option is
    // reported ahead of the missing files.
    write_file(dir.file("prog.txt"), "%%HP: T(1)A(D)F(.);\r\n1\r\n");
    RunResult r = run_kestrel(c.args, {.cwd = dir.path});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.out, kBanner + c.message);
    // A job with one file word converts in place, so a refused command line must leave these bytes
    // as they were.
    EXPECT_EQ(read_file(dir.file("prog.txt")), "%%HP: T(1)A(D)F(.);\r\n1\r\n");
  }
}

}  // namespace
}  // namespace kestrel::test
