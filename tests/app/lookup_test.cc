/*
 * Exercises lookup and removal of a named variable in APP files, from functions working on streams
 * up to the rewrite of a file on disk. Tables pair the whole bytes of a file with the expected
 * result, and the filter cases also compare the bytes written. The disk tests use temporary
 * directories and some swap entries of the global `sys` table for failing ones, so kRealSysCalls
 * must be back before files are touched again. A malformed line after the match goes unseen by a
 * lookup but makes a removal give up.
 */
#include "app/lookup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/stream.h"
#include "platform/sys.h"
#include "support/support.h"

namespace kestrel {
namespace {

// A lookup and a removal through streams of their own, as a job lends them.
FindResult find_in_file(const std::string& path, const char* name) {
  const auto scratch = std::make_unique<Stream>();
  return find_variable(*scratch, path.c_str(), name);
}
RemoveResult remove_from_file(const std::string& path, const char* name) {
  const auto read = std::make_unique<Stream>();
  const auto temp = std::make_unique<Stream>();
  return remove_variable(*read, *temp, path.c_str(), name);
}

using namespace std::string_literals;
using namespace test::app;
using test::ScopedTempDir;
using test::StreamPair;

struct FindCase {
  const char* what;
  std::string file;
  std::string name;
  FindResult expected;
};

// The search stops at the first match, so order decides: with kMalformed after B the answer is
// present, with kMalformed before B it is unusable. A missing name counts as absent when there is
// at least one /Var line and none is malformed; a head block alone gives unusable.
TEST(FindVariable, Cases) {
  // Lines are read in pieces of 255 bytes, and a directive counts only in a piece that starts a
  // line. "/Var " and the 250 bytes of kLongVarName fill 5 + 250 = 255, so the "zz" lies in the
  // next piece: the name without it is present, the name with it absent.
  const FindCase cases[] = {
      {"first entry", kFile, "A", FindResult::present},
      {"middle entry", kFile, "B", FindResult::present},
      {"linked brace list, bare words", kFile, "C D", FindResult::present},
      {"linked brace list, braced", kFile, "{C D}", FindResult::present},
      {"not there", kFile, "Z", FindResult::absent},
      {"a link path is no name", kFile, "c.txt", FindResult::absent},
      {"letter case of the name counts", kFile, "a", FindResult::absent},
      {"head block alone", kHead, "A", FindResult::unusable},
      {"empty file", "", "A", FindResult::unusable},
      {"directive in small letters", kHead + "//\r\n/vAR B\r\n", "B", FindResult::present},
      {"a tab is no /Var line", kHead + "//\r\n/Var\tB\r\n", "B", FindResult::unusable},
      {"malformed before the wanted entry", kHead + kMalformed + kEntryB, "B", FindResult::unusable},
      {"malformed after the wanted entry", kHead + kEntryB + kMalformed, "B", FindResult::present},
      {"malformed when the name is nowhere", kHead + kEntryB + kMalformed, "Z", FindResult::unusable},
      {"LF line ends", "//\n/Var A\n1\n//\n/Var B\n2\n", "B", FindResult::present},
      {"no line end after the last name", kHead + "//\r\n/Var B", "B", FindResult::present},
      {"the rest of a long line is no /Var line", kHead + kEntryA1 + kFiller + "/Var B\r\n", "B", FindResult::absent},
      {"long /Var line compared in its cut form", "/Var " + kLongVarName + "zz\r\n", kLongVarName, FindResult::present},
      {"long /Var line, whole name", "/Var " + kLongVarName + "zz\r\n", kLongVarName + "zz", FindResult::absent},
      {"NUL in a body", kHead + "//\r\n/Var A\r\n\"a\0b\"\r\n"s + kEntryB, "B", FindResult::present},
  };
  ScopedTempDir dir;
  const std::string path = dir.file("f.app");
  for (const auto& c : cases) {
    test::write_file(path, c.file);
    EXPECT_EQ(find_in_file(path, c.name.c_str()), c.expected) << c.what;
  }
  // A missing file gives the same answer as an empty one; unreadable is the answer to a read that
  // fails, as in the next test.
  EXPECT_EQ(find_in_file(dir.file("missing.app"), "A"), FindResult::unusable);
}

TEST(FindVariable, ReadErrorMeansUnreadable) {
  ScopedTempDir dir;
  const std::string path = dir.file("f.app");
  test::write_file(path, kFile);
  sys.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  // The result is stored so that the real calls are back before the check and before the directory
  // is cleaned up.
  const FindResult result = find_in_file(path, "A");
  sys = kRealSysCalls;
  EXPECT_EQ(result, FindResult::unreadable);
}

// The whole stream is judged, not one name: a malformed line counts wherever it stands. When it
// comes last, four sound entries and the Ctrl-Z ending kFile precede it, and neither stops the
// reading.
TEST(VarLines, Cases) {
  const struct {
    const char* what;
    std::string file;
    VarLines expected;
  } cases[] = {
      {"empty file", "", VarLines::none},
      {"head block alone", kHead, VarLines::none},
      {"a tab is no /Var line", kHead + "//\r\n/Var\tB\r\n", VarLines::none},
      {"the rest of a long line is no /Var line", kFiller + "/Var x y\r\n", VarLines::none},
      {"every entry readable", kFile, VarLines::sound},
      {"directive in small letters", "/vAR b\r\n", VarLines::sound},
      {"a malformed line first", kHead + kMalformed + kEntryB, VarLines::malformed},
      {"a malformed line last", kFile + kMalformed, VarLines::malformed},
      {"a malformed directive in small letters", "/var x y\r\n", VarLines::malformed},
  };
  for (const auto& c : cases) {
    StreamPair sp;
    sp.set_input(c.file);
    EXPECT_EQ(var_lines(*sp.in), c.expected) << c.what;
  }
}

// In this table done_named stands exactly where the removed entry was the last one in the file,
// and done everywhere else, also when nothing matched.
struct FilterCase {
  const char* what;
  std::string file;
  std::string name;
  std::string expected;
  FilterResult result;
};

// A "//" line before /Var goes with that entry, so it is held back until the next line is known.
// That is why a separator at the end of the file vanishes even without a match. With two in a row
// before /Var A and one before /Var B, three go in and two come out when A is removed. The held
// form is exactly "//" CR LF: with a blank or LF alone the line is copied and stays.
TEST(FilterVariable, Cases) {
  // A removal takes the "/Link " line after /Var, then runs to the next line that starts with a
  // slash. The rest of a long line does not end it: after kFiller, "/x" is still body. Likewise
  // "//" after kFiller is copied with A's entry and not held back as a separator.
  const FilterCase cases[] = {
      {"both entries of a name go, a final Ctrl-Z with the last", kFile, "A", kHead + kEntryB + kEntryLinked,
       FilterResult::done_named},
      {"an entry in the middle", kFile, "B", kHead + kEntryA1 + kEntryLinked + kEntryA2 + "\x1a", FilterResult::done},
      {"a linked entry goes with its /Link line", kFile, "{C D}", kHead + kEntryA1 + kEntryB + kEntryA2 + "\x1a",
       FilterResult::done},
      {"nothing matches", kFile, "Z", kFile, FilterResult::done},
      {"the first entry: head block, then the next entry", kHead + kEntryA1 + kEntryB, "A", kHead + kEntryB,
       FilterResult::done},
      {"the only entry: head block alone", kHead + kEntryA1, "A", kHead, FilterResult::done_named},
      {"a separator at the end goes even without a match", kHead + kEntryB + "//\r\n", "Z", kHead + kEntryB,
       FilterResult::done},
      {"a separator with a blank is not held", kHead + "// \r\n/Var A\r\n1\r\n" + kEntryB, "A",
       kHead + "// \r\n" + kEntryB, FilterResult::done},
      {"two separators in a row both stay", kHead + "//\r\n//\r\n/Var A\r\n1\r\n" + kEntryB, "A",
       kHead + "//\r\n//\r\n" + kEntryB, FilterResult::done},
      {"/Link in capitals goes with its entry", kHead + "//\r\n/Var A\r\n/LINK a\r\n" + kEntryB, "A", kHead + kEntryB,
       FilterResult::done},
      {"/Link without the blank ends the removal", kHead + "//\r\n/Var A\r\n/Link\r\nx\r\n" + kEntryB, "A",
       kHead + "/Link\r\nx\r\n" + kEntryB, FilterResult::done},
      {"a body line starting with / ends the removal", kHead + "//\r\n/Var A\r\n1\r\n/x\r\n2\r\n" + kEntryB, "A",
       kHead + "/x\r\n2\r\n" + kEntryB, FilterResult::done},
      {"the rest of a long body line goes with its entry", kHead + "//\r\n/Var A\r\n" + kFiller + "/x\r\n" + kEntryB,
       "A", kHead + kEntryB, FilterResult::done},
      {"the rest of a long body line stays with its entry", kHead + "//\r\n/Var A\r\n" + kFiller + "//\r\n" + kEntryB,
       "B", kHead + "//\r\n/Var A\r\n" + kFiller + "//\r\n", FilterResult::done_named},
      {"a long /Var line goes whole", kHead + "//\r\n/Var " + kLongVarName + "zz\r\n1\r\n" + kEntryB, kLongVarName,
       kHead + kEntryB, FilterResult::done},
      {"NUL bytes are copied", kHead + "//\r\n/Var A\r\n\"a\0b\"\r\n\0\r\n"s + kEntryB, "B",
       kHead + "//\r\n/Var A\r\n\"a\0b\"\r\n\0\r\n"s, FilterResult::done_named},
      {"LF line ends: the separator is not held", "//\n/Var A\n1\n//\n/Var B\n2\n", "B", "//\n/Var A\n1\n//\n",
       FilterResult::done_named},
      {"no line end at the end of the file", kHead + kEntryB + "//\r\n/Var A", "A", kHead + kEntryB,
       FilterResult::done_named},
      {"empty file", "", "A", "", FilterResult::done},
  };
  for (const auto& c : cases) {
    StreamPair sp;
    sp.set_input(c.file);
    EXPECT_EQ(filter_variable(*sp.in, *sp.out, c.name.c_str()), c.result) << c.what;
    EXPECT_EQ(sp.output(), c.expected) << c.what;
  }
}

// Unlike a lookup, the filter has to read past a match, so the malformed line fails it both before
// and after A's entry.
TEST(FilterVariable, MalformedVarLineWhereverItStands) {
  for (const std::string& file : {kHead + kMalformed + kEntryA1 + kEntryB, kHead + kEntryA1 + kMalformed + kEntryB}) {
    StreamPair sp;
    sp.set_input(file);
    EXPECT_EQ(filter_variable(*sp.in, *sp.out, "A"), FilterResult::failed);
  }
}

class RemoveVariable : public ::testing::Test {
 protected:
  // Runs even after an ASSERT has ended the test early, and before `dir` is destroyed, so an
  // installed failure reaches neither the next test nor the deletion of the directory.
  void TearDown() override { sys = kRealSysCalls; }
  ScopedTempDir dir;
  std::string path = dir.file("f.app");

  // The file is unchanged and nothing else is left in its directory.
  void expect_untouched(const std::string& before) {
    EXPECT_EQ(test::read_file(path), before);
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.app"});
  }
};

TEST_F(RemoveVariable, RewritesInPlaceKeepingPermissions) {
  test::write_file(path, kFile);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(remove_from_file(path, "A"), RemoveResult::done_named);
  EXPECT_EQ(test::read_file(path), kHead + kEntryB + kEntryLinked);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f.app"});

  // The head block is all that is left; the file then counts as holding no variables.
  EXPECT_EQ(remove_from_file(path, "B"), RemoveResult::done);
  EXPECT_EQ(remove_from_file(path, "C D"), RemoveResult::done_named);
  EXPECT_EQ(test::read_file(path), kHead);
  EXPECT_EQ(find_in_file(path, "A"), FindResult::unusable);
}

// Renaming a new file onto the link's own path would turn the link into a plain file, so the
// rewrite has to land on the file it points at.
TEST_F(RemoveVariable, ASymbolicLinkStaysALink) {
  const std::string real = dir.file("real.app");
  test::write_file(real, kFile);
  ASSERT_EQ(symlink("real.app", path.c_str()), 0);
  EXPECT_EQ(remove_from_file(path, "B"), RemoveResult::done);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::read_file(real), kHead + kEntryA1 + kEntryLinked + kEntryA2 + "\x1a");
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"f.app", "real.app"}));
}

// A lookup of A in this file would report present; the removal reads on past it to the malformed
// line and gives up.
TEST_F(RemoveVariable, MalformedLineLeavesTheFile) {
  const std::string before = kHead + kEntryA1 + kMalformed + kEntryB;
  test::write_file(path, before);
  EXPECT_EQ(remove_from_file(path, "A"), RemoveResult::unreadable);
  expect_untouched(before);
}

// Here a missing file is unreadable, while a lookup calls it unusable.
TEST_F(RemoveVariable, MissingFile) {
  EXPECT_EQ(remove_from_file(path, "A"), RemoveResult::unreadable);
  EXPECT_TRUE(dir.listing().empty());
}

TEST_F(RemoveVariable, ReadOnlyDirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  test::write_file(path, kFile);
  // Mode 0500 still lets the file be found and read; what fails is creating another one beside it.
  ASSERT_EQ(chmod(dir.path.c_str(), 0500), 0);
  EXPECT_EQ(remove_from_file(path, "A"), RemoveResult::unwritable);
  ASSERT_EQ(chmod(dir.path.c_str(), 0700), 0);
  expect_untouched(kFile);
}

struct SysFault {
  const char* what;
  void (*install)();
  RemoveResult expected;
};

// Creating any file (the temporary one) fails with g_create_errno.
int g_create_errno = 0;
// The replacement captures nothing, so the wanted errno reaches it through the global. Opens
// without O_CREAT still go to the real call, so existing files and directories stay reachable.
void fail_creating(int e) {
  g_create_errno = e;
  sys.openat = [](int d, const char* p, int f, mode_t m) {
    if (f & O_CREAT) {
      errno = g_create_errno;
      return -1;
    }
    return kRealSysCalls.openat(d, p, f, m);
  };
}

// Whichever step fails, the file keeps its bytes and no temporary file remains. When creating that
// file fails, errno decides: EACCES, EPERM and EROFS give unwritable, while EMFILE, which says
// nothing about the directory, gives no_temp.
TEST_F(RemoveVariable, SystemFailuresLeaveTheFile) {
  // clang-format off
  const SysFault faults[] = {
      {"rename fails",
       [] { sys.renameat = [](int, const char*, int, const char*) { errno = EXDEV; return -1; }; }, RemoveResult::unwritable},
      {"writing the temporary file fails",
       [] { sys.write = [](int, const void*, size_t) -> ssize_t { errno = ENOSPC; return -1; }; }, RemoveResult::unwritable},
      {"syncing the temporary file fails",
       [] { sys.fsync = [](int) { errno = EIO; return -1; }; }, RemoveResult::unwritable},
      {"the file may not be read",
       [] {
         sys.open = [](const char* p, int f, mode_t m) {
           // The access mode is a field and not a bit, so it is compared under O_ACCMODE. Opens of
           // directories and opens for writing pass through.
           if ((f & O_ACCMODE) == O_RDONLY && (f & O_DIRECTORY) == 0) {
             errno = EACCES;
             return -1;
           }
           return kRealSysCalls.open(p, f, m);
         };
       },
       RemoveResult::unreadable},
      {"reading the file fails",
       [] { sys.read = [](int, void*, size_t) -> ssize_t { errno = EIO; return -1; }; }, RemoveResult::unreadable},
      {"the directory may not be written", [] { fail_creating(EACCES); }, RemoveResult::unwritable},
      {"the directory may not be changed", [] { fail_creating(EPERM); }, RemoveResult::unwritable},
      {"the file system is read-only", [] { fail_creating(EROFS); }, RemoveResult::unwritable},
      {"no temporary file for another reason", [] { fail_creating(EMFILE); }, RemoveResult::no_temp},
  };
  // clang-format on
  for (const auto& f : faults) {
    test::write_file(path, kFile);
    f.install();
    EXPECT_EQ(remove_from_file(path, "A"), f.expected) << f.what;
    // The real calls must be back before the file is read again and before the next case writes
    // it.
    sys = kRealSysCalls;
    expect_untouched(kFile);
  }
}

}  // namespace
}  // namespace kestrel
