/*
 * Checks that two file words are judged to name one file or two, and that a word splits into
 * drive, directory, name and extension. The DOS rules run against a small machine held in one
 * global record: tests set its current drive and directories, the replacement calls read them and
 * count how often they are asked. The Linux tests leave the real calls in place and work inside a
 * scratch directory. Both call records are process-wide, so the fixture resets the fake state
 * before a test and puts the system's own calls back after it.
 */
#include "cli/same_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/sys.h"
#include "support/support.h"

namespace kestrel {
namespace {

using test::ScopedTempDir;
using test::write_file;

// Drives count from A as 1, so a capital letter minus 64 gives its number: 'C' is 67, hence 3.
constexpr int kDriveC = 3;
constexpr int kDriveD = 4;
constexpr int kDriveE = 5;

// Directory answers of the fake drives. A plain text is the directory below
// the root, backslashes between names.
const char kFails[] = "?fails";  // the read fails

// A DOS machine with drives C, D and E.
struct FakeDos {
  // Must stay within C to E, since the directory call indexes dirs with current - kDriveC.
  int current = kDriveC;
  std::string dirs[3];  // C, D, E
  int drive_queries = 0;
  int directory_reads = 0;
  std::vector<int> selects;
};
// The replacement calls are plain functions with no context argument, so their state has to be
// global.
FakeDos fake;

int fake_current_drive() {
  ++fake.drive_queries;
  return fake.current;
}

// Logs the request even when the drive does not exist, but then leaves the current drive alone, as
// for Z:. The next directory read therefore answers for the old drive.
void fake_select_drive(int drive) {
  fake.selects.push_back(drive);
  if (drive >= kDriveC && drive <= kDriveE) fake.current = drive;
}

// The text needs room for its terminating zero, so one of exactly size characters fails just like
// kFails; on failure buf stays untouched.
int fake_current_directory(char* buf, std::size_t size) {
  ++fake.directory_reads;
  const std::string& d = fake.dirs[fake.current - kDriveC];
  if (d == kFails || d.size() >= size) return -1;
  std::memcpy(buf, d.c_str(), d.size() + 1);
  return 0;
}

int stat_calls = 0;
// With no file ever found, a true answer for a DOS pair can only come from the words and the fake
// drives.
int counting_failing_stat(const char*, FileStat*) {
  ++stat_calls;
  return -1;
}

class SameFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeDos{};
    stat_calls = 0;
  }
  void TearDown() override {
    dos = kSystemDosCalls;
    sys = kRealSysCalls;
  }
  // DOS answers from the fake; no file is ever looked at.
  static void use_fake_dos() {
    // The separator is the backslash here, which is why a directory written with "/" does not
    // match the current one in the pairs below.
    dos = DosCalls{fake_current_drive, fake_select_drive, fake_current_directory, '\\'};
    sys.stat = counting_failing_stat;
  }
};

// The word is only pointed to, so the long strings built in the test must outlive the table.
struct Parts {
  const char* word;
  std::string drive, dir, name, ext;
};

TEST_F(SameFile, SplitsWordsIntoParts) {
  const std::string long_name(300, 'n');
  const std::string long_dir(300, 'd');
  const std::string long_ext(300, 'e');
  const std::string w1 = long_dir + "\\x.t";
  const std::string w2 = long_name + ".t";
  const std::string w3 = "x." + long_ext;
  // A colon in second place makes a drive of whatever precedes it, while ":x" is all name. The
  // last dot after the last separator starts the extension. Long parts are cut to 255 characters:
  // 300 d's and a backslash lose the backslash too, and the extension's 255 include its dot.
  const std::vector<Parts> cases = {
      {"C:\\DIR\\PROG.TXT", "C:", "\\DIR\\", "PROG", ".TXT"},
      {"PROG", "", "", "PROG", ""},
      {"prog.", "", "", "prog", "."},
      {"a/b\\c.d.e", "", "a/b\\", "c.d", ".e"},
      {"DIR.X\\PROG", "", "DIR.X\\", "PROG", ""},
      {"a.b/", "", "a.b/", "", ""},
      {".profile", "", "", "", ".profile"},
      {"e:", "e:", "", "", ""},
      {"1:x", "1:", "", "x", ""},
      {"::x", "::", "", "x", ""},
      {":x", "", "", ":x", ""},
      {"", "", "", "", ""},
      {"C:\\", "C:", "\\", "", ""},
      {w1.c_str(), "", std::string(255, 'd'), "x", ".t"},
      {w2.c_str(), "", "", std::string(255, 'n'), ".t"},
      {w3.c_str(), "", "", "x", "." + std::string(254, 'e')},
  };
  for (const Parts& p : cases) {
    SCOPED_TRACE(p.word);
    char drive[kDriveBuf], dir[kDirBuf], name[kNameBuf], ext[kExtBuf];
    split_path(p.word, drive, dir, name, ext);
    EXPECT_EQ(drive, p.drive);
    EXPECT_EQ(dir, p.dir);
    EXPECT_EQ(name, p.name);
    EXPECT_EQ(ext, p.ext);
  }
}

// The current drive is a capital letter; the directories have no leading or trailing backslash,
// and an empty one is the root.
struct DosCase {
  const char* a;
  const char* b;
  char current;
  std::string dir_c, dir_d, dir_e;
  bool expected;
};

TEST_F(SameFile, DosPairs) {
  use_fake_dos();
  const std::string len254(254, 'X');
  const std::string len255(255, 'X');
  // In the row with "D:PROG.TXT" and current drive E, D's directory "DIR" gives \DIR\, which
  // equals the other word's directory; reading E's "OTHER" instead would give false.
  const std::vector<DosCase> cases = {
      // Name and extension decide first.
      {"PROG.TXT", "PROG.TXT", 'C', "DIR", "", "", 1},
      {"Prog.Txt", "pROG.tXT", 'C', "DIR", "", "", 1},
      {"C:\\Dir\\Prog.Txt", "c:\\DIR\\PROG.TXT", 'E', "", "", "", 1},
      {"PROG.TXT", "PROG.BAK", 'C', "", "", "", 0},
      {"PROG.TXT", "PROG", 'C', "", "", "", 0},
      {"PROG", "PROG.", 'C', "", "", "", 0},
      {"PR\x94G.TXT", "PR\x99G.TXT", 'C', "", "", "", 0},  // umlauts do not fold
      // Drives: an empty drive part is the current drive.
      {"E:PROG.TXT", "PROG.TXT", 'E', "", "", "", 1},
      {"e:PROG.TXT", "PROG.TXT", 'E', "", "", "", 1},
      {"E:PROG.TXT", "PROG.TXT", 'C', "", "", "", 0},
      {"D:PROG.TXT", "E:PROG.TXT", 'D', "", "", "", 0},
      // Directories: an empty directory part is the current one.
      {"PROG.TXT", "\\DIR\\PROG.TXT", 'C', "DIR", "", "", 1},
      {"\\dir\\prog.txt", "PROG.TXT", 'C', "DIR", "", "", 1},
      {"PROG.TXT", "\\OTHER\\PROG.TXT", 'C', "DIR", "", "", 0},
      {"PROG.TXT", "\\DIR\\SUB\\PROG.TXT", 'C', "DIR\\SUB", "", "", 1},
      {"PROG.TXT", "\\PROG.TXT", 'C', "", "", "", 1},
      {"PROG.TXT", "/DIR/PROG.TXT", 'C', "DIR", "", "", 0},  // "/" is not "\\"
      {"A\\PROG.TXT", "B\\PROG.TXT", 'C', "", "", "", 0},
      // The directory of the drive in question, not of the current one.
      {"D:PROG.TXT", "D:\\DIR\\PROG.TXT", 'E', "", "DIR", "OTHER", 1},
      {"d:PROG.TXT", "D:\\OTHER\\PROG.TXT", 'E', "", "DIR", "OTHER", 0},
      {"D:\\DIR\\PROG.TXT", "PROG.TXT", 'D', "", "DIR", "", 1},
      {"C:PROG.TXT", "\\DIR\\PROG.TXT", 'C', "DIR", "OTHER", "", 1},
      // A drive that does not exist leaves the current drive's directory.
      {"Z:PROG.TXT", "Z:\\DIR\\PROG.TXT", 'C', "DIR", "", "", 1},
      // A directory that cannot be read counts as the root.
      {"PROG.TXT", "\\PROG.TXT", 'C', kFails, "", "", 1},
      {"PROG.TXT", "\\DIR\\PROG.TXT", 'C', kFails, "", "", 0},
      {"D:PROG.TXT", "D:\\PROG.TXT", 'E', "", kFails, "DIR", 1},
      // 254 characters are the most a directory may have; one more is root.
      {"PROG.TXT", "\\PROG.TXT", 'C', len254, "", "", 0},
      {"PROG.TXT", "\\PROG.TXT", 'C', len255, "", "", 1},
  };
  for (const DosCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    fake = FakeDos{};
    fake.current = c.current - 64;
    fake.dirs[0] = c.dir_c;
    fake.dirs[1] = c.dir_d;
    fake.dirs[2] = c.dir_e;
    EXPECT_EQ(same_file(c.a, c.b), c.expected);
    // Runs on the state the first call left behind, so it also relies on that call having restored
    // the drive.
    EXPECT_EQ(same_file(c.b, c.a), c.expected);
    EXPECT_EQ(fake.current, c.current - 64) << "current drive not restored";
  }
}

TEST_F(SameFile, OtherDriveIsSelectedAndRestored) {
  use_fake_dos();
  fake.current = kDriveE;
  fake.dirs[1] = "DIR";
  EXPECT_EQ(same_file("D:PROG.TXT", "D:\\DIR\\PROG.TXT"), true);
  // Exactly two selections, D for the read and E to go back; only the first word lacks a
  // directory, hence the single read.
  EXPECT_EQ(fake.selects, (std::vector<int>{kDriveD, kDriveE}));
  EXPECT_EQ(fake.current, kDriveE);
  EXPECT_EQ(fake.directory_reads, 1);
}

TEST_F(SameFile, CurrentDriveIsNotSelected) {
  use_fake_dos();
  fake.current = kDriveD;
  fake.dirs[1] = "DIR";
  // The small d must count as the current drive D, or a needless selection would be logged.
  EXPECT_EQ(same_file("d:PROG.TXT", "D:\\DIR\\PROG.TXT"), true);
  EXPECT_TRUE(fake.selects.empty());
}

TEST_F(SameFile, AsksThePlatformOnlyWhenItMustDecide) {
  use_fake_dos();
  fake.current = kDriveE;
  fake.dirs[2] = "DIR";
  for (const char* w : {"PROG.TXT", "D:PROG.TXT", "\\DIR\\PROG.TXT", "D:\\X\\P.T", "x:"}) {
    SCOPED_TRACE(w);
    EXPECT_EQ(same_file(w, w), true);
  }
  // Read before the differing pairs, so the zero speaks for identical words only.
  EXPECT_EQ(stat_calls, 0);
  // Names or extensions differ: decided before drive or directory.
  EXPECT_EQ(same_file("D:\\A\\ONE.TXT", "TWO.TXT"), false);
  EXPECT_EQ(same_file("ONE.TXT", "\\A\\ONE.BAK"), false);
  // Nothing was reset since the loop, so these zeros also show that identical words are settled
  // without asking for drive or directory.
  EXPECT_EQ(fake.drive_queries, 0);
  EXPECT_EQ(fake.directory_reads, 0);
  // Drives differ: no directory is read.
  EXPECT_EQ(same_file("D:PROG.TXT", "\\DIR\\PROG.TXT"), false);
  EXPECT_EQ(fake.directory_reads, 0);
  EXPECT_TRUE(fake.selects.empty());
}

// The real record, inside a scratch directory as the current directory.
class SameFileOnLinux : public SameFile {
 protected:
  // The base class comes first, and the fake is not installed, so the real calls answer.
  void SetUp() override {
    SameFile::SetUp();
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    saved_cwd_ = buf;
    ASSERT_EQ(chdir(dir_.path.c_str()), 0);
  }
  // The working directory belongs to the whole process; it is left here, before dir_ is destroyed.
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
    SameFile::TearDown();
  }
  ScopedTempDir dir_;
  std::string saved_cwd_;
};

TEST_F(SameFileOnLinux, RelativeWordAgainstCurrentDirectory) {
  // Keeps the longest directory below, the path plus "/OTHER/", at 247 characters, under the 255
  // at which split_path cuts.
  ASSERT_LE(dir_.path.size(), 240u);
  // Decided from the words alone: the file need not exist.
  EXPECT_EQ(same_file("PROG.TXT", (dir_.path + "/PROG.TXT").c_str()), true);
  // Letter case is folded even on Linux, because the words are compared by the DOS rules.
  EXPECT_EQ(same_file((dir_.path + "/PROG.TXT").c_str(), "prog.txt"), true);
  EXPECT_EQ(same_file("PROG.TXT", (dir_.path + "/OTHER/PROG.TXT").c_str()), false);
  // The current drive counts as C here, so "C:" changes nothing and "D:" makes the words differ.
  EXPECT_EQ(same_file("C:PROG.TXT", (dir_.path + "/PROG.TXT").c_str()), true);
  EXPECT_EQ(same_file("D:PROG.TXT", (dir_.path + "/PROG.TXT").c_str()), false);
}

TEST_F(SameFileOnLinux, OneFileUnderTwoSpellings) {
  write_file(dir_.file("data.txt"), "x");
  // Same content as data.txt on purpose: equal bytes must not make two files one.
  write_file(dir_.file("other.txt"), "x");
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(link(dir_.file("data.txt").c_str(), dir_.file("hard.txt").c_str()), 0);
  ASSERT_EQ(symlink("data.txt", dir_.file("soft.lnk").c_str()), 0);

  // The names differ, so only looking at the files themselves can give true, through hard and
  // symbolic links alike.
  EXPECT_EQ(same_file("data.txt", "hard.txt"), true);
  EXPECT_EQ(same_file("soft.lnk", "data.txt"), true);
  EXPECT_EQ(same_file("hard.txt", "soft.lnk"), true);
  EXPECT_EQ(same_file("./data.txt", "data.txt"), true);
  EXPECT_EQ(same_file("sub/../data.txt", dir_.file("data.txt").c_str()), true);

  EXPECT_EQ(same_file("data.txt", "other.txt"), false);
  EXPECT_EQ(same_file("data.txt", "missing.txt"), false);
  // The words differ in their directory part and there is no file to compare, so the answer is
  // false, unlike "./data.txt" above.
  EXPECT_EQ(same_file("missing.txt", "./missing.txt"), false);
  EXPECT_EQ(same_file("data.txt", "sub"), false);
}

}  // namespace
}  // namespace kestrel
