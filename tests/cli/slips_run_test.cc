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
const std::string kArea = "%%HP: T(3)A(D)F(.);\r\n1 2 +\r\n";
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

// The line for an APP file of 3 variables at `word`, with what works instead.
std::string refused(const std::string& word, const std::string& instead) {
  return "kestrel: " + word + ": an APP file of 3 variables; this job would replace it with a transfer file (" +
         instead + ")\n";
}
const std::string kAddApp = "add /APP to merge into it, or name another target";
const std::string kAddMerge = "add /APP /MERGE to merge into it, or name another target";
const std::string kAnother = "name another target";
const std::string kNameLine = "the capture's name line names this target; leave out /PNAME to name another";

TEST(SlipsRun, NoJobButAnAddPutsATransferFileInPlaceOfAnAppFile) {
  const std::string lib = refused("lib.app", kAddApp);
  // clang-format off
  const SlipCase cases[] = {
      {"/MERGE without /APP", "$K prog.txt lib.app /MERGE", 1, "LIB.APP", lib, {{"lib.app", kLib}}},
      {"/LINK without /APP", "$K prog.txt lib.app /LINK", 1, "LIB.APP", lib, {{"lib.app", kLib}}},
      {"/OVER without /APP", "$K prog.txt lib.app /OVER", 1, "LIB.APP", refused("lib.app", kAddMerge),
       {{"lib.app", kLib}}},
      {"a re-translation", "$K prog.txt lib.app /T48:3", 1, "LIB.APP", refused("lib.app", kAddMerge),
       {{"lib.app", kLib}}},
      {"an HP 28 import", "$K cap.bin lib.app /T28:3", 1, "LIB.APP", refused("lib.app", kAnother),
       {{"lib.app", kLib}}},
      {"an HP 28 import named by its capture", "$K named.bin /T28:3 /PNAME", 1, "LIB.APP",
       refused("lib.app", kNameLine), {{"lib.app", kLib}}},
      {"an extraction in place", "$K lib.app /EPP3:PRIMES", 1, "LIB.APP", refused("lib.app", kAnother),
       {{"lib.app", kLib}}},
      {"an extraction into another APP file", "cp lib.app two.app; $K lib.app two.app /EPP3:A", 1, "TWO.APP",
       refused("two.app", kAnother), {{"two.app", kLib}}},
      {"an extraction in place of a missing variable: that message first", "$K lib.app /EPP3:NOPE", 6, "NOPE",
       "kestrel: NOPE: names are matched exactly, letter case included; kestrel --info lib.app lists them\n",
       {{"lib.app", kLib}}},
      {"one variable", "printf '//\\r\\n/Var A\\r\\n1\\r\\n' >one.app; $K prog.txt one.app /T48:3", 1, "ONE.APP",
       "kestrel: one.app: an APP file of 1 variable; this job would replace it with a transfer file (add /APP "
       "/MERGE to merge into it, or name another target)\n", {{"one.app", "//\r\n/Var A\r\n1\r\n"}}},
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
      // /PNAME writes to the capture's name whatever the target word: said, not refused.
      {"a target word /PNAME passes over", "$K cap.bin other.txt /T28:3 /PNAME", 0, "",
       "kestrel: other.txt: not used; /PNAME writes to the capture's name, AREA\n", {{"AREA", kArea}}},
      {"the target word the capture names itself", "$K cap.bin AREA /T28:3 /PNAME", 0, "", "", {{"AREA", kArea}}},
      {"standard output passed over", "$K cap.bin - /T28:3 /PNAME", 0, "",
       "kestrel: -: not used; /PNAME writes to the capture's name, AREA\n", {{"AREA", kArea}}},
  };
  // clang-format on
  for (const auto& c : cases) check_slip(c);
}

// Each slip's hint followed to the letter: its options added to the job,
// or its target word put in place of the APP file. Every variable of the
// APP file is kept, and the job is done.
TEST(SlipsRun, FollowingTheHintKeepsTheAppFile) {
  const std::string entry = "//\r\n/Var prog.txt\r\n\\<< 1 \\>>\r\n";
  const struct {
    const char* what;
    std::string source, target, options;
    std::string made;  // what the job writes, at lib.app or at the other target
  } cases[] = {
      {"/MERGE without /APP", "prog.txt", "lib.app", "/MERGE", kLib + entry},
      {"/LINK without /APP", "prog.txt", "lib.app", "/LINK", kLib + "//\r\n/Var prog.txt\r\n/Link prog.txt\r\n"},
      {"/OVER without /APP", "prog.txt", "lib.app", "/OVER", kLib + entry},
      {"a re-translation", "prog.txt", "lib.app", "/T48:3", kLib + entry},
      {"an HP 28 import", "cap.bin", "lib.app", "/T28:3", kArea},
      {"an HP 28 import named by its capture", "named.bin", "", "/T28:3 /PNAME", kArea},
      {"an extraction in place", "lib.app", "", "/EPP3:PRIMES", "%%HP: T(3)A(R)F(.);\r\n\\<< 3 \\>>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    for (const auto& [name, bytes] : kFiles) write_file(dir.file(name), bytes);
    const std::string slip = "$K " + c.source + (c.target.empty() ? "" : " " + c.target) + " " + c.options;
    const std::string err = sh(slip, dir.path).err;
    const std::size_t open = err.find(" (");
    ASSERT_NE(open, std::string::npos) << err;
    const std::string hint = err.substr(open + 2, err.size() - open - 4);
    std::string job;
    std::string written = "lib.app";
    if (hint.starts_with("add ")) {
      job = slip + " " + hint.substr(4, hint.find(" to merge") - 4);
    } else {
      std::string options = c.options;
      if (hint.find("leave out /PNAME") != std::string::npos) options.erase(options.find(" /PNAME"));
      job = "$K " + c.source + " other.txt " + options;
      written = "other.txt";
    }
    SCOPED_TRACE(job);
    ShellRun r = sh(job, dir.path);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file(written)), c.made);
    if (written != "lib.app") {
      EXPECT_EQ(read_file(dir.file("lib.app")), kLib);
    }
  }
}

// UTF-8 text converted in place as calculator bytes: the hint's steps,
// run as it gives them, take the file back and then read it as UTF-8,
// with the result the job with /FROMUTF8 gives on the file as it was.
TEST(SlipsRun, Utf8HintAfterAJobInPlaceLeadsToTheUtf8Result) {
  for (int from = 0; from <= 3; ++from) {
    const int to = from == 3 ? 2 : 3;       // modes that write the UTF-8 bytes as escapes
    const int back = from <= 1 ? from : 1;  // modes 2 and 3 would write the bytes as escapes
    SCOPED_TRACE("source mode " + std::to_string(from));
    const auto file = [](int mode) {
      return "%%HP: T(" + std::to_string(mode) +
             ")A(D)F(.);\r\n\"Descri\xc3\xa7\xc3\xa3o \xe2\x86\x92\" @ \xc3\xa9 @\r\n";
    };
    ScopedTempDir dir;
    write_file(dir.file("retry.txt"), file(from));
    write_file(dir.file("orig.txt"), file(from));
    const std::string job = "retry.txt /T48:" + std::to_string(to);
    ShellRun first = sh("$K " + job, dir.path);
    EXPECT_EQ(first.code, 0);
    const std::string steps = "kestrel retry.txt /T48:" + std::to_string(back) + ", then kestrel " + job + " /FROMUTF8";
    ASSERT_EQ(first.err,
              "kestrel: retry.txt looked like UTF-8 text and is now converted as calculator bytes; to read it as "
              "UTF-8: " +
                  steps + "\n");
    // The steps as the line gives them.
    const std::size_t then = steps.find(", then ");
    const std::string undo = "$K" + steps.substr(7, then - 7);
    const std::string redo = "$K" + steps.substr(then + 14);
    ShellRun undone = sh(undo, dir.path);
    EXPECT_EQ(undone.code, 0);
    EXPECT_EQ(undone.err, "");
    EXPECT_EQ(read_file(dir.file("retry.txt")), file(back)) << "the bytes are back";
    EXPECT_EQ(sh(redo, dir.path).code, 0);
    EXPECT_EQ(sh("$K orig.txt want.txt /T48:" + std::to_string(to) + " /FROMUTF8", dir.path).code, 0);
    EXPECT_EQ(read_file(dir.file("retry.txt")), read_file(dir.file("want.txt")));
  }
  ScopedTempDir dir;
  // Into a mode without escapes the text stays UTF-8: the plain hint holds.
  const std::string mode3 = "%%HP: T(3)A(D)F(.);\r\n\"\xc3\xa7 \\\\\"\r\n";
  write_file(dir.file("m3.txt"), mode3);
  write_file(dir.file("orig.txt"), mode3);
  EXPECT_EQ(sh("$K m3.txt /T48:0", dir.path).err,
            "kestrel: m3.txt looks like UTF-8 text; add /FROMUTF8 to read it as such\n");
  EXPECT_EQ(sh("$K m3.txt /T48:0 /FROMUTF8 && $K orig.txt want.txt /T48:0 /FROMUTF8", dir.path).code, 0);
  EXPECT_EQ(read_file(dir.file("m3.txt")), read_file(dir.file("want.txt")));
  // From a run over many files, and a word that needs quoting.
  write_file(dir.file("a b.txt"), "%%HP: T(1)A(D)F(.);\r\n\"\xc3\xa7\"\r\n");
  ShellRun each = sh("$K --each 'a b.txt' /T48:2", dir.path);
  EXPECT_EQ(each.err,
            "kestrel: a b.txt looked like UTF-8 text and is now converted as calculator bytes; to read it as UTF-8: "
            "kestrel 'a b.txt' /T48:1, then kestrel 'a b.txt' /T48:2 /FROMUTF8\n");
  // Into another file the source is as it was: the plain hint holds.
  write_file(dir.file("c.txt"), "%%HP: T(1)A(D)F(.);\r\n\"\xc3\xa7\"\r\n");
  EXPECT_EQ(sh("$K c.txt out.txt /T48:3", dir.path).err,
            "kestrel: c.txt looks like UTF-8 text; add /FROMUTF8 to read it as such\n");
}

}  // namespace
}  // namespace kestrel::test
