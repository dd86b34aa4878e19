// Jobs run one after another inside one process leave what the program
// leaves run once per job: the same files, the same exit statuses, no
// temporary and no lock kept between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/driver.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

struct Step {
  std::vector<std::string> words;  // file names are taken in the scratch directory
  int code;
};

// The words with every file word made a path in `dir`.
std::vector<std::string> in_dir(const Step& s, const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& w : s.words) out.push_back(w[0] == '/' ? w : dir + "/" + w);
  return out;
}

int run_here(std::vector<std::string> words) {
  words.insert(words.begin(), "kestrel");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return run_in_process(static_cast<int>(words.size()), argv.data());
}

TEST(InProcess, JobsAfterEachOtherAsSeparateRuns) {
  const std::string prog = "%%HP: T(3)A(D)F(.);\r\n\\<< \"\\Ga\\->\" 1 \\>>\r\n";
  const std::string bad_utf8 = "%%HP: T(1)A(D)F(.);\r\n\"\xff\"\r\n";
  // /SHELL: no banner, and with no channel probed nothing is handed back.
  const std::vector<Step> steps = {
      {{"prog.txt", "prog0.txt", "/T48:0", "/SHELL"}, 0},
      {{"prog0.txt", "/T48:2", "/SHELL"}, 0},  // in place: locked, then let go
      {{"prog0.txt", "/T48:1", "/SHELL"}, 0},
      {{"prog.txt", "lib.app", "/APP:A", "/SHELL"}, 0},
      {{"prog0.txt", "lib.app", "/APP:B", "/MERGE", "/SHELL"}, 0},
      {{"prog0.txt", "lib.app", "/APP:B", "/MERGE", "/SHELL"}, 5},
      {{"prog.txt", "lib.app", "/APP:B", "/MERGE", "/OVER", "/SHELL"}, 0},
      {{"lib.app", "b.txt", "/EPP0:B", "/SHELL"}, 0},
      {{"lib.app", "c.txt", "/EPP0:C", "/SHELL"}, 6},
      {{"bad.txt", "bad0.txt", "/FROMUTF8", "/SHELL"}, 7},  // a temporary made and dropped
      {{"missing.txt", "/SHELL"}, 2},
      {{"lib.app", "/APPDEL:A", "/SHELL"}, 0},
      {{"lib.app", "/APPDEL:A", "/SHELL"}, 6},
      {{"prog.txt", "u8.txt", "/UTF8", "/SHELL"}, 0},
      {{"u8.txt", "/FROMUTF8", "/T48:3", "/SHELL"}, 0},
  };
  ScopedTempDir here, apart;
  for (const ScopedTempDir* d : {&here, &apart}) {
    write_file(d->file("prog.txt"), prog);
    write_file(d->file("bad.txt"), bad_utf8);
  }
  for (const Step& s : steps) {
    SCOPED_TRACE(s.words[0] + " " + s.words[1]);
    EXPECT_EQ(run_here(in_dir(s, here.path)), s.code);
    EXPECT_EQ(run_kestrel(in_dir(s, apart.path)).exit_code, s.code);
    ASSERT_EQ(here.listing(), apart.listing());
    for (const std::string& name : here.listing()) {
      EXPECT_EQ(read_file(here.file(name)), read_file(apart.file(name))) << name;
    }
  }
}

}  // namespace
}  // namespace kestrel::test
