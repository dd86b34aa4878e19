// kestrel in a pipe: a source that is a pipe or FIFO gives the bytes the file
// itself gives, and a target that is the program's own standard output gets
// exactly the result, with every console text on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

const std::string kLib = "//\r\n/Angle Radians\r\n//\r\n/Var A\r\n@ note @\r\n\\<< 1 \\>>\r\n//\r\n/Var B\r\n2\r\n";
const std::string kCapture = "PROG\n\x80 \"abc\"\n";

// Standard error without kestrel's own English lines ("kestrel: ..."),
// which the message tables of the explanations check.
std::string without_notes(const std::string& err) {
  std::string kept;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(at, 9, "kestrel: ") != 0) kept += err.substr(at, end - at);
    at = end;
  }
  return kept;
}

// clang-format off
const std::map<std::string, std::string> kFixtures = {
    {"prog1.txt", kMode1}, {"prog3.txt", kMode3}, {"lib.app", kLib}, {"cap.bin", kCapture},
    {"bad.txt", "%%HP: T(1)A(D)F(.)\r\n1\r\n"},
};
// clang-format on

void make_fixtures(const ScopedTempDir& dir) {
  for (const auto& [name, bytes] : kFixtures) write_file(dir.file(name), bytes);
}

// Every job reads a pipe and a FIFO as it reads the file, and writes to
// standard output what it writes to a file.
TEST(PipeRun, PipeSourceAndStandardOutputGiveTheFilesBytes) {
  const struct {
    const char* what;
    const char* source;
    const char* options;
  } jobs[] = {
      {"mode 1 to mode 3", "prog1.txt", "/T48:3"},
      {"mode 3 to mode 0", "prog3.txt", "/T48:0"},
      {"new APP file", "prog1.txt", "/APP:P"},
      {"merge into no file yet", "prog1.txt", "/APP:P /MERGE"},
      {"extraction", "lib.app", "/EPP1:A"},
      {"extraction without comments", "lib.app", "/EPP3:A /DREM"},
      {"removal into a second file", "lib.app", "/APPDEL:A"},
      {"HP 28 import", "cap.bin", "/T28:3"},
      {"into UTF-8", "prog1.txt", "/UTF8"},
      {"from UTF-8", "prog3.txt", "/FROMUTF8 /T48:1"},
      {"UTF-8 normalised", "prog3.txt", "/FROMUTF8 /UTF8"},
      {"from UTF-8 into a new APP file", "prog3.txt", "/APP:P /FROMUTF8"},
      {"extraction in UTF-8", "lib.app", "/EPP3:A /UTF8"},
      {"HP 28 import in UTF-8", "cap.bin", "/T28:3 /UTF8"},
      {"invalid header", "bad.txt", "/T48:3"},
      {"missing variable", "lib.app", "/EPP3:C"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.what);
    const std::string src = job.source, opts = job.options;
    ScopedTempDir dir;
    make_fixtures(dir);
    ShellRun ref = sh("$K " + src + " out " + opts, dir.path);
    const bool done = ref.code == 0;
    const std::string result = done ? read_file(dir.file("out")) : "";
    ASSERT_EQ(ref.out.rfind(kBanner, 0), 0u) << ref.out;
    const std::string message = ref.out.substr(kBanner.size());
    EXPECT_EQ(done, message.empty());
    const struct {
      const char* how;
      std::string script;
      bool to_stdout;
      bool own_status = true;  // the script ends with kestrel's exit status
    } forms[] = {
        {"pipe source", "cat " + src + " | $K /dev/stdin out " + opts, false},
        // The writer is ended whatever kestrel did, so that it never waits on the FIFO.
        {"FIFO source",
         "mkfifo f; cat " + src + " >f 2>/dev/null & w=$!; $K f out " + opts +
             "; s=$?; kill $w 2>/dev/null; rm f; exit $s",
         false},
        {"/dev/stdout", "$K " + src + " /dev/stdout " + opts, true},
        {"/dev/fd/1 into a pipe", "$K " + src + " /dev/fd/1 " + opts + " | cat", true, false},
        {"/proc/self/fd/1, pipe source", "cat " + src + " | $K /dev/stdin /proc/self/fd/1 " + opts, true},
    };
    for (const auto& form : forms) {
      SCOPED_TRACE(form.how);
      ScopedTempDir d;
      make_fixtures(d);
      ShellRun r = sh(form.script, d.path);
      if (form.own_status) {
        EXPECT_EQ(r.code, ref.code);
      }
      std::vector<std::string> listing;
      for (const auto& [name, bytes] : kFixtures) listing.push_back(name);
      if (form.to_stdout) {
        EXPECT_EQ(r.out, result) << "nothing but the result on standard output";
        EXPECT_EQ(without_notes(r.err), message) << "no banner; a message on standard error";
      } else {
        EXPECT_EQ(r.out, ref.out);
        EXPECT_EQ(without_notes(r.err), "");
        if (done) {
          EXPECT_EQ(read_file(d.file("out")), result);
          listing.push_back("out");
        }
      }
      std::sort(listing.begin(), listing.end());
      EXPECT_EQ(d.listing(), listing) << "no temporary, nothing stray";
    }
  }
}

TEST(PipeRun, StandardOutputIsWrittenWhereItStands) {
  const struct {
    const char* what;
    std::string script;
    std::string log;
    // clang-format off
  } cases[] = {
      {"appended with >>", "echo x >log; $K prog1.txt /dev/stdout /T48:3 >>log", "x\n" + kMode3},
      {"after an earlier writer of the same file", "{ echo x; $K prog1.txt /dev/stdout /T48:3; echo y; } >log",
       "x\n" + kMode3 + "y\n"},
      {"the redirected file under its own name", "$K prog1.txt log /T48:3 >log", kMode3},
      {"a failure writes nothing", "echo x >log; $K bad.txt /dev/stdout /T48:3 >>log", "x\n"},
      {"/dev/null as standard output is a device as always", "$K bad.txt /dev/stdout /T48:3 >/dev/null 2>log",
       ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    make_fixtures(dir);
    ShellRun r = sh(c.script, dir.path);
    // Standard error goes to the log in the last case: the English line is there.
    EXPECT_EQ(without_notes(read_file(dir.file("log"))), c.log);
    EXPECT_EQ(r.out, "");
  }
}

TEST(PipeRun, ShellModeOnStandardOutput) {
  ScopedTempDir dir;
  make_fixtures(dir);
  ShellRun ok = sh("$K prog1.txt /dev/stdout /T48:3 /SHELL", dir.path);
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, kMode3);
  EXPECT_EQ(ok.err, "");
  ShellRun bad = sh("$K bad.txt /dev/stdout /T48:3 /SHELL 3>hand", dir.path);
  EXPECT_EQ(bad.code, 3);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "");
  EXPECT_EQ(read_file(dir.file("hand")),
            "\x1c"
            "Fehler: Ung\x81ltiger Header !\n");
}

// What is typed at the terminal up to Ctrl-D, where standard input is one
// (script(1) gives the run a terminal of its own).
TEST(PipeRun, TerminalSource) {
  ScopedTempDir dir;
  ShellRun r = sh(
      "command -v script >/dev/null || exit 77; "
      "printf '%%%%HP: T(1)A(D)F(.);\\n\\\\<< 1 \\\\>>\\n\\004' | "
      "timeout 20 script -qec '$K /dev/stdin out /T48:3' /dev/null >/dev/null",
      dir.path);
  if (r.code == 77) GTEST_SKIP() << "no script(1) to give the run a terminal";
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(read_file(dir.file("out")), "%%HP: T(3)A(D)F(.);\n\\\\<< 1 \\\\>>\n");
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"out"});
}

// The terminal under its own name is a target apart from standard output:
// the banner still comes before the result.
TEST(PipeRun, TerminalAsTargetShowsTheBannerFirst) {
  ScopedTempDir dir;
  make_fixtures(dir);
  ShellRun r = sh(
      "command -v script >/dev/null || exit 77; "
      "timeout 20 script -qec '$K prog1.txt /dev/tty /T48:3' /dev/null",
      dir.path);
  if (r.code == 77) GTEST_SKIP() << "no script(1) to give the run a terminal";
  EXPECT_EQ(r.code, 0);
  // The terminal shows each line end as CR LF.
  EXPECT_EQ(r.out.rfind("Cadmus  Version 1.10\r\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\\<< \"a\\\\b"), std::string::npos) << r.out;
}

// A pipe cannot take the result back: one file word stays a source that
// cannot be opened, unless the capture names the target.
TEST(PipeRun, OneFileWordFromAPipe) {
  ScopedTempDir dir;
  make_fixtures(dir);
  ShellRun in_place = sh("cat prog1.txt | $K /dev/stdin /T48:3", dir.path);
  EXPECT_EQ(in_place.code, 2);
  EXPECT_EQ(in_place.out, kBanner +
                              "\nFehler: Datei /DEV/STDIN kann nicht ge\xc3\xb6"
                              "ffnet werden !\n");
  ShellRun named = sh("cat cap.bin | $K /dev/stdin /T28:3 /PNAME", dir.path);
  EXPECT_EQ(named.code, 0);
  EXPECT_EQ(read_file(dir.file("PROG")), "%%HP: T(3)A(D)F(.);\r\n\\160 \"abc\"\r\n");
}

TEST(PipeRun, SourcesThatAreNoPipeStayMessageTwo) {
  for (const char* source : {"/dev/null", "."}) {
    SCOPED_TRACE(source);
    ScopedTempDir dir;
    ShellRun r = sh(std::string("$K ") + source + " out /T48:3", dir.path);
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(file_exists(dir.file("out")));
  }
}

// A source of the very file standard output appends to would grow while it
// is read.
TEST(PipeRun, SourceThatIsStandardOutputIsRefused) {
  ScopedTempDir dir;
  make_fixtures(dir);
  ShellRun r = sh("$K prog1.txt /dev/stdout /T48:3 >>prog1.txt", dir.path);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(read_file(dir.file("prog1.txt")), kMode1);
  EXPECT_EQ(r.err,
            "\nFehler: Datei /DEV/STDOUT kann nicht \xc3\xbc"
            "berschrieben werden !\n"
            "kestrel: /dev/stdout: the target is the source itself, through standard output\n");
}

// "-" is standard input as the source and standard output as the target;
// alone it is both, a filter. Nothing but the result reaches standard
// output, and the console speaks on standard error.
TEST(PipeRun, DashIsStandardInputAndOutput) {
  const std::string bad_header = message_text(3, "");
  const struct {
    const char* what;
    std::string script;
    int code;
    std::string out;
    std::string err;
    std::string file_out;  // what "out" holds afterwards, "" when there is none
  } cases[] = {
      {"source from a pipe", "cat prog1.txt | $K - out /T48:3", 0, kBanner, "", kMode3},
      {"source redirected from a file", "$K - out /T48:3 <prog1.txt", 0, kBanner, "", kMode3},
      {"source read from where it stands",
       "{ printf 'JUNK\\r\\n'; cat prog1.txt; } >s; { dd bs=6 count=1 of=/dev/null 2>/dev/null; $K - out /T48:3; } <s;"
       " c=$?; rm s; exit $c",
       0, kBanner, "", kMode3},
      {"target", "$K prog1.txt - /T48:3", 0, kMode3, "", ""},
      {"both", "$K - - /T48:3 <prog1.txt", 0, kMode3, "", ""},
      {"alone: a filter", "$K - /T48:3 <prog1.txt", 0, kMode3, "", ""},
      {"alone, into a file", "$K - /T48:3 <prog1.txt >out", 0, "", "", kMode3},
      {"alone, into a pipe", "cat prog1.txt | $K - /T48:1 | cat", 0, kMode1, "", ""},
      {"alone, an extraction", "$K - /EPP1:B <lib.app", 0, "%%HP: T(1)A(R)F(.);\r\n2\r\n", "", ""},
      {"alone, a bad header", "$K - /T48:3 <bad.txt", 3, "", bad_header, ""},
      {"alone, an empty standard input", ": | $K - /T48:3", 3, "", bad_header, ""},
      // A device on standard input is no file, as it is none named.
      {"alone, the null device on standard input", "$K - /T48:3", 2, "", message_text(2, "-"), ""},
      {"alone in shell mode", "$K - /T48:3 /SHELL <prog1.txt", 0, kMode3, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    make_fixtures(dir);
    ShellRun r = sh(c.script, dir.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(without_notes(r.err), c.err);
    std::vector<std::string> listing;
    for (const auto& [name, bytes] : kFixtures) listing.push_back(name);
    if (!c.file_out.empty()) {
      EXPECT_EQ(read_file(dir.file("out")), c.file_out);
      listing.push_back("out");
    }
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(dir.listing(), listing) << "no temporary, nothing stray, no file named -";
  }
}

// Killed while the pipe is still being read: no target and no temporary.
TEST(PipeRun, InterruptedWhileReadingAPipeLeavesNothing) {
  ScopedTempDir dir;
  make_fixtures(dir);
  ShellRun r = sh(
      "mkfifo f; (cat prog1.txt; exec sleep 30) >f 2>/dev/null & w=$!; "
      "$K f out /T48:3 & k=$!; sleep 0.5; kill -TERM $k; wait $k; s=$?; "
      "kill $w; rm f; exit $s",
      dir.path);
  EXPECT_EQ(r.code, 128 + SIGTERM);
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"bad.txt", "cap.bin", "lib.app", "prog1.txt", "prog3.txt"}));
}

}  // namespace
}  // namespace kestrel::test
