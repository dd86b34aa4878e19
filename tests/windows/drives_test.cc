// Same-file detection with the system's own drives: every drive keeps its
// current directory, and both separators count.
#include <direct.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "cli/same_file.h"
#include "platform/dos.h"
#include "support/drive.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

TEST(WindowsDrives, EachDriveKeepsItsCurrentDirectory) {
  ScopedTempDir c_dir;  // on C, the prefix's own drive
  DriveDir q;
  if (!q.ok()) GTEST_SKIP() << "no second drive";
  std::filesystem::create_directory(fs_path(q.file("sub")));
  write_file(c_dir.file("x.txt"), "c");
  write_file(q.file("sub/x.txt"), "q");

  CurrentDirectory keep;
  ASSERT_EQ(keep.enter(q.file("sub")), 0);
  ASSERT_EQ(keep.enter(c_dir.path), 0);
  const int c_drive = _getdrive();
  ASSERT_EQ(dos.current_drive(), c_drive);

  const std::string Q = q.letter;
  struct Case {
    std::string a, b;
    int same;
  };
  const Case cases[] = {
      {"x.txt", "C:x.txt", 1},                              // the current drive, named or not
      {Q + ":x.txt", q.path + "\\sub\\x.txt", 1},           // Q's own current directory
      {Q + ":x.txt", Q + ":\\x.txt", 0},                    // its root is another directory
      {"x.txt", Q + ":x.txt", 0},                           // another drive
      {Q + ":x.txt", Q + ":/" + q.name + "/sub/x.txt", 1},  // "/" as separator: one existing file
      {Q + ":x.txt", q.path + "\\sub\\..\\sub\\x.txt", 1},
      {"x.txt", c_dir.path + "\\.\\x.txt", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(same_file(c.a.c_str(), c.b.c_str()), c.same);
    EXPECT_EQ(_getdrive(), c_drive) << "the current drive is as it was";
  }
}

TEST(WindowsDrives, CurrentDirectoryOfTheCurrentDrive) {
  ScopedTempDir dir;
  std::filesystem::create_directory(fs_path(dir.file("sub")));
  CurrentDirectory keep;
  ASSERT_EQ(keep.enter(dir.file("sub")), 0);
  char buf[1024];
  ASSERT_EQ(dos.current_directory(buf, sizeof buf), 0);
  // Below the root, backslashes between the names, none at either end.
  std::string expected = dir.path.substr(3) + "\\sub";
  for (char& ch : expected)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(dos.separator, '\\');
  char tiny[4];
  EXPECT_EQ(dos.current_directory(tiny, sizeof tiny), -1) << "a directory that does not fit";
}

TEST(WindowsDrives, SelectingAMissingDriveChangesNothing) {
  const int before = dos.current_drive();
  const int missing = free_drive_number();
  ASSERT_GT(missing, 0);
  dos.select_drive(missing);
  EXPECT_EQ(dos.current_drive(), before);
}

}  // namespace
}  // namespace kestrel::test
