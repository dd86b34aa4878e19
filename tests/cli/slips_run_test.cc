// The slips a new user makes, end to end: a job that would put a transfer
// file in place of an APP file, and the English lines that say what to do
// instead. Standard output and the hand-back stay the German message.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/support.h"

namespace kestrel::test {
namespace {

const std::string kProg = "%%HP: T(1)A(R)F(.);\r\n\xab 1 \xbb\r\n";
const std::string kHead =
    "// HP 48 Program Development Link Application\r\n//\r\n/Angle Radians\r\n/FractionMark .\r\n"
    "/InstallDir\r\n/AutoExec\r\n";
const std::string kLib = kHead + "//\r\n/Var A\r\n1\r\n//\r\n/Var B\r\n2\r\n//\r\n/Var PRIMES\r\n\\<< 3 \\>>\r\n";
const std::string kProg3 = "%%HP: T(3)A(R)F(.);\r\n\\<< 1 \\>>\r\n";
// A "/Var " that starts no line: the second piece of a line of 255 bytes and more.
const std::string kCutLine = "//" + std::string(253, 'x') + "/Var A\r\n1\r\n";

// clang-format off
const std::map<std::string, std::string> kFiles = {
    {"prog.txt", kProg},
    {"lib.app", kLib},
    {"head.app", kHead},
    {"notes.txt", "notes\r\n/Var A\r\n1\r\n"},
    {"cut.app", kCutLine},
    {"cap.bin", "AREA\n1 2 +\n"},
    {"named.bin", "lib.app\n1 2 +\n"},
};
// clang-format on

struct SlipCase {
  const char* what;
  std::string script;
  int code;
  std::string shown;                         // the message's argument
  std::string err;                           // standard error
  std::map<std::string, std::string> after;  // files whose bytes are checked
};

void check_slip(const SlipCase& c) {
  SCOPED_TRACE(c.what);
  ScopedTempDir dir;
  for (const auto& [name, bytes] : kFiles) write_file(dir.file(name), bytes);
  ShellRun r = sh(c.script, dir.path);
  EXPECT_EQ(r.code, c.code);
  if (c.code != 0) {
    EXPECT_EQ(r.out, kBanner + message_text(c.code, c.shown));
  }
  EXPECT_EQ(r.err, c.err);
  for (const auto& [name, bytes] : c.after) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
  // Nothing is left beside the files: no temporary, no new name.
  std::size_t expected = kFiles.size();
  for (const auto& [name, bytes] : c.after) expected += kFiles.count(name) == 0 ? 1u : 0u;
  EXPECT_EQ(dir.listing().size(), expected);
  // Shell mode prints nothing, also no line after a job that succeeded.
  ShellRun quiet = sh(c.script + " /SHELL 3>/dev/null", dir.path);
  EXPECT_EQ(quiet.err, "");
}

TEST(SlipsRun, NoJobButAnAddPutsATransferFileInPlaceOfAnAppFile) {
  const std::string refused =
      "kestrel: lib.app: an APP file of 3 variables; this job would replace it with a transfer file (add /APP to "
      "merge into it, or name another target)\n";
  // clang-format off
  const SlipCase cases[] = {
      {"/MERGE without /APP", "$K prog.txt lib.app /MERGE", 1, "LIB.APP", refused, {{"lib.app", kLib}}},
      {"/LINK without /APP", "$K prog.txt lib.app /LINK", 1, "LIB.APP", refused, {{"lib.app", kLib}}},
      {"/OVER without /APP", "$K prog.txt lib.app /OVER", 1, "LIB.APP", refused, {{"lib.app", kLib}}},
      {"a re-translation", "$K prog.txt lib.app /T48:3", 1, "LIB.APP", refused, {{"lib.app", kLib}}},
      {"an HP 28 import", "$K cap.bin lib.app /T28:3", 1, "LIB.APP", refused, {{"lib.app", kLib}}},
      {"an HP 28 import named by its capture", "$K named.bin /T28:3 /PNAME", 1, "LIB.APP", refused,
       {{"lib.app", kLib}}},
      {"an extraction in place", "$K lib.app /EPP3:PRIMES", 1, "LIB.APP", refused, {{"lib.app", kLib}}},
      {"an extraction into another APP file", "cp lib.app two.app; $K lib.app two.app /EPP3:A", 1, "TWO.APP",
       "kestrel: two.app: an APP file of 3 variables; this job would replace it with a transfer file (add /APP to "
       "merge into it, or name another target)\n", {{"two.app", kLib}}},
      {"an extraction in place of a missing variable: that message first", "$K lib.app /EPP3:NOPE", 6, "NOPE",
       "kestrel: NOPE: names are matched exactly, letter case included; kestrel --info lib.app lists them\n",
       {{"lib.app", kLib}}},
      {"one variable", "printf '//\\r\\n/Var A\\r\\n1\\r\\n' >one.app; $K prog.txt one.app /T48:3", 1, "ONE.APP",
       "kestrel: one.app: an APP file of 1 variable; this job would replace it with a transfer file (add /APP to "
       "merge into it, or name another target)\n", {{"one.app", "//\r\n/Var A\r\n1\r\n"}}},
      // What is still written as it always was.
      {"a head block without variables", "$K prog.txt head.app /T48:3", 0, "", "", {{"head.app", kProg3}}},
      {"a /Var line in a file that does not begin with //", "$K prog.txt notes.txt /T48:3", 0, "", "",
       {{"notes.txt", kProg3}}},
      {"a /Var that starts no line", "$K prog.txt cut.app /T48:3", 0, "", "", {{"cut.app", kProg3}}},
      {"a new name", "$K prog.txt new.txt /T48:3", 0, "", "", {{"new.txt", kProg3}}},
      {"standard output", "$K prog.txt - /T48:3 >out.txt", 0, "", "", {{"out.txt", kProg3}, {"lib.app", kLib}}},
      {"an APP entry added", "$K prog.txt lib.app /APP:P /MERGE", 0, "", "",
       {{"lib.app", kLib + "//\r\n/Var P\r\n\\<< 1 \\>>\r\n"}}},
      // An add job without /MERGE writes a new APP file, and says what it replaced.
      {"a new APP file in place of one", "$K prog.txt lib.app /APP:P", 0, "",
       "kestrel: lib.app: replaced an APP file of 3 variables; /MERGE adds to it instead\n",
       {{"lib.app", kHead + "//\r\n/Var P\r\n\\<< 1 \\>>\r\n"}}},
      {"a new APP file in place of a head block", "$K prog.txt head.app /APP:P", 0, "", "",
       {{"head.app", kHead + "//\r\n/Var P\r\n\\<< 1 \\>>\r\n"}}},
  };
  // clang-format on
  for (const auto& c : cases) check_slip(c);
}

}  // namespace
}  // namespace kestrel::test
