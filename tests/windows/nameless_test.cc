// The nameless temporary on Windows: a file of a fresh name in the user's
// temporary directory that goes when its descriptor closes, and none is
// left when it cannot be made.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/spool.h"
#include "platform/sys.h"
#include "platform/win32.h"
#include "support/fault.h"

namespace kestrel::test {
namespace {

std::string g_made;
int recording_mkostemp(char* path, int flags) {
  const int fd = kRealSysCalls.mkostemp(path, flags);
  if (fd >= 0) g_made = path;
  return fd;
}

bool exists(const std::string& path) {
  std::wstring w;
  return win32::to_wide(path, w) && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsSpool, NamelessTemporaryGoesWhenClosed) {
  g_made.clear();
  SysCalls beneath = kRealSysCalls;
  beneath.mkostemp = recording_mkostemp;
  int fd;
  {
    ScopedFault count(Call::any, 0, 0);
    fault_beneath(beneath);
    fd = nameless_file();
  }
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(exists(g_made)) << g_made;
  ASSERT_EQ(sys.write(fd, "abc", 3), 3);
  ASSERT_EQ(sys.lseek(fd, 0, SEEK_SET), 0);
  char back[4] = {};
  EXPECT_EQ(sys.read(fd, back, 3), 3);
  EXPECT_EQ(std::string(back), "abc");
  EXPECT_EQ(sys.close(fd), 0);
  EXPECT_FALSE(exists(g_made)) << g_made << " is left behind";
}

TEST(WindowsSpool, NoTemporaryWhenItCannotBeMade) {
  ScopedFault fault(Call::mkostemp, 1, EMFILE);
  EXPECT_EQ(nameless_file(), -1);
  EXPECT_EQ(errno, EMFILE);
}

}  // namespace
}  // namespace kestrel::test
