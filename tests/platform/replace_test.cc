// Replacing a file through a temporary beside it.
#include "platform/replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/stream.h"
#include "support/fault.h"
#include "support/support.h"

namespace kestrel::test {
namespace {

TEST(Replace, CommitReplacesKeepingModeAndLinks) {
  ScopedTempDir dir;
  write_file(dir.file("real"), "old");
  chmod(dir.file("real").c_str(), 04751);
  ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
  TempFile t;
  Stream out;
  ASSERT_EQ(temp_create(t, dir.file("link").c_str(), out), 0);
  struct stat st;
  ASSERT_EQ(stat(t.path, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the temporary is the owner's alone";
  stream_write(out, "new", 3);
  ASSERT_EQ(temp_commit(t, out), 0);
  EXPECT_EQ(read_file(dir.file("real")), "new");
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(stat(dir.file("real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u) << "permissions kept, set-id bits dropped";
  EXPECT_EQ(dir.listing(), (std::vector<std::string>{"link", "real"}));
}

TEST(Replace, NewTargetGetsOrdinaryPermissions) {
  ScopedTempDir dir;
  mode_t old = umask(022);
  TempFile t;
  Stream out;
  ASSERT_EQ(temp_create(t, dir.file("fresh").c_str(), out), 0);
  ASSERT_EQ(temp_commit(t, out), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(dir.file("fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Replace, EveryFailingStepLeavesTheTargetAndNoTemporary) {
  const struct {
    const char* what;
    Call call;
  } cases[] = {
      {"write", Call::write}, {"fsync", Call::fsync}, {"close", Call::close},
      {"chmod", Call::chmod}, {"rename", Call::rename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    write_file(dir.file("f"), "original");
    TempFile t;
    Stream out;
    ASSERT_EQ(temp_create(t, dir.file("f").c_str(), out), 0);
    stream_write(out, "replacement", 11);
    {
      ScopedFault f(c.call, 1, EIO);
      EXPECT_NE(temp_commit(t, out), 0);
    }
    EXPECT_EQ(read_file(dir.file("f")), "original");
    EXPECT_EQ(dir.listing(), std::vector<std::string>{"f"});
  }
}

TEST(Replace, DiscardRemovesTheTemporary) {
  ScopedTempDir dir;
  TempFile t;
  Stream out;
  ASSERT_EQ(temp_create(t, dir.file("f").c_str(), out), 0);
  stream_write(out, "x", 1);
  temp_discard(t, out);
  EXPECT_TRUE(dir.listing().empty());
}

TEST(Replace, TargetThatMayNotBeWrittenIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write every file";
  ScopedTempDir dir;
  write_file(dir.file("f"), "x");
  chmod(dir.file("f").c_str(), 0444);
  TempFile t;
  Stream out;
  EXPECT_NE(temp_create(t, dir.file("f").c_str(), out), 0);
  EXPECT_EQ(dir.listing(), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace kestrel::test
